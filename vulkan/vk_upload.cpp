// CPU-side writes reach the CPU copy through the software rasteriser first; the pixels they touched
// wait as rectangles in the upload list and reach the GPU images in one batch (two staging copies
// and one render pass) before any GPU work that could see them. Staging buffers are reused through
// a small best-fit cache and stay mapped; buffers that recorded work still reads wait on the
// pending-release list until the next synchronous flush.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_sw_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace vkr {

// Corners are inclusive, so one pixel has x1 == x2 and y1 == y2. Entries may overlap: pixels are
// read from s_vram at the flush, so an overlap is only uploaded twice with the same values.
UploadRect s_up_rects[kUploadRects]{};
int s_up_nrects = 0;
int s_depth24_skip_up = 0;
StagingEntry s_staging_cache[kStagingEntries]{};

namespace {

void staging_free_buffer(VkBuffer buffer, VkDeviceMemory memory, bool mapped)
{
    if (mapped && memory) p_vkUnmapMemory(s_dev, memory);
    if (buffer) p_vkDestroyBuffer(s_dev, buffer, nullptr);
    if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
}

// Returns the smallest idle entry that is large enough, or -1: with 64 KB and 256 KB idle, a
// request for 100 KB gets the 256 KB one.
int staging_cached_fit(VkDeviceSize size)
{
    int best = -1;
    for (int i = 0; i < kStagingEntries; ++i) {
        const StagingEntry &e = s_staging_cache[i];
        if (!e.buffer || e.in_use || e.size < size) continue;
        if (best < 0 || e.size < s_staging_cache[best].size) best = i;
    }
    return best;
}

int staging_create(VkDeviceSize size, Staging *out)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (p_vkCreateBuffer(s_dev, &info, nullptr, &buffer) != VK_SUCCESS) return 0;
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, buffer, &req);
    // Host-coherent memory needs no flushing or invalidating of the mapping, and nothing here does
    // either.
    const int type =
        find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = static_cast<u32>(type);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (type < 0 || p_vkAllocateMemory(s_dev, &alloc, nullptr, &memory) != VK_SUCCESS) {
        staging_free_buffer(buffer, VK_NULL_HANDLE, false);
        return 0;
    }
    void *mapped = nullptr;
    if (p_vkBindBufferMemory(s_dev, buffer, memory, 0) != VK_SUCCESS ||
        p_vkMapMemory(s_dev, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        staging_free_buffer(buffer, memory, false);
        return 0;
    }
    *out = Staging{buffer, memory, mapped};
    s_perf_cur.alloc++;
    s_perf_cur.alloc_kb += static_cast<u32>(size / 1024);
    return 1;
}

} // namespace

// A reused buffer may be larger than asked and still holds old bytes, so the holder must write
// everything the GPU is to read from it.
int make_staging(VkDeviceSize size, Staging *out)
{
    const int hit = staging_cached_fit(size);
    if (hit >= 0) {
        StagingEntry &e = s_staging_cache[hit];
        e.in_use = 1;
        *out = Staging{e.buffer, e.memory, e.mapped};
        return 1;
    }
    if (!staging_create(size, out)) return 0;
    // If no place is free the buffer stays outside the cache, and staging_release then frees it
    // instead of keeping it.
    for (StagingEntry &e : s_staging_cache) {
        if (e.buffer) continue;
        e = StagingEntry{out->buffer, out->memory, size, out->mapped, 1};
        break;
    }
    return 1;
}

// The GPU must have finished with the buffer, since a cached one can be handed out again at once.
// The null test keeps a null pair from matching an empty entry.
void staging_release(VkBuffer buffer, VkDeviceMemory memory)
{
    for (StagingEntry &e : s_staging_cache) {
        if (e.buffer == buffer && e.memory == memory && buffer) {
            e.in_use = 0;
            return;
        }
    }
    staging_free_buffer(buffer, memory, true);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory)
{
    for (StagingEntry &e : s_staging_cache) {
        if (e.buffer == buffer && e.memory == memory && buffer) {
            staging_free_buffer(e.buffer, e.memory, e.mapped != nullptr);
            e = StagingEntry{};
            return;
        }
    }
    staging_free_buffer(buffer, memory, true);
}

// in_use is ignored, so no pending work may still refer to a cached buffer.
void staging_destroy_all(void)
{
    for (StagingEntry &e : s_staging_cache) {
        if (e.buffer) staging_free_buffer(e.buffer, e.memory, e.mapped != nullptr);
        e = StagingEntry{};
    }
}

