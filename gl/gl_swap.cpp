// The swap of a finished frame: the host's overlays composed over the picture in a fixed order, the
// screenshot service, the real-frame keep of frame generation, then the swap itself, directly or
// through the present thread, with the window swap's telemetry, vsync fallback and timing.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/present_thread.h"
#include "gl/render_thread.h"
#include "host/host_frame.h"
#include "host/sdl_facade_gl.h"
#include "host/video_telemetry.h"
#include "passes/present_passes.h"
#include "states/psx_rewind.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_host_menu.h"

GlOverlaySnapshot s_rth_ov = {};
u64 s_swaps_total = 0;
u64 s_rthf_swap_ns = 0;
double s_fg_swap_ema = 0.0;
s32 s_gl_slow_swaps = 0, s_gl_vsync_disabled = 0;
s32 s_pt_interval_gen = 0, s_ptp_interval_gen = -1;
s32 s_fg_real_kept = 0;
GLuint s_fg_real_tex = 0, s_fg_real_fbo = 0;
s32 s_fg_real_w = 0, s_fg_real_h = 0;

namespace {

constexpr int kOsdBaseHeight = 480;
constexpr int kOsdMaxScale = 8;
constexpr int kRewindTallPanel = 3840;
constexpr int kSlowSwapMs = 250;
constexpr int kSlowSwapsBeforeVsyncOff = 3;
constexpr int kGapBuckets = 64;
constexpr int kNativeSurfaceW = 512;
constexpr int kNativeSurfaceH = 240;

// One texture serves the overlay images in turn; the size beside it is that of its current
// storage, so gl_draw_osd_image knows when it can overwrite the pixels without allocating again.
GLuint s_osd_tex = 0;
s32 s_osd_tw = 0, s_osd_th = 0;
int s_swap_timing = -1; // PSX_PRESENT_TIMING: -1 unresolved, 0 off, 1 on
// One bucket per whole millisecond between swaps; the last also takes every longer gap, so 63
// means 63 ms or more.
std::atomic<u64> s_swap_gap_ms[kGapBuckets];
u64 s_swap_last_tick = 0;
u64 s_ema_samples = 0;
u64 (*s_counter)(void) = nullptr;
u64 s_frequency = 0;

// The counter and its frequency must come from the same clock, so both functions choose by
// s_counter alone. A set clock with frequency 0 turns off the slow-swap check and the gap
// histogram, which would otherwise divide by it.
u64 counter_now() { return s_counter ? s_counter() : SDL_GetPerformanceCounter(); }
u64 counter_frequency() { return s_counter ? s_frequency : SDL_GetPerformanceFrequency(); }

bool swap_timing_on()
{
    // The environment is read once and the answer kept until gl_swap_forget_settings puts -1 back.
    // Only the exact text "1" turns timing on.
    if (s_swap_timing < 0) {
        const char *v = std::getenv("PSX_PRESENT_TIMING");
        s_swap_timing = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return s_swap_timing == 1;
}

// The snapshot belongs to the render thread's replay, so a caller on another thread still asks the
// live services even while in_use is set.
bool snapshot_in_use() { return s_rth_ov.in_use && rt_on_render_thread(); }

struct Image {
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
};

Image fetch_overlay(int slot)
{
    Image img;
    if (snapshot_in_use()) {
        img.pixels = s_rth_ov.pixels[slot];
        img.w = s_rth_ov.w[slot];
        img.h = s_rth_ov.h[slot];
        return img;
    }
    int shown = 0;
    switch (slot) {
    case GL_OV_OSD: shown = host_osd_image(&img.pixels, &img.w, &img.h); break;
    case GL_OV_VOLUME: shown = host_osd_volume_image(&img.pixels, &img.w, &img.h); break;
    case GL_OV_REWIND: shown = psx_rewind_overlay_image(&img.pixels, &img.w, &img.h); break;
    case GL_OV_MENU: shown = psx_host_menu_overlay_image(&img.pixels, &img.w, &img.h); break;
    default: shown = host_osd_rec_image(&img.pixels, &img.w, &img.h); break;
    }
    // A service that reports nothing shown yields an empty image, whatever it wrote to the
    // outputs; draw_overlay_slot then skips the slot.
    return shown ? img : Image{};
}

void draw_overlay_slot(int slot, float slide, int win_w, int win_h)
{
    const Image img = fetch_overlay(slot);
    if (!img.pixels || img.w <= 0 || img.h <= 0) return;
    const GlOverlayRect r = gl_overlay_place(slot, img.w, img.h, win_w, win_h, slide);
    gl_draw_osd_image(img.pixels, img.w, img.h, r.w, r.h, r.x, r.y, win_w, win_h);
}

// The panels and menus first, the messages last: a message raised as a menu opens ("Disc
// unavailable...") must not end up dimmed and half hidden behind it.
void draw_overlays(int win_w, int win_h)
{
    const float slide = snapshot_in_use() ? s_rth_ov.slide : psx_rewind_slide();
    draw_overlay_slot(GL_OV_REWIND, slide, win_w, win_h);
    draw_overlay_slot(GL_OV_MENU, slide, win_w, win_h);
    // The HUD and host overlay calls start from framebuffer 0 and a full-window viewport, set
    // again here because the image draws before them may have left other state.
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    g_gl.Viewport(0, 0, win_w, win_h);
    psx_host_hud_draw(win_w, win_h);
    psx_host_overlay_draw(win_w, win_h);
    for (int slot : {GL_OV_OSD, GL_OV_VOLUME, GL_OV_REC}) draw_overlay_slot(slot, slide, win_w, win_h);
}

// The VR runtime takes the native picture when it has a frame for it; the pending hand-off is used
// up either way.
void vr_native_handoff(int win_w, int win_h)
{
    const int pending = s_native_surface_pending;
    // Cleared before the checks, so a request that fails one of them is dropped and cannot be
    // served with a later frame.
    s_native_surface_pending = 0;
    if (!s_native_surface_enabled || !pending || g_psx_render_pass_active) return;
    const s32 *r = s_native_surface_rect;
    // The rectangle must be non-empty and lie wholly inside the window. This also keeps the
    // division by r[2] below away from zero.
    if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] + r[2] > win_w || r[1] + r[3] > win_h) return;
    if (!psx_openxr_begin(kNativeSurfaceW, kNativeSurfaceH, g_vr_native.units)) return;
    // The quad keeps the rectangle's aspect ratio: 640 x 480 shown 2.0 wide becomes 480 * 2.0 /
    // 640 = 1.5 high.
    const double height = static_cast<double>(r[3]) * g_vr_native.width / static_cast<double>(r[2]);
    const int submit = psx_openxr_quad(g_vr_native.distance, g_vr_native.width, height);
    if (submit) psx_openxr_native_metadata(s_frame_count);
    // Once begin has succeeded, end is called even when the quad was refused; submit tells it
    // which case it is.
    psx_openxr_end(submit, openxr_copy_native);
}

