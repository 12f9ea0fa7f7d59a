/* Host-time spans recorded for the diagnostics. Plain C. */
#ifndef PSX_HOST_SPAN_RING_H
#define PSX_HOST_SPAN_RING_H

#include "core/psx_types.h"
#include "disc/cdrom_hooks.h"

PSX_EXTERN_C_BEGIN

/* The span kind of one disc sector read, HOST_SPAN_DISC_READ, is the disc reader's
 * (disc/cdrom_hooks.h). */

/* The current host time in microseconds: the start stamp for host_span_end. */
u64 host_span_begin(void);
/* Records one span of that kind; spans shorter than 50 us are dropped. */
void host_span_end(int kind, u64 start, u32 value);

PSX_EXTERN_C_END

#endif
