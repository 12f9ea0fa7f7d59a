// The present entries: a VRAM rectangle from the hi-res surface (skipped when nothing on it
// changed), the stereo pair that may stand in for it, a wide surface, a CPU picture or the movie
// frame that replaces it, and a black window. Each draws with the present program and ends in the
// common tail (record, swap, counters).
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "debug/frame_trace.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_swap.h"
#include "gl/gl_wide.h"
#include "gl/gl_hiw.h"
#include "gl/gl_interp.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "gpu/gpu.h"
#include "host/present_cadence.h"
#include "passes/present_passes.h"
#include "texpacks/gpu_fmv_hd.h"

// Puts one picture into the window and decides whether it needs drawing at all. A VRAM or wide
// present is first offered to the render thread's recorder; if it stays here, queued drawing is
// flushed, an unchanged rectangle is skipped, and otherwise frame blending may take it before the
// direct quad is drawn. The last path and rectangle, together with the dirty marks, are the shared
// state behind the skip. Pictures in CPU memory go through their own textures and reach the same
// closing step without a skip test.
GLuint s_fmvhd_tex = 0;
// Size and serial describe what the texture holds and must be reset with it; otherwise the next
// frame would be sent as an update to storage that does not exist.
s32 s_fmvhd_w = 0, s_fmvhd_h = 0;
u64 s_fmvhd_serial = 0;
s32 s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

namespace {

constexpr int kTimelineVram = 2;
constexpr int kTimelineWide = 1;
constexpr int kStereoLocalPair = 2;
constexpr int kMirrorBoth = 0;
constexpr int kMirrorLeft = 1;
constexpr int kMirrorSideBySide = 2;
constexpr int kMirrorRight = 3;
constexpr int kBlendTexture = 2;

int s_vr_mirror = -1;          // PSX_VR_DESKTOP_MIRROR, -1 not read

// What a present samples: tex_w and tex_h are the texture's extent in native pixels, which the
// source rectangle is measured against, and blend_source tells whether frame blending may take it.
struct Source {
    GLuint tex = 0, fbo = 0;
    float tex_w = GL_VRAM_W, tex_h = GL_VRAM_H;
    int scale = 1;
    bool blend_source = false;
};

bool off_render_thread() { return !rt_on_render_thread(); }

GlViewport fit(int win_w, int win_h, int force_43)
{
    return force_43 ? present_fit_43(win_w, win_h) : present_fit_aspect(win_w, win_h, s_aspect_num, s_aspect_den);
}

bool letterboxed(const GlViewport &vp, int win_w, int win_h)
{
    return vp.x > 0 || vp.y > 0 || vp.w < win_w || vp.h < win_h;
}

// Stores the presented rectangle relative to the display's own origin: x 16 on a display that
// starts at 8 gives 8.
void note_display_crop(int x, int y, int w, int h)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_present_crop_dx = x - info.display_x;
    s_present_crop_dy = y - info.display_y;
    s_present_crop_w = w;
    s_present_crop_h = h;
}

void flush_pending_work()
{
    // Runs ahead of the skip test and the draw so that both see queued triangles and uploads.
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
}

void remember_last(int path, int x, int y, int w, int h)
{
    s_last_present_path = path;
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
}

