// The widescreen surfaces: the table of four, their allocation against the GPU's size limit, the
// slots that configure, target and clear them, the redraw of flushed batches into the current one,
// the stale-stencil rectangles, the backdrop x-stretch and the fast mode's canvas copy.
#include "gl/gl_wide.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "geometry/widescreen.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_render_state.h"
#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_rth.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"

// Native pixels: the whole width of a wide surface and the margin on either side of the canvas in
// its middle. Width 428 with offset 54 leaves a canvas of 320 columns; a width of 0 means there
// are no surfaces.
s32 g_gl_wide_w = 0;
s32 g_gl_wide_off = 0;
// The framebuffer that flushed batches are redrawn into, 0 when there is none, and the VRAM column
// that its canvas starts at. Wide column = VRAM column - base + offset + view shift.
u32 g_gl_wide_cur = 0;
s32 g_gl_wide_cur_base = 0;
// The pads narrow the scissor of wide draws from the left and right, and the shift moves what is
// drawn. All are native pixels and stay 0 while the view is disabled.
s32 s_gl_view_enabled = 0, s_gl_view_shift = 0, s_gl_view_pad_left = 0, s_gl_view_pad_right = 0;

GLuint s_wide_fbo[GL_WIDE_SLOTS], s_wide_tex[GL_WIDE_SLOTS], s_wide_rb[GL_WIDE_SLOTS];
// A slot is taken when its framebuffer is nonzero; base -1 goes with a free one.
s32 s_wide_base[GL_WIDE_SLOTS] = {-1, -1, -1, -1};
// The scale the surface was created at, which sizes its stencil rebuild; 0 in a free slot.
s32 s_wide_as[GL_WIDE_SLOTS];
s32 s_dyn_wide_y0[GL_WIDE_SLOTS], s_dyn_wide_y1[GL_WIDE_SLOTS];
// Half-open rectangle, in native pixels of the wide surface, where stencil bit 0 may no longer
// match the alpha. It is empty when a start is not below its end.
s32 s_wst_x0[GL_WIDE_SLOTS], s_wst_y0[GL_WIDE_SLOTS], s_wst_x1[GL_WIDE_SLOTS], s_wst_y1[GL_WIDE_SLOTS];
u64 s_wst_rebuilds = 0, s_wst_deferred = 0, s_wst_px = 0;

s32 s_wide_fast = 0;
s32 s_wide_refused_logged = 0;
u64 s_wide_triangle_recovery_count = 0;
s32 s_bdg_applied = 0;
s32 s_bdg_cur = 0, s_bdg_base = 0, s_bdg_w = 0, s_bdg_off = 0;
// Native pixels that a primitive may stick out of the canvas on either side and still count as
// backdrop when it is judged by position.
s32 g_ws_bd_phase_thresh = 24;
s32 s_wide_suppress = 0;
s32 s_bd_gate = 0;
u64 s_cw_fbo_creates = 0, s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0;
double s_cw_wide_ms = 0.0;

namespace {

constexpr int kRows = GL_VRAM_H;

int s_stencil_full = -1; // PSX_GL_WIDE_STENCIL_FULL, -1 not read

// Time spent in the configuring slots, for the performance counters.
u64 wide_timer_start() { return SDL_GetPerformanceCounter(); }

void wide_timer_stop(u64 start)
{
    const double hz = static_cast<double>(SDL_GetPerformanceFrequency());
    if (hz > 0.0) s_cw_wide_ms += static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 / hz;
}

} // namespace

extern "C" int wide_stencil_full_wanted(void)
{
    // The environment is read on the first call and the answer kept, so later changes to the
    // variable have no effect. A value whose first character is 1 turns it on.
    if (s_stencil_full < 0) {
        const char *v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_stencil_full = v && v[0] == '1' ? 1 : 0;
    }
    return s_stencil_full == 1 ? 1 : 0;
}

namespace {

// Zero or negative when the margins take up the whole width, so callers test the result before
// dividing by it or blitting with it.
int canvas_width() { return g_gl_wide_w - 2 * g_gl_wide_off; }

void stale_empty(int slot)
{
    s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
}

bool stale_is_empty(int slot) { return s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]; }

// Forgets the object names without deleting them: whoever still owns live GL objects must delete
// them first.
void clear_slot(int slot)
{
    s_wide_fbo[slot] = s_wide_tex[slot] = s_wide_rb[slot] = 0;
    s_wide_base[slot] = -1;
    s_wide_as[slot] = 0;
    s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
    stale_empty(slot);
}

// The limit is tested against the larger of the two scales, so a surface that passes fits at
// either of them.
int scale_m() { return std::max(s_alloc_scale, s_out_scale); }

bool refused_by_limit()
{
    // An unknown limit refuses nothing.
    if (s_gl_max_dim <= 0) return false;
    const int m = scale_m();
    const long long wide = static_cast<long long>(g_gl_wide_w) * m;
    const long long tall = static_cast<long long>(kRows) * m;
    if (wide <= s_gl_max_dim && tall <= s_gl_max_dim) return false;
    // Logged once; a change of width rearms the message, since the new size may fail or fit
    // differently.
    if (!s_wide_refused_logged) {
        std::printf("quillfern: GL native-wide surface %lldx%lld at %dx exceeds the GPU limit %d; presenting 4:3\n",
                    wide, tall, m, s_gl_max_dim);
        std::fflush(stdout);
        s_wide_refused_logged = 1;
    }
    return true;
}

