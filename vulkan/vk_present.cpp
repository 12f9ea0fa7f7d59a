// Presentation: one swapchain image per guest frame showing the display area of VRAM, a wide
// surface, a picture composed on the CPU or black, fitted into the window with the display aspect
// and black bars, with the host's overlays copied on top. The present pass draws it; when that
// pass cannot be made, image blits do the same job.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/video_telemetry.h"
#include "states/psx_rewind.h"
#include "ui/host_osd.h"
#include "ui/psx_host_menu.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_core.h"

namespace vkr {

namespace {

int s_pp_failed = 0;            // the present pass could not be made; blits until shutdown
int s_sc_stale = 0;             // the last acquire or present was suboptimal: rebuild before the next

// Identifies this renderer in the telemetry sent by finish_present.
constexpr int kTelemetryPathVulkan = 3;
constexpr int kOverlayMargin = 8;

// The display aspect used when a caller does not force 4:3. Both values stay positive, because
// vk_renderer_set_display_aspect replaces a bad pair with 4:3.
int s_aspect_num = 4;
int s_aspect_den = 3;

// Cache for a picture composed on the CPU: a mapped staging buffer and an image of the same size.
// A size of 0 by 0 means the cache is empty, and s_cpres_layout follows the image from one barrier
// to the next.
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void *s_cpres_map = nullptr;
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
int s_cpres_w = 0;
int s_cpres_h = 0;

// One mapped staging buffer shared by the overlays of a frame, laid end to end. It only grows;
// s_osd_cap is its size in bytes and 0 when there is none.
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
void *s_osd_map = nullptr;
u64 s_osd_cap = 0;

// What acquire_present hands to the drawing code: the swapchain image and its index, plus the open
// command buffer of the slot. The slot also selects the fence and both semaphores, so it has to
// travel with the frame until the submission.
struct Frame {
    VkImage image;
    VkCommandBuffer cb;
    u32 index;
    int slot;
};

// Multiplies before dividing so that fractions of a second survive: 25,000 ticks at 10,000,000 per
// second give 2,500 microseconds. The u32 result wraps after about 71 minutes.
u32 elapsed_us(u64 since)
{
    const u64 ticks = SDL_GetPerformanceCounter() - since;
    return static_cast<u32>(ticks * 1000000u / SDL_GetPerformanceFrequency());
}

// Re-creation after an out-of-date acquire, a suboptimal one or a resize; a failed one leaves no
// swapchain, and the next acquire tries again.
void recreate_swapchain(void)
{
    // Submitted work may still use the framebuffers and views, so the device has to be idle before
    // they go. They refer to the swapchain's images and are therefore released before the
    // swapchain itself.
    p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    // A count of 0 makes the index checks in acquire_present and pp_draw refuse every image until
    // a new swapchain has been made.
    s_sc_count = 0;
    s_sc_stale = 0;
    if (!create_swapchain()) s_swapchain = VK_NULL_HANDLE;
}

// Some window systems (X11 through lavapipe among them) never call a swapchain out of date after
// a resize, so the window's size is compared before every acquire; the frame goes on with the new
// swapchain.
int swapchain_usable(void)
{
    // With no swapchain at all this frame is given up even if the re-creation succeeds; the next
    // one uses the result.
    if (!s_swapchain) {
        recreate_swapchain();
        return 0;
    }
    if (s_sc_stale || !swapchain_fits_window()) recreate_swapchain();
    // The re-creation above may have failed, so the handle is tested again.
    return s_swapchain != VK_NULL_HANDLE;
}

// On 1 the command buffer of the slot is recording and the caller must go through finish_present,
// which submits it. On 0 nothing is left recording and s_frame_idx has not moved, so the next
// frame tries the same slot again.
int acquire_present(Frame *frame)
{
    if (!swapchain_usable()) return 0;
    // Two slots take turns: frame 6 uses slot 0 and frame 7 slot 1. finish_present advances the
    // index after each submission.
    const int slot = static_cast<int>(s_frame_idx & 1u);
    // The command buffer, descriptor set and semaphores of this slot were last used two frames
    // ago. Its fence shows that the GPU has finished that submission, so the command buffer may be
    // reset and the set rewritten.
    p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX);
    u32 index = 0;
    const u64 start = SDL_GetPerformanceCounter();
    const VkResult r =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &index);
    s_perf_cur.acquire_us += elapsed_us(start);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        recreate_swapchain();
        return 0;
    }
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return 0;
    // The image is shown all the same; the swapchain is rebuilt before the next acquire.
    if (r == VK_SUBOPTIMAL_KHR) s_sc_stale = 1;
    if (index >= kMaxSwapchainImages || index >= s_sc_count) {
        // The acquire semaphore is signalled now; without a submission waiting on it the slot
        // could not be reused, so the queue is made to consume it.
        VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &s_sem_acquire[slot];
        submit.pWaitDstStageMask = &stage;
        p_vkQueueSubmit(s_queue, 1, &submit, VK_NULL_HANDLE);
        p_vkQueueWaitIdle(s_queue);
        return 0;
    }
    // The fence is reset only now that a submission is certain to follow. Had it been reset before
    // one of the early returns, nothing would signal it again and the next wait on this slot would
    // never end.
    p_vkResetFences(s_dev, 1, &s_fence[slot]);
    p_vkResetCommandBuffer(s_cmd[slot], 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(s_cmd[slot], &begin);
    *frame = Frame{s_sc_images[index], s_cmd[slot], index, slot};
    return 1;
}

