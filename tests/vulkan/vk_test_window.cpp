/*
 * Keeps one Vulkan window for the whole process and runs each device test around it. The fixture's
 * SetUp asks for the window, skips the case when there is none and starts capturing standard
 * output. The case then calls init() to start the renderer, and TearDown shuts it down and
 * searches the captured text for validation messages. The helpers that present a black frame and
 * read back pixels work directly on the renderer's globals (device, queue, frame slots, VRAM
 * image), so they need a started renderer.
 */
#include "tests/vulkan/vk_test_window.h"

#include <sys/stat.h>

#include <cstdlib>

#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"
#include "tests/support/x_test_window.h"

using namespace vkr;

namespace vk_test {

namespace {

SDL_Window *s_window = nullptr;
// Tells "not asked yet" from "asked and failed", since s_window is null in both cases.
bool s_tried = false;
std::string s_skip;

// Runs at process exit. The renderer goes first because its swapchain presents to this window.
void close_window()
{
    vk_renderer_shutdown();
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SDL_Window *open_window()
{
    struct stat st{};
    if (stat(PSX_LAVAPIPE_ICD, &st) != 0) {
        s_skip = "no lavapipe driver at " PSX_LAVAPIPE_ICD " (mesa-vulkan-drivers)";
        return nullptr;
    }
    // Mesa's software rasteriser: the same device on every machine the suite runs on.
    setenv("VK_ICD_FILENAMES", PSX_LAVAPIPE_ICD, 0);
    // VK_ICD_FILENAMES has to be set before this call, because the Vulkan loader reads it when it
    // looks for drivers. The final 0 of setenv keeps a value the caller has already exported.
    SDL_Window *w = x_test_window::open("quillfern Vulkan tests", SDL_WINDOW_VULKAN, "Vulkan", &s_skip);
    if (w) std::atexit(close_window);
    return w;
}

} // namespace

// A failed attempt is remembered too, so each later case gets the same null and the same skip
// reason without another try.
SDL_Window *window()
{
    if (!s_tried) {
        s_tried = true;
        s_window = open_window();
    }
    return s_window;
}

const std::string &skip_reason() { return s_skip; }

bool validation_on()
{
    const char *layers = std::getenv("VK_INSTANCE_LAYERS");
    return layers && std::string(layers).find("VK_LAYER_KHRONOS_validation") != std::string::npos;
}

// Matches do not overlap: "aa" in "aaaa" counts 2. The search advances by the length of what, so
// what must not be empty.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

int present_black_frame()
{
    // The low bit of the frame index picks the slot, so successive frames alternate between two
    // sets of fence, semaphores and command buffer.
    const u32 slot = s_frame_idx & 1;
    // Five seconds in nanoseconds. A stuck device then ends as VK_TIMEOUT in the return value
    // instead of hanging the suite.
    VkResult r = p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, 5000000000ull);
    if (r != VK_SUCCESS) return r;
    u32 index = 0;
    r = p_vkAcquireNextImageKHR(s_dev, s_swapchain, 5000000000ull, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return r;
    // Reset only once an image is in hand. After a failed acquire nothing is submitted to signal
    // the fence, and a later wait on this slot would time out.
    p_vkResetFences(s_dev, 1, &s_fence[slot]);
    const VkCommandBuffer cb = s_cmd[slot];
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &begin);
    // An undefined old layout lets the driver discard the contents, which is fine because the
    // clear overwrites the whole image.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_sc_images[index], &layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue black{};
    VkImageSubresourceRange range{};
    range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    range.levelCount = 1;
    range.layerCount = 1;
    p_vkCmdClearColorImage(cb, s_sc_images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    VkImageMemoryBarrier to_present{};
    to_present.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    to_present.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_present.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_present.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    to_present.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_present.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_present.image = s_sc_images[index];
    to_present.subresourceRange = range;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &to_present);
    p_vkEndCommandBuffer(cb);
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &s_sem_acquire[slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &s_sem_render[slot];
    r = p_vkQueueSubmit(s_queue, 1, &submit, s_fence[slot]);
    if (r != VK_SUCCESS) return r;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &s_sem_render[slot];
    present.swapchainCount = 1;
    present.pSwapchains = &s_swapchain;
    present.pImageIndices = &index;
    r = p_vkQueuePresentKHR(s_queue, &present);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return r;
    // Reached only after a successful or suboptimal present; an earlier return leaves the index on
    // the same slot.
    s_frame_idx++;
    return VK_SUCCESS;
}

// Returns an empty vector when the staging buffer or the command buffer cannot be had. Queued
// uploads, textured primitives and geometry are flushed first, so that the image holds them before
// it is copied.
std::vector<u32> read_scaled_vram(int x, int y, int w, int h)
{
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
    std::vector<u32> pixels;
    Staging staging{};
    const VkCommandBuffer cb = make_staging(static_cast<VkDeviceSize>(w) * static_cast<VkDeviceSize>(h) * 4u, &staging)
                                   ? work_cb_begin()
                                   : VK_NULL_HANDLE;
    if (!cb) return pixels;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The row length stays zero, which means tightly packed rows, so w * h consecutive words can
    // be taken below.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {static_cast<u32>(w), static_cast<u32>(h), 1};
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
    // The copy is only recorded so far. The flag marks it as pending work for the sync, and the
    // mapped memory must not be read before that sync.
    s_work_pending = 1;
    vk_gpu_sync_internal();
    const u32 *mapped = static_cast<const u32 *>(staging.mapped);
    pixels.assign(mapped, mapped + static_cast<size_t>(w) * static_cast<size_t>(h));
    staging_release(staging.buffer, staging.memory);
    return pixels;
}

} // namespace vk_test

void VkDeviceTest::SetUp()
{
    // GTEST_SKIP returns from here with capturing_ still false, which is how TearDown knows that
    // there is nothing to undo.
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    vk_renderer_set_present_mode(1);
    testing::internal::CaptureStdout();
    capturing_ = true;
}

// Reading a gtest capture also ends it, so a new one starts at once. The text is kept in printed_
// as well, so TearDown still sees what a case has already taken.
std::string VkDeviceTest::take_output()
{
    std::fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    printed_ += text;
    testing::internal::CaptureStdout();
    return text;
}

int VkDeviceTest::init() { return vk_renderer_init_context(vk_test::window()); }

void VkDeviceTest::TearDown()
{
    if (!capturing_) return;
    // Shut down while the capture still runs, so that validation messages about the teardown
    // itself are counted.
    vk_renderer_shutdown();
    // The scale outlives the renderer, so it is put back for the next case.
    vkb_set_scale(1);
    std::fflush(stdout);
    printed_ += testing::internal::GetCapturedStdout();
    capturing_ = false;
    // The failures of the case were reported into the capture too.
    if (HasFailure()) std::fputs(printed_.c_str(), stdout);
    if (vk_test::validation_on() && !expect_validation_) {
        EXPECT_EQ(vk_test::count_of(printed_, "Validation") + vk_test::count_of(printed_, "VUID-"), 0) << printed_;
    }
}