void use_forced_present()
{
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// ---- Stereo pair ----

const StereoPair &current_pair() { return s_stereo_pair[s_stereo_current & 1]; }

bool stereo_wanted(int w, int h)
{
    if (!s_stereo_valid || !s_stereo_mode || g_psx_render_pass_active) return false;
    const StereoPair &pair = current_pair();
    if (!render_pass_stereo_pair_fresh(pair.cycle, psx_get_cycle_count(), g_psx_vblank_cycles)) return false;
    // The pair must match the picture and the current scale: a width of 320 at scale 4 needs an
    // eye 1280 wide.
    if (pair.native_w != w || pair.native_h != h || pair.eye[0].w != w * s_hr_scale) return false;
    return s_stereo_mode == kStereoLocalPair ? !gl_renderer_local_pair_unavailable()
                                             : !gl_renderer_stereo_unavailable();
}

int vr_mirror()
{
    if (s_vr_mirror < 0) s_vr_mirror = present_vr_mirror_mode(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    return s_vr_mirror;
}

void draw_eye(const StereoEye &eye, int vx, int vy, int vw, int vh)
{
    // An eye texture is shown whole, so its own pixels serve as both the rectangle and the extent,
    // at scale 1.
    present_target_quad(eye.tex, 0, 0, eye.w, eye.h, 0, static_cast<float>(eye.w), static_cast<float>(eye.h), vx, vy,
                        vw, vh, 1, 1, 1);
}

void present_stereo_pair(int w, int h)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    gl_perf_present_enter();
    const StereoPair &pair = current_pair();
    int one_eye = -1;
    // Doubling the aspect leaves each half at the normal one: 4:3 becomes 8:3, two 4:3 pictures
    // side by side.
    GlViewport vp = present_fit_aspect(win_w, win_h, 2 * s_aspect_num, s_aspect_den);
    if (s_stereo_mode == kStereoLocalPair) {
        vp = present_fit_aspect(win_w, win_h, 8, 3);
    } else if (xr_mirror_active()) {
        const int mirror = vr_mirror();
        if (mirror == kMirrorLeft || mirror == kMirrorRight) {
            one_eye = mirror == kMirrorRight ? 1 : 0;
            vp = present_fit_aspect(win_w, win_h, pair.eye[one_eye].w, pair.eye[one_eye].h);
        }
    }
    present_clear_window(win_w, win_h);
    if (one_eye >= 0) {
        draw_eye(pair.eye[one_eye], vp.x, vp.y, vp.w, vp.h);
    } else {
        const int left_w = vp.w / 2;
        draw_eye(pair.eye[0], vp.x, vp.y, left_w, vp.h);
        // The right eye takes the remainder, so an odd width leaves no gap: 1281 splits into 640
        // and 641.
        draw_eye(pair.eye[1], vp.x + left_w, vp.y, vp.w - left_w, vp.h);
    }
    present_common_tail(GL_PRES_STEREO, 0, pair.src_x, pair.src_y, w, h, vp.x, vp.y, vp.w, vp.h);
    present_dirty_clear_rect(pair.src_x, pair.src_y, w, h);
    ++s_stereo_presents;
}

// ---- VRAM ----

bool unchanged_since_last(int x, int y, int w, int h)
{
    // A skip is allowed when the last present took this same path with the same rectangle, nothing
    // on it was marked dirty since, no overlay waits to be shown and neither vsync nor
    // interpolation sets the cadence.
    if (s_force_present_remaining > 0 || s_native_surface_enabled || s_last_present_path != GL_PRES_VRAM) return false;
    if (s_last_dx != x || s_last_dy != y || s_last_dw != w || s_last_dh != h) return false;
    if (present_dirty_any(x, y, w, h)) return false;
    return !ov_needs_present() && !psx_present_vsync_owns_cadence() &&
           !(s_interp_on && gl_renderer_interpolation_owns_cadence());
}

// With the high-resolution window the displayed columns come from the tile that holds them, at
// the output scale; x becomes tile-local. Without a tile the 1x surface shows them.
bool window_tile_source(Source *s, int *x, int w)
{
    if (!s_hiw || !s_raster_ok) return false;
    // Noted before the lookup, so the wanted columns are on record even when no tile is found.
    s_hiw_last_x0 = *x;
    s_hiw_last_x1 = *x + w;
    const GlHiwTile *t = hiw_ensure(*x, *x + w);
    if (!t) return false;
    s->tex = t->texture;
    s->fbo = t->framebuffer;
    s->tex_w = static_cast<float>(t->x1 - t->x0);
    s->scale = s_out_scale;
    s->blend_source = true;
    *x -= t->x0;
    return true;
}

Source vram_source(int *x, int w)
{
    Source s;
    if (window_tile_source(&s, x, w)) return s;
    s.tex = s_hr_tex;
    s.fbo = s_hr_fbo;
    // With the window on, getting here means no tile was used; this surface then counts at its own
    // scale and is kept from frame blending.
    s.scale = s_hiw ? s_hr_scale : s_out_scale;
    s.blend_source = !s_hiw;
    // Dynamic resolution may leave the surface allocated above the current scale: the picture then
    // occupies its top-left part.
    if (s_hr_alloc > s_hr_scale && s_hr_scale > 0) {
        // Allocated at 8 and drawn at 4, grow is 2: the texture counts as twice as many native
        // columns and rows, so the same rectangle maps into its top-left quarter.
        const float grow = static_cast<float>(s_hr_alloc) / static_cast<float>(s_hr_scale);
        s.tex_w *= grow;
        s.tex_h *= grow;
    }
    return s;
}

// Frame blending may take the frame and show it itself; then this present ends here. src_x is x in
// the source's own columns (a window tile starts at its first column). A wide surface is offered
// from its column 0 at its whole width, its base naming it.
bool blend_took_frame(const Source &src, int src_x, int x, int y, int w, int h, int smooth, int force_43,
                      int wide_base = -1)
{
    if (!s_interp_on) return false;
    // Blending declines while it follows VR or is suspended, for sources not meant for it, without
    // a framebuffer to read and for empty rectangles.
    if (interp_follow_vr() || s_interp_suspended || !src.blend_source || !src.fbo || w <= 0 || h <= 0) return false;
    const bool wide = wide_base >= 0;
    const int dirty = wide ? present_dirty_rows_any(y, h) : present_dirty_any(x, y, w, h);
    const int taken =
        interp_capture(src.fbo, src_x, y, w, h, smooth, force_43, wide ? 1 : 0, wide ? wide_base : x, y, dirty);
    // 0 means the frame was refused and the caller draws it. With kBlendTexture the blender's own
    // texture serves as the hold picture; another value has the hold picture copied from the
    // source framebuffer.
    if (!taken) return false;
    if (taken == kBlendTexture) {
        s_hold_kind = GL_HOLD_NATIVE;
        s_hold_image = GlHoldImage{s_interp_tex[s_interp_cur & 1], s_interp_w, s_interp_h};
        s_hold_force_4_3 = force_43;
        s_hold_linear = smooth;
    } else {
        hold_capture_native_fbo(src.fbo, src_x, y, w, h, force_43, smooth);
    }
    if (wide)
        present_dirty_clear_rows(y, h);
    else
        present_dirty_clear_rect(x, y, w, h);
    // A frame taken here skips the caller's closing steps, so the dirty marks, forced count and
    // last rectangle are settled now; the next skip test relies on them.
    use_forced_present();
    remember_last(wide ? GL_PRES_WIDE : GL_PRES_VRAM, wide ? wide_base : x, y, w, h);
    interp_present_source_interval();
    return true;
}

void draw_vram(int x, int y, int w, int h, int smooth, int force_43)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const GlViewport vp = fit(win_w, win_h, force_43);
    // vram_source may turn src_x into a tile column; x stays in VRAM terms for the dirty marks,
    // the record and the skip test.
    int src_x = x;
    const Source src = vram_source(&src_x, w);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    // Scissoring also limits clears, so left on it could keep the borders from being cleared.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, win_w, win_h);
    if (letterboxed(vp, win_w, win_h)) present_clear_window(win_w, win_h);
    if (blend_took_frame(src, src_x, x, y, w, h, smooth, force_43)) return;
    if (s_bezel_tex && letterboxed(vp, win_w, win_h)) present_bezel(win_w, win_h);
    present_target_quad(src.tex, src_x, y, w, h, smooth, src.tex_w, src.tex_h, vp.x, vp.y, vp.w, vp.h, 1, 1,
                        src.scale);
    postfx_note_source(src.fbo, src.tex, x, y, w, h, src.tex_w, src.tex_h);
    present_common_tail(GL_PRES_VRAM, kTimelineVram, x, y, w, h, vp.x, vp.y, vp.w, vp.h);
    present_dirty_clear_rect(x, y, w, h);
    remember_last(GL_PRES_VRAM, x, y, w, h);
    coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// ---- Wide surfaces ----

void note_wide_rows(int slot, int y, int h)
{
    const int y1 = std::min(y + h, GL_VRAM_H);
    // y1 at or below y0 marks an empty range, which the first rows replace. Later rows only widen
    // it: 0..240 and then 256..496 give 0..496, the gap included.
    if (s_dyn_wide_y1[slot] <= s_dyn_wide_y0[slot]) {
        s_dyn_wide_y0[slot] = y;
        s_dyn_wide_y1[slot] = y1;
        return;
    }
    s_dyn_wide_y0[slot] = std::min(s_dyn_wide_y0[slot], y);
    s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
}

// Any change on the displayed rows counts, across the whole width of VRAM: the margins come from
// drawing that may lie anywhere.
bool wide_unchanged_since_last(int base, int y, int h)
{
    if (s_force_present_remaining > 0 || s_native_surface_enabled || s_last_present_path != GL_PRES_WIDE) return false;
    if (s_last_dx != base || s_last_dy != y || s_last_dw != g_gl_wide_w || s_last_dh != h) return false;
    if (present_dirty_rows_any(y, std::min(y + h, GL_VRAM_H) - y)) return false;
    return !ov_needs_present() && !psx_present_vsync_owns_cadence() &&
           !(s_interp_on && gl_renderer_interpolation_owns_cadence());
}

// On the fast wide path the 4:3 centre is drawn in the hi-res surface, whose stencil holds its
// marks; the wide surface has only the margins'.
void note_wide_centre(int base, int y, int h)
{
    const int w = g_gl_wide_w;
    const int off = g_gl_wide_off;
    // Nothing is noted unless the centre really lives in the other surface, has some width left
    // between the margins and one of the two switches is on.
    if (s_hiw || !wide_fast_applies() || 2 * off >= w || !(s_bcls_on || s_pfx_depth_on)) return;
    if (!s_hr_fbo || !s_hr_tex || !s_hr_rb) return;
    const float grow = s_hr_alloc > s_hr_scale && s_hr_scale > 0
                           ? static_cast<float>(s_hr_alloc) / static_cast<float>(s_hr_scale)
                           : 1.0f;
    // The last two values are the centre's span as fractions of the width: 428 wide with 54 per
    // side gives about 0.126 to 0.874.
    postfx_note_centre(base, y, w - 2 * off, h, GL_VRAM_W * grow, GL_VRAM_H * grow,
                       static_cast<float>(off) / static_cast<float>(w), static_cast<float>(w - off) / static_cast<float>(w));
}

void draw_wide(int slot, int base, int y, int h, int smooth)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const GlViewport vp = fit(win_w, win_h, 0);
    // The centre has to be in the wide surface before blending or the quad reads it, and the
    // window's framebuffer is bound after this copy.
    wide_blit_center(s_wide_fbo[slot], base);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, win_w, win_h);
    if (letterboxed(vp, win_w, win_h)) present_clear_window(win_w, win_h);
    const int w = g_gl_wide_w;
    Source src;
    src.tex = s_wide_tex[slot];
    src.fbo = s_wide_fbo[slot];
    src.blend_source = !s_hiw;
    if (blend_took_frame(src, 0, 0, y, w, h, smooth, 0, base)) return;
    // Dynamic resolution may leave the surface allocated above the current scale.
    const float grow = s_out_scale > 0 && s_wide_as[slot] > s_out_scale
                           ? static_cast<float>(s_wide_as[slot]) / static_cast<float>(s_out_scale)
                           : 1.0f;
    present_target_quad(s_wide_tex[slot], 0, y, w, h, smooth, static_cast<float>(w) * grow,
                        static_cast<float>(GL_VRAM_H) * grow, vp.x, vp.y, vp.w, vp.h, 1, 1, s_out_scale);
    postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], 0, y, w, h, static_cast<float>(w) * grow,
                       static_cast<float>(GL_VRAM_H) * grow);
    note_wide_centre(base, y, h);
    present_common_tail(GL_PRES_WIDE, kTimelineWide, base, y, w, h, vp.x, vp.y, vp.w, vp.h);
    present_dirty_clear_rows(y, h);
    use_forced_present();
    remember_last(GL_PRES_WIDE, base, y, w, h);
    coh_record(GL_COH_PRESENT, 0, y, w - 1, y + h - 1);
}

