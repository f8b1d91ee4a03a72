# Shared build settings and helpers for every hullwatch target.

add_library(hw_warnings INTERFACE)
target_compile_options(hw_warnings INTERFACE -Wall -Wextra -Wpedantic)

if(HW_SANITIZE)
  add_compile_options(-fsanitize=${HW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${HW_SANITIZE})
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# hw_module(<name> SOURCES ... [DEPS ...]) makes the library target hw_<name> for one source folder.
function(hw_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(hw_${name} STATIC ${M_SOURCES})
  target_include_directories(hw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(hw_${name} PUBLIC ${M_DEPS} PRIVATE hw_warnings ${M_PRIVATE_DEPS})
endfunction()

# hw_test(<name> SOURCES ... [DEPS ...] [LABELS ...]) makes one GoogleTest executable and registers its cases.
function(hw_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main hw_warnings Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    HW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

include(GoogleTest)
