# Part of installing the component windows-folder (see WindowsFolder.cmake):
# copies into TESK_FOLDER every DLL that the program, the Qt DLLs and the
# plugins there need, found in TESK_DLL_DIRS, and not part of Windows.
file(GLOB _modules "${TESK_FOLDER}/*/*.dll")
file(GLOB _libraries "${TESK_FOLDER}/*.dll")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${TESK_FOLDER}/teskpdfviewer.exe" "${TESK_FOLDER}/qpdfwidget-helper.exe"
  LIBRARIES ${_libraries}
  MODULES ${_modules}
  DIRECTORIES ${TESK_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR _resolved
  UNRESOLVED_DEPENDENCIES_VAR _unresolved
  CONFLICTING_DEPENDENCIES_PREFIX _conflicting
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]" "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")
# A name found in several folders: the first folder wins, as on Windows.
foreach(_name IN LISTS _conflicting_FILENAMES)
  list(GET _conflicting_${_name} 0 _first)
  list(APPEND _resolved "${_first}")
endforeach()
# Names not found are Windows' own (kernel32.dll, user32.dll, ...), or, on a
# case-sensitive file system, the Qt DLLs already in the folder.
get_filename_component(_folder "${TESK_FOLDER}" REALPATH)
foreach(_dll IN LISTS _resolved)
  get_filename_component(_dll "${_dll}" REALPATH)
  get_filename_component(_dir "${_dll}" DIRECTORY)
  if(_dir STREQUAL _folder)
    continue()
  endif()
  get_filename_component(_name "${_dll}" NAME)
  file(INSTALL "${_dll}" DESTINATION "${TESK_FOLDER}")
  # Debian's MinGW runtime carries its debugging information: 24 MB of the
  # C++ library's 26.
  if(TESK_STRIP)
    execute_process(COMMAND "${TESK_STRIP}" --strip-debug "${TESK_FOLDER}/${_name}")
  endif()
endforeach()
