# OpenCV core and imgproc. Debian ships no CMake package configuration for
# OpenCV, so the headers and libraries are found directly.
# Defines the imported target TvxOpenCV::OpenCV.
find_path(TvxOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(TvxOpenCV_CORE_LIBRARY opencv_core)
find_library(TvxOpenCV_IMGPROC_LIBRARY opencv_imgproc)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(TvxOpenCV
  REQUIRED_VARS TvxOpenCV_INCLUDE_DIR TvxOpenCV_CORE_LIBRARY TvxOpenCV_IMGPROC_LIBRARY)

if(TvxOpenCV_FOUND AND NOT TARGET TvxOpenCV::OpenCV)
  add_library(TvxOpenCV::OpenCV INTERFACE IMPORTED)
  set_target_properties(TvxOpenCV::OpenCV PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TvxOpenCV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${TvxOpenCV_IMGPROC_LIBRARY};${TvxOpenCV_CORE_LIBRARY}")
endif()
mark_as_advanced(TvxOpenCV_INCLUDE_DIR TvxOpenCV_CORE_LIBRARY TvxOpenCV_IMGPROC_LIBRARY)