void drop_real_keep()
{
    if (s_fg_real_fbo) g_gl.DeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_fg_real_tex) g_gl.DeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
}

// Reuses the surface while the window size is unchanged, otherwise deletes and rebuilds it. The
// size is recorded only after the framebuffer is made, and a failure deletes the texture too, so
// the next call starts from nothing.
bool make_real_keep(int win_w, int win_h)
{
    if (s_fg_real_tex && s_fg_real_fbo && s_fg_real_w == win_w && s_fg_real_h == win_h) return true;
    drop_real_keep();
    g_gl.GenTextures(1, &s_fg_real_tex);
    g_gl.BindTexture(GL_TEXTURE_2D, s_fg_real_tex);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, win_w, win_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
        drop_real_keep();
        return false;
    }
    s_fg_real_w = win_w;
    s_fg_real_h = win_h;
    return true;
}

// Frame generation shows the kept real frame itself later; a keep that cannot be made swaps as usual.
bool keep_real_frame(int win_w, int win_h)
{
    if (!s_fg_capture_real || win_w <= 0 || win_h <= 0 || !s_ctx) return false;
    if (!make_real_keep(win_w, win_h)) return false;
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    // A blit is clipped by the scissor test, so a scissor left on by earlier drawing would keep
    // only part of the frame.
    g_gl.Disable(GL_SCISSOR_TEST);
    // The overlays are already in the picture at this point, so the kept frame contains them.
    // Source and destination sizes match, which makes this a one-to-one copy.
    g_gl.BlitFramebuffer(0, 0, win_w, win_h, 0, 0, win_w, win_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    s_fg_real_kept = 1;
    return true;
}

void note_slow_swap()
{
    ++s_gl_slow_swaps;
    // Nothing is marked as disabled unless the driver accepts interval 0. After a refusal the
    // count stays at or above the limit, so the next slow swap tries again.
    if (s_gl_slow_swaps < kSlowSwapsBeforeVsyncOff || !psx_sdl_gl_set_swap_interval(0)) return;
    __atomic_store_n(&s_swap_interval, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s_gl_vsync_disabled, 1, __ATOMIC_RELAXED);
    // The interval is stored before the generation is bumped, since the generation is what tells
    // the present thread that there is a new value to apply.
    __atomic_add_fetch(&s_pt_interval_gen, 1, __ATOMIC_RELAXED);
    std::fputs("quillfern: OpenGL swap blocked repeatedly; disabled driver vsync\n", stderr);
}

void note_swap_gap(u64 now, u64 frequency)
{
    // The first swap after a reset has no predecessor and only sets the reference tick. A counter
    // that ran backwards is skipped as well, because the unsigned difference would wrap to a huge
    // gap.
    if (s_swap_last_tick && frequency && now >= s_swap_last_tick) {
        // With a frequency of 1,000,000,000, a gap of 16,700,000 ticks gives 16 and lands in
        // bucket 16; fractions are dropped.
        const u64 ms = (now - s_swap_last_tick) * 1000u / frequency;
        s_swap_gap_ms[std::min<u64>(ms, kGapBuckets - 1)].fetch_add(1, std::memory_order_relaxed);
    }
    s_swap_last_tick = now;
}

} // namespace

