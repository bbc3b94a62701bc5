# Finds Debian's static MuPDF and everything it needs at link time, which is
# more than its pkg-config file says. Provides the imported target MuPDF::MuPDF.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MUPDF_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(MUPDF_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

find_path(MuPDF_INCLUDE_DIR mupdf/fitz.h)
find_library(MuPDF_LIBRARY NAMES libmupdf.a mupdf)
find_library(MuPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third)
set(_mupdf_deps mujs gumbo openjp2 jbig2dec jpeg z)
set(_mupdf_dep_libs)
foreach(_dep IN LISTS _mupdf_deps)
  find_library(MuPDF_${_dep}_LIBRARY NAMES ${_dep})
  list(APPEND _mupdf_dep_libs ${MuPDF_${_dep}_LIBRARY})
endforeach()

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
mark_as_advanced(MuPDF_INCLUDE_DIR MuPDF_LIBRARY MuPDF_THIRD_LIBRARY)