// The 15-bit colour as a clear colour: 5-bit channels in the accurate basis or k / 31.
void clear_colour_of(u16 c, float rgba[4])
{
    for (int i = 0; i < 3; ++i) {
        // Channel i sits at bits 5i to 5i+4. For 0x001F red is 31, which becomes 248/255 in the
        // accurate basis and 1.0 otherwise.
        const int k = (c >> (5 * i)) & 31;
        rgba[i] = s_accurate_blend ? static_cast<float>(k * 8) / 255.0f : static_cast<float>(k) / 31.0f;
    }
    // Alpha carries the mask bit, which is what stencil rebuilds read back.
    rgba[3] = (c & 0x8000) ? 1.0f : 0.0f;
}

// Clears columns x0 .. x1 (target pixels) of rows r0 .. r1 on the bound surface.
void clear_band(int x0, int x1, int r0, int r1)
{
    // The scissor bounds the clear, so the caller must have the scissor test enabled. Depth is
    // left as it was.
    g_gl.Scissor(x0, r0, x1 - x0, r1 - r0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
}

void wide_clear_rows(int base, int y, int h, u16 colour, int margins_flags)
{
    const bool margins = margins_flags >= 0;
    // Primitives still waiting were issued before this clear; drawn later, they would land on top
    // of the cleared rows.
    FLUSH_TEX_BATCH();
    if (margins) FLUSH_FLAT_BATCH();
    hiw_flush_queue();
    // This may create the surface, so a clear can be the first use of a base.
    const u32 fbo = wide_fbo_for(base);
    if (!fbo) return;
    const int s = s_out_scale;
    // Rows are clipped to the surface, not wrapped: y -8 and height 16 at scale 4 give rows 0 to
    // 32.
    const int r0 = std::max(y * s, 0);
    const int r1 = std::min((y + h) * s, kRows * s);
    if (r1 <= r0) return;
    const int ws = g_gl_wide_w * s;
    const int os = g_gl_wide_off * s;
    // Margins that meet in the middle leave no canvas between them, and clearing them would wipe
    // the whole picture.
    if (margins && 2 * os >= ws) return;
    float rgba[4];
    clear_colour_of(colour, rgba);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    g_gl.Viewport(0, 0, ws, kRows * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    // A clear obeys the stencil write mask, so a mask left narrower by an earlier draw would keep
    // old bits.
    g_gl.StencilMask(0xFF);
    g_gl.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    // Stencil bit 0 has to agree with the alpha being written, so a colour with its top bit set
    // clears the stencil to 1.
    g_gl.ClearStencil((colour & 0x8000) ? 1 : 0);
    if (!margins) {
        clear_band(0, ws, r0, r1);
    } else {
        // Bit 0 of the flags is the left margin, bit 1 the right one.
        if (margins_flags & 1) clear_band(0, os, r0, r1);
        if (margins_flags & 2) clear_band(ws - os, ws, r0, r1);
    }
    // The clear values are global GL state, put back to zero for whoever clears next.
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// margins_flags: -1 for the whole width, else the margins to clear.
void wide_clear_impl(int base, int y, int h, u16 colour, int margins_flags)
{
    // Counts the request even when no surface can be had; the time includes a possible allocation.
    ++s_cw_wide_clears;
    const u64 start = wide_timer_start();
    wide_clear_rows(base, y, h, colour, margins_flags);
    wide_timer_stop(start);
}

// ---- The feedback program ----

const char *const kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = mix(u_rect.xy, u_rect.zw, corner);
    gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Target pixels go back to native coordinates, shift by u_src_delta and scale up to the source,
// whose scale is its height over 512. Black without the mask bit is discarded as transparent.
// Channels are cut to 5 bits before modulation, where 128 is about neutral (128 / 255 * 2 =
// 1.004). The written alpha of 1 sets the mask bit.
const char *const kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 frag;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    float k = float(textureSize(u_src, 0).y) / 512.0;
    vec4 t = texelFetch(u_src, ivec2(floor(n * k)), 0);
    if (t.a < 0.5 && t.r == 0.0 && t.g == 0.0 && t.b == 0.0) discard;
    vec3 q = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
    vec3 c = u_accurate != 0 ? q * 8.0 / 255.0 : q / 31.0;
    if (u_raw == 0) c = clamp(c * (u_mod / 255.0) * 2.0, 0.0, 1.0);
    frag = vec4(c, 1.0);
}
)";

// A zero prog means not built yet. GL ignores a uniform set at location -1.
struct FeedbackProgram {
    GLuint prog = 0;
    GLint rect = -1, size = -1, src = -1, dst_scale = -1, src_delta = -1, mod = -1, raw = -1, accurate = -1;
};
FeedbackProgram s_fbk;

// Built on first use and kept. After a failed build prog stays 0, so the next call tries again.
bool feedback_program()
{
    if (s_fbk.prog) return true;
    const GLuint p = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
    if (!p) return false;
    s_fbk.prog = p;
    s_fbk.rect = g_gl.GetUniformLocation(p, "u_rect");
    s_fbk.size = g_gl.GetUniformLocation(p, "u_size");
    s_fbk.src = g_gl.GetUniformLocation(p, "u_src");
    s_fbk.dst_scale = g_gl.GetUniformLocation(p, "u_dst_scale");
    s_fbk.src_delta = g_gl.GetUniformLocation(p, "u_src_delta");
    s_fbk.mod = g_gl.GetUniformLocation(p, "u_mod");
    s_fbk.raw = g_gl.GetUniformLocation(p, "u_raw");
    s_fbk.accurate = g_gl.GetUniformLocation(p, "u_accurate");
    return true;
}

// Rows y0 .. y1 of a surface at the output scale read from the bottom as BGRA into out, pitch
// bytes apart; the pixels read, 0 when the temporary buffer is not there.
int read_rows(u32 fbo, int width_px, int r0, int rows, u8 *out, long pitch, bool opaque)
{
    const size_t row_bytes = static_cast<size_t>(width_px) * 4;
    u8 *tmp = static_cast<u8 *>(std::malloc(row_bytes * static_cast<size_t>(rows)));
    if (!tmp) return 0;
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    // Pixels of 4 bytes make every row a multiple of 4, so rows lie in tmp without padding and
    // row_bytes steps from one to the next.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, r0, width_px, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    // Copied row by row because the caller's pitch may be larger than a row; bytes between rows
    // are left untouched.
    for (int i = 0; i < rows; ++i) {
        u8 *dst = out + static_cast<long>(i) * pitch;
        std::copy(tmp + row_bytes * i, tmp + row_bytes * (i + 1), dst);
        if (opaque)
            for (int x = 0; x < width_px; ++x) dst[4 * x + 3] = 0xFF;
    }
    std::free(tmp);
    return width_px * rows;
}

// Selects the source of the widescreen state: on the running render thread the s_rth_ values are
// used, elsewhere the geometry code is asked directly.
bool on_render_thread_now() { return rt_running() && rt_on_render_thread(); }

int local_viewport_width() { return on_render_thread_now() ? s_rth_ws_local_width : gpu_ws_netplay_local_viewport_width(); }

int full_composite() { return on_render_thread_now() ? s_rth_ws_full : gpu_ws_background_requires_full_composite(); }

// The stale rectangle of the current target grows by a batch's range (native VRAM pixels).
void grow_for_batch(int gate, float min_x, float max_x, float min_y, float max_y)
{
    const int slot = wide_slot_of_fbo(g_gl_wide_cur);
    if (slot < 0) return;
    float f = 1.0f, c = 0.0f;
    // The same stretch as the draw itself gets; without it the rectangle would miss what the
    // stretch pushes outwards.
    wide_bd_scale(gate, &f, &c);
    const float a = wide_stretch_x(min_x, f, c);
    const float b = wide_stretch_x(max_x, f, c);
    // From VRAM columns to wide columns: with base 320, offset 54 and no view shift, column 330
    // becomes 64.
    const int shift = g_gl_wide_off + s_gl_view_shift - g_gl_wide_cur_base;
    // The box is rounded outwards with 2 pixels to spare; the end takes one more because it is
    // exclusive.
    const int x0 = static_cast<int>(std::floor(std::min(a, b))) + shift - 2;
    const int x1 = static_cast<int>(std::ceil(std::max(a, b))) + shift + 3;
    const int y0 = static_cast<int>(std::floor(min_y)) - 2;
    const int y1 = static_cast<int>(std::ceil(max_y)) + 3;
    wide_stale_grow(slot, x0, y0, x1, y1);
}

// A tile's share of the canvas columns base .. base + c onto the matching wide columns.
void blit_tile_part(const GlHiwTile &t, int base, int c, u32 dst_fbo)
{
    // The overlap of tile and canvas. With base 0, 320 canvas columns, offset 54 and a tile over
    // 256 to 512, it is 256 to 320: tile columns 0 to 64 go to wide columns 310 to 374, times the
    // scale.
    const int a = std::max(base, t.x0);
    const int b = std::min(base + c, t.x1);
    if (a >= b) return;
    const int s = s_out_scale;
    gl_bind_fb(GL_READ_FRAMEBUFFER, t.framebuffer);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, dst_fbo);
    g_gl.BlitFramebuffer((a - t.x0) * s, 0, (b - t.x0) * s, kRows * s, (a + g_gl_wide_off - base) * s, 0,
                         (b + g_gl_wide_off - base) * s, kRows * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

} // namespace

extern "C" {

// ---- Table ----

int wide_slot_of_base(int base)
{
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_base[i] == base && s_wide_fbo[i]) return i;
    return -1;
}

int wide_slot_of_fbo(u32 fbo)
{
    // Free slots hold framebuffer 0, so without this test a search for 0 would find one of them.
    if (!fbo) return -1;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_fbo[i] == fbo) return i;
    return -1;
}

