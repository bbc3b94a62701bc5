# The test programs of the Windows cross build run under wine, through
# wine-run.sh: in a wine prefix of this build's own (made by the first test
# that needs it, or by scripts/windows.sh), with the DLLs of Qt and of the
# compiler's runtime taken from where the build found them
# (cmake/WindowsFolder.cmake). CMake puts the emulator in front of every
# test command that names a program of the build.
list(JOIN TESK_WINDOWS_DLL_DIRS ":" _dll_dirs)
set(TESK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
  bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh --prefix=${TESK_WINE_PREFIX} --dlls=${_dll_dirs})
unset(_dll_dirs)
