/* The dirty-RAM interpreter's diagnostic records and watch settings that debug commands set and
 * read: the control-flow log, the instruction-log freeze, its target and snapshot, the
 * instruction gate, the ra-load watch and the s3-write watch. Emulation thread. Plain C. */
#ifndef PSX_DIRTY_RAM_WATCHES_H
#define PSX_DIRTY_RAM_WATCHES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The last control-flow transfer, overwritten at each; the sequence counts them all. */
typedef struct DirtyRamFlowLog {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyRamFlowLog;
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern u64 g_dirty_ram_flow_log_seq;

/* Instruction-log freeze: physical address (0 = off), the entry it freezes at and the entries
 * counted so far. */
extern u32 g_insn_freeze_addr;
extern u32 g_insn_freeze_nth;
extern u32 g_insn_freeze_count;
/* A dispatcher entry at physical: counts the entries at the freeze address and freezes the
 * instruction log at the n-th. */
void dirty_ram_insn_freeze_note(u32 physical);

extern u32 g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern u32 g_freeze_snap_pc;
extern u32 g_freeze_snap_insn;
extern u32 g_freeze_snap_tcb;
extern u32 g_freeze_snap_gpr[32];

extern u32 g_insn_gate_lo;
extern u32 g_insn_gate_hi;

extern u32 g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern u32 g_ra_load_snap_pc;
extern u32 g_ra_load_snap_insn;
extern u32 g_ra_load_snap_before_ra;
extern u32 g_ra_load_snap_srcaddr;
extern u32 g_ra_load_snap_gpr[32];

extern u32 g_s3_smear_lo;
extern u32 g_s3_smear_hi;
extern u32 g_s3_smear_excl;
extern int g_s3_smear_valid;
extern u32 g_s3_smear_pc;
extern u32 g_s3_smear_insn;
extern u32 g_s3_smear_old;
extern u32 g_s3_smear_new;
extern u32 g_s3_smear_tgt;
extern u32 g_s3_smear_frame;

/* Everything above back to zero (tests). */
void dirty_ram_watches_reset(void);

PSX_EXTERN_C_END

#endif
