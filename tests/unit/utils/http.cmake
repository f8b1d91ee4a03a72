hw_test(utils_http_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_test.cpp DEPS hw_utils)
