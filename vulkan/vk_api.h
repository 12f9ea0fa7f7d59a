// The Vulkan entry points of the renderer: one function pointer per function, named p_ and the
// Vulkan name, resolved by name at start-up through the loader that SDL opens. No Vulkan library
// is linked (the headers are compiled with VK_NO_PROTOTYPES), so the program starts on a machine
// without one. The lists keep the order in which the entries are resolved.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

// Resolved with a null instance; the last two are only required to exist.
#define PSX_VK_GLOBAL_ENTRIES(X)                                                                    \
    X(vkCreateInstance)                                                                             \
    X(vkEnumerateInstanceExtensionProperties)                                                      \
    X(vkEnumerateInstanceLayerProperties)

// Resolved with the instance.
#define PSX_VK_INSTANCE_ENTRIES(X)                                                                  \
    X(vkDestroyInstance)                                                                            \
    X(vkEnumeratePhysicalDevices)                                                                   \
    X(vkGetPhysicalDeviceProperties)                                                                \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                     \
    X(vkGetPhysicalDeviceMemoryProperties)                                                          \
    X(vkGetPhysicalDeviceFormatProperties)                                                          \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)                                                         \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                    \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                         \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)                                                    \
    X(vkCreateDevice)                                                                               \
    X(vkDestroySurfaceKHR)                                                                          \
    X(vkGetDeviceProcAddr)

// Resolved with the device.
#define PSX_VK_DEVICE_ENTRIES(X)                                                                    \
    X(vkDestroyDevice)                                                                              \
    X(vkGetDeviceQueue)                                                                             \
    X(vkDeviceWaitIdle)                                                                             \
    X(vkQueueWaitIdle)                                                                              \
    X(vkCreateSwapchainKHR)                                                                         \
    X(vkDestroySwapchainKHR)                                                                        \
    X(vkGetSwapchainImagesKHR)                                                                      \
    X(vkAcquireNextImageKHR)                                                                        \
    X(vkQueuePresentKHR)                                                                            \
    X(vkCreateImageView)                                                                            \
    X(vkDestroyImageView)                                                                           \
    X(vkCreateImage)                                                                                \
    X(vkDestroyImage)                                                                               \
    X(vkGetImageMemoryRequirements)                                                                 \
    X(vkBindImageMemory)                                                                            \
    X(vkCreateBuffer)                                                                               \
    X(vkDestroyBuffer)                                                                              \
    X(vkGetBufferMemoryRequirements)                                                                \
    X(vkBindBufferMemory)                                                                           \
    X(vkAllocateMemory)                                                                             \
    X(vkFreeMemory)                                                                                 \
    X(vkMapMemory)                                                                                  \
    X(vkUnmapMemory)                                                                                \
    X(vkCreateCommandPool)                                                                          \
    X(vkDestroyCommandPool)                                                                         \
    X(vkResetCommandPool)                                                                           \
    X(vkAllocateCommandBuffers)                                                                     \
    X(vkFreeCommandBuffers)                                                                         \
    X(vkBeginCommandBuffer)                                                                         \
    X(vkEndCommandBuffer)                                                                           \
    X(vkResetCommandBuffer)                                                                         \
    X(vkQueueSubmit)                                                                                \
    X(vkCreateSemaphore)                                                                            \
    X(vkDestroySemaphore)                                                                           \
    X(vkCreateFence)                                                                                \
    X(vkDestroyFence)                                                                               \
    X(vkWaitForFences)                                                                              \
    X(vkResetFences)                                                                                \
    X(vkCmdPipelineBarrier)                                                                         \
    X(vkCmdClearColorImage)                                                                         \
    X(vkCmdClearDepthStencilImage)                                                                  \
    X(vkCmdCopyBufferToImage)                                                                       \
    X(vkCmdCopyImageToBuffer)                                                                       \
    X(vkCmdBlitImage)                                                                               \
    X(vkCmdCopyImage)                                                                               \
    X(vkCreateRenderPass)                                                                           \
    X(vkDestroyRenderPass)                                                                          \
    X(vkCreateFramebuffer)                                                                          \
    X(vkDestroyFramebuffer)                                                                         \
    X(vkCreateShaderModule)                                                                         \
    X(vkDestroyShaderModule)                                                                        \
    X(vkCreatePipelineLayout)                                                                       \
    X(vkDestroyPipelineLayout)                                                                      \
    X(vkCreateGraphicsPipelines)                                                                    \
    X(vkCreateComputePipelines)                                                                     \
    X(vkDestroyPipeline)                                                                            \
    X(vkCreateDescriptorSetLayout)                                                                  \
    X(vkDestroyDescriptorSetLayout)                                                                 \
    X(vkCreateDescriptorPool)                                                                       \
    X(vkDestroyDescriptorPool)                                                                      \
    X(vkAllocateDescriptorSets)                                                                     \
    X(vkUpdateDescriptorSets)                                                                       \
    X(vkCreateSampler)                                                                              \
    X(vkDestroySampler)                                                                             \
    X(vkCmdBeginRenderPass)                                                                         \
    X(vkCmdEndRenderPass)                                                                           \
    X(vkCmdBindPipeline)                                                                            \
    X(vkCmdBindVertexBuffers)                                                                       \
    X(vkCmdBindDescriptorSets)                                                                      \
    X(vkCmdPushConstants)                                                                           \
    X(vkCmdSetViewport)                                                                             \
    X(vkCmdSetScissor)                                                                              \
    X(vkCmdSetStencilReference)                                                                     \
    X(vkCmdDispatch)                                                                                \
    X(vkCmdDraw)                                                                                    \
    X(vkCmdClearAttachments)

