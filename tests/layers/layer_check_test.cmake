# cmake -DROOT=src -DBUILD=build -DWORK=scratch -DCXX=compiler -DGUI=ON|OFF -P layer_check_test.cmake
#
# 1. The real build's arrows: a scratch file that includes one header is preprocessed with the
#    include path of a source file in some folder. Each wrong include must fail and each
#    right one (the control) must pass.
# 2. The layer function itself, on a scratch project of two layers: a clean project builds,
#    an include with a parent path fails the build with the check's message, an include
#    upwards fails the build, and DEPS naming a layer above fails the configure step.
set(failures "")
macro(fail what)
  string(APPEND failures "  ${what}\n")
endmacro()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${BUILD}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")

# The include path and definitions the build gives one source file.
function(flags_of source out)
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file STREQUAL "${ROOT}/${source}")
      string(JSON command GET "${commands}" ${i} command)
      separate_arguments(words UNIX_COMMAND "${command}")
      set(flags "")
      set(take_next OFF)
      foreach(word IN LISTS words)
        if(take_next)
          list(APPEND flags "${word}")
          set(take_next OFF)
        elseif(word STREQUAL "-isystem")
          list(APPEND flags "${word}")
          set(take_next ON)
        elseif(word MATCHES "^-(I|D|std=)")
          list(APPEND flags "${word}")
        endif()
      endforeach()
      set(${out} "${flags}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${source} is not in ${BUILD}/compile_commands.json")
endfunction()

# source (whose include path is used), header, expected: builds | refused
set(cases
  "state/rom_text.cpp|bus/one_wire.h|refused"
  "config/config_file.cpp|state/program_state.h|builds"
  "config/config_file.cpp|bus/one_wire.h|refused"
  "config/question_file.cpp|round/question_settings.h|builds"
  "round/round.cpp|config/config_file.h|refused"
  "bus/one_wire.cpp|state/program_state.h|builds"
  "bus/one_wire.cpp|config/config_file.h|refused"
  "bus/one_wire.cpp|sim/simulator.h|refused"
  "bus/one_wire.cpp|scanner/search_thread.h|refused"
  "sim/simulator.cpp|bus/port_backend.h|builds"
  "sim/simulator.cpp|scanner/search_thread.h|refused"
  "scanner/search_thread.cpp|bus/rom_search.h|builds"
  "scanner/search_thread.cpp|sim/simulator.h|refused"
  "scanner/search_thread.cpp|examples/example_config.h|refused"
  "tools/probe_scan.cpp|sim/simulator.h|builds"
  "tools/probe_scan.cpp|examples/example_config.h|refused"
  "round/round.cpp|state/program_state.h|builds"
  "round/round.cpp|scanner/search_thread.h|refused"
  "round/round.cpp|sim/simulator.h|refused")
if(GUI)
  list(APPEND cases
    "tools/probe_scan.cpp|dialogs/setupmain.h|refused"
    "tools/probe_scan.cpp|resources/resources.h|refused"
    "tools/probe_scan.cpp|app/zebbomain.h|refused"
    "resources/resources.cpp|dialogs/Help.h|refused"
    "dialogs/setupmain.cpp|scanner/search_thread.h|builds"
    "dialogs/setupmain.cpp|resources/resources.h|builds"
    "dialogs/setupmain.cpp|app/zebbomain.h|refused"
    "dialogs/setupmain.cpp|tools/probe.h|refused"
    "app/program.cpp|dialogs/Help.h|builds"
    "app/program.cpp|night/quiz_night.h|builds"
    "app/program.cpp|round/round.h|builds"
    "app/program.cpp|sim/simulator.h|refused"
    "app/zebbomain.cpp|sim/simulator.h|refused"
    "app/program.cpp|sim_app/sim_panel.h|refused"
    "app/program.cpp|tools/probe.h|refused"
    "app/program.cpp|examples/example_config.h|refused"
    "round/round.cpp|night/audience_window.h|refused"
    "round/round.cpp|dialogs/setupmain.h|refused"
    "round/round.cpp|resources/resources.h|refused"
    "round/round.cpp|app/zebbomain.h|refused"
    "night/audience_window.cpp|round/round.h|builds"
    "night/quiz_night.cpp|app/zebbomain.h|refused"
    "night/press_log.cpp|app/texts.h|refused"
    "night/press_log.cpp|dialogs/setupmain.h|refused"
    "night/buzzer.cpp|sim/simulator.h|refused"
    "sim_app/sim_panel.cpp|sim/simulator.h|builds"
    "sim_app/sim_panel.cpp|app/zebbomain.h|builds"
    "web/web_view.cpp|round/round.h|builds"
    "web/round_json.cpp|round/screen_model.h|builds"
    "web/web_view.cpp|app/zebbomain.h|refused"
    "web/web_view.cpp|dialogs/setupmain.h|refused"
    "web/web_view.cpp|sim/simulator.h|refused"
    "night/audience_window.cpp|web/web_view.h|refused"
    "round/round.cpp|web/round_json.h|refused"
    "app/program.cpp|web/web_view.h|builds")
