# The program as a folder that a Windows user unpacks and runs: the
# executable, the Qt DLLs and plugins it loads, and the MinGW runtime, side by
# side. Laid out by installing this component alone,
#
#   cmake --install <build> --component windows-folder --prefix <folder>
#
# and never by a full install, which puts the program in bin/ and leaves the
# DLLs to the system (MSYS2 has them in its own bin/).

set(_folder windows-folder)
install(TARGETS teskpdfviewer RUNTIME DESTINATION . COMPONENT ${_folder} EXCLUDE_FROM_ALL)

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

# The compiler's runtime, which Qt's DLLs and the program link: the C++
# library, the unwinder and the threads of the posix thread model. Also
# what the tests run with (TESK_MINGW_RUNTIME).
set(TESK_MINGW_RUNTIME)
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_dll} is")
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND TESK_MINGW_RUNTIME ${_path})
  install(FILES ${_path} DESTINATION . COMPONENT ${_folder} EXCLUDE_FROM_ALL)
  # Debian's copies carry their debugging information: 24 MB of the C++ library's 26.
  if(CMAKE_STRIP)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_dll}\")"
      COMPONENT ${_folder} EXCLUDE_FROM_ALL)
  endif()
endforeach()

unset(_folder)
unset(_module)
unset(_plugin)
unset(_dir)
unset(_target)
unset(_dll)
unset(_path)
