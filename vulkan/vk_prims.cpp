// The untextured primitives of the backend table: flat and gouraud triangles, flat rectangles and
// lines (one-pixel-wide quads) become vertices of the geometry batch.
#include <cmath>

#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

struct LineEnd {
    float x, y;
    u16 colour;
};

void triangle(const int xs[3], const int ys[3], const u16 colours[3])
{
    geo_admit();
    if (geo_room(3))
        for (int i = 0; i < 3; ++i) {
            const float x = s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]);
            const float y = s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]);
            geo_vertex(x, y, colours[i]);
        }
    clear_triangle_extras();
}

// A quad one pixel wide along the line; the far end point is not covered. Ends that coincide
// cover the one pixel at the first end, as the software renderer draws it, rather than nothing.
void line_quad(LineEnd a, LineEnd b)
{
    geo_admit();
    if (!geo_room(6)) return;
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    if (len2 <= 0.0001f) {
        geo_vertex(a.x, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y + 1.0f, a.colour);
        geo_vertex(a.x, a.y, a.colour);
        geo_vertex(a.x + 1.0f, a.y + 1.0f, a.colour);
        geo_vertex(a.x, a.y + 1.0f, a.colour);
        return;
    }
    const float half = 0.5f / std::sqrt(len2);
    const float ox = -dy * half, oy = dx * half;
    geo_vertex(a.x + ox, a.y + oy, a.colour);
    geo_vertex(b.x + ox, b.y + oy, b.colour);
    geo_vertex(b.x - ox, b.y - oy, b.colour);
    geo_vertex(a.x + ox, a.y + oy, a.colour);
    geo_vertex(b.x - ox, b.y - oy, b.colour);
    geo_vertex(a.x - ox, a.y - oy, a.colour);
}

// A background rectangle over the framebuffer's whole native width: mirrored it would leave the
// margins as they were, so the wide surface gets it from edge to edge instead.
bool covers_framebuffer_width(int x, int w)
{
    const int inner = s_wide_w - 2 * s_wide_offset;
    return s_wide_cur >= 0 && inner > 0 && x - s_wide_cur_base <= 0 && x + w - s_wide_cur_base >= inner;
}

// Rows y .. y + h of the current wide surface, margins included, in the colour and mask flag of
// the geometry batch just drawn; the vertices are used at once, so the ring moves past them.
void fill_wide_rows(int y, int h, u16 colour)
{
    if (s_vbase + 6 > kGeoVertices) vk_gpu_sync_internal();
    const float x0 = 0.0f, x1 = static_cast<float>(s_wide_w);
    const float y0 = static_cast<float>(y), y1 = static_cast<float>(y + h);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    const u32 first = s_vbase;
    for (const auto &corner : corners) {
        geo_vertex(corner[0], corner[1], colour);
        s_vbase++;
        s_vcount--;
    }
    s_geo_bbox.valid = 0;
    const VkCommandBuffer cb = work_cb_begin();
    if (!cb) return;
    const StencilChoice stencil = batch_stencil(s_geo_mask, s_geo_check);
    const VkPipeline pipe = get_pipeline(0, batch_blend(s_geo_semi), stencil.mode, 0);
    if (!pipe) return;
    wide_pass_begin(cb);
    const GeoPush push{geo_push(0).bias, 0.0f, static_cast<float>(s_wide_w) / 2.0f};
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<u32>(stencil.reference));
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
    p_vkCmdDraw(cb, 6, 1, first, 0);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

LineEnd end_of(int x, int y, u16 colour) { return LineEnd{static_cast<float>(x), static_cast<float>(y), colour}; }

} // namespace

extern "C" {

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {colour, colour, colour};
    triangle(xs, ys, colours);
}

void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 colours[3] = {c0, c1, c2};
    triangle(xs, ys, colours);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    const bool full_width = covers_framebuffer_width(x, w);
    if (full_width) {
        flush_tex_batch();
        flush_geometry();
    }
    geo_admit();
    if (full_width) s_geo_mirror_suppress = 1;
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
    if (!geo_room(3)) return;
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y0, colour);
    geo_vertex(x1, y1, colour);
    if (!geo_room(3)) return;
    geo_vertex(x0, y0, colour);
    geo_vertex(x1, y1, colour);
    geo_vertex(x0, y1, colour);
    if (!full_width) return;
    flush_geometry();
    if (s_wide_cur >= 0 && s_ready) fill_wide_rows(y, h, colour);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    line_quad(end_of(x0, y0, colour), end_of(x1, y1, colour));
}

void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    line_quad(end_of(x0, y0, c0), end_of(x1, y1, c1));
}

} // extern "C"
