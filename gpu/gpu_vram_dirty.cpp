// VRAM dirty-row mask: one bit per row, so that a consumer keeping a VRAM mirror can refresh it
// row by row.
#include "gpu/gpu_vram_dirty.h"

#include <cstdlib>
#include <cstring>

// Collects the rows that writers touch in a 512-bit set until the consumer clears it. The range,
// rectangle and whole-VRAM markers check the switch themselves, while the single-row marker leaves
// that to its caller. s_all short-cuts the queries after a full mark and stays set until a clear
// or a switch to off.
s32 g_psx_vram_dirty_tracking = 0;

namespace {
u64 s_mask[8];
int s_all = 1;
int s_verify = -1;

void set_everything(void)
{
    s_all = 1;
    std::memset(s_mask, 0xFF, sizeof s_mask);
}

void mark_span(int y, int count)
{
    for (int i = 0; i < count; i++) gpu_vram_dirty_mark_row_impl(y + i);
}
} // namespace

void gpu_vram_dirty_set_tracking(int on)
{
    g_psx_vram_dirty_tracking = on != 0;
    if (on) {
        // Writes made while tracking was off left no trace, so a consumer has to start with a full
        // refresh.
        set_everything();
    } else {
        s_all = 0;
        std::memset(s_mask, 0, sizeof s_mask);
    }
}

int gpu_vram_dirty_tracking(void)
{
    return g_psx_vram_dirty_tracking ? 1 : 0;
}

void gpu_vram_dirty_mark_row_impl(int row)
{
    // Rows wrap both ways: 512 becomes 0 and -1 becomes 511. Row 70 then sets bit 6 of word 1.
    const unsigned r = (unsigned)row & 511u;
    s_mask[r >> 6] |= 1ull << (r & 63);
}

void gpu_vram_dirty_mark_rows(int y, int count)
{
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    // From 512 rows on, the wrapped span covers the whole mask.
    if (count >= 512) set_everything();
    else mark_span(y, count);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h)
{
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (h >= 512) set_everything();
    else mark_span(y, h);
}

void gpu_vram_dirty_mark_all(void)
{
    if (g_psx_vram_dirty_tracking) set_everything();
}

void gpu_vram_dirty_clear(void)
{
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any(void)
{
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (u64 word : s_mask)
        if (word) return 1;
    return 0;
}

int gpu_vram_dirty_row_count(void)
{
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int n = 0;
    for (u64 word : s_mask) n += __builtin_popcountll(word);
    return n;
}

const u64 *gpu_vram_dirty_mask(void)
{
    return s_mask;
}

void gpu_vram_dirty_reset_switches(void) { s_verify = -1; }

int gpu_vram_dirty_verify_enabled(void)
{
    if (s_verify < 0) {
        const char *v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = v && v[0] != '\0' && v[0] != '0';
    }
    return s_verify;
}
