/*
 * Turns what the driver reported, or a small mode number, into a choice, without calling Vulkan or
 * keeping state, so equal arguments give equal results. When a swapchain is made, create_swapchain
 * asks for the format, the extent, the image count and the present mode in that order, and
 * swapchain_fits_window asks choose_extent again to learn what a rebuild would yield. The switch
 * functions answer an unlisted value with their default row, whereas pipeline_cache_index rejects
 * it.
 */
#include "vulkan/vk_choice.h"

#include <algorithm>

namespace vkr {

namespace {

constexpr u32 kUndefinedExtent = 0xFFFFFFFFu;
// The three sizes and the colour-write flag span 3 x 10 x 3 x 2 = 180 entries, so an array indexed
// by pipeline_cache_index needs that many.
constexpr int kPipelineKinds = 3;
constexpr int kBlendSlots = 10;
constexpr int kStencilModes = 3;

} // namespace

u32 choose_surface_format(const VkSurfaceFormatKHR *formats, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return i;
    // A count of 0 also ends here, so the caller's array needs at least one element even then.
    return 0;
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR &caps, int window_w, int window_h)
{
    // Testing the width is enough, because Vulkan sets both dimensions to the special value
    // together.
    if (caps.currentExtent.width != kUndefinedExtent) return caps.currentExtent;
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    return VkExtent2D{static_cast<u32>(std::max(window_w, 0)), static_cast<u32>(std::max(window_h, 0))};
}

u32 choose_image_count(const VkSurfaceCapabilitiesKHR &caps)
{
    // With a minimum of 2, a maximum of 0 or 3 gives 3 images and a maximum of 2 gives 2.
    const u32 count = caps.minImageCount + 1;
    return caps.maxImageCount != 0 ? std::min(count, caps.maxImageCount) : count;
}

VkPresentModeKHR choose_present_mode(int interval, const VkPresentModeKHR *modes, u32 count)
{
    const VkPresentModeKHR wanted = interval != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    // FIFO needs no search, since Vulkan requires every surface that can present to support it; an
    // empty list therefore also works.
    return std::find(modes, modes + count, wanted) != modes + count ? wanted : VK_PRESENT_MODE_FIFO_KHR;
}

VkFormat choose_ds_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal)
{
    if (d24_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

VkExtent2D target_extent(int target, int scale)
{
    const bool native = target == kTargetRaw || target == kTargetUpload;
    const u32 s = native ? 1u : static_cast<u32>(scale);
    return VkExtent2D{1024u * s, 512u * s};
}

int pipeline_cache_index(int kind, int blend, int stencil_mode, int no_color_write)
{
    // Each part is checked by itself, because a bad one could still give an index inside the
    // table: kind 0 with blend 10 would land on kind 1 with blend 0.
    if (kind < 0 || kind >= kPipelineKinds || blend < 0 || blend >= kBlendSlots || stencil_mode < 0 ||
        stencil_mode >= kStencilModes)
        return -1;
    // Kind 1, blend 2, stencil mode 1 with colour writes off gives ((10 + 2) x 3 + 1) x 2 + 1 =
    // 75; the highest index is 179.
    return ((kind * kBlendSlots + blend) * kStencilModes + stencil_mode) * 2 + (no_color_write ? 1 : 0);
}

BlendRow blend_row(int blend)
{
    // For a source channel of 200 over a stored 100, slot 1 gives 150, slot 2 gives 255 (300
    // clamped), slot 3 gives 0 (100 - 200 clamped) and slot 4 gives 150. Slots 2 and 3 do not use
    // the constant.
    switch (blend) {
    case 1: return {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f};
    case 2: return {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f};
    case 3: return {VK_TRUE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f};
    case 4: return {VK_TRUE, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f};
    default: return {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 1.0f};
    }
}

VkStencilOpState stencil_state(int stencil_mode)
{
    VkStencilOpState s{};
    s.failOp = VK_STENCIL_OP_KEEP;
    s.depthFailOp = VK_STENCIL_OP_KEEP;
    // Both masks are 1, so only bit 0 of the stencil value is compared or changed.
    s.compareMask = 1;
    s.writeMask = 1;
    s.reference = 0;
    switch (stencil_mode) {
    case 1:
        s.compareOp = VK_COMPARE_OP_EQUAL;
        s.passOp = VK_STENCIL_OP_KEEP;
        break;
    case 2:
        s.compareOp = VK_COMPARE_OP_EQUAL;
        // With reference 0, the first fragment at a pixel finds 0, passes and flips the bit to 1;
        // a second one there then fails the test.
        s.passOp = VK_STENCIL_OP_INVERT;
        break;
    default:
        s.compareOp = VK_COMPARE_OP_ALWAYS;
        s.passOp = VK_STENCIL_OP_REPLACE;
        break;
    }
    return s;
}

LayoutSync layout_source(VkImageLayout layout)
{
    switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    default: // undefined, and the depth-stencil layouts
        // Waits on nothing earlier, which suits an undefined layout, whose contents are discarded.
        return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

// Gives the same pairs as layout_source for the five named layouts. Only the default differs: it
// holds back all later commands instead of waiting on none.
LayoutSync layout_destination(VkImageLayout layout)
{
    switch (layout) {
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    default:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0};
    }
}

} // namespace vkr
