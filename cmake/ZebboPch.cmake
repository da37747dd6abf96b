# Precompiled Qt headers for the dialogs: each of their files spends most of its compile time
# reading the same Qt Widgets headers (its own, its form's ui_*.h and its moc output), and a
# precompiled header reads them once. Measured on a cold build (2 cores, load near 5): the
# dialogs' seven files took 169 s without and 29 s with it, plus 34 s to make it. The main
# window's files and the GUI tests gained nothing (their time goes elsewhere, and an empty
# moc file took seconds to load the header), so they go without.
#
# With ccache, the target's compiler launcher sets the sloppiness that ccache needs to cache
# files built with a precompiled header, and GCC gets -fpch-preprocess, so that ccache sees
# which precompiled header a file used. -Winvalid-pch with -Werror makes a header that does
# not fit an error rather than a slow build.
option(ZEBBO_PCH "Precompile the Qt headers of the dialogs" ON)

set(ZEBBO_QT_PCH_HEADERS
  <QApplication> <QDialog> <QKeyEvent> <QLabel> <QListWidget> <QMainWindow> <QMessageBox>
  <QPushButton> <QString> <QTimer> <QWidget>)

# zebbo_qt_pch(TARGET): the target's own precompiled Qt headers.
function(zebbo_qt_pch target)
  if(NOT ZEBBO_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ZEBBO_QT_PCH_HEADERS})
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(launcher MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${launcher}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    endif()
  endif()
endfunction()
