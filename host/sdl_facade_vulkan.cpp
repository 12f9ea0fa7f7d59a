#include "host/sdl_facade_vulkan.h"

namespace {

constexpr unsigned kMaxInstanceExtensions = 16;
const char *s_extensions[kMaxInstanceExtensions];

} // namespace

extern "C" {

int psx_sdl_vulkan_load_library(const char *path) { return SDL_Vulkan_LoadLibrary(path) == 0 ? 1 : 0; }

void psx_sdl_vulkan_unload_library(void) { SDL_Vulkan_UnloadLibrary(); }

void *psx_sdl_vulkan_get_instance_proc_addr(void) { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }

const char *const *psx_sdl_vulkan_get_instance_extensions(Uint32 *count)
{
    unsigned n = 0;
    *count = 0;
    // SDL2 calls into the video driver without asking whether it has Vulkan at all; only a driver
    // with Vulkan loads the loader.
    if (!SDL_Vulkan_GetVkGetInstanceProcAddr()) return nullptr;
    // SDL2 wants no window for this since 2.0.8; it asks the video driver, not the window.
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr) || n == 0) return nullptr;
    // SDL2 refuses an array shorter than its list (it names two on X11 and Wayland), so a longer
    // list reads as none.
    if (n > kMaxInstanceExtensions) return nullptr;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, s_extensions)) return nullptr;
    *count = n;
    return s_extensions;
}

int psx_sdl_vulkan_create_surface(SDL_Window *window, VkInstance instance, const void *allocator,
                                  VkSurfaceKHR *surface)
{
    if (allocator) {
        SDL_SetError("SDL2 takes no allocator for a Vulkan surface");
        return 0;
    }
    if (!window) {
        SDL_SetError("no window for the Vulkan surface");
        return 0;
    }
    return SDL_Vulkan_CreateSurface(window, instance, surface) ? 1 : 0;
}

} // extern "C"
