#include "host/host_frame_dispatch.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "exec/fntrace.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_netplay_glue.h"
#include "host/host_settings.h"
#include "host/present_ring.h"
#include "host/savestate_frontend.h"
#include "host/smooth_60fps.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "vulkan/gpu_vk_renderer.h"
#include "media/mdec.h"

extern "C" {
int s_force_present_after_load = 0;
int s_disabled_frame_presented = 0;
}

namespace {

constexpr int kDefaultNetFmvDivider = 2;
constexpr int kMaxNetFmvDivider = 8;
constexpr u32 kCatchupFrontier = 24;
constexpr u64 kCatchupIntervalMs = 150;
constexpr int kCutoverBlankFrames = 2;
constexpr u32 kOpaque = 0xFF000000u;
constexpr u32 kHalfMask = 0x7F7F7F;
constexpr int kMaxStagingScale = 4;

struct DispatchState {
    int blend = -1; // PSX_FRAME_BLEND, -1 not read
    std::vector<u32> previous;
    int previous_count = 0;
    int movie = 0, saw_gap = 1, cutover = 0;
};

DispatchState s_dispatch;

bool blend_enabled()
{
    if (s_dispatch.blend < 0) {
        const char *v = std::getenv("PSX_FRAME_BLEND");
        s_dispatch.blend = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return s_dispatch.blend == 1;
}

void present_blank()
{
    if (g_gl_active) {
        gl_renderer_present_blank();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else {
        if (ensure_sw_sdl_present() != 0) return;
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 0xFF);
        SDL_RenderClear(sdl_renderer);
        software_present_with_telemetry(sdl_renderer);
    }
    netplay_note_present();
}

void present_disabled_display(const GpuDisplayInfo &info)
{
    smooth_60_reset();
    present_ring_commit(0, static_cast<u16>(info.width), static_cast<u16>(info.height), 0);
    if (s_disabled_frame_presented && !s_force_present_after_load) return;
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    present_blank();
}

int staging_scale(const GpuDisplayInfo &info)
{
    if (info.depth24 || g_video_scale <= 1 || psx_netplay_fixed_scale()) return 1;
    return g_video_scale;
}

// The picture as ARGB pixels in sdl_pixel_buf at scale k (which becomes 1 when the renderer
// cannot stage it larger); answers its width in native pixels.
int stage_picture(const GpuDisplayInfo &info, int &k, int picture_height)
{
    const int w = info.width;
    if (info.depth24) {
        if (s_dispatch.cutover > 0) {
            --s_dispatch.cutover;
            std::fill_n(sdl_pixel_buf, static_cast<size_t>(w) * picture_height, kOpaque);
        } else {
            std::fill_n(sdl_pixel_buf, static_cast<size_t>(w) * picture_height, kOpaque);
            gpu_depth24_stage_scanout(&info, sdl_pixel_buf, static_cast<u32>(w), 0);
        }
        return w;
    }
    if (k > 1) {
        if (gr_render_display_hires(sdl_pixel_buf, k * w * 4, info.display_x, info.display_y, w, info.height) > 0)
            return w;
        k = 1;
    }
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < w; ++x)
            sdl_pixel_buf[static_cast<size_t>(y) * w + x] =
                gpu_display_pixel_argb(&info, static_cast<u32>(x), static_cast<u32>(y));
    return w;
}

// The wide surface staged as ARGB pixels in sdl_pixel_buf at the renderer's scale: answers that
// scale, or 0 when the picture does not fit the buffer or the renderer has no such surface.
int stage_wide_picture(const GpuDisplayInfo &info, int presented_width)
{
    const int s = std::max(1, gr_scale());
    const size_t pixels = static_cast<size_t>(presented_width) * s * info.height * s;
    if (pixels > sdl_pixel_buf_capacity) return 0;
    const int staged =
        gr_render_wide_display(sdl_pixel_buf, presented_width * s * 4, info.display_x, info.display_y, info.height);
    return staged > 0 && static_cast<size_t>(staged) == pixels ? s : 0;
}

// The OpenGL renderer shows the picture straight from its surfaces: a wide frame from its wide
// surface, any other from its VRAM surface. Answers 0 when the frame must be staged on the CPU
// instead (24-bit pictures, no surface presentation, a wide surface it lacks).
bool gl_present_from_surface(const GpuDisplayInfo &info, bool wide, int pillarbox_or_plain)
{
    if (info.depth24) return false;
    if (g_gl_fbo_present && !wide) {
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, g_video_aa,
                                 pillarbox_or_plain);
        return true;
    }
    if (g_gl_fbo_present && gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_video_aa))
        return true;
    gl_renderer_sync_cpu();
    return false;
}

