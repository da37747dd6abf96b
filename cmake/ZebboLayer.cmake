# zebbo_layer(NAME SOURCES... [DEPS ...] [LIBS ...]): one folder of the program, one static
# library.
#
# Arrows point down only: sim_app -> app -> web -> night -> round, app -> dialogs -> scanner ->
# bus -> state, with config beside bus and over the round (it stores the question's
# settings), the simulated hardware (sim) on bus's seam and known only to sim_app among the
# windows, resources under the windows, the round without Qt, and tools beside app on the
# layers without Qt. The build holds every folder to that:
#
# - A layer sees its own headers and those of the layers in DEPS (and what they see), nothing
#   else: its include path is a folder of the build tree holding a link to its own source
#   folder only. An #include "sim/..." in bus/ therefore does not build.
# - DEPS may name only layers added before this one, so an arrow upwards needs the order of
#   add_subdirectory changed, where a reader sees it.
# - No file in the layer's folder may include with a parent path ("../sim/simulator.h",
#   "bus/../sim/simulator.h") or an absolute one: the compiler would find those beside the
#   source file, past the include path. A check before the layer compiles refuses them.
#
# LIBS are libraries from outside the program (Qt, threads). Tests and benchmarks are not
# layers; they include from the source root.
set(ZEBBO_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZebboCheckIncludes.cmake)

function(zebbo_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  get_property(declared GLOBAL PROPERTY ZEBBO_LAYERS)
  foreach(dep IN LISTS L_DEPS)
    if(NOT dep IN_LIST declared)
      message(FATAL_ERROR
        "${name} (${CMAKE_CURRENT_SOURCE_DIR}) declares ${dep}, which is not a layer added "
        "before it. Layers are added from the bottom up and may depend only on layers below "
        "them; libraries from outside the program go in LIBS.")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZEBBO_LAYERS ${name})

  add_library(${name} STATIC ${L_SOURCES})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(view ${PROJECT_BINARY_DIR}/layer_headers/${name})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${view})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_LIBS})

  # Every C++ file in the folder and the folders under it, listed or not (headers are not
  # listed), is checked again whenever one of them changes.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DROOT=${PROJECT_SOURCE_DIR} "-DFILES=${files}"
            -DSTAMP=${stamp} -P ${ZEBBO_LAYER_CHECK_SCRIPT}
    DEPENDS ${files} ${ZEBBO_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of ${name}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()