int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    const int w = g_gl_wide_w * scale;
    const int h = kRows * scale;
    // Counts attempts, including those that fail.
    ++s_cw_fbo_creates;
    if (!make_color_depth_target(w, h, tex, rb, fbo)) return 0;
    gl_bind_fb(GL_FRAMEBUFFER, *fbo);
    // Scissor and stencil mask both limit a clear, and new storage has undefined contents, so both
    // are opened before the first clear.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, w, h);
    g_gl.StencilMask(0xFF);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    mark_box_note_clear();
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    return 1;
}

// Finds the surface of a base or creates it in the first free slot. Returns 0 when wide output is
// off, the size is refused, allocation fails or all slots are taken. No slot is evicted: a further
// base gets none until wide_free_all.
u32 wide_fbo_for(int base)
{
    if (g_gl_wide_w <= 0) return 0;
    const int found = wide_slot_of_base(base);
    if (found >= 0) return s_wide_fbo[found];
    if (refused_by_limit()) return 0;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        if (s_wide_fbo[i]) continue;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (!wide_alloc_surface(s_out_scale, &tex, &rb, &fbo)) return 0;
        // Resets the stale rectangle and the other records before the new names are stored; the
        // other order would wipe those names.
        clear_slot(i);
        s_wide_tex[i] = tex;
        s_wide_rb[i] = rb;
        s_wide_fbo[i] = fbo;
        s_wide_base[i] = base;
        s_wide_as[i] = s_out_scale;
        return fbo;
    }
    return 0;
}

