/* What OpenJPEG 2.5.0's CMake writes as opj_config.h for every target
   built here (glibc, and mingw-w64 for both Windows widths). */
#define OPJ_HAVE_STDINT_H 1

/*--------------------------------------------------------------------------*/
/* OpenJPEG Versioning                                                      */

/* Version number. */
#define OPJ_VERSION_MAJOR 2
#define OPJ_VERSION_MINOR 5
#define OPJ_VERSION_BUILD 0
