/*
 * Turns the configured renderer into a backend request, opens a window sized for the display and
 * starts OpenGL, Vulkan or the SDL software presenter on it. game_window_open must succeed before
 * game_window_start_presentation, because the renderers start on sdl_window. Their outcome is kept
 * in g_gl_active and g_vk_active, and when both are 0 the software path takes over. Opening and
 * starting return -1 to go on, while a refusal returns the code from refuse_start. The size and
 * scale calculations depend on their arguments alone; the rest shares settings globals with the
 * host.
 */
#include "host/game_window.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "gl/gl_dynres.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/post_presets.h"
#include "gl/postfx.h"
#include "gpu/gpu_render.h"
#include "host/cadence_settings.h"
#include "host/dynres.h"
#include "host/game_config_state.h"
#include "host/host_enhancements.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/present_cadence.h"
#include "host/psx_window_icon.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "host/sdl_facade_video.h"
#include "host/software_present.h"
#include "host/start_messages.h"
#include "host/start_refusal.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "vulkan/gpu_vk_renderer.h"

extern "C" {

// Created by game_window_open and destroyed by game_window_close, which puts it back to null.
SDL_Window *sdl_window = nullptr;
// Defined here but not touched by game_window_close, so whoever creates it also has to destroy it.
SDL_Window *s_headless_gl_window = nullptr;

} // extern "C"

