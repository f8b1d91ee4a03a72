hw_test(utils_file_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_test.cpp DEPS hw_utils)
