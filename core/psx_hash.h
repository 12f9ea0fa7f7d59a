/* FNV-1a over bytes, 32 and 64 bits wide: the quick fingerprints of arenas, registries, models
 * and names. Start from the offset basis (or a running hash to chain several buffers). Plain C. */
#ifndef PSX_HASH_H
#define PSX_HASH_H

#include <stddef.h>

#include "core/psx_types.h"

#define PSX_FNV1A32_BASIS 0x811C9DC5u
#define PSX_FNV1A32_PRIME 0x01000193u
#define PSX_FNV1A64_BASIS 0xCBF29CE484222325ull
#define PSX_FNV1A64_PRIME 0x100000001B3ull

static inline u32 psx_fnv1a32(u32 hash, const void *bytes, size_t count)
{
    const u8 *p = (const u8 *)bytes;
    for (size_t i = 0; i < count; ++i)
        hash = (hash ^ p[i]) * PSX_FNV1A32_PRIME;
    return hash;
}

static inline u64 psx_fnv1a64(u64 hash, const void *bytes, size_t count)
{
    const u8 *p = (const u8 *)bytes;
    for (size_t i = 0; i < count; ++i)
        hash = (hash ^ p[i]) * PSX_FNV1A64_PRIME;
    return hash;
}

#endif
