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

/* 1 while a memory-card transfer holds deferred presents back. */
int sio_hold_present_for_card(void);

PSX_EXTERN_C_END

#endif
