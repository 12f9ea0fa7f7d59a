// Drawing and copies change only the scaled VRAM image. The pack pass turns its dirty region back
// into console words in the raw mirror (which textured drawing samples); the full read-back packs
// all of VRAM and downloads the mirror into the CPU copy when someone reads it. The VRAM copy runs
// on the GPU through the scratch image, so overlapping copies are true copies there, and updates
// the CPU copy provisionally until the next read-back.
#include <algorithm>
#include <cstring>

#include "netplay/psx_netplay.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace vkr {

// Bounds are inclusive on all four sides, in console words rather than scaled pixels; they mean
// something only while valid is 1.
PackRect s_pack_dirty{};
// 1 while the GPU holds pixels that the CPU copy lacks. A completed download clears it, so
// repeated reads cost nothing until the next change.
int s_gpu_dirty = 0;

namespace {

constexpr VkDeviceSize kVramBytes = static_cast<VkDeviceSize>(kVramW) * kVramH * 2;

// Twelve four-byte fields, 48 bytes in all. The size has to equal kPushBytesBlit, the range
// declared in s_pl_blit.
struct BlitPush {
    float bias;
    s32 pass, mask_set, src_div, src_off[2], unused[2], rect[4];
};

// Copies the source rectangle to the same place in the scratch image, then draws the destination
// from there in two stencil passes. The transfer and the layout changes come before begin_geo_pass
// because Vulkan allows neither inside this render pass.
void copy_on_gpu(VkCommandBuffer cb, int sx, int sy, int dx, int dy, int w, int h)
{
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.srcOffset = {sx * s_scale, sy * s_scale, 0};
    region.dstOffset = region.srcOffset;
    region.extent = {static_cast<u32>(w * s_scale), static_cast<u32>(h * s_scale), 1};
    p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    s_work_pending = 1;
    s_perf_cur.blit++;
    const VkDescriptorSet set = blit_set_for(s_scratch_view);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(kVramW * s_scale), static_cast<float>(kVramH * s_scale),
                              0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    set_scissor(cb, dx, dy, w, h);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    BlitPush push{};
    push.bias = blit_bias();
    push.mask_set = s_mask_set;
    push.src_div = 1;
    // The way from destination to source in scaled pixels. With sx 100, dx 300 and scale 2 it is
    // -400: destination column 600 less 400 is 200, where the source begins in the scratch image.
    push.src_off[0] = (sx - dx) * s_scale;
    push.src_off[1] = (sy - dy) * s_scale;
    push.rect[0] = dx;
    push.rect[1] = dy;
    // Right and bottom are exclusive here and unscaled, unlike the inclusive corners given to
    // pack_dirty_grow.
    push.rect[2] = dx + w;
    push.rect[3] = dy + h;
    for (int pass = 1; pass <= 2; ++pass) {
        const CopyPass p = copy_pass(pass, s_mask_set, s_mask_check);
        const VkPipeline pipe = get_pipeline(2, 0, p.stencil_mode, 0);
        // A missing pipeline drops only its own pass, and the render pass is still ended below.
        if (!pipe) continue;
        push.pass = pass;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<u32>(p.reference));
        p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                             &push);
        p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

// Copies word by word in ascending order and ignores the mask bits. Copying A B C one column to
// the right gives A A A A here, while the GPU path gives A A B C; the next download replaces the
// result.
void copy_provisionally(int sx, int sy, int dx, int dy, int w, int h)
{
    for (int row = 0; row < h; ++row) {
        const u16 *src = s_vram + (sy + row) * kVramW + sx;
        u16 *dst = s_vram + (dy + row) * kVramW + dx;
        for (int c = 0; c < w; ++c) dst[c] = src[c];
    }
}

// Replaces the whole CPU copy with the raw mirror, so the mirror has to be packed first. If no
// staging buffer or command buffer can be had, s_gpu_dirty stays set and the next read tries
// again.
void download_raw(void)
{
    Staging staging{};
    if (!make_staging(kVramBytes, &staging)) return;
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) {
        staging_release(staging.buffer, staging.memory);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kVramW, kVramH, 1};
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s_work_pending = 1;
    // The copy is only recorded so far. It has to be submitted and finished before the mapped
    // memory is read.
    vk_gpu_sync_internal();
    std::memcpy(s_vram, staging.mapped, kVramBytes);
    staging_release(staging.buffer, staging.memory);
    s_gpu_dirty = 0;
}

} // namespace

