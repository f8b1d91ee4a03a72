# The collector registry.
if(TARGET hw_exporter_registry)
  hw_test(exporter_registry_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_test.cpp
          DEPS hw_exporter_registry)
endif()
