// The held last frame and the bezel. Every drawn present leaves a copy of the window picture (or,
// when frame blending took the frame, the game picture itself) that the pause loops present again
// while the guest stands still; the bezel is drawn behind letterboxed pictures.
#include <algorithm>

#include "debug/frame_trace.h"
#include "debug/latency_ring.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "host/host_frame_services.h"
#include "passes/present_passes.h"

// Keeps one picture in a single texture and framebuffer and draws it again on request. The picture
// is either a copy of the window or a game picture not yet fitted to it, and s_hold_kind tells
// draw_held which placement to use. A held game picture becomes a window copy the first time it is
// presented again, so later repeats take the simpler path. The bezel texture is independent of the
// held picture but is released along with it.
s32 s_hold_kind = GL_HOLD_NONE;
GlHoldImage s_hold_image = {0, 0, 0};
s32 s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_hold_tex = 0, s_hold_fbo = 0;
s32 s_hold_tw = 0, s_hold_th = 0;
GLuint s_bezel_tex = 0;

namespace {

constexpr int kTimelineHeld = 4;
constexpr int kLatencyBeforeSwap = 2;
constexpr int kLatencyAfterSwap = 3;

// Acts on the texture currently bound. A minifying filter without mipmaps is needed because these
// textures have only level 0 and would otherwise be incomplete.
void set_clamped_filter(GLint filter)
{
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The capture target at w x h (sizes below 1 become 1), re-allocated only when the size changes.
bool hold_target(int w, int h)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    g_gl.ActiveTexture(GL_TEXTURE0);
    if (!s_hold_tex) {
        g_gl.GenTextures(1, &s_hold_tex);
        g_gl.BindTexture(GL_TEXTURE_2D, s_hold_tex);
        set_clamped_filter(GL_NEAREST);
        // Forgetting the old size forces the new texture to receive storage just below.
        s_hold_tw = s_hold_th = 0;
    }
    if (w != s_hold_tw || h != s_hold_th) {
        g_gl.BindTexture(GL_TEXTURE_2D, s_hold_tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        s_hold_tw = w;
        s_hold_th = h;
    }
    // The framebuffer refers to the texture by name, so it survives a change of size and is built
    // only once. After a failure its name is cleared, so the next capture tries again.
    if (!s_hold_fbo && !make_fbo(&s_hold_fbo, s_hold_tex, 0)) {
        g_gl.DeleteFramebuffers(1, &s_hold_fbo);
        s_hold_fbo = 0;
        return false;
    }
    return true;
}

// Source framebuffer 0 means the window itself. The scissor test is turned off because it would
// clip the blit, and both bindings end at the window.
void blit_into_hold(GLuint src_fbo, int x0, int y0, int x1, int y1, int w, int h, GLenum filter)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, src_fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BlitFramebuffer(x0, y0, x1, y1, 0, 0, w, h, GL_COLOR_BUFFER_BIT, filter);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// A window copy by its own aspect: the whole window when equal, else centred.
GlViewport fit_own_aspect(int win_w, int win_h, int img_w, int img_h)
{
    // Cross products compare the aspects exactly, in 64 bits to avoid overflow. A 640 x 480 image
    // in a 1920 x 1080 window gives 691200 against 921600, so it is narrower: the width becomes
    // 691200 / 480 = 1440, with 240 pixels free at each side.
    const long long wide = static_cast<long long>(img_w) * win_h;
    const long long tall = static_cast<long long>(img_h) * win_w;
    if (wide == tall) return GlViewport{0, 0, win_w, win_h};
    if (wide < tall) {
        const int w = std::max(1, static_cast<int>(wide / img_h));
        return GlViewport{(win_w - w) / 2, 0, w, win_h};
    }
    const int h = std::max(1, static_cast<int>(tall / img_w));
    return GlViewport{0, (win_h - h) / 2, win_w, h};
}

void draw_held(int win_w, int win_h)
{
    const GlHoldImage img = s_hold_image;
    const float tw = static_cast<float>(img.w), th = static_cast<float>(img.h);
    // A window copy already contains its margins, so it is fitted by its own shape instead of the
    // display aspect, and fills a window of unchanged size exactly.
    if (s_hold_kind == GL_HOLD_WINDOW) {
        const GlViewport vp = fit_own_aspect(win_w, win_h, img.w, img.h);
        present_target_quad(img.tex, 0, 0, img.w, img.h, 0, tw, th, vp.x, vp.y, vp.w, vp.h, 0, 0, 1);
        return;
    }
    GlViewport vp = s_hold_force_4_3 ? present_fit_43(win_w, win_h)
                                     : present_fit_aspect(win_w, win_h, s_aspect_num, s_aspect_den);
    present_target_quad(img.tex, 0, 0, img.w, img.h, s_hold_linear, tw, th, vp.x, vp.y, vp.w, vp.h, 1, 1, 1);
    local_pair_present_shared(&vp.x, &vp.y, &vp.w, &vp.h);
    // This must follow the quad, because the capture may re-allocate the very texture the quad was
    // drawn from. It also switches the held kind to a window copy.
    hold_capture_drawable();
}

} // namespace

extern "C" {

// Has to run before the swap, since the back buffer's content is undefined afterwards. Without a
// context, a window or a positive size, the earlier held picture stays in place.
void hold_capture_drawable(void)
{
    if (!s_ctx || !s_win) return;
    int w = 0, h = 0;
    present_window_size(&w, &h);
    if (w <= 0 || h <= 0 || !hold_target(w, h)) return;
    blit_into_hold(0, 0, 0, w, h, w, h, GL_NEAREST);
    s_hold_kind = GL_HOLD_WINDOW;
    s_hold_image = GlHoldImage{s_hold_tex, w, h};
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_43, int smooth)
{
    if (!s_ctx || !fbo || w <= 0 || h <= 0) return;
    // The rectangle arrives in native pixels while the framebuffer is at the output scale: 320 x
    // 240 at scale 4 is read as 1280 x 960.
    const int g = std::max(s_out_scale, 1);
    const int src_w = w * g, src_h = h * g;
    // A windowed picture at the output scale may be far larger than the window shows.
    int cap_w = src_w, cap_h = src_h;
    hiw_capture_size(src_w, src_h, force_43, &cap_w, &cap_h);
    if (!hold_target(cap_w, cap_h)) return;
    // An unscaled copy needs no filtering; only a reduced one follows the smoothing flag.
    const GLenum filter = cap_w == src_w && cap_h == src_h ? GL_NEAREST : smooth ? GL_LINEAR : GL_NEAREST;
    blit_into_hold(fbo, x * g, y * g, (x + w) * g, (y + h) * g, cap_w, cap_h, filter);
    s_hold_kind = GL_HOLD_NATIVE;
    s_hold_image = GlHoldImage{s_hold_tex, cap_w, cap_h};
    // The picture is stored unfitted, so the aspect and filter choices are kept for draw_held to
    // apply.
    s_hold_force_4_3 = force_43;
    s_hold_linear = smooth;
}

// Names are deleted only while a context exists; otherwise they are just dropped. Zeroing the size
// as well makes the next capture allocate storage anew.
void hold_forget_objects(void)
{
    if (s_ctx) {
        if (s_hold_fbo) g_gl.DeleteFramebuffers(1, &s_hold_fbo);
        if (s_hold_tex) g_gl.DeleteTextures(1, &s_hold_tex);
        if (s_bezel_tex) g_gl.DeleteTextures(1, &s_bezel_tex);
    }
    s_hold_fbo = s_hold_tex = s_bezel_tex = 0;
    s_hold_tw = s_hold_th = 0;
    present_hold_drop();
}

// Returns 1 only after a swap. With no context, window size or held picture it returns 0 before
// touching the window, so the caller can tell that nothing was shown.
int gl_renderer_present_hold_last(void)
{
    gl_rt_take("present_hold_last");
    if (!s_ctx || !s_win) return 0;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (win_w <= 0 || win_h <= 0) return 0;
    if (s_hold_kind == GL_HOLD_NONE || !s_hold_image.tex || s_hold_image.w <= 0 || s_hold_image.h <= 0) return 0;
    // The picture may leave margins, which would otherwise show whatever the back buffer held.
    present_clear_window(win_w, win_h);
    draw_held(win_w, win_h);
    gpu_timeline_note(GPU_TIMELINE_PRESENT, kTimelineHeld, 0);
    latency_ring_mark(kLatencyBeforeSwap);
    gl_swap_with_osd();
    latency_ring_mark(kLatencyAfterSwap);
    ++s_probe_swap;
    return 1;
}

// The previous bezel goes first, whatever follows. A null picture or an empty size is therefore a
// removal and counts as success, while 0 means that a wanted bezel could not be created.
int gl_renderer_set_bezel(const u8 *rgba, int width, int height)
{
    gl_rt_take("set_bezel");
    if (s_bezel_tex && s_ctx) g_gl.DeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    g_gl.GenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return 0;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_bezel_tex);
    set_clamped_filter(GL_LINEAR);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Restores GL's default row alignment, which is context state that later uploads would
    // inherit.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex ? 1 : 0; }

} // extern "C"
