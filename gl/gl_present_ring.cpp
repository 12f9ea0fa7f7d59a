// The present ring, the probes and the dirty-map side of presentation: every drawn present leaves
// a record (with the window and surface pixels while PSX_GL_PRESENT_PROBE is on), clears the tiles
// it showed and ends in the swap.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "debug/frame_trace.h"
#include "debug/latency_ring.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_swap.h"
#include "gl/postfx.h"
#include "host/host_frame.h"
#include "host/host_frame_services.h"
#include "host/video_telemetry.h"
#include "passes/present_passes.h"

GlPresentRecord s_pres_ring[GL_PRES_RING_ENTRIES];
// Number of records written so far, and so also the sequence number of the next one; its slot is
// this value modulo the ring size.
u64 s_pres_seq = 0;
u64 s_probe_skip = 0, s_probe_swap = 0;
s32 s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
s32 s_native_surface_enabled = 0;
s32 s_native_surface_pending = 0;
s32 s_native_surface_rect[4] = {0, 0, 0, 0};

namespace {

constexpr int kTelemetryPathGl = 2;
constexpr int kLatencyBeforeSwap = 2;
constexpr int kLatencyAfterSwap = 3;

int s_probe_on = -1; // PSX_GL_PRESENT_PROBE, -1 not read

// The environment is read on the first call and the answer kept, so a later change of the variable
// has no effect.
bool probing()
{
    if (s_probe_on < 0) {
        const char *v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_on = v && v[0] == '1' ? 1 : 0;
    }
    return s_probe_on == 1;
}

// Saturates instead of wrapping, so 40000 is recorded as 32767 and not as a negative number.
s16 s16_of(int v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); }

// Leaves fbo bound for reading, which is why probe_pixels binds framebuffer 0 again at its end.
// The pack alignment goes back to 4, the GL default.
void read_rgb(GLuint fbo, int x, int y, u8 out[3])
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, out);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
}

// The window pixel comes from the back buffer, or from the present thread's slot while it runs
// (the redirected framebuffer 0 is what the drawing went to).
void probe_pixels(GlPresentRecord &r, int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh)
{
    // Taken before the pixel reads, so that an error they raise is not put down to the drawing.
    // GetError also clears the flag it returns.
    r.gl_error = static_cast<u16>(g_gl.GetError());
    if (vw > 0 && vh > 0) read_rgb(0, vx + vw / 2, vy + vh / 2, r.centre_rgb);
    if (kind == GL_PRES_VRAM && sw > 0 && sh > 0 && s_hr_fbo) {
        // The surface is s_out_scale times native size, so the native centre is multiplied: at
        // scale 4, x 0 and width 320 read column 640.
        read_rgb(s_hr_fbo, s_out_scale * (sx + sw / 2), s_out_scale * (sy + sh / 2), r.surface_rgb);
        r.surface_valid = 1;
    }
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
}

// Whole rows of the dirty map from y >> 4 to (min(y + h - 1, 511)) >> 4.
bool row_span(int y, int h, int *r0, int *r1)
{
    if (h <= 0) return false;
    const int y0 = std::max(y, 0);
    const int y1 = std::min(y + h - 1, GL_VRAM_H - 1);
    if (y1 < y0) return false;
    *r0 = y0 >> 4;
    *r1 = y1 >> 4;
    return true;
}

// The tile columns and rows of a native rectangle clipped to VRAM.
bool tile_span(int x, int y, int w, int h, u64 *columns, int *r0, int *r1)
{
    const int x0 = std::max(x, 0);
    const int x1 = std::min(x + w - 1, GL_VRAM_W - 1);
    if (w <= 0 || x1 < x0 || !row_span(y, h, r0, r1)) return false;
    const int c0 = x0 >> 4;
    const int c1 = x1 >> 4;
    *columns = (c1 == 63 ? ~0ull : (1ull << (c1 + 1)) - 1) & ~((1ull << c0) - 1);
    return true;
}

} // namespace