namespace vkr {

// Makes one declaration from one list name by token pasting: vkCreateFence becomes extern
// PFN_vkCreateFence p_vkCreateFence. The PFN_ types stay available under VK_NO_PROTOTYPES, which
// only drops the function prototypes. The macro brings its own semicolon, which is why the lists
// have no separators. A name added to a list is declared, defined, resolved and cleared with no
// other edit, but it also becomes mandatory: its resolver answers 0 when the lookup gives null. An
// entry the renderer can do without therefore has to stay outside the lists, with its own
// declaration, definition, lookup and reset.
#define PSX_VK_DECLARE_ENTRY(name) extern PFN_##name p_##name;
// The root of the whole lookup, and outside the lists because their entries are found by calling
// it. The resolvers call it without testing it, so it has to be non-null before
// vk_resolve_global_entries runs. From there the chain goes on by itself: it finds the global and
// the instance entries, and the last instance entry, vkGetDeviceProcAddr, finds the device
// entries. vk_clear_entries sets this pointer to null as well, so a new start after a clear has to
// store it again first; resolving straight after a clear would call through null.
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
// Outside the lists: resolved after them, for the one device feature the renderer needs.
extern PFN_vkGetPhysicalDeviceFeatures p_vkGetPhysicalDeviceFeatures;
// The three lists expand to one set of pointers for the whole program, not one per instance or
// device. Device entries come from vkGetDeviceProcAddr and may be used only with the device they
// were asked for, so resolving for another device replaces the set and the old device can no
// longer be used through it. Each pointer is null until its step has run, and calling it earlier
// is undefined behaviour. They are plain pointers without a lock: resolving or clearing must not
// overlap with another thread that calls through them.
PSX_VK_GLOBAL_ENTRIES(PSX_VK_DECLARE_ENTRY)
PSX_VK_INSTANCE_ENTRIES(PSX_VK_DECLARE_ENTRY)
PSX_VK_DEVICE_ENTRIES(PSX_VK_DECLARE_ENTRY)
#undef PSX_VK_DECLARE_ENTRY

// Each resolves its list in order through p_vkGetInstanceProcAddr (the device list through
// p_vkGetDeviceProcAddr) and stops at the first absent entry, logging "missing " and its name: 1
// when every entry was found, else 0.
int vk_resolve_global_entries(void);
// Needs a live instance, so the global step and p_vkCreateInstance come first. The surface
// functions in the list belong to VK_KHR_surface; that extension has to be enabled on the instance
// for their lookup to be relied on. A 0 does not undo anything. If
// vkGetPhysicalDeviceSurfaceSupportKHR, the seventh of thirteen, is absent, the six before it are
// set, it is null itself, and the six after it keep what they held, which is null on a first
// start. vkGetDeviceProcAddr is among those six, so the device step must not follow a 0.
int vk_resolve_instance_entries(VkInstance instance);
// Needs the instance step to have answered 1, which proves p_vkGetDeviceProcAddr is not null; it
// is called here untested. The swapchain functions and vkQueuePresentKHR belong to
// VK_KHR_swapchain, so a device made without that extension gets null for them and the answer is
// 0. A 0 can come as late as the last name, with every other entry already set, so a non-null
// pointer does not show that this step succeeded. The list also holds vkDestroyDevice: destroy the
// device before vk_clear_entries, which only nulls pointers and would take away the means to
// release it.
int vk_resolve_device_entries(VkDevice device);

// Forgets every entry (after shutdown, or a failed start-up).
void vk_clear_entries(void);

} // namespace vkr
