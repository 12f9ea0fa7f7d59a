// Wide surfaces and the display read-outs. A wide surface is a wider copy of one framebuffer (its
// key is the framebuffer's VRAM x) with a margin on each side; while one is the current target,
// every batch drawn into VRAM is drawn again into it, shifted so the framebuffer's columns land
// between the margins, and whatever the game draws beyond those columns survives in the margins.
// Surfaces are made on first use of a key by a target or a clear, never by a read-out, and live
// until the width changes.
#include <algorithm>

#include "gpu/gpu_sw_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace vkr {

// These arrays share one index, the slot. A slot counts as taken when its s_wide_img is set,
// whatever s_wide_base says.
VkImage s_wide_img[kWideSlots], s_wide_ds_img[kWideSlots];
VkDeviceMemory s_wide_mem[kWideSlots], s_wide_ds_mem[kWideSlots];
VkImageView s_wide_view[kWideSlots], s_wide_ds_view[kWideSlots];
VkFramebuffer s_wide_fb[kWideSlots];
VkImageLayout s_wide_layout[kWideSlots];
int s_wide_base[kWideSlots] = {-1, -1, -1, -1};
// s_wide_cur is a slot or -1; s_wide_cur_base is the key last asked for, even if no surface could
// be had for it.
int s_wide_w = 0, s_wide_offset = 0, s_wide_cur = -1, s_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;

