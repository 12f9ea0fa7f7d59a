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

u32 interrupts_service_scheduled_events(void);
/* Slow interrupt checks since the last VBlank edge. */
void interrupts_note_dispatch(void);

/* The reference raster profile runs (interrupt exits then keep k0 and k1). */
int interrupts_raster_comparison_active(void);

PSX_EXTERN_C_END

#endif