namespace {

constexpr int kMinWindowWidth = 640;
// The automatic window size gains one step of 240 picture lines for every 360 usable display
// lines, which leaves room around the window.
constexpr int kLinesPerStep = 360;
constexpr int kMaxScale = 32;
// Upper bound on target lines. It matches the 34560000 test in psx_gl_scale_for_display, where
// lines are still in thousandths.
constexpr int kMaxTargetLines = 34560;
// Pixels of the staging buffer at scale 1. The need grows with the square of the scale: at 4x it
// is 16 * 368640 = 5898240 pixels.
constexpr size_t kBasePixels = 640 * 576;
constexpr int kMaxBufferScale = 4;
constexpr double kNtscFps = 59.94;
constexpr const char *kVideoInitTitle = "Game window could not be opened";

PsxRendererFactory s_renderer_factory = psx_sdl_create_renderer;

const char *renderer_name(int renderer)
{
    return renderer == PSX_RENDERER_VULKAN ? "vulkan" : renderer == PSX_RENDERER_OPENGL ? "opengl" : "software";
}

// Rounds a positive quotient up: 1080 / 240 becomes (1080 + 239) / 240 = 5, while an exact 960 /
// 240 stays 4. The 64-bit arguments keep a lines-times-thousandths product from overflowing, but
// the result must fit an int.
int ceil_div(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

int refuse_video_init(const std::string &message)
{
    const int seq = s_player_message_seq;
    return refuse_start("video_init", kVideoInitTitle, message, seq);
}

// The SDL renderer of the software path: vsync only when the first attempt succeeded, so that a
// driver that needed a second try is not asked for more than it managed.
bool create_software_renderer()
{
    sdl_renderer = s_renderer_factory(sdl_window, nullptr);
    if (sdl_renderer) {
        if (present_effective_swap_interval() >= 1) psx_sdl_set_render_vsync(sdl_renderer, 1);
        return true;
    }
    sdl_renderer = s_renderer_factory(sdl_window, nullptr);
    return sdl_renderer != nullptr;
}

int start_software_presentation()
{
    if (!create_software_renderer()) {
        // The text is copied at once, because a later SDL call may replace what SDL_GetError
        // points to.
        const std::string error = SDL_GetError();
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", error.c_str());
        return refuse_video_init("The picture output could not be created, so the game cannot start.\n\n"
                                 "SDL_CreateRenderer: " +
                                 error);
    }
    const int k = software_present_scale();
    software_present_set_logical(k);
    // The staging buffer follows the internal scale, held between 1 and 4, while the texture below
    // follows the presentation scale k. A g_video_scale of 8 gives fk = 4; a fixed netplay scale
    // forces 1.
    const int fk = psx_netplay_fixed_scale() ? 1 : std::min(std::max(1, g_video_scale), kMaxBufferScale);
    if (!ensure_sdl_pixel_buf_capacity(static_cast<size_t>(fk) * fk * kBasePixels)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", fk);
        return refuse_video_init("There was not enough memory for the picture at " + std::to_string(fk) +
                                 "x internal resolution, so the game cannot start. Choose a lower resolution.");
    }
    if (ensure_sdl_present_texture(640 * k, 576 * k) != 0) {
        const std::string error = SDL_GetError();
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", error.c_str());
        return refuse_video_init("The picture surface could not be created, so the game cannot start.\n\n"
                                 "SDL_CreateTexture: " +
                                 error);
    }
    return -1;
}

const char *resolution_label(int code)
{
    // Shared by all calls, so a label such as "3x" for code -103 is valid only until the next
    // fixed-scale label is made. Callers should print it straight away.
    static char fixed[16];
    if (code == -101) return "1x (Native)";
    if (code <= -102 && code >= -132) {
        std::snprintf(fixed, sizeof fixed, "%dx", -100 - code);
        return fixed;
    }
    switch (code) {
    case 1: return "Native";
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    case 2880: return "5K";
    case 4320: return "8K";
    case -1: return "Match display";
    case -2: return "Auto";
    default: return "custom";
    }
}

// The OpenGL scale measured from the display that shows the window.
void measure_opengl_scale()
{
    const int v = effective_internal_resolution();
    // Measuring is needed only when the answer depends on the display: when matching it, or when
    // supersampling has a cut-off height. A plain 1080 with no cut-off returns here and keeps the
    // scale already set, as does code 0.
    if (!g_video_scale_applies || v == 0 || (v != -1 && g_video_ss_disable_at_lines == 0)) return;
    const PsxGlScaleInput in{v, psx_sdl_display_pixel_height(sdl_window), g_video_ref_lines, g_video_match_max_lines,
                             g_video_ss_milli, g_video_ss_disable_at_lines};
    const PsxGlScale scale = psx_gl_scale_for_display(&in);
    gr_set_scale(scale.scale);
    g_video_requested_scale = scale.scale;
    std::printf("quillfern: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                resolution_label(v), scale.lines, scale.scale, scale.supersample_milli / 1000.0);
}

// Dynamic resolution: the environment's switch when it was given, else the session's; never where
// the scale does not apply.
int dynamic_resolution_wanted()
{
    // A negative environment value means it was not given. An explicit 0 there therefore turns the
    // feature off even when the session asks for it.
    const int wanted = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
    return wanted && g_video_scale_applies ? 1 : 0;
}

void start_opengl()
{
    // Measured first, since the display comes from the open window and the renderer should know
    // its scale before the context is made.
    measure_opengl_scale();
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    gl_renderer_set_dynamic_resolution(dynamic_resolution_wanted());
    game_window_hand_post_processing();
    // The context is only worth making when the GPU device draws through the OpenGL renderer; when
    // the device fell back to software (the renderer offers no drawing table) the software
    // presenter shows the picture.
    g_gl_active = gr_backend() == GR_OPENGL && gl_renderer_init_context(sdl_window) ? 1 : 0;
    // Besides switching the backend, the fallback clears both present flags, so that nothing still
    // expects the picture to come from OpenGL.
    if (!g_gl_active) {
        gr_set_backend(GR_SOFTWARE);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 0;
    }
    dynres_setup();
    // Takes the scale the renderer reports, which need not be the one requested. After a fallback,
    // start_software_presentation sizes its buffer from this value, so it has to be updated before
    // that runs.
    if (!psx_netplay_fixed_scale()) g_video_scale = std::max(1, gr_scale());
    host_enhancements_report_resolution(std::max(1, gr_scale()));
    // The last argument is the game's frame rate, derived from the period: 20 ms gives 50 per
    // second. A period of zero or less falls back to 59.94 and avoids a division by zero.
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                  g_frame_interpolation_fps,
                                  g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : kNtscFps);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

void start_vulkan()
{
    vk_renderer_set_present_mode(present_effective_swap_interval());
    g_vk_active = vk_renderer_init_context(sdl_window) ? 1 : 0;
    // The backend must change before the scale is read below, so that gr_scale is asked of the
    // renderer that will really draw.
    if (!g_vk_active) gr_set_backend(GR_SOFTWARE);
    if (!s_netplay_sw_gpu_locked && !psx_netplay_fixed_scale()) g_video_scale = std::max(1, gr_scale());
}

} // namespace

extern "C" {

PsxBackendRequest psx_backend_request(int renderer, int headless, int headless_opengl, int netplay,
                                      int netplay_renderer_allowed)
{
    PsxBackendRequest r{};
    // Zeroing the struct leaves 0 here, which does not mean "go on", so -1 is set before any path
    // can return.
    r.exit_code = -1;
    // Applied before the netplay branches, so a headless run with its own context takes the OpenGL
    // path there as well.
    if (headless && headless_opengl) renderer = PSX_RENDERER_OPENGL;
    if (netplay && !netplay_renderer_allowed) {
        r.exit_code = 1;
        r.lines[0] = "quillfern: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                     "renderer\n";
        return r;
    }
    if (netplay) {
        r.native_scale = 1;
        if (renderer == PSX_RENDERER_OPENGL) {
            r.backend = PSX_RENDERER_OPENGL;
            r.dual_raster = 1;
            r.lines[0] = "quillfern: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n";
            r.lines[1] = "quillfern: renderer backend requested: opengl (netplay dual-raster)\n";
            return r;
        }
        if (renderer == PSX_RENDERER_VULKAN) {
            r.lines[0] = "quillfern: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n";
            r.lines[1] = "quillfern: renderer backend requested: software (netplay sim)\n";
        } else {
            r.lines[0] = "quillfern: renderer backend requested: software (netplay sim)\n";
        }
        r.backend = PSX_RENDERER_SOFTWARE;
        return r;
    }
    // Reached only without netplay. Headless without a context of its own draws in software
    // whatever was configured.
    r.backend = headless && !headless_opengl ? PSX_RENDERER_SOFTWARE : renderer;
    // Static because the caller receives a pointer to it in lines[0]; the next call that gets this
    // far overwrites the text.
    static char line[128];
    const char *suffix = headless && headless_opengl                    ? " (hidden context)"
                         : headless && renderer != PSX_RENDERER_SOFTWARE ? " (headless)"
                                                                         : "";
    std::snprintf(line, sizeof line, "quillfern: renderer backend requested: %s%s\n", renderer_name(r.backend), suffix);
    r.lines[0] = line;
    return r;
}

// Picks a width first and derives the height from the aspect. On a usable 1920x1080 at 16:9 with
// no request, k = 3, the width is 3 * 16 * 240 / 9 = 1280 and the height 720. A nonpositive aspect
// is taken as 4:3.
PsxWindowSize psx_game_window_size(int usable_w, int usable_h, int requested_w, int n, int d)
{
    if (n <= 0 || d <= 0) {
        n = 4;
        d = 3;
    }
    int w = 0;
    if (usable_w >= 1 && usable_h >= 1) {
        if (requested_w > 0) {
            w = std::max(requested_w, kMinWindowWidth);
        } else {
            const int k = usable_h >= 720 ? usable_h / kLinesPerStep : 2;
            w = std::max(k * n * 240 / d, kMinWindowWidth);
        }
        w = std::min(w, usable_w);
        // Shrinks the width when the height would not fit: a requested 1600 at 4:3 needs 1200
        // lines, so on 1920x1080 it becomes 1440x1080. Both limits come after the 640 minimum, so
        // a small display can still give a narrower window.
        if (usable_h < w * d / n) w = usable_h * n / d;
    } else {
        // With the display unknown, the automatic size aims at 480 lines, which makes 640x480 at
        // 4:3, and nothing limits a requested width.
        w = requested_w > 0 ? std::max(requested_w, kMinWindowWidth) : std::max(n * 480 / d, kMinWindowWidth);
    }
    return PsxWindowSize{w, w * d / n};
}

PsxGlScale psx_gl_scale_for_display(const PsxGlScaleInput *in)
{
    const int v = in->resolution;
    const int ref = in->ref_lines > 0 ? in->ref_lines : 240;
    int p = in->display_lines;
    if (in->max_lines > 0 && p > in->max_lines) p = in->max_lines;
    int s = std::clamp(in->ss_milli, 1000, 4000);
    // Compared with the real display height, not the capped one. With a cut-off of 2160, a
    // 2160-line display turns supersampling off even if the line cap is lower.
    const bool ss_allowed = in->ss_disable_at_lines == 0 || in->ss_disable_at_lines > in->display_lines;
    if (!ss_allowed || in->ss_milli <= 1000) s = 1000;
    PsxGlScale out{1, p, s};
    long long lines = 0;
    // A 1440-line display at 1500 thousandths gives 2160 target lines, which over 240 reference
    // lines makes a scale of 9.
    if (v == -1 || v == -2) {
        lines = s == 1000 ? p : ceil_div(static_cast<long long>(p) * s, 1000);
    } else if (v <= -101 && v >= -132) {
        // Fixed codes return early, past both supersampling and the line cap: -104 is 4x on any
        // display.
        out.scale = -100 - v;
        return out;
    } else if (v == 1) {
        return out;
    } else if (v > 1) {
        // The bound is tested before dividing, because the quotient of a very large line count
        // would not fit the int that ceil_div returns.
        lines = static_cast<long long>(v) * s > 34560000LL ? kMaxTargetLines : ceil_div(static_cast<long long>(v) * s, 1000);
    }
    out.scale = lines <= ref ? 1 : std::min(kMaxScale, ceil_div(lines, ref));
    // Supersampling can lift the target above the cap already applied to p. With a cap of 1080 and
    // 2000 thousandths on a 2160-line display, lines is 2160 and the scale 9; this brings it down
    // to 5.
    if ((v == -1 || v == -2) && in->max_lines > 0) {
        const int cap = in->max_lines == 1 || in->max_lines <= ref ? 1 : std::min(kMaxScale, ceil_div(in->max_lines, ref));
        out.scale = std::min(out.scale, cap);
    }
    out.scale = std::max(1, out.scale);
    return out;
}

int game_window_open(const char *title, const char *argv0, int backend)
{
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (backend == PSX_RENDERER_OPENGL) {
        // SDL reads the context attributes when it creates an OpenGL window, so they have to be
        // set before that.
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        if (g_video_hidpi_window) flags |= PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    } else if (backend == PSX_RENDERER_VULKAN) {
        flags |= SDL_WINDOW_VULKAN;
    }
    int fullscreen = g_fullscreen;
    // A hidden window ignores the fullscreen setting for this start; g_fullscreen itself is left
    // unchanged.
    if (g_hidden_window) {
        fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    }
    int usable_w = 0;
    int usable_h = 0;
    psx_sdl_display_usable_size(0, &usable_w, &usable_h);
    const PsxWindowSize size =
        psx_game_window_size(usable_w, usable_h, g_video_win_w, g_video_aspect_num, g_video_aspect_den);
    sdl_window = psx_sdl_create_window(title ? title : "", size.w, size.h, flags);
    if (!sdl_window && (flags & SDL_WINDOW_VULKAN)) {
        // SDL2 opens the Vulkan loader for such a window and refuses the window when it cannot; a
        // plain window lets the Vulkan start say why, and the software renderer take over.
        std::fprintf(stderr, "SDL_CreateWindow with Vulkan failed: %s\n", SDL_GetError());
        sdl_window = psx_sdl_create_window(title ? title : "", size.w, size.h, flags & ~SDL_WINDOW_VULKAN);
    }
    if (!sdl_window) {
        const std::string error = SDL_GetError();
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", error.c_str());
        return refuse_video_init("The game window could not be created, so the game cannot start.\n\n"
                                 "SDL_CreateWindow: " +
                                 error);
    }
    psx_apply_window_icon(sdl_window, argv0);
    psx_window_fullscreen_reset(&s_window_fullscreen);
    // A failure here is only printed, and the start goes on with the window as it is.
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    refresh_host_display_cadence(1, 1);
    return -1;
}

namespace {

// Frame interpolation blends pictures only in the OpenGL renderer; asked of another, it says so
// instead of being dropped unseen.
void say_interpolation_needs_opengl()
{
    // Depends on g_gl_active and g_vk_active, so it is meaningful only after the renderers have
    // been tried.
    if (!g_frame_interpolation || g_gl_active) return;
    std::printf("quillfern: frame interpolation needs the OpenGL renderer; off with the %s renderer\n",
                g_vk_active ? "Vulkan" : "software");
}

} // namespace

int game_window_start_presentation(int backend)
{
    if (backend == PSX_RENDERER_OPENGL) start_opengl();
    if (backend == PSX_RENDERER_VULKAN) start_vulkan();
    // Covers both a request for software and a renderer that failed to start. The notice below
    // comes only after the fallback has worked, so a refused start does not claim that the game
    // goes on.
    if (!g_gl_active && !g_vk_active) {
        const int rc = start_software_presentation();
        if (rc != -1) return rc;
        if (backend == PSX_RENDERER_VULKAN)
            std::printf("quillfern: the Vulkan renderer could not start; the game goes on with the software "
                        "renderer\n");
    }
    say_interpolation_needs_opengl();
    log_present_cadence();
    return -1;
}

void game_window_hand_post_processing(void)
{
    gl_renderer_set_post_aa(static_cast<u32>(g_video_post_aa));
    gl_renderer_set_bloom(g_video_bloom);
    // An empty name is passed as null. Otherwise the pointer leads into g_video_post_shader and is
    // good only until that string changes.
    gl_renderer_set_post_shader(g_video_post_shader.empty() ? nullptr : g_video_post_shader.c_str());
}

void game_window_set_renderer_factory(PsxRendererFactory factory)
{
    s_renderer_factory = factory ? factory : psx_sdl_create_renderer;
}

void game_window_close(void)
{
    software_present_close();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    // Cleared so that a second close does not destroy the same window again.
    sdl_window = nullptr;
    g_gl_active = 0;
    g_vk_active = 0;
}

} // extern "C"
