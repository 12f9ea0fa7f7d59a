/* The three root counters at 0x1F801100-0x1F80112F. Plain C. */
#ifndef PSX_TIMERS_H
#define PSX_TIMERS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_TIMERS_COUNT 3
/* Size of the whole-machine state section (packed, little-endian). */
#define PSX_TIMERS_SECTION_BYTES 48u

/* Interrupts fired per counter. */
extern u64 g_timer_irq_fired[PSX_TIMERS_COUNT];

void timers_init(void);
u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);
void timers_advance(u32 cycles);
/* Cycles until the next interrupt among the counters whose mask bit (4 + i) is set;
 * 0xFFFFFFFF when none. */
u32 timers_cycles_to_irq(u32 irq_mask);
/* A whole-frame step of the counters on undivided clocks and the scan-line counter. */
void timers_tick(u32 cycles);

void timers_get_snapshot(u32 counts[3], u32 modes[3], u32 targets[3], u32 phases[3],
                         u32 remainders[3]);
void timers_set_snapshot(const u32 counts[3], const u32 modes[3], const u32 targets[3],
                         const u32 phases[3], const u32 remainders[3]);
void timers_get_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired);

void timers_section_write(u8 out[PSX_TIMERS_SECTION_BYTES]);
/* Answers 1 when the section was applied; sections of any other size are ignored (0). */
int timers_section_read(const u8 *section, u32 size);

PSX_EXTERN_C_END

#endif