// A widescreen frame the renderer can show from its wide surface. This dispatch serves no netplay
// own view or split half, so neither can stand in the way.
bool wide_surface(int plain, bool started)
{
    return !plain && started && ws_native_wide_active() && gr_wide_supported();
}

// A wide frame shown some other way: the ring record says so.
void note_wide_fallback(PsxPresentRecord *record, const GpuDisplayInfo &info)
{
    record->kind = PSX_PRESENT_OTHER;
    record->fallback = 1;
    record->presented_width = static_cast<u16>(info.width);
}

// The Vulkan renderer shows the picture from its wide surface or its VRAM image, or a 24-bit
// picture staged on the CPU. A wide surface it lacks falls back to the display area of VRAM,
// which has no margins: the ring record then says so.
void vk_present(const GpuDisplayInfo &info, int picture_height, int pillarbox_or_plain, int plain,
                PsxPresentRecord *record, bool wide)
{
    if (info.depth24) {
        int k = 1;
        const int w = stage_picture(info, k, picture_height);
        vk_renderer_present_cpu(sdl_pixel_buf, w, picture_height, 0, plain);
        return;
    }
    if (wide && vk_renderer_present_wide(info.display_x, info.display_y, info.height, g_video_aa)) return;
    if (wide) note_wide_fallback(record, info);
    vk_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, g_video_aa, pillarbox_or_plain);
}

void gl_present_staged(const GpuDisplayInfo &info, int w, int h, int pillarbox)
{
    gl_renderer_set_fmv_filter(static_cast<u32>(g_video_fmv_filter));
    gl_renderer_note_present_depth24(info.depth24);
    gl_renderer_present(sdl_pixel_buf, w, h, g_video_aa, pillarbox, 0, psx_get_cycle_count(), s_frame_count,
                        s_fmv_timeline_epoch, static_cast<u32>(cdrom_get_stream_generation()),
                        static_cast<u32>(cdrom_get_stream_start_lba()), static_cast<u32>(cdrom_get_delivered_lba()),
                        mdec_get_decode_count());
}

} // namespace

extern "C" {

int host_frame_present_kind(int plain, int game_started) { return plain ? 1 : game_started ? 2 : 3; }

int host_frame_net_fmv_divider(const char *text)
{
    if (!text || !text[0]) return kDefaultNetFmvDivider;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 1 || n > kMaxNetFmvDivider) return kDefaultNetFmvDivider;
    return static_cast<int>(n);
}

int host_frame_net_fmv_step(int divider, int *counter)
{
    if (divider < 2) {
        *counter = 0;
        return 1;
    }
    if (*counter > 0) {
        --*counter;
        return 0;
    }
    *counter = divider - 1;
    return 1;
}

int host_frame_catchup_presents_live(u32 remaining, u64 now_ms, u64 *last_ms)
{
    if (remaining <= kCatchupFrontier) return 0;
    if (*last_ms && now_ms - *last_ms < kCatchupIntervalMs) return 0;
    *last_ms = now_ms ? now_ms : 1;
    return 1;
}

int host_frame_blend(u32 *pixels, int count)
{
    if (count <= 0 || count > HOST_FRAME_BLEND_MAX_PIXELS) return 0;
    if (s_dispatch.previous.size() < static_cast<size_t>(HOST_FRAME_BLEND_MAX_PIXELS))
        s_dispatch.previous.resize(HOST_FRAME_BLEND_MAX_PIXELS);
    u32 *prev = s_dispatch.previous.data();
    const bool blend = s_dispatch.previous_count == count;
    for (int i = 0; i < count; ++i) {
        const u32 current = pixels[i];
        if (blend) pixels[i] = kOpaque | (((current >> 1) & kHalfMask) + ((prev[i] >> 1) & kHalfMask));
        prev[i] = current;
    }
    s_dispatch.previous_count = count;
    return blend ? 1 : 0;
}