void swapchain_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                       VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
{
    const VkImageMemoryBarrier b =
        image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, from, to, src_access, dst_access);
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// UNDEFINED drops whatever the image held, so the caller has to clear or overwrite all of it. The
// source stage is TRANSFER because finish_present makes the submission wait for the acquire
// semaphore at that stage; the layout change then cannot run before the image is available.
void swapchain_to_transfer_dst(VkCommandBuffer cb, VkImage image)
{
    swapchain_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// Fills the whole image, which also makes the black bars. The barrier at the end orders this write
// before the blit that follows; without it the clear could land on top of the picture.
void sc_clear_black(VkCommandBuffer cb, VkImage image)
{
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    swapchain_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// Copies the whole overlay into the staging buffer at offset, then records a copy of only the part
// that lies inside the window. Nothing is recorded for an overlay entirely outside it. The image
// must already be in TRANSFER_DST_OPTIMAL.
void vk_osd_copy_rect(VkCommandBuffer cb, VkImage image, const u32 *pixels, int w, int h, int x, int y, u64 offset)
{
    const OverlayCopy c = overlay_clip(static_cast<int>(s_sc_extent.width), static_cast<int>(s_sc_extent.height), w, h,
                                       x, y);
    if (!pixels || c.w <= 0 || c.h <= 0) return;
    std::memcpy(static_cast<u8 *>(s_osd_map) + offset, pixels, static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    VkBufferImageCopy region{};
    // Clipping moves the start and shrinks the extent, while bufferRowLength keeps the full width
    // as the stride. For a 100 texel wide overlay with 5 rows and 10 columns cut off, the copy
    // starts 510 texels, or 2,040 bytes, further on.
    region.bufferOffset = offset + c.skip_texels * 4u;
    region.bufferRowLength = static_cast<u32>(w);
    region.bufferImageHeight = static_cast<u32>(h);
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {c.x, c.y, 0};
    region.imageExtent = {static_cast<u32>(c.w), static_cast<u32>(c.h), 1};
    p_vkCmdCopyBufferToImage(cb, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Borrowed pixels, 4 bytes each. An overlay that is not shown has a null pointer and zero size, so
// it adds nothing to the byte count and the drawing loop skips it.
struct Overlay {
    const u32 *pixels;
    int w, h;
};

// The visible overlays by kind; the bytes they need.
u64 query_overlays(Overlay out[kOverlayKinds], float *slide)
{
    // Indexed by overlay kind, so the order here must follow the values of the kOverlay constants.
    int (*const getters[kOverlayKinds])(const u32 **, int *, int *) = {
        host_osd_image, host_osd_volume_image, psx_rewind_overlay_image, psx_host_menu_overlay_image,
        host_osd_rec_image};
    u64 bytes = 0;
    for (int k = 0; k < kOverlayKinds; k++) {
        Overlay o{nullptr, 0, 0};
        // A getter may report success with no pixels or an empty size; such a result is reset in
        // full, so that a lone bad dimension cannot upset the sum of bytes.
        if (!getters[k](&o.pixels, &o.w, &o.h) || !o.pixels || o.w <= 0 || o.h <= 0) o = Overlay{nullptr, 0, 0};
        out[k] = o;
        bytes += static_cast<u64>(o.w) * static_cast<u64>(o.h) * 4u;
    }
    *slide = out[kOverlayRewind].pixels ? psx_rewind_slide() : 0.0f;
    return bytes;
}

// Grows the staging buffer to exactly the bytes asked for and otherwise keeps it. The queue is
// drained first because a submitted frame may still read the old buffer. If the new one cannot be
// made the capacity is 0, the overlays are left out of this frame and the next call tries again.
int osd_staging_reserve(u64 bytes)
{
    if (s_osd_cap >= bytes) return 1;
    p_vkQueueWaitIdle(s_queue);
    osd_staging_free();
    Staging st{};
    if (!make_staging(bytes, &st)) return 0;
    s_osd_buf = st.buffer;
    s_osd_mem = st.memory;
    s_osd_map = st.mapped;
    s_osd_cap = bytes;
    return 1;
}

// Expects the image in TRANSFER_DST_OPTIMAL and leaves it there. With no visible overlay, an
// unsuitable swapchain format or no staging memory, the picture goes out without overlays.
void draw_overlays(VkCommandBuffer cb, VkImage image)
{
    Overlay overlays[kOverlayKinds];
    float slide = 0.0f;
    const u64 bytes = query_overlays(overlays, &slide);
    if (bytes == 0 || !overlay_format_ok(s_sc_format) || !osd_staging_reserve(bytes)) return;
    const int W = static_cast<int>(s_sc_extent.width);
    const int H = static_cast<int>(s_sc_extent.height);
    u64 offset = 0;
    // The panels and the menu first, the messages on top of them. Writes into the same pixels are
    // not ordered by themselves: each copy waits for the picture and the copies before it.
    for (const int k : {kOverlayRewind, kOverlayMenu, kOverlayOsd, kOverlayVolume, kOverlayRec}) {
        const Overlay &o = overlays[k];
        if (!o.pixels) continue;
        swapchain_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT);
        const OverlayPos p = overlay_position(k, W, H, o.w, o.h, slide);
        vk_osd_copy_rect(cb, image, o.pixels, o.w, o.h, p.x, p.y, offset);
        // The GPU reads the buffer only after the whole frame has been recorded, so each overlay
        // needs a range of its own. The offset grows by the full size even if the overlay was
        // clipped, matching the sum made by query_overlays.
        offset += static_cast<u64>(o.w) * static_cast<u64>(o.h) * 4u;
    }
}

// Shared end of every path. The image must be in TRANSFER_DST_OPTIMAL here, which both the blit
// paths and the final layout of the present pass provide. It adds the overlays, submits, presents
// and moves on to the next slot.
void finish_present(const Frame &f)
{
    draw_overlays(f.cb, f.image);
    host_osd_present_done();
    swapchain_barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                      VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    p_vkEndCommandBuffer(f.cb);
    // The first use of the image is either the render pass, at colour output, or a clear, at
    // transfer. Waiting at both stages covers the two paths.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &s_sem_acquire[f.slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &f.cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &s_sem_render[f.slot];
    // The fence signalled here is the one acquire_present waits for when this slot comes round
    // again.
    p_vkQueueSubmit(s_queue, 1, &submit, s_fence[f.slot]);
    psx_video_telemetry_compose(kTelemetryPathVulkan, s_scale, 0, 0, static_cast<int>(s_sc_extent.width),
                                static_cast<int>(s_sc_extent.height), 0, 0);
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &s_sem_render[f.slot];
    present.swapchainCount = 1;
    present.pSwapchains = &s_swapchain;
    present.pImageIndices = &f.index;
    const u64 start = SDL_GetPerformanceCounter();
    const VkResult r = p_vkQueuePresentKHR(s_queue, &present);
    psx_video_telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR ? 1 : 0);
    // The image is already handed over, so the swapchain is only marked; swapchain_usable rebuilds
    // it before the next acquire.
    if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) s_sc_stale = 1;
    s_perf_cur.present_us += elapsed_us(start);
    s_frame_idx++;
}

// Called before a frame is acquired, so pending drawing goes ahead of the present. The VRAM and
// wide paths pass 1 because their source must include pending CPU uploads; the CPU picture and the
// blank frame do not read VRAM and pass 0.
void flush_for_present(int with_uploads)
{
    if (with_uploads) flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
}

// 1 when the present pass's objects exist; the first failure says so once and blits from then on.
int present_pass_ready(void)
{
    if (s_pp_failed) return 0;
    // The device objects come first, since the pipeline needs their shader modules and pipeline
    // layout. After a swapchain change only the second call has anything to build.
    if (pp_init_device_objects() && pp_init_swapchain_objects()) return 1;
    vk_log("present pass unavailable, using blit");
    s_pp_failed = 1;
    return 0;
}

VkImageBlit blit_region(int sx0, int sy0, int sx1, int sy1, const LetterboxRect &r)
{
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {sx0, sy0, 0};
    b.srcOffsets[1] = {sx1, sy1, 1};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstOffsets[0] = {r.x0, r.y0, 0};
    b.dstOffsets[1] = {r.x1, r.y1, 1};
    return b;
}

// An empty or reversed source region records nothing, which leaves the cleared black image as the
// frame.
void blit_to_swapchain(const Frame &f, VkImage source, const VkImageBlit &region, int filter)
{
    if (region.srcOffsets[1].x <= region.srcOffsets[0].x || region.srcOffsets[1].y <= region.srcOffsets[0].y) return;
    p_vkCmdBlitImage(f.cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     1, &region, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

void close_frame(const Frame &f)
{
    finish_present(f);
    perf_close_record();
}

// Tries the present pass and falls back to a blit within the same command buffer. That works
// because pp_draw returns 0 only before it has recorded anything. On both routes the VRAM image
// ends in TRANSFER_SRC_OPTIMAL.
void present_vram_frame(const Frame &f, int x, int y, int w, int h, int filter, const LetterboxRect &r)
{
    if (present_pass_ready()) {
        img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // Left, top, right and bottom as fractions of VRAM. The internal scale does not appear
        // because it enlarges the image and the area alike; the blit below works in texels and has
        // to apply it.
        const float edges[4] = {static_cast<float>(x) / kVramW, static_cast<float>(y) / kVramH,
                                static_cast<float>(x + w) / kVramW, static_cast<float>(y + h) / kVramH};
        const int drawn = pp_draw(f.cb, f.index, f.slot, s_vram_view, filter, r, edges);
        img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        if (drawn) {
            close_frame(f);
            return;
        }
    }
    img_to(f.cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    swapchain_to_transfer_dst(f.cb, f.image);
    sc_clear_black(f.cb, f.image);
    const VramSpan sx = vram_blit_span(x, w, kVramW, s_scale);
    const VramSpan sy = vram_blit_span(y, h, kVramH, s_scale);
    blit_to_swapchain(f, s_vram_img, blit_region(sx.from, sy.from, sx.to, sy.to, r), filter);
    close_frame(f);
}

// Finds the wide surface that exists and was made for exactly this base x; -1 when there is none.
int wide_slot_of(int base_x)
{
    for (int k = 0; k < kWideSlots; k++)
        if (s_wide_img[k] && s_wide_base[k] == base_x) return k;
    return -1;
}

// Same scheme as for VRAM, but the surface's full width is shown, hence the edges 0 and 1 across.
// Each route returns the surface to COLOR_ATTACHMENT_OPTIMAL.
void present_wide_frame(const Frame &f, int k, int y, int h, int filter, const LetterboxRect &r)
{
    if (present_pass_ready()) {
        img_to(f.cb, s_wide_img[k], &s_wide_layout[k], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        const float edges[4] = {0.0f, static_cast<float>(y) / kVramH, 1.0f, static_cast<float>(y + h) / kVramH};
        const int drawn = pp_draw(f.cb, f.index, f.slot, s_wide_view[k], filter, r, edges);
        img_to(f.cb, s_wide_img[k], &s_wide_layout[k], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        if (drawn) {
            close_frame(f);
            return;
        }
    }
    swapchain_to_transfer_dst(f.cb, f.image);
    sc_clear_black(f.cb, f.image);
    img_to(f.cb, s_wide_img[k], &s_wide_layout[k], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Blit offsets must stay inside the source image, so rows above 0 or below the scaled height
    // of VRAM are cut off.
    const int sy0 = std::max(y * s_scale, 0);
    const int sy1 = std::min((y + h) * s_scale, kVramH * s_scale);
    blit_to_swapchain(f, s_wide_img[k], blit_region(0, sy0, s_wide_w * s_scale, sy1, r), filter);
    img_to(f.cb, s_wide_img[k], &s_wide_layout[k], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    close_frame(f);
}

// The cache holds a buffer and image of the picture's size; 0 when they cannot be had.
int cpres_cache_fit(int w, int h)
{
    // An empty cache is 0 by 0, so a request of that size would count as a hit with no buffer
    // behind it. vk_renderer_present_cpu turns such sizes away first.
    if (w == s_cpres_w && h == s_cpres_h) return 1;
    p_vkQueueWaitIdle(s_queue);
    cpres_cache_free();
    Staging st{};
    if (!make_staging(static_cast<VkDeviceSize>(w) * static_cast<VkDeviceSize>(h) * 4u, &st)) return 0;
    s_cpres_buf = st.buffer;
    s_cpres_mem = st.memory;
    s_cpres_map = st.mapped;
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, static_cast<u32>(w), static_cast<u32>(h),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_cpres_img, &s_cpres_imem, nullptr)) {
        cpres_cache_free();
        return 0;
    }
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The size is recorded last. After a failure it is still 0 by 0, and the next call builds the
    // cache anew instead of taking it for a match.
    s_cpres_w = w;
    s_cpres_h = h;
    return 1;
}

void upload_cpu_picture(VkCommandBuffer cb)
{
    img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<u32>(s_cpres_w), static_cast<u32>(s_cpres_h), 1};
    p_vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

// Reads the current swapchain extent, so call it after acquire_present, which may have rebuilt the
// swapchain at another size.
LetterboxRect stored_or_43(int force_4_3)
{
    return force_4_3 ? letterbox_rect(static_cast<int>(s_sc_extent.width), static_cast<int>(s_sc_extent.height), 4, 3)
                     : letterbox_rect(static_cast<int>(s_sc_extent.width), static_cast<int>(s_sc_extent.height),
                                      s_aspect_num, s_aspect_den);
}

} // namespace

// Tries the full width first and falls back to the full height when the result is too tall. At 4:3
// a 1920 by 1080 window would need 1440 rows, so the picture becomes 1440 wide and spans x 240 to
// 1680. A 600 by 800 window gives 450 rows, from y 175 to 625.
LetterboxRect letterbox_rect(int W, int H, int num, int den)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    const int th = static_cast<int>(static_cast<s64>(W) * den / num);
    if (H >= th) {
        const int y0 = (H - th) / 2;
        return LetterboxRect{0, y0, W, y0 + th};
    }
    const int tw = static_cast<int>(static_cast<s64>(num) * H / den);
    const int x0 = (W - tw) / 2;
    return LetterboxRect{x0, 0, x0 + tw, H};
}

// Treats the rectangle as 240 lines tall, so a shorter picture is not stretched to fill it. With
// 720 rows and h of 224 the height is 224 * 720 / 240 = 672, centred with 24 rows above. Heights
// of 240 and more keep the rectangle, and the result has at least one row.
LetterboxRect cpu_picture_rect(LetterboxRect r, int h)
{
    if (h < 1 || h > 239) return r;
    const int th = r.y1 - r.y0;
    const s64 scaled = static_cast<s64>(h) * th;
    const int nh = scaled <= 239 ? 1 : static_cast<int>(scaled / 240);
    r.y0 += (th - nh) / 2;
    r.y1 = r.y0 + nh;
    return r;
}

// The width between the two side margins counts as 4:3, and the full width extends it in
// proportion. A surface 426 wide with an offset of 53 has a centre of 320, giving 1704:960, or
// 1.775. Margins that leave no centre are ignored, which gives plain 4:3.
void wide_aspect(int wide_w, int offset, int *num, int *den)
{
    int cw = wide_w - 2 * offset;
    if (cw <= 0) cw = wide_w;
    *num = 4 * wide_w;
    *den = 3 * cw;
}

OverlayPos overlay_position(int kind, int W, int H, int w, int h, float slide)
{
    const int right = W > w + kOverlayMargin ? W - w - kOverlayMargin : kOverlayMargin;
    const int centre_x = W > w ? (W - w) / 2 : 0;
    switch (kind) {
    case kOverlayOsd: return OverlayPos{kOverlayMargin, kOverlayMargin};
    case kOverlayVolume: return OverlayPos{right, H > h ? (H - h) / 2 : kOverlayMargin};
    // The panel rises from the bottom edge: slide 0 puts its top at H, just out of view, and 1
    // shows all of it. With H 720, h 100 and slide 0.5 the top is at 670.
    case kOverlayRewind: return OverlayPos{centre_x, H - static_cast<int>(static_cast<float>(h) * slide + 0.5f)};
    case kOverlayMenu: return OverlayPos{centre_x, H > h ? (H - h) / 2 : 0};
    default: return OverlayPos{right, kOverlayMargin};
    }
}

// Intersects the overlay with the window. One 100 wide at x -10 and y -5 starts at 0, 0 with 90
// columns, and skip_texels is 5 * 100 + 10 = 510. No overlap gives a zero size, which the caller
// must test.
OverlayCopy overlay_clip(int W, int H, int w, int h, int x, int y)
{
    if (w <= 0 || h <= 0) return OverlayCopy{0, 0, 0, 0, 0};
    const int left = std::max(0, -x);
    const int top = std::max(0, -y);
    const int cx = std::max(x, 0);
    const int cy = std::max(y, 0);
    const int cw = std::min(x + w, W) - cx;
    const int ch = std::min(y + h, H) - cy;
    if (cw <= 0 || ch <= 0) return OverlayCopy{cx, cy, 0, 0, 0};
    return OverlayCopy{cx, cy, cw, ch, static_cast<u64>(top) * static_cast<u64>(w) + static_cast<u64>(left)};
}

// A buffer copy converts nothing, so the swapchain must store its bytes in the overlays' order,
// blue first. Any other format would show wrong colours, and the overlays are left out.
int overlay_format_ok(VkFormat format)
{
    return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}

// Clamps in unscaled units, then scales. From 1000 with length 64, limit 1024 and scale 2 the span
// is 2000 to 2048. A start past the limit gives an empty span, which blit_to_swapchain skips.
VramSpan vram_blit_span(int from, int length, int limit, int scale)
{
    const int a = std::clamp(from, 0, limit);
    const int b = std::clamp(from + length, a, limit);
    return VramSpan{a * scale, b * scale};
}

int cpres_cached_width(void) { return s_cpres_w; }
int cpres_cached_height(void) { return s_cpres_h; }

// Does not wait for the GPU, so the caller has to make sure no submitted work still uses the image
// or buffer. It copes with a half-built cache, and calling it twice does no harm.
void cpres_cache_free(void)
{
    if (s_dev && s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_dev && s_cpres_imem) p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_w = 0;
    s_cpres_h = 0;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void osd_staging_free(void)
{
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

// Allows the present pass to be tried again after an earlier failure.
void reset_presentation(void)
{
    s_pp_failed = 0;
    s_sc_stale = 0;
}

} // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_set_display_aspect(int num, int den)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

// Returns 0 only when there is no context. A frame dropped because no image could be acquired
// still counts as handled and returns 1.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_4_3)
{
    if (!s_ctx_ok) return 0;
    flush_for_present(1);
    Frame f{};
    if (!acquire_present(&f)) return 1;
    present_vram_frame(f, x, y, w, h, filter, stored_or_43(force_4_3));
    return 1;
}

// Returns 0 before flushing anything when there is no wide surface for base_x, so the caller can
// still present another way.
int vk_renderer_present_wide(int base_x, int y, int h, int filter)
{
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    const int k = wide_slot_of(base_x);
    if (k < 0) return 0;
    flush_for_present(1);
    Frame f{};
    if (!acquire_present(&f)) return 1;
    int num = 0;
    int den = 0;
    wide_aspect(s_wide_w, s_wide_offset, &num, &den);
    present_wide_frame(f, k, y, h, filter,
                       letterbox_rect(static_cast<int>(s_sc_extent.width), static_cast<int>(s_sc_extent.height), num,
                                      den));
    return 1;
}

void vk_renderer_present_cpu(const u32 *pixels, int w, int h, int filter, int force_4_3)
{
    if (!s_ctx_ok || !pixels || w <= 0 || h <= 0) {
        vk_renderer_present_blank();
        return;
    }
    flush_for_present(0);
    if (!cpres_cache_fit(w, h)) {
        vk_renderer_present_blank();
        return;
    }
    // The single staging buffer is written before the acquire. The queue wait at the end of this
    // function ensures that the copy of the previous picture is no longer reading it.
    std::memcpy(s_cpres_map, pixels, static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    Frame f{};
    if (!acquire_present(&f)) return;
    upload_cpu_picture(f.cb);
    swapchain_to_transfer_dst(f.cb, f.image);
    sc_clear_black(f.cb, f.image);
    const LetterboxRect r = cpu_picture_rect(stored_or_43(force_4_3), h);
    blit_to_swapchain(f, s_cpres_img, blit_region(0, 0, w, h, r), filter);
    // Not close_frame, so that the wait for the queue comes before the performance record is
    // closed.
    finish_present(f);
    p_vkQueueWaitIdle(s_queue);
    perf_close_record();
}

void vk_renderer_present_blank(void)
{
    if (!s_ctx_ok) return;
    flush_for_present(0);
    Frame f{};
    if (!acquire_present(&f)) return;
    swapchain_to_transfer_dst(f.cb, f.image);
    sc_clear_black(f.cb, f.image);
    close_frame(f);
}

} // extern "C"
