# The container collectors, their plain error log and their start-up.
if(TARGET hw_metrics)
  hw_test(metrics_collectors_test
          SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collectors_test.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/plain_log_test.cpp
          DEPS hw_metrics)
  target_include_directories(metrics_collectors_test PRIVATE ${PROJECT_SOURCE_DIR})
  # Process-wide start-up state: its own executable.
  hw_test(metrics_init_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/init_test.cpp DEPS hw_metrics)
  target_include_directories(metrics_init_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
