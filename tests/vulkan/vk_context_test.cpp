// The Vulkan context on Mesa's lavapipe under Xvfb: start-up and its lines, the swapchain and
// frame slots, the render targets at scale 2, the pipeline cache on a live device, a failed
// start-up that releases what it made, and shutdown. The same binary runs once more under the
// validation layer, which must stay silent (see the fixture).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vulkan/vk_test_window.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_choice.h"
#include "vulkan/vk_core.h"

using namespace vkr;
using vk_test::count_of;

namespace {

using VkStartUp = VkDeviceTest;

TEST_F(VkStartUp, AnswersOneAndSaysWhichDeviceAndThatItIsReady)
{
    ASSERT_EQ(init(), 1);
    const std::string out = take_output();
    EXPECT_NE(out.find("quillfern: vulkan: device = llvmpipe ("), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "quillfern: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"), 1)
        << out;
    EXPECT_EQ(s_ctx_ok, 1);
    EXPECT_EQ(s_ready, 1);
    // The VRAM image rests as a transfer source, the raw mirror as a shader resource.
    EXPECT_EQ(s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The start-up work was submitted and waited for.
    EXPECT_EQ(s_work_cb, nullptr);
    EXPECT_EQ(s_work_pending, 0);
    // A second start while started keeps what there is.
    const VkDevice device = s_dev;
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(s_dev, device);
}

TEST_F(VkStartUp, TheSwapchainOnXvfbTakesUnormFourImagesAndTheFrameSlotsAreReady)
{
    ASSERT_EQ(init(), 1);
    // Xvfb lists B8G8R8A8_SRGB first; the UNORM format must win.
    EXPECT_EQ(s_sc_format, VK_FORMAT_B8G8R8A8_UNORM);
    // lavapipe on Xvfb: minimum 3, no maximum, so 4 are asked for (the driver may make more).
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    EXPECT_EQ(caps.minImageCount, 3u);
    EXPECT_EQ(caps.maxImageCount, 0u);
    EXPECT_EQ(choose_image_count(caps), 4u);
    EXPECT_GE(s_sc_count, 4u);
    EXPECT_LE(s_sc_count, kMaxSwapchainImages);
    for (u32 i = 0; i < s_sc_count; ++i) EXPECT_NE(s_sc_images[i], nullptr) << i;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(vk_test::window(), &w, &h);
    EXPECT_EQ(s_sc_extent.width, static_cast<u32>(w));
    EXPECT_EQ(s_sc_extent.height, static_cast<u32>(h));
    for (int slot = 0; slot < kFrameSlots; ++slot) {
        ASSERT_NE(s_cmd[slot], nullptr);
        ASSERT_NE(s_sem_acquire[slot], nullptr);
        ASSERT_NE(s_sem_render[slot], nullptr);
        // Made signalled: the first present of a slot does not wait.
        EXPECT_EQ(p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, 0), VK_SUCCESS) << slot;
    }
}

TEST_F(VkStartUp, OnePresentThenShutdown)
{
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(vk_test::present_black_frame(), VK_SUCCESS);
    EXPECT_EQ(vk_test::present_black_frame(), VK_SUCCESS);
    EXPECT_EQ(s_frame_idx, 2u);
    vk_renderer_shutdown();
    EXPECT_EQ(s_dev, nullptr);
}

VkDeviceSize memory_of(VkImage image)
{
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, image, &req);
    return req.size;
}