void wide_free_all(void)
{
    // Queued window draws are finished while the surfaces still exist.
    if (s_ctx) hiw_flush_queue();
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        // Without a context nothing can be deleted, and the names are just dropped.
        if (s_ctx) {
            if (s_wide_fbo[i]) g_gl.DeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_tex[i]) g_gl.DeleteTextures(1, &s_wide_tex[i]);
            if (s_wide_rb[i]) g_gl.DeleteRenderbuffers(1, &s_wide_rb[i]);
        }
        clear_slot(i);
    }
    // Otherwise later batches would be drawn into a deleted framebuffer.
    g_gl_wide_cur = 0;
}

// Drops the names without any GL call, for objects that are no longer to be deleted here. The
// feedback program is forgotten too and gets built again on its next use.
void wide_forget_objects(void)
{
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) clear_slot(i);
    g_gl_wide_cur = 0;
    s_fbk = FeedbackProgram{};
}

// ---- Slots ----

namespace {

void wide_configure_impl(int width, int offset)
{
    if (s_fb_n > 0 && s_fb_mode == GL_LINES) FLUSH_FLAT_BATCH();
    FLUSH_TEX_BATCH();
    hiw_flush_queue();
    if (width < 1) {
        wide_free_all();
        g_gl_wide_w = g_gl_wide_off = 0;
        return;
    }
    // The width sets the texture size, so a new one frees the surfaces and wide_fbo_for creates
    // them again on demand. A new offset alone keeps them and their contents.
    if (width != g_gl_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_gl_wide_w = width;
    g_gl_wide_off = offset;
}

} // namespace

void glb_wide_configure(int width, int offset)
{
    if (!s_raster_ok) return;
    ++s_cw_wide_cfgs;
    const u64 start = wide_timer_start();
    wide_configure_impl(width, offset);
    wide_timer_stop(start);
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    const int on = enabled ? 1 : 0;
    // A disabled view is stored as all zeros, so repeated disabling with different numbers counts
    // as no change below.
    if (!on) shift = pad_left = pad_right = 0;
    if (on == s_gl_view_enabled && shift == s_gl_view_shift && pad_left == s_gl_view_pad_left && pad_right == s_gl_view_pad_right) return;
    // The view is read when a batch is drawn, not when it is queued, so waiting primitives must go
    // out under the old values.
    flush_pending_batches();
    s_gl_view_enabled = on;
    s_gl_view_shift = shift;
    s_gl_view_pad_left = pad_left;
    s_gl_view_pad_right = pad_right;
}

void glb_wide_set_target(int base)
{
    if (!s_raster_ok) {
        g_gl_wide_cur = 0;
        return;
    }
    ++s_cw_wide_sets;
    const u64 start = wide_timer_start();
    // Waiting batches belong to the old target and must be drawn before the switch.
    flush_pending_batches();
    // May be 0, in which case nothing is drawn wide; the base is stored all the same.
    g_gl_wide_cur = wide_fbo_for(base);
    g_gl_wide_cur_base = base;
    wide_timer_stop(start);
}

void glb_wide_disable_target(void)
{
    flush_pending_batches();
    g_gl_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, u16 colour)
{
    if (!s_raster_ok || s_ws_ablate == 1) return;
    wide_clear_impl(base, y, h, colour, -1);
}

void glb_wide_clear_margins(int base, int y, int h, u16 colour, int flags)
{
    if (!s_raster_ok || s_ws_ablate == 1 || g_gl_wide_off <= 0) return;
    // Masking to two bits keeps the value from being negative, which would mean the whole width.
    // Flags of 0 clear nothing.
    wide_clear_impl(base, y, h, colour, flags & 3);
}

void glb_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int semi_mode)
{
    if (!s_raster_ok || !g_gl_wide_cur || w <= 0 || h <= 0 || g_gl_wide_w <= 0) return;
    // The source may still lack queued draws, and the target needs those issued before this
    // rectangle.
    flush_pending_batches();
    hiw_flush_queue();
    const int src = wide_slot_of_base(source_base);
    // Sampling a texture while drawing into it is undefined in GL, so a source that is also the
    // target is refused.
    if (src < 0 || s_wide_fbo[src] == g_gl_wide_cur || !feedback_program()) return;
    const int s = s_out_scale;
    // The wide column of dx, by the same mapping as for batches.
    const int x0 = dx + g_gl_wide_off + s_gl_view_shift - g_gl_wide_cur_base;
    const int y0 = dy;
    gl_bind_fb(GL_FRAMEBUFFER, g_gl_wide_cur);
    g_gl.Viewport(0, 0, g_gl_wide_w * s, kRows * s);
    wide_band_scissor_x(s_gl_view_pad_left, g_gl_wide_w - s_gl_view_pad_left - s_gl_view_pad_right);
    // The mask check is not applied here, and the stencil does not follow the alpha written. The
    // stale rectangle grown at the end makes up for that.
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(s_fbk.prog);
    g_gl.Uniform4f(s_fbk.rect, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + w),
                   static_cast<float>(y0 + h));
    g_gl.Uniform2f(s_fbk.size, static_cast<float>(g_gl_wide_w), static_cast<float>(kRows));
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
    g_gl.Uniform1i(s_fbk.src, 0);
    g_gl.Uniform1f(s_fbk.dst_scale, static_cast<float>(s));
    // Added to a target column, this gives the source column. With offset 54, source base 0,
    // target base 320, sx 10 and dx 330, the target column is 64, the delta 0 and the source
    // column 64, which is 10 + 54. A view shift stays in the sum, so the source is read as if
    // drawn with it.
    g_gl.Uniform2f(s_fbk.src_delta, static_cast<float>(sx + g_gl_wide_cur_base - source_base - dx),
                   static_cast<float>(sy - dy));
    g_gl.Uniform3f(s_fbk.mod, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    g_gl.Uniform1i(s_fbk.raw, raw ? 1 : 0);
    g_gl.Uniform1i(s_fbk.accurate, s_accurate_blend ? 1 : 0);
    // A negative mode is opaque; otherwise the low two bits choose the PS1 blend.
    if (semi_mode < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(semi_mode & 3);
    // The corners come from gl_VertexID, so there are no attributes, but a core profile still
    // needs a vertex array bound to draw.
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g_gl.Disable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.UseProgram(0);
    g_gl.BindVertexArray(0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    const int slot = wide_slot_of_fbo(g_gl_wide_cur);
    if (slot >= 0) wide_stale_grow(slot, x0, y0, x0 + w, y0 + h);
}

int glb_wide_dump_full(void *out, int capacity, int *out_w, int *out_h, int base)
{
    if (!s_raster_ok || !s_ctx || g_gl_wide_w <= 0 || !out) return 0;
    const int slot = wide_slot_of_base(base);
    if (slot < 0) return 0;
    // Both batches: untextured primitives still pending would be missing from the picture.
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    hiw_flush_queue();
    // In fast mode the canvas part of the surface is not kept up to date by draws, so it is copied
    // in before reading.
    wide_blit_center(s_wide_fbo[slot], base);
    g_gl.Finish();
    const int s = s_out_scale;
    const int width_px = g_gl_wide_w * s;
    int rows = kRows * s;
    const long total = static_cast<long>(width_px) * rows;
    // Capacity counts pixels, and a short buffer gets whole rows: with a width of 1712, room for
    // 5000 pixels yields 2 rows. Zero or less means no limit.
    if (capacity > 0 && capacity < total) rows = capacity / width_px;
    if (rows <= 0) return 0;
    // Alpha is kept here, so the mask bit can be seen in the dump.
    const int done = read_rows(s_wide_fbo[slot], width_px, 0, rows, static_cast<u8 *>(out),
                               static_cast<long>(width_px) * 4, false);
    if (out_w) *out_w = width_px;
    if (out_h) *out_h = rows;
    return done;
}

int glb_render_wide_display(u32 *out, int pitch, int base, int y, int h)
{
    if (!s_raster_ok || !s_ctx || g_gl_wide_w <= 0 || !out) return 0;
    const int slot = wide_slot_of_base(base);
    if (slot < 0) return 0;
    FLUSH_FLAT_BATCH();
    FLUSH_TEX_BATCH();
    if (s_up_nrects > 0) flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], base);
    g_gl.Finish();
    const int s = s_out_scale;
    const int r0 = std::max(y * s, 0);
    const int r1 = std::min(r0 + h * s, kRows * s);
    if (r1 <= r0) return 0;
    // The pitch is in bytes, and alpha is forced to 0xFF because the stored one is the mask bit,
    // not opacity.
    return read_rows(s_wide_fbo[slot], g_gl_wide_w * s, r0, r1 - r0, reinterpret_cast<u8 *>(out), pitch, true);
}