endif()
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 source)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  math(EXPR n "${n} + 1")
  flags_of(${source} flags)
  file(WRITE ${WORK}/case${n}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} -E ${WORK}/case${n}.cpp -o ${WORK}/case${n}.i
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(got builds)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL expected)
    fail("#include \"${header}\" with the include path of ${source}: ${got}, expected ${expected}")
  endif()
endforeach()

# The scratch project: layer "low" below layer "high".
set(project ${WORK}/project)
set(scratch_build ${WORK}/project-build)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(layers CXX)
include(${ROOT}/cmake/ZebboLayer.cmake)
add_subdirectory(low)
add_subdirectory(high)
")
file(WRITE ${project}/low/low.h "int Low();\n")
file(WRITE ${project}/high/high.h "int High();\n")

# name, low's CMakeLists.txt, low.cpp, high.cpp, expected (builds | configure fails |
# build fails), a word the output must hold
function(scratch name low_cmake low_cpp high_cpp expected word)
  file(WRITE ${project}/low/CMakeLists.txt "${low_cmake}\n")
  file(WRITE ${project}/high/CMakeLists.txt "zebbo_layer(high SOURCES high.cpp)\n")
  file(WRITE ${project}/low/low.cpp "${low_cpp}\n")
  file(WRITE ${project}/high/high.cpp "${high_cpp}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${scratch_build} -G Ninja
                          -DCMAKE_CXX_COMPILER=${CXX}
                  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(got builds)
  if(NOT configured EQUAL 0)
    set(got "configure fails")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${scratch_build}
                    RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT built EQUAL 0)
      set(got "build fails")
    endif()
  endif()
  if(NOT got STREQUAL expected)
    fail("scratch project, ${name}: ${got}, expected ${expected}:\n${out}")
  elseif(NOT out MATCHES "${word}")
    fail("scratch project, ${name}: the output does not say \"${word}\":\n${out}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

scratch("clean" "zebbo_layer(low SOURCES low.cpp)" "#include \"low/low.h\"\nint Low() { return 1; }"
        "#include \"high/high.h\"\nint High() { return 2; }" "builds" "Checking the includes of high")
scratch("include with a parent path"
        "zebbo_layer(low SOURCES low.cpp)" "#include \"low/low.h\"\nint Low() { return 1; }"
        "#include \"high/high.h\"\n#include \"../low/low.h\"\nint High() { return Low(); }"
        "build fails" "high/high.cpp:2: #include \"../low/low.h\"")
# A header in a folder under the layer's, listed nowhere: checked all the same.
file(WRITE ${project}/high/inner/inner.h "#include \"../../low/low.h\"\n")
scratch("include with a parent path in a nested folder"
        "zebbo_layer(low SOURCES low.cpp)" "#include \"low/low.h\"\nint Low() { return 1; }"
        "#include \"high/high.h\"\nint High() { return 2; }" "build fails"
        "high/inner/inner.h:1: #include \"../../low/low.h\"")
file(REMOVE_RECURSE ${project}/high/inner)
scratch("include upwards"
        "zebbo_layer(low SOURCES low.cpp)" "#include \"high/high.h\"\nint Low() { return High(); }"
        "int High() { return 2; }" "build fails" "high/high.h")
scratch("DEPS upwards"
        "zebbo_layer(low SOURCES low.cpp DEPS high)" "#include \"low/low.h\"\nint Low() { return 1; }"
        "int High() { return 2; }" "configure fails" "not a layer added")

if(failures)
  message(FATAL_ERROR "The layer check let a wrong include through or refused a right one:\n"
                      "${failures}")
endif()
message(STATUS "layer check: ${n} includes against the build's paths, 5 scratch projects")
