// Recording helpers shared by every operation of the renderer: layout transitions of the tracked
// images and the render pass over the scaled VRAM image.
#include "vulkan/vk_choice.h"
#include "vulkan/vk_core.h"

namespace vkr {

// Covers the first mip level and layer, the only ones these images use, and transfers no queue
// ownership.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                                   VkAccessFlags src_access, VkAccessFlags dst_access)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange.aspectMask = aspect;
    b.subresourceRange.levelCount = 1;
    b.subresourceRange.layerCount = 1;
    return b;
}

// Names both aspects because a combined depth-stencil image changes layout as a whole. The caller
// gives layouts and stages itself, as no layout variable is kept for this image.
void ds_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage, VkAccessFlags src_access,
                VkAccessFlags dst_access)
{
    const VkImageMemoryBarrier b = image_barrier(image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, from,
                                                 to, src_access, dst_access);
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Records a barrier only when the layout changes and then updates the tracked value at once. The
// value therefore describes the image at this point of the recording, so command buffers have to
// run in the order they were recorded. A call with the current layout orders nothing;
// attachment_self_barriers covers that case for the attachments.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout *layout, VkImageLayout target)
{
    if (*layout == target) return;
    const LayoutSync src = layout_source(*layout);
    const LayoutSync dst = layout_destination(target);
    const VkImageMemoryBarrier b =
        image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, *layout, target, src.access, dst.access);
    p_vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = target;
}

// Makes the writes of earlier passes visible to the stencil tests, loads and blending of the next
// one, with no layout change. Both images must already be in their attachment layouts.
void attachment_self_barriers(VkCommandBuffer cb, VkImage colour_image, VkImage ds_image)
{
    const VkImageMemoryBarrier ds = image_barrier(
        ds_image, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &ds);
    const VkImageMemoryBarrier colour = image_barrier(
        colour_image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &colour);
}

// Passes no clear values, since neither attachment of s_rpass is loaded with a clear.
void begin_pass_on(VkCommandBuffer cb, VkFramebuffer framebuffer, VkExtent2D extent)
{
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = s_rpass;
    begin.framebuffer = framebuffer;
    begin.renderArea.extent = extent;
    p_vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
}

// The caller first brings s_vram_img to COLOR_ATTACHMENT_OPTIMAL, as copy_on_gpu does, because the
// render pass expects that layout at its start. The barriers have to be recorded before the pass
// begins.
void begin_geo_pass(VkCommandBuffer cb)
{
    attachment_self_barriers(cb, s_vram_img, s_ds_img);
    begin_pass_on(cb, s_fbo, target_extent(kTargetVram, s_scale));
}

} // namespace vkr