extern "C" {

int gl_osd_scale(int win_h) { return win_h < kOsdBaseHeight ? 1 : std::min(win_h / kOsdBaseHeight, kOsdMaxScale); }

// Works in whole multiples of the image size, except for the rewind panel and the menu, which take
// the window's width. At 1920 x 1080 the scale is 2 and the margin 16, so a volume image 100 wide
// is drawn 200 wide at x = 1920 - 16 - 200 = 1704. An image too wide for the window falls back to
// the left margin.
GlOverlayRect gl_overlay_place(int slot, int w, int h, int win_w, int win_h, float slide)
{
    const int k = gl_osd_scale(win_h);
    const int m = 8 * k;
    const int kw = k * w, kh = k * h;
    const int right = m + kw < win_w ? win_w - m - kw : m;
    switch (slot) {
    case GL_OV_OSD: return GlOverlayRect{m, m, kw, kh};
    case GL_OV_VOLUME: return GlOverlayRect{right, kh < win_h ? (win_h - kh) / 2 : m, kw, kh};
    case GL_OV_REWIND: {
        // The panel is laid out for a 480-row window and scaled with the height, but only if the
        // result is at least 8 rows (3840 / 480); below that it keeps its own height.
        const int panel_h = win_h * h >= kRewindTallPanel ? h * win_h / kOsdBaseHeight : h;
        // The slide raises the panel from the bottom edge, rounded to the nearest row. A 100-row
        // panel in a 960-row window becomes 200 rows, and a slide of 0.5 puts its top at 960 - 100
        // = 860.
        const int up = static_cast<int>(slide * static_cast<float>(panel_h) + 0.5f);
        return GlOverlayRect{0, win_h - up, win_w, panel_h};
    }
    case GL_OV_MENU: return GlOverlayRect{0, 0, win_w, win_h};
    default: return GlOverlayRect{right, m, kw, kh};
    }
}

void gl_draw_osd_image(const u32 *pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                       int win_h)
{
    if (!pixels || img_w <= 0 || img_h <= 0 || dst_w <= 0 || dst_h <= 0 || !s_ctx) return;
    if (!s_osd_tex) g_gl.GenTextures(1, &s_osd_tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_osd_tex);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows of 32-bit pixels are always a multiple of 4 bytes, so this alignment reads them without
    // padding whatever value was set before.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (img_w != s_osd_tw || img_h != s_osd_th) {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img_w, img_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_osd_tw = img_w;
        s_osd_th = img_h;
    } else {
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img_w, img_h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    // Only the right and bottom edges are clipped: x = 600 with a width of 100 in a 640-wide
    // window leaves 40. A rewind panel at slide 0 starts at the window's bottom, gets height 0 and
    // is not drawn.
    const int w = x + dst_w > win_w ? win_w - x : dst_w;
    const int h = y + dst_h > win_h ? win_h - y : dst_h;
    if (w <= 0 || h <= 0) return;
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Overlay rectangles count y from the top, OpenGL from the bottom. In a 480-row window, y = 8
    // with height 20 becomes 480 - 8 - 20 = 452.
    present_plain_image(s_osd_tex, x, win_h - y - h, w, h);
}

void gl_swap_drop_real_keep(void) { drop_real_keep(); }

int ov_needs_present(void)
{
    if (snapshot_in_use()) return s_rth_ov.needs_present;
    return host_osd_needs_present();
}

void gl_swap_with_osd(void)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    vr_native_handoff(win_w, win_h);
    if (s_present_prog && s_ctx && win_w > 0 && win_h > 0) draw_overlays(win_w, win_h);
    // On the render thread the overlays may come from a snapshot, so the live OSD service is told
    // of a finished present only from other threads.
    if (!rt_on_render_thread()) host_osd_present_done();
    gl_shots_serve();
    // A kept frame ends the call here: it is neither swapped nor counted in s_swaps_total.
    if (keep_real_frame(win_w, win_h)) return;
    gl_swap_now();
}

