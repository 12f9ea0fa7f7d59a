/* The index of every compiled overlay library in the game's cache, the scan that fills it (with
 * the ABI sweep and the BIOS-resident marks), and the lazy manifest index: every function of every
 * library by entry address and by 4 KiB code page, so that a library can be found for a guest
 * address before it is loaded. Emulation thread (and the loader's start-up). Plain C. */
#ifndef PSX_OVERLAY_CACHE_INDEX_H
#define PSX_OVERLAY_CACHE_INDEX_H

#include "exec/overlay_cache_names.h"
#include "exec/overlay_manifest.h"

PSX_EXTERN_C_BEGIN

#define CACHE_IDX_CAP 4096
#define LAZY_MANIFEST_CAP 65536
#define LAZY_PAGE_LINK_CAP 524288
#define LAZY_PAGES 2048

typedef struct CacheIndexEntry {
    u32 region;
    u32 region_crc;
    u32 segment;
    u64 mtime;
    int function_count;
    int indexed_count;
    u8 flavour; /* 2 "gcc", 1 "tcc" */
    u8 indexed;
    u8 load_failed;
    u8 bios_resident;
    u8 suppressed;
    int loaded_check_count; /* -1 until first tested */
    int loaded_check_result;
    char path[OVERLAY_CACHE_PATH_MAX + 1];
} CacheIndexEntry;

typedef struct LazyManifestEntry {
    int cache_index;
    ManFunc func;
    u32 pagegen_sum;
    u8 state; /* 0xFF unchecked, 0 matches, 1 does not match */
    int next_same_hash;
    int next_in_bundle;
} LazyManifestEntry;

/* Scans the tag directories of both flavours (and their segment directories) of the configured
 * cache, sweeps them for stale ABIs, marks BIOS-resident shards and rebuilds the lazy index. */
void scan_cache_dir(void);
void rebuild_lazy_manifest_index(void);
/* "seg-kuseg" parent: 0x00000000; "seg-kseg1": 0xA0000000; else 0x80000000 (any case). */
u32 cache_seg_from_path(const char *path);
int cache_path_is_bios_resident(const char *path);

int overlay_cache_index_count(void);
const CacheIndexEntry *overlay_cache_index_entry(int index);
/* The same entries for the loader, which marks libraries load-failed or suppressed and keeps the
 * lazy entries' last validation. */
CacheIndexEntry *overlay_cache_index_entry_mut(int index);
LazyManifestEntry *overlay_lazy_manifest_entry_mut(int index);
/* The index number of a library path, or -1. */
int overlay_cache_index_find(const char *path);

int overlay_lazy_manifest_count(void);
int overlay_lazy_manifest_overflow(void);
u32 overlay_lazy_page_link_count(void);
const LazyManifestEntry *overlay_lazy_manifest_entry(int index);
/* Heads of the chains: by entry (any segment bits), by library, by page (index of the first page
 * link); -1 at the end. */
int overlay_lazy_first_for_entry(u32 entry);
int overlay_lazy_first_in_bundle(int cache_index);
int overlay_lazy_page_first_link(u32 page);
/* One page link: its lazy entry, and the next link of the page (-1 at the end). */
int overlay_lazy_page_link(int link, int *next_link);

/* The exact-entry bitmap shared with the candidate table. */
void overlay_exact_entry_set(u32 entry);
int overlay_exact_entry_test(u32 entry);

/* Empties the cache index and the lazy index (tests, tools). */
void overlay_cache_index_reset(void);

PSX_EXTERN_C_END

#endif
