// A reverb preset with every delay, comb and all-pass in use and its work area the top 64 KiB,
// shared by the mixer's benchmark and its digest. The right reverb volume is the caller's: the
// digest uses a negative one to reach the sign paths.
#pragma once

#include "core/psx_types.h"
#include "media/spu.h"

inline void spu_start_reverb_preset(u32 base, u16 right_volume)
{
    const u16 values[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                            0x5280, 0x4EC0, 0x0904, 0x0876, 0x0D66, 0x0C35, 0x0BC4, 0x0A83,
                            0x0A1C, 0x07A4, 0x0B6F, 0x0A07, 0x0E14, 0x0D3A, 0x0993, 0x0C7B,
                            0x0899, 0x0714, 0x0823, 0x0714, 0x0709, 0x0694, 0x7FFF, 0x7FFF};
    for (u32 k = 0; k < 32; k++)
        spu_write(base + 0x1C0 + 2 * k, values[k]);
    spu_write(base + 0x1A2, 0x70000 / 8);
    spu_write(base + 0x184, 0x3FFF);
    spu_write(base + 0x186, right_volume);
}