void pending_release_add(VkBuffer buffer, VkDeviceMemory memory)
{
    // The sync has to bring s_pending_n down again, or the stores below would run past the arrays.
    if (s_pending_n >= kPendingReleases) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

// Each call takes the next set of the ring, because a set that pending work refers to must not be
// rewritten. Once the ring is used up, the sync has to rewind s_ds_blit_idx.
VkDescriptorSet blit_set_for(VkImageView view)
{
    if (s_ds_blit_idx >= kBlitSets) vk_gpu_sync_internal();
    const VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    const VkDescriptorImageInfo image{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    p_vkUpdateDescriptorSets(s_dev, 1, &write, 0, nullptr);
    return set;
}

void up_clear(void) { s_up_nrects = 0; }

// Takes inclusive corners, cuts them to VRAM and drops an empty result. The rectangle joins the
// first entry that can take it without covering an extra pixel; entries are not then compared with
// each other.
void up_add(int x1, int y1, int x2, int y2)
{
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, kVramW - 1);
    y2 = std::min(y2, kVramH - 1);
    if (x1 > x2 || y1 > y2) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        UploadRect &e = s_up_rects[i];
        if (x1 >= e.x1 && x2 <= e.x2 && y1 >= e.y1 && y2 <= e.y2) return;
        if (x1 <= e.x1 && x2 >= e.x2 && y1 <= e.y1 && y2 >= e.y2) {
            e = UploadRect{1, x1, y1, x2, y2};
            return;
        }
        // Same columns, with rows that overlap or touch: the union is again a rectangle. An entry
        // for row 0 and a new row 1 become rows 0 to 1, so a picture written row by row stays one
        // entry.
        if (x1 == e.x1 && x2 == e.x2 && y1 <= e.y2 + 1 && y2 >= e.y1 - 1) {
            e.y1 = std::min(e.y1, y1);
            e.y2 = std::max(e.y2, y2);
            return;
        }
        if (y1 == e.y1 && y2 == e.y2 && x1 <= e.x2 + 1 && x2 >= e.x1 - 1) {
            e.x1 = std::min(e.x1, x1);
            e.x2 = std::max(e.x2, x2);
            return;
        }
    }
    if (s_up_nrects < kUploadRects) {
        s_up_rects[s_up_nrects++] = UploadRect{1, x1, y1, x2, y2};
        return;
    }
    // A full list is sent off and the new rectangle starts the next one. Its pixels are already in
    // the CPU copy, which the callers write first.
    if (s_ready) {
        flush_cpu_upload();
        s_up_rects[0] = UploadRect{1, x1, y1, x2, y2};
        s_up_nrects = 1;
        return;
    }
    // Nothing can be uploaded yet, so the list collapses into one box around every entry and the
    // new rectangle. Pixels in between that nobody wrote are uploaded from s_vram as well.
    UploadRect box{1, x1, y1, x2, y2};
    for (int i = 0; i < s_up_nrects; ++i) {
        box.x1 = std::min(box.x1, s_up_rects[i].x1);
        box.y1 = std::min(box.y1, s_up_rects[i].y1);
        box.x2 = std::max(box.x2, s_up_rects[i].x2);
        box.y2 = std::max(box.y2, s_up_rects[i].y2);
    }
    s_up_rects[0] = box;
    s_up_nrects = 1;
}

// The origin wraps, which needs power-of-two VRAM sizes, and the size is capped at one full turn,
// so up to four rectangles result. With kVramW at 1024, x = 1000 and w = 40 give x_end = 1039,
// hence columns 1000 to 1023 and then 0 to 15.
void up_add_transfer(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    const int x0 = x & (kVramW - 1), y0 = y & (kVramH - 1);
    const int wc = std::min(w, kVramW), hc = std::min(h, kVramH);
    const int x_end = x0 + wc - 1, y_end = y0 + hc - 1;
    up_add(x0, y0, std::min(x_end, kVramW - 1), std::min(y_end, kVramH - 1));
    if (x_end >= kVramW) up_add(0, y0, x_end - kVramW, std::min(y_end, kVramH - 1));
    if (y_end >= kVramH) up_add(x0, 0, std::min(x_end, kVramW - 1), y_end - kVramH);
    if (x_end >= kVramW && y_end >= kVramH) up_add(0, 0, x_end - kVramW, y_end - kVramH);
}

