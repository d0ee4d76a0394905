# Cross toolchain for the 64-bit Windows plug-in (tobri--.sph).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOBRI_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
