# cmake -DLAYER=name -DROOT=source-root -DFILES=a.cpp;b.h -DSTAMP=file -P ZebboCheckIncludes.cmake
#
# Refuses an #include with a parent path ("../x.h", "bus/../sim/x.h") or an absolute path in
# a layer's files: the compiler resolves those beside the including file, past the layer's
# include path, so they would reach any folder. Writes STAMP when every file is clean.
set(refused "")
foreach(file IN LISTS FILES)
  # One list element per line: characters that CMake's lists treat specially go first.
  file(READ ${file} text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  file(RELATIVE_PATH shown ${ROOT} ${file})
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/")
        string(APPEND refused "  ${shown}:${number}: #include \"${path}\"\n")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR
    "${LAYER}: an include with a parent or absolute path reaches past the layer's include path:\n"
    "${refused}"
    "Include another layer by its folder (\"sim/simulator.h\"), and only a layer the library "
    "declares in DEPS, below it.")
endif()
file(TOUCH ${STAMP})
