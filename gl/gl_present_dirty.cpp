/*
 * Keeps the bitmap of changed VRAM tiles that markers set and presentation tests and clears,
 * together with the reset that forgets the last picture and forces the coming presents to draw.
 */
#include "gl/gl_present_dirty.h"

#include <algorithm>
#include <iterator>

#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

u64 s_present_dirty[GL_PRESENT_DIRTY_ROWS];
s32 s_last_present_path = -1;
s32 s_force_present_remaining = 0;
u64 s_probe_dirty_marks = 0;

extern "C" {

int present_dirty_mark_rect(int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return 0;
    const int c0 = x0 >> 4;
    const int c1 = x1 >> 4;
    // The last column has its own case because shifting a u64 by 64 is undefined. For x 20..40, c0
    // = 1 and c1 = 2, so the mask is 7 & ~1 = 6.
    const u64 columns = (c1 == 63 ? ~0ull : (1ull << (c1 + 1)) - 1) & ~((1ull << c0) - 1);
    for (int row = y0 >> 4; row <= y1 >> 4; ++row) s_present_dirty[row] |= columns;
    return 1;
}

void present_dirty_mark_all(void) { std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~0ull); }

void gl_renderer_invalidate_present(void)
{
    gl_rt_take("invalidate_present");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    present_dirty_mark_all();
    s_last_present_path = -1;
    // present_common_tail takes one off for each present it swaps.
    s_force_present_remaining = 8;
    present_hold_drop();
    present_blend_history_reset();
}

} // extern "C"
