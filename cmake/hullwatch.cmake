# Shared build settings and the two functions every folder uses: hw_library and hw_test.

add_library(hw_warnings INTERFACE)
target_compile_options(hw_warnings INTERFACE -Wall -Wextra -Wpedantic)

if(HW_SANITIZE)
  add_compile_options(-fsanitize=${HW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${HW_SANITIZE})
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Tests carrying any of these labels are left out of this build tree altogether (neither built
# nor registered); a sanitizer build sets it to skip the real peers.
set(HW_TEST_EXCLUDE_LABELS "" CACHE STRING "Labels of tests not to build or register")

# hw_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]) makes hw_<name>, the one target of
# the current source folder. DEPS are what its headers need, PRIVATE_DEPS what only its sources
# need; scripts/check-includes.py holds every #include of the folder to these.
function(hw_library name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(hw_${name} STATIC ${M_SOURCES})
  target_include_directories(hw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(hw_${name} PUBLIC ${M_DEPS} PRIVATE hw_warnings ${M_PRIVATE_DEPS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  string(JOIN "," public ${M_DEPS})
  string(JOIN "," private ${M_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY HW_MODULE_GRAPH "hw_${name} ${folder} ${public}, ${private},")
endfunction()

# hw_test(<name> SOURCES ... [DEPS ...] [LABEL <label>] [SERIAL] [TIMEOUT <s>]) makes one
# GoogleTest executable and registers its cases.
# hw_test(<name> COMMAND ... [LABEL <label>] [SERIAL] [TIMEOUT <s>]) registers a test that is a
# command (a script).
# One label per test: a list would not survive the way test discovery passes properties on.
# SERIAL runs the test alone: real peers and load tests share the machine's CPUs and cgroups.
# Tests that drive a program from outside this tree (dockerd, podman, Prometheus, promtool,
# Chromium, dpkg) carry the label real_peer.
function(hw_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT;LABEL" "SOURCES;DEPS;COMMAND" ${ARGN})
  if(T_LABEL AND T_LABEL IN_LIST HW_TEST_EXCLUDE_LABELS)
    return()
  endif()
  set(props LABELS "${T_LABEL}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_COMMAND)
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES ${props})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                        hw_warnings Threads::Threads)
  # "support/temp_dir.h" and "tests/integration/metrics/chain.h" style includes.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    HW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Writes the module graph that scripts/check-includes.py reads: one line per library target,
# "<target> <folder> <public deps>, <private deps>,".
function(hw_write_module_graph path)
  get_property(graph GLOBAL PROPERTY HW_MODULE_GRAPH)
  string(JOIN "\n" text ${graph})
  file(WRITE ${path} "${text}\n")
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)
