# What both Windows cross toolchains share; the including file sets
# CMAKE_SYSTEM_PROCESSOR and TOBRI_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TOBRI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOBRI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOBRI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOBRI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 for i686-w64-mingw32 (DWARF-2 unwinding) can lose the unwind data of
# a function split into hot and cold parts: an exception thrown from the cold
# part then finds no handler and ends the process. Keep functions whole. The
# x86_64 target unwinds through SEH tables instead; keeping functions whole
# costs nothing there and keeps both builds' code alike.
set(CMAKE_C_FLAGS_INIT "-fno-reorder-blocks-and-partition")
set(CMAKE_CXX_FLAGS_INIT "-fno-reorder-blocks-and-partition")

# The plug-in may import only Windows' own DLLs: zlib comes from its static
# archive, not from zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
