/* Native dispatch of compiled overlay functions: the decision for one guest target (candidate
 * lookup, validation by page generations and CRC-32, the lazy load on a miss, the miss reasons and
 * their cache, the modified-text back-off), the native call, the self-modification check, the
 * native-execution switch and the block list. The entry points the bus and the dispatch fallback
 * call are in overlay_loader.h. Emulation thread. Plain C. */
#ifndef PSX_OVERLAY_DISPATCH_H
#define PSX_OVERLAY_DISPATCH_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_MISS_REASONS 11
#define OVERLAY_NATIVE_BLOCK_MAX 64
#define OVERLAY_NATIVE_STACK_MAX 64
#define OVERLAY_NATIVE_RING 16384

typedef struct OverlayDispatchStats {
    u64 native_dispatches;
    u64 native_dispatches_kernel;
    u64 would_run;
    u64 block_hits;
    u64 interior_gated;
    u64 segment_alias_native;
    u64 segment_alias_interp;
    u64 pagegen_fast;
    u32 rehashes;
    u32 rehash_misses;
    u32 revalidations;
    u32 invalidations;
    u64 stale_blocks;
    u32 valid_candidates;
    u32 self_mod_blacklisted;
    u32 self_mod_address, self_mod_size, self_mod_pc;
    u64 native_calls_total;
    u64 misses[OVERLAY_MISS_REASONS];        /* targets outside the kernel window */
    u64 misses_kernel[OVERLAY_MISS_REASONS]; /* targets inside it */
    u64 modtext_loads;
    u64 modtext_load_time;
    u32 modtext_limit_hits;
    u64 modtext_taken_out;
    u32 modtext_pages_backed_off;
    u32 last_crc;
} OverlayDispatchStats;

typedef struct OverlayNativeCall {
    u32 address;
    u32 crc;
    u32 frame;
    u64 sequence;
    u32 returned;
} OverlayNativeCall;

void overlay_loader_dispatch_stats(OverlayDispatchStats *out);
/* The reason of the latest miss of overlay_loader_dispatch or overlay_loader_call_native
 * (-1 after a native run). */
int overlay_loader_last_miss_reason(void);
/* The ring record sequence numbers start at 1; index is taken modulo the ring. */
void overlay_loader_native_ring_at(u32 index, OverlayNativeCall *out);

u32 overlay_loader_registered_count(void);
/* Candidate state by index: 0 valid, 1 stale, 2 blacklisted; -1 for no such candidate. */
int overlay_loader_candidate_state(int index);

void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_native_block_add(u32 address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(u32 *out, int n);
u64 overlay_loader_native_block_hits(void);

u32 overlay_loader_native_inprogress(void);
void overlay_loader_native_nesting(u32 *depth, u32 *entry);
void overlay_loader_set_native_nesting(u32 depth, u32 entry);
u32 overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);
void overlay_loader_clear_lazy_miss(void);
/* PSX_OVERLAY_MODTEXT_LOAD_LIMIT: 1..255, anything else 8 (read once). */
u32 overlay_loader_modtext_load_limit(void);
/* Whether the full target lies in the lazy-load window. */
int lazy_load_window_contains(u32 target);
/* The candidate whose code ranges contain the physical target, or -1. */
int overlay_find_by_range(u32 segment, u32 physical);
void overlay_loader_take_hot_native(u32 *entry, u64 *count);

typedef struct OverlayCpsProbe {
    u32 address;
    u64 count;
    u32 found_entry;
    int candidate;
    int range_count;
    int matched;
    int outcome;
    u32 in_range;
} OverlayCpsProbe;
void overlay_loader_cps_probe_set(u32 address);
void overlay_loader_cps_probe_get(OverlayCpsProbe *out);

PSX_EXTERN_C_END

#endif
