/* Interrupt controller, video timing and interrupt delivery. Plain C. */
#ifndef PSX_INTERRUPTS_H
#define PSX_INTERRUPTS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* I_STAT and I_MASK, bits 0-10: VBlank, GPU, CD-ROM, DMA, timers 0-2, SIO, SIO2, SPU, expansion.
 * Devices set bits only through psx_irq_raise. */
extern u32 i_stat;
extern u32 i_mask;

void psx_irq_raise(int line, int detail);
/* Keeps CAUSE bit 10 equal to (I_STAT & I_MASK & 0x7FF) != 0. */
void psx_irq_refresh_cause_ip2(void);
/* Nonzero while a guest exception handler runs. */
int psx_get_in_exception(void);

/* Guest cycles since the last VBlank edge. */
u32 interrupts_get_cycles_since_vblank(void);
/* The reference raster clock of the input-route timing profile; idle while that profile is off. */
void interrupts_raster_gp1(u32 word);
/* With the reference GPUSTAT profile on: GPUSTAT bits 31 and 13 into *out, returns 1; else 0. */
int interrupts_raster_gpu_status(u32 *out);
/* Guest PC at which compiled code resumes after the interrupt being delivered, or 0. */
u32 psx_compiled_irq_resume_pc(void);
/* Guest PC of the last interrupt check, or 0. */
u32 psx_last_irq_check_pc(void);

PSX_EXTERN_C_END

#endif