int host_frame_depth24_cutover(int depth24, int recent, int idle)
{
    if (!depth24) {
        s_dispatch.movie = 0;
        s_dispatch.cutover = 0;
        s_dispatch.saw_gap = 1;
        return 0;
    }
    if (idle) s_dispatch.saw_gap = 1;
    if (recent && s_dispatch.saw_gap && !s_dispatch.movie) {
        s_dispatch.cutover = kCutoverBlankFrames;
        s_dispatch.saw_gap = 0;
    }
    s_dispatch.movie = recent;
    return s_dispatch.cutover;
}

void host_frame_depth24_cutover_after_load(int depth24_now)
{
    s_dispatch.cutover = 0;
    s_dispatch.saw_gap = 1;
    s_dispatch.movie = depth24_now ? 1 : 0;
}

void host_frame_depth24_clear_cutover_blank(void) { s_dispatch.cutover = 0; }

void host_frame_depth24_cutover_state(int *blank, int *saw_gap, int *movie)
{
    *blank = s_dispatch.cutover;
    *saw_gap = s_dispatch.saw_gap;
    *movie = s_dispatch.movie;
}

void host_frame_present(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    host_frame_depth24_cutover(info.depth24, mdec_recently_active(3), !mdec_recently_active(30));
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_disabled_display(info);
        return;
    }
    if (g_gl_active && s_force_present_after_load) gl_renderer_flush_cpu_uploads();
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    // Plain: shown as the 4:3 picture it is (24-bit, before the game engages widescreen, or a scene
    // the widescreen layer presents natively).
    const int plain = info.depth24 || !g_ws_engaged || gpu_ws_present_native_43();
    if (g_gl_active) gl_renderer_set_interpolation_suspended(plain || mdec_recently_active(2));
    const int picture_height = info.depth24 && info.screen_height > 0 ? info.screen_height : info.height;
    const bool started = fntrace_is_game_started() != 0;
    const bool wide = wide_surface(plain, started);
    const int presented_width = wide ? info.width + std::max(0, ws_nw_extra()) : info.width;
    const int f = std::clamp(std::max(gr_scale(), g_video_scale), 1, kMaxStagingScale);
    const size_t pixels = static_cast<size_t>(std::max(picture_height, info.height)) * presented_width * f * f;
    if (!ensure_sdl_pixel_buf_capacity(pixels)) return;
    PsxPresentRecord *record =
        present_ring_commit(static_cast<u8>(host_frame_present_kind(plain, started)), static_cast<u16>(info.width),
                            static_cast<u16>(picture_height), static_cast<u16>(presented_width));
    const int pillarbox = started && g_ws_native_wide;
    if (g_gl_active && gl_present_from_surface(info, wide, pillarbox || plain)) {
        netplay_note_present();
        return;
    }
    if (g_vk_active) {
        vk_present(info, picture_height, pillarbox || plain, plain, record, wide);
        netplay_note_present();
        return;
    }
    int out_w = 0, out_h = 0, k = 0;
    const int wide_scale = wide ? stage_wide_picture(info, presented_width) : 0;
    if (wide_scale > 0) {
        out_w = presented_width * wide_scale;
        out_h = info.height * wide_scale;
    } else {
        if (wide) note_wide_fallback(record, info);
        k = g_gl_active ? 1 : staging_scale(info);
        const int w = stage_picture(info, k, picture_height);
        out_w = w * k;
        out_h = (info.depth24 ? picture_height : info.height) * k;
    }
    const bool software = !g_gl_active;
    smooth_60_present(sdl_pixel_buf, out_w, out_h, software && !info.depth24 && !plain);
    if (software && blend_enabled() && !info.depth24 && k == 1 && !g_smooth_60fps)
        host_frame_blend(sdl_pixel_buf, out_w * out_h);
    // A staged wide surface fills the display aspect; any other picture keeps 4:3 where the session
    // presents natively wide.
    const int shape_43 = wide_scale > 0 ? 0 : pillarbox;
    // The software presenter notes its own present: it may drop the frame.
    if (g_gl_active) {
        gl_present_staged(info, out_w, out_h, shape_43);
        netplay_note_present();
    } else {
        software_present_frame(sdl_pixel_buf, out_w, out_h, picture_height, shape_43, info.depth24);
    }
}

void host_frame_dispatch_reset(void)
{
    s_force_present_after_load = 0;
    s_disabled_frame_presented = 0;
    s_dispatch = DispatchState{};
}

} // extern "C"
