/* Reference models of root counters 1 and 2 for input-route comparison runs: counter 1 clocked by
 * the reference raster's line events, counter 2 flushed lazily against a deadline. The root
 * counters hand these two over while they are on. Plain C. */
#ifndef PSX_TIMERS_REFERENCE_H
#define PSX_TIMERS_REFERENCE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_TIMERS_REFERENCE_WIRE_BYTES 60u

/* Reads the profile switches (timers_init; after interrupts_init chose the raster clock). */
void timers_reference_init(void);
int timers_reference_counter2_active(void);
/* Register access of a reference counter (index 1 or 2, register offset 0, 4 or 8). */
u32 timers_reference_read(int index, u32 reg);
void timers_reference_write(int index, u32 reg, u32 value);
/* Every counter access flushes counter 2 first; a counter-0 mode write is checked against it. */
void timers_reference_before_access(int index, u32 reg, u32 value, int is_write);
void timers_reference_advance(u32 cycles);
/* Counter 2's deadline minus its elapsed cycles. */
u32 timers_reference_cycles_to_deadline(void);
/* Snapshot view: count, mode, target, phase, remainder of a reference counter. */
void timers_reference_snapshot(int index, u32 out[5]);

PSX_EXTERN_C_END

#endif
