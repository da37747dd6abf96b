# How long one test program may run before CTest stops it and counts it as failed. The
# sanitizers slow a program several times over, so their builds get a longer limit of their
# own. scripts/test.sh reports a test stopped at this limit as too slow for this machine.
set(ZEBBO_TEST_TIMEOUT "" CACHE STRING
    "Seconds one test may run (empty: 300, 900 with address/undefined, 1200 with thread)")
if(ZEBBO_TEST_TIMEOUT)
  set(ZEBBO_TEST_TIME_LIMIT ${ZEBBO_TEST_TIMEOUT})
elseif(ZEBBO_SANITIZE MATCHES "thread")
  set(ZEBBO_TEST_TIME_LIMIT 1200)
elseif(ZEBBO_SANITIZE)
  set(ZEBBO_TEST_TIME_LIMIT 900)
else()
  set(ZEBBO_TEST_TIME_LIMIT 300)
endif()
# Read back by the scripts, to name the limit a test ran into.
set(ZEBBO_TEST_TIME_LIMIT ${ZEBBO_TEST_TIME_LIMIT} CACHE INTERNAL "Seconds one test may run")

# zebbo_time_limit(TEST...): the build's limit for tests added without zebbo_add_test.
function(zebbo_time_limit)
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${ZEBBO_TEST_TIME_LIMIT})
endfunction()

# zebbo_add_test(NAME SOURCES... LIBS ... [LABELS ...] [GUI])
# One test program, one CTest entry; tests include from the source root. GUI tests are Qt
# programs (their classes go through moc) and run on Qt's offscreen platform. A program that
# holds a test running threads carries the label "threaded": the thread sanitizer build runs
# those, and builds only those (the target zebbo_threaded_tests).
function(zebbo_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ZEBBO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_GUI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZEBBO_THREADED_TESTS ${name})
  endif()
  zebbo_time_limit(${name})
endfunction()

# zebbo_add_steered_test(NAME): NAME (added with zebbo_add_test) a second time as NAME_steered,
# with the steered search on every backend (ZEBBO_STEERED_SEARCH=1, tests/support/scoped_seams.h).
function(zebbo_add_steered_test name)
  add_test(NAME ${name}_steered COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  get_test_property(${name} ENVIRONMENT env)
  get_test_property(${name} LABELS labels)
  if(env)
    set_tests_properties(${name}_steered PROPERTIES ENVIRONMENT "${env};ZEBBO_STEERED_SEARCH=1")
  else()
    set_tests_properties(${name}_steered PROPERTIES ENVIRONMENT ZEBBO_STEERED_SEARCH=1)
  endif()
  if(labels)
    set_tests_properties(${name}_steered PROPERTIES LABELS "${labels}")
  endif()
  zebbo_time_limit(${name}_steered)
endfunction()

# After the last test: one target that builds the programs labelled "threaded".
function(zebbo_add_threaded_tests_target)
  get_property(programs GLOBAL PROPERTY ZEBBO_THREADED_TESTS)
  add_custom_target(zebbo_threaded_tests)
  add_dependencies(zebbo_threaded_tests ${programs})
endfunction()
