/* Clearing of the big static diagnostics rings. Plain C. */
#ifndef PSX_RING_PAGES_H
#define PSX_RING_PAGES_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Zeroes the bytes: whole pages inside them are handed back to the system (they read as zero and
 * are committed again only when written), the partial pages at the ends are cleared in place. */
void ring_pages_clear(void *base, size_t bytes);

PSX_EXTERN_C_END

#endif
