// The GPU objects that drawing needs besides the VRAM image, made once at start-up: the raw
// mirror, the depth-stencil image whose stencil carries the mask bit, the scratch and upload
// images, the render pass and framebuffer over the scaled VRAM, the sampler, the descriptor
// objects, the pipeline layouts, the shader modules, the pack pipeline and the two vertex rings;
// and the cache of graphics pipelines, built on first request.
#include <algorithm>

#include "vulkan/vk_choice.h"
#include "vulkan/vk_core.h"
#include "vulkan/vk_shaders.h"

namespace vkr {

// A null handle means that the object does not exist. Teardown relies on this to work after a
// partly failed start.
VkImageView s_vram_view = VK_NULL_HANDLE;
VkImage s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE, s_scratch_img = VK_NULL_HANDLE,
        s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE, s_scratch_mem = VK_NULL_HANDLE,
               s_up_mem = VK_NULL_HANDLE;
VkImageView s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE, s_scratch_view = VK_NULL_HANDLE,
            s_up_view = VK_NULL_HANDLE;
// The layouts img_to tracks. The depth-stencil image has no entry because it stays in its
// attachment layout once clear_raw_and_stencil has run.
VkImageLayout s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkFormat s_ds_format = VK_FORMAT_UNDEFINED;
VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool s_dpool = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
// Allocated together at start-up from the one shared layout, so a blit needs no allocation of its
// own.
VkDescriptorSet s_ds_blit_ring[kBlitSets]{};
int s_ds_blit_idx = 0;
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
               s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
VkPipeline s_pipe_pack = VK_NULL_HANDLE;
// Indexed by pipeline_cache_index; a null entry has not been built yet, or its build failed.
VkPipeline s_pipe_cache[kPipelineCacheSize]{};
VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
// Mapped addresses of the two vertex buffers, valid until their memory is freed.
void *s_vmap = nullptr, *s_tmap = nullptr;
// Counted in vertices, not bytes. The base is where the open batch starts and the count is its
// length, so a base can be given to a draw as its first vertex.
u32 s_vbase = 0, s_vcount = 0, s_tbase = 0, s_tcount = 0;

namespace {

// These sizes have to match the data pushed: three floats for geometry, the twelve fields of
// BlitPush for blits and three integers for the pack pass. A push larger than the declared range
// is invalid in Vulkan.
constexpr u32 kPushBytesGeo = 12;
constexpr u32 kPushBytesTex = 48;
constexpr u32 kPushBytesBlit = 48;
constexpr u32 kPushBytesPack = 12;
// One set for textured drawing, one for packing, and the remaining 64 for the blit ring. If
// kBlitSets grows beyond that, this has to grow with it.
constexpr u32 kDescriptorSets = 66;

// Returns 0 so that a failing step can log and leave in one statement.
int fail(const char *message)
{
    vk_log(message);
    return 0;
}

// The base level and layer stay 0, which together with the counts of 1 covers these single-level
// images completely.
VkImageSubresourceRange whole(VkImageAspectFlags aspect)
{
    VkImageSubresourceRange range{};
    range.aspectMask = aspect;
    range.levelCount = 1;
    range.layerCount = 1;
    return range;
}

// The VRAM image has to exist already; only its view is made here. The format must equal that of
// colour attachment 0 in the render pass.
int create_vram_view(void)
{
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = s_vram_img;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.subresourceRange = whole(VK_IMAGE_ASPECT_COLOR_BIT);
    if (p_vkCreateImageView(s_dev, &info, nullptr, &s_vram_view) != VK_SUCCESS) {
        s_vram_view = VK_NULL_HANDLE;
        return fail("vram image view failed");
    }
    return 1;
}

// Gives 0 for a format that the device does not support with optimal tiling.
VkFormatFeatureFlags optimal_features(VkFormat format)
{
    VkFormatProperties props{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, format, &props);
    return props.optimalTilingFeatures;
}

// Makes the images in turn and stops at the first failure, leaving the earlier ones for
// destroy_render_targets. The scale must be settled beforehand, since the extents are derived from
// it.
int create_images(void)
{
    const VkExtent2D raw = target_extent(kTargetRaw, s_scale), ds = target_extent(kTargetDepthStencil, s_scale),
                     scratch = target_extent(kTargetScratch, s_scale), up = target_extent(kTargetUpload, s_scale);
    // The mirror needs all four uses: storage for the pack pass, sampling for textured drawing,
    // transfer source for the download and transfer destination for the first clear.
    if (!make_image(VK_FORMAT_R16_UINT, raw.width, raw.height,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    // Has to be stored before create_render_pass, which gives the same format to attachment 1.
    // Vulkan guarantees that at least one of the two candidates can serve as a depth-stencil
    // attachment.
    s_ds_format = choose_ds_format(optimal_features(VK_FORMAT_D24_UNORM_S8_UINT),
                                   optimal_features(VK_FORMAT_D32_SFLOAT_S8_UINT));
    if (!make_image(s_ds_format, ds.width, ds.height,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    // Both images are filled by transfers and then sampled by a blit; they are never drawn into.
    const VkImageUsageFlags copy_source = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    return make_image(VK_FORMAT_R8G8B8A8_UNORM, scratch.width, scratch.height, copy_source, VK_IMAGE_ASPECT_COLOR_BIT,
                      &s_scratch_img, &s_scratch_mem, &s_scratch_view) &&
           make_image(VK_FORMAT_R8G8B8A8_UNORM, up.width, up.height, copy_source, VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img,
                      &s_up_mem, &s_up_view);
}

// Gives both images defined contents and their resting layouts before anything uses them. The
// commands are only recorded here, and create_render_targets submits them with its sync.
void clear_raw_and_stencil(void)
{
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) return;
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour = whole(VK_IMAGE_ASPECT_COLOR_BIT);
    p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Starting from UNDEFINED discards the old contents, which is fine as the clear replaces them.
    // There is no earlier work to wait for, hence the top-of-pipe stage and no source access.
    ds_barrier(cb, s_ds_img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    // Stencil 0 everywhere means that no pixel starts with its mask bit set.
    const VkClearDepthStencilValue depth_stencil{0.0f, 0};
    const VkImageSubresourceRange both = whole(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    p_vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &depth_stencil, 1, &both);
    // Leaves the image in the layout that the render pass names as both its initial and its final
    // one.
    ds_barrier(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    s_work_pending = 1;
}

// Describes a pass that adds to what is there: colour and stencil are loaded and stored, so many
// short passes build up one picture. Initial and final layouts are equal, so the images must be in
// them before the pass begins.
int create_render_pass(void)
{
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[1].format = s_ds_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth is neither loaded nor kept because the pipelines enable only the stencil test.
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_stencil{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    subpass.pDepthStencilAttachment = &depth_stencil;
    // No subpass dependencies are given, so the ordering between passes rests on barriers recorded
    // outside them.
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    if (p_vkCreateRenderPass(s_dev, &info, nullptr, &s_rpass) != VK_SUCCESS) {
        s_rpass = VK_NULL_HANDLE;
        return fail("render pass failed");
    }
    return 1;
}

// Needs the render pass and both views, so it runs after create_render_pass and create_images.
int create_framebuffer_and_sampler(void)
{
    const VkExtent2D size = target_extent(kTargetVram, s_scale);
    if (!make_pass_framebuffer(s_vram_view, s_ds_view, size, &s_fbo)) return fail("framebuffer failed");
    VkSamplerCreateInfo samp{};
    samp.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering is required, not just a matter of looks: the mirror has an integer format,
    // which Vulkan cannot filter linearly.
    samp.magFilter = VK_FILTER_NEAREST;
    samp.minFilter = VK_FILTER_NEAREST;
    samp.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samp.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samp.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samp.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samp.minLod = 0.0f;
    samp.maxLod = 0.0f;
    if (p_vkCreateSampler(s_dev, &samp, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        return fail("sampler failed");
    }
    return 1;
}

// The handle is set to null on failure, since Vulkan leaves it undefined and teardown would
// otherwise try to destroy it.
int create_set_layout(const VkDescriptorSetLayoutBinding *bindings, u32 count, VkDescriptorSetLayout *layout,
                      const char *failure)
{
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    if (p_vkCreateDescriptorSetLayout(s_dev, &info, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return fail(failure);
    }
    return 1;
}

VkDescriptorSetLayoutBinding binding(u32 index, VkDescriptorType type, VkShaderStageFlags stages)
{
    VkDescriptorSetLayoutBinding b{};
    b.binding = index;
    b.descriptorType = type;
    b.descriptorCount = 1;
    b.stageFlags = stages;
    return b;
}

// Allocates every set or none, and nulls them all on failure. The pool was not made for freeing
// single sets, so they live until it is destroyed.
int allocate_sets(const VkDescriptorSetLayout *layouts, u32 count, VkDescriptorSet *sets, const char *failure)
{
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = s_dpool;
    info.descriptorSetCount = count;
    info.pSetLayouts = layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &info, sets) != VK_SUCCESS) {
        std::fill(sets, sets + count, nullptr);
        return fail(failure);
    }
    return 1;
}

// Points the two fixed sets at their images once, as views and sets have the same lifetime. The
// layouts written here are promises: the mirror must be in SHADER_READ_ONLY when textures are
// sampled and in GENERAL when it is packed, which is why pack_flush switches it back and forth.
void write_fixed_sets(void)
{
    const VkDescriptorImageInfo raw_sampled{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo vram_sampled{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo raw_storage{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[3]{};
    const VkDescriptorSet sets[3] = {s_ds_tex, s_ds_pack, s_ds_pack};
    // Entry by entry: the mirror for texturing, then the scaled VRAM as pack input at binding 0,
    // then the mirror as pack output at binding 1.
    const u32 bindings[3] = {0, 0, 1};
    const VkDescriptorType types[3] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
    const VkDescriptorImageInfo *images[3] = {&raw_sampled, &vram_sampled, &raw_storage};
    for (int i = 0; i < 3; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[i];
        writes[i].dstBinding = bindings[i];
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = types[i];
        writes[i].pImageInfo = images[i];
    }
    p_vkUpdateDescriptorSets(s_dev, 3, writes, 0, nullptr);
}

// Builds layouts, then the pool, then the sets, and fills the fixed ones last. The sampler and the
// image views must exist by then because the sets refer to them.
int create_descriptors(void)
{
    const VkDescriptorSetLayoutBinding fragment_sampler =
        binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
    const VkDescriptorSetLayoutBinding pack[2] = {
        binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_COMPUTE_BIT),
        binding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT)};
    if (!create_set_layout(&fragment_sampler, 1, &s_dsl_tex, "dsl tex") ||
        !create_set_layout(&fragment_sampler, 1, &s_dsl_blit, "dsl blit") ||
        !create_set_layout(pack, 2, &s_dsl_pack, "dsl pack"))
        return 0;
    // Each set holds exactly one sampled image, so that count equals the number of sets; only the
    // pack set has a storage image.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kDescriptorSets},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = kDescriptorSets;
    pool.poolSizeCount = 2;
    pool.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &pool, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        return fail("desc pool");
    }
    const VkDescriptorSetLayout fixed_layouts[2] = {s_dsl_tex, s_dsl_pack};
    VkDescriptorSet fixed[2]{};
    if (!allocate_sets(fixed_layouts, 2, fixed, "desc set alloc")) return 0;
    s_ds_tex = fixed[0];
    s_ds_pack = fixed[1];
    // Vulkan wants one layout for each set requested, so the same handle is repeated for the whole
    // ring.
    VkDescriptorSetLayout blit_layouts[kBlitSets];
    std::fill(blit_layouts, blit_layouts + kBlitSets, s_dsl_blit);
    if (!allocate_sets(blit_layouts, kBlitSets, s_ds_blit_ring, "blit set alloc")) return 0;
    s_ds_blit_idx = 0;
    write_fixed_sets();
    return 1;
}

// A null set makes a layout with push constants only, as the untextured pipelines use. The push
// range always starts at offset 0.
int create_pipeline_layout(VkDescriptorSetLayout set, u32 push_bytes, VkShaderStageFlags push_stages,
                           VkPipelineLayout *layout, const char *failure)
{
    const VkPushConstantRange push{push_stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = set ? 1 : 0;
    info.pSetLayouts = set ? &set : nullptr;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
    if (p_vkCreatePipelineLayout(s_dev, &info, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return fail(failure);
    }
    return 1;
}

// A push command has to name the same stages as the range it writes: vertex alone for geometry,
// vertex and fragment for textures and blits, compute for packing. Changing a stage here means
// changing the matching vkCmdPushConstants calls.
int create_pipeline_layouts(void)
{
    const VkShaderStageFlags draw = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    return create_pipeline_layout(VK_NULL_HANDLE, kPushBytesGeo, VK_SHADER_STAGE_VERTEX_BIT, &s_pl_geo, "pl geo") &&
           create_pipeline_layout(s_dsl_tex, kPushBytesTex, draw, &s_pl_tex, "pl tex") &&
           create_pipeline_layout(s_dsl_blit, kPushBytesBlit, draw, &s_pl_blit, "pl blit") &&
           create_pipeline_layout(s_dsl_pack, kPushBytesPack, VK_SHADER_STAGE_COMPUTE_BIT, &s_pl_pack, "pl pack");
}

// These modules are kept after start-up because build_pipeline needs them whenever a new
// combination is first requested. If one fails, the others wait for destroy_render_targets.
int create_draw_modules(void)
{
    s_mod_geo_v = create_shader_module(kProgGeoVert);
    s_mod_geo_f = create_shader_module(kProgGeoFrag);
    s_mod_tex_v = create_shader_module(kProgTexVert);
    s_mod_tex_f = create_shader_module(kProgTexFrag);
    s_mod_blit_v = create_shader_module(kProgBlitVert);
    s_mod_blit_f = create_shader_module(kProgBlitFrag);
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return fail("shader module failed");
    return 1;
}

// Needs s_pl_pack, so it follows create_pipeline_layouts.
int create_pack_pipeline(void)
{
    const VkShaderModule module = create_shader_module(kProgPackComp);
    if (!module) return fail("pack module failed");
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = s_pl_pack;
    const VkResult result = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &info, nullptr, &s_pipe_pack);
    // A pipeline does not need its module once created, so the module goes at once, whether
    // creation succeeded or not.
    p_vkDestroyShaderModule(s_dev, module, nullptr);
    if (result != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return fail("pack pipeline failed");
    }
    return 1;
}

// ---- Graphics pipelines ----

struct VertexLayout {
    u32 stride;
    u32 count;
    // Sized for the larger layout; count says how many entries are in use. Each entry gives
    // location, binding, format and byte offset.
    VkVertexInputAttributeDescription attributes[9];
};

// Two floats at offset 0 and four at offset 8 end at byte 24. Offsets and stride have to agree
// with what geo_vertex writes into the ring.
const VertexLayout kUntexturedVertex = {kGeoVertexBytes,
                                        2,
                                        {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}}};
// The last attribute starts at byte 72 and is one float, so a vertex takes up at least 76 bytes. A
// change to the vertex written into the ring has to be repeated here and in the vertex shader's
// inputs.
const VertexLayout kTexturedVertex = {kTexVertexBytes,
                                      9,
                                      {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                       {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
                                       {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
                                       {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
                                       {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},
                                       {5, 0, VK_FORMAT_R32_SFLOAT, 48},
                                       {6, 0, VK_FORMAT_R32_SFLOAT, 52},
                                       {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
                                       {8, 0, VK_FORMAT_R32_SFLOAT, 72}}};

// Kind 0 is untextured, 1 textured and 2 a blit, and it indexes the three arrays below without a
// check; get_pipeline turns away combinations that have no cache index. Several structures here
// are linked by pointer, so they have to stay alive until the create call returns.
VkPipeline build_pipeline(int kind, int blend, int stencil_mode, int no_color_write)
{
    const VkShaderModule vertex_modules[3] = {s_mod_geo_v, s_mod_tex_v, s_mod_blit_v};
    const VkShaderModule fragment_modules[3] = {s_mod_geo_f, s_mod_tex_f, s_mod_blit_f};
    const VkPipelineLayout layouts[3] = {s_pl_geo, s_pl_tex, s_pl_blit};
    VkPipelineShaderStageCreateInfo stages[2];
    shader_stages(vertex_modules[kind], fragment_modules[kind], stages);

    // Blits have no vertex input: copy_on_gpu draws six vertices with no buffer bound, so their
    // shader has to work from the vertex index.
    const VertexLayout *vertex = kind == 0 ? &kUntexturedVertex : kind == 1 ? &kTexturedVertex : nullptr;
    const VkVertexInputBindingDescription vertex_binding{0, vertex ? vertex->stride : 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo input{};
    input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    if (vertex) {
        input.vertexBindingDescriptionCount = 1;
        input.pVertexBindingDescriptions = &vertex_binding;
        input.vertexAttributeDescriptionCount = vertex->count;
        input.pVertexAttributeDescriptions = vertex->attributes;
    }
    // The stencil test is on in every pipeline since the stencil holds the mask bit. Nothing is
    // culled and either winding can occur, so the back face has to behave like the front.
    VkPipelineDepthStencilStateCreateInfo depth_stencil{};
    depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth_stencil.stencilTestEnable = VK_TRUE;
    depth_stencil.front = stencil_state(stencil_mode);
    depth_stencil.back = depth_stencil.front;

    const BlendRow row = blend_row(blend);
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = row.enable;
    attachment.srcColorBlendFactor = row.src;
    attachment.dstColorBlendFactor = row.dst;
    attachment.colorBlendOp = row.op;
    // Alpha is taken from the source unchanged, whatever the blend row does to the colour.
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    // With colour writes off, a draw can still change the stencil.
    attachment.colorWriteMask = no_color_write ? 0
                                               : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending{};
    blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blending.attachmentCount = 1;
    blending.pAttachments = &attachment;
    // The same constant goes in all four channels, for rows whose factors refer to it.
    std::fill(blending.blendConstants, blending.blendConstants + 4, row.constant);

    PipelineDescription description;
    describe_pipeline(&description, stages, &input, &blending, true, layouts[kind], s_rpass);
    // describe_pipeline leaves the depth-stencil state null, so it has to be added before
    // creation.
    description.info.pDepthStencilState = &depth_stencil;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &description.info, nullptr, &pipeline) != VK_SUCCESS) {
        vk_log("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

// Skips null handles and entry points that were not loaded, and nulls the handle afterwards.
// Teardown can therefore run after a partial start, or twice, without destroying anything a second
// time.
template <typename Handle, typename Destroy>
void destroy_object(Handle &handle, Destroy destroy)
{
    if (handle != VK_NULL_HANDLE && destroy) destroy(s_dev, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// The image goes before the memory it is bound to.
void destroy_image(VkImage &image, VkDeviceMemory &memory)
{
    destroy_object(image, p_vkDestroyImage);
    destroy_object(memory, p_vkFreeMemory);
}

} // namespace

// The order of the views has to match the attachments of s_rpass: colour is 0, depth-stencil is 1.
// The size must not exceed either view. On failure the output is null and nothing is logged, so
// the caller reports it.
int make_pass_framebuffer(VkImageView colour, VkImageView depth_stencil, VkExtent2D size, VkFramebuffer *out)
{
    const VkImageView views[2] = {colour, depth_stencil};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = s_rpass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = size.width;
    fb.height = size.height;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, out) == VK_SUCCESS) return 1;
    *out = VK_NULL_HANDLE;
    return 0;
}

// Fills the caller's array, which has to outlive the pipeline creation that points to it. Both
// shaders are entered at main.
void shader_stages(VkShaderModule vertex, VkShaderModule fragment, VkPipelineShaderStageCreateInfo stages[2])
{
    for (int i = 0; i < 2; ++i) {
        stages[i] = VkPipelineShaderStageCreateInfo{};
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = i == 0 ? vertex : fragment;
        stages[i].pName = "main";
    }
}

namespace {

// The state shared by all graphics pipelines. Viewport and scissor have counts but no values,
// because both are dynamic and must be set while recording before a draw.
FixedStates fixed_states(void)
{
    FixedStates fixed{};
    fixed.assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    fixed.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    fixed.viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    fixed.viewport.viewportCount = 1;
    fixed.viewport.scissorCount = 1;
    fixed.raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    fixed.raster.polygonMode = VK_POLYGON_MODE_FILL;
    // The two triangles of a primitive may face either way, depending on the order of its corners,
    // and both have to be drawn.
    fixed.raster.cullMode = VK_CULL_MODE_NONE;
    fixed.raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    fixed.raster.lineWidth = 1.0f;
    fixed.multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    fixed.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    return fixed;
}

} // namespace

// Fills the description in place because info points into the same object, at its fixed and
// dynamic states. A copy would still point at the original, so pass the object itself on. The
// stages, input and blend structures are only referenced and must live until the pipeline is
// created.
void describe_pipeline(PipelineDescription *out, const VkPipelineShaderStageCreateInfo stages[2],
                       const VkPipelineVertexInputStateCreateInfo *input,
                       const VkPipelineColorBlendStateCreateInfo *blend, bool stencil_reference,
                       VkPipelineLayout layout, VkRenderPass pass)
{
    *out = PipelineDescription{};
    out->fixed = fixed_states();
    out->dynamic_states[0] = VK_DYNAMIC_STATE_VIEWPORT;
    out->dynamic_states[1] = VK_DYNAMIC_STATE_SCISSOR;
    out->dynamic_states[2] = VK_DYNAMIC_STATE_STENCIL_REFERENCE;
    out->dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    // Without the stencil reference the third entry stays in the array but is not counted.
    out->dynamic.dynamicStateCount = stencil_reference ? 3 : 2;
    out->dynamic.pDynamicStates = out->dynamic_states;
    VkGraphicsPipelineCreateInfo &info = out->info;
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = input;
    info.pInputAssemblyState = &out->fixed.assembly;
    info.pViewportState = &out->fixed.viewport;
    info.pRasterizationState = &out->fixed.raster;
    info.pMultisampleState = &out->fixed.multisample;
    info.pColorBlendState = blend;
    info.pDynamicState = &out->dynamic;
    info.layout = layout;
    info.renderPass = pass;
    info.subpass = 0;
}

// Each step uses results of earlier ones: the render pass needs the chosen depth-stencil format,
// the framebuffer needs the pass and the views, the descriptors need the sampler, and the pack
// pipeline needs its layout. A return of 0 leaves whatever was made so far for
// destroy_render_targets.
int create_render_targets(void)
{
    if (!create_vram_view() || !create_images()) return 0;
    clear_raw_and_stencil();
    if (!create_render_pass() || !create_framebuffer_and_sampler() || !create_descriptors() ||
        !create_pipeline_layouts() || !create_draw_modules() || !create_pack_pipeline())
        return 0;
    // The vertex rings stay mapped for their whole life, so vertices are written straight into
    // them.
    if (!create_buffer_mapped(static_cast<VkDeviceSize>(kGeoVertices) * kGeoVertexBytes, &s_vbuf, &s_vbuf_mem, &s_vmap) ||
        !create_buffer_mapped(static_cast<VkDeviceSize>(kTexVertices) * kTexVertexBytes, &s_tbuf, &s_tbuf_mem, &s_tmap))
        return 0;
    // Runs the recorded clears before the first upload.
    vk_gpu_sync_internal();
    s_ready = 1;
    s_scale_refusal_logged = 0;
    // Stages all of VRAM with inclusive corners, so the new images take over the CPU copy's
    // contents.
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    // The GPU side now equals the CPU copy: nothing to read back yet.
    s_gpu_dirty = 0;
    return 1;
}

// Builds each combination once and returns the stored handle from then on. An invalid combination
// gives null. A failed build also leaves null in the cache, so the next request tries again;
// callers have to test the result before binding it.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int no_color_write)
{
    const int index = pipeline_cache_index(kind, blend, stencil_mode, no_color_write);
    if (index < 0) return VK_NULL_HANDLE;
    if (s_pipe_cache[index]) return s_pipe_cache[index];
    s_pipe_cache[index] = build_pipeline(kind, blend, stencil_mode, no_color_write);
    return s_pipe_cache[index];
}

// Destroys users before what they use: pipelines before layouts, the framebuffer before its views,
// views before images, buffers before memory. Vulkan requires that no submitted work still uses
// these objects, so the device has to be idle when this is called.
void destroy_render_targets(void)
{
    for (VkPipeline &pipeline : s_pipe_cache) destroy_object(pipeline, p_vkDestroyPipeline);
    destroy_object(s_pipe_pack, p_vkDestroyPipeline);
    for (VkShaderModule *module : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v, &s_mod_blit_f})
        destroy_object(*module, p_vkDestroyShaderModule);
    for (VkPipelineLayout *layout : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack})
        destroy_object(*layout, p_vkDestroyPipelineLayout);
    // The sets go with their pool.
    destroy_object(s_dpool, p_vkDestroyDescriptorPool);
    // Destroying the pool freed these sets, so the handles are cleared to keep them from being
    // bound again.
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    std::fill(s_ds_blit_ring, s_ds_blit_ring + kBlitSets, nullptr);
    s_ds_blit_idx = 0;
    for (VkDescriptorSetLayout *layout : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack})
        destroy_object(*layout, p_vkDestroyDescriptorSetLayout);
    destroy_object(s_samp, p_vkDestroySampler);
    destroy_object(s_fbo, p_vkDestroyFramebuffer);
    destroy_object(s_rpass, p_vkDestroyRenderPass);
    for (VkImageView *view : {&s_vram_view, &s_raw_view, &s_ds_view, &s_scratch_view, &s_up_view})
        destroy_object(*view, p_vkDestroyImageView);
    destroy_object(s_vbuf, p_vkDestroyBuffer);
    destroy_object(s_vbuf_mem, p_vkFreeMemory);
    destroy_object(s_tbuf, p_vkDestroyBuffer);
    destroy_object(s_tbuf_mem, p_vkFreeMemory);
    // Freeing the memory also ended its mapping. The ring positions return to 0 so that new
    // buffers are filled from their start.
    s_vmap = s_tmap = nullptr;
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    // The VRAM image is released here too, although create_render_targets only makes its view; it
    // has to be made again before the next start.
    destroy_image(s_vram_img, s_vram_mem);
    destroy_image(s_raw_img, s_raw_mem);
    destroy_image(s_ds_img, s_ds_mem);
    destroy_image(s_scratch_img, s_scratch_mem);
    destroy_image(s_up_img, s_up_mem);
    // A new image begins in UNDEFINED. If the old values stayed, img_to would name a wrong source
    // layout, or record no barrier at all.
    s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    s_ds_format = VK_FORMAT_UNDEFINED;
}

} // namespace vkr
