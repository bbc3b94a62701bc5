# Finds MuPDF's static libraries and everything they need at link time.
# Provides the imported target MuPDF::MuPDF.
#
# Linux: Debian's static MuPDF, which needs more than its pkg-config file says.
# Windows: a MuPDF built with MinGW, such as the one of the cross-build SDK
# (whose toolchain file puts it on the search path) or MSYS2's; its libraries
# are plain static or import libraries, found by name.
find_path(MuPDF_INCLUDE_DIR mupdf/fitz.h)
find_library(MuPDF_LIBRARY NAMES libmupdf.a mupdf)
find_library(MuPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third)

if(WIN32)
  # In link order. A MuPDF built against separate third-party libraries has
  # no mupdf-third, and one built without HTML support no gumbo.
  set(_mupdf_deps mujs gumbo harfbuzz freetype jbig2dec openjp2 jpeg z)
  set(_mupdf_optional gumbo)
  set(_mupdf_third_optional ON)
  set(_mupdf_system_libs)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MUPDF_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(MUPDF_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
  set(_mupdf_deps mujs gumbo openjp2 jbig2dec jpeg z)
  set(_mupdf_optional)
  set(_mupdf_third_optional OFF)
  set(_mupdf_system_libs PkgConfig::MUPDF_FREETYPE PkgConfig::MUPDF_HARFBUZZ m)
endif()

set(_mupdf_required MuPDF_LIBRARY MuPDF_INCLUDE_DIR)
if(NOT _mupdf_third_optional)
  list(APPEND _mupdf_required MuPDF_THIRD_LIBRARY)
endif()
set(_mupdf_libs ${MuPDF_LIBRARY})
if(MuPDF_THIRD_LIBRARY)
  list(APPEND _mupdf_libs ${MuPDF_THIRD_LIBRARY})
endif()
foreach(_dep IN LISTS _mupdf_deps)
  find_library(MuPDF_${_dep}_LIBRARY NAMES ${_dep})
  mark_as_advanced(MuPDF_${_dep}_LIBRARY)
  if(NOT _dep IN_LIST _mupdf_optional)
    list(APPEND _mupdf_required MuPDF_${_dep}_LIBRARY)
  endif()
  if(MuPDF_${_dep}_LIBRARY)
    list(APPEND _mupdf_libs ${MuPDF_${_dep}_LIBRARY})
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MuPDF REQUIRED_VARS ${_mupdf_required})

if(MuPDF_FOUND AND NOT TARGET MuPDF::MuPDF)
  add_library(MuPDF::MuPDF INTERFACE IMPORTED)
  set_target_properties(MuPDF::MuPDF PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MuPDF_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_mupdf_libs};${_mupdf_system_libs}")
endif()
mark_as_advanced(MuPDF_INCLUDE_DIR MuPDF_LIBRARY MuPDF_THIRD_LIBRARY)
unset(_mupdf_deps)
unset(_mupdf_optional)
unset(_mupdf_third_optional)
unset(_mupdf_required)
unset(_mupdf_libs)
unset(_mupdf_system_libs)
