# zita-convolver computes the live reverb (engine/LiveReverb.cpp). Debian's package
# (libzita-convolver-dev) ships no pkg-config file: the header and the library are
# looked up by name, and the header's version is checked.
find_path(SONABRIX_ZITA_INCLUDE_DIR zita-convolver.h)
find_library(SONABRIX_ZITA_LIBRARY zita-convolver)

# It plans its transforms with FFTW's planner, which the whole process shares: FFTW's
# threads library (libfftw3-dev, no pkg-config file of its own) makes that planner take
# a lock of its own (engine/FftwPlanner.h).
find_library(SONABRIX_FFTW_THREADS_LIBRARY fftw3f_threads)

if(NOT SONABRIX_ZITA_INCLUDE_DIR OR NOT SONABRIX_ZITA_LIBRARY)
    message(FATAL_ERROR "zita-convolver was not found: install libzita-convolver-dev (scripts/install-deps.sh)")
endif()

if(NOT SONABRIX_FFTW_THREADS_LIBRARY)
    message(FATAL_ERROR "FFTW's threads library was not found: install libfftw3-dev (scripts/install-deps.sh)")
endif()

file(STRINGS "${SONABRIX_ZITA_INCLUDE_DIR}/zita-convolver.h" SONABRIX_ZITA_MAJOR
     REGEX "^#define ZITA_CONVOLVER_MAJOR_VERSION [0-9]+")
if(NOT SONABRIX_ZITA_MAJOR MATCHES "VERSION 4$")
    message(FATAL_ERROR "zita-convolver 4 is needed, found: ${SONABRIX_ZITA_MAJOR}")
endif()

add_library(Sonabrix::ZitaConvolver UNKNOWN IMPORTED)
set_target_properties(Sonabrix::ZitaConvolver PROPERTIES
    IMPORTED_LOCATION "${SONABRIX_ZITA_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SONABRIX_ZITA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${SONABRIX_FFTW_THREADS_LIBRARY}")
