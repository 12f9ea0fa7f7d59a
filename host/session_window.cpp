// The renderer the session asks for (right after the BIOS is loaded) and, once SDL, input and
// audio are up, the game window with the presentation objects of the backend that starts, or the
// headless variants without one. Ends by installing the host frame on the guest's VBlank.
#include <SDL2/SDL.h>

#include <cstdio>
#include <string>

#include "debug/latency_ring.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "host/game_window.h"
#include "host/host_enhancements.h"
#include "host/host_frame.h"
#include "host/menu_host.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "host/program_paths.h"
#include "host/run_modes.h"
#include "host/session_services.h"
#include "host/software_present.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "netplay/mod_netplay.h"

namespace {

constexpr int kHiddenGlWidth = 640;
constexpr int kHiddenGlHeight = 480;
constexpr double kNtscFps = 59.94;

// The backend of this session, as the request settled it.
int s_session_backend = PSX_RENDERER_SOFTWARE;

const char *presenting_backend_name()
{
    return g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software";
}

void hidden_gl_teardown()
{
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    if (s_headless_gl_window) SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    SDL_Quit();
}

// A headless run that validates OpenGL in a window nobody sees; no fallback, no refusal record.
int start_hidden_opengl()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "quillfern: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
        return 1;
    }
    configure_core_gl_context_attributes();
    s_headless_gl_window = SDL_CreateWindow("quillfern hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, kHiddenGlWidth, kHiddenGlHeight,
                                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "quillfern: hidden OpenGL window failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    gl_renderer_set_swap_interval(0);
    game_window_hand_post_processing();
    g_gl_active = gl_renderer_init_context(s_headless_gl_window) ? 1 : 0;
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    if (!g_gl_active || gr_backend() != GR_OPENGL || !hidden) {
        std::fprintf(stderr, "quillfern: hidden OpenGL validation unavailable; refusing fallback\n");
        hidden_gl_teardown();
        return 1;
    }
    if (!psx_netplay_fixed_scale()) g_video_scale = std::max(1, gr_scale());
    host_enhancements_report_resolution(std::max(1, gr_scale()));
    gl_renderer_set_interpolation(0, 0, 0.0, 0.0, kNtscFps);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("quillfern: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return kStartGoesOn;
}

int start_headless()
{
    if (!g_headless_opengl) {
        std::printf("quillfern: headless frontend enabled\n");
        return kStartGoesOn;
    }
    return start_hidden_opengl();
}

int start_window(const HostStartup &start)
{
    if (const int code = game_window_open(start.game.window_title.c_str(), argv0_of(start), s_session_backend);
        code != kStartGoesOn)
        return code;
    if (const int code = game_window_start_presentation(s_session_backend); code != kStartGoesOn) return code;
    latency_ring_set_backend(presenting_backend_name());
    latency_ring_set_present_mode(present_effective_swap_interval());
    return kStartGoesOn;
}

} // namespace

int startup_choose_renderer_backend(HostStartup &start)
{
    const bool netplay = start.netplay.enabled != 0;
    const int renderer = g_headless && g_headless_opengl ? PSX_RENDERER_OPENGL : g_video_renderer;
    const PsxBackendRequest request = psx_backend_request(g_video_renderer, g_headless, g_headless_opengl, netplay,
                                                          netplay ? psx_mod_netplay_renderer_allowed(renderer) : 1);
    if (request.exit_code == 1) {
        std::fputs(request.lines[0], stderr);
        return 1;
    }
    s_netplay_gl_present = request.dual_raster;
    // Outside netplay OpenGL shows its own surface (internal resolution, filters, wide surfaces);
    // only a netplay simulation at native scale without the dual raster presents the CPU copy.
    if (request.native_scale) g_gl_fbo_present = request.dual_raster;
    s_netplay_sim_native_scale = request.native_scale;
    gl_renderer_set_cpu_auth_dual(request.dual_raster);
    for (const char *line : request.lines)
        if (line) std::fputs(line, stdout);
    gr_set_backend(request.backend);
    s_session_backend = request.backend;
    return kStartGoesOn;
}

int startup_create_window(HostStartup &start)
{
    present_shot_set_captures_dir((exe_dir_from_argv(argv0_of(start)) / "captures").string().c_str());
    const int code = g_headless ? start_headless() : start_window(start);
    if (code != kStartGoesOn) return code;
    if (start.netplay.enabled && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported()) {
        std::fprintf(stderr, "quillfern: this title's netplay profile requires OpenGL retained texture banks; the "
                             "backend is unavailable\n");
        return 1;
    }
    if (!g_headless) menu_host_attach(sdl_window, start.game.title.c_str(), argv0_of(start));
    gpu_set_vblank_callback(sdl_vblank_present);
    return kStartGoesOn;
}
