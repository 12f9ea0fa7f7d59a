// The textured batch and the textured primitives. Every per-primitive value (page, palette, depth,
// raw flag, coordinate limits, perspective) rides on the vertex, so one draw holds many pages and
// palettes; the batch key holds only what the push block and the pipeline carry. The fragment
// program reads texels from the raw mirror, so a primitive whose page or palette lies under
// pixels drawn since the last pack has them packed first.
#include <algorithm>

#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"
#include "vulkan/vk_textured.h"

namespace vkr {

// Key of the batch being filled. In s_tb_semi, -1 is opaque, 0 and up a blend mode, and -2 the
// start value, which no primitive matches. tex_admit writes the key only while s_tcount is 0, and
// recording reads it after s_tcount has been zeroed, so it must stay unchanged until the draw is
// recorded.
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
// Order is mask x, mask y, offset x, offset y; window_matches, tex_admit and the push block all
// rely on it.
int s_tb_twin[4]{};

namespace {

// Vertex stride in floats. It also sizes the array in tex_vertex, so a change to the vertex layout
// must be made in both places and in the pipeline's vertex input.
constexpr u32 kTexFloats = kTexVertexBytes / 4;

// Inclusive VRAM rectangle.
struct PageRect {
    int x1, y1, x2, y2;
};

struct TexPush {
    // The two unused words put window at byte 32, a multiple of 16. The assert checks only the
    // total size, so a reordering of members would go unnoticed.
    float bias, shift, half_width;
    s32 pass, mask_set, filter_on, unused[2];
    s32 window[4];
};
static_assert(sizeof(TexPush) == 48, "the textured push block is 48 bytes");

bool window_matches(void)
{
    return s_tb_twin[0] == s_tw_mask_x && s_tb_twin[1] == s_tw_mask_y && s_tb_twin[2] == s_tw_off_x &&
           s_tb_twin[3] == s_tw_off_y;
}

// An opaque primitive joins an opaque batch of the same state; anything else starts its own.
bool joins_batch(int semi)
{
    // Semi-transparent primitives never share a batch: the two passes run over the whole batch, so
    // overlapping primitives would blend in the wrong order. Every semi-transparent triangle
    // therefore gets its own batch, and a semi-transparent rectangle takes two.
    return semi == -1 && s_tb_semi == -1 && s_tb_mask == s_mask_set && s_tb_check == s_mask_check &&
           s_tb_filter == s_texfilter && window_matches();
}

// The push block is taken by value, so setting the pass number here leaves the caller's copy alone
// for the next pass.
void draw_pass(VkCommandBuffer cb, TexPush push, int pass, int blend, StencilChoice stencil, int no_colour,
               u32 first, u32 count)
{
    const VkPipeline pipe = get_pipeline(1, blend, stencil.mode, no_colour);
    if (!pipe) return;
    push.pass = pass;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, static_cast<u32>(stencil.reference));
    p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                         &push);
    p_vkCmdDraw(cb, count, 1, first, 0);
}

// The two draws of a batch: texels with bit 15 clear, then those with it set (blended for a
// semi-transparent batch; stencil only for an opaque one, so they leave stencil 1).
void draw_both_passes(VkCommandBuffer cb, const TexPush &push, u32 first, u32 count)
{
    const StencilChoice batch = batch_stencil(s_tb_mask, s_tb_check);
    // Stencil choice for texels with bit 15 set. It depends on the mask check alone; the mask-set
    // flag reaches the draws through batch_stencil and the push block.
    const StencilChoice marked = s_tb_check ? StencilChoice{2, 0} : StencilChoice{0, 1};
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &offset);
    if (s_tb_semi >= 0) {
        draw_pass(cb, push, 1, 0, batch, 0, first, count);
        draw_pass(cb, push, 2, batch_blend(s_tb_semi), marked, 0, first, count);
    } else {
        draw_pass(cb, push, 0, 0, batch, 0, first, count);
        // With no_colour set, this draw adds no colour, so an opaque batch depends on pass 0 for
        // the colour of its marked texels too. That is why it uses pass 0 and not pass 1.
        draw_pass(cb, push, 2, 0, marked, 1, first, count);
    }
}

