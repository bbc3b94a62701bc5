# Builds the Windows Installer package from the folder a user unpacks
# (cmake/WindowsFolder.cmake), so that both carry the same files:
#   cmake -DFOLDER=<folder> -DVERSION=<x.y.z> -DOUTPUT=<file.msi> -P msi.cmake
# The build's target "msi" and the tests run it with the project's version.
# Needs wixl and msibuild (Debian package wixl and msitools).
cmake_minimum_required(VERSION 3.16)
foreach(_var FOLDER VERSION OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "msi.cmake: ${_var} is not set")
  endif()
endforeach()
# Windows Installer compares versions of three numbers (major and minor up
# to 255, build up to 65535); a fourth is ignored, so upgrades would be missed.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
   OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "msi.cmake: version '${VERSION}' is not one Windows Installer compares (x.y.z)")
endif()
if(NOT EXISTS "${FOLDER}/teskpdfviewer.exe")
  message(FATAL_ERROR "msi.cmake: ${FOLDER} holds no teskpdfviewer.exe")
endif()
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
if(NOT WIXL OR NOT MSIBUILD)
  message(FATAL_ERROR "msi.cmake: wixl and msibuild (Debian packages wixl, msitools) build the installer; run scripts/deps.sh windows")
endif()

# One component per file, its key path the file; the component's GUID is
# derived from its path by wixl (Guid="*"), so it stays the same from one
# version to the next. Every folder is removed on uninstall once empty.
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT _files)
set(_top "")
set(_subdirs "")
set(_refs "")
set(_ids "")
foreach(_file IN LISTS _files)
  get_filename_component(_dir "${_file}" DIRECTORY)
  get_filename_component(_name "${_file}" NAME)
  if(_dir MATCHES "/")
    message(FATAL_ERROR "msi.cmake: ${_file} is more than one folder deep, which this script does not lay out")
  endif()
  string(MAKE_C_IDENTIFIER "${_file}" _id)
  if(_id IN_LIST _ids)
    message(FATAL_ERROR "msi.cmake: two files of the folder share the identifier ${_id}")
  endif()
  list(APPEND _ids ${_id})
  set(_component "        <Component Id=\"c_${_id}\" Guid=\"*\" Win64=\"yes\">\n")
  string(APPEND _component "          <File Id=\"f_${_id}\" Name=\"${_name}\" Source=\"folder/${_file}\" KeyPath=\"yes\"/>\n")
  if(_dir STREQUAL "")
    if(_top STREQUAL "")
      string(APPEND _component "          <RemoveFolder Id=\"rm_INSTALLDIR\" On=\"uninstall\"/>\n")
    endif()
    string(APPEND _component "        </Component>\n")
    string(APPEND _top "${_component}")
  else()
    string(MAKE_C_IDENTIFIER "${_dir}" _dir_id)
    if(NOT _dir IN_LIST _subdirs)
      list(APPEND _subdirs "${_dir}")
      string(APPEND _component "          <RemoveFolder Id=\"rm_${_dir_id}\" On=\"uninstall\"/>\n")
    endif()
    string(APPEND _component "        </Component>\n")
    string(APPEND _in_${_dir_id} "${_component}")
  endif()
  string(APPEND _refs "      <ComponentRef Id=\"c_${_id}\"/>\n")
endforeach()
foreach(_dir IN LISTS _subdirs)
  string(MAKE_C_IDENTIFIER "${_dir}" _dir_id)
  string(APPEND _top "        <Directory Id=\"d_${_dir_id}\" Name=\"${_dir}\">\n${_in_${_dir_id}}        </Directory>\n")
endforeach()

get_filename_component(_output "${OUTPUT}" ABSOLUTE)
set(_work "${_output}.d")
file(REMOVE_RECURSE "${_work}")
file(MAKE_DIRECTORY "${_work}")
file(WRITE "${_work}/files.wxs" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<!-- Written by dist/windows/msi.cmake from ${FOLDER}. -->
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Fragment>
    <DirectoryRef Id=\"INSTALLDIR\">
${_top}    </DirectoryRef>
    <ComponentGroup Id=\"ProgramFiles\">
${_refs}    </ComponentGroup>
  </Fragment>
</Wix>
")

# wixl (0.101) finds files by relative paths only, from where it runs.
get_filename_component(_source "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
file(CREATE_LINK "${FOLDER}" "${_work}/folder" SYMBOLIC)
file(COPY "${_source}/icons/teskpdfviewer.ico" DESTINATION "${_work}")
execute_process(
  COMMAND "${WIXL}" --arch x64 --define "Version=${VERSION}" --define "Icon=teskpdfviewer.ico"
          --output package.msi "${CMAKE_CURRENT_LIST_DIR}/teskpdfviewer.wxs" files.wxs
  WORKING_DIRECTORY "${_work}"
  RESULT_VARIABLE _result OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "msi.cmake: wixl failed:\n${_log}")
endif()
# What wixl (0.101) cannot write: Root="HKMU" comes out as 4, a root Windows
# Installer does not know (-1 is "HKEY_CURRENT_USER per user,
# HKEY_LOCAL_MACHINE for all users"), and a component's condition is not
# read at all.
foreach(_query
    "UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4"
    "UPDATE `Component` SET `Condition` = 'NOT ALLUSERS' WHERE `Component` = 'UserProgramsFolder'")
  execute_process(
    COMMAND "${MSIBUILD}" "${_work}/package.msi" -q "${_query}"
    RESULT_VARIABLE _result OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "msi.cmake: msibuild failed on ${_query}:\n${_log}")
  endif()
endforeach()
file(RENAME "${_work}/package.msi" "${_output}")
file(REMOVE_RECURSE "${_work}")
