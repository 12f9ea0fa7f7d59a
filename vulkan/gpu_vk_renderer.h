/* The Vulkan renderer's backend table. Plain C. */
#ifndef PSX_GPU_VK_RENDERER_H
#define PSX_GPU_VK_RENDERER_H

#include "core/psx_types.h"
#include "gpu/gpu_render.h"
PSX_EXTERN_C_BEGIN

GpuBackendOps *vk_backend_get(void);

PSX_EXTERN_C_END

#endif
