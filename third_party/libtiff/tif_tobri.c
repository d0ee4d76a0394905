/*
 * libtiff's platform layer for tobri, in place of tif_unix.c and
 * tif_win32.c: memory only. tobri hands libtiff its data in memory, so the
 * file functions (TIFFOpen, TIFFFdOpen) are left out, and the global
 * message handlers are null, so that nothing is ever printed: every message
 * goes to the handlers each TIFF is opened with. The same file serves Linux
 * and Windows, and the plug-in imports nothing for it.
 */
#include "tiffiop.h"

#include <stdlib.h>
#include <string.h>

#include "tif_tobri.h"

/* Counted per thread: the plug-in decodes on several threads at once. */
static __thread unsigned long failed_allocations;

unsigned long tobri_tiff_failed_allocations(void) { return failed_allocations; }

static void *counted(void *p)
{
    if (p == NULL)
        ++failed_allocations;
    return p;
}

void *_TIFFmalloc(tmsize_t s)
{
    if (s <= 0)
        return NULL;
    return counted(malloc((size_t)s));
}

void *_TIFFcalloc(tmsize_t nmemb, tmsize_t siz)
{
    if (nmemb <= 0 || siz <= 0)
        return NULL;
    return counted(calloc((size_t)nmemb, (size_t)siz));
}

void _TIFFfree(void *p) { free(p); }

void *_TIFFrealloc(void *p, tmsize_t s)
{
    if (s <= 0)
        return realloc(p, 0);
    return counted(realloc(p, (size_t)s));
}

void _TIFFmemset(void *p, int v, tmsize_t c) { memset(p, v, (size_t)c); }

void _TIFFmemcpy(void *d, const void *s, tmsize_t c)
{
    memcpy(d, s, (size_t)c);
}

int _TIFFmemcmp(const void *p1, const void *p2, tmsize_t c)
{
    return memcmp(p1, p2, (size_t)c);
}

TIFFErrorHandler _TIFFwarningHandler = NULL;
TIFFErrorHandler _TIFFerrorHandler = NULL;