extern "C" {

// The halves stay apart only while x is within 0..65535; a negative x would set the bits of y as
// well.
u32 present_timeline_extra(int x, int y) { return static_cast<u32>(x) | (static_cast<u32>(y) << 16); }

void present_dirty_clear_rect(int x, int y, int w, int h)
{
    u64 columns = 0;
    int r0 = 0, r1 = -1;
    if (!tile_span(x, y, w, h, &columns, &r0, &r1)) return;
    for (int row = r0; row <= r1; ++row) s_present_dirty[row] &= ~columns;
}

// Works on whole tiles, so a change just outside the rectangle but inside a tile it touches also
// gives 1.
int present_dirty_any(int x, int y, int w, int h)
{
    u64 columns = 0;
    int r0 = 0, r1 = -1;
    if (!tile_span(x, y, w, h, &columns, &r0, &r1)) return 0;
    for (int row = r0; row <= r1; ++row)
        if (s_present_dirty[row] & columns) return 1;
    return 0;
}

void present_dirty_clear_rows(int y, int h)
{
    int r0 = 0, r1 = -1;
    if (!row_span(y, h, &r0, &r1)) return;
    for (int row = r0; row <= r1; ++row) s_present_dirty[row] = 0;
}

int present_dirty_rows_any(int y, int h)
{
    int r0 = 0, r1 = -1;
    if (!row_span(y, h, &r0, &r1)) return 0;
    for (int row = r0; row <= r1; ++row)
        if (s_present_dirty[row]) return 1;
    return 0;
}

void gl_perf_present_enter(void)
{
    if (s_depth_used) depth_request_clear(GL_DEPTH_CLEAR_PRESENT);
}

// The order matters: post-processing alters the picture first, then the viewport is settled, and
// only then are the hand-off rectangle and the record filled in.
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    psx_video_telemetry_compose(kTelemetryPathGl, s_out_scale, sw, sh, win_w, win_h, vw, vh);
    const bool processed = kind == GL_PRES_VRAM || kind == GL_PRES_WIDE || kind == GL_PRES_INTERPOLATED;
    if (processed && postfx_wanted()) postfx_present(kind != GL_PRES_INTERPOLATED, 1, vx, vy, vw, vh);
    // Gets the viewport by pointer, so the hand-off rectangle, the record and the probe use
    // whatever it leaves there, while telemetry and post-processing above had the caller's values.
    if (kind != GL_PRES_STEREO) local_pair_present_shared(&vx, &vy, &vw, &vh);
    // Relies on the numeric order of the kinds: one numbered above GL_PRES_BLANK never leaves a
    // hand-off pending. The flag is rewritten by every record, so a refused kind also cancels an
    // earlier one.
    s_native_surface_pending = kind <= GL_PRES_BLANK && s_native_surface_enabled;
    s_native_surface_rect[0] = vx;
    s_native_surface_rect[1] = vy;
    s_native_surface_rect[2] = vw;
    s_native_surface_rect[3] = vh;
    GlPresentRecord r{};
    r.frame = static_cast<u32>(s_frame_count);
    r.ticks = SDL_GetTicks();
    r.kind = static_cast<u8>(kind);
    r.src_x = s16_of(sx);
    r.src_y = s16_of(sy);
    r.src_w = s16_of(sw);
    r.src_h = s16_of(sh);
    r.vp_x = s16_of(vx);
    r.vp_y = s16_of(vy);
    r.vp_w = s16_of(vw);
    r.vp_h = s16_of(vh);
    // Has to run before the swap, after which the back buffer's contents are undefined.
    if (probing()) probe_pixels(r, kind, sx, sy, sw, sh, vx, vy, vw, vh);
    // Once the ring is full, this replaces the oldest record.
    s_pres_ring[s_pres_seq % GL_PRES_RING_ENTRIES] = r;
    ++s_pres_seq;
}

// Recording and the held-frame capture come before the swap because they need the finished picture
// while it is still in the back buffer. The two latency marks enclose the swap alone, so their
// distance is the time spent in it.
void present_common_tail(int kind, int timeline, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh)
{
    pres_record(kind, sx, sy, sw, sh, vx, vy, vw, vh);
    if (timeline) gpu_timeline_note(GPU_TIMELINE_PRESENT, static_cast<u32>(timeline), present_timeline_extra(sx, sy));
    hold_capture_drawable();
    latency_ring_mark(kLatencyBeforeSwap);
    gl_swap_with_osd();
    latency_ring_mark(kLatencyAfterSwap);
    ++s_probe_swap;
    // Stops at 0, so the count of forced presents does not go negative.
    if (s_force_present_remaining > 0) --s_force_present_remaining;
    // An interpolated frame is not a source picture: the path of the last real one stays.
    if (kind != GL_PRES_INTERPOLATED) s_last_present_path = kind;
}

u64 gl_renderer_pres_total(void)
{
    gl_rt_take("pres_total");
    return s_pres_seq;
}

// Only the last GL_PRES_RING_ENTRIES sequence numbers can be fetched; older ones have been
// overwritten and give 0. Testing sequence >= s_pres_seq first keeps the unsigned subtraction from
// wrapping.
int gl_renderer_pres_get(u64 sequence, GlPresentRecord *out)
{
    gl_rt_take("pres_get");
    if (!out || sequence >= s_pres_seq || s_pres_seq - sequence > GL_PRES_RING_ENTRIES) return 0;
    *out = s_pres_ring[sequence % GL_PRES_RING_ENTRIES];
    return 1;
}

// Zeroes the statistics only; the dirty map and the forced presents still owed are untouched.
void gl_renderer_present_probe_reset(void)
{
    gl_rt_take("present_probe_reset");
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

// Reads and restarts the three counters in one call, so successive calls give separate intervals.
// The forced count is reported but not reset, and a null output is skipped while its counter is
// still zeroed.
void gl_renderer_present_probe_take(u64 *skipped, u64 *swapped, u64 *dirty_marks, u32 *forced)
{
    gl_rt_take("present_probe_take");
    if (skipped) *skipped = s_probe_skip;
    if (swapped) *swapped = s_probe_swap;
    if (dirty_marks) *dirty_marks = s_probe_dirty_marks;
    if (forced) *forced = static_cast<u32>(std::max(s_force_present_remaining, 0));
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h)
{
    gl_rt_take("present_rect_dirty");
    // While s_raster_ok is 0 the answer is 0 without a look at the map.
    if (!s_raster_ok) return 0;
    return present_dirty_any(x, y, w, h);
}

} // extern "C"
