/* The Vulkan renderer's backend table. Plain C. */
#ifndef PSX_GPU_VK_RENDERER_H
#define PSX_GPU_VK_RENDERER_H

#include "core/psx_types.h"
#include "gpu/gpu_render.h"

typedef struct SDL_Window SDL_Window;
PSX_EXTERN_C_BEGIN

GpuBackendOps *vk_backend_get(void);
/* Presentation services that the host's cadence and game window call. */
int vk_renderer_init_context(SDL_Window *window);
void vk_renderer_set_present_mode(int interval);
/* After a state load: the whole CPU VRAM is uploaded again. */
void vk_renderer_restage_vram_after_savestate(void);
/* A black frame with the host overlays (the pause loops). */
void vk_renderer_present_blank(void);

PSX_EXTERN_C_END

#endif
