/*
 * What tif_tobri.c adds to libtiff's interface.
 */
#ifndef TOBRI_TIF_TOBRI_H
#define TOBRI_TIF_TOBRI_H

#ifdef __cplusplus
extern "C" {
#endif

/* How many of libtiff's allocations have failed on the calling thread so
 * far. libtiff reports a failed allocation as an error text like any other,
 * so a caller compares the count before and after a call to tell running
 * out of memory from damaged data. */
unsigned long tobri_tiff_failed_allocations(void);

#ifdef __cplusplus
}
#endif

#endif /* TOBRI_TIF_TOBRI_H */