void gl_swap_now(void)
{
    ++s_swaps_total;
    // Read once, so that a tick is taken before the swap exactly when the difference is added
    // after it.
    const bool ledger = s_dyn_on != 0;
    const u64 ticks_before = ledger ? counter_now() : 0;
    if (!rt_on_render_thread()) {
        gl_present_swap();
    } else {
        const u64 start = rt_now_ns();
        gl_present_swap();
        const u64 ns = rt_now_ns() - start;
        s_rthf_swap_ns += ns;
        const double seconds = static_cast<double>(ns) / 1e9;
        // The first sample seeds the average; later ones weigh a tenth. An average of 10 ms
        // followed by a 20 ms swap becomes 11 ms.
        s_fg_swap_ema = s_ema_samples++ == 0 ? seconds : 0.1 * seconds + 0.9 * s_fg_swap_ema;
    }
    if (!ledger) return;
    dyn_ledger_add(GL_LEDGER_SWAP, counter_now() - ticks_before);
    dyn_ledger_add(GL_LEDGER_SWAPS, 1);
}

void gl_window_swap(void)
{
    const u64 start = counter_now();
    psx_sdl_gl_swap_window(s_win);
    const u64 end = counter_now();
    psx_video_telemetry_present(1);
    const u64 frequency = counter_frequency();
    // Multiplying both sides avoids a rounding division. A swap counts as slow above 250 ms, and
    // only while an interval is set, since without vsync the fallback has nothing left to turn
    // off.
    if (end >= start && frequency && !__atomic_load_n(&s_gl_vsync_disabled, __ATOMIC_RELAXED) &&
        (end - start) * 1000u > static_cast<u64>(kSlowSwapMs) * frequency &&
        __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED) != 0)
        note_slow_swap();
    if (swap_timing_on()) note_swap_gap(end, frequency);
}

