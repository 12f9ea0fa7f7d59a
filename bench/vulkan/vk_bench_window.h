// The hidden window the Vulkan benchmarks present to, on Mesa's lavapipe over the X display (run
// them under xvfb-run). Each bench keeps its own window, made on first use.
#pragma once

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "bench/gl/gl_bench_window.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"
#include "vulkan/gpu_vk_renderer.h"

namespace vk_bench {

// Null without a display or when SDL's video cannot start.
inline SDL_Window *lavapipe_window(const char *title, int width, int height)
{
    if (!std::getenv("DISPLAY")) return nullptr;
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
}

// The Vulkan renderer on a bench window over a VRAM of the bench's own, at scale 1 with the whole
// draw area and neutral colour modulation; shut down when the session ends. `ok` false without a
// window or when the renderer does not start.
class Session {
public:
    explicit Session(SDL_Window *window, bool patterned = false) : vram(1024 * 512, 0)
    {
        if (!window) return;
        if (patterned) gl_bench::fill_patterned(vram);
        const gl_bench::QuietStdout quiet;
        vkb_set_scale(1);
        vkb_init(vram.data());
        if (!vk_renderer_init_context(window)) return;
        vkb_set_draw_area(0, 0, 1023, 511);
        vkb_set_color_modulation(128, 128, 128, 0);
        ok = true;
    }
    ~Session()
    {
        const gl_bench::QuietStdout quiet;
        vk_renderer_shutdown();
        vkb_init(nullptr);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::vector<u16> vram;
    bool ok = false;
};

} // namespace vk_bench
