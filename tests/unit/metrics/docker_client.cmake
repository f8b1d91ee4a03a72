# The Docker client adapter against the fake daemon.
if(TARGET hw_metrics_client AND TARGET hw_test_support)
  hw_test(metrics_docker_client_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/docker_client_test.cpp
          DEPS hw_metrics_client hw_test_support)
endif()
