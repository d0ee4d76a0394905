/* Mbed TLS configuration of tobri--: the hashes and ciphers protected PDF
 * files use, and nothing else. It replaces the library's own config.h
 * (everything of TLS, X.509, public keys, entropy, networking and files is
 * left out), given to every user of the headers with MBEDTLS_CONFIG_FILE so
 * that the library and its callers agree on the contexts' layout. */
#ifndef TOBRI_MBEDTLS_CONFIG_H
#define TOBRI_MBEDTLS_CONFIG_H

/* Standard security handler, revisions 2 to 4: MD5 for the keys, RC4 for
 * the older files, AES-128 in CBC mode for the newer ones. */
#define MBEDTLS_MD5_C
#define MBEDTLS_ARC4_C
#define MBEDTLS_AES_C
#define MBEDTLS_CIPHER_MODE_CBC
/* Revisions 5 and 6 (AES-256): SHA-256, and SHA-384 and SHA-512, which
 * sha512.c computes both. */
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA512_C

/* The AES tables as constants: built at run time, they are filled on the
 * first key set up, without a lock, and pictures are decoded on several
 * threads at once. */
#define MBEDTLS_AES_ROM_TABLES

/* The platform layer: Mbed TLS requires it on Windows (its snprintf for
 * old C runtimes), and it is kept on everywhere so that every tree compiles
 * the same code. Without the memory, file-system and seed options it maps
 * calloc and free to the C library's and reads no file. */
#define MBEDTLS_PLATFORM_C

/* AES with the processor's own instructions where it has them (AES-NI,
 * found at run time; every x86 processor of the last decade), through the
 * compiler's intrinsics, which CMakeLists.txt enables for aes.c and
 * aesni.c alone: AES-256 files decrypt a picture's data at memory speed,
 * and revision 6's key derivation encrypts a few hundred kilobytes.
 * MBEDTLS_HAVE_ASM and MBEDTLS_PADLOCK_C stay off: intrinsics compile
 * alike in every tree (mingw's and clang's too), in both widths. */
#if defined(__i386__) || defined(__x86_64__)
#define MBEDTLS_AESNI_C
#endif

#include "mbedtls/check_config.h"

#endif
