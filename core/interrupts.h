/* Interrupt controller, video timing and interrupt delivery. Plain C. */
#ifndef PSX_INTERRUPTS_H
#define PSX_INTERRUPTS_H

#include "core/cpu_state.h"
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

/* ---- Interrupt delivery ---- */

/* Interrupts delivered so far. */
extern u64 g_irq_deliver_count;

/* The polling point through which all guest code takes interrupts. May not return (escape). */
void psx_check_interrupts(CPUState *cpu);
/* A check before a branch delay slot; nonzero when an interrupt was delivered. */
int psx_check_interrupts_delay_slot(CPUState *cpu, u32 slot_pc, u32 target, int taken, u32 word);
/* RFE executed in interpreted or overlay code; answers the in-exception flag. */
int psx_rfe_mark_escape(void);
/* Zero only when an interrupt may not be taken before the instruction at pc. */
int psx_irq_opcode_eligible(u32 pc);

PSX_EXTERN_C_END

#endif