namespace {

// Null handles are passed over and destroyed ones are cleared, so destroy_slot can run on an empty
// or half-made slot, and twice.
template <typename Handle, typename Destroy> void destroy_handle(Handle &handle, Destroy destroy)
{
    if (handle && destroy) destroy(s_dev, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// Whatever the slot holds goes; a half-made surface leaves the slot free for the next try.
void destroy_slot(int slot)
{
    // Users go before what they use: framebuffer, views, images, then memory.
    destroy_handle(s_wide_fb[slot], p_vkDestroyFramebuffer);
    destroy_handle(s_wide_view[slot], p_vkDestroyImageView);
    destroy_handle(s_wide_ds_view[slot], p_vkDestroyImageView);
    destroy_handle(s_wide_img[slot], p_vkDestroyImage);
    destroy_handle(s_wide_ds_img[slot], p_vkDestroyImage);
    destroy_handle(s_wide_mem[slot], p_vkFreeMemory);
    destroy_handle(s_wide_ds_mem[slot], p_vkFreeMemory);
    s_wide_layout[slot] = VK_IMAGE_LAYOUT_UNDEFINED;
    s_wide_base[slot] = -1;
}

VkExtent2D surface_extent(void)
{
    return VkExtent2D{static_cast<u32>(s_wide_w * s_scale), static_cast<u32>(kVramH * s_scale)};
}

// On failure, whatever was made so far stays in the slot, and the caller has to run destroy_slot.
int make_surface(int slot)
{
    const VkExtent2D size = surface_extent();
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, size.width, size.height,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[slot], &s_wide_mem[slot], &s_wide_view[slot]))
        return 0;
    if (!make_image(s_ds_format, size.width, size.height,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[slot], &s_wide_ds_mem[slot],
                    &s_wide_ds_view[slot]))
        return 0;
    if (!make_pass_framebuffer(s_wide_view[slot], s_wide_ds_view[slot], size, &s_wide_fb[slot])) {
        vk_log("wide surface framebuffer failed");
        return 0;
    }
    return 1;
}

// A new surface starts transparent black with stencil 0.
void record_initial_clears(VkCommandBuffer cb, int slot)
{
    s_wide_layout[slot] = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue black{};
    VkImageSubresourceRange range{};
    range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    range.levelCount = 1;
    range.layerCount = 1;
    p_vkCmdClearColorImage(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The depth-stencil image has no tracked layout like s_wide_layout, so both transitions spell
    // out the old and new layout; it ends in the attachment layout.
    ds_barrier(cb, s_wide_ds_img[slot], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearDepthStencilValue zero{0.0f, 0};
    range.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    p_vkCmdClearDepthStencilImage(cb, s_wide_ds_img[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    ds_barrier(cb, s_wide_ds_img[slot], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    s_work_pending = 1;
}

int slot_of(int key)
{
    for (int slot = 0; slot < kWideSlots; ++slot)
        if (s_wide_img[slot] && s_wide_base[slot] == key) return slot;
    return -1;
}

int any_surface(void)
{
    for (int slot = 0; slot < kWideSlots; ++slot)
        if (s_wide_img[slot]) return 1;
    return 0;
}

// Batches are drawn with the target, view and width current at that moment, so this has to run
// before any of them changes.
void flush_batches(void)
{
    flush_tex_batch();
    flush_geometry();
}

// Rows y .. y + h - 1 of the surface, scaled and cut to it; empty when first >= end.
struct Rows {
    int first, end;
};

// With 512 rows at scale 2, y = 500 and h = 20 give rows 1000 to 1024, the end cut from 1040; y =
// -8 and h = 16 give 0 to 16.
Rows scaled_rows(int y, int h)
{
    return Rows{std::max(y * s_scale, 0), std::min((y + h) * s_scale, kVramH * s_scale)};
}

// The rows must not be empty: the extent is unsigned, and end below first would wrap to a huge
// height.
VkClearRect clear_rect(int x, int width, Rows rows)
{
    VkClearRect rect{};
    rect.rect.offset = {x, rows.first};
    rect.rect.extent = {static_cast<u32>(width), static_cast<u32>(rows.end - rows.first)};
    rect.baseArrayLayer = 0;
    rect.layerCount = 1;
    return rect;
}

// Colour and stencil of the given rectangles of the key's surface (made when a slot is free)
// become the 16-bit colour and its bit 15.
void clear_surface(int key, int y, int h, u16 colour, const int columns[][2], int count)
{
    if (!s_ready || s_wide_w <= 0) return;
    // Earlier draws must land before the clear, not after it, so they go out first.
    flush_batches();
    const int slot = wide_surf_for(key);
    if (slot < 0) return;
    s_perf_cur.wclr++;
    const Rows rows = scaled_rows(y, h);
    if (rows.first >= rows.end) return;
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) return;
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    attachment_self_barriers(cb, s_wide_img[slot], s_wide_ds_img[slot]);
    begin_pass_on(cb, s_wide_fb[slot], surface_extent());
    // Colour and stencil are cleared together so that they agree on bit 15: 0x801F gives full red
    // input, alpha 1 and stencil 1. The depth aspect is not named and keeps its values.
    VkClearAttachment attachments[2]{};
    attachments[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachments[0].colorAttachment = 0;
    attachments[0].clearValue.color.float32[0] = basis_channel(colour & 31);
    attachments[0].clearValue.color.float32[1] = basis_channel((colour >> 5) & 31);
    attachments[0].clearValue.color.float32[2] = basis_channel((colour >> 10) & 31);
    attachments[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    attachments[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    attachments[1].clearValue.depthStencil.stencil = (colour >> 15) & 1u;
    for (int i = 0; i < count; ++i) {
        const VkClearRect rect = clear_rect(columns[i][0], columns[i][1] - columns[i][0], rows);
        p_vkCmdClearAttachments(cb, 2, attachments, 1, &rect);
    }
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

// Alpha is forced to 255, since the stored alpha carries bit 15 and not opacity. Bytes 08 10 18
// become 0xFF081018.
u32 argb_of(const u8 *rgba)
{
    return 0xFF000000u | static_cast<u32>(rgba[0]) << 16 | static_cast<u32>(rgba[1]) << 8 | rgba[2];
}

// The region gives no row length, so rows lie tightly packed at s_wide_w * s_scale * 4 bytes each,
// the stride the read-out loop uses. The image returns to the attachment layout afterwards.
void copy_rows_to(VkCommandBuffer cb, int slot, VkBuffer buffer, int first_row, int rows)
{
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {0, first_row, 0};
    region.imageExtent = {static_cast<u32>(s_wide_w * s_scale), static_cast<u32>(rows), 1};
    p_vkCmdCopyImageToBuffer(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    s_work_pending = 1;
}

} // namespace

// Returns the key's slot, or -1 without a width, a free slot or a successful creation. Nothing is
// evicted: once all slots are taken, a new key gets -1 until the surfaces are freed.
int wide_surf_for(int key)
{
    if (s_wide_w <= 0 || !s_ready) return -1;
    const int found = slot_of(key);
    if (found >= 0) return found;
    if (s_wide_w > kWideMaxWidth) return -1;
    int slot = 0;
    while (slot < kWideSlots && s_wide_img[slot]) ++slot;
    if (slot == kWideSlots) return -1;
    const VkCommandBuffer cb = make_surface(slot) ? work_cb_begin() : VK_NULL_HANDLE;
    if (!cb) {
        destroy_slot(slot);
        return -1;
    }
    record_initial_clears(cb, slot);
    // The key is stored last, once the images exist and their clears are recorded, so slot_of
    // cannot find an unfinished surface.
    s_wide_base[slot] = key;
    return slot;
}

// Returns the slot or -1. On a change of key the batches are flushed while the old target is still
// current, so their second drawing goes into the old surface. After a failed creation, each
// further call tries again.
int wide_set_target(int key)
{
    if (!s_ready) {
        s_wide_cur = -1;
        return 0;
    }
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != key) {
        flush_batches();
        s_wide_cur = wide_surf_for(key);
    }
    s_wide_cur_base = key;
    return s_wide_cur;
}

// Needs a current target, as s_wide_cur is used as an index unchecked. The pass is left open for
// the caller to draw in and end.
void wide_pass_begin(VkCommandBuffer cb)
{
    const int slot = s_wide_cur;
    s_perf_cur.wide++;
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    attachment_self_barriers(cb, s_wide_img[slot], s_wide_ds_img[slot]);
    begin_pass_on(cb, s_wide_fb[slot], surface_extent());
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(s_wide_w * s_scale), static_cast<float>(kVramH * s_scale),
                              0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    // The drawing area's rows still clip; its columns belong to VRAM, not to the wider picture.
    const int y = std::max(s_da_y1, 0);
    // s_da_y2 is inclusive: rows 8 to 231 give a height of 224. An inverted area gives 0, so
    // nothing is drawn and no negative size reaches the unsigned extent.
    const int h = std::max(std::min(s_da_y2, kVramH - 1) - y + 1, 0);
    const int w = std::max(s_wide_w - view_pad_left - view_pad_right, 0);
    set_scissor(cb, view_pad_left, y, w, h);
}

void wide_free_all(void)
{
    // Recorded work may still refer to the surfaces, so the GPU is synced before they are
    // destroyed; with no surface there is nothing to wait for.
    if (any_surface()) {
        vk_gpu_sync_internal();
        // A presented frame may still be sampling a surface.
        p_vkQueueWaitIdle(s_queue);
    }
    for (int slot = 0; slot < kWideSlots; ++slot) destroy_slot(slot);
    s_wide_cur = -1;
}

} // namespace vkr

using namespace vkr;

extern "C" {

// The software renderer reads the CPU copy, so GPU drawing has to be read back into it first.
int vkb_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    full_readback();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    full_readback();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void vkb_wide_configure(int wide_width, int wide_offset)
{
    if (!s_ready || (wide_width == s_wide_w && wide_offset == s_wide_offset)) return;
    flush_batches();
    if (wide_width <= 0) {
        wide_free_all();
        s_wide_w = 0;
        s_wide_offset = 0;
        return;
    }
    // The images are sized by the width, so a new width frees them all, while a new offset alone
    // keeps them. The batches were flushed above under the old values.
    if (wide_width != s_wide_w) wide_free_all();
    s_wide_w = wide_width;
    s_wide_offset = wide_offset;
}

// With the view off, the other values are forced to 0, so repeated calls that turn it off compare
// equal and cause no flush. Batches go out before the values change, because wide_pass_begin reads
// the paddings when they are drawn.
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    const int on = enabled != 0;
    shift = on ? shift : 0;
    pad_left = on ? pad_left : 0;
    pad_right = on ? pad_right : 0;
    if (on == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right) return;
    flush_batches();
    view_enabled = on;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

void vkb_wide_set_target(int buffer_x) { wide_set_target(buffer_x); }

void vkb_wide_disable_target(void)
{
    // The flush comes before the target is dropped, or the batched draws would miss the surface.
    if (s_wide_cur < 0) return;
    flush_batches();
    s_wide_cur = -1;
}

void vkb_wide_clear(int buffer_x, int y, int h, u16 colour)
{
    // Columns are a start and an exclusive end in scaled pixels, while y and h stay in VRAM rows
    // and are scaled by clear_surface.
    const int columns[1][2] = {{0, s_wide_w * s_scale}};
    clear_surface(buffer_x, y, h, colour, columns, 1);
}

void vkb_wide_clear_margins(int buffer_x, int y, int h, u16 colour, int flags)
{
    // The margins must leave some columns between them. Width 426 and offset 53 at scale 1 clear
    // columns 0 to 53 for flag 1 and 373 to 426 for flag 2, ends exclusive.
    if (s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w) return;
    const int s = s_scale;
    int columns[2][2]{};
    int count = 0;
    if (flags & 1) {
        columns[count][0] = 0;
        columns[count++][1] = s_wide_offset * s;
    }
    if (flags & 2) {
        columns[count][0] = (s_wide_w - s_wide_offset) * s;
        columns[count++][1] = s_wide_w * s;
    }
    clear_surface(buffer_x, y, h, colour, columns, count);
}

// Returns the number of pixels written, or 0 when the key has no surface or a step fails. pitch is
// in bytes, and each output row holds s_wide_w * s_scale pixels, so out must be sized for the
// scaled picture.
int vkb_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h)
{
    if (!s_ready || s_wide_w <= 0) return 0;
    const int slot = slot_of(buffer_x);
    if (slot < 0) return 0;
    flush_cpu_upload();
    flush_batches();
    const int s = s_scale, first = std::max(y * s, 0);
    int rows = h * s;
    // Rows past the bottom are cut: with 512 rows at scale 1, y = 500 and h = 20 leave 12. A y at
    // or below the bottom edge leaves none.
    if (y * s + h * s > kVramH * s) rows = kVramH * s - first;
    if (rows <= 0) return 0;
    const int width = s_wide_w * s;
    Staging staging{};
    if (!make_staging(static_cast<VkDeviceSize>(rows) * static_cast<VkDeviceSize>(width) * 4, &staging)) return 0;
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) {
        staging_release(staging.buffer, staging.memory);
        return 0;
    }
    copy_rows_to(cb, slot, staging.buffer, first, rows);
    // The copy has only been recorded so far; the mapped memory holds the picture once the GPU has
    // run it.
    vk_gpu_sync_internal();
    const u8 *src = static_cast<const u8 *>(staging.mapped);
    for (int row = 0; row < rows; ++row) {
        u32 *dst = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + static_cast<std::ptrdiff_t>(row) * pitch);
        const u8 *line = src + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
        for (int col = 0; col < width; ++col) dst[col] = argb_of(line + static_cast<size_t>(col) * 4);
    }
    // Released directly and not through the pending list, as the sync has already completed the
    // copy that used it.
    staging_release(staging.buffer, staging.memory);
    return rows * width;
}

} // extern "C"
