# zelvo_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS unit|functional ...] [TIMEOUT seconds] [SERIAL])
#
# One GoogleTest executable, placed in build/tests and registered with CTest
# test by test. Unit tests run without a display or network; functional tests
# use real processes, sockets, pseudo-terminals or a real webview under Xvfb.
# SERIAL keeps the executable's tests from running beside any other test.
function(zelvo_add_gtest name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELVO_TEST_OUTPUT_DIR})
  # Escaped so that several labels survive as one property value.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" RUN_SERIAL ${serial})
endfunction()
