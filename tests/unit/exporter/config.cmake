hw_test(exporter_config_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_test.cpp DEPS hw_exporter)
