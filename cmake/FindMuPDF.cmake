# Finds Debian's static MuPDF and everything it needs at link time, which is
# more than its pkg-config file says. Provides the imported target MuPDF::MuPDF.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MUPDF_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(MUPDF_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

find_path(MuPDF_INCLUDE_DIR mupdf/fitz.h)
find_library(MuPDF_LIBRARY NAMES libmupdf.a mupdf)
find_library(MuPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third)
# OpenJPEG and libjpeg are taken as static archives where they exist: linked
# statically they allocate through the engine's memory budget (see
# qpdf/src/engine/decoders.cpp); as shared libraries they allocate around it.
set(_mupdf_deps mujs gumbo openjp2 jbig2dec jpeg z)
set(_mupdf_static_deps openjp2 jpeg)
set(_mupdf_dep_libs)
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
  list(APPEND _mupdf_dep_libs ${MuPDF_${_dep}_LIBRARY})
endforeach()
find_path(MuPDF_OPENJPEG_INCLUDE_DIR openjpeg.h PATH_SUFFIXES openjpeg-2.5 openjpeg-2.4 openjpeg-2.3)
find_path(MuPDF_JPEG_INCLUDE_DIR jpeglib.h)
if(NOT MuPDF_OPENJPEG_INCLUDE_DIR OR NOT MuPDF_JPEG_INCLUDE_DIR)
  set(MuPDF_DECODERS_STATIC FALSE)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MuPDF REQUIRED_VARS
  MuPDF_LIBRARY MuPDF_THIRD_LIBRARY MuPDF_INCLUDE_DIR
  MuPDF_mujs_LIBRARY MuPDF_gumbo_LIBRARY MuPDF_openjp2_LIBRARY
  MuPDF_jbig2dec_LIBRARY MuPDF_jpeg_LIBRARY MuPDF_z_LIBRARY)

if(MuPDF_FOUND AND NOT TARGET MuPDF::MuPDF)
  add_library(MuPDF::MuPDF INTERFACE IMPORTED)
  set_target_properties(MuPDF::MuPDF PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MuPDF_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "${MuPDF_LIBRARY};${MuPDF_THIRD_LIBRARY};${_mupdf_dep_libs};PkgConfig::MUPDF_FREETYPE;PkgConfig::MUPDF_HARFBUZZ;m")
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
