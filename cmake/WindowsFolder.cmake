# The program as a folder that a Windows user unpacks and runs: the
# executable, the Qt DLLs and plugins it loads, and every DLL those need that
# is not part of Windows (the MinGW runtime; on MSYS2 also the libraries its
# Qt is built with), side by side. Laid out by installing this component
# alone,
#
#   cmake --install <build> --component windows-folder --prefix <folder>
#
# and never by a full install, which puts the program in bin/ and leaves the
# DLLs to the system (MSYS2 has them in its own bin/).

set(_folder windows-folder)
install(TARGETS teskpdfviewer qpdfwidget-helper RUNTIME DESTINATION . COMPONENT ${_folder} EXCLUDE_FROM_ALL)

# The Qt modules the program links, and the plugins it loads: the platform,
# the native look and the printers.
foreach(_module Core Gui Widgets PrintSupport)
  install(FILES $<TARGET_FILE:Qt5::${_module}> DESTINATION . COMPONENT ${_folder} EXCLUDE_FROM_ALL)
endforeach()
foreach(_plugin platforms:QWindowsIntegrationPlugin styles:QWindowsVistaStylePlugin
                printsupport:QWindowsPrinterSupportPlugin)
  string(REPLACE ":" ";" _plugin ${_plugin})
  list(GET _plugin 0 _dir)
  list(GET _plugin 1 _target)
  install(FILES $<TARGET_FILE:Qt5::${_target}> DESTINATION ${_dir} COMPONENT ${_folder} EXCLUDE_FROM_ALL)
endforeach()

# Where the other DLLs are: beside Qt's and the compiler (MSYS2), and in
# the compiler's library folders (Debian's MinGW runtime). The tests run
# with the same folders.
get_target_property(_qt_core Qt5::Core LOCATION)
get_filename_component(_dir "${_qt_core}" DIRECTORY)
set(TESK_WINDOWS_DLL_DIRS "${_dir}")
get_filename_component(_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
list(APPEND TESK_WINDOWS_DLL_DIRS "${_dir}")
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    get_filename_component(_path "${_path}" REALPATH)
    get_filename_component(_dir "${_path}" DIRECTORY)
    list(APPEND TESK_WINDOWS_DLL_DIRS "${_dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES TESK_WINDOWS_DLL_DIRS)

set(_tool)
if(CMAKE_OBJDUMP AND NOT MSVC)
  set(_tool "set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
endif()
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  ${_tool}
  set(TESK_FOLDER \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(TESK_DLL_DIRS \"${TESK_WINDOWS_DLL_DIRS}\")
  set(TESK_STRIP \"${CMAKE_STRIP}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsFolderDlls.cmake\")"
  COMPONENT ${_folder} EXCLUDE_FROM_ALL)

# The Windows Installer package of the same files (dist/windows/msi.cmake):
#   cmake --build <build> --target msi
set(TESK_MSI ${CMAKE_BINARY_DIR}/teskpdfviewer-${PROJECT_VERSION}-win64.msi)
add_custom_target(msi
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DFOLDER=${CMAKE_BINARY_DIR}/teskpdfviewer-win64
          -P ${PROJECT_SOURCE_DIR}/tests/windows/layout.cmake
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_BINARY_DIR}/teskpdfviewer-win64 -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${TESK_MSI} -P ${PROJECT_SOURCE_DIR}/dist/windows/msi.cmake
  DEPENDS teskpdfviewer qpdfwidget-helper
  COMMENT "Building teskpdfviewer-${PROJECT_VERSION}-win64.msi"
  VERBATIM)

unset(_folder)
unset(_module)
unset(_plugin)
unset(_dir)
unset(_target)
unset(_qt_core)
unset(_dll)
unset(_path)
unset(_tool)