void gl_swap_set_clock(u64 (*counter)(void), u64 frequency)
{
    s_counter = counter;
    s_frequency = frequency;
    // Ticks of the old clock cannot be compared with those of the new one, so the next swap starts
    // a fresh gap.
    s_swap_last_tick = 0;
}

void gl_swap_forget_settings(void)
{
    s_swap_timing = -1;
    s_swap_last_tick = 0;
    for (auto &bucket : s_swap_gap_ms) bucket.store(0);
    gl_shots_reset();
}

void swap_forget_objects(void)
{
    // GL objects can be deleted only with a context. Without one the names are just zeroed below,
    // so that later code makes new objects instead of using stale names.
    if (s_ctx) {
        if (s_osd_tex) g_gl.DeleteTextures(1, &s_osd_tex);
        drop_real_keep();
    }
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
    s_fg_real_tex = s_fg_real_fbo = 0;
    s_fg_real_w = s_fg_real_h = 0;
    hold_forget_objects();
}

void gl_renderer_set_swap_interval(int interval)
{
    gl_rt_take("set_swap_interval");
    // Once the slow-swap fallback has turned vsync off, every requested interval is stored as 0.
    const int stored = __atomic_load_n(&s_gl_vsync_disabled, __ATOMIC_RELAXED) ? 0 : interval;
    __atomic_store_n(&s_swap_interval, stored, __ATOMIC_RELAXED);
    __atomic_add_fetch(&s_pt_interval_gen, 1, __ATOMIC_RELAXED);
    if (!s_ctx) return;
    // A negative interval asks SDL for adaptive vsync, which a driver may refuse; ordinary vsync,
    // interval 1, then takes its place.
    if (psx_sdl_gl_set_swap_interval(stored) || stored >= 0) return;
    psx_sdl_gl_set_swap_interval(1);
    __atomic_store_n(&s_swap_interval, 1, __ATOMIC_RELAXED);
}

int gl_renderer_get_swap_interval(void)
{
    gl_rt_take("get_swap_interval");
    if (!s_ctx) return -2;
    // While the present thread runs, the window is swapped on its context, so the stored value is
    // reported instead of asking the current one. -2 marks failure because -1 is a valid interval.
    if (s_pt_on) return __atomic_load_n(&s_swap_interval, __ATOMIC_RELAXED);
    int interval = 0;
    return psx_sdl_gl_get_swap_interval(&interval) ? interval : -2;
}

// Writes a fragment without outer braces and returns its length without the terminator. In a
// buffer that is too small, the text stops after the last count that fits whole, without the
// closing bracket but still terminated.
int gl_renderer_swap_timing_json(char *buf, int size)
{
    if (!buf || size <= 0) return 0;
    const size_t cap = static_cast<size_t>(size);
    std::snprintf(buf, cap, "\"measured\":%d,\"gap_ms\":[", swap_timing_on() ? 1 : 0);
    // snprintf returns the length it wanted, not what fitted, so the real length is measured.
    size_t len = std::strlen(buf);
    if (len + 1 >= cap) return static_cast<int>(len);
    for (int i = 0; i < kGapBuckets; ++i) {
        char count[32];
        const int n = std::snprintf(count, sizeof count, "%s%llu", i ? "," : "",
                                    static_cast<unsigned long long>(s_swap_gap_ms[i].load(std::memory_order_relaxed)));
        if (len + static_cast<size_t>(n) + 1 > cap) return static_cast<int>(len);
        std::memcpy(buf + len, count, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
    }
    if (len + 2 <= cap) {
        buf[len++] = ']';
        buf[len] = '\0';
    }
    return static_cast<int>(len);
}

} // extern "C"
