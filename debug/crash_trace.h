/* Fatal halts and crash reports. Plain C. */
#ifndef PSX_CRASH_TRACE_H
#define PSX_CRASH_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Stops the guest on a fatal error; never returns. */
__attribute__((noreturn)) void psx_fatal_halt(const char *reason);

void psx_crash_trace_dump(const char *reason, const void *unused);
u64 crash_trace_dispatch_seq_get(void);
u32 crash_trace_dispatch_ring_get(u32 index);

PSX_EXTERN_C_END

#endif
