/* Guest time: cycle accounting and device catch-up. Plain C. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set by a render-pass freeze; the bus and devices read it. */
extern s32 g_psx_render_pass_active;

/* Flushes pending cycles and makes every device exact at the current cycle. */
void psx_devices_mmio_sync(void);

/* The current guest cycle: committed counter, pending batch and running local count. */
u64 psx_get_cycle_count(void);

/* Cycles a GTE command keeps the GTE busy, minus one, by its operation number (bits 0-5). */
u32 psx_gte_cmd_latency(u32 instruction);
/* Starts a GTE command: waits for the previous one, then marks the GTE busy for `cycles`
 * (scaled by the guest cycle scale). */
void psx_gte_set(CPUState *cpu, u32 cycles);

PSX_EXTERN_C_END

#endif