// Takes the state from the batch key, not from the live settings. A changed setting is noticed
// only when the next primitive is admitted, and by then the live values no longer describe the
// vertices that are waiting.
TexPush batch_push(int wide)
{
    const GeoPush g = geo_push(wide);
    TexPush push{};
    push.bias = g.bias;
    push.shift = g.shift;
    push.half_width = g.half_width;
    push.mask_set = s_tb_mask;
    push.filter_on = s_tb_filter;
    std::copy(s_tb_twin, s_tb_twin + 4, push.window);
    return push;
}

void record_textured(VkCommandBuffer cb, u32 first, u32 count)
{
    // Both layout changes come before the render pass begins: the raw mirror is sampled while the
    // VRAM image is the colour target.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    draw_both_passes(cb, batch_push(0), first, count);
    p_vkCmdEndRenderPass(cb);
    // With a wide target current, the same vertices are drawn again into it; only the values from
    // geo_push differ.
    if (s_wide_cur >= 0) {
        wide_pass_begin(cb);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
        draw_both_passes(cb, batch_push(1), first, count);
        p_vkCmdEndRenderPass(cb);
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

// Limits are kept within one 256-texel block. 10 to 200 stays as it is and 256 to 300 becomes 0 to
// 44, but 250 to 260 crosses a block edge and wraps to 250..255 plus 0..4, which one range can't
// express, so the limits open to 0..255.
int block_rule_lo(int lo, int hi) { return (lo >> 8) == (hi >> 8) ? lo & 255 : 0; }
int block_rule_hi(int lo, int hi) { return (lo >> 8) == (hi >> 8) ? hi & 255 : 255; }

// The sign of one coordinate's screen gradient, as far as one axis decides it.
s64 gradient_sign(s64 a_x, s64 a_y) { return a_x == 0 ? a_y : a_y == 0 ? a_x : 0; }

// The far end of a span is exclusive, so the limit there is pulled in by one: rising 0 to 16 gives
// 0..15, falling 16 to 0 gives 1..16. This must precede the block rule: 240 to 256 becomes
// 240..255, where an untrimmed 256 would open the range to 0..255. The lo < hi test keeps a
// single-value range from turning inside out.
void limit_axis(int lo, int hi, s64 sign, int adjust, int *out_lo, int *out_hi)
{
    if (adjust && sign > 0 && lo < hi) --hi;
    if (adjust && sign < 0 && lo < hi) ++lo;
    *out_lo = block_rule_lo(lo, hi);
    *out_hi = block_rule_hi(lo, hi);
}

PageRect page_rect(u16 attr)
{
    const TexPage p = decode_page(attr);
    // The width in VRAM pixels doubles with each depth step: 64, 128, 256. The whole page counts,
    // whichever texels the primitive really uses.
    return PageRect{p.x, p.y, p.x + (64 << p.depth) - 1, p.y + 255};
}

bool touches_dirty(int x1, int y1, int x2, int y2)
{
    // Both rectangles are inclusive, so sharing a single edge pixel counts as touching.
    return s_pack_dirty.valid && x1 <= s_pack_dirty.x1 && x2 >= s_pack_dirty.x0 && y1 <= s_pack_dirty.y1 &&
           y2 >= s_pack_dirty.y0;
}

// Pixels drawn since the last pack that this primitive would sample are packed first.
void pack_if_sampled(u16 attr, int clut_x, int clut_y)
{
    const TexPage p = decode_page(attr);
    const PageRect r = page_rect(attr);
    bool sampled = touches_dirty(r.x1, r.y1, r.x2, r.y2);
    // Only depths 0 and 1 read a palette, a single row of 16 or 256 entries.
    if (!sampled && p.depth < 2) sampled = touches_dirty(clut_x, clut_y, clut_x + (p.depth == 0 ? 16 : 256) - 1, clut_y);
    if (!sampled) return;
    // The dirty rectangle already includes pixels of triangles still waiting in the batch, so they
    // must be drawn before the pack; otherwise it would copy VRAM without them.
    flush_tex_batch();
    if (s_ready && s_pack_dirty.valid) pack_flush();
}

void tex_vertex(const TexCorner &c, float x, float y, const TexPage &page, int clut_x, int clut_y, int raw,
                const UvLimits &limits, float q)
{
    // Writes past the vertices already handed to recorded draws (s_tbase) and those waiting
    // (s_tcount). There is no bounds check here; the caller makes sure of room for three.
    float *v = static_cast<float *>(s_tmap) + static_cast<size_t>(s_tbase + s_tcount) * kTexFloats;
    const float values[kTexFloats] = {x,
                                      y,
                                      static_cast<float>(c.u),
                                      static_cast<float>(c.v),
                                      c.r,
                                      c.g,
                                      c.b,
                                      1.0f,
                                      static_cast<float>(page.x),
                                      static_cast<float>(page.y),
                                      static_cast<float>(clut_x),
                                      static_cast<float>(clut_y),
                                      static_cast<float>(page.depth),
                                      raw ? 1.0f : 0.0f,
                                      static_cast<float>(limits.u_min),
                                      static_cast<float>(limits.v_min),
                                      static_cast<float>(limits.u_max),
                                      static_cast<float>(limits.v_max),
                                      q};
    std::copy(values, values + kTexFloats, v);
    s_tcount++;
}

// Called once the vertices are queued, so that a later primitive sampling these pixels finds them
// dirty and flushes first.
void widen_pack_by_triangle(const TexCorner c[3], int precise)
{
    int x1 = c[0].x, x2 = c[0].x, y1 = c[0].y, y2 = c[0].y;
    for (int i = 1; i < 3; ++i) {
        x1 = std::min(x1, c[i].x);
        x2 = std::max(x2, c[i].x);
        y1 = std::min(y1, c[i].y);
        y2 = std::max(y2, c[i].y);
    }
    // Precise positions carry fractions that the integer corners lack, so the box gets one more
    // column and row.
    if (precise) {
        ++x2;
        ++y2;
    }
    // Clipped to the inclusive drawing area; a triangle wholly outside gives an empty box and
    // marks nothing.
    x1 = std::max(x1, s_da_x1);
    y1 = std::max(y1, s_da_y1);
    x2 = std::min(x2, s_da_x2);
    y2 = std::min(y2, s_da_y2);
    if (x1 <= x2 && y1 <= y2) pack_dirty_grow(x1, y1, x2, y2);
}

TexCorner corner(int x, int y, int u, int v, float r, float g, float b) { return TexCorner{x, y, u, v, r, g, b}; }

TexCorner modulated(int x, int y, int u, int v)
{
    return corner(x, y, u, v, static_cast<float>(s_mod_r) / 255.0f, static_cast<float>(s_mod_g) / 255.0f,
                  static_cast<float>(s_mod_b) / 255.0f);
}

TexCorner shaded(int x, int y, int u, int v, u32 c)
{
    // Red is the low byte: 0x0000FF gives r = 1 and g = b = 0.
    return corner(x, y, u, v, static_cast<float>(c & 255) / 255.0f, static_cast<float>((c >> 8) & 255) / 255.0f,
                  static_cast<float>((c >> 16) & 255) / 255.0f);
}

int current_semi(void) { return s_semi_en ? s_semi_mode : -1; }

} // namespace

TexPage decode_page(u16 attr)
{
    // Depth 3 is treated as 2, which also keeps the page width in page_rect at 256 or less. For
    // example, 0x115 gives x 320, y 256, depth 2.
    const int depth = (attr >> 7) & 3;
    return TexPage{(attr & 15) * 64, ((attr >> 4) & 1) * 256, depth == 3 ? 2 : depth};
}

// Returns the inclusive texel limits and may also shift us and vs in place, so the caller must
// copy them back to its corners.
UvLimits triangle_uv_limits(const int xs[3], const int ys[3], int us[3], int vs[3], int perspective)
{
    const int u_min = std::min({us[0], us[1], us[2]}), u_max = std::max({us[0], us[1], us[2]});
    const int v_min = std::min({vs[0], vs[1], vs[2]}), v_max = std::max({vs[0], vs[1], vs[2]});
    UvLimits l{};
    // Under perspective the gradient is not constant across the triangle, so no end is trimmed and
    // no coordinate shifted.
    if (perspective) {
        limit_axis(u_min, u_max, 0, 0, &l.u_min, &l.u_max);
        limit_axis(v_min, v_max, 0, 0, &l.v_min, &l.v_max);
        return l;
    }
    const s64 dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const s64 det = dx1 * dy2 - dx2 * dy1;
    const s64 du1 = us[1] - us[0], du2 = us[2] - us[0], dv1 = vs[1] - vs[0], dv2 = vs[2] - vs[0];
    // Cramer's rule without the division: the arguments are the x and y gradients times det, and
    // only their sign matters. Corners (0,0), (16,0), (0,16) with u 0, 16, 0 give det 256 and
    // terms 256 and 0, so u rises and its limits are 0..15. If both terms are nonzero the sign is
    // 0 and nothing is trimmed.
    s64 du = gradient_sign(du1 * dy2 - du2 * dy1, du2 * dx1 - du1 * dx2);
    s64 dv = gradient_sign(dv1 * dy2 - dv2 * dy1, dv2 * dx1 - dv1 * dx2);
    // A negative det, from the opposite winding, flips both signs, so corner order does not affect
    // the result.
    if (det < 0) {
        du = -du;
        dv = -dv;
    }
    const int adjust = det != 0;
    limit_axis(u_min, u_max, du, adjust, &l.u_min, &l.u_max);
    limit_axis(v_min, v_max, dv, adjust, &l.v_min, &l.v_max);
    // Goes with the raised lower limit for a falling coordinate: 16 to 0 becomes 17 to 1 while the
    // limits are 1..16.
    if (adjust && du < 0)
        for (int i = 0; i < 3; ++i) ++us[i];
    if (adjust && dv < 0)
        for (int i = 0; i < 3; ++i) ++vs[i];
    return l;
}

// A rectangle's direction follows from the order of its ends, with equal ends giving no trim. The
// arguments are copies, so the caller shifts falling coordinates itself.
UvLimits rect_uv_limits(int u0, int v0, int u1, int v1)
{
    UvLimits l{};
    limit_axis(std::min(u0, u1), std::max(u0, u1), u1 > u0 ? 1 : u1 < u0 ? -1 : 0, 1, &l.u_min, &l.u_max);
    limit_axis(std::min(v0, v1), std::max(v0, v1), v1 > v0 ? 1 : v1 < v0 ? -1 : 0, 1, &l.v_min, &l.v_max);
    return l;
}

void tex_admit(int semi)
{
    if (s_tcount > 0 && !joins_batch(semi)) flush_tex_batch();
    // A flush moves waiting vertices into s_tbase but frees no space, so a full buffer needs the
    // sync below as well. With room for 9, s_tbase 3 and s_tcount 6, the flush leaves s_tbase at 9
    // and the next test calls for the sync.
    if (s_tbase + s_tcount + 3 > kTexVertices) flush_tex_batch();
    if (s_tbase + 3 > kTexVertices) vk_gpu_sync_internal();
    // Vertices still waiting mean the primitive joins their batch, whose key already matches.
    if (s_tcount > 0) return;
    s_tb_semi = semi;
    s_tb_mask = s_mask_set;
    s_tb_check = s_mask_check;
    s_tb_filter = s_texfilter;
    s_tb_twin[0] = s_tw_mask_x;
    s_tb_twin[1] = s_tw_mask_y;
    s_tb_twin[2] = s_tw_off_x;
    s_tb_twin[3] = s_tw_off_y;
}

void gpu_textured_triangle(TexCorner c[3], u16 attr, int clut_x, int clut_y, int raw, int semi,
                           const UvLimits *given)
{
    UvLimits limits{};
    // Limits passed in mean the corner coordinates have already been shifted; working them out
    // again would shift them twice.
    if (given) {
        limits = *given;
    } else {
        const int xs[3] = {c[0].x, c[1].x, c[2].x}, ys[3] = {c[0].y, c[1].y, c[2].y};
        int us[3] = {c[0].u, c[1].u, c[2].u}, vs[3] = {c[0].v, c[1].v, c[2].v};
        limits = triangle_uv_limits(xs, ys, us, vs, s_pq_valid);
        for (int i = 0; i < 3; ++i) {
            c[i].u = us[i];
            c[i].v = vs[i];
        }
    }
    const TexPage page = decode_page(attr);
    // Earlier geometry and uploads go first, to keep drawing order. Packing then has to precede
    // tex_admit, since it may flush the batch and so decide whether a new key is stored.
    flush_geometry();
    flush_cpu_upload();
    pack_if_sampled(attr, clut_x, clut_y);
    tex_admit(semi);
    // Checks again for room after tex_admit; if there is still none, the triangle is dropped
    // before anything is written.
    if (s_tbase + s_tcount + 3 > kTexVertices) return;
    for (int i = 0; i < 3; ++i) {
        // Precise positions replace only the drawn ones; the limits and the dirty box still come
        // from the integer corners.
        const float x = s_pc_valid ? s_pc_x[i] : static_cast<float>(c[i].x);
        const float y = s_pc_valid ? s_pc_y[i] : static_cast<float>(c[i].y);
        tex_vertex(c[i], x, y, page, clut_x, clut_y, raw, limits, s_pq_valid ? s_pq[i] : 0.0f);
    }
    widen_pack_by_triangle(c, s_pc_valid);
    s_gpu_dirty = 1;
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y, u16 attr)
{
    // Computed once, before the shift below, so both triangles share the same limits; after the
    // shift, falling 16 to 0 would give 2..17 instead of 1..16.
    const UvLimits limits = rect_uv_limits(u0, v0, u1, v1);
    if (u1 < u0) {
        ++u0;
        ++u1;
    }
    if (v1 < v0) {
        ++v0;
        ++v1;
    }
    const int semi = current_semi();
    TexCorner first[3] = {modulated(x, y, u0, v0), modulated(x + w, y, u1, v0), modulated(x, y + h, u0, v1)};
    if (s_ready) gpu_textured_triangle(first, attr, clut_x, clut_y, s_mod_raw, semi, &limits);
    TexCorner second[3] = {modulated(x + w, y, u1, v0), modulated(x, y + h, u0, v1), modulated(x + w, y + h, u1, v1)};
    // Readiness is tested again because the first triangle may have run flushes and a sync.
    if (s_ready) gpu_textured_triangle(second, attr, clut_x, clut_y, s_mod_raw, semi, &limits);
}

void flush_tex_batch(void)
{
    if (s_tcount == 0 || !s_ready) return;
    const u32 first = s_tbase, count = s_tcount;
    // The counters move before recording, so the next batch starts behind these vertices and can't
    // overwrite them. If no command buffer is available, they are skipped.
    s_tbase += count;
    s_tcount = 0;
    s_perf_cur.tex++;
    const VkCommandBuffer cb = work_cb_begin();
    if (cb) record_textured(cb, first, count);
    s_gpu_dirty = 1;
}

} // namespace vkr

using namespace vkr;

extern "C" {

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (s_ready) {
        TexCorner c[3] = {modulated(x0, y0, u0, v0), modulated(x1, y1, u1, v1), modulated(x2, y2, u2, v2)};
        gpu_textured_triangle(c, texpage, clut_x, clut_y, s_mod_raw, current_semi(), nullptr);
    }
    // Runs even when nothing was drawn: gpu_textured_triangle reads s_pc_valid and s_pq_valid for
    // whatever comes next, rectangles included, so one triangle's values must not outlive it.
    clear_triangle_extras();
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw)
{
    if (s_ready) {
        TexCorner c[3] = {shaded(x0, y0, u0, v0, c0), shaded(x1, y1, u1, v1, c1), shaded(x2, y2, u2, v2, c2)};
        gpu_textured_triangle(c, texpage, clut_x, clut_y, raw != 0, current_semi(), nullptr);
    }
    clear_triangle_extras();
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (w < 1 || h < 1) return;
    // The ends are exclusive: u 8 with w 16 passes 8 and 24, giving limits 8..23. Here coordinates
    // always rise; only the scaled form can mirror.
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage)
{
    if (w < 1 || h < 1) return;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

} // extern "C"