// ---- Drawing into the target ----

void wide_band_scissor_x(int x, int w)
{
    // The draw area limits the rows but not the columns, since the wide picture reaches beyond it
    // sideways. An active render pass narrows the rows further.
    int y1 = s_area_y1;
    int y2 = s_area_y2;
    if (s_pass_active) {
        y2 = std::min(y2, s_pass_y + s_pass_h - 1);
        y1 = std::max(y1, s_pass_y);
    }
    const int y0 = std::max(y1, 0);
    // y2 is inclusive, hence the + 1: rows 240 to 479 give a height of 240, and 960 pixels at
    // scale 4. An inverted area gives 0, since GL rejects a negative height.
    const int height = std::max(y2 + 1 > kRows ? kRows - y0 : y2 - y0 + 1, 0);
    const int s = s_out_scale;
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(x * s, y0 * s, w * s, height * s);
}

// Points the current program at the wide surface. The program that loc_xoff belongs to must be in
// use, because uniforms go to the current one; comparing it with s_tex_u.xoff tells textured from
// flat. Pair it with wide_target_end.
void wide_target_begin(int x_offset, GLint loc_xoff, GLint loc_xhalf)
{
    if (s_ws_ablate != 3) gl_bind_fb(GL_FRAMEBUFFER, g_gl_wide_cur);
    if (s_hiw) g_gl.Uniform1f(loc_xoff == s_tex_u.xoff ? s_tex_u.shift : s_geo_u.shift, s_shift_hi);
    const int s = s_out_scale;
    g_gl.Viewport(0, 0, g_gl_wide_w * s, kRows * s);
    wide_band_scissor_x(s_gl_view_pad_left, g_gl_wide_w - s_gl_view_pad_left - s_gl_view_pad_right);
    g_gl.Uniform1f(loc_xoff, static_cast<float>(x_offset));
    // Half the target width in native pixels, for mapping x to clip space; the VRAM surface uses
    // 512 for its 1024 columns.
    g_gl.Uniform1f(loc_xhalf, static_cast<float>(g_gl_wide_w) / 2.0f);
}

