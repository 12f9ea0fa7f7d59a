// The renderer's Vulkan steps against fake entry points (no driver, no display): the device
// choice over made-up device lists, the layout transitions, the work command buffer, the order of
// the synchronous flush, and the pipeline cache with the create records it hands the driver.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

template <typename Handle> Handle fake_handle(uintptr_t n) { return reinterpret_cast<Handle>(n); }

class VkFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        vk_clear_entries();
        s_perf_cur = VkPerfRecord{};
    }
    void TearDown() override
    {
        std::fill(s_pipe_cache, s_pipe_cache + kPipelineCacheSize, nullptr);
        s_instance = VK_NULL_HANDLE;
        s_surface = VK_NULL_HANDLE;
        s_phys = VK_NULL_HANDLE;
        s_dev = VK_NULL_HANDLE;
        s_queue = VK_NULL_HANDLE;
        s_work_pool = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        s_work_pending = 0;
        s_pending_n = 0;
        s_vmap = s_tmap = nullptr;
        s_vbase = s_vcount = s_tbase = s_tcount = 0;
        s_mod_geo_v = s_mod_geo_f = s_mod_tex_v = s_mod_tex_f = s_mod_blit_v = s_mod_blit_f = VK_NULL_HANDLE;
        s_pl_geo = s_pl_tex = s_pl_blit = VK_NULL_HANDLE;
        s_rpass = VK_NULL_HANDLE;
        s_memprops = VkPhysicalDeviceMemoryProperties{};
        vk_clear_entries();
    }
};

// ---- Device choice over fake lists ----

struct FakeFamily {
    VkQueueFlags flags;
    bool present;
};
struct FakeDevice {
    VkPhysicalDeviceType type;
    const char *name;
    std::vector<FakeFamily> families;
};
std::vector<FakeDevice> s_machine;

template <typename T> VkResult fill_list(u32 *count, T *out, const std::vector<T> &all)
{
    if (!out) {
        *count = static_cast<u32>(all.size());
        return VK_SUCCESS;
    }
    const u32 n = std::min<u32>(*count, static_cast<u32>(all.size()));
    std::copy(all.begin(), all.begin() + n, out);
    *count = n;
    return n < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

size_t device_index(VkPhysicalDevice d) { return reinterpret_cast<uintptr_t>(d) - 1; }

VkResult VKAPI_CALL fake_enumerate(VkInstance, u32 *count, VkPhysicalDevice *out)
{
    std::vector<VkPhysicalDevice> all;
    for (size_t i = 0; i < s_machine.size(); ++i) all.push_back(fake_handle<VkPhysicalDevice>(i + 1));
    return fill_list(count, out, all);
}

void VKAPI_CALL fake_properties(VkPhysicalDevice d, VkPhysicalDeviceProperties *props)
{
    *props = VkPhysicalDeviceProperties{};
    props->deviceType = s_machine[device_index(d)].type;
    std::strncpy(props->deviceName, s_machine[device_index(d)].name, sizeof props->deviceName - 1);
}

void VKAPI_CALL fake_families(VkPhysicalDevice d, u32 *count, VkQueueFamilyProperties *out)
{
    std::vector<VkQueueFamilyProperties> all;
    for (const FakeFamily &f : s_machine[device_index(d)].families) {
        VkQueueFamilyProperties p{};
        p.queueFlags = f.flags;
        p.queueCount = 1;
        all.push_back(p);
    }
    fill_list(count, out, all);
}

VkResult VKAPI_CALL fake_surface_support(VkPhysicalDevice d, u32 family, VkSurfaceKHR, VkBool32 *supported)
{
    *supported = s_machine[device_index(d)].families.at(family).present ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}

void VKAPI_CALL fake_memory_properties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties *props)
{
    *props = VkPhysicalDeviceMemoryProperties{};
    props->memoryTypeCount = 1;
}

constexpr VkQueueFlags kGraphics = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags kCompute = VK_QUEUE_COMPUTE_BIT;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

