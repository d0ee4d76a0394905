# Cross toolchain for the 32-bit Windows plug-in (tobri--.spi).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOBRI_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