// ---- CPU pictures ----

void texture_params(GLenum filter)
{
    // The textures here have a single level, while GL's default minifying filter expects mipmaps;
    // without a plain filter they would count as incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void set_uv_rect(float left, float top, float right, float bottom)
{
    if (s_present_uUvRect >= 0) g_gl.Uniform4f(s_present_uUvRect, left, top, right, bottom);
}

void draw_present_triangle()
{
    g_gl.BindVertexArray(s_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
}

// Binds the present program and leaves it bound, because the uniform calls that follow act on the
// current program; the caller unbinds it after the draw.
void begin_picture(const GlViewport &vp)
{
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    present_plain_state();
    g_gl.Viewport(vp.x, vp.y, vp.w, vp.h);
    g_gl.UseProgram(s_present_prog);
    if (s_present_uTex >= 0) g_gl.Uniform1i(s_present_uTex, 0);
    if (s_present_uGamma >= 0) g_gl.Uniform1f(s_present_uGamma, s_present_gamma);
    if (s_present_uChroma >= 0) g_gl.Uniform1i(s_present_uChroma, 0);
}

void upload_movie_frame(const FmvHdFrame &f)
{
    if (!s_fmvhd_tex) g_gl.GenTextures(1, &s_fmvhd_tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
    texture_params(GL_LINEAR);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A new size allocates fresh storage, the same size with a new serial overwrites it, and a
    // repeated serial uploads nothing.
    if (f.width != s_fmvhd_w || f.height != s_fmvhd_h) {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, f.width, f.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
        s_fmvhd_w = f.width;
        s_fmvhd_h = f.height;
    } else if (f.serial != s_fmvhd_serial) {
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
    }
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s_fmvhd_serial = f.serial;
}

void present_movie_frame(const FmvHdFrame &f, int win_w, int win_h)
{
    present_blend_history_reset();
    const GlViewport vp = present_fit_frame(win_w, win_h, f.width, f.height);
    present_clear_window(win_w, win_h);
    upload_movie_frame(f);
    begin_picture(vp);
    present_set_sharp(0, f.width, f.height, vp.w, vp.h);
    present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                         f.height, vp.h, static_cast<float>(f.height));
    // Half a texel: at width 640 the range runs from 0.00078 to 0.99922, so the outer edges fall
    // on texel centres.
    const float eu = 0.5f / static_cast<float>(f.width);
    const float ev = 0.5f / static_cast<float>(f.height);
    set_uv_rect(eu, ev, 1.0f - eu, 1.0f - ev);
    draw_present_triangle();
    g_gl.UseProgram(0);
    present_common_tail(GL_PRES_CPU_IMAGE, 0, 0, 0, f.width, f.height, vp.x, vp.y, vp.w, vp.h);
}

bool movie_frame_usable(const FmvHdFrame &f) { return f.pixels && f.width > 0 && f.height > 0; }

void upload_picture(const u32 *pixels, int width, int height, GLenum filter)
{
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_present_tex);
    texture_params(filter);
    // Without a picture the texture keeps its old contents; the caller checks the same condition
    // and does not draw.
    if (!pixels || width <= 0 || height <= 0) return;
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (width != s_present_w || height != s_present_h) {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_present_w = width;
        s_present_h = height;
    } else {
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
}

void draw_picture(int width, int height, int mode, const GlViewport &vp, float right_edge)
{
    begin_picture(vp);
    present_set_sharp(mode, width, height, vp.w, vp.h);
    present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                         height, vp.h, static_cast<float>(height));
    if (width > 0 && height > 0) {
        const float eu = 0.5f / static_cast<float>(width);
        const float ev = 0.5f / static_cast<float>(height);
        // right_edge is the share of the width to show. At 640 wide and 0.5 the columns run from
        // 0.00078 to 0.49922, so cropped columns do not bleed in.
        set_uv_rect(eu, ev, right_edge - eu, 1.0f - ev);
    } else {
        set_uv_rect(0.0f, 0.0f, 1.0f, 1.0f);
    }
    // Chroma treatment applies to 24-bit pictures when enabled; the uniform persists in the
    // program, so it goes back to 0 after the draw for the other presents that use it.
    const bool chroma = s_fmv_chroma && s_present_d24;
    if (chroma) {
        if (s_present_uChroma >= 0) g_gl.Uniform1i(s_present_uChroma, 1);
        if (s_present_uTexSize >= 0)
            g_gl.Uniform2f(s_present_uTexSize, static_cast<float>(width), static_cast<float>(height));
        ++s_fmv_chroma_frames;
    }
    draw_present_triangle();
    if (chroma && s_present_uChroma >= 0) g_gl.Uniform1i(s_present_uChroma, 0);
    g_gl.UseProgram(0);
}

} // namespace

