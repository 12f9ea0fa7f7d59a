// The present pass: one full-screen triangle that samples the source image into the letterbox
// rectangle of a swapchain image. Its device objects live until shutdown; the render pass,
// pipeline, views and framebuffers follow the swapchain and are rebuilt lazily after it changes.
#include "vulkan/vk_core.h"
#include "vulkan/vk_shaders.h"

namespace vkr {

namespace {

// For every handle here null means not made yet. The init functions test that to build only what
// is missing, so each failure and release has to put null back.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// One set per frame slot, so that pointing a set at a new source does not touch the one a frame in
// flight is using.
VkDescriptorSet s_pp_ds[kFrameSlots]{};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
// Both depend on the swapchain format and go with the swapchain.
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Indexed by swapchain image and filled by image_target on first use.
VkImageView s_pp_views[kMaxSwapchainImages]{};
VkFramebuffer s_pp_fbs[kMaxSwapchainImages]{};

// Clamping to the edge keeps linear filtering at the border of the source from mixing in texels of
// the opposite side.
int make_sampler(VkFilter filter, VkSampler *out)
{
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (p_vkCreateSampler(s_dev, &info, nullptr, out) == VK_SUCCESS) return 1;
    *out = VK_NULL_HANDLE;
    return 0;
}

// One combined image and sampler for the fragment shader, at binding 0 through the zeroed struct.
// The pool holds exactly one set and one descriptor per frame slot, so there is no room for
// further sets.
int make_set_layout_and_pool(void)
{
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo dsl{};
    dsl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dsl.bindingCount = 1;
    dsl.pBindings = &binding;
    if (p_vkCreateDescriptorSetLayout(s_dev, &dsl, nullptr, &s_pp_dsl) != VK_SUCCESS) {
        s_pp_dsl = VK_NULL_HANDLE;
        return 0;
    }
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSlots};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = kFrameSlots;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (p_vkCreateDescriptorPool(s_dev, &pool, nullptr, &s_pp_pool) != VK_SUCCESS) {
        s_pp_pool = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

int make_sets_and_layout(void)
{
    // One layout is needed for each set, so this list has to grow with kFrameSlots, as does the
    // clearing of s_pp_ds in pp_release_device_objects.
    VkDescriptorSetLayout layouts[kFrameSlots] = {s_pp_dsl, s_pp_dsl};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = s_pp_pool;
    alloc.descriptorSetCount = kFrameSlots;
    alloc.pSetLayouts = layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &alloc, s_pp_ds) != VK_SUCCESS) return 0;
    // Four floats of 4 bytes each: the left, top, right and bottom source edges pushed by pp_draw.
    const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &s_pp_dsl;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    // Made last on purpose: a non-null pipeline layout is how pp_init_device_objects knows that
    // everything is complete.
    if (p_vkCreatePipelineLayout(s_dev, &pl, nullptr, &s_pp_pl) != VK_SUCCESS) {
        s_pp_pl = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// The clear on load covers the whole image and so paints the black bars; the triangle then fills
// only the letterbox rectangle. Since nothing of the old image is kept, it may start from
// UNDEFINED.
int make_render_pass(void)
{
    VkAttachmentDescription colour{};
    colour.format = s_sc_format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The overlays are copied onto the picture afterwards.
    colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2]{};
    // Makes the layout change wait for colour output, the stage at which the submission waits for
    // the acquire semaphore. Without it the change could happen before the image is available.
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Makes the finished picture visible to transfer commands, since the overlay copies in the
    // same command buffer write over it.
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &sub;
    info.dependencyCount = 2;
    info.pDependencies = deps;
    if (p_vkCreateRenderPass(s_dev, &info, nullptr, &s_pp_rp) == VK_SUCCESS) return 1;
    s_pp_rp = VK_NULL_HANDLE;
    return 0;
}

// There is no vertex input, because the three corners do not come from a buffer. Blending stays
// off through the zeroed attachment state, so the source replaces the cleared colour. The pipeline
// is built against s_pp_rp, which must exist first.
int make_pipeline(void)
{
    VkPipelineShaderStageCreateInfo stages[2];
    shader_stages(s_pp_vs, s_pp_fs, stages);
    VkPipelineVertexInputStateCreateInfo input{};
    input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    PipelineDescription description;
    describe_pipeline(&description, stages, &input, &blend, false, s_pp_pl, s_pp_rp);
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &description.info, nullptr, &s_pp_pipe) == VK_SUCCESS)
        return 1;
    s_pp_pipe = VK_NULL_HANDLE;
    return 0;
}

// The view and framebuffer of a swapchain image, made on its first use; 0 (entry cleared) when
// either cannot be made, so the next use tries again.
int image_target(u32 index)
{
    // The framebuffer is made after the view, so its presence alone shows that the entry is
    // complete.
    if (s_pp_fbs[index]) return 1;
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = s_sc_images[index];
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = s_sc_format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!s_pp_views[index] && p_vkCreateImageView(s_dev, &view, nullptr, &s_pp_views[index]) != VK_SUCCESS) {
        s_pp_views[index] = VK_NULL_HANDLE;
        return 0;
    }
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = s_pp_rp;
    fb.attachmentCount = 1;
    fb.pAttachments = &s_pp_views[index];
    fb.width = s_sc_extent.width;
    fb.height = s_sc_extent.height;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, &s_pp_fbs[index]) != VK_SUCCESS) {
        s_pp_fbs[index] = VK_NULL_HANDLE;
        p_vkDestroyImageView(s_dev, s_pp_views[index], nullptr);
        s_pp_views[index] = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Rewrites the set of this slot for every draw, as source and filter may change between frames. A
// set must not be updated while submitted work uses it; the fence wait in acquire_present ensures
// that. The source has to be in SHADER_READ_ONLY_OPTIMAL when the draw runs, and the callers move
// it there first.
void point_set_at(int slot, VkImageView source, int filter)
{
    VkDescriptorImageInfo image{};
    image.sampler = filter ? s_pp_lin : s_pp_near;
    image.imageView = source;
    image.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = s_pp_ds[slot];
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    p_vkUpdateDescriptorSets(s_dev, 1, &write, 0, nullptr);
}

} // namespace

