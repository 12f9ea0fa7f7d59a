// The textured primitive slots of the OpenGL table and the worker behind them. A textured triangle
// becomes three vertices of the textured batch that carry everything the textured program needs of
// the primitive (texture page and CLUT, the texel rectangle it may sample, blend mode, dither
// eligibility, sampling mode); what it samples is packed into the raw surface first. Rectangles are
// two such triangles with limits of their own.
#include "gl/gl_textured.h"

#include <algorithm>

#include "gl/gl_batch_policy.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_geometry.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"
#include "gpu/gpu_sw_renderer.h"
#include "mods/mod_runtime.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

constexpr int kDitherFlag = 8;   // added to the vertex's semi code
constexpr int kLodSampling = 16; // added to the sampling mode
constexpr int kStableFilter = 2;

struct Page {
    int x, y, depth; // depth: 0 4-bit, 1 8-bit, 2 15-bit
};

Page decode_page(u16 tpage)
{
    const int depth = (tpage >> 7) & 3;
    return Page{(tpage & 15) * 64, ((tpage >> 4) & 1) * 256, depth == 3 ? 2 : depth};
}

int semi_mode(void) { return s_semi_en ? s_semi_mode : -1; }

// What the primitive brings from a replacement image: its texture and the vertex fields.
struct HdSource {
    GLuint tex = 0;
    float rect[4] = {0, 0, 0, 0};
    float mode = 0;
};

// The per-vertex sampling mode. The stable filter needs the sub-texel precision of precise or
// perspective-correct data, so without it a primitive samples nearest; bank textures always do.
int sampling_mode(bool rect_half)
{
    if (s_selected_bank_tex) return 0;
    const bool fine = (!rect_half || s_projected_uv_valid) && (s_pc_valid || s_pq_valid);
    if (fine) return s_tex_filter + (s_tex_lod ? kLodSampling : 0);
    return s_tex_filter == kStableFilter ? 0 : s_tex_filter;
}

// Sign of the gradient of texel coordinate t across the screen along the one screen axis it follows
// (0 when it follows both or neither), seen with the triangle's winding.
int gradient_sign(const int *t, const int *xs, const int *ys, s64 area)
{
    const s64 dx = static_cast<s64>(t[0]) * (ys[1] - ys[2]) + static_cast<s64>(t[1]) * (ys[2] - ys[0]) +
                   static_cast<s64>(t[2]) * (ys[0] - ys[1]);
    const s64 dy = static_cast<s64>(t[0]) * (xs[2] - xs[1]) + static_cast<s64>(t[1]) * (xs[0] - xs[2]) +
                   static_cast<s64>(t[2]) * (xs[1] - xs[0]);
    s64 g = 0;
    if (dy == 0)
        g = dx;
    else if (dx == 0)
        g = dy;
    if (area < 0) g = -g;
    return g > 0 ? 1 : g < 0 ? -1 : 0;
}

// Limits that cross a 256-texel boundary cover the whole range (coordinates wrap there).
void store_span(int axis, int lo, int hi, int limits[4])
{
    const bool one_span = (lo >> 8) == (hi >> 8);
    limits[axis] = one_span ? lo & 255 : 0;
    limits[axis + 2] = one_span ? hi & 255 : 255;
}

// Packs what the primitive samples when the hi-res surface is newer there: its page and (4- and
// 8-bit) CLUT from VRAM; with a bank, only a live CLUT comes from VRAM.
void pack_before_sampling(const Page &page, u16 clut_x, u16 clut_y)
{
    if (!s_pack_dirty.valid) return;
    if (!s_selected_bank_tex)
        flush_pack_if_sampling(page.x, page.y, page.depth, clut_x, clut_y);
    else if (s_selected_bank_live_clut)
        flush_pack_if_sampling(-1, page.y, page.depth, clut_x, clut_y);
}

