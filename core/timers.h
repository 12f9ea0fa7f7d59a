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

/* ---- Reference counters of the input-route comparison profiles ---- */

/* Any reference counter is on; reference counter 1 is on. */
int timers_source_active(void);
int timers_source_raster_enabled(void);
/* The reference raster's line events for counter 1: kind 1 the 200-clock part of a line begins,
 * kind 2 the in-VBlank level changed to level; finish catches counter 1 up to the cycle. */
void timers_source_raster_event(u64 cycle, int kind, u32 level);
void timers_source_raster_finish(u64 cycle);
/* Section 29, 60 bytes; the validation (which the reader runs first) refuses any other size and
 * values the reference counters cannot reach. */
void timers_source_wire_write(u8 *out);
int timers_source_wire_validate(const u8 *payload, u32 length);
int timers_source_wire_read(const u8 *payload, u32 length);
/* "timer2_counter" flips bit 0 of reference counter 2's count; 0 for any other name. */
int timers_source_perturb(const char *name);
/* Bit 8 of reference counter 1's mode for an address of 0x1F801110-0x1F801113, else 0. */
u32 timers_source_hblank_counter_read(u32 address);

void timers_section_write(u8 out[PSX_TIMERS_SECTION_BYTES]);
/* 1 when every field is one the counters can hold (mode bits, toggle phase, the remainder of a
 * divided clock); reads only. */
int timers_section_validate(const u8 *section, u32 size);
/* Answers 1 when the section was applied; a section of any other size or that the validation
 * refuses is ignored (0). */
int timers_section_read(const u8 *section, u32 size);

PSX_EXTERN_C_END

#endif