TEST_F(VkFake, PickDeviceOverFakeLists)
{
    p_vkEnumeratePhysicalDevices = fake_enumerate;
    p_vkGetPhysicalDeviceProperties = fake_properties;
    p_vkGetPhysicalDeviceQueueFamilyProperties = fake_families;
    p_vkGetPhysicalDeviceSurfaceSupportKHR = fake_surface_support;
    p_vkGetPhysicalDeviceMemoryProperties = fake_memory_properties;

    const FakeDevice integrated{kIntegrated, "igpu", {{kGraphics, true}}};
    const FakeDevice discrete_a{kDiscrete, "dgpu a", {{kCompute, true}, {kGraphics, false}, {kGraphics, true}}};
    const FakeDevice discrete_b{kDiscrete, "dgpu b", {{kGraphics, true}}};
    const FakeDevice headless{kDiscrete, "headless", {{kGraphics, false}, {kCompute, true}}};
    std::vector<FakeFamily> seventeen(16, FakeFamily{kCompute, true});
    seventeen.push_back(FakeFamily{kGraphics, true});
    const FakeDevice many_families{kDiscrete, "many", seventeen};
    std::vector<FakeDevice> nine(8, headless);
    nine.push_back(discrete_b);
    std::vector<FakeDevice> integrated_then_eight(1, integrated);
    integrated_then_eight.insert(integrated_then_eight.end(), 7, headless);
    integrated_then_eight.push_back(discrete_b);

    struct Case {
        const char *what;
        std::vector<FakeDevice> machine;
        int answer;
        int device;  // chosen index
        u32 family;  // chosen family
        const char *line;
    };
    const Case cases[] = {
        {"none", {}, 0, -1, 0, "quillfern: vulkan: no Vulkan physical devices\n"},
        {"no family draws and presents", {headless}, 0, -1, 0, "quillfern: vulkan: no graphics+present queue family\n"},
        {"integrated before discrete", {integrated, discrete_a}, 1, 1, 2, "quillfern: vulkan: device = dgpu a\n"},
        {"discrete before integrated", {discrete_b, integrated}, 1, 0, 0, "quillfern: vulkan: device = dgpu b\n"},
        {"two discrete: the first", {discrete_b, discrete_a}, 1, 0, 0, "quillfern: vulkan: device = dgpu b\n"},
        {"CPU device alone", {{kCpu, "llvmpipe (LLVM 15.0.6, 256 bits)", {{kGraphics, true}}}}, 1, 0, 0,
         "quillfern: vulkan: device = llvmpipe (LLVM 15.0.6, 256 bits)\n"},
        {"a ninth device is not seen", nine, 0, -1, 0, "quillfern: vulkan: no graphics+present queue family\n"},
        {"the discrete ninth loses to the integrated first", integrated_then_eight, 1, 0, 0,
         "quillfern: vulkan: device = igpu\n"},
        {"a seventeenth family is not seen", {many_families}, 0, -1, 0,
         "quillfern: vulkan: no graphics+present queue family\n"},
    };
    for (const Case &c : cases) {
        s_machine = c.machine;
        s_phys = VK_NULL_HANDLE;
        s_qfam = 99;
        testing::internal::CaptureStdout();
        const int answer = pick_device();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(out, c.line) << c.what;
        if (c.device >= 0) {
            EXPECT_EQ(s_phys, fake_handle<VkPhysicalDevice>(static_cast<uintptr_t>(c.device) + 1)) << c.what;
            EXPECT_EQ(s_qfam, c.family) << c.what;
            EXPECT_EQ(s_memprops.memoryTypeCount, 1u) << c.what;
        }
    }
}

// ---- Layout transitions ----

struct Barrier {
    VkPipelineStageFlags src_stage, dst_stage;
    VkImageMemoryBarrier image;
};
std::vector<Barrier> s_barriers;

