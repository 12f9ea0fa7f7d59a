/* Host-time spans recorded for the diagnostics. Plain C. */
#ifndef PSX_HOST_SPAN_RING_H
#define PSX_HOST_SPAN_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Span kind of one disc sector read; the value is the LBA. */
enum { HOST_SPAN_DISC_READ = 16 };

/* The current host time in microseconds: the start stamp for host_span_end. */
u64 host_span_begin(void);
/* Records one span of that kind; spans shorter than 50 us are dropped. */
void host_span_end(int kind, u64 start, u32 value);

PSX_EXTERN_C_END

#endif