// Builds in order of dependency and can be called every frame, as it returns at once when
// complete. After a failure the finished parts are kept and a later call carries on from them.
int pp_init_device_objects(void)
{
    if (s_pp_pl) return 1;
    if (!s_pp_vs) s_pp_vs = create_shader_module(kProgPresentVert);
    if (!s_pp_vs) return 0;
    if (!s_pp_fs) s_pp_fs = create_shader_module(kProgPresentFrag);
    if (!s_pp_fs) return 0;
    if (!s_pp_near && !make_sampler(VK_FILTER_NEAREST, &s_pp_near)) return 0;
    if (!s_pp_lin && !make_sampler(VK_FILTER_LINEAR, &s_pp_lin)) return 0;
    if (!s_pp_pool && !make_set_layout_and_pool()) return 0;
    return make_sets_and_layout();
}

// The pipeline is made last and marks the pair as complete. Both vanish in pp_release_swapchain,
// so the next frame builds them for the new format.
int pp_init_swapchain_objects(void)
{
    if (s_pp_pipe) return 1;
    if (!s_pp_rp && !make_render_pass()) return 0;
    return make_pipeline();
}

// Returns 0 only before the first command is recorded, which lets the caller blit into the same
// command buffer instead. On 1 the image is in TRANSFER_DST_OPTIMAL. Both init functions must have
// succeeded beforehand.
int pp_draw(VkCommandBuffer cb, u32 index, int slot, VkImageView source, int filter, const LetterboxRect &r,
            const float edges[4])
{
    if (index >= kMaxSwapchainImages || index >= s_sc_count) return 0;
    if (!image_target(index)) return 0;
    point_set_at(slot, source, filter);
    VkClearValue black{};
    black.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = s_pp_rp;
    begin.framebuffer = s_pp_fbs[index];
    // The whole image, not just the letterbox rectangle, because the clear has to reach the bars.
    begin.renderArea.extent = s_sc_extent;
    begin.clearValueCount = 1;
    begin.pClearValues = &black;
    p_vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // The viewport maps the full-screen triangle onto the letterbox rectangle. A triangle that
    // covers a rectangle sticks out beyond it, and the scissor cuts that part off so the bars stay
    // black.
    const VkViewport viewport{static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 - r.x0),
                              static_cast<float>(r.y1 - r.y0), 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    const VkRect2D scissor{{r.x0, r.y0}, {static_cast<u32>(r.x1 - r.x0), static_cast<u32>(r.y1 - r.y0)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0, nullptr);
    p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, edges);
    p_vkCmdDraw(cb, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(cb);
    return 1;
}

// True also when only the render pass was made and the pipeline failed.
int pp_swapchain_objects_exist(void) { return s_pp_pipe != VK_NULL_HANDLE || s_pp_rp != VK_NULL_HANDLE; }

// Counts finished framebuffers; since they are made on first use, this can be lower than the
// number of swapchain images.
int pp_image_targets_made(void)
{
    int n = 0;
    for (u32 i = 0; i < kMaxSwapchainImages; i++) n += s_pp_fbs[i] != VK_NULL_HANDLE;
    return n;
}

// Does not wait itself: the GPU must have finished with these objects, which recreate_swapchain
// ensures by idling the device. It has to run before the swapchain is destroyed, because the views
// refer to its images. A second call finds only null handles.
void pp_release_swapchain(void)
{
    if (!s_dev) return;
    for (u32 i = 0; i < kMaxSwapchainImages; i++) {
        if (s_pp_fbs[i]) p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
        if (s_pp_views[i]) p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
        s_pp_fbs[i] = VK_NULL_HANDLE;
        s_pp_views[i] = VK_NULL_HANDLE;
    }
    if (s_pp_pipe) p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
    if (s_pp_rp) p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
    s_pp_pipe = VK_NULL_HANDLE;
    s_pp_rp = VK_NULL_HANDLE;
}

void pp_release_device_objects(void)
{
    if (!s_dev) return;
    if (s_pp_pl) p_vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
    if (s_pp_pool) p_vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);
    if (s_pp_dsl) p_vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
    if (s_pp_near) p_vkDestroySampler(s_dev, s_pp_near, nullptr);
    if (s_pp_lin) p_vkDestroySampler(s_dev, s_pp_lin, nullptr);
    if (s_pp_vs) p_vkDestroyShaderModule(s_dev, s_pp_vs, nullptr);
    if (s_pp_fs) p_vkDestroyShaderModule(s_dev, s_pp_fs, nullptr);
    s_pp_pl = VK_NULL_HANDLE;
    s_pp_pool = VK_NULL_HANDLE;
    // Destroying the pool has already freed the sets, so their handles are only cleared.
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    s_pp_dsl = VK_NULL_HANDLE;
    s_pp_near = s_pp_lin = VK_NULL_HANDLE;
    s_pp_vs = s_pp_fs = VK_NULL_HANDLE;
}

} // namespace vkr
