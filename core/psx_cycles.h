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

/* Charges n instruction cycles (batched; devices catch up when an event may be due). */
void psx_cyc_charge(u32 n);

/* ---- Multiply/divide and GTE timing ---- */

/* Multiply latency for the first source operand of MULT / MULTU. */
u32 psx_mult_latency_s(s32 operand);
u32 psx_mult_latency_u(u32 operand);
/* HI/LO become ready `cycles` (scaled) after now. */
void psx_muldiv_set(CPUState *cpu, u32 cycles);
/* Waits for HI/LO before MFHI / MFLO. */
void psx_muldiv_stall(CPUState *cpu);
/* Waits for the GTE before a GTE register write or an SWC2. */
void psx_gte_stall(CPUState *cpu);
/* Waits for the GTE before MFC2 / CFC2; the wait becomes rt's pending load latency. */
void psx_gte_read(CPUState *cpu, u32 rt);

PSX_EXTERN_C_END

#endif
