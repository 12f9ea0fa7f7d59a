// The start-up and pipeline decisions as pure functions: swapchain format, size, image count and
// present mode, the depth-stencil format, the render targets' sizes, the pipeline cache's index
// and the transitions' stages.
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/vk_choice.h"

using namespace vkr;

namespace {

TEST(VkChoice, SurfaceFormatPrefersUnormWithSrgbNonlinearElseTheFirst)
{
    // EXT serves to pair the wanted format with the wrong colour space, since format and colour
    // space must both match.
    const auto NL = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, EXT = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    struct Case {
        std::vector<VkSurfaceFormatKHR> formats;
        u32 chosen;
    };
    // The expected value is an index into the list. In the third case entry 0 has the right colour
    // space but another channel order, and entry 1 the right format but the wrong colour space, so
    // entry 2 wins. An empty list also answers 0, so a caller has to know that the list has
    // entries before using the index.
    const Case cases[] = {
        // What Xvfb reports through lavapipe: sRGB first; UNORM must still win.
        {{{VK_FORMAT_B8G8R8A8_SRGB, NL}, {VK_FORMAT_B8G8R8A8_UNORM, NL}}, 1},
        {{{VK_FORMAT_B8G8R8A8_UNORM, NL}}, 0},
        {{{VK_FORMAT_R8G8B8A8_UNORM, NL}, {VK_FORMAT_B8G8R8A8_UNORM, EXT}, {VK_FORMAT_B8G8R8A8_UNORM, NL}}, 2},
        // Without the pair, the first listed with its own colour space.
        {{{VK_FORMAT_R8G8B8A8_SRGB, NL}, {VK_FORMAT_B8G8R8A8_UNORM, EXT}}, 0},
        {{}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(choose_surface_format(c.formats.data(), static_cast<u32>(c.formats.size())), c.chosen);
}

TEST(VkChoice, ExtentIsTheSurfacesUnlessItLeavesTheSizeToUs)
{
    VkSurfaceCapabilitiesKHR caps{};
    // Vulkan reports 0xFFFFFFFF in both fields when the surface takes its size from the swapchain;
    // only then does the window size passed in count.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    caps.maxImageExtent = {100, 100};
    VkExtent2D e = choose_extent(caps, 1280, 960);
    EXPECT_EQ(e.width, 1280u);
    EXPECT_EQ(e.height, 960u);
    // Now the surface has a size of its own, and it overrides the same 1280 x 960 request.
    caps.currentExtent = {640, 480};
    e = choose_extent(caps, 1280, 960);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);
}

TEST(VkChoice, ImageCountIsMinimumPlusOneWithinAMaximum)
{
    struct Case {
        u32 min, max, count;
    };
    // A maximum of 0 is Vulkan's way of saying there is no limit, so 3 becomes 4 and is not cut to
    // 0. With minimum and maximum both 3 the extra image is dropped; with 1 and 2 the result just
    // reaches the maximum.
    const Case cases[] = {{3, 0, 4}, {2, 8, 3}, {3, 3, 3}, {1, 2, 2}};
    for (const Case &c : cases) {
        VkSurfaceCapabilitiesKHR caps{};
        caps.minImageCount = c.min;
        caps.maxImageCount = c.max;
        EXPECT_EQ(choose_image_count(caps), c.count) << c.min << " " << c.max;
    }
}

TEST(VkChoice, PresentModeWantsMailboxOrImmediateElseFifo)
{
    // FIFO is the one mode Vulkan requires of every surface that can present, which makes it the
    // fallback throughout.
    const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
    const VkPresentModeKHR no_mailbox[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
    const VkPresentModeKHR no_immediate[] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
    const VkPresentModeKHR all[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                                    VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    struct Case {
        int interval;
        const VkPresentModeKHR *modes;
        u32 count;
        VkPresentModeKHR mode;
    };
    // A non-zero interval, negative ones included, looks for mailbox, and zero looks for
    // immediate. Neither stands in for the other: interval 0 with only mailbox and FIFO gives
    // FIFO. The last row passes a count of 0 with a full array, so the count decides what is read
    // and FIFO comes back without being listed.
    const Case cases[] = {
        {1, no_mailbox, 2, VK_PRESENT_MODE_FIFO_KHR},      {-1, no_mailbox, 2, VK_PRESENT_MODE_FIFO_KHR},
        {0, no_immediate, 2, VK_PRESENT_MODE_FIFO_KHR},    {1, no_immediate, 2, VK_PRESENT_MODE_MAILBOX_KHR},
        {-1, all, 4, VK_PRESENT_MODE_MAILBOX_KHR},         {0, all, 4, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {0, fifo_only, 1, VK_PRESENT_MODE_FIFO_KHR},       {1, all, 0, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const Case &c : cases) EXPECT_EQ(choose_present_mode(c.interval, c.modes, c.count), c.mode) << c.interval;
}

TEST(VkChoice, DepthStencilFormatD24ElseD32ElseD24Anyway)
{
    // The first argument holds the features of D24, the second those of D32. Only the attachment
    // bit decides; the sampled bit is there to show that other features neither help nor hurt.
    const VkFormatFeatureFlags ds = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    const VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    EXPECT_EQ(choose_ds_format(ds | sampled, ds), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(choose_ds_format(sampled, ds), VK_FORMAT_D32_SFLOAT_S8_UINT);
    // With neither format usable the answer is still D24, so the result alone does not prove that
    // the device supports it.
    EXPECT_EQ(choose_ds_format(0, sampled), VK_FORMAT_D24_UNORM_S8_UINT);
}

TEST(VkChoice, ScaledTargetsGrowWithTheScaleNativeOnesDoNot)
{
    struct Case {
        int target;
        u32 w2, h2;
    };
    // The sizes expected at scale 2. The first three targets double from 1024 x 512; the raw and
    // upload targets keep the native size.
    const Case cases[] = {{kTargetVram, 2048, 1024},
                          {kTargetDepthStencil, 2048, 1024},
                          {kTargetScratch, 2048, 1024},
                          {kTargetRaw, 1024, 512},
                          {kTargetUpload, 1024, 512}};
    for (const Case &c : cases) {
        // Scale 1 is the common base: there all five targets must be 1024 x 512.
        const VkExtent2D two = target_extent(c.target, 2), one = target_extent(c.target, 1);
        EXPECT_EQ(two.width, c.w2) << c.target;
        EXPECT_EQ(two.height, c.h2) << c.target;
        EXPECT_EQ(one.width, 1024u) << c.target;
        EXPECT_EQ(one.height, 512u) << c.target;
    }
    EXPECT_EQ(target_extent(kTargetVram, 4).width, 4096u);
}

TEST(VkChoice, PipelineCacheIndexCoversOneHundredAndEightyDistinctSlots)
{
    // These fix the weights: 60 for the kind, 6 for the blend, 2 for the stencil and 1 for
    // no_color. The last slot is 2 * 60 + 9 * 6 + 2 * 2 + 1 = 179.
    EXPECT_EQ(pipeline_cache_index(0, 0, 0, 0), 0);
    EXPECT_EQ(pipeline_cache_index(0, 0, 0, 1), 1);
    EXPECT_EQ(pipeline_cache_index(0, 0, 1, 0), 2);
    EXPECT_EQ(pipeline_cache_index(0, 1, 0, 0), 6);
    EXPECT_EQ(pipeline_cache_index(1, 0, 0, 0), 60);
    EXPECT_EQ(pipeline_cache_index(2, 9, 2, 1), 179);
    // A set drops duplicates, so 3 * 10 * 3 * 2 = 180 entries mean that no two keys share a slot,
    // and a largest index of 179 means that they fit a table of 180.
    std::set<int> seen;
    for (int kind = 0; kind < 3; ++kind)
        for (int blend = 0; blend < 10; ++blend)
            for (int stencil = 0; stencil < 3; ++stencil)
                for (int no_color = 0; no_color < 2; ++no_color) seen.insert(pipeline_cache_index(kind, blend, stencil, no_color));
    EXPECT_EQ(seen.size(), 180u);
    EXPECT_EQ(*seen.rbegin(), 179);
    // Out-of-range values need the explicit -1 because the sum would land on another key's slot:
    // blend 10 gives 60, which is kind 1 with blend 0, and stencil 3 gives 6, which is blend 1.
    for (int bad : {pipeline_cache_index(-1, 0, 0, 0), pipeline_cache_index(3, 0, 0, 0), pipeline_cache_index(0, 10, 0, 0),
                    pipeline_cache_index(0, -1, 0, 0), pipeline_cache_index(0, 0, 3, 0)})
        EXPECT_EQ(bad, -1);
}

TEST(VkChoice, TransitionsWaitOnWhatTheOldLayoutDidAndBlockWhatTheNewOneDoes)
{
    // One row shape for both tables: the stage and access that a layout stands for, on whichever
    // side of the barrier it is.
    struct Case {
        VkImageLayout layout;
        VkPipelineStageFlags stage;
        VkAccessFlags access;
    };
    // The depth-stencil layouts, undefined and present all give top of pipe with no access, which
    // as a source waits for nothing. General and shader-read use all commands, since the layout
    // does not tell which shader stage touched the image.
    const Case sources[] = {
        {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0},
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0},
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0},
    };
    for (const Case &c : sources) {
        const LayoutSync s = layout_source(c.layout);
        EXPECT_EQ(s.stage, c.stage) << c.layout;
        EXPECT_EQ(s.access, c.access) << c.layout;
    }
    // These five layouts give the same stage and access as they do as a source, so an entry
    // changed on one side should be compared with the other.
    const Case destinations[] = {
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT},
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT},
    };
    for (const Case &c : destinations) {
        const LayoutSync s = layout_destination(c.layout);
        EXPECT_EQ(s.stage, c.stage) << c.layout;
        EXPECT_EQ(s.access, c.access) << c.layout;
    }
}

} // namespace
