// GP0 primitive assembly: the gathered words of a polygon, line or rectangle command become
// renderer calls. Vertices are decoded, oversized primitives rejected, the draw offset applied,
// primitives outside the draw area culled, quads split into two triangles (or recognised as
// rectangles and sprites), and the per-primitive renderer state set before each draw.
#include <algorithm>
#include <cstdlib>

#include "geometry/gte.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "mods/mod_runtime.h"
#include "passes/frame_gen.h"

namespace {

constexpr u32 kRawTexture = 1u << 24;
constexpr u32 kSemiTransparent = 1u << 25;
constexpr u32 kTextured = 1u << 26;
constexpr u32 kQuad = 1u << 27;
constexpr u32 kShaded = 1u << 28;

// Texture-correction counters: calls, applied, switched off, no source address, lookup failed.
enum { kTexcorrCalls, kTexcorrApplied, kTexcorrOff, kTexcorrNoSource, kTexcorrLookupFailed };
u64 s_texcorr[5];

// A polygon command's fields, decoded once.
struct Polygon {
    u32 cmd;
    int count; // 3 or 4 vertices
    int stride;
    s32 xs[4], ys[4];
    int us[4], vs[4];
    u32 colours[4]; // 24-bit
    u16 clut_x, clut_y, page;
};

// Word index of vertex n: each vertex's group is (colour,) vertex(, texel) and the first colour
// is the command word itself.
int vertex_word(const Polygon &p, int n)
{
    return n * p.stride + 1;
}

Polygon decode_polygon(void)
{
    Polygon p{};
    p.cmd = gp0_cmd_buf[0];
    p.count = (p.cmd & kQuad) ? 4 : 3;
    const bool textured = p.cmd & kTextured, shaded = p.cmd & kShaded;
    p.stride = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
    for (int n = 0; n < p.count; n++) {
        const int vw = vertex_word(p, n);
        parse_vertex(gp0_cmd_buf[vw], &p.xs[n], &p.ys[n]);
        p.colours[n] = (shaded ? gp0_cmd_buf[vw - 1] : p.cmd) & 0xFFFFFF;
        if (textured) {
            const u32 t = gp0_cmd_buf[vw + 1];
            p.us[n] = (int)(t & 0xFF);
            p.vs[n] = (int)((t >> 8) & 0xFF);
        }
    }
    if (textured) {
        const u32 t0 = gp0_cmd_buf[vertex_word(p, 0) + 1];
        const u32 t1 = gp0_cmd_buf[vertex_word(p, 1) + 1];
        p.clut_x = (u16)(((t0 >> 16) & 0x3F) * 16);
        p.clut_y = (u16)((t0 >> 22) & 0x1FF);
        p.page = (u16)((t1 >> 16) & 0x1FF);
    }
    return p;
}

// GPUSTAT shows the page of the last textured polygon, drawn or not.
void store_texture_page(u16 page)
{
    texpage_x = page & 0xF;
    texpage_y = (page >> 4) & 1;
    semi_transparency = (page >> 5) & 3;
    texpage_colors = (page >> 7) & 3;
}

u16 current_texture_page(void)
{
    return (u16)(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}

void apply_draw_offset(s32 *xs, s32 *ys, int count)
{
    for (int n = 0; n < count; n++) {
        xs[n] += draw_offset_x;
        ys[n] += draw_offset_y;
    }
}

bool box_outside_draw_area(const s32 *xs, const s32 *ys, int count)
{
    const s32 min_x = *std::min_element(xs, xs + count), max_x = *std::max_element(xs, xs + count);
    const s32 min_y = *std::min_element(ys, ys + count), max_y = *std::max_element(ys, ys + count);
    return max_x < (s32)draw_area_left || min_x > (s32)draw_area_right ||
           max_y < (s32)draw_area_top || min_y > (s32)draw_area_bottom;
}

void set_flat_modulation(u32 cmd)
{
    gr_set_color_modulation((int)(cmd & 0xFF), (int)((cmd >> 8) & 0xFF), (int)((cmd >> 16) & 0xFF),
                            (cmd & kRawTexture) ? 1 : 0);
}

// ---- precise and perspective set-up ----
//
// Precise vertices and perspective weights come from the geometry enhancements (precise geometry
// and texture correction). Until those run, both corrections are off, and every triangle is
// preceded by cleared precise and perspective data.

// The frame-generation source of each vertex: a single candidate is taken; of two, the one
// sharing its identity with a single-candidate vertex, else the one nearer in view-space z to the
// first such vertex (the first on a tie); without a reference, none.
void resolve_fg_sources(const int counts[3], const GteFgSourceCandidate cands[3][2],
                        GteFgSourceCandidate chosen[3])
{
    int refs[3], ref_count = 0;
    for (int n = 0; n < 3; n++)
        if (counts[n] == 1) refs[ref_count++] = n;
    for (int n = 0; n < 3; n++) {
        chosen[n] = GteFgSourceCandidate{};
        if (counts[n] == 1) chosen[n] = cands[n][0];
        if (counts[n] != 2 || ref_count == 0) continue;
        const GteFgSourceCandidate *match = nullptr;
        for (int r = 0; r < ref_count && !match; r++)
            for (int c = 0; c < 2 && !match; c++)
                if (cands[n][c].identity == cands[refs[r]][0].identity) match = &cands[n][c];
        if (!match) {
            const s64 ref_z = cands[refs[0]][0].z;
            const s64 d0 = std::llabs(cands[n][0].z - ref_z), d1 = std::llabs(cands[n][1].z - ref_z);
            match = d1 < d0 ? &cands[n][1] : &cands[n][0];
        }
        chosen[n] = *match;
    }
}

void send_fg_sources(const int words[3], const s32 xs[3], const s32 ys[3])
{
    int counts[3];
    GteFgSourceCandidate cands[3][2] = {};
    for (int n = 0; n < 3; n++) counts[n] = gte_fg_source_lookup(gp0_cmd_buf[words[n]], cands[n]);
    GteFgSourceCandidate chosen[3];
    resolve_fg_sources(counts, cands, chosen);
    s32 hash[3], xyz[9], distance[3];
    for (int n = 0; n < 3; n++) {
        hash[n] = chosen[n].hash;
        xyz[3 * n] = chosen[n].x;
        xyz[3 * n + 1] = chosen[n].y;
        xyz[3 * n + 2] = chosen[n].z;
        distance[n] = chosen[n].distance;
    }
    gl_renderer_fg_source(hash, xyz, distance, xs, ys);
}

// The OpenGL renderer's part: native-wide recovery (never while the native-wide projection
// correction cannot be switched on) and the frame-generation sources.
void prepare_opengl_triangle(const int words[3], const s32 xs[3], const s32 ys[3])
{
    gl_renderer_note_wide_triangle_recovery(0);
    const int frame_generation = gl_renderer_frame_generation() ? 1 : 0;
    if (frame_generation != (gte_fg_source_enabled() ? 1 : 0)) gte_fg_source_set(frame_generation);
    if (frame_generation) send_fg_sources(words, xs, ys);
}

void prepare_precise_triangle(const int words[3], const s32 xs[3], const s32 ys[3])
{
    if (gr_backend() == GR_OPENGL) prepare_opengl_triangle(words, xs, ys);
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (gr_backend() == GR_OPENGL && gl_renderer_pgxp_render_wanted())
        gr_set_depth_triangle(0, 0, 0, 0);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(void)
{
    gr_set_perspective_triangle(0, 0, 0, 0);
    s_texcorr[kTexcorrCalls]++;
    s_texcorr[kTexcorrOff]++;
}

// ---- triangles ----

// The three vertices (a, b, c) of a polygon, drawn as one triangle.
void draw_triangle(const Polygon &p, const s32 *xs, const s32 *ys, int a, int b, int c)
{
    const int words[3] = {vertex_word(p, a), vertex_word(p, b), vertex_word(p, c)};
    const s32 txs[3] = {xs[a], xs[b], xs[c]}, tys[3] = {ys[a], ys[b], ys[c]};
    prepare_precise_triangle(words, txs, tys);
    const bool textured = p.cmd & kTextured, shaded = p.cmd & kShaded;
    if (textured) prepare_texture_triangle();
    if (textured && shaded) {
        gr_draw_shaded_textured_triangle(xs[a], ys[a], p.us[a], p.vs[a], p.colours[a], xs[b], ys[b],
                                         p.us[b], p.vs[b], p.colours[b], xs[c], ys[c], p.us[c],
                                         p.vs[c], p.colours[c], p.clut_x, p.clut_y, p.page,
                                         (p.cmd & kRawTexture) ? 1 : 0);
    } else if (textured) {
        gr_draw_textured_triangle(xs[a], ys[a], p.us[a], p.vs[a], xs[b], ys[b], p.us[b], p.vs[b],
                                  xs[c], ys[c], p.us[c], p.vs[c], p.clut_x, p.clut_y, p.page);
    } else if (shaded) {
        gr_draw_gouraud_triangle(xs[a], ys[a], gpu_color15(p.colours[a]), xs[b], ys[b],
                                 gpu_color15(p.colours[b]), xs[c], ys[c],
                                 gpu_color15(p.colours[c]));
    } else {
        gr_draw_flat_triangle(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c], gpu_color15(p.cmd));
    }
}

// Per-primitive renderer state: modulation for flat textured polygons, then semi-transparency.
void set_polygon_state(const Polygon &p)
{
    const bool textured = p.cmd & kTextured, shaded = p.cmd & kShaded;
    if (textured && !shaded) set_flat_modulation(p.cmd);
    gr_set_semi_transparency((p.cmd & kSemiTransparent) ? 1 : 0, (int)semi_transparency);
}

// A 34h triangle that a mod draws from one of its texture banks; true when the bank took it.
bool offered_to_texture_bank(const Polygon &p, const s32 *xs, const s32 *ys)
{
    const u32 bank = mod_texture_packet_bank((u32)gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF;
    if (bank == 0) return false;
    if (gr_backend() != GR_OPENGL || !gl_renderer_select_texture_bank((u16)bank)) return true;
    set_polygon_state(p);
    const int words[3] = {1, 4, 7};
    prepare_precise_triangle(words, xs, ys);
    prepare_texture_triangle();
    float q[3], xy[6];
    if (mod_texture_packet_precision((u32)gp0_cmd_source_addr, q, xy)) {
        s32 fixed[6];
        for (int i = 0; i < 6; i++)
            fixed[i] = (s32)((xy[i] + (float)((i & 1) ? draw_offset_y : draw_offset_x)) * 65536.0f);
        gr_set_precise_triangle(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
        gr_set_perspective_triangle(1, q[0], q[1], q[2]);
    }
    gr_draw_shaded_textured_triangle(xs[0], ys[0], p.us[0], p.vs[0], p.colours[0], xs[1], ys[1],
                                     p.us[1], p.vs[1], p.colours[1], xs[2], ys[2], p.us[2],
                                     p.vs[2], p.colours[2], p.clut_x, p.clut_y, p.page,
                                     (p.cmd & kRawTexture) ? 1 : 0);
    gl_renderer_select_texture_bank(0);
    return true;
}

void exec_triangle(Polygon &p)
{
    const bool textured = p.cmd & kTextured;
    if (textured) store_texture_page(p.page);
    if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
    gpu_ws_transform_vertices(p.xs, p.ys, 3);
    apply_draw_offset(p.xs, p.ys, 3);
    if (box_outside_draw_area(p.xs, p.ys, 3)) return;
    if ((p.cmd & (kShaded | kTextured)) == (kShaded | kTextured) &&
        offered_to_texture_bank(p, p.xs, p.ys))
        return;
    set_polygon_state(p);
    draw_triangle(p, p.xs, p.ys, 0, 1, 2);
}

// ---- quads ----

// A sprite-like textured quad: corners and texels in rectangle order.
bool draw_quad_as_sprite(const Polygon &p)
{
    const s32 *x = p.xs, *y = p.ys;
    const int *u = p.us, *v = p.vs;
    if (!(y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3])) return false;
    if (!(v[0] == v[1] && v[2] == v[3] && u[0] == u[2] && u[1] == u[3])) return false;
    const int w = std::abs(x[1] - x[0]), h = std::abs(y[2] - y[0]);
    if (w == 0 || h == 0) return false;
    const int left = std::min(x[0], x[1]), top = std::min(y[0], y[2]);
    const int u_origin = x[0] < x[1] ? u[0] : u[1], u_end = x[0] < x[1] ? u[1] : u[0];
    const int v_origin = y[0] < y[2] ? v[0] : v[2], v_end = y[0] < y[2] ? v[2] : v[0];
    if (u_end - u_origin == w && v_end - v_origin == h)
        gr_draw_textured_rect(left, top, w, h, u_origin, v_origin, p.clut_x, p.clut_y, p.page);
    else
        gr_draw_textured_rect_scaled(left, top, w, h, u_origin, v_origin, u_end, v_end, p.clut_x,
                                     p.clut_y, p.page);
    return true;
}

// A semi-transparent axis-aligned flat quad: one rectangle, so the diagonal is not drawn twice.
bool draw_quad_as_rect(const Polygon &p)
{
    if (!(p.cmd & kSemiTransparent) || !ws_axis_aligned_quad(p.xs, p.ys)) return false;
    const s32 min_x = *std::min_element(p.xs, p.xs + 4), max_x = *std::max_element(p.xs, p.xs + 4);
    const s32 min_y = *std::min_element(p.ys, p.ys + 4), max_y = *std::max_element(p.ys, p.ys + 4);
    if (max_x - min_x > 0 && max_y - min_y > 0)
        gr_draw_flat_rect(min_x, min_y, max_x - min_x, max_y - min_y, gpu_color15(p.cmd));
    return true;
}

void exec_quad(Polygon &p)
{
    const bool textured = p.cmd & kTextured;
    if (textured) store_texture_page(p.page);
    const bool first_ok = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second_ok = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first_ok && !second_ok) return;
    gpu_ws_transform_vertices(p.xs, p.ys, 4);
    apply_draw_offset(p.xs, p.ys, 4);
    if (box_outside_draw_area(p.xs, p.ys, 4)) return;
    if ((p.cmd & (kShaded | kTextured)) == kShaded) gpu_debug_shaded_quad(p.xs, p.ys, p.colours);
    set_polygon_state(p);
    const bool flat_untextured = !(p.cmd & (kShaded | kTextured));
    const bool flat_textured = (p.cmd & (kShaded | kTextured)) == kTextured;
    if (flat_untextured && draw_quad_as_rect(p)) return;
    if (flat_textured && draw_quad_as_sprite(p)) return;
    if (first_ok) draw_triangle(p, p.xs, p.ys, 0, 1, 2);
    if (second_ok) draw_triangle(p, p.xs, p.ys, 2, 1, 3);
}

// ---- rectangles ----

struct RectSize {
    int w, h;
};

RectSize rect_size(u8 op, u32 size_word)
{
    switch ((op >> 3) & 3) {
    case 1: return {1, 1};
    case 2: return {8, 8};
    case 3: return {16, 16};
    default: break;
    }
    if (op & 0x04) return {(int)(size_word & 0x3FF), (int)((size_word >> 16) & 0x1FF)};
    const u32 w = size_word & 0xFFFF, h = size_word >> 16;
    return {(w & 0xFC00) ? 1023 : (int)w, h > 511 ? 511 : (int)h};
}

} // namespace

// ---------------------------------------------------------------------------------------------

void parse_vertex(u32 word, s32 *x, s32 *y)
{
    *x = (s32)(word << 21) >> 21;
    *y = (s32)((word >> 16) << 21) >> 21;
}

int gpu_triangle_rejected(const s32 xs[4], const s32 ys[4], int i, int j)
{
    const s32 tx[3] = {xs[i], xs[1], xs[j]}, ty[3] = {ys[i], ys[1], ys[j]};
    const s32 spread_x = *std::max_element(tx, tx + 3) - *std::min_element(tx, tx + 3);
    const s32 spread_y = *std::max_element(ty, ty + 3) - *std::min_element(ty, ty + 3);
    return spread_x > 1023 || spread_y > 511;
}

void gpu_texture_correction_stats(u64 out[5])
{
    std::copy(s_texcorr, s_texcorr + 5, out);
}

void gp0_exec_polygon(u8)
{
    Polygon p = decode_polygon();
    if (p.cmd & kQuad) exec_quad(p);
    else exec_triangle(p);
}

void gp0_exec_line(u8 op)
{
    const u32 cmd = gp0_cmd_buf[0];
    const bool shaded = op & 0x10;
    s32 xs[2], ys[2];
    parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
    parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    const u16 c0 = gpu_color15(cmd), c1 = shaded ? gpu_color15(gp0_cmd_buf[2]) : c0;
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    gpu_ws_transform_vertices(xs, ys, 2);
    apply_draw_offset(xs, ys, 2);
    if (box_outside_draw_area(xs, ys, 2)) return;
    gr_set_semi_transparency((cmd & kSemiTransparent) ? 1 : 0, (int)semi_transparency);
    if (shaded) gr_draw_shaded_line(xs[0], ys[0], c0, xs[1], ys[1], c1);
    else gr_draw_line(xs[0], ys[0], xs[1], ys[1], c0);
}

void gp0_exec_rect(u8 op)
{
    const u32 cmd = gp0_cmd_buf[0];
    const bool textured = cmd & kTextured;
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const u32 tex = textured ? gp0_cmd_buf[2] : 0;
    const RectSize size = rect_size(op, gp0_cmd_buf[textured ? 3 : 2]);
    int w = size.w, h = size.h;
    gpu_ws_transform_rect(&x, &y, &w, &h);
    x += draw_offset_x;
    y += draw_offset_y;
    if (w < 1 || h < 1) return;
    if (x + w <= (s32)draw_area_left || x > (s32)draw_area_right || y + h <= (s32)draw_area_top ||
        y > (s32)draw_area_bottom)
        return;
    if (textured) set_flat_modulation(cmd);
    gr_set_semi_transparency((cmd & kSemiTransparent) ? 1 : 0, (int)semi_transparency);
    if (!textured) {
        gr_draw_flat_rect(x, y, w, h, gpu_color15(cmd));
        return;
    }
    const int u = (int)(tex & 0xFF), v = (int)((tex >> 8) & 0xFF);
    const u16 clut_x = (u16)(((tex >> 16) & 0x3F) * 16), clut_y = (u16)((tex >> 22) & 0x1FF);
    const u16 page = current_texture_page();
    if (w == size.w && h == size.h)
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
    else
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + size.w, v + size.h, clut_x, clut_y,
                                     page);
}
