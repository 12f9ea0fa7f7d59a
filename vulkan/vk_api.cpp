/*
 * Holds the storage of the renderer's Vulkan function pointers, and fills or clears it by
 * expanding the lists of vk_api.h. The steps build on each other: global entries serve to create
 * the instance, and instance entries serve to create the device and supply p_vkGetDeviceProcAddr,
 * which the device step calls. p_vkGetInstanceProcAddr must be set before the first step, since
 * nothing here looks it up.
 */
#include "vulkan/vk_api.h"

#include <string>

#include "vulkan/vk_core.h"

namespace vkr {

#define PSX_VK_DEFINE_ENTRY(name) PFN_##name p_##name = nullptr;
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkGetPhysicalDeviceFeatures p_vkGetPhysicalDeviceFeatures = nullptr;
PSX_VK_GLOBAL_ENTRIES(PSX_VK_DEFINE_ENTRY)
PSX_VK_INSTANCE_ENTRIES(PSX_VK_DEFINE_ENTRY)
PSX_VK_DEVICE_ENTRIES(PSX_VK_DEFINE_ENTRY)
#undef PSX_VK_DEFINE_ENTRY

namespace {

int found_or_logged(PFN_vkVoidFunction entry, const char *name)
{
    if (entry) return 1;
    vk_log((std::string("missing ") + name).c_str());
    return 0;
}

} // namespace

// The return sits inside the macro, so it leaves the resolver itself; entries already stored stay
// set.
#define PSX_VK_RESOLVE_INSTANCE(name)                                                               \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(instance, #name));             \
    if (!found_or_logged(reinterpret_cast<PFN_vkVoidFunction>(p_##name), #name)) return 0;
#define PSX_VK_RESOLVE_DEVICE(name)                                                                 \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(device, #name));                 \
    if (!found_or_logged(reinterpret_cast<PFN_vkVoidFunction>(p_##name), #name)) return 0;

int vk_resolve_global_entries(void)
{
    // The macro's body uses a variable named instance, so the null handle must carry that name.
    const VkInstance instance = VK_NULL_HANDLE;
    PSX_VK_GLOBAL_ENTRIES(PSX_VK_RESOLVE_INSTANCE)
    return 1;
}

int vk_resolve_instance_entries(VkInstance instance)
{
    PSX_VK_INSTANCE_ENTRIES(PSX_VK_RESOLVE_INSTANCE)
    return 1;
}

int vk_resolve_device_entries(VkDevice device)
{
    PSX_VK_DEVICE_ENTRIES(PSX_VK_RESOLVE_DEVICE)
    return 1;
}

#undef PSX_VK_RESOLVE_INSTANCE
#undef PSX_VK_RESOLVE_DEVICE

void vk_clear_entries(void)
{
#define PSX_VK_CLEAR_ENTRY(name) p_##name = nullptr;
    p_vkGetInstanceProcAddr = nullptr;
    // In no list, so the expansions below would leave it set.
    p_vkGetPhysicalDeviceFeatures = nullptr;
    PSX_VK_GLOBAL_ENTRIES(PSX_VK_CLEAR_ENTRY)
    PSX_VK_INSTANCE_ENTRIES(PSX_VK_CLEAR_ENTRY)
    PSX_VK_DEVICE_ENTRIES(PSX_VK_CLEAR_ENTRY)
#undef PSX_VK_CLEAR_ENTRY
}

} // namespace vkr