// Puts back the uniforms and the framebuffer of the VRAM surface. Viewport and scissor stay as the
// wide draw set them.
void wide_target_end(GLint loc_xoff, GLint loc_xhalf)
{
    if (s_hiw) g_gl.Uniform1f(loc_xoff == s_tex_u.xoff ? s_tex_u.shift : s_geo_u.shift, s_shift_hr);
    g_gl.Uniform1f(loc_xoff, 0.0f);
    g_gl.Uniform1f(loc_xhalf, 512.0f);
    if (s_ws_ablate != 3) gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
}

// Gives the stretch of a batch around the middle of the canvas. Gate 0 yields factor 1, gate 2 a
// negative factor, and other gates a positive one; wide_stretch_x shows what the sign means.
void wide_bd_scale(int gate, float *factor, float *centre)
{
    *factor = 1.0f;
    *centre = 0.0f;
    const int c = canvas_width();
    if (gate == 0 || !g_ws_bd_stretch_on || g_gl_wide_w <= 0 || c <= 0) return;
    // Without a set percentage the canvas is stretched to fill the surface: 428 / 320 = 1.3375.
    float f = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                      : static_cast<float>(g_gl_wide_w) / static_cast<float>(c);
    // The sign is a flag: a negative factor stretches just the outer parts and leaves the middle
    // alone. Without a percentage of its own it takes the size of the plain factor.
    if (gate == 2) f = -(g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : f);
    *factor = f;
    *centre = static_cast<float>(g_gl_wide_cur_base) + static_cast<float>(c) / 2.0f;
    // A factor of 1 changes nothing and is left out of the statistics.
    if (f == 1.0f) return;
    ++s_bdg_applied;
    s_bdg_cur = static_cast<s32>(g_gl_wide_cur);
    s_bdg_base = g_gl_wide_cur_base;
    s_bdg_w = g_gl_wide_w;
    s_bdg_off = g_gl_wide_off;
}

void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter)
{
    // Reads s_bd_gate, so the caller sets the gate before this call.
    float f = 1.0f, c = 0.0f;
    wide_bd_scale(s_bd_gate, &f, &c);
    g_gl.Uniform1f(loc_xscale, f);
    g_gl.Uniform1f(loc_xcenter, c);
}

// Works in VRAM columns. A positive factor scales everything around the centre. A negative one
// keeps x within half the width over s of the centre and scales the distance beyond that. With
// width 428 and s 1.3375 the kept half is 160, the edge of a 320 canvas, and a point 10 beyond it
// lands 13.375 beyond.
float wide_stretch_x(float x, float factor, float centre)
{
    if (factor >= 0.0f) return (x - centre) * factor + centre;
    const float s = -factor;
    const float h = (static_cast<float>(g_gl_wide_w) / 2.0f) / s;
    const float left = centre - h;
    const float right = centre + h;
    if (x < left) return left + (x - left) * s;
    if (x > right) return right + (x - right) * s;
    return x;
}

void wide_stale_grow(int slot, int x0, int y0, int x1, int y1)
{
    if (slot < 0 || slot >= GL_WIDE_SLOTS) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g_gl_wide_w);
    y1 = std::min(y1, kRows);
    if (x0 >= x1 || y0 >= y1) return;
    // An empty rectangle is stored as zeros, so merging with it would drag the result to the top
    // left corner; it is replaced instead.
    if (stale_is_empty(slot)) {
        s_wst_x0[slot] = x0;
        s_wst_y0[slot] = y0;
        s_wst_x1[slot] = x1;
        s_wst_y1[slot] = y1;
        return;
    }
    s_wst_x0[slot] = std::min(s_wst_x0[slot], x0);
    s_wst_y0[slot] = std::min(s_wst_y0[slot], y0);
    s_wst_x1[slot] = std::max(s_wst_x1[slot], x1);
    s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
}

// In fast mode draws inside the canvas are skipped and the canvas is copied in later. That copy is
// a plain one, so a local viewport, a full composite or an enabled view rules it out.
int wide_fast_applies(void)
{
    return s_wide_fast && local_viewport_width() <= 0 && !full_composite() && !s_gl_view_enabled ? 1 : 0;
}

// Rebuilds stencil bit 0 over the stale rectangle. In fast mode only the margins are done and the
// canvas part stays recorded as stale.
void wst_rebuild(int slot, int fast)
{
    if (slot < 0 || stale_is_empty(slot)) return;
    const int s = s_wide_as[slot] > 0 ? s_wide_as[slot] : s_out_scale;
    const int tw = g_gl_wide_w * s;
    const int th = kRows * s;
    const GLuint fbo = s_wide_fbo[slot];
    const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
    const int o = g_gl_wide_off;
    auto rebuild = [&](int a, int b) {
        // The rectangle is native, the target is in pixels, hence the scale; the statistics below
        // count native pixels.
        rebuild_target_stencil_tiled(fbo, tw, th, a * s, y0 * s, b * s, y1 * s);
        s_wst_px += static_cast<u64>(b - a) * static_cast<u64>(y1 - y0);
        ++s_wst_rebuilds;
    };
    // Without fast mode, or where margins or canvas are missing, there is nothing to split.
    if (!fast || o <= 0 || o >= g_gl_wide_w - o) {
        rebuild(x0, x1);
        stale_empty(slot);
        return;
    }
    // With width 428, offset 54 and stale columns 40 to 400, this does 40 to 54 and 374 to 400,
    // and leaves 54 to 374 for later.
    if (x0 < o) rebuild(x0, std::min(x1, o));
    if (x1 > g_gl_wide_w - o) rebuild(std::max(x0, g_gl_wide_w - o), x1);
    const int c0 = std::max(x0, o);
    const int c1 = std::min(x1, g_gl_wide_w - o);
    if (c0 < c1) {
        // The rows stay as they are; just the columns shrink to the canvas part.
        s_wst_x0[slot] = c0;
        s_wst_x1[slot] = c1;
        ++s_wst_deferred;
    } else {
        stale_empty(slot);
    }
}

