/* Idle-loop skipping: a loop that waits for the next interrupt, seen at the interrupt check it
 * passes once per turn, is proven to make no progress but a regular count and then skipped up to
 * the next observable device event. Plain C. (psx_idle_note_check, psx_idle_skip_is_enabled and
 * the restore resync are declared in core/psx_cycles.h.) */
#ifndef PSX_IDLE_SKIP_H
#define PSX_IDLE_SKIP_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Switches: -1 undecided (the environment decides on first use), 0 off, 1 on. The host shell
 * decides both at start-up. */
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
/* Non-zero suspends detection (a depth: raised and lowered around the overlay loader's calls). */
extern int g_idle_note_suppress;
/* Statistics. */
extern u64 g_idle_skip_count;
extern u64 g_idle_skip_cycles;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

typedef void (*PsxIdleSkipHostWriter)(u32 address, u32 value);

/* The host's 32-bit guest store through which skipped loops are written. */
void psx_idle_skip_set_host_writer(PsxIdleSkipHostWriter writer);
/* The bus variables that show the last guest store; null pointers select private defaults. */
void psx_idle_skip_set_store_tracker(s32 *tracking, u32 *last_address, u32 *last_value);
/* At most 16 store-counter sites; a null list or a negative count clears them. */
void psx_idle_skip_set_store_counter_sites(const u32 *sites, int count);
/* Detect only at store-counter sites; resets the detector and, when on, disarms the tracker. */
void psx_idle_skip_set_audited_only(int on);
/* Cycles to the next enabled-interrupt event of any device, at least 1. */
u32 psx_idle_cycles_to_next_observable_event(void);

/* Seam for tests and tools: the horizon a skip aims at (null restores the devices' own). */
typedef u32 (*PsxIdleHorizonFn)(void);
void psx_idle_skip_set_horizon_probe(PsxIdleHorizonFn probe);

/* Forgets the detector, the statistics, the sites, the writer and the tracker, lowers the
 * suppression, restores the horizon probe and leaves both switches undecided (tests and tools). */
void psx_idle_skip_reset(void);

PSX_EXTERN_C_END

#endif
