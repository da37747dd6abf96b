# zebbo_add_test(NAME SOURCES... LIBS ... [GUI])
# One test program, one CTest entry. GUI tests run on Qt's offscreen platform.
function(zebbo_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ZEBBO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(env "")
  if(T_GUI)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# zebbo_layer(NAME SOURCES... DEPS ...): one layer below the user interface, an object
# library that the static library zebbo_core gathers.
#
# A layer sees its own headers and those of the layers it declares, nothing else: its include
# path is a folder of the build tree holding a link to its own source folder only, and it
# gets its dependencies' folders through them. An #include "sim/..." in bus/ therefore does
# not build. Code above the layers (tools, windows, tests) includes from the source root.
macro(zebbo_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${L_SOURCES})
  get_filename_component(layer_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(layer_view ${PROJECT_BINARY_DIR}/layer_headers/${name})
  file(MAKE_DIRECTORY ${layer_view})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${layer_view}/${layer_folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${layer_view})
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
  set(ZEBBO_CORE_LAYERS ${ZEBBO_CORE_LAYERS} ${name} PARENT_SCOPE)
endmacro()
