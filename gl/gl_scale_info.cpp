// The internal-scale report the debug server prints: what was asked, what this GPU and budget
// allow, what the surfaces and the high-resolution window hold now.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_scale.h"

namespace {

constexpr u64 kMiB = 1024ull * 1024ull;
constexpr u64 kTileBytesPerColumn = 4096; // per native column and scale step squared

// The tile showing the range last displayed, else the first.
const GlHiwTile *reported_tile()
{
    if (s_hiw_n <= 0) return nullptr;
    const GlHiwTile *t = hiw_tile_containing(s_hiw_last_x0, s_hiw_last_x1);
    return t ? t : &s_hiw_t[0];
}

void fill_window(GlScaleInfo *out)
{
    const int s = std::max(static_cast<int>(s_out_scale), 1);
    u64 bytes = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        bytes += static_cast<u64>(s_hiw_t[i].x1 - s_hiw_t[i].x0) * static_cast<u64>(s) * s * kTileBytesPerColumn;
    out->hires_window_mib = static_cast<s32>(bytes / kMiB);
    out->hires_window_grows = static_cast<s32>(s_hiw_grows);
    out->hires_window_tiles = s_hiw_n;
    const GlHiwTile *t = reported_tile();
    if (!t) return;
    out->hires_window_x = t->x0;
    out->hires_window_w = t->x1 - t->x0;
    out->hires_fbo_w = out->hires_window_w * s_out_scale;
    out->hires_fbo_h = GL_VRAM_H * s_out_scale;
}

} // namespace

extern "C" int gl_renderer_scale_info(GlScaleInfo *out)
{
    gl_rt_take("scale_info");
    if (!out) return s_raster_ok ? 1 : 0;
    std::memset(out, 0, sizeof *out);
    const bool live = s_raster_ok != 0;
    out->requested_scale = s_req_scale;
    out->output_scale = live ? s_out_scale : 0;
    out->max_scale = gl_scale_highest(s_gl_max_dim, s_vram_budget);
    out->max_dim = s_gl_max_dim;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = static_cast<s32>(s_vram_budget / kMiB);
    out->fbo_w = live ? GL_VRAM_W * s_hr_alloc : 0;
    out->fbo_h = live ? GL_VRAM_H * s_hr_alloc : 0;
    if (s_ctx && s_win) SDL_GetWindowSizeInPixels(s_win, &out->window_w, &out->window_h);
    out->hr_scale = live ? s_hr_scale : 0;
    out->windowed = s_hiw;
    fill_window(out);
    out->alloc_scale = live ? s_alloc_scale : 0;
    return live ? 1 : 0;
}
