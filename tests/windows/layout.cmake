# Lays out the folder a Windows user unpacks, afresh:
#   cmake -DBUILD_DIR=<build> -DFOLDER=<folder> -P layout.cmake
file(REMOVE_RECURSE "${FOLDER}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component windows-folder --prefix "${FOLDER}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