void VKAPI_CALL record_barrier(VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags,
                               u32, const VkMemoryBarrier *, u32, const VkBufferMemoryBarrier *, u32 count,
                               const VkImageMemoryBarrier *images)
{
    ASSERT_EQ(count, 1u);
    s_barriers.push_back(Barrier{src, dst, images[0]});
}

TEST_F(VkFake, ImgToRecordsNothingForTheCurrentLayoutAndWaitsOnNothingFromUndefined)
{
    p_vkCmdPipelineBarrier = record_barrier;
    s_barriers.clear();
    const VkCommandBuffer cb = fake_handle<VkCommandBuffer>(7);
    const VkImage image = fake_handle<VkImage>(9);
    VkImageLayout layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    img_to(cb, image, &layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_TRUE(s_barriers.empty());

    layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, image, &layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    ASSERT_EQ(s_barriers.size(), 1u);
    const Barrier &b = s_barriers[0];
    EXPECT_EQ(b.src_stage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
    EXPECT_EQ(b.image.srcAccessMask, 0u);
    EXPECT_EQ(b.dst_stage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(b.image.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(b.image.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b.image.newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(b.image.image, image);
    EXPECT_EQ(b.image.subresourceRange.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(b.image.subresourceRange.levelCount, 1u);
    EXPECT_EQ(b.image.subresourceRange.layerCount, 1u);
    EXPECT_EQ(b.image.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);

    // The next step starts from the tracked layout.
    img_to(cb, image, &layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    ASSERT_EQ(s_barriers.size(), 2u);
    EXPECT_EQ(s_barriers[1].image.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(s_barriers[1].src_stage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(s_barriers[1].dst_stage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
}

// ---- The work command buffer and the synchronous flush ----

std::vector<std::string> s_events;

VkResult VKAPI_CALL fake_allocate(VkDevice, const VkCommandBufferAllocateInfo *info, VkCommandBuffer *out)
{
    s_events.push_back(info->level == VK_COMMAND_BUFFER_LEVEL_PRIMARY && info->commandBufferCount == 1 ? "allocate"
                                                                                                       : "allocate?");
    *out = fake_handle<VkCommandBuffer>(0x100 + s_events.size());
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_begin(VkCommandBuffer, const VkCommandBufferBeginInfo *info)
{
    s_events.push_back(info->flags == VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT ? "begin once" : "begin");
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_end(VkCommandBuffer) { s_events.push_back("end"); return VK_SUCCESS; }
VkResult VKAPI_CALL fake_submit(VkQueue, u32 count, const VkSubmitInfo *info, VkFence fence)
{
    const bool alone = count == 1 && info->commandBufferCount == 1 && info->waitSemaphoreCount == 0 &&
                       info->signalSemaphoreCount == 0 && fence == VK_NULL_HANDLE;
    s_events.push_back(alone ? "submit" : "submit?");
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_wait_idle(VkQueue)
{
    s_events.push_back("wait");
    SDL_Delay(3);
    return VK_SUCCESS;
}
void VKAPI_CALL fake_free_buffers(VkDevice, VkCommandPool, u32 count, const VkCommandBuffer *)
{
    s_events.push_back("free cb " + std::to_string(count));
}
VkResult VKAPI_CALL fake_reset_pool(VkDevice, VkCommandPool, VkCommandPoolResetFlags flags)
{
    s_events.push_back(flags == VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT ? "reset pool" : "reset pool?");
    return VK_SUCCESS;
}
void VKAPI_CALL fake_destroy_buffer(VkDevice, VkBuffer b, const VkAllocationCallbacks *)
{
    s_events.push_back("release buffer " + std::to_string(reinterpret_cast<uintptr_t>(b)));
}
void VKAPI_CALL fake_free_memory(VkDevice, VkDeviceMemory m, const VkAllocationCallbacks *)
{
    s_events.push_back("release memory " + std::to_string(reinterpret_cast<uintptr_t>(m)));
}
void VKAPI_CALL fake_unmap_memory(VkDevice, VkDeviceMemory m)
{
    s_events.push_back("unmap memory " + std::to_string(reinterpret_cast<uintptr_t>(m)));
}

void install_work_fakes()
{
    p_vkAllocateCommandBuffers = fake_allocate;
    p_vkBeginCommandBuffer = fake_begin;
    p_vkEndCommandBuffer = fake_end;
    p_vkQueueSubmit = fake_submit;
    p_vkQueueWaitIdle = fake_wait_idle;
    p_vkFreeCommandBuffers = fake_free_buffers;
    p_vkResetCommandPool = fake_reset_pool;
    p_vkDestroyBuffer = fake_destroy_buffer;
    p_vkFreeMemory = fake_free_memory;
    p_vkUnmapMemory = fake_unmap_memory;
    s_dev = fake_handle<VkDevice>(1);
    s_queue = fake_handle<VkQueue>(2);
    s_work_pool = fake_handle<VkCommandPool>(3);
    s_events.clear();
}

TEST_F(VkFake, WorkCommandBufferIsOpenedOnceAndCountedEveryTime)
{
    install_work_fakes();
    const VkCommandBuffer first = work_cb_begin();
    const VkCommandBuffer second = work_cb_begin();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(s_events, (std::vector<std::string>{"allocate", "begin once"}));
    EXPECT_EQ(s_perf_cur.oneshot, 2u);
}

TEST_F(VkFake, SyncSubmitsWaitsResetsReleasesAndRewindsInThatOrder)
{
    install_work_fakes();
    ASSERT_NE(work_cb_begin(), nullptr);
    s_work_pending = 1;
    s_pending_buf[0] = fake_handle<VkBuffer>(11);
    s_pending_mem[0] = fake_handle<VkDeviceMemory>(12);
    s_pending_buf[1] = fake_handle<VkBuffer>(21);
    s_pending_mem[1] = fake_handle<VkDeviceMemory>(22);
    s_pending_n = 2;
    s_ds_blit_idx = 17;
    // Two untextured vertices not yet drawn behind base 10, one textured vertex behind base 5.
    std::vector<u8> geo(kGeoVertexBytes * 16, 0), tex(kTexVertexBytes * 8, 0);
    for (u32 i = 0; i < 2 * kGeoVertexBytes; ++i) geo[10 * kGeoVertexBytes + i] = static_cast<u8>(i + 1);
    for (u32 i = 0; i < kTexVertexBytes; ++i) tex[5 * kTexVertexBytes + i] = static_cast<u8>(200 - i);
    s_vmap = geo.data();
    s_vbase = 10;
    s_vcount = 2;
    s_tmap = tex.data();
    s_tbase = 5;
    s_tcount = 1;
    s_events.clear();

    vk_gpu_sync_internal();

    // Staging buffers outside the cache are unmapped, destroyed and freed.
    EXPECT_EQ(s_events, (std::vector<std::string>{"end", "submit", "wait", "free cb 1", "reset pool",
                                                  "unmap memory 12", "release buffer 11", "release memory 12",
                                                  "unmap memory 22", "release buffer 21", "release memory 22"}));
    EXPECT_EQ(s_work_cb, nullptr);
    EXPECT_EQ(s_work_pending, 0);
    EXPECT_EQ(s_pending_n, 0);
    EXPECT_EQ(s_ds_blit_idx, 0);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    EXPECT_EQ(s_perf_cur.submit, 1u);
    EXPECT_GE(s_perf_cur.wait_us, 2000u);
    EXPECT_EQ(s_vbase, 0u);
    EXPECT_EQ(s_vcount, 2u);
    EXPECT_EQ(s_tbase, 0u);
    EXPECT_EQ(s_tcount, 1u);
    for (u32 i = 0; i < 2 * kGeoVertexBytes; ++i) EXPECT_EQ(geo[i], static_cast<u8>(i + 1)) << i;
    for (u32 i = 0; i < kTexVertexBytes; ++i) EXPECT_EQ(tex[i], static_cast<u8>(200 - i)) << i;

    // Nothing recorded since: only the count, no submission and no wait.
    s_events.clear();
    vk_gpu_sync_internal();
    EXPECT_TRUE(s_events.empty());
    EXPECT_EQ(s_perf_cur.sync, 2u);
    EXPECT_EQ(s_perf_cur.submit, 1u);
}

TEST_F(VkFake, SubmittedWorkIsWaitedForEvenWhenNobodySaidItWasPending)
{
    install_work_fakes();
    ASSERT_NE(work_cb_begin(), nullptr);
    s_work_pending = 0;
    s_events.clear();
    vk_gpu_sync_internal();
    EXPECT_EQ(s_events, (std::vector<std::string>{"end", "submit", "wait", "free cb 1", "reset pool"}));
}

TEST_F(VkFake, ShutdownWithoutADeviceCallsNothing)
{
    // Every entry is null: any call would crash.
    vk_renderer_shutdown();
    vk_renderer_shutdown();
    EXPECT_EQ(s_ctx_ok, 0);
}

// ---- The pipeline cache ----

struct PipelineSeen {
    VkPipelineColorBlendAttachmentState blend;
    float constants[4];
    VkStencilOpState front, back;
    VkBool32 stencil_test, depth_test, depth_write;
    u32 stride, attributes, bindings;
    std::vector<VkDynamicState> dynamic;
    VkPipelineLayout layout;
    VkShaderModule vertex, fragment;
    std::string vertex_entry, fragment_entry;
    VkPrimitiveTopology topology;
    VkCullModeFlags cull;
    VkFrontFace front_face;
    VkRenderPass pass;
    u32 subpass;
};
std::vector<PipelineSeen> s_pipelines_seen;
int s_refuse_pipelines = 0;

VkResult VKAPI_CALL fake_create_pipelines(VkDevice, VkPipelineCache, u32 count, const VkGraphicsPipelineCreateInfo *info,
                                          const VkAllocationCallbacks *, VkPipeline *out)
{
    EXPECT_EQ(count, 1u);
    if (s_refuse_pipelines > 0) {
        --s_refuse_pipelines;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    PipelineSeen seen{};
    seen.blend = info->pColorBlendState->pAttachments[0];
    std::copy(info->pColorBlendState->blendConstants, info->pColorBlendState->blendConstants + 4, seen.constants);
    seen.front = info->pDepthStencilState->front;
    seen.back = info->pDepthStencilState->back;
    seen.stencil_test = info->pDepthStencilState->stencilTestEnable;
    seen.depth_test = info->pDepthStencilState->depthTestEnable;
    seen.depth_write = info->pDepthStencilState->depthWriteEnable;
    seen.bindings = info->pVertexInputState->vertexBindingDescriptionCount;
    seen.stride = seen.bindings ? info->pVertexInputState->pVertexBindingDescriptions[0].stride : 0;
    seen.attributes = info->pVertexInputState->vertexAttributeDescriptionCount;
    seen.dynamic.assign(info->pDynamicState->pDynamicStates,
                        info->pDynamicState->pDynamicStates + info->pDynamicState->dynamicStateCount);
    seen.layout = info->layout;
    seen.vertex = info->pStages[0].module;
    seen.fragment = info->pStages[1].module;
    seen.vertex_entry = info->pStages[0].pName;
    seen.fragment_entry = info->pStages[1].pName;
    seen.topology = info->pInputAssemblyState->topology;
    seen.cull = info->pRasterizationState->cullMode;
    seen.front_face = info->pRasterizationState->frontFace;
    seen.pass = info->renderPass;
    seen.subpass = info->subpass;
    s_pipelines_seen.push_back(seen);
    *out = fake_handle<VkPipeline>(0x1000 + s_pipelines_seen.size());
    return VK_SUCCESS;
}

void install_pipeline_fakes()
{
    p_vkCreateGraphicsPipelines = fake_create_pipelines;
    s_dev = fake_handle<VkDevice>(1);
    s_mod_geo_v = fake_handle<VkShaderModule>(0x10);
    s_mod_geo_f = fake_handle<VkShaderModule>(0x11);
    s_mod_tex_v = fake_handle<VkShaderModule>(0x20);
    s_mod_tex_f = fake_handle<VkShaderModule>(0x21);
    s_mod_blit_v = fake_handle<VkShaderModule>(0x30);
    s_mod_blit_f = fake_handle<VkShaderModule>(0x31);
    s_pl_geo = fake_handle<VkPipelineLayout>(0x40);
    s_pl_tex = fake_handle<VkPipelineLayout>(0x41);
    s_pl_blit = fake_handle<VkPipelineLayout>(0x42);
    s_rpass = fake_handle<VkRenderPass>(0x50);
    s_pipelines_seen.clear();
    s_refuse_pipelines = 0;
}

TEST_F(VkFake, OnePipelinePerKeyAndEveryKeyItsOwn)
{
    install_pipeline_fakes();
    std::vector<VkPipeline> all;
    for (int kind = 0; kind < 3; ++kind)
        for (int blend = 0; blend < 5; ++blend)
            for (int stencil = 0; stencil < 3; ++stencil)
                for (int no_color = 0; no_color < 2; ++no_color) {
                    const VkPipeline p = get_pipeline(kind, blend, stencil, no_color);
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(get_pipeline(kind, blend, stencil, no_color), p);
                    // Any nonzero value asks for no colour writes.
                    EXPECT_EQ(get_pipeline(kind, blend, stencil, no_color ? 7 : 0), p);
                    all.push_back(p);
                }
    EXPECT_EQ(s_pipelines_seen.size(), 90u);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(get_pipeline(3, 0, 0, 0), nullptr);
    EXPECT_EQ(get_pipeline(0, 10, 0, 0), nullptr);
    EXPECT_EQ(get_pipeline(0, 0, 3, 0), nullptr);
    EXPECT_EQ(s_pipelines_seen.size(), 90u);
}

TEST_F(VkFake, PipelineStateFollowsTheBlendTableAndStencilModes)
{
    install_pipeline_fakes();
    struct Case {
        int kind, blend, stencil, no_color;
        VkBool32 blending;
        VkBlendFactor src, dst;
        VkBlendOp op;
        float constant;
        VkCompareOp compare;
        VkStencilOp pass;
    };
    const auto CA = VK_BLEND_FACTOR_CONSTANT_ALPHA, ONE = VK_BLEND_FACTOR_ONE, ZERO = VK_BLEND_FACTOR_ZERO;
    const Case cases[] = {
        {0, 0, 0, 0, VK_FALSE, ONE, ZERO, VK_BLEND_OP_ADD, 1.0f, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE},
        {0, 1, 1, 0, VK_TRUE, CA, CA, VK_BLEND_OP_ADD, 0.5f, VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_KEEP},
        {1, 2, 2, 0, VK_TRUE, ONE, ONE, VK_BLEND_OP_ADD, 1.0f, VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_INVERT},
        {1, 3, 0, 1, VK_TRUE, ONE, ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f, VK_COMPARE_OP_ALWAYS, VK_STENCIL_OP_REPLACE},
        {2, 4, 2, 0, VK_TRUE, CA, ONE, VK_BLEND_OP_ADD, 0.25f, VK_COMPARE_OP_EQUAL, VK_STENCIL_OP_INVERT},
    };
    const VkShaderModule vertex[3] = {s_mod_geo_v, s_mod_tex_v, s_mod_blit_v};
    const VkShaderModule fragment[3] = {s_mod_geo_f, s_mod_tex_f, s_mod_blit_f};
    const VkPipelineLayout layouts[3] = {s_pl_geo, s_pl_tex, s_pl_blit};
    const u32 strides[3] = {24, 76, 0}, attributes[3] = {2, 9, 0};
    const VkColorComponentFlags rgba = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                       VK_COLOR_COMPONENT_A_BIT;
    for (const Case &c : cases) {
        s_pipelines_seen.clear();
        ASSERT_NE(get_pipeline(c.kind, c.blend, c.stencil, c.no_color), nullptr);
        ASSERT_EQ(s_pipelines_seen.size(), 1u);
        const PipelineSeen &p = s_pipelines_seen[0];
        const std::string what = std::to_string(c.kind) + "/" + std::to_string(c.blend) + "/" +
                                 std::to_string(c.stencil) + "/" + std::to_string(c.no_color);
        EXPECT_EQ(p.blend.blendEnable, c.blending) << what;
        if (c.blending) {
            EXPECT_EQ(p.blend.srcColorBlendFactor, c.src) << what;
            EXPECT_EQ(p.blend.dstColorBlendFactor, c.dst) << what;
            EXPECT_EQ(p.blend.colorBlendOp, c.op) << what;
        }
        EXPECT_EQ(p.blend.srcAlphaBlendFactor, ONE) << what;
        EXPECT_EQ(p.blend.dstAlphaBlendFactor, ZERO) << what;
        EXPECT_EQ(p.blend.alphaBlendOp, VK_BLEND_OP_ADD) << what;
        for (float k : p.constants) EXPECT_EQ(k, c.constant) << what;
        EXPECT_EQ(p.blend.colorWriteMask, c.no_color ? 0u : rgba) << what;
        EXPECT_EQ(p.stencil_test, VK_TRUE) << what;
        EXPECT_EQ(p.depth_test, VK_FALSE) << what;
        EXPECT_EQ(p.depth_write, VK_FALSE) << what;
        for (const VkStencilOpState *s : {&p.front, &p.back}) {
            EXPECT_EQ(s->compareOp, c.compare) << what;
            EXPECT_EQ(s->passOp, c.pass) << what;
            EXPECT_EQ(s->failOp, VK_STENCIL_OP_KEEP) << what;
            EXPECT_EQ(s->depthFailOp, VK_STENCIL_OP_KEEP) << what;
            EXPECT_EQ(s->compareMask, 1u) << what;
            EXPECT_EQ(s->writeMask, 1u) << what;
        }
        EXPECT_EQ(p.dynamic, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                          VK_DYNAMIC_STATE_STENCIL_REFERENCE}))
            << what;
        EXPECT_EQ(p.layout, layouts[c.kind]) << what;
        EXPECT_EQ(p.vertex, vertex[c.kind]) << what;
        EXPECT_EQ(p.fragment, fragment[c.kind]) << what;
        EXPECT_EQ(p.vertex_entry, "main") << what;
        EXPECT_EQ(p.fragment_entry, "main") << what;
        EXPECT_EQ(p.stride, strides[c.kind]) << what;
        EXPECT_EQ(p.attributes, attributes[c.kind]) << what;
        EXPECT_EQ(p.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) << what;
        EXPECT_EQ(p.cull, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE)) << what;
        EXPECT_EQ(p.front_face, VK_FRONT_FACE_COUNTER_CLOCKWISE) << what;
        EXPECT_EQ(p.pass, s_rpass) << what;
        EXPECT_EQ(p.subpass, 0u) << what;
    }
}

TEST_F(VkFake, APipelineThatCannotBeMadeIsReportedAndAskedForAgain)
{
    install_pipeline_fakes();
    s_refuse_pipelines = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_pipeline(1, 2, 0, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: vulkan: graphics pipeline create failed\n");
    const VkPipeline p = get_pipeline(1, 2, 0, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(get_pipeline(1, 2, 0, 0), p);
    EXPECT_EQ(s_pipelines_seen.size(), 1u);
}

} // namespace
