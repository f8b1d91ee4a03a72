# The podman CPU history and the exporter's own metrics.
if(TARGET hw_metrics)
  hw_test(metrics_self_test
          SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cpu_history_test.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/self_metrics_test.cpp
                  ${CMAKE_CURRENT_SOURCE_DIR}/process_stats_test.cpp
          DEPS hw_metrics)
  target_include_directories(metrics_self_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
