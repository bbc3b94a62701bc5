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
# OpenJPEG and libjpeg are taken as static archives where they exist: linked
# statically they allocate through the engine's memory budget (see
# qpdf/src/engine/decoders.cpp); as shared libraries they allocate around it.
set(_mupdf_static_deps openjp2 jpeg)
set(MuPDF_DECODERS_STATIC TRUE)
foreach(_dep IN LISTS _mupdf_deps)
  if(_dep IN_LIST _mupdf_static_deps)
    find_library(MuPDF_${_dep}_LIBRARY NAMES lib${_dep}.a ${_dep})
    if(NOT MuPDF_${_dep}_LIBRARY MATCHES "\\.a$")
      set(MuPDF_DECODERS_STATIC FALSE)
    endif()
  else()
    find_library(MuPDF_${_dep}_LIBRARY NAMES ${_dep})
  endif()
  mark_as_advanced(MuPDF_${_dep}_LIBRARY)
  if(NOT _dep IN_LIST _mupdf_optional)
    list(APPEND _mupdf_required MuPDF_${_dep}_LIBRARY)
  endif()
  if(MuPDF_${_dep}_LIBRARY)
    list(APPEND _mupdf_libs ${MuPDF_${_dep}_LIBRARY})
  endif()
endforeach()
find_path(MuPDF_OPENJPEG_INCLUDE_DIR openjpeg.h PATH_SUFFIXES openjpeg-2.5 openjpeg-2.4 openjpeg-2.3)
find_path(MuPDF_JPEG_INCLUDE_DIR jpeglib.h)
if(NOT MuPDF_OPENJPEG_INCLUDE_DIR OR NOT MuPDF_JPEG_INCLUDE_DIR)
  set(MuPDF_DECODERS_STATIC FALSE)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MuPDF REQUIRED_VARS ${_mupdf_required})

if(MuPDF_FOUND AND NOT TARGET MuPDF::MuPDF)
  add_library(MuPDF::MuPDF INTERFACE IMPORTED)
  set_target_properties(MuPDF::MuPDF PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MuPDF_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_mupdf_libs};${_mupdf_system_libs}")
endif()
# What the decoders' hooks need: their headers, and the two functions
# MuPDF calls that they wrap (GNU ld's --wrap works on static archives too).
if(MuPDF_FOUND AND MuPDF_DECODERS_STATIC AND NOT TARGET MuPDF::DecoderHooks)
  add_library(MuPDF::DecoderHooks INTERFACE IMPORTED)
  set_target_properties(MuPDF::DecoderHooks PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MuPDF_OPENJPEG_INCLUDE_DIR};${MuPDF_JPEG_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS QPDF_DECODER_HOOKS
    INTERFACE_LINK_OPTIONS "LINKER:--wrap=jpeg_std_error,--wrap=opj_read_header")
endif()
mark_as_advanced(MuPDF_INCLUDE_DIR MuPDF_LIBRARY MuPDF_THIRD_LIBRARY MuPDF_OPENJPEG_INCLUDE_DIR MuPDF_JPEG_INCLUDE_DIR)
unset(_mupdf_deps)
unset(_mupdf_static_deps)
unset(_mupdf_optional)
unset(_mupdf_third_optional)
unset(_mupdf_required)
unset(_mupdf_libs)
unset(_mupdf_system_libs)
