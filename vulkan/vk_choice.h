// The decisions of the Vulkan renderer's start-up and pipelines as pure functions of what the
// driver reported: the swapchain's format, size, image count and present mode, the depth-stencil
// format, the sizes of the render targets, the pipeline cache's index, the blend and stencil
// states of a pipeline, and the stages and accesses of a layout transition.
#pragma once

#include "core/psx_types.h"
#include "vulkan/vk_api.h"

namespace vkr {

// The first B8G8R8A8_UNORM with the sRGB-nonlinear colour space, else the first listed (index 0).
u32 choose_surface_format(const VkSurfaceFormatKHR *formats, u32 count);
// The surface's current extent, or the window's size in pixels when the window system leaves the
// size to the swapchain (width 0xFFFFFFFF). Not clamped to the surface limits.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR &caps, int window_w, int window_h);
// The surface minimum plus one, lowered to the maximum when there is one (0 = no limit).
u32 choose_image_count(const VkSurfaceCapabilitiesKHR &caps);
// MAILBOX for a nonzero interval, IMMEDIATE for 0, when the surface lists it; else FIFO.
VkPresentModeKHR choose_present_mode(int interval, const VkPresentModeKHR *modes, u32 count);
// D24_UNORM_S8_UINT when its optimal tiling can be a depth-stencil attachment, else
// D32_SFLOAT_S8_UINT when that can, else D24_UNORM_S8_UINT anyway (its creation then says why).
VkFormat choose_ds_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal);

// The render targets made at start-up.
enum VkTarget { kTargetVram, kTargetRaw, kTargetDepthStencil, kTargetScratch, kTargetUpload, kTargetCount };
// The scaled ones are 1024·S x 512·S; the raw mirror and the upload image stay at native size.
VkExtent2D target_extent(int target, int scale);

// ((kind x 10 + blend) x 3 + stencil mode) x 2 + colour writes off; -1 outside the table.
int pipeline_cache_index(int kind, int blend, int stencil_mode, int no_color_write);

// The colour blending of a blend slot (0 opaque, 1-4 the console's modes 0-3); alpha always takes
// the source.
struct BlendRow {
    VkBool32 enable;
    VkBlendFactor src, dst;
    VkBlendOp op;
    float constant;
};
BlendRow blend_row(int blend);
// The stencil state of a stencil mode (front and back alike): 0 always pass and replace with the
// reference, 1 pass where equal and keep, 2 pass where equal and invert.
VkStencilOpState stencil_state(int stencil_mode);

// Stage and access that a transition from (source) or to (destination) a layout waits on.
struct LayoutSync {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};
LayoutSync layout_source(VkImageLayout layout);
LayoutSync layout_destination(VkImageLayout layout);

} // namespace vkr
