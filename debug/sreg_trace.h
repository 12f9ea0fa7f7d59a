/* The saved-register trace: 262,144 records of a guest thread's callee-saved registers, stack
 * words and task state at a switch. Nothing in the running system records into it, so it reads
 * as empty unless a test seeds it. Emulation thread only. Plain C. */
#ifndef PSX_SREG_TRACE_H
#define PSX_SREG_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define SREG_TRACE_ENTRIES 262144u

typedef struct SregTraceEntry {
    u64 seq;
    u32 tcb, func, ra, sp;
    u32 s[8];
    u32 prev_s[4];
    u32 a[4];
    u32 stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    u32 task_ptr, task_state, task_mode, task_submode;
    u32 frame;
    u8 reason;
} SregTraceEntry;

/* The ring (record seq in slot seq mod SREG_TRACE_ENTRIES) and the records ever appended. */
u64 sreg_trace_get(const SregTraceEntry **ring);
/* Test-only: appends a record, its seq set to the running total. */
void sreg_trace_seed(const SregTraceEntry *entry);
/* Empties the ring: the total restarts at 0 and every record reads as zeros. */
void sreg_trace_clear(void);

PSX_EXTERN_C_END

#endif