extern "C" {

// Unset and unrecognised text both give the left eye, and matching is case-sensitive: SBS is not
// sbs. kMirrorBoth and kMirrorSideBySide end in the same two-eye layout in present_stereo_pair.
int present_vr_mirror_mode(const char *text)
{
    if (!text) return kMirrorLeft;
    const std::string_view v(text);
    if (v == "0") return kMirrorBoth;
    if (v == "sbs" || v == "both" || v == "2") return kMirrorSideBySide;
    if (v == "right" || v == "r" || v == "3") return kMirrorRight;
    return kMirrorLeft;
}

void present_hold_drop(void)
{
    s_hold_kind = GL_HOLD_NONE;
    // The name is cleared without deleting the texture, which may belong to the frame blender.
    s_hold_image.tex = 0;
    s_hold_image.h = 0;
}

void present_forget_objects(void)
{
    // Deleting needs a live context; without one the name is simply forgotten.
    if (s_fmvhd_tex && s_ctx) g_gl.DeleteTextures(1, &s_fmvhd_tex);
    s_fmvhd_tex = 0;
    s_fmvhd_w = s_fmvhd_h = 0;
    s_fmvhd_serial = 0;
    // With no valid last path, the next present is drawn rather than skipped as unchanged.
    s_last_present_path = -1;
}

void present_vram_impl(int x, int y, int w, int h, int smooth, int force_43)
{
    if (off_render_thread()) note_display_crop(x, y, w, h);
    if (rth_recording_allowed() && rth_record_mode()) {
        const s32 args[6] = {x, y, w, h, smooth, force_43};
        if (rth_record_present(RTH_OP_PRESENT_VRAM, 6, args)) return;
    }
    // The present runs here, directly, with the context taken from the render thread.
    gl_rt_take("present_oversize");
    if (!s_ctx || !s_raster_ok) return;
    flush_pending_work();
    // Stereo is tried before the skip test, so a fresh pair is shown even when the VRAM rectangle
    // is unchanged.
    if (stereo_wanted(w, h)) {
        present_stereo_pair(w, h);
        return;
    }
    if (unchanged_since_last(x, y, w, h)) {
        ++s_probe_skip;
        gpu_timeline_note(GPU_TIMELINE_PRESENT_SKIP, kTimelineVram, present_timeline_extra(x, y));
        gl_perf_present_enter();
        return;
    }
    gl_perf_present_enter();
    draw_vram(x, y, w, h, smooth, force_43);
}

// A wide surface: recorded for the render thread while it runs (the surfaces are then named by
// the mirrored bases), else drawn here.
int present_wide_fbo_impl(int base_x, int y, int h, int smooth)
{
    if (rth_recording_allowed() && rth_record_mode()) {
        const RthMirror *m = rth_mirror();
        // With recording on, the mirror stands for the surfaces' state on this thread. A base it
        // does not list returns 0, which tells the caller that nothing was presented.
        if (!s_ctx || !s_raster_ok || m->wide_width <= 0) return 0;
        if (m->bases[0] != base_x && m->bases[1] != base_x && m->bases[2] != base_x && m->bases[3] != base_x)
            return 0;
        const s32 args[4] = {base_x, y, h, smooth};
        if (rth_record_present(RTH_OP_PRESENT_WIDE, 4, args)) return 1;
        gl_rt_take("present_oversize");
    }
    if (!s_ctx || !s_raster_ok || g_gl_wide_w < 1) return 0;
    const int slot = wide_slot_of_base(base_x);
    if (slot < 0) return 0;
    // Noted ahead of the skip test, so a skipped present still extends the slot's row range.
    if (s_alloc_scale > 0) note_wide_rows(slot, y, h);
    flush_pending_work();
    hiw_flush_queue();
    if (wide_unchanged_since_last(base_x, y, h)) {
        ++s_probe_skip;
        gpu_timeline_note(GPU_TIMELINE_PRESENT_SKIP, kTimelineWide, present_timeline_extra(base_x, y));
        gl_perf_present_enter();
        return 1;
    }
    gl_perf_present_enter();
    draw_wide(slot, base_x, y, h, smooth);
    return 1;
}

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_43)
{
    // Movie tracking follows CPU pictures, so a present from VRAM starts it over.
    gpu_fmv_hd_reset_tracking();
    present_vram_impl(x, y, w, h, smooth, force_43);
    // Runs for skipped and recorded presents too, since the call above returns in those cases as
    // well.
    dyn_after_present();
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth)
{
    gpu_fmv_hd_reset_tracking();
    const int presented = present_wide_fbo_impl(base_x, y, h, smooth);
    dyn_after_present();
    return presented;
}

