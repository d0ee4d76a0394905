/*
 * libtiff's private configuration, as its CMake build writes it for the
 * targets tobri builds (x86 and x86-64 Linux, i686 and x86-64 mingw-w64),
 * with every codec off but CCITT Group 3 and 4.
 */
#ifndef TOBRI_TIF_CONFIG_H
#define TOBRI_TIF_CONFIG_H

#include "tiffconf.h"

#define CCITT_SUPPORT 1

#define HAVE_ASSERT_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define HAVE_STRINGS_H 1
#define HAVE_FSEEKO 1
#define HAVE_GETOPT 1
#define HAVE_DECL_OPTARG 1
#if defined(_WIN32)
#define HAVE_IO_H 1
#define HAVE_SETMODE 1
#else
#define HAVE_MMAP 1
#endif

#define PACKAGE "LibTIFF Software"
#define PACKAGE_BUGREPORT "tiff@lists.maptools.org"
#define PACKAGE_NAME "LibTIFF Software"
#define PACKAGE_STRING "LibTIFF Software 4.5.0"
#define PACKAGE_TARNAME "tiff"
#define PACKAGE_URL ""
#define PACKAGE_VERSION "4.5.0"
#define VERSION "4.5.0"

#if __SIZEOF_SIZE_T__ == 8
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_SIZE_T 4
#endif

#define STRIP_SIZE_DEFAULT 8192
#define TIFF_MAX_DIR_COUNT 1048576

#if !defined(__MINGW32__)
#define TIFF_SIZE_FORMAT "zu"
#endif
#if SIZEOF_SIZE_T == 8
#define TIFF_SSIZE_FORMAT PRId64
#if defined(__MINGW32__)
#define TIFF_SIZE_FORMAT PRIu64
#endif
#else
#define TIFF_SSIZE_FORMAT PRId32
#if defined(__MINGW32__)
#define TIFF_SIZE_FORMAT PRIu32
#endif
#endif

#endif /* TOBRI_TIF_CONFIG_H */
