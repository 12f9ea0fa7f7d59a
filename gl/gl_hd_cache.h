/* The HD draw cache's table: GL textures made from texture-pack replacement images, found by
 * (image key, generation) through a hint table and a scan, kept under a byte budget with
 * least-recently-used eviction. The table itself makes no GL calls: the caller hands in how to
 * make, delete and flush, so the render thread inserts and evicts while other threads (the pack
 * session's decoders) ask whether an image is resident. Plain C. */
#ifndef PSX_GL_HD_CACHE_H
#define PSX_GL_HD_CACHE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define HD_CACHE_ENTRIES 4096
#define HD_CACHE_HINTS 8192

struct GpuHdTextureImage;

typedef struct HdCacheEntry {
    u64 generation, key; /* the image's identity */
    u64 last_use;        /* clock value of the latest hit or the insertion */
    u32 tex;             /* 0: free entry */
    u64 bytes;           /* height x row stride */
    s32 width, height;
} HdCacheEntry;

/* What the table needs of the GL side. make: a texture for the image, 0 on failure; drop: deletes
 * one; before_evict: flushes whatever may still draw with a texture about to go; note: 0 an
 * upload, 1 an eviction. max_dim: the largest image side the GPU takes. */
typedef struct HdCacheOps {
    u32 (*make)(const struct GpuHdTextureImage *image);
    void (*drop)(u32 tex);
    void (*before_evict)(void);
    void (*note)(int evicted);
    s32 max_dim;
} HdCacheOps;

/* The hint slot of (key, generation), 0..8191. */
u32 hd_cache_hint_slot(u64 key, u64 generation);
/* The budget in bytes for a PSX_HD_GL_CACHE_MIB value (null: unset). */
u64 hd_cache_budget_for(const char *value);
/* The budget from the environment, read on first need and kept. */
u64 hd_cache_budget(void);
/* Reads the environment again (the tests' way to set another budget). */
void hd_cache_reread_budget(void);

/* The texture to draw the image with: a hit advances the clock; a miss inserts when the image is
 * cacheable and fits (evicting the oldest entries), else 0. */
u32 hd_cache_texture(const struct GpuHdTextureImage *image, const HdCacheOps *ops);
/* 1 with the size when (key, generation) is resident, else 0; leaves the clock alone. Any thread. */
int hd_cache_lookup_size(u64 key, u64 generation, s32 *width, s32 *height);
/* Empties the table; every live texture goes to drop (null: forgotten without deleting). */
void hd_cache_clear(void (*drop)(u32 tex));

/* For diagnostics and tests: the bytes held, the clock, a copy of an entry, a hint slot's value. */
u64 hd_cache_bytes(void);
u64 hd_cache_clock(void);
HdCacheEntry hd_cache_entry(int index);
s32 hd_cache_hint(u32 slot);

PSX_EXTERN_C_END

#endif
