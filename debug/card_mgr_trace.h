/* The memory-card manager trace: 65,536 records of the guest's card-manager calls with the guest
 * words around them. Nothing in the running system records into it, so it reads as empty unless a
 * test seeds it. Emulation thread only. Plain C. */
#ifndef PSX_CARD_MGR_TRACE_H
#define PSX_CARD_MGR_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define CARD_MGR_TRACE_ENTRIES 65536u
#define CARD_MGR_TRACE_WORDS 24u

/* words[]: the guest words s9f20, s9f24, s9f28, s9f2c, s9f30, s9f34, s7258, s725c, s7264, s74bc,
 * s7500, s7504, s7508, s750c, s7510, s7514, s7518, s751c, s7520, s7528, s752c, s7558, s7568, s756c
 * in that order. */
typedef struct CardMgrTraceEntry {
    u64 seq;
    u32 func, ra, pc;
    u32 a0, a1, a2, a3, v0, t0, t1;
    u32 frame;
    u32 words[CARD_MGR_TRACE_WORDS];
    u32 rep;
    u8 src;
} CardMgrTraceEntry;

/* The ring (record seq in slot seq mod CARD_MGR_TRACE_ENTRIES) and the records ever appended. */
u64 card_mgr_trace_get(const CardMgrTraceEntry **ring);
/* Test-only: appends a record, its seq set to the running total. */
void card_mgr_trace_seed(const CardMgrTraceEntry *entry);
/* Empties the ring: the total restarts at 0 and every record reads as zeros. */
void card_mgr_trace_clear(void);

PSX_EXTERN_C_END

#endif
