// The hooks of the GPU (see gpu/gpu_hooks.h): zero-filled until the floors above wire them.
#include "gpu/gpu_hooks.h"

GpuHooks g_gpu_hooks;