// Called for a draw that tests the mask: brings the current target's stencil up to date. It does
// nothing with the check off, at scale 1, when full rebuilds are wanted, or in fast mode.
void wide_stencil_ready(void)
{
    if (!g_gl_wide_cur || !s_mask_check || s_out_scale <= 1) return;
    if (wide_stencil_full_wanted()) return;
    const int slot = wide_slot_of_fbo(g_gl_wide_cur);
    if (slot < 0 || stale_is_empty(slot) || wide_fast_applies()) return;
    // The rebuild reads alpha, so queued draws must have written theirs first.
    hiw_flush_queue();
    wst_rebuild(slot, 0);
}

void wide_rebuild_stencils(int whole, int full, int fast)
{
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        if (!s_wide_fbo[i]) continue;
        // Ignores the stale record and does the entire surface, leaving nothing stale.
        if (whole) {
            const int s = s_wide_as[i] > 0 ? s_wide_as[i] : s_out_scale;
            rebuild_target_stencil_tiled(s_wide_fbo[i], g_gl_wide_w * s, kRows * s, 0, 0, g_gl_wide_w * s, kRows * s);
            stale_empty(i);
            continue;
        }
        // Marking everything stale and then refusing the fast split rebuilds the full surface
        // through the common path.
        if (full) wide_stale_grow(i, 0, 0, g_gl_wide_w, kRows);
        wst_rebuild(i, full ? 0 : fast);
    }
}

int mirror_x_center_only(int x0, int x1)
{
    if (!wide_fast_applies()) return 0;
    const int c = canvas_width();
    // x1 is inclusive: with base 320 and a canvas of 320 columns, 320 to 639 passes and 640 does
    // not.
    return c > 0 && g_gl_wide_cur_base <= x0 && x1 < g_gl_wide_cur_base + c ? 1 : 0;
}