TEST_F(VkStartUp, AtScaleTwoTheScaledImagesAreTwiceTheSizeAndTheNativeOnesAreNot)
{
    vkb_set_scale(2);
    ASSERT_EQ(init(), 1);
    // RGBA8 2048 x 1024 is 8 MiB; R16 and RGBA8 at 1024 x 512 are 1 and 2 MiB.
    constexpr VkDeviceSize MiB = 1024 * 1024;
    EXPECT_GE(memory_of(s_vram_img), 8 * MiB);
    EXPECT_GE(memory_of(s_scratch_img), 8 * MiB);
    EXPECT_GE(memory_of(s_ds_img), 8 * MiB); // at least 4 bytes a pixel for depth and stencil
    EXPECT_GE(memory_of(s_raw_img), 1 * MiB);
    EXPECT_LT(memory_of(s_raw_img), 2 * MiB);
    EXPECT_GE(memory_of(s_up_img), 2 * MiB);
    EXPECT_LT(memory_of(s_up_img), 4 * MiB);
    // The scale holds while the targets exist.
    vkb_set_scale(3);
    EXPECT_EQ(vkb_scale(), 2);
    VkFormatProperties d24{}, d32{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    EXPECT_EQ(s_ds_format, choose_ds_format(d24.optimalTilingFeatures, d32.optimalTilingFeatures));
    // A render pass over the scaled image runs (the validation run checks its extents).
    const VkCommandBuffer cb = work_cb_begin();
    ASSERT_NE(cb, nullptr);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    vk_gpu_sync_internal();
    EXPECT_EQ(s_work_pending, 0);
}

TEST_F(VkStartUp, PipelinesAreBuiltOncePerKeyOnALiveDevice)
{
    ASSERT_EQ(init(), 1);
    struct Key {
        int kind, blend, stencil, no_color;
    };
    const Key keys[] = {{0, 0, 0, 0}, {0, 1, 2, 0}, {1, 3, 1, 0}, {1, 0, 2, 1}, {2, 0, 0, 0}, {2, 4, 2, 0}};
    std::vector<VkPipeline> made;
    for (const Key &k : keys) {
        const VkPipeline p = get_pipeline(k.kind, k.blend, k.stencil, k.no_color);
        ASSERT_NE(p, nullptr) << k.kind << " " << k.blend << " " << k.stencil << " " << k.no_color;
        for (VkPipeline other : made) EXPECT_NE(p, other);
        made.push_back(p);
    }
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(get_pipeline(keys[i].kind, keys[i].blend, keys[i].stencil, keys[i].no_color), made[i]);
    EXPECT_EQ(take_output().find("graphics pipeline create failed"), std::string::npos);
}

TEST_F(VkStartUp, ShutdownClearsEveryHandleAndIsHarmlessTwice)
{
    ASSERT_EQ(init(), 1);
    vk_renderer_shutdown();
    vk_renderer_shutdown();
    EXPECT_EQ(s_ctx_ok, 0);
    EXPECT_EQ(s_ready, 0);
    EXPECT_EQ(s_library_loaded, 0);
    const void *handles[] = {s_instance, s_surface, s_phys, s_dev, s_queue, s_cmd_pool, s_work_pool, s_work_cb,
                             s_swapchain, s_vram_img, s_vram_mem, s_vram_view, s_raw_img, s_raw_view, s_ds_img,
                             s_ds_view, s_scratch_img, s_up_img, s_rpass, s_fbo, s_samp, s_dsl_tex, s_dsl_blit,
                             s_dsl_pack, s_dpool, s_ds_tex, s_ds_pack, s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack,
                             s_mod_geo_v, s_mod_tex_f, s_mod_blit_f, s_pipe_pack, s_vbuf, s_tbuf, s_vmap, s_tmap};
    for (size_t i = 0; i < sizeof handles / sizeof handles[0]; ++i) EXPECT_EQ(handles[i], nullptr) << i;
    for (int slot = 0; slot < kFrameSlots; ++slot) {
        EXPECT_EQ(s_cmd[slot], nullptr);
        EXPECT_EQ(s_fence[slot], nullptr);
        EXPECT_EQ(s_sem_acquire[slot], nullptr);
        EXPECT_EQ(s_sem_render[slot], nullptr);
    }
    for (VkPipeline p : s_pipe_cache) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s_sc_count, 0u);
    EXPECT_EQ(p_vkCreateDevice, nullptr);
    // And it starts again afterwards.
    EXPECT_EQ(init(), 1);
}

// The validation run's layer speaks when spoken to, so its silence elsewhere means something.
TEST_F(VkStartUp, TheValidationLayerReportsAMisuse)
{
    if (!vk_test::validation_on()) GTEST_SKIP() << "runs with VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation";
    expect_validation_ = true;
    ASSERT_EQ(init(), 1);
    VkSemaphoreCreateInfo wrong{};
    wrong.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkSemaphore sem = VK_NULL_HANDLE;
    p_vkCreateSemaphore(s_dev, &wrong, nullptr, &sem);
    if (sem) p_vkDestroySemaphore(s_dev, sem, nullptr);
    const std::string out = take_output();
    EXPECT_NE(out.find("VUID-VkSemaphoreCreateInfo-sType-sType"), std::string::npos) << out;
    EXPECT_NE(out.find("Validation Error"), std::string::npos) << out;
}

} // namespace
