/*
 * libtiff's public configuration, as its CMake build writes it for the
 * targets tobri builds (x86 and x86-64 Linux, i686 and x86-64 mingw-w64),
 * with every codec off but CCITT Group 3 and 4. Only the fax decoder is
 * used (pdf/decoder/ccitt_decoder.cpp); see third_party/libtiff/CMakeLists.txt.
 */
#ifndef _TIFFCONF_
#define _TIFFCONF_

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>

#define TIFF_INT8_T int8_t
#define TIFF_INT16_T int16_t
#define TIFF_INT32_T int32_t
#define TIFF_INT64_T int64_t
#define TIFF_UINT8_T uint8_t
#define TIFF_UINT16_T uint16_t
#define TIFF_UINT32_T uint32_t
#define TIFF_UINT64_T uint64_t

/* The signed type of size_t's width. */
#if !defined(__SIZEOF_SIZE_T__)
#error "tiffconf.h: the compiler does not tell the size of size_t"
#elif __SIZEOF_SIZE_T__ == 8
#define TIFF_SSIZE_T int64_t
#elif __SIZEOF_SIZE_T__ == 4
#define TIFF_SSIZE_T int32_t
#else
#error "tiffconf.h: unsupported size of size_t"
#endif

#define HAVE_IEEEFP 1

/* Every target is little-endian x86. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "tiffconf.h: written for little-endian targets only"
#endif
#define HOST_FILLORDER FILLORDER_LSB2MSB
#define HOST_BIGENDIAN 0

/* The only codec compiled in (with None, which libtiff always has). */
#define CCITT_SUPPORT 1

/* libtiff's defaults that concern no codec. */
#define SUBIFD_SUPPORT 1
#define DEFAULT_EXTRASAMPLE_AS_ALPHA 1

/* Kept by libtiff for backward compatibility, always defined. */
#define COLORIMETRY_SUPPORT
#define YCBCR_SUPPORT
#define CMYK_SUPPORT
#define ICC_SUPPORT
#define PHOTOSHOP_SUPPORT
#define IPTC_SUPPORT

#endif /* _TIFFCONF_ */