// A replacement image applies only in HD-native mode and never to a bank's primitive.
HdSource hd_source(GpuHdTextureImage *image, u16 tpage, u16 clut_x, u16 clut_y, const int *limits, int semi)
{
    HdSource hd;
    if (!s_hd_native_authority || s_selected_bank_tex) return hd;
    const GpuHdTexelRect rect{limits[0], limits[1], limits[2], limits[3]};
    const u32 window = static_cast<u32>(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    if (!gpu_hd_textures_acquire_gl_draw(tpage, clut_x, clut_y, &rect, window, semi >= 0 ? 1 : 0, image)) return hd;
    hd.tex = hd_draw_cache_texture(image);
    if (!hd.tex) return hd;
    gpu_hd_textures_note_applied();
    hd.rect[0] = static_cast<float>(image->origin_u);
    hd.rect[1] = static_cast<float>(image->origin_v);
    hd.rect[2] = static_cast<float>(image->native_w);
    hd.rect[3] = static_cast<float>(image->native_h);
    hd.mode = static_cast<float>(image->kind);
    return hd;
}

// The values every vertex of the primitive shares.
struct Shared {
    Page page;
    u16 clut_x, clut_y;
    int raw, semi_code, filter, window;
    const int *limits;
    HdSource hd;
};

void append_vertex(const Shared &p, float x, float y, float u, float v, const float *rgb, float q, float code)
{
    float *o = s_tb + static_cast<size_t>(s_tb_n) * GL_TEX_VERTEX_FLOATS;
    const float values[GL_TEX_VERTEX_FLOATS] = {
        x, y, u, v, rgb[0], rgb[1], rgb[2], code,
        static_cast<float>(p.page.x), static_cast<float>(p.page.y),
        static_cast<float>(p.clut_x), static_cast<float>(p.clut_y),
        static_cast<float>(p.page.depth), static_cast<float>(p.raw),
        static_cast<float>(p.limits[0]), static_cast<float>(p.limits[1]),
        static_cast<float>(p.limits[2]), static_cast<float>(p.limits[3]),
        static_cast<float>(p.semi_code), q, static_cast<float>(p.window),
        p.hd.rect[0], p.hd.rect[1], p.hd.rect[2], p.hd.rect[3], p.hd.mode,
        static_cast<float>(p.filter)};
    std::copy(values, values + GL_TEX_VERTEX_FLOATS, o);
    ++s_tb_n;
}

// The software draw of a textured slot, faithful under HD-native authority.
template <typename Fn> void software_draw(Fn fn)
{
    if (!prim_software_draws()) return;
    const int faithful = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    fn();
    if (s_hd_native_authority) sw_set_faithful_authority(faithful);
}

// Under HD-native authority the GL side sees the primitive before the software renderer changes
// the CPU copy that the raw surface is fed from; otherwise the software renderer draws first.
template <typename Sw, typename Gl> void textured_slot(Sw software, Gl gl)
{
    prim_before_draw();
    const bool gl_first = s_hd_native_authority != 0;
    if (!gl_first) software_draw(software);
    if (s_raster_ok) gl();
    if (gl_first) software_draw(software);
}

// One triangle's vertex values as the seam widening re-evaluates them.
struct TriVertices {
    float x[3], y[3], u[3], v[3], q[3], z[3];
    float rgb[3][3];
};

// Sum of lambda * value weighted by w (plain when the weights vanish).
float weighted(const float *lambda, const float *value, const float *w)
{
    double num = 0.0, den = 0.0, plain = 0.0;
    for (int j = 0; j < 3; ++j) {
        num += static_cast<double>(lambda[j]) * w[j] * value[j];
        den += static_cast<double>(lambda[j]) * w[j];
        plain += static_cast<double>(lambda[j]) * value[j];
    }
    return static_cast<float>(den > 1e-12 ? num / den : plain);
}

void widen(TriVertices &t, bool perspective, float width)
{
    float lambda[3][3];
    if (!seam_expand(t.x, t.y, width, lambda)) return;
    const TriVertices old = t;
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    const float inv_z[3] = {1.0f / old.z[0], 1.0f / old.z[1], 1.0f / old.z[2]};
    const float *uv_w = perspective ? old.q : ones;
    const float *colour_w = !s_pgxp_cpersp ? ones : perspective ? old.q : inv_z;
    for (int i = 0; i < 3; ++i) {
        t.u[i] = weighted(lambda[i], old.u, uv_w);
        t.v[i] = weighted(lambda[i], old.v, uv_w);
        for (int k = 0; k < 3; ++k) {
            const float channel[3] = {old.rgb[0][k], old.rgb[1][k], old.rgb[2][k]};
            t.rgb[i][k] = weighted(lambda[i], channel, colour_w);
        }
        if (perspective) {
            const float q = weighted(lambda[i], old.q, ones);
            t.q[i] = q > 1e-9f ? q : old.q[i];
        }
    }
    seam_sz(lambda, old.z, t.z);
}

void flat_colours(float colours[9])
{
    for (int i = 0; i < 3; ++i) {
        colours[3 * i] = static_cast<float>(s_mod_r) / 255.0f;
        colours[3 * i + 1] = static_cast<float>(s_mod_g) / 255.0f;
        colours[3 * i + 2] = static_cast<float>(s_mod_b) / 255.0f;
    }
}

void rect_on_gl(int x, int y, int w, int h, int us, int vs, int ue, int ve, u16 clut_x, u16 clut_y, u16 tpage)
{
    s_prim_rect = 1;
    gpu_textured_rect(x, y, w, h, us, vs, ue, ve, clut_x, clut_y, tpage, semi_mode());
    s_prim_rect = 0;
}

} // namespace

