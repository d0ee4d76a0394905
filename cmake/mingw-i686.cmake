# Cross toolchain for the 32-bit Windows plug-in (tobri--.spi).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOBRI_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Floating point in SSE registers, as the 64-bit build computes it: the x87
# unit's wider intermediates round JPEG 2000's wavelet differently, and the
# two plug-ins must hand out the same bytes. Every processor a viewer runs
# on today has SSE2.
string(APPEND CMAKE_C_FLAGS_INIT " -msse2 -mfpmath=sse")
string(APPEND CMAKE_CXX_FLAGS_INIT " -msse2 -mfpmath=sse")
