// The geometry batch: flat and gouraud triangles, lines and flat rectangles collect in one
// host-visible vertex ring and are recorded as one draw while their semi-transparency and mask
// bits stay the same. Recorded draws wait in the work command buffer until the GPU sync submits
// it, so the ring only moves forward between syncs.
#include <algorithm>
#include <cmath>

#include "vulkan/vk_core.h"

namespace vkr {

int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
GeoBox s_geo_bbox{};
int s_geo_mirror_suppress = 0;

namespace {

constexpr u32 kGeoFloats = kGeoVertexBytes / 4;

float sub_pixel_bias(void) { return 0.5f / static_cast<float>(s_scale) - 1.0f / 64.0f; }

void widen_bbox(float x, float y)
{
    const s32 x1 = static_cast<s32>(std::floor(x)), x2 = static_cast<s32>(std::ceil(x));
    const s32 y1 = static_cast<s32>(std::floor(y)), y2 = static_cast<s32>(std::ceil(y));
    if (s_vcount == 0 || !s_geo_bbox.valid) {
        s_geo_bbox = GeoBox{1, x1, y1, x2, y2};
        return;
    }
    s_geo_bbox.x1 = std::min(s_geo_bbox.x1, x1);
    s_geo_bbox.y1 = std::min(s_geo_bbox.y1, y1);
    s_geo_bbox.x2 = std::max(s_geo_bbox.x2, x2);
    s_geo_bbox.y2 = std::max(s_geo_bbox.y2, y2);
}

// What the batch drew may later be sampled as texture: its box, cut to the drawing area, joins
// the region the pack pass has to bring back into the raw mirror.
void batch_box_to_pack_region(void)
{
    if (!s_geo_bbox.valid) return;
    const int x1 = std::max(s_geo_bbox.x1, s_da_x1), y1 = std::max(s_geo_bbox.y1, s_da_y1);
    const int x2 = std::min(s_geo_bbox.x2, s_da_x2), y2 = std::min(s_geo_bbox.y2, s_da_y2);
    if (x1 <= x2 && y1 <= y2) pack_dirty_grow(x1, y1, x2, y2);
    s_geo_bbox.valid = 0;
}

void draw_batch(VkCommandBuffer cb, VkPipeline pipe, u32 first, u32 count, const GeoPush &push)
{
    const StencilChoice stencil = batch_stencil(s_geo_mask, s_geo_check);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<u32>(stencil.reference));
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
    p_vkCmdDraw(cb, count, 1, first, 0);
}

void record_geometry(VkCommandBuffer cb, u32 first, u32 count)
{
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    const VkPipeline pipe = get_pipeline(0, batch_blend(s_geo_semi), batch_stencil(s_geo_mask, s_geo_check).mode, 0);
    if (pipe) draw_batch(cb, pipe, first, count, geo_push(0));
    p_vkCmdEndRenderPass(cb);
    if (pipe && s_wide_cur >= 0 && !s_geo_mirror_suppress) {
        wide_pass_begin(cb);
        draw_batch(cb, pipe, first, count, geo_push(1));
        p_vkCmdEndRenderPass(cb);
    }
    s_geo_mirror_suppress = 0;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

} // namespace

GeoPush geo_push(int wide)
{
    if (!wide) return GeoPush{sub_pixel_bias(), 0.0f, 512.0f};
    return GeoPush{sub_pixel_bias(), static_cast<float>(view_shift + s_wide_offset - s_wide_cur_base),
                   static_cast<float>(s_wide_w) / 2.0f};
}

StencilChoice batch_stencil(int mask_set, int mask_check)
{
    if (!mask_check) return StencilChoice{0, mask_set ? 1 : 0};
    return StencilChoice{mask_set ? 2 : 1, 0};
}

int batch_blend(int semi) { return semi < 0 ? 0 : (semi & 3) + 1; }

void set_vp_scissor(VkCommandBuffer cb)
{
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(kVramW * s_scale), static_cast<float>(kVramH * s_scale),
                              0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
    const int w = std::max(std::min(s_da_x2, kVramW - 1) - x + 1, 0);
    const int h = std::max(std::min(s_da_y2, kVramH - 1) - y + 1, 0);
    set_scissor(cb, x, y, w, h);
}

void geo_admit(void)
{
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = s_semi_en ? s_semi_mode : -1;
    if (s_vcount > 0 && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (s_vcount > 0) return;
    s_geo_semi = semi;
    s_geo_mask = s_mask_set;
    s_geo_check = s_mask_check;
}

int geo_room(u32 n)
{
    if (!s_ready) return 0;
    if (s_vbase + s_vcount + n > kGeoVertices) flush_geometry();
    if (s_vbase + n > kGeoVertices) vk_gpu_sync_internal();
    return s_vbase + s_vcount + n <= kGeoVertices;
}

void geo_vertex(float x, float y, u16 colour)
{
    float *v = static_cast<float *>(s_vmap) + static_cast<size_t>(s_vbase + s_vcount) * kGeoFloats;
    v[0] = x;
    v[1] = y;
    v[2] = basis_channel(colour & 31);
    v[3] = basis_channel((colour >> 5) & 31);
    v[4] = basis_channel((colour >> 10) & 31);
    v[5] = s_geo_mask ? 1.0f : 0.0f;
    widen_bbox(x, y);
    s_vcount++;
    // A reader of the CPU copy must see pending vertices too: its read-back draws the batch first,
    // but only runs while this flag says the GPU side is newer.
    s_gpu_dirty = 1;
}

void flush_geometry(void)
{
    if (s_vcount == 0 || !s_ready) return;
    const u32 first = s_vbase, count = s_vcount;
    s_vbase += count;
    s_vcount = 0;
    s_perf_cur.geo++;
    const VkCommandBuffer cb = work_cb_begin();
    if (cb) record_geometry(cb, first, count);
    batch_box_to_pack_region();
    s_gpu_dirty = 1;
}

} // namespace vkr