namespace {

// Copied as it stands into the push constants, so the field order must match the blit program's
// block. Here rect has exclusive right and bottom edges, unlike UploadRect.
struct BlitPush {
    float bias;
    s32 pass, mask_set, src_div, src_off[2], unused[2], rect[4];
};
static_assert(sizeof(BlitPush) == 48, "the blit program's push block is 48 bytes");

u32 rect_pixels(const UploadRect &r) { return static_cast<u32>((r.x2 - r.x1 + 1) * (r.y2 - r.y1 + 1)); }

void fill_staging(const UploadRect *rects, int n, u16 *raw, u8 *rgba, std::vector<VkBufferImageCopy> *raw_regions,
                  std::vector<VkBufferImageCopy> *rgba_regions)
{
    u32 base = 0;
    for (int i = 0; i < n; ++i) {
        const UploadRect &r = rects[i];
        const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        u32 at = base;
        for (int row = r.y1; row <= r.y2; ++row) {
            const u16 *src = s_vram + row * kVramW + r.x1;
            std::memcpy(raw + at, src, static_cast<size_t>(w) * 2);
            for (int c = 0; c < w; ++c) {
                const u16 p = src[c];
                u8 *o = rgba + static_cast<size_t>(at + c) * 4;
                // The 5-bit channels are shifted up with the low bits left at zero, so 31 becomes
                // 248; bit 15 becomes alpha 255 or 0.
                o[0] = static_cast<u8>((p & 31) << 3);
                o[1] = static_cast<u8>(((p >> 5) & 31) << 3);
                o[2] = static_cast<u8>(((p >> 10) & 31) << 3);
                o[3] = (p & 0x8000) ? 255 : 0;
            }
            at += static_cast<u32>(w);
        }
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {r.x1, r.y1, 0};
        region.imageExtent = {static_cast<u32>(w), static_cast<u32>(h), 1};
        region.bufferOffset = static_cast<VkDeviceSize>(base) * 2;
        raw_regions->push_back(region);
        region.bufferOffset = static_cast<VkDeviceSize>(base) * 4;
        rgba_regions->push_back(region);
        // Rounding to an even pixel count keeps the 16-bit copy offsets at multiples of 4 bytes.
        // After a 3 by 1 rectangle the next starts at pixel 4: byte 8 of raw, byte 16 of rgba.
        // flush_cpu_upload must round its total the same way, or the buffers would be too short.
        base += (rect_pixels(r) + 1) & ~1u;
    }
}

void set_full_viewport(VkCommandBuffer cb)
{
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(kVramW * s_scale), static_cast<float>(kVramH * s_scale),
                              0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
}

// Needs an open render pass with the viewport and descriptor set in place. Each rectangle is drawn
// twice: pass 1 with stencil reference 0, then pass 2 with reference 1.
void upload_blits(VkCommandBuffer cb, const UploadRect *rects, int n)
{
    const VkPipeline pipe = get_pipeline(2, 0, 0, 0);
    if (!pipe) return;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    for (int i = 0; i < n; ++i) {
        const UploadRect &r = rects[i];
        BlitPush push{};
        push.bias = blit_bias();
        push.src_div = s_scale;
        push.rect[0] = r.x1;
        push.rect[1] = r.y1;
        push.rect[2] = r.x2 + 1;
        push.rect[3] = r.y2 + 1;
        set_scissor(cb, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
        for (int pass = 1; pass <= 2; ++pass) {
            push.pass = pass;
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<u32>(pass - 1));
            p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof push, &push);
            p_vkCmdDraw(cb, 6, 1, 0, 0);
        }
        s_perf_cur.blit++;
    }
}

void record_upload(VkCommandBuffer cb, const Staging &raw, const Staging &rgba,
                   const std::vector<VkBufferImageCopy> &raw_regions, const std::vector<VkBufferImageCopy> &rgba_regions,
                   const UploadRect *rects, int n)
{
    const u32 count = static_cast<u32>(raw_regions.size());
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, raw.buffer, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, raw_regions.data());
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, rgba.buffer, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, rgba_regions.data());
    // Set before the calls below, because pending_release_add and blit_set_for can both sync the
    // GPU, and the copies above must count as pending work by then.
    s_work_pending = 1;
    pending_release_add(raw.buffer, raw.memory);
    pending_release_add(rgba.buffer, rgba.memory);
    const VkDescriptorSet set = blit_set_for(s_up_view);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_full_viewport(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    upload_blits(cb, rects, n);
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

} // namespace

// Half a scaled pixel, measured in VRAM pixels, less 1/64: 0.484375 at scale 1 and 0.109375 at
// scale 4.
float blit_bias(void) { return 0.5f / static_cast<float>(s_scale) - 1.0f / 64.0f; }

