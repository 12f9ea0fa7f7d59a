// State of the interpreter module shared by its files (instruction execution, checkpoints) and by
// the dispatcher that drives it.
#ifndef PSX_DIRTY_RAM_INTERP_INTERNAL_H
#define PSX_DIRTY_RAM_INTERP_INTERNAL_H

#include "exec/dirty_ram_interp.h"

// The interpreter checkpoint: held, PC, in_slot, slot target, slot taken.
enum : u32 {
    kCheckpointHeld,
    kCheckpointPc,
    kCheckpointInSlot,
    kCheckpointTarget,
    kCheckpointTaken,
    kCheckpointWords,
};
extern u32 s_checkpoint[kCheckpointWords];
// 1 when a loaded state left a checkpoint to resume.
extern u32 s_checkpoint_resume;

// The module-level pending load, armed only by restores.
extern u32 s_ld_pend_rt;
extern u32 s_ld_pend_val;
extern u32 s_ld_pend_age;
extern u32 s_ld_pend_armed;

// The dispatcher's interrupt-poll counter and the instruction count at the last interrupt pump.
extern u32 s_interp_entry_poll;
extern u64 s_last_dirty_irq_pump_insns;
// The physical range of the span the span runner is running (both 0 when none).
extern u32 s_span_lo;
extern u32 s_span_hi;

#endif
