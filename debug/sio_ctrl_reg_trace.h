/* The serial port's CTRL-register write trace: 65,536 records of the guest's CTRL stores with the
 * CPU state around them. Nothing in the running system records into it, so it reads as empty
 * unless a test seeds it. Emulation thread only. Plain C. */
#ifndef PSX_SIO_CTRL_REG_TRACE_H
#define PSX_SIO_CTRL_REG_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define SIO_CTRL_REG_TRACE_ENTRIES 65536u

typedef struct SioCtrlRegTraceEntry {
    u64 seq;
    u32 store_pc, func, value, byte_seq;
    u32 cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3;
    u32 sr, epc, i_stat, i_mask;
    u8 width, in_exception, counter;
} SioCtrlRegTraceEntry;

/* The ring (record seq in slot seq mod SIO_CTRL_REG_TRACE_ENTRIES) and the records ever appended. */
u64 sio_ctrl_reg_trace_get(const SioCtrlRegTraceEntry **ring);
/* Test-only: appends a record, its seq set to the running total. */
void sio_ctrl_reg_trace_seed(const SioCtrlRegTraceEntry *entry);
/* Empties the ring: the total restarts at 0 and every record reads as zeros. */
void sio_ctrl_reg_trace_clear(void);

PSX_EXTERN_C_END

#endif
