// What the machine calls of vulkan/: the Vulkan renderer's table.
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"
#include "vulkan/gpu_vk_renderer.h"

void vulkan_wire_machine(void)
{
    g_gpu_hooks.vk_backend_get = vk_backend_get;
}
