/* The Vulkan renderer's backend table. Plain C. */
#ifndef PSX_GPU_VK_RENDERER_H
#define PSX_GPU_VK_RENDERER_H

#include "core/psx_types.h"
#include "gpu/gpu_render.h"

typedef struct SDL_Window SDL_Window;
PSX_EXTERN_C_BEGIN

/* The backend table: slot 0 names it "vulkan"; slots 12 and 40 to 45 are empty. It can be handed
 * out before the context exists; its operations reach the GPU only once the context is up. */
extern const GpuBackendOps VK_BACKEND;
const GpuBackendOps *vk_backend_get(void);
/* The swap interval of the next swapchain (0 none, 1 vertical sync, -1 adaptive); the host calls
 * it before start-up and whenever its cadence changes. */
void vk_renderer_set_present_mode(int interval);
/* Brings up the loader (through SDL), instance, surface, device, swapchain, VRAM image, render
 * targets and pipelines on the window: 1 when ready, else 0 after one "quillfern: vulkan: ..."
 * line, with everything it made released (the host then uses the software renderer). */
int vk_renderer_init_context(SDL_Window *window);
/* Releases everything the start-up made; nothing without a device, so a second call is harmless. */
void vk_renderer_shutdown(void);
/* The CPU copy of VRAM takes what the GPU drew (nothing when nothing was drawn since the last
 * time, when the renderer is not up, or during netplay, which only forgets that it was stale). */
void vk_renderer_sync_cpu(void);
/* The newest min(n, 256) performance records, oldest first, as a JSON array in buffer (cut at
 * capacity); answers the length of the text. */
int vk_perf_json(char *buffer, int capacity, unsigned n);
/* After a state load: the whole CPU VRAM is uploaded again. */
void vk_renderer_restage_vram_after_savestate(void);
/* The display aspect of later presents; a part of 0 or less gives 4:3. */
void vk_renderer_set_display_aspect(int num, int den);
/* Shows the VRAM rectangle (native pixels) letterboxed in the window, linear when filter is
 * nonzero, at 4:3 when force_4_3 is nonzero: 0 only before start-up, else 1 (also when the frame
 * had to be dropped). */
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_4_3);
/* Shows rows y .. y + h of the wide surface of VRAM base base_x; 0 when there is none (the caller
 * then presents VRAM), else 1. */
int vk_renderer_present_wide(int base_x, int y, int h, int filter);
/* Shows a w x h picture of 0xAARRGGBB pixels (rows top first, no padding); black without one. */
void vk_renderer_present_cpu(const u32 *pixels, int w, int h, int filter, int force_4_3);
/* A black frame with the host overlays (the pause loops). */
void vk_renderer_present_blank(void);

PSX_EXTERN_C_END

#endif
