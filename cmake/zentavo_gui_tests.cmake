# Window tests. Each runs inside scripts/gui-session.sh (its own virtual display, D-Bus session
# with the accessibility bus, window manager, private HOME on the null output device and private
# speech server) and carries the CTest label "gui".

# zentavo_add_window_test(name SOURCES files... LIBS targets... [TIMEOUT s])
# An in-process GoogleTest program with a real wx application (main in
# tests/gui/support/wx_test_main.cpp); all its cases run as one CTest test in one session.
function(zentavo_add_window_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/gui/support/wx_test_main.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentavo_wx zentavo_test_support zentavo_crash_trace GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZENTAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZENTAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZENTAVO_BIN_DIR="${ZENTAVO_BIN_DIR}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/gui-session.sh $<TARGET_FILE:${name}> --gtest_color=no)
  # A window test is long: CTest starts the longest first (COST) so that none is left for the end.
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT})
endfunction()

# zentavo_add_atspi_test(name SCRIPT file.py [ARGS args...] [TIMEOUT s] [COST s])
# An out-of-process test: /usr/bin/python3 runs SCRIPT (with tests/gui on its module path for
# the zentavo_atspi helpers) inside the session. ARGS may hold generator expressions such as
# $<TARGET_FILE:program>. Exit status 77 marks the test skipped.
# TIMEOUT is the limit on a small machine under load (four window tests sharing two busy cores
# take three to four times as long as alone); COST, by default the TIMEOUT, is the test's length
# for CTest's order (longest first) until CTest has measured it, for a test whose limit is far
# above its usual length.
function(zentavo_add_atspi_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT;COST" "ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST ${ARG_TIMEOUT})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/gui-session.sh /usr/bin/python3 ${ARG_SCRIPT} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS gui TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST} SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/gui;PYTHONDONTWRITEBYTECODE=1;ZENTAVO_BIN_DIR=${ZENTAVO_BIN_DIR};ZENTAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
