# The test programs of the Windows cross build run under wine, through
# wine-run.sh: in a wine prefix of this build's own (made by the first test
# that needs it, or by scripts/windows.sh), with the DLLs of Qt and of the
# compiler's runtime taken from where the build found them. CMake puts the
# emulator in front of every test command that names a program of the build.
get_target_property(_qt_core Qt5::Core LOCATION)
get_filename_component(_dll_dirs "${_qt_core}" DIRECTORY)
foreach(_dll IN LISTS TESK_MINGW_RUNTIME)
  get_filename_component(_dir "${_dll}" DIRECTORY)
  string(APPEND _dll_dirs ":${_dir}")
endforeach()
set(TESK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
  bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --prefix=${TESK_WINE_PREFIX} --dlls=${_dll_dirs})
unset(_qt_core)
unset(_dll_dirs)
unset(_dll)
unset(_dir)
