/*
 * Uploads a picture to a texture, draws it with the on-screen display and presents it, building
 * the renderer, texture and staging buffer on first use. software_present_frame drives the path:
 * the ensure functions, the upload, placement by software_present_dest, then the capture, the
 * telemetry and the timed present. The renderer has to come first, since the texture belongs to
 * it. The exported sizes describe the current texture and buffer and must change with them,
 * because the ensure functions decide from them whether to grow.
 */
#include "host/software_present.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/psx_clock.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/game_window.h"
#include "host/host_netplay_glue.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/sdl_facade.h"
#include "host/sdl_facade_video.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "ui/host_osd.h"
#include "debug/latency_ring.h"

extern "C" {

SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int sdl_texture_width = 0;
int sdl_texture_height = 0;
u32 *sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
int g_logical_w = 640;
SDL_Rect sdl_held_src = {0, 0, 0, 0};
SDL_Rect sdl_held_dst = {0, 0, 0, 0};
int sdl_held_frame_valid = 0;

} // extern "C"

namespace {

constexpr int kBaseWidth = 640;
constexpr int kBaseTextureHeight = 576;
constexpr int kBaseLogicalHeight = 480;
constexpr size_t kBasePixels = 640 * 576;
constexpr int kMaxBufferScale = 4;
constexpr u64 kSlowPresentUs = 250000;
constexpr u32 kSlowPresentsBeforeVsyncOff = 3;
constexpr u32 kOpaqueBlack = 0xFF000000u;

// Mirrors the mode last set on sdl_texture, so that an unchanged mode costs no SDL call. A
// replaced texture needs it set again.
SDL_ScaleMode s_texture_scale_mode = SDL_ScaleModeNearest;

SDL_ScaleMode wanted_scale_mode() { return g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

bool create_renderer()
{
    sdl_renderer = psx_sdl_create_renderer(sdl_window, nullptr);
    if (sdl_renderer) {
        if (present_effective_swap_interval() != 0) psx_sdl_set_render_vsync(sdl_renderer, 1);
        return true;
    }
    sdl_renderer = psx_sdl_create_renderer(sdl_window, nullptr);
    if (sdl_renderer) return true;
    std::fprintf(stderr, "quillfern: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return false;
}

// A 24-bit picture is drawn with nearest sampling even when g_video_aa asks for linear. If SDL
// refuses the mode, the recorded one stays as it was and the next frame tries again.
void set_texture_scale_mode(bool depth24)
{
    const SDL_ScaleMode mode = depth24 ? SDL_ScaleModeNearest : wanted_scale_mode();
    if (mode == s_texture_scale_mode) return;
    if (SDL_SetTextureScaleMode(sdl_texture, mode) == 0) s_texture_scale_mode = mode;
}

} // namespace

extern "C" {

int software_present_scale(void) { return psx_netplay_fixed_scale() ? 1 : std::max(1, g_video_scale); }

int software_logical_width(int aspect_num, int aspect_den, int scale)
{
    if (aspect_den <= 0) return kBaseWidth;
    // Multiplying before dividing keeps the fraction until the end, and long long gives the
    // product room: 16:9 at scale 2 is 15360 / 9, cut to 1706.
    const long long w = static_cast<long long>(aspect_num) * scale * kBaseLogicalHeight / aspect_den;
    return w > 0 ? static_cast<int>(w) : kBaseWidth;
}

// Without pillarbox the picture fills the logical area. With it, a width of 853 at scale 1 and 224
// lines give w 640, x 106, h 448 and y 16. A height outside 1 to 239 keeps the full 480 lines
// times the scale.
PsxPresentDest software_present_dest(int logical_w, int scale, int pillarbox, int picture_height)
{
    PsxPresentDest d{0, 0, logical_w, kBaseLogicalHeight * scale};
    if (!pillarbox) return d;
    d.w = kBaseWidth * scale;
    d.x = (logical_w - d.w) / 2;
    if (picture_height >= 1 && picture_height <= 239) {
        d.h = std::max(1, picture_height * kBaseLogicalHeight * scale / 240);
        d.y = (kBaseLogicalHeight * scale - d.h) / 2;
    }
    return d;
}

// g_logical_w is updated even without a renderer, and the result is then 0. The frame code places
// pictures by this width, so it has to agree with the logical size given to SDL.
int software_present_set_logical(int scale)
{
    g_logical_w = software_logical_width(g_video_aspect_num, g_video_aspect_den, scale);
    return sdl_renderer ? psx_sdl_set_render_logical_presentation_letterbox(sdl_renderer, g_logical_w,
                                                                             kBaseLogicalHeight * scale)
                        : 0;
}

int ensure_sdl_present_texture(int width, int height)
{
    if (sdl_texture && sdl_texture_width >= width && sdl_texture_height >= height) return 0;
    if (!sdl_renderer) return -1;
    // Each side grows on its own: a 640x576 texture asked for 800x480 becomes 800x576, so
    // alternating picture shapes do not recreate it each time.
    const int w = std::max(sdl_texture_width, width);
    const int h = std::max(sdl_texture_height, height);
    SDL_Texture *texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture) {
        std::fprintf(stderr, "quillfern: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(texture, wanted_scale_mode());
    s_texture_scale_mode = wanted_scale_mode();
    // The old texture goes only after the new one exists, so a failed creation leaves the previous
    // one usable. Its contents are not carried over; the caller uploads afterwards.
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = texture;
    sdl_texture_width = w;
    sdl_texture_height = h;
    return 0;
}

int ensure_sdl_pixel_buf_capacity(size_t pixels)
{
    if (sdl_pixel_buf && sdl_pixel_buf_capacity >= pixels) return 1;
    // The division guards the byte count against overflow. A failed realloc leaves the old block
    // valid, so pointer and capacity change only after success.
    void *grown = pixels <= SIZE_MAX / sizeof(u32) ? std::realloc(sdl_pixel_buf, pixels * sizeof(u32)) : nullptr;
    if (!grown) {
        std::fprintf(stderr, "quillfern: failed to allocate %zu present pixels\n", pixels);
        return 0;
    }
    sdl_pixel_buf = static_cast<u32 *>(grown);
    sdl_pixel_buf_capacity = pixels;
    return 1;
}

int ensure_sw_sdl_present(void)
{
    if (!sdl_window) return -1;
    const bool fixed = psx_netplay_fixed_scale() != 0;
    const int k = software_present_scale();
    if (!sdl_renderer) {
        if (!create_renderer()) return -1;
        // The logical area is a property of the renderer, so it is set once the renderer has been
        // created.
        software_present_set_logical(k);
    }
    if (!sdl_texture && ensure_sdl_present_texture(kBaseWidth * k, kBaseTextureHeight * k) != 0) {
        std::fprintf(stderr, "quillfern: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return -1;
    }
    if (!sdl_pixel_buf) {
        // This sets only the first allocation, capped at scale 4, which is 16 x 368640 = 5898240
        // pixels. Anything larger has to go through ensure_sdl_pixel_buf_capacity before it is
        // staged.
        const size_t f = fixed ? 1 : static_cast<size_t>(std::min(std::max(1, g_video_scale), kMaxBufferScale));
        if (!ensure_sdl_pixel_buf_capacity(f * f * kBasePixels)) {
            std::fprintf(stderr, "quillfern: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void software_present_frame(const u32 *pixels, int w, int h, int picture_height, int pillarbox, int depth24)
{
    if (ensure_sw_sdl_present() != 0) return;
    if (ensure_sdl_present_texture(std::max(1, w), std::max(1, h)) != 0) return;
    const int k = software_present_scale();
    // Without pixels the upload is skipped and the texture's existing contents are drawn again.
    if (pixels && w > 0 && h > 0) {
        const SDL_Rect area{0, 0, w, h};
        SDL_UpdateTexture(sdl_texture, &area, pixels, w * static_cast<int>(sizeof(u32)));
        // The row below the picture is black, so linear filtering at the bottom edge does not pull
        // in whatever an older, taller picture left there.
        if (h < kBaseTextureHeight * k && h < sdl_texture_height) {
            std::vector<u32> black(static_cast<size_t>(w), kOpaqueBlack);
            const SDL_Rect row{0, h, w, 1};
            SDL_UpdateTexture(sdl_texture, &row, black.data(), w * static_cast<int>(sizeof(u32)));
        }
    }
    const PsxPresentDest d = software_present_dest(g_logical_w, k, pillarbox, picture_height);
    set_texture_scale_mode(depth24 != 0);
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 0xFF);
    SDL_RenderClear(sdl_renderer);
    // Only the picture's own area is sampled, since the texture may be larger than this frame.
    const SDL_Rect src{0, 0, std::max(1, w), std::max(1, h)};
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    sdl_held_src = src;
    sdl_held_dst = dst;
    sdl_held_frame_valid = 1;
    // The time covers the capture and the telemetry as well as the SDL present itself.
    const u64 start = psx_monotonic_ns();
    software_present_with_telemetry(sdl_renderer);
    const u64 us = (psx_monotonic_ns() - start) / 1000u;
    netplay_note_present();
    software_present_note_duration_us(us);
}

// A driver that blocks for a quarter of a second per present would stall the guest: after the
// third such present the driver's vsync goes off for the session.
void software_present_note_duration_us(u64 us)
{
    // Exactly 250 ms does not count. A faster present leaves the count alone, so the slow ones
    // need not be consecutive, and if the renderer refuses the change the next slow present tries
    // again.
    if (us <= kSlowPresentUs || g_present_vsync_disabled) return;
    ++g_present_slow_count;
    if (g_present_slow_count >= kSlowPresentsBeforeVsyncOff && sdl_renderer &&
        psx_sdl_set_render_vsync(sdl_renderer, 0))
        g_present_vsync_disabled = 1;
}

void software_present_with_telemetry(SDL_Renderer *renderer)
{
    if (!renderer) return;
    // The pixels are read before the present, because SDL leaves the back buffer's contents
    // undefined after it.
    software_present_capture(renderer);
    int out_w = 0;
    int out_h = 0;
    SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
    psx_video_telemetry_compose(PSX_PRESENT_PATH_SDL, gr_scale(), 0, 0, out_w, out_h, 0, 0);
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    SDL_RenderPresent(renderer);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    // SDL2's present returns nothing: every present counts as done.
    psx_video_telemetry_present(1);
}

void software_present_capture(SDL_Renderer *renderer)
{
    char path[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_take(path, sizeof path)) return;
    SDL_Surface *shot = psx_sdl_render_read_pixels(renderer, nullptr);
    int ok = 0;
    if (shot) {
        ok = present_shot_write_argb(path, static_cast<const u32 *>(shot->pixels), shot->w, shot->h, shot->pitch);
        psx_sdl_destroy_surface(shot);
    }
    // Reported even when the readback failed, with ok still 0, so that a shot once taken gets a
    // result.
    present_shot_done(ok);
}

void configure_core_gl_context_attributes(void)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

int psx_sdl_display_pixel_height(SDL_Window *window)
{
    int display = window ? psx_sdl_window_display(window) : 0;
    // A failed lookup falls back to display 0.
    if (display < 0) display = 0;
    SDL_DisplayMode mode;
    if (!psx_sdl_display_current_mode(display, &mode) || mode.h <= 0) return 0;
    float density = psx_sdl_display_pixel_density(display);
    if (density <= 0.0f) density = 1.0f;
    // Scales the mode's height to pixels and rounds to the nearest: 1440 at density 1.25 gives
    // 1800.
    return static_cast<int>(static_cast<float>(mode.h) * density + 0.5f);
}

void psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on ? 1 : 0;
    // A strength outside 0 to 1 keeps the previous value, while the on/off flag still takes
    // effect.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float *strength)
{
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

int psx_debug_window_size(int width, int height)
{
    if (!sdl_window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    SDL_SetWindowSize(sdl_window, width, height);
    return 1;
}

// The texture is destroyed before its renderer, since SDL frees a renderer's textures with it and
// the pointer would then be stale. Clearing the pointers and sizes makes the next ensure call
// build everything anew at its base size.
void software_present_close(void)
{
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    // The on-screen display's textures go with the renderer; it must not keep their pointers.
    host_osd_forget_sdl_renderer();
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    std::free(sdl_pixel_buf);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_pixel_buf = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    sdl_pixel_buf_capacity = 0;
    sdl_held_frame_valid = 0;
    g_logical_w = kBaseWidth;
    s_texture_scale_mode = SDL_ScaleModeNearest;
}

} // extern "C"
