/* Little-endian words in byte buffers: the state sections of the whole-machine blob are written
 * and read through these. Plain C. */
#ifndef PSX_LE_H
#define PSX_LE_H

#include "core/psx_types.h"

static inline void psx_le16_put(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

static inline void psx_le32_put(u8 *p, u32 v)
{
    psx_le16_put(p, v);
    psx_le16_put(p + 2, v >> 16);
}

static inline void psx_le64_put(u8 *p, u64 v)
{
    psx_le32_put(p, (u32)v);
    psx_le32_put(p + 4, (u32)(v >> 32));
}

static inline u32 psx_le16_get(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8); }
static inline u32 psx_le32_get(const u8 *p) { return psx_le16_get(p) | (psx_le16_get(p + 2) << 16); }
static inline u64 psx_le64_get(const u8 *p) { return psx_le32_get(p) | ((u64)psx_le32_get(p + 4) << 32); }

#endif
