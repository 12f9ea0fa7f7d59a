/* The interpreter report's preload record: what the interpreter and the overlay loader had
 * counted when the game's own code started, and the dispatch PC table folded by address place
 * (kernel, game text, overlays). Plain C. */
#ifndef PSX_INTERP_PRELOAD_H
#define PSX_INTERP_PRELOAD_H

#include "core/psx_types.h"
#include "exec/dirty_ram_dispatch.h"

PSX_EXTERN_C_BEGIN

#define PSX_INTERP_PLACES 3
#define PSX_INTERP_RUN_COUNTERS 5
#define PSX_INTERP_MISS_REASONS 11

typedef struct PsxInterpPreload {
    u32 game_started;
    u64 frame;
    u32 addresses[PSX_INTERP_PLACES];
    u64 hits[PSX_INTERP_PLACES];
    u64 entries[PSX_INTERP_PLACES];
    /* blocks_run, insns_run, aborts, guard_yields, native_handoffs */
    u64 run[PSX_INTERP_RUN_COUNTERS];
    /* above the kernel window, then inside it, each in reason order */
    u64 miss[2][PSX_INTERP_MISS_REASONS];
} PsxInterpPreload;

/* Copies the counters (either may be null) unless rec is null or already started. */
void psx_interp_preload_counters(PsxInterpPreload *rec, const u64 run[PSX_INTERP_RUN_COUNTERS],
                                 const u64 miss[2 * PSX_INTERP_MISS_REASONS]);
/* Folds every live table entry (pc and hits nonzero) into rec by place (kernel below kernel_end,
 * text in [text_lo, text_hi), overlay elsewhere, by physical address), clears each folded entry's
 * counters (its pc stays), then marks rec started at frame. Nothing for a null rec. */
void psx_interp_preload_close(DirtyRamPcEntry *table, u32 count, u32 kernel_end, u32 text_lo, u32 text_hi,
                              u64 frame, PsxInterpPreload *rec);

PSX_EXTERN_C_END

#endif
