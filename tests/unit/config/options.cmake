hw_test(config_options_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/options_test.cpp DEPS hw_config)
