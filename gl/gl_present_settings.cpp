// The presentation settings: display aspect, scanlines, present gamma and the filter and chroma
// smoothing of CPU pictures. Each setter takes the render thread first, so a setting never changes
// under a present the render thread is drawing.
#include <algorithm>

#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_fmv_hd.h"

s32 s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
s32 s_scanline_on = 0;
float s_scanline_strength = 0.5f;
s32 s_fmv_filter_cfg = 0;
s32 s_fmv_chroma = 0;
s32 s_present_d24 = 0;
u64 s_fmv_chroma_frames = 0;

namespace {

constexpr u32 kLastFilter = 3;
constexpr int kGammaForcedPresents = 2;

} // namespace

extern "C" {

void gl_renderer_set_display_aspect(int num, int den)
{
    gl_rt_take("set_display_aspect");
    const bool usable = num > 0 && den > 0;
    s_aspect_num = usable ? num : 4;
    s_aspect_den = usable ? den : 3;
}

void gl_renderer_set_scanlines(int on, float strength)
{
    gl_rt_take("set_scanlines");
    s_scanline_on = on ? 1 : 0;
    // A NaN strength is no strength.
    s_scanline_strength = strength > 0.0f ? std::min(strength, 1.0f) : 0.0f;
}

int gl_renderer_get_scanlines(float *strength)
{
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma)
{
    gl_rt_take("set_post_gamma");
    const float g = present_gamma_normalise(gamma);
    if (g == s_present_gamma) return;
    s_present_gamma = g;
    s_last_present_path = -1;
    s_force_present_remaining = kGammaForcedPresents;
    present_hold_drop();
    present_dirty_mark_all();
}

float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

void gl_renderer_set_fmv_filter(u32 filter)
{
    gl_rt_take("set_fmv_filter");
    if (filter <= kLastFilter) s_fmv_filter_cfg = static_cast<s32>(filter);
}

int gl_renderer_set_fmv_chroma_smoothing(int on)
{
    gl_rt_take("fmv_chroma");
    s_fmv_chroma = on ? 1 : 0;
    return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }

u64 gl_renderer_fmv_chroma_frames(void)
{
    gl_rt_take("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}

void gl_renderer_note_present_depth24(int on)
{
    gl_rt_take("present_d24");
    s_present_d24 = on ? 1 : 0;
}

void gl_renderer_fmv_hd_debug_json(char *buf, int size)
{
    gl_rt_take("fmv_hd_debug_json");
    gpu_fmv_hd_debug_json(buf, size);
}

} // extern "C"
