# zentavo_add_library(name [SOURCES files...] [DEPS targets...])
# A static library of the listed sources (a header-only one without SOURCES). Every library keeps
# src/ as its include root; scripts/check_layers.py (the `layers` test) refuses an include of a
# header whose library is not among the DEPS, directly or through them.
function(zentavo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zentavo_add_test(name SOURCES files... LIBS targets... [LABELS labels...] [TIMEOUT s]
#                  [NO_SANITIZE sanitizers...])
# One GoogleTest program; each test case becomes a CTest test.
# Sanitizer runs (scripts/sanitize.sh) pick their programs by label: every program of the engine
# and foundation folders below (tests/ mirrors src/) gets `sanitize_address` (address and
# undefined behaviour), and those whose code runs threads (audio, rt, child processes, logging,
# speech) also `sanitize_thread`, so a new test there is sanitized without being listed anywhere.
# NO_SANITIZE address|thread leaves a program out of one run (say why beside the call).
set(ZENTAVO_SANITIZE_ADDRESS_FOLDERS "^(audio|config|rt|session|utils|gui/core|k83wxcontrols)(/|$)"
  CACHE INTERNAL "")
set(ZENTAVO_SANITIZE_THREAD_FOLDERS "^(audio|rt|utils)(/|$)" CACHE INTERNAL "")
function(zentavo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;NO_SANITIZE" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "${ZENTAVO_SANITIZE_ADDRESS_FOLDERS}" AND NOT "address" IN_LIST ARG_NO_SANITIZE)
    list(APPEND ARG_LABELS sanitize_address)
    set_property(GLOBAL APPEND PROPERTY ZENTAVO_SANITIZE_ADDRESS_PROGRAMS ${name})
  endif()
  if(folder MATCHES "${ZENTAVO_SANITIZE_THREAD_FOLDERS}" AND NOT "thread" IN_LIST ARG_NO_SANITIZE)
    list(APPEND ARG_LABELS sanitize_thread)
    set_property(GLOBAL APPEND PROPERTY ZENTAVO_SANITIZE_THREAD_PROGRAMS ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentavo_test_support zentavo_crash_trace GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  zentavo_test_definitions(${name})
  zentavo_test_options(${name})
  if(TARGET zentavo_test_pch)
    target_precompile_headers(${name} REUSE_FROM zentavo_test_pch)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  set_property(TARGET ${name} PROPERTY ZENTAVO_TEST_LABELS ${ARG_LABELS})
  # The labels reach the discovered cases through a file CTest includes after their list:
  # gtest_discover_tests's PROPERTIES would split a list of labels into key and value pairs.
  if(ARG_LABELS)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${file}
      "foreach(zentavo_case IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${zentavo_case}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# The definitions every test program gets (the precompiled header is built with the same ones).
function(zentavo_test_definitions name)
  target_compile_definitions(${name} PRIVATE
    ZENTAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZENTAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZENTAVO_BIN_DIR="${ZENTAVO_BIN_DIR}")
endfunction()

# The compile options every test program gets whatever it links. PortAudio's and GTK's package
# files add -pthread (which defines _REENTRANT) to whatever links them; GCC refuses a precompiled
# header built without the same macros, so every test and the header get it alike.
function(zentavo_test_options name)
  target_compile_options(${name} PRIVATE -pthread)
endfunction()

# zentavo_test_pch(): GoogleTest and the standard headers most tests include, compiled once per
# build tree and reused by every zentavo_add_test program (parsing them is about a third of a
# test file's compile time).
function(zentavo_test_pch)
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/test_pch_anchor.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// The precompiled header's own translation unit.\n")
  endif()
  # A program like the tests, so that the header is compiled with their code-generation options
  # (position-independent executable code); GoogleTest's main makes it link.
  add_executable(zentavo_test_pch ${anchor})
  target_include_directories(zentavo_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(zentavo_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  zentavo_test_definitions(zentavo_test_pch)
  zentavo_test_options(zentavo_test_pch)
  target_precompile_headers(zentavo_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdlib> <filesystem> <fstream>
    <functional> <memory> <mutex> <sstream> <string> <thread> <vector>)
endfunction()

# zentavo_sanitizer_targets(): after every test folder, one build target per sanitizer run
# (`sanitize_address_tests`, `sanitize_thread_tests`) that builds just its labelled programs.
function(zentavo_sanitizer_targets)
  foreach(kind address thread)
    string(TOUPPER ${kind} upper)
    get_property(programs GLOBAL PROPERTY ZENTAVO_SANITIZE_${upper}_PROGRAMS)
    add_custom_target(sanitize_${kind}_tests)
    if(programs)
      add_dependencies(sanitize_${kind}_tests ${programs})
    endif()
  endforeach()
endfunction()

# zentavo_uses_services(<test or GoogleTest program> [CASES <regex>] [SHARED <resource>...] [OWN <service>...]
#                       [SERIAL])
# Declares the real test services a test uses, so that `ctest -j` never lets two tests meet on
# one of them while every other test keeps running in parallel.
#   SHARED  resources of the shared services that the test plays into, records from or reads:
#           pulse_roomA, pulse_roomB (a null sink of the shared PulseAudio or its monitor),
#           speechd (the shared speech server and its capture log), icecast (the shared server as
#           a whole, e.g. its listener or source counts), display (a shared X display).
#           Each becomes a RESOURCE_LOCK, so tests naming the same resource run one at a time.
#   OWN     services used only through a sink, mount, server or display of the test's own
#           (pulse, icecast, speechd, xvfb): labelled, never locked.
# Every such test gets the label `service` and one label per service (the part of a resource
# name before "_"): `ctest -L service` runs them all. For a GoogleTest program CASES picks the
# cases by name (all of them by default; one call per case, a later call on the same case
# replaces the earlier one); the labels are added to the program's own. SERIAL runs the cases
# alone (a test that loads the machine on purpose, so that no other test is timed beside it).
function(zentavo_uses_services name)
  cmake_parse_arguments(ARG "SERIAL" "CASES" "SHARED;OWN" ${ARGN})
  set(labels service)
  foreach(resource ${ARG_SHARED})
    string(REGEX REPLACE "_.*" "" service "${resource}")
    list(APPEND labels ${service})
  endforeach()
  list(APPEND labels ${ARG_OWN})
  list(REMOVE_DUPLICATES labels)
  if(NOT TARGET ${name})
    set_property(TEST ${name} APPEND PROPERTY LABELS ${labels})
    if(ARG_SHARED)
      set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK ${ARG_SHARED})
    endif()
    return()
  endif()
  # The cases of a GoogleTest program are known only once it is built: a file included by CTest
  # after the discovered list (which gtest_discover_tests leaves in <program>_TESTS) marks them.
  if(NOT ARG_CASES)
    set(ARG_CASES ".*")
  endif()
  get_target_property(own_labels ${name} ZENTAVO_TEST_LABELS)
  if(own_labels)
    list(PREPEND labels ${own_labels})
    list(REMOVE_DUPLICATES labels)
  endif()
  get_property(count TARGET ${name} PROPERTY ZENTAVO_SERVICE_RULES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${name} PROPERTY ZENTAVO_SERVICE_RULES ${count})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_services_${count}.cmake)
  set(properties "LABELS \"${labels}\"")
  if(ARG_SHARED)
    string(APPEND properties " RESOURCE_LOCK \"${ARG_SHARED}\"")
  endif()
  if(ARG_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${file}
    "foreach(zentavo_case IN LISTS ${name}_TESTS)\n"
    "  if(zentavo_case MATCHES [==[${ARG_CASES}]==])\n"
    "    set_tests_properties(\"\${zentavo_case}\" PROPERTIES ${properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
