/* What OpenJPEG 2.5.0's CMake writes as opj_config_private.h, for the
   targets built here: x86-64 glibc, and mingw-w64 for i686 and x86-64.
   Every one of them is little-endian and has <inttypes.h>. The memory
   functions are not compiled from opj_malloc.c but from
   budgeted_malloc.cpp, so the aligned-allocation checks CMake makes are
   not needed; the file-stream functions, which nothing here calls, get
   the large-file settings CMake finds. */
#define OPJ_HAVE_INTTYPES_H 1

#define OPJ_PACKAGE_VERSION "2.5.0"

#if !defined(_WIN32)
/* glibc: off_t is 64-bit on the 64-bit targets without help, and fseeko is there. */
#define OPJ_HAVE_FSEEKO 1
#define OPJ_HAVE_MALLOC_H
#define OPJ_HAVE_POSIX_MEMALIGN
#define OPJ_HAVE_MEMALIGN
#else
/* mingw-w64: the file functions use _fseeki64 (opj_includes.h). */
#define OPJ_HAVE_MALLOC_H
#define OPJ_HAVE__ALIGNED_MALLOC
#endif

#if !defined(_POSIX_C_SOURCE)
#if defined(OPJ_HAVE_FSEEKO) || defined(OPJ_HAVE_POSIX_MEMALIGN)
/* Get declarations of fseeko, ftello, posix_memalign. */
#define _POSIX_C_SOURCE 200112L
#endif
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define OPJ_BIG_ENDIAN
#endif