// With the mask check on, pass 1 uses stencil mode 1 if mask_set is 0, and every other case uses
// mode 2, with reference 0. Without the check the mode is 0 and the reference is mask_set in pass
// 1 and 1 in pass 2.
CopyPass copy_pass(int pass, int mask_set, int mask_check)
{
    if (mask_check) return CopyPass{pass == 1 && !mask_set ? 1 : 2, 0};
    return CopyPass{0, pass == 1 ? (mask_set ? 1 : 0) : 1};
}

// Groups of eight needed for the inclusive range, rounded up: 0 to 7 gives 15 / 8 = 1, and 0 to 8
// gives 16 / 8 = 2.
u32 pack_groups(int from, int to) { return static_cast<u32>((to - from + 8) / 8); }

// Keeps one bounding box, so two distant rectangles also take in everything between them.
void pack_dirty_grow(int x0, int y0, int x1, int y1)
{
    if (!s_pack_dirty.valid) {
        s_pack_dirty = PackRect{1, x0, y0, x1, y1};
        return;
    }
    s_pack_dirty.x0 = std::min(s_pack_dirty.x0, x0);
    s_pack_dirty.y0 = std::min(s_pack_dirty.y0, y0);
    s_pack_dirty.x1 = std::max(s_pack_dirty.x1, x1);
    s_pack_dirty.y1 = std::max(s_pack_dirty.y1, y1);
}

// Packs the stored rectangle without testing valid, so a caller has to grow or test it first. The
// mirror must be in GENERAL while the compute shader writes it, and returns to the layout that
// textured drawing expects.
void pack_flush(void)
{
    const PackRect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    s_perf_cur.pack++;
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) return;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const s32 push[3] = {s_scale, r.x0, r.y0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    p_vkCmdDispatch(cb, pack_groups(r.x0, r.x1), pack_groups(r.y0, r.y1), 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

void full_readback(void)
{
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    // During netplay nothing is downloaded: the flag is dropped and readers get the CPU copy as it
    // stands.
    if (psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // The download overwrites all of the CPU copy, so all of the mirror has to be current, not
    // just the dirty part. The flushes above come first so that queued uploads and batches are
    // included.
    pack_dirty_grow(0, 0, kVramW - 1, kVramH - 1);
    pack_flush();
    download_raw();
}

} // namespace vkr

using namespace vkr;

extern "C" {

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // Clips against the right and bottom edges for source and destination together: a copy 64 wide
    // to dx = kVramW - 16 is cut to 16.
    const int hc = std::min({h, kVramH - sy, kVramH - dy});
    const int wc = std::min({w, kVramW - sx, kVramW - dx});
    if (hc < 1 || wc < 1) return;
    s_perf_cur.copy++;
    const VkCommandBuffer cb = work_cb_begin();
    if (cb) {
        copy_on_gpu(cb, sx, sy, dx, dy, wc, hc);
        pack_dirty_grow(dx, dy, dx + wc - 1, dy + hc - 1);
        s_gpu_dirty = 1;
    }
    if (s_vram) copy_provisionally(sx, sy, dx, dy, wc, hc);
}

// Coordinates wrap, so x = -1 reads the last column. The masks work because both VRAM dimensions
// are powers of two.
u16 vkb_vram_read(int x, int y)
{
    full_readback();
    if (!s_vram) return 0;
    return s_vram[(y & (kVramH - 1)) * kVramW + (x & (kVramW - 1))];
}

// Fills pixels with w * h words without gaps between rows, or zeros when there is no CPU copy.
// Rows are taken without wrapping, so the caller supplies a rectangle inside VRAM.
void vkb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels)
{
    if (h < 1 || w < 1) return;
    full_readback();
    for (int row = 0; row < h; ++row) {
        u16 *dst = pixels + static_cast<size_t>(row) * static_cast<size_t>(w);
        if (s_vram) std::memcpy(dst, s_vram + (y + row) * kVramW + x, static_cast<size_t>(w) * 2);
        else std::memset(dst, 0, static_cast<size_t>(w) * 2);
    }
}

} // extern "C"
