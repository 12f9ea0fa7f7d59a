/* The Vulkan half of the SDL2 facade (see sdl_facade.h): the loader, the instance extensions the
 * window system needs and the window surface, in SDL3's shape where SDL2 differs.
 *
 * - SDL3 answers true/false where SDL2 answers 0/-1 or SDL_bool: these answer 1 on success and 0
 *   on failure, with SDL_GetError saying why.
 * - SDL3's SDL_Vulkan_GetInstanceExtensions takes no window and hands out SDL's own array; SDL2
 *   fills the caller's array, so the names are kept here (at most 16) until the next call.
 * - SDL3's SDL_Vulkan_CreateSurface takes an allocator; SDL2 has none, so only null is accepted.
 * - SDL2 already loads the Vulkan library when a window is made with SDL_WINDOW_VULKAN and refuses
 *   the window when that fails.
 *
 * Plain C. */
#ifndef PSX_SDL_FACADE_VULKAN_H
#define PSX_SDL_FACADE_VULKAN_H

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* SDL_Vulkan_LoadLibrary: the Vulkan loader at path, or SDL's default (SDL_VULKAN_LIBRARY, then the
 * system's) for null. Each success wants one psx_sdl_vulkan_unload_library. 1 on success. */
int psx_sdl_vulkan_load_library(const char *path);

/* SDL_Vulkan_UnloadLibrary. */
void psx_sdl_vulkan_unload_library(void);

/* SDL_Vulkan_GetVkGetInstanceProcAddr: the loader's vkGetInstanceProcAddr, null when no loader is
 * loaded. */
void *psx_sdl_vulkan_get_instance_proc_addr(void);

/* SDL_Vulkan_GetInstanceExtensions: the instance extensions the window system needs, *count of
 * them; null (count 0) when SDL cannot say. Valid until the next call. */
const char *const *psx_sdl_vulkan_get_instance_extensions(Uint32 *count);

/* SDL_Vulkan_CreateSurface: a surface for the window on the instance; allocator must be null. 1 on
 * success. */
int psx_sdl_vulkan_create_surface(SDL_Window *window, VkInstance instance, const void *allocator,
                                  VkSurfaceKHR *surface);

PSX_EXTERN_C_END

#endif
