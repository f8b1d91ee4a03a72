# Decoding of the daemon's list and statistics answers.
if(TARGET hw_metrics_client AND TARGET hw_test_support)
  hw_test(metrics_decode_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_test.cpp
          DEPS hw_metrics_client hw_test_support)
endif()