// Fills the canvas columns of a wide surface from what was drawn for VRAM; outside fast mode the
// surface already has its own drawing and this does nothing.
void wide_blit_center(u32 dst_fbo, int base)
{
    if (!wide_fast_applies()) return;
    const int c = canvas_width();
    if (c <= 0) return;
    const int slot = wide_slot_of_fbo(dst_fbo);
    // A colour blit brings new alpha but leaves the stencil alone, so the whole canvas becomes
    // stale.
    if (slot >= 0) wide_stale_grow(slot, std::max(g_gl_wide_off, 0), 0, std::min(g_gl_wide_w, g_gl_wide_off + c), kRows);
    // With the window the canvas at the output scale lives in its tiles: the one holding it, or
    // the 1x surface stretched with whatever tiles hold of it on top.
    const GlHiwTile *tile = s_hiw && s_raster_ok ? hiw_ensure(base, base + c) : nullptr;
    const int s = s_out_scale;
    const int r = s_hr_scale;
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, dst_fbo);
    if (tile) {
        blit_tile_part(*tile, base, c, dst_fbo);
    } else {
        // The VRAM surface has its own scale r, so this blit also resizes to the output scale.
        // Tiles go on top afterwards because they hold the sharper picture.
        gl_bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
        g_gl.BlitFramebuffer(base * r, 0, (base + c) * r, kRows * r, g_gl_wide_off * s, 0, (g_gl_wide_off + c) * s,
                             kRows * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (s_hiw)
            for (int i = 0; i < s_hiw_n; ++i) blit_tile_part(s_hiw_t[i], base, c, dst_fbo);
    }
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

int wide_pass_wanted(int textured, int gate, float min_x, float max_x, float min_y, float max_y)
{
    if (!g_gl_wide_cur || s_ws_ablate == 1) return 0;
    // Textured batches carry their own gate, while for flat ones any enabled stretch counts,
    // whatever the gate says.
    const bool stretch_off = textured ? gate == 0 : !g_ws_bd_stretch_on;
    // A batch wholly inside the canvas is left to the later copy, unless a stretch could move it
    // into the margins.
    if (s_wide_fast && stretch_off &&
        mirror_x_center_only(static_cast<int>(std::floor(min_x)), static_cast<int>(std::ceil(max_x))))
        return 0;
    // With the check off the batch's area is noted as stale, and the rebuild waits until a draw
    // needs the mask again.
    if (!s_mask_check) grow_for_batch(gate, min_x, max_x, min_y, max_y);
    return 1;
}

int wide_queue_allowed(void)
{
    // Read once on the first call; queuing is on unless the variable starts with 0.
    static const int allowed = [] {
        const char *v = std::getenv("PSX_GL_WIDE_QUEUE");
        return v && v[0] == '0' ? 0 : 1;
    }();
    return allowed && s_ws_ablate == 0;
}

// Draws the batch just flushed a second time, into the wide surface. The matching program and
// vertex data must still be bound. Everything changed for this is put back afterwards, because the
// next batch for VRAM uses the same program.
void wide_pass_after_flush(int textured, int gate, int depth, int count, void (*draw)(int count))
{
    if (count <= 0) return;
    const GLint loc_xoff = textured ? s_tex_u.xoff : s_geo_u.xoff;
    const GLint loc_xhalf = textured ? s_tex_u.xhalf : s_geo_u.xhalf;
    const GLint loc_xscale = textured ? s_tex_u.xscale : s_geo_u.xscale;
    const GLint loc_xcenter = textured ? s_tex_u.xcenter : s_geo_u.xcenter;
    wide_target_begin(s_gl_view_shift + g_gl_wide_off - g_gl_wide_cur_base, loc_xoff, loc_xhalf);
    // Set before the scale is worked out, which reads it, and reset at the end so it does not leak
    // into other draws.
    s_bd_gate = gate;
    wide_set_bd_scale(loc_xscale, loc_xcenter);
    depth_apply_ex(depth, textured);
    if (s_ws_ablate != 2) draw(count);
    if (depth != GL_DEPTH_OFF) depth_restore_ex(depth, textured, count);
    g_gl.Uniform1f(loc_xscale, 1.0f);
    g_gl.Uniform1f(loc_xcenter, 0.0f);
    s_bd_gate = 0;
    wide_target_end(loc_xoff, loc_xhalf);
}

// Decides whether a primitive belongs to the backdrop: 0 leaves it unstretched, and other values
// are the gate that wide_bd_scale takes.
int bd_prim_gate(const int *xs, int n, int textured)
{
    if (g_gl_wide_w <= 0 || !g_ws_bd_stretch_on || n <= 0) return 0;
    const bool rt = on_render_thread_now();
    const u32 flags = static_cast<u32>(s_rth_prim_flags);
    if (!textured && (rt ? s_rth_ws_flat : gpu_ws_nw_flat_backdrop_enabled())) return 1;
    if (g_ws_bd_phase_mode) {
        if (!rt) return psx_ws_prim_in_backdrop();
        // The recorded flags hold the class in bits from 2 up. A primitive recorded without a
        // class is not stretched.
        return (flags & RTH_PRIM_CLASSIFIED) ? static_cast<int>((flags & RTH_PRIM_BACKDROP_MASK) >> 2) : 0;
    }
    const int c = canvas_width();
    if (c <= 0) return 0;
    const bool tagged = rt ? (flags & RTH_PRIM_TAGGED) != 0 : psx_ws_prim_is_tagged() != 0;
    // A primitive tagged by the geometry side is not backdrop, wherever it lies.
    if (tagged) return 0;
    const int lo = *std::min_element(xs, xs + n);
    const int hi = *std::max_element(xs, xs + n);
    // With base 0, a canvas of 320 and the threshold of 24, all x must lie within -24 to 344.
    return lo >= g_gl_wide_cur_base - g_ws_bd_phase_thresh && hi <= g_gl_wide_cur_base + c + g_ws_bd_phase_thresh ? 1 : 0;
}

// ---- Public ----

int gl_renderer_set_wide_fast(int on)
{
    gl_rt_take("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

void gl_renderer_note_wide_triangle_recovery(int oversized)
{
    // While recording, the event goes into the record instead of the counter, so that it is not
    // counted here as well.
    if (rth_recording_allowed() && rth_record_mode()) {
        rth_record_wide_triangle_recovery(oversized);
        return;
    }
    if (oversized && s_raster_ok && g_gl_wide_cur) ++s_wide_triangle_recovery_count;
}

u64 gl_renderer_wide_triangle_recovery_count(void)
{
    gl_rt_take("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

// Narrows an aspect ratio until its wide surface fits the GPU limit. Returns 1 when num and den
// were replaced, 0 when they fit already or the input is unusable.
int gl_renderer_fit_wide_aspect(int display_w, int *num, int *den)
{
    if (!s_raster_ok || s_gl_max_dim <= 0 || display_w <= 0 || !num || !den) return 0;
    const long long m = std::max(1, std::max(s_out_scale, s_alloc_scale));
    const long long limit = s_gl_max_dim;
    // The most native columns that fit at scale m. If even the VRAM rows do not fit, 1 column
    // stands for no wide surface at all.
    const long long n = limit < kRows * m ? 1 : limit / m;
    const long long w = display_w;
    const long long an = *num;
    const long long ad = *den;
    long long need = w;
    // Applies just to ratios wider than 4:3. The margin w * (3 an - 4 ad) / (8 ad) is rounded to
    // nearest and added on both sides: 320 at 16:9 gives 53 per side, so 426.
    if (ad > 0 && ad * 4 < an * 3) need = w + 2 * ((4 * ad + (3 * an - 4 * ad) * w) / (8 * ad));
    if (n >= need) return 0;
    // No room for margins, so plain 4:3 is given.
    if (w >= n - 1) {
        *num = 4;
        *den = 3;
        return 1;
    }
    // The ratio whose width is n - 1; the spare column absorbs the rounding above. For w 320 and n
    // 512 it is 2044 / 960, reduced to 511 / 240, which needs exactly 512.
    long long a = 4 * (n - 1);
    long long b = 3 * w;
    long long g = a, h = b;
    // Euclid's algorithm; g ends as the greatest common divisor, 4 in that example.
    while (h != 0) {
        const long long t = g % h;
        g = h;
        h = t;
    }
    *num = static_cast<int>(a / g);
    *den = static_cast<int>(b / g);
    return 1;
}

} // extern "C"
