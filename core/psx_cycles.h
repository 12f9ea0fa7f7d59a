/* Guest time: cycle accounting and device catch-up. Plain C. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Set by a render-pass freeze; the bus and devices read it. */
extern s32 g_psx_render_pass_active;

/* Flushes pending cycles and makes every device exact at the current cycle. */
void psx_devices_mmio_sync(void);

/* Q16 reciprocal of the live guest cycle scale (0x10000 = scale 1) and the carried fraction. */
extern u32 g_psx_gcs_recip_q16;
extern u32 g_psx_gcs_frac;
/* Guest time frozen (render pass or uncharged region). */
extern s32 g_psx_guest_time_frozen;

/* Commits the batch plus n cycles at once and catches devices up when due. */
void psx_advance_cycles(u32 n);
/* Current guest cycle: committed + batch + local accumulator. */
u64 psx_get_cycle_count(void);
/* Commits the local accumulator and the batch (catching devices up when due). */
void psx_cycles_flush_pending(void);
/* After an escape into the scheduler: pending cycles are dropped, not committed. */
void psx_cycles_drop_pending_after_escape(void);

/* Idle-loop skipping: one observation at a check with nothing pending. */
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState *cpu, u32 check_pc);

PSX_EXTERN_C_END

#endif