void set_scissor(VkCommandBuffer cb, int x, int y, int w, int h)
{
    const VkRect2D scissor{{x * s_scale, y * s_scale}, {static_cast<u32>(w * s_scale), static_cast<u32>(h * s_scale)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
}

void flush_cpu_upload(void)
{
    if (s_up_nrects == 0 || !s_ready || !s_vram) return;
    UploadRect rects[kUploadRects];
    const int n = s_up_nrects;
    std::copy(s_up_rects, s_up_rects + n, rects);
    // The list is copied out and emptied first, so that a call below leading back here finds
    // nothing to do and rectangles added meanwhile are kept for the next flush.
    s_up_nrects = 0;
    // Primitives batched before this point are drawn first, so the uploaded pixels land on top of
    // them.
    flush_tex_batch();
    flush_geometry();
    s_perf_cur.upload++;
    u32 total = 0;
    for (int i = 0; i < n; ++i) total += (rect_pixels(rects[i]) + 1) & ~1u;
    Staging raw{}, rgba{};
    if (!make_staging(static_cast<VkDeviceSize>(total) * 2, &raw)) return;
    if (!make_staging(static_cast<VkDeviceSize>(total) * 4, &rgba)) {
        pending_release_add(raw.buffer, raw.memory);
        return;
    }
    std::vector<VkBufferImageCopy> raw_regions, rgba_regions;
    fill_staging(rects, n, static_cast<u16 *>(raw.mapped), static_cast<u8 *>(rgba.mapped), &raw_regions,
                 &rgba_regions);
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) {
        pending_release_add(raw.buffer, raw.memory);
        pending_release_add(rgba.buffer, rgba.memory);
        return;
    }
    record_upload(cb, raw, rgba, raw_regions, rgba_regions, rects, n);
}

// Acts only when the display depth differs from the one seen at the last call. Callers run it
// before adding their own rectangle, because a change empties the list and would take that
// rectangle with it.
void depth24_mode_check(void)
{
    const int depth24 = gpu_display_is_depth24() ? 1 : 0;
    if (depth24 && !s_depth24_skip_up) up_clear();
    if (!depth24 && s_depth24_skip_up) {
        up_clear();
        gpu_depth24_upload_span_reset();
    }
    s_depth24_skip_up = depth24;
}

// Tells whether a transfer looks like a 24-bit picture for the displayed area;
// vkb_vram_transfer_in then leaves it out of the upload list. Transfers within 256 by 256, and
// those covering all of VRAM, are never taken for one.
int depth24_is_scanout_frame(int x, int y, int w, int h)
{
    if (!gpu_display_is_depth24() || w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return 0;
    if (w >= kVramW && h >= kVramH) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
    const int band_x = static_cast<int>(info.display_x) & (kVramW - 1), band_y = static_cast<int>(info.display_y) & (kVramH - 1);
    // A 24-bit pixel fills one and a half VRAM pixels, rounded up: a width of 320 gives 961 / 2 =
    // 480. Widths below 5 get the least band, 8.
    const int band_w = 3 * width + 1 > 15 ? (3 * width + 1) / 2 : 8;
    const int band_h = std::max(height, 1);
    const int tx = x & (kVramW - 1), ty = y & (kVramH - 1);
    const bool overlaps = tx <= band_x + band_w - 1 && tx + w - 1 >= band_x && ty <= band_y + band_h - 1 &&
                          ty + h - 1 >= band_y;
    if (!overlaps) return 0;
    // For a 320 by 240 display the band is 480 by 240: heights 232 to 256 with a width of at least
    // 360 pass, and so does any area of at least 57600 pixels.
    const bool frame_shaped = h >= band_h - 8 && h <= band_h + 16 && w >= 3 * band_w / 4;
    return frame_shaped || w * h >= band_w * band_h / 2;
}

} // namespace vkr

using namespace vkr;

extern "C" {

// The pointer is kept and read again at each flush, so the memory must outlive the backend's use
// of it.
void vkb_init(u16 *vram)
{
    s_vram = vram;
    sw_renderer_init(vram);
}

void vkb_fill_rect(int x, int y, int w, int h, u16 colour)
{
    sw_fill_rect(x, y, w, h, colour);
    // The test is on s_ctx_ok, not s_ready: writes made before s_ready is set still gather in the
    // list and wait for the first flush that can run.
    if (!s_ctx_ok) return;
    up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, u16 pixel)
{
    sw_vram_write(x, y, pixel);
    if (!s_ctx_ok) return;
    depth24_mode_check();
    up_add(x & (kVramW - 1), y & (kVramH - 1), x & (kVramW - 1), y & (kVramH - 1));
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_ctx_ok) return;
    depth24_mode_check();
    if (depth24_is_scanout_frame(x, y, w, h)) return;
    up_add_transfer(x, y, w, h);
}

} // extern "C"
