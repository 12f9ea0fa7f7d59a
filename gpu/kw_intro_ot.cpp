// Ordering-table hints through which compiled guest code reports the addresses of its batches.
#include "gpu/gpu_debug.h"

namespace {

// Four ASCII letters packed with the first in the low byte, so CODE is 45444F43h, the value a
// little-endian load of that text gives.
constexpr u32 kTagCode = 'C' | 'O' << 8 | 'D' << 16 | (u32)'E' << 24;
constexpr u32 kTagGlow = 'G' | 'L' << 8 | 'O' << 16 | (u32)'W' << 24;
constexpr u32 kTagBox = 'B' | 'O' << 8 | 'X' << 16 | (u32)'_' << 24;

u32 s_wood_batch_ot, s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box;
u32 s_sibling_ot_hint;

// Word-aligned addresses from 800F0000h to 800F7FFCh pass. Zero does not, which lets the variables
// above use 0 for no hint yet.
bool hint_address_valid(u32 addr)
{
    return addr >= 0x800F0000u && addr <= 0x800F7FFFu && (addr & 3) == 0;
}

} // namespace

void psx_kw_note_wood_batch_ot(u32 addr)
{
    if (hint_address_valid(addr)) s_wood_batch_ot = addr;
}

void psx_kw_note_wood_batch_ot_tagged(u32 addr, u32 tag)
{
    if (!hint_address_valid(addr)) return;
    s_wood_batch_ot = addr;
    if (tag == kTagCode) s_wood_batch_ot_code = addr;
    else if (tag == kTagGlow) s_wood_batch_ot_glow = addr;
    else if (tag == kTagBox) s_wood_batch_ot_box = addr;
}

// A tagged address wins over the plain one even when it is older, since the tagged slots keep
// their value until the reset.
u32 psx_kw_wood_batch_ot(void)
{
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_kw_note_sibling_ot_hint(u32 addr)
{
    if (hint_address_valid(addr)) s_sibling_ot_hint = addr;
}

u32 psx_kw_sibling_ot_hint(void)
{
    return s_sibling_ot_hint;
}

void psx_kw_ot_hints_reset(void)
{
    s_wood_batch_ot = s_wood_batch_ot_code = s_wood_batch_ot_glow = s_wood_batch_ot_box = 0;
    s_sibling_ot_hint = 0;
}