void gl_renderer_present(const u32 *pixels, int width, int height, int smooth, int force_43, int crop_w, u64 cycles,
                         u64 frame, u32 epoch, u32 generation, u32 start_lba, u32 delivered_lba, u64 decodes)
{
    gl_rt_take("present");
    if (!s_ctx) return;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (s_present_d24) {
        FmvHdFrame f{};
        const FmvTimeline timeline{cycles, frame, epoch, generation, static_cast<s32>(start_lba),
                                   static_cast<s32>(delivered_lba), static_cast<u32>(decodes)};
        // The replacement needs a lookup hit and a usable picture; otherwise the CPU picture below
        // is shown.
        if (gpu_fmv_hd_lookup(pixels, width, height, crop_w, &f, timeline) && movie_frame_usable(f)) {
            present_movie_frame(f, win_w, win_h);
            return;
        }
    } else {
        gpu_fmv_hd_reset_tracking();
    }
    present_blend_history_reset();
    present_clear_window(win_w, win_h);
    float right_edge = 1.0f;
    // The fits nest: window aspect first, then the short-picture rule, then the crop, which may
    // also change right_edge.
    const GlViewport vp =
        present_fit_crop(present_fit_short_picture(fit(win_w, win_h, force_43), height), width, crop_w, &right_edge);
    // Filter setting 0 or smooth off gives -1 and nearest sampling; setting 1 gives mode 0 and
    // linear sampling.
    const int mode = smooth ? s_fmv_filter_cfg - 1 : -1;
    upload_picture(pixels, width, height, mode >= 0 ? GL_LINEAR : GL_NEAREST);
    // Without a picture the cleared window still goes through the closing step, so the screen goes
    // black.
    if (pixels && width > 0 && height > 0) draw_picture(width, height, mode, vp, right_edge);
    present_common_tail(GL_PRES_CPU_IMAGE, 0, 0, 0, width, height, vp.x, vp.y, vp.w, vp.h);
}

void gl_renderer_present_blank(void)
{
    gl_rt_take("present_blank");
    if (!s_ctx) return;
    present_blend_history_reset();
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    present_clear_window(win_w, win_h);
    present_common_tail(GL_PRES_BLANK, 0, 0, 0, 0, 0, 0, 0, win_w, win_h);
}

} // extern "C"
