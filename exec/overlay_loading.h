/* Admission of compiled overlay libraries as dispatch candidates: one library at a time (every
 * check in order, messages to the last-message buffer only), the region loader the dispatcher
 * calls on a miss, the BIOS-resident shards, the two-step publication of a fresh library, the
 * rescan and the load freeze. A library once admitted stays loaded for the rest of the process.
 * Emulation thread, except overlay_loader_prepare_published. Plain C. */
#ifndef PSX_OVERLAY_LOADING_H
#define PSX_OVERLAY_LOADING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_CAND_CAP 32768
#define OVERLAY_MAX_LOADED_DLLS 4096
#define OVERLAY_MAX_CHECKED_REGIONS 256

/* Candidates registered (> 0), -1 for a validated duplicate of a loaded pair, 0 when refused.
 * A given handle (or null: the path is opened here) is closed on every refusal. */
int load_one_dll_impl(const char *path, void *handle);
/* 1 when a library for the region of the physical target was admitted. */
int try_load_region_impl(u32 segment, u32 physical);
/* Admits every BIOS-resident shard not loaded yet; the number of candidates registered. */
int load_bios_resident_shards(void);

/* A library opened ahead of its admission (any thread). */
typedef struct OverlayPublished OverlayPublished;
OverlayPublished *overlay_loader_prepare_published(const char *path);
/* Admits a prepared library (emulation thread); the record is consumed either way. */
int overlay_loader_commit_published(OverlayPublished *record);
void overlay_loader_discard_prepared(OverlayPublished *record);

void overlay_loader_rescan(void);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
/* Whether a compiled library for this captured region is cached and still matches RAM. */
int overlay_loader_has_cached_crc(u32 region, u32 region_crc);
/* The notice of a CD DMA load from overlay capture: nothing to do here. */
void overlay_loader_check_cache(u32 address, u32 length);

/* Whether start-up has finished (dispatch, range lookup, native calls, prepare and rescan do
 * nothing before). */
int overlay_loader_active(void);
int overlay_loader_candidate_count(void);
int overlay_loader_library_count(void);
int overlay_loader_loaded_path_count(void);
int overlay_loader_is_loaded_path(const char *path);
u64 overlay_loader_candidate_overflow(void);
u64 overlay_loader_pair_aliases(void);
int overlay_loader_capacity_dropped(void);
int overlay_loader_last_file_found(void);
int overlay_loader_checked_region_count(void);
u32 overlay_loader_checked_region(int index);
void overlay_loader_forget_checked_regions(void);
u32 overlay_loader_generation(void);
u32 overlay_loader_range_generation(void);
int overlay_loader_range_index_overflowed(void);

/* Overlay images preloaded and waiting to be preloaded: read by the debug server, updated by nothing
 * yet. */
extern long g_overlay_image_warm_loaded;
extern long g_overlay_image_warm_pending;

/* Puts the whole loader back to its state before start-up: closes every library, empties the
 * candidate table, the indexes, the caches, the counters, the switches and the tier witness
 * (tests and tools that run several caches in one process). */
void overlay_loader_reset_all(void);

PSX_EXTERN_C_END

#endif
