/* The precise-slice gate of guest execution: compiled code asks at the top of each block whether
 * the block could reach the next scheduled event (or an interrupt is already deliverable); if so
 * the block is interpreted one instruction at a time and an interrupt is delivered at the exact
 * instruction boundary where it became deliverable. Plain C: compiled code calls the gate. */
#ifndef PSX_PRECISE_SLICE_H
#define PSX_PRECISE_SLICE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Exit reasons of a precise run (g_slice_exit_reason). */
enum {
    PSX_SLICE_EXIT_NONE = 0,
    PSX_SLICE_EXIT_DISPATCHABLE = 1,
    PSX_SLICE_EXIT_UNSUPPORTED = 2,
    PSX_SLICE_EXIT_CALL_BAIL = 3,
    PSX_SLICE_EXIT_LIMIT = 4,
};
/* Instructions after which a precise run that never reaches a dispatchable PC gives up. */
#define PSX_SLICE_RUN_LIMIT 200000u

/* Bound models of the reference timing mode (PSX_SLICE_BOUND). */
enum {
    PSX_SLICE_BOUND_DEFAULT = 0,
    PSX_SLICE_BOUND_NOSTEAL = 1,
    PSX_SLICE_BOUND_ICACHE = 2,
    PSX_SLICE_BOUND_NONE = 3,
};

/* Master switch (PSX_PRECISE_SLICE) and the switches the reference GPU runtime reads. */
extern int g_psx_precise_slice;
extern int g_psx_slice_irq_handoff;
extern int g_psx_slice_slot_take;

/* Counters and records of the gate, the runs and the declined deliveries (diagnostics). */
extern u64 g_slice_fired;
extern u32 g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound;
extern u64 g_slice_probe_cycle;
extern int g_slice_entry_deliverable;
extern u32 g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern u32 g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern u32 g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text;
extern u64 g_sd_nd_in_exception, g_sd_nd_cooldown;
extern u32 g_sd_nd_first_inexc_pc, g_sd_nd_first_cooldown_pc;
extern u64 g_source_cpu_facts_uncached;

/* Reads PSX_PRECISE_SLICE (on when it begins with "1"); called once by start-up. */
void psx_precise_slice_init_from_env(void);

/* The gate: 0 = run the block natively; 1 = the block was run precisely and cpu->pc holds where
 * compiled execution resumes. */
int psx_slice_block_impl(CPUState *cpu, u32 pc, u32 count, int force);

/* 1 when an interrupt may be delivered before the compiled instruction at pc (commits pending
 * cycle charges first). */
int psx_precise_irq_before_public(CPUState *cpu, u32 pc);

/* Commits pending cycle charges, then answers whether an interrupt is deliverable now. */
int precise_irq_deliverable(CPUState *cpu);

/* Interprets from cpu->pc until compiled code can take over (see the exit reasons). */
void psx_run_precise(CPUState *cpu);

/* The bound model the switches selected (read on first use in the reference timing mode). */
int psx_slice_bound_model(void);

/* Writes "<dir>/slice-diag.json"; nothing happens for a null or too long path or an unopenable
 * file. */
void psx_slice_diag_write(const char *dir);

/* Forgets the switches read on first use and zeroes every counter and record, for tests and
 * tools that run under several settings in one process. */
void psx_precise_slice_reset(void);

PSX_EXTERN_C_END

#endif
