/* Zeroing of large buffers that started zeroed, without touching the pages nobody uses. */
#ifndef PSX_ZERO_FILL_H
#define PSX_ZERO_FILL_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Zeroes n bytes at p, which must lie in memory whose first content was zeros (a zero-initialized
 * static or an anonymous mapping). The whole pages inside the range are handed back to the system,
 * which gives zero pages on the next touch, so that a page no run writes costs no fault; the
 * partial pages at both ends, and everything when the system refuses, are written. */
void psx_zero_fill(void *p, size_t n);

PSX_EXTERN_C_END

#endif
