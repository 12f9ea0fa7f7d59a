/* The serial port (pads and memory cards). Plain C. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

u32 sio_read(u32 address);
void sio_write(u32 address, u32 value);
/* Counts a pending serial interrupt down by one per call; returns what remains. */
int sio_tick(int elapsed_cycles);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
/* Card-write diagnostics: a guest store of an armed value (physical RAM address). */
void card_data_writes_check(u32 address, u32 value, u32 width);

/* Walks the serial port's pacing models by the elapsed guest cycles. */
void sio_advance(u32 cycles);
/* Cycles until the next serial-port event (0xFFFFFFFF when bit 7 of the mask is clear or none). */
u32 sio_cycles_to_irq(u32 irq_mask);
/* 1 while a memory-card protocol exchange is in progress on either slot. */
int sio_card_protocol_active(void);
/* Grows with every traced serial exchange. */
u32 sio_get_seq(void);
/* 1 while a memory-card transfer holds deferred presents back. */
int sio_hold_present_for_card(void);

PSX_EXTERN_C_END

#endif
