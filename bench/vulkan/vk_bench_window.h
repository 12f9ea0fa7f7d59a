// The hidden window the Vulkan benchmarks present to, on Mesa's lavapipe over the X display (run
// them under xvfb-run). Each bench keeps its own window, made on first use.
#pragma once

#include <SDL2/SDL.h>

#include <cstdlib>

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

} // namespace vk_bench