extern "C" {

void tex_tri_uv_limits(const int *xs, const int *ys, int *us, int *vs, int perspective, int limits[4])
{
    const s64 area = static_cast<s64>(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                     static_cast<s64>(xs[2] - xs[0]) * (ys[1] - ys[0]);
    const bool adjust = !perspective && area != 0;
    int *axes[2] = {us, vs};
    int signs[2] = {0, 0};
    for (int a = 0; a < 2; ++a) {
        const int *t = axes[a];
        int lo = std::min({t[0], t[1], t[2]});
        int hi = std::max({t[0], t[1], t[2]});
        if (adjust) signs[a] = gradient_sign(t, xs, ys, area);
        if (signs[a] > 0 && lo < hi) --hi;
        if (signs[a] < 0 && lo < hi) ++lo;
        store_span(a, lo, hi, limits);
    }
    for (int a = 0; a < 2; ++a)
        if (signs[a] < 0)
            for (int i = 0; i < 3; ++i) ++axes[a][i];
}

void tex_rect_uv_limits(int us, int vs, int ue, int ve, int limits[4], int corners[4])
{
    const int starts[2] = {us, vs};
    const int ends[2] = {ue, ve};
    for (int a = 0; a < 2; ++a) {
        int lo = std::min(starts[a], ends[a]);
        int hi = std::max(starts[a], ends[a]);
        if (ends[a] > starts[a] && lo < hi) --hi;
        if (ends[a] < starts[a] && lo < hi) ++lo;
        store_span(a, lo, hi, limits);
    }
    const int mirrored_u = ue < us ? 1 : 0;
    const int mirrored_v = ve < vs ? 1 : 0;
    corners[0] = us + mirrored_u;
    corners[1] = ue + mirrored_u;
    corners[2] = vs + mirrored_v;
    corners[3] = ve + mirrored_v;
}

void gpu_textured_triangle(const int *xs, const int *ys, const int *us, const int *vs, const float *colours,
                           u16 tpage, u16 clut_x, u16 clut_y, int raw, int semi, const int *limits)
{
    const bool rect_half = s_prim_rect != 0;
    // Rectangles bring integer positions; precise and perspective data belong to a triangle.
    const bool precise = s_pc_valid && !rect_half;
    const bool perspective = s_pq_valid && !rect_half;
    const bool dithers = s_dither_mode && s_dither_bit && !raw && !rect_half;
    int u[3] = {us[0], us[1], us[2]};
    int v[3] = {vs[0], vs[1], vs[2]};
    int own_limits[4];
    if (!limits) {
        tex_tri_uv_limits(xs, ys, u, v, perspective, own_limits);
        limits = own_limits;
    }
    Shared p{decode_page(tpage), clut_x, clut_y, raw ? 1 : 0, 0, sampling_mode(rect_half),
             s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15, limits, HdSource{}};
    p.semi_code = (semi < 0 ? 0 : semi + 1) + (dithers ? kDitherFlag : 0);
    ++s_scene_prims_tex;
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
    pack_before_sampling(p.page, clut_x, clut_y);
    GpuHdTextureImage image{};
    p.hd = hd_source(&image, tpage, clut_x, clut_y, limits, semi);
    mark_prim_dirty(xs, ys, 3, precise);
    const bool pgxp = precise && s_pz_valid;
    const int mode = precise ? pgxp_tri_depth_mode(semi) : GL_DEPTH_OFF;
    if (mode == GL_DEPTH_TESTED) depth_before_tri();
    // Pending textured and untextured vertices never coexist.
    FLUSH_FLAT_BATCH();
    const int bank = s_selected_bank_tex != 0;
    const u64 answer = gl_batch_classify(semi, s_mask_check, mod_texture_bank_batchable(bank, s_mask_check, semi));
    GlTexKey key{};
    key.cls = gl_batch_class_of(answer);
    key.split = gl_batch_split_of(answer);
    key.mask = s_mask_set;
    key.filter = p.filter;
    key.twin[0] = s_tw_mask_x;
    key.twin[1] = s_tw_mask_y;
    key.twin[2] = s_tw_off_x;
    key.twin[3] = s_tw_off_y;
    key.hd_tex = p.hd.tex;
    key.bank_tex = s_selected_bank_tex;
    key.bank_live_clut = s_selected_bank_live_clut;
    key.depth = mode;
    key.b3d = s_bcls_on && pgxp ? 1 : 0;
    key.gate = bd_prim_gate(xs, 3, 1);
    tex_batch_join(&key);
    TriVertices t;
    const bool projected = s_projected_uv_valid && !rect_half;
    for (int i = 0; i < 3; ++i) {
        t.x[i] = precise ? s_pc_x[i] : static_cast<float>(xs[i]);
        t.y[i] = precise ? s_pc_y[i] : static_cast<float>(ys[i]);
        t.u[i] = projected ? s_projected_u[i] : static_cast<float>(u[i]);
        t.v[i] = projected ? s_projected_v[i] : static_cast<float>(v[i]);
        t.q[i] = perspective ? s_pq[i] : 0.0f;
        t.z[i] = s_pz[i];
        std::copy(colours + 3 * i, colours + 3 * i + 3, t.rgb[i]);
    }
    const float width = mode == GL_DEPTH_TESTED ? pgxp_seam_width() : 0.0f;
    if (width > 0.0f) widen(t, perspective, width);
    pgxp_log_triangle(1, mode, semi, pgxp, t.x, t.y, t.z);
    for (int i = 0; i < 3; ++i) {
        const float code = pgxp ? pgxp_code_textured(t.z[i], s_pgxp_cpersp) : 1.0f;
        append_vertex(p, t.x[i], t.y[i], t.u[i], t.v[i], t.rgb[i], t.q[i], code);
    }
    // A split primitive is drawn in a batch of its own.
    if (key.split) FLUSH_TEX_BATCH();
    gpu_hd_textures_release_image(&image);
}

void gpu_textured_rect(int x, int y, int w, int h, int us, int vs, int ue, int ve, u16 clut_x, u16 clut_y,
                       u16 tpage, int semi)
{
    if (w <= 0 || h <= 0) return;
    int limits[4];
    int c[4]; // left u, right u, top v, bottom v
    tex_rect_uv_limits(us, vs, ue, ve, limits, c);
    float colours[9];
    flat_colours(colours);
    const int xa[3] = {x, x + w, x};
    const int ya[3] = {y, y, y + h};
    const int ua[3] = {c[0], c[1], c[0]};
    const int va[3] = {c[2], c[2], c[3]};
    gpu_textured_triangle(xa, ya, ua, va, colours, tpage, clut_x, clut_y, s_mod_raw, semi, limits);
    const int xb[3] = {x + w, x, x + w};
    const int yb[3] = {y, y + h, y + h};
    const int ub[3] = {c[1], c[0], c[1]};
    const int vb[3] = {c[2], c[3], c[3]};
    gpu_textured_triangle(xb, yb, ub, vb, colours, tpage, clut_x, clut_y, s_mod_raw, semi, limits);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 tpage)
{
    textured_slot([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                                  tpage); },
                  [&] {
                      const int xs[3] = {x0, x1, x2};
                      const int ys[3] = {y0, y1, y2};
                      const int us[3] = {u0, u1, u2};
                      const int vs[3] = {v0, v1, v2};
                      float colours[9];
                      flat_colours(colours);
                      gpu_textured_triangle(xs, ys, us, vs, colours, tpage, clut_x, clut_y, s_mod_raw, semi_mode(),
                                            nullptr);
                  });
    render_state_consume_triangle();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 tpage, int raw)
{
    textured_slot([&] { sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                         clut_x, clut_y, tpage, raw); },
                  [&] {
                      const int xs[3] = {x0, x1, x2};
                      const int ys[3] = {y0, y1, y2};
                      const int us[3] = {u0, u1, u2};
                      const int vs[3] = {v0, v1, v2};
                      const u32 cs[3] = {c0, c1, c2};
                      float colours[9];
                      for (int i = 0; i < 3; ++i)
                          for (int k = 0; k < 3; ++k)
                              colours[3 * i + k] = static_cast<float>((cs[i] >> (8 * k)) & 0xFF) / 255.0f;
                      gpu_textured_triangle(xs, ys, us, vs, colours, tpage, clut_x, clut_y, raw, semi_mode(), nullptr);
                  });
    render_state_consume_triangle();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 tpage)
{
    textured_slot([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage); },
                  [&] { rect_on_gl(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage); });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 tpage)
{
    textured_slot([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage); },
                  [&] { rect_on_gl(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage); });
}

} // extern "C"
