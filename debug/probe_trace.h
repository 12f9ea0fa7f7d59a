/* The probe trace: 65,536 records of the guest state at a probed store. Nothing in the running
 * system records into it, so it reads as empty unless a test seeds it. Emulation thread only.
 * Plain C. */
#ifndef PSX_PROBE_TRACE_H
#define PSX_PROBE_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PROBE_TRACE_ENTRIES 65536u

typedef struct ProbeTraceEntry {
    u64 seq;
    u32 pc, func, store_pc, byte_seq;
    u32 ra, sp, v0, v1, a0, a1, a2, a3;
    u32 sr, epc, istat, imask, frame;
    u8 in_exc;
} ProbeTraceEntry;

/* The ring (record seq in slot seq mod PROBE_TRACE_ENTRIES) and the records ever appended. */
u64 probe_trace_get(const ProbeTraceEntry **ring);
/* Test-only: appends a record, its seq set to the running total. */
void probe_trace_seed(const ProbeTraceEntry *entry);
/* Empties the ring: the total restarts at 0 and every record reads as zeros. */
void probe_trace_clear(void);

PSX_EXTERN_C_END

#endif
