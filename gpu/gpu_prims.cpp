// GP0 primitive assembly: the gathered words of a polygon, line or rectangle command become
// renderer calls. Vertices are decoded, oversized primitives rejected, the draw offset applied,
// primitives outside the draw area culled, quads split into two triangles (or recognised as
// rectangles and sprites), and the per-primitive renderer state set before each draw.
#include <algorithm>
#include <cstdlib>

#include "core/mod_arena.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/precision_lookup.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

namespace {

// These flags are the low five opcode bits as they sit in the command word, whose top byte is the
// opcode. 34h therefore reads as shaded and textured, and 2Ch as a textured quad.
constexpr u32 kRawTexture = 1u << 24;
constexpr u32 kSemiTransparent = 1u << 25;
constexpr u32 kTextured = 1u << 26;
constexpr u32 kQuad = 1u << 27;
constexpr u32 kShaded = 1u << 28;

// Texture-correction counters: calls, applied, switched off, no source address, lookup failed.
enum { kTexcorrCalls, kTexcorrApplied, kTexcorrOff, kTexcorrNoSource, kTexcorrLookupFailed };
// Indexed by the enum above. Each call of prepare_texture_triangle adds one to the calls and one
// to exactly one of the other four, so those four sum to the first.
u64 s_texcorr[5];
// Perspective-correct texturing from precise depths.
int s_texture_correction_enabled;
// Native-wide projection correction: vertices clamped at the edges of the 11-bit range may take
// their precise, wider x; the vertices replaced that way.
int s_native_wide_projection_correction;
u64 s_native_wide_projection_vertices;

constexpr s32 kFixedOne = 65536;
// In 16.16 these bounds lie just inside plus and minus 4096 pixels. Stored positions beyond them
// are treated as unknown, which leaves headroom in an s32 when the draw offset and widescreen
// moves are added later.
constexpr s32 kPreciseMin = -0x0FFFFFFF, kPreciseMax = 0x0FFFFFFE;
constexpr u32 kUnknownAddress = 0xFFFFFFFFu;

// A polygon command's fields, decoded once.
struct Polygon {
    u32 cmd;
    int count; // 3 or 4 vertices
    // Words per vertex: 1 for flat, 2 for textured or shaded, 3 for both.
    int stride;
    s32 xs[4], ys[4];
    int us[4], vs[4];
    u32 colours[4]; // 24-bit
    // Texture fields keep the raw 9-bit page and the CLUT position in VRAM pixels; they stay zero
    // for untextured polygons.
    u16 clut_x, clut_y, page;
};

// Word index of vertex n: each vertex's group is (colour,) vertex(, texel) and the first colour
// is the command word itself.
int vertex_word(const Polygon &p, int n)
{
    // With stride 3 the vertices are words 1, 4 and 7, their colours 0, 3 and 6 and their texels
    // 2, 5 and 8. With stride 1 the vertices are simply words 1, 2 and 3.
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
        // For vertex 0 of a shaded polygon, vw - 1 is word 0, so its colour comes from the command
        // word without a special case. The mask removes the opcode, or whatever the top byte of a
        // later colour word holds.
        p.colours[n] = (shaded ? gp0_cmd_buf[vw - 1] : p.cmd) & 0xFFFFFF;
        if (textured) {
            const u32 t = gp0_cmd_buf[vw + 1];
            p.us[n] = (int)(t & 0xFF);
            p.vs[n] = (int)((t >> 8) & 0xFF);
        }
    }
    if (textured) {
        // The upper half of the first texel word carries the CLUT and that of the second carries
        // the page. A CLUT value of 7812h gives x = 12h * 16 = 288 and y = 7812h >> 6 = 480.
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
    // The four fields use bits 0-3, 4, 5-6 and 7-8, and current_texture_page packs them back in
    // the same places, so the two must change together. Page 0A5h splits into x 5, y 0, blend mode
    // 1 and colour mode 1.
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
    // Works in place, so it must run once per primitive and after the size test and widescreen
    // step, which take coordinates without the offset.
    for (int n = 0; n < count; n++) {
        xs[n] += draw_offset_x;
        ys[n] += draw_offset_y;
    }
}

bool box_outside_draw_area(const s32 *xs, const s32 *ys, int count)
{
    // The edges count as inside: a box whose max_x equals left is kept. The test is on the
    // bounding box, so a triangle that passes may still cover no pixel of the area. Left and right
    // come from the widescreen code instead of the draw area registers.
    const s32 min_x = *std::min_element(xs, xs + count), max_x = *std::max_element(xs, xs + count);
    const s32 min_y = *std::min_element(ys, ys + count), max_y = *std::max_element(ys, ys + count);
    s32 left = 0, right = 0;
    gpu_ws_draw_x_bounds(&left, &right);
    return max_x < left || min_x > right ||
           max_y < (s32)draw_area_top || min_y > (s32)draw_area_bottom;
}

void set_flat_modulation(u32 cmd)
{
    gr_set_color_modulation((int)(cmd & 0xFF), (int)((cmd >> 8) & 0xFF), (int)((cmd >> 16) & 0xFF),
                            (cmd & kRawTexture) ? 1 : 0);
}

// ---- precise and perspective set-up ----
//
// Sub-pixel positions, depths and perspective weights come from precise geometry, keyed by each
// vertex word's guest address. The renderer's precise, depth and perspective data describe only
// the next triangle, so all three are set or cleared before every one.

bool native_wide_frame(void)
{
    return ws_mode == 2 && !gpu_ws_present_native_43();
}

bool wide_correction_wanted(void)
{
    return s_native_wide_projection_correction && native_wide_frame();
}

// The guest address of word `index` of the current command.
u32 word_address(int index)
{
    // A command that has no guest address gives kUnknownAddress for each of its words, whatever
    // the index.
    return gp0_cmd_source_addr == -1 ? kUnknownAddress : (u32)gp0_cmd_source_addr + 4u * (u32)index;
}

s32 integer_part(s32 v16)
{
    // The arithmetic shift rounds towards minus infinity, so -0.5 (-8000h) gives -1, not 0.
    return v16 >> 16;
}

// The GTE precision store's position of a word, when it has one within the representable range.
bool stored_precise(u32 address, u32 word, s32 *px, s32 *py)
{
    u16 depth = 0;
    // A depth of zero counts as no entry even when the lookup itself succeeds.
    if (!gte_precision_load_word(address, word, px, py, &depth) || depth == 0) return false;
    return *px >= kPreciseMin && *px <= kPreciseMax;
}

// The frame-generation source of each vertex: a single candidate is taken; of two, the one
// sharing its identity with a single-candidate vertex, else the one nearer in view-space z to the
// first such vertex (the first on a tie); without a reference, none.
void resolve_fg_sources(const int counts[3], const GteFgSourceCandidate cands[3][2],
                        GteFgSourceCandidate chosen[3])
{
    // Collects the indices of the unambiguous vertices in vertex order, so refs[0] is the one that
    // supplies the reference depth below.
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
        // No shared identity, so depth decides. With a reference z of 500 and candidates at 480
        // and 530 the distances are 20 and 30 and the first is taken; the strict comparison leaves
        // a tie with the first.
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
    // The lookup key is the packed vertex word alone, without its address, which is why a vertex
    // can come back with two candidates that need resolving.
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
    hook_gl_renderer_fg_source(hash, xyz, distance, xs, ys);
}

void note_wide_triangle_recovery(const int words[3])
{
    // Measures the coordinates in the command words, not the drawn ones, which may have been
    // moved. The limits match gpu_triangle_rejected, so exceeding them here means the triangle got
    // through by rescued_triangle. The hook is called for each triangle, which also clears the
    // flag for ordinary ones.
    s32 x[3], y[3];
    for (int n = 0; n < 3; n++) parse_vertex(gp0_cmd_buf[words[n]], &x[n], &y[n]);
    const s32 spread_x = *std::max_element(x, x + 3) - *std::min_element(x, x + 3);
    const s32 spread_y = *std::max_element(y, y + 3) - *std::min_element(y, y + 3);
    hook_gl_renderer_note_wide_triangle_recovery(wide_correction_wanted() && (spread_x > 1023 || spread_y > 511));
}

void prepare_opengl_triangle(const int words[3], const s32 xs[3], const s32 ys[3])
{
    note_wide_triangle_recovery(words);
    const int frame_generation = hook_gl_renderer_frame_generation() ? 1 : 0;
    // The GTE's source recording follows the renderer's setting here, when a triangle is prepared,
    // so a change of the setting reaches the GTE with the next OpenGL triangle.
    if (frame_generation != (gte_fg_source_enabled() ? 1 : 0)) gte_fg_source_set(frame_generation);
    if (frame_generation) send_fg_sources(words, xs, ys);
}

// The precise state of one vertex: its 16.16 position (before the final move) and depth weight.
struct PreciseVertex {
    s32 x16, y16;
    float w;
    bool precise;
};

// An x clamped at the edge of the 11-bit range takes the precision store's wider x.
bool rescue_clamped_x(u32 address, u32 word, s32 x, s32 y, s32 *x16)
{
    // Only a coordinate sitting exactly on a limit can have been clamped, so other values are left
    // alone.
    if ((x != -1024 && x != 1023) || address == kUnknownAddress) return false;
    s32 px = 0, py = 0;
    if (!stored_precise(address, word, &px, &py) || integer_part(py) != y) return false;
    // The stored x must lie beyond the range, not merely near its edge. For x = 1023 a stored
    // 1100.0 is taken, while 1023.5 is not because it still belongs to pixel 1023.
    const bool wider = x == -1024 ? px < -1024 * kFixedOne : px > 1024 * kFixedOne - 1;
    if (!wider) return false;
    *x16 = px;
    // Counts per prepared triangle, so a vertex shared by both halves of a quad can be counted
    // twice.
    s_native_wide_projection_vertices++;
    return true;
}

PreciseVertex precise_vertex(int index, bool geometry, bool rescue)
{
    const u32 word = gp0_cmd_buf[index], address = word_address(index);
    s32 x, y;
    parse_vertex(word, &x, &y);
    // The fallback is the integer position with no depth. Even a 16-bit wide x fits: -32768 *
    // 65536 is exactly the lowest s32.
    PreciseVertex v{x * kFixedOne, y * kFixedOne, 0.0f, false};
    if (geometry) {
        u16 depth = 0;
        v.precise = pgxp_get_precise_vertex(address, word, x, y, &v.x16, &v.y16, &depth) != 0;
        v.w = (float)depth;
        // FFFFh is where the 16-bit depth saturates, so a far vertex may really lie beyond it. The
        // unclamped depth replaces it when one is known; otherwise FFFFh stands.
        if (depth == 0xFFFF) {
            const float unclamped = pgxp_get_unclamped_depth(address, word);
            if (unclamped > 0.0f) v.w = unclamped;
        }
    }
    // Runs after the geometry lookup so that the wider x overrides what that lookup left. Only x
    // changes; y keeps its earlier value.
    if (rescue && rescue_clamped_x(address, word, x, y, &v.x16)) v.precise = true;
    return v;
}

static_assert(sizeof(PgxpTriangleDetail) == PGXP_TRI_RECORD_BYTES, "the diagnostics ring keeps the whole record");

u16 saturated_depth(float w)
{
    // Written as a negated comparison so that a NaN also gives 0 and never reaches the cast.
    if (!(w > 0.0f)) return 0;
    return w >= 65535.0f ? 0xFFFF : static_cast<u16>(w);
}

void note_triangle(const int words[3], const PreciseVertex v[3], const s32 x16[3], const s32 y16[3], int precise)
{
    pgxp_note_triangle(precise);
    PgxpTriangleDetail d{};
    for (int n = 0; n < 3; n++) {
        s32 x = 0, y = 0;
        parse_vertex(gp0_cmd_buf[words[n]], &x, &y);
        PgxpTriangleVertex &t = d.v[n];
        t.word = gp0_cmd_buf[words[n]];
        t.x16 = x16[n];
        t.y16 = y16[n];
        t.x = static_cast<s16>(x);
        t.y = static_cast<s16>(y);
        t.depth = saturated_depth(v[n].w);
        t.precise = v[n].precise ? 1 : 0;
        t.index = static_cast<u8>(n);
    }
    d.frame = gpu_frame_number();
    d.source = (u32)gp0_cmd_source_addr;
    d.opcode = (u8)(gp0_cmd_buf[0] >> 24);
    pgxp_note_triangle_detail(&d);
}

void prepare_precise_triangle(const int words[3], const s32 xs[3], const s32 ys[3])
{
    const bool opengl = gr_backend() == GR_OPENGL;
    if (opengl) prepare_opengl_triangle(words, xs, ys);
    // Cleared here for untextured triangles too. For textured ones prepare_texture_triangle must
    // run after this function, or its weights would be wiped by this line.
    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool depth_wanted = opengl && hook_gl_renderer_pgxp_render_wanted();
    if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
    const bool geometry = gte_geometry_correction_enabled() != 0;
    // With both corrections off there is no source of precise positions, so the previous
    // triangle's data is cleared and the vertex lookups are skipped.
    if (!geometry && !s_native_wide_projection_correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool rescue = wide_correction_wanted() && ws_nw_configured_offset() > 0;
    PreciseVertex v[3];
    s32 x16[3], y16[3];
    int precise = 0;
    for (int n = 0; n < 3; n++) {
        v[n] = precise_vertex(words[n], geometry, rescue);
        precise += v[n].precise ? 1 : 0;
        // The precise position follows the vertex to where it is drawn (offset, widescreen moves).
        s32 x, y;
        parse_vertex(gp0_cmd_buf[words[n]], &x, &y);
        // Adds the whole-pixel distance between the decoded and the drawn vertex and keeps the
        // fraction. A vertex decoded at x = 100 with precise x 100.25, drawn at 420, ends at
        // 420.25.
        x16[n] = v[n].x16 + (xs[n] - x) * kFixedOne;
        y16[n] = v[n].y16 + (ys[n] - y) * kFixedOne;
    }
    if (geometry) note_triangle(words, v, x16, y16, precise);
    // A weight of zero means unknown, and depth is sent only when all three are known. Otherwise
    // one precise vertex is enough to send positions, the others going as their integer positions
    // in 16.16.
    const bool all_depths = v[0].w != 0.0f && v[1].w != 0.0f && v[2].w != 0.0f;
    if (depth_wanted && all_depths) {
        gr_set_precise_triangle(1, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
        gr_set_depth_triangle(1, v[0].w, v[1].w, v[2].w);
    } else if (precise > 0) {
        gr_set_precise_triangle(1, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// The depth of a vertex word as the GTE stored it; 0 when unknown.
float stored_depth(int index)
{
    const u32 key = psx_gpu_packet_key(word_address(index)), word = gp0_cmd_buf[index];
    u16 depth = 0;
    if (!gte_precision_load_word(key, word, nullptr, nullptr, &depth) || depth == 0) return 0.0f;
    if (depth == 0xFFFF) {
        const float unclamped = pgxp_get_unclamped_depth(key, word);
        if (unclamped > 0.0f) return unclamped;
    }
    return (float)depth;
}

void prepare_texture_triangle(const int words[3])
{
    gr_set_perspective_triangle(0, 0, 0, 0);
    s_texcorr[kTexcorrCalls]++;
    // Each early return below leaves the perspective data cleared by the call above, so the
    // triangle is drawn with plain affine texturing.
    if (!s_texture_correction_enabled) {
        s_texcorr[kTexcorrOff]++;
        return;
    }
    if (gp0_cmd_source_addr == -1) {
        s_texcorr[kTexcorrNoSource]++;
        return;
    }
    float q[3];
    for (int n = 0; n < 3; n++) {
        const float w = stored_depth(words[n]);
        if (w == 0.0f) {
            s_texcorr[kTexcorrLookupFailed]++;
            return;
        }
        q[n] = 1.0f / w;
    }
    // Scales the reciprocals so that the nearest vertex gets 1. Depths 100, 200 and 400 give q of
    // 0.01, 0.005 and 0.0025, sent as 1, 0.5 and 0.25.
    const float m = std::max({q[0], q[1], q[2]});
    if (m <= 0.0f) {
        s_texcorr[kTexcorrLookupFailed]++;
        return;
    }
    s_texcorr[kTexcorrApplied]++;
    gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
}

// A triangle that failed the size test is kept when every vertex's true position is known from
// the precision store and only the clamp at the 11-bit edges made it look oversized.
bool rescued_vertex(int index)
{
    const u32 word = gp0_cmd_buf[index];
    s32 x, y, px = 0, py = 0;
    parse_vertex(word, &x, &y);
    if (!stored_precise(word_address(index), word, &px, &py)) return false;
    // A y on either limit may itself have been clamped, so it proves nothing and the vertex is
    // refused. A y inside the range must agree with the store.
    if (y != integer_part(py) || y == -1024 || y == 1023) return false;
    if (x == -1024) return integer_part(px) < -1023;
    if (x == 1023) return integer_part(px) > 1022;
    // An x inside the range was not clamped, so the store has to give the same pixel; a mismatch
    // means the entry does not describe this vertex.
    return integer_part(px) == x;
}

bool rescued_triangle(int i, int j)
{
    if (!wide_correction_wanted() || ws_nw_configured_offset() <= 0 || ws_nw_offset() <= 0) return false;
    if (gr_backend() != GR_OPENGL || gp0_cmd_source_addr == -1) return false;
    const u32 cmd = gp0_cmd_buf[0];
    // Repeats the stride rule of decode_polygon because this function is given only vertex
    // indices. Vertex 1 is fixed as the middle one, as both halves of a quad, (0, 1, 2) and (2, 1,
    // 3), share it.
    const int stride = ((cmd & kTextured) ? 2 : 1) + ((cmd & kShaded) ? 1 : 0);
    const int vertices[3] = {i, 1, j};
    for (int n : vertices)
        if (!rescued_vertex(stride * n + 1)) return false;
    return true;
}

// ---- triangles ----

// The three vertices (a, b, c) of a polygon, drawn as one triangle.
void draw_triangle(const Polygon &p, const s32 *xs, const s32 *ys, int a, int b, int c)
{
    // The word indices give access to the original command words while txs and tys hold the moved
    // positions; the precise set-up needs both.
    const int words[3] = {vertex_word(p, a), vertex_word(p, b), vertex_word(p, c)};
    const s32 txs[3] = {xs[a], xs[b], xs[c]}, tys[3] = {ys[a], ys[b], ys[c]};
    prepare_precise_triangle(words, txs, tys);
    const bool textured = p.cmd & kTextured, shaded = p.cmd & kShaded;
    if (textured) prepare_texture_triangle(words);
    if (textured && shaded) {
        gr_draw_shaded_textured_triangle(xs[a], ys[a], p.us[a], p.vs[a], p.colours[a], xs[b], ys[b],
                                         p.us[b], p.vs[b], p.colours[b], xs[c], ys[c], p.us[c],
                                         p.vs[c], p.colours[c], p.clut_x, p.clut_y, p.page,
                                         (p.cmd & kRawTexture) ? 1 : 0);
    } else if (textured) {
        gr_draw_textured_triangle(xs[a], ys[a], p.us[a], p.vs[a], xs[b], ys[b], p.us[b], p.vs[b],
                                  xs[c], ys[c], p.us[c], p.vs[c], p.clut_x, p.clut_y, p.page);
    } else if (shaded) {
        // Untextured colours are reduced to 15 bits here, while the shaded textured path above
        // passes 24-bit colours on.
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
    // The blend mode is the global one. For a textured polygon store_texture_page has already
    // taken it from the polygon's own page, so that call must come first.
    gr_set_semi_transparency((p.cmd & kSemiTransparent) ? 1 : 0, (int)semi_transparency);
}

// A 34h triangle that a mod draws from one of its texture banks; true when the bank took it.
bool offered_to_texture_bank(const Polygon &p, const s32 *xs, const s32 *ys)
{
    // Nine words are a whole shaded textured triangle, three per vertex. The caller lets 34h to
    // 37h through, and a bank of 0 sends the triangle back to normal drawing.
    const u32 bank = hook_mod_texture_packet_bank((u32)gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF;
    if (bank == 0) return false;
    // A triangle that has a bank which cannot be selected is consumed without being drawn;
    // returning true stops the caller from drawing it with the VRAM texture.
    if (gr_backend() != GR_OPENGL || !hook_gl_renderer_select_texture_bank((u16)bank)) return true;
    set_polygon_state(p);
    const int words[3] = {1, 4, 7};
    prepare_precise_triangle(words, xs, ys);
    prepare_texture_triangle(words);
    float q[3], xy[6];
    // These values replace what the two prepare calls have just set, so they must come after them.
    // The positions arrive without the draw offset: x 10.5 with an offset of 320 becomes 330.5 *
    // 65536 = 21659648.
    if (hook_mod_texture_packet_precision((u32)gp0_cmd_source_addr, q, xy)) {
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
    // The selection outlasts the draw, so bank 0 is put back before later primitives are drawn.
    hook_gl_renderer_select_texture_bank(0);
    return true;
}

void exec_triangle(Polygon &p)
{
    const bool textured = p.cmd & kTextured;
    if (textured) store_texture_page(p.page);
    // The size test needs the coordinates as decoded, before the widescreen step and the offset
    // change them in place.
    if (gpu_triangle_rejected(p.xs, p.ys, 0, 2)) return;
    if (gpu_ws_transform_polygon((u8)(p.cmd >> 24), p.xs, p.ys, 3)) return;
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
    // A quad without area is not a rectangle; returning false leaves it to the triangle path.
    if (w == 0 || h == 0) return false;
    const int left = std::min(x[0], x[1]), top = std::min(y[0], y[2]);
    // Texels are reordered to start at the left and top edges. With x 50 to 34 and u 0 to 16, left
    // is 34 and u runs from 16 to 0; that difference of -16 is not the width 16, so a mirrored
    // quad takes the scaled call.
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
    // Opaque quads stay with the triangle path, where painting a shared pixel twice in one colour
    // does not show.
    if (!(p.cmd & kSemiTransparent) || !ws_axis_aligned_quad(p.xs, p.ys)) return false;
    const s32 min_x = *std::min_element(p.xs, p.xs + 4), max_x = *std::max_element(p.xs, p.xs + 4);
    const s32 min_y = *std::min_element(p.ys, p.ys + 4), max_y = *std::max_element(p.ys, p.ys + 4);
    if (max_x - min_x > 0 && max_y - min_y > 0)
        gr_draw_flat_rect(min_x, min_y, max_x - min_x, max_y - min_y, gpu_color15(p.cmd));
    // True even when the area is zero and nothing was drawn, so the caller does not fall back to
    // triangles.
    return true;
}

// A flat axis-aligned 28h quad may be the divider between split-screen views.
bool split_screen_divider_quad(const Polygon &p)
{
    const s32 *x = p.xs, *y = p.ys;
    // The mask drops the two low opcode bits, so 28h to 2Bh all qualify.
    if ((p.cmd >> 24 & 0xFC) != 0x28) return false;
    if (!(x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3])) return false;
    const s32 left = std::min(x[0], x[1]), top = std::min(y[0], y[2]);
    return gpu_ws_divider_rect(left, top, std::abs(x[1] - x[0]), std::abs(y[2] - y[0]), gpu_color15(p.cmd),
                               (p.cmd & kSemiTransparent) ? 1 : 0);
}

void exec_quad(Polygon &p)
{
    const bool textured = p.cmd & kTextured;
    if (textured) store_texture_page(p.page);
    // The halves are tested separately and before any move, so one can be drawn while the other is
    // dropped. The results are kept because the coordinates change below.
    const bool first_ok = !gpu_triangle_rejected(p.xs, p.ys, 0, 2);
    const bool second_ok = !gpu_triangle_rejected(p.xs, p.ys, 2, 3);
    if (!first_ok && !second_ok) return;
    // Looks at the command's own coordinates, so it has to precede the widescreen transform and
    // the draw offset.
    if (split_screen_divider_quad(p)) return;
    if (gpu_ws_transform_polygon((u8)(p.cmd >> 24), p.xs, p.ys, 4)) return;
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
    // Opcode bits 3 and 4 pick the size: 60h variable, 68h one pixel, 70h 8x8, 78h 16x16.
    switch ((op >> 3) & 3) {
    case 1: return {1, 1};
    case 2: return {8, 8};
    case 3: return {16, 16};
    default: break;
    }
    // Textured sizes wrap and untextured ones saturate. A width of 1024 becomes 0 when textured
    // but 1023 when flat, and a height of 512 becomes 0 or 511.
    if (op & 0x04) return {(int)(size_word & 0x3FF), (int)((size_word >> 16) & 0x1FF)};
    const u32 w = size_word & 0xFFFF, h = size_word >> 16;
    return {(w & 0xFC00) ? 1023 : (int)w, h > 511 ? 511 : (int)h};
}

} // namespace

// ---------------------------------------------------------------------------------------------

void parse_vertex(u32 word, s32 *x, s32 *y)
{
    // Normally bit 10 is the sign: 3FFh is 1023, 400h is -1024 and 7FFh is -1. In the wide case x
    // keeps all 16 bits; y stays at 11 bits either way.
    const bool wide_x = (g_bg2d_host_size > 0 || ws_mode == 2) && gpu_ws_wide_vertex_x();
    *x = wide_x ? (s32)(s16)(word & 0xFFFF) : (s32)(word << 21) >> 21;
    *y = (s32)((word >> 16) << 21) >> 21;
}

int gpu_triangle_rejected(const s32 xs[4], const s32 ys[4], int i, int j)
{
    // Tests vertices i, 1 and j, so the caller can check either half of a quad. Spreads of exactly
    // 1023 and 511 still pass.
    const s32 tx[3] = {xs[i], xs[1], xs[j]}, ty[3] = {ys[i], ys[1], ys[j]};
    const s32 spread_x = *std::max_element(tx, tx + 3) - *std::min_element(tx, tx + 3);
    const s32 spread_y = *std::max_element(ty, ty + 3) - *std::min_element(ty, ty + 3);
    if (spread_x <= 1023 && spread_y <= 511) return 0;
    return rescued_triangle(i, j) ? 0 : 1;
}

void gpu_texture_correction_stats(u64 out[5])
{
    std::copy(s_texcorr, s_texcorr + 5, out);
}

void gpu_set_texture_correction(int on)
{
    s_texture_correction_enabled = on ? 1 : 0;
}

int gpu_texture_correction_enabled(void)
{
    return s_texture_correction_enabled;
}

void gpu_set_native_wide_projection_correction(int on)
{
    s_native_wide_projection_correction = on ? 1 : 0;
    // The count restarts on each call, even when the setting does not change.
    s_native_wide_projection_vertices = 0;
}

u64 gpu_native_wide_projection_vertices(void)
{
    return s_native_wide_projection_vertices;
}

int gpu_ws_native_wide_projection_correction(u64 *count)
{
    if (count) *count = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void gp0_exec_polygon(u8 op)
{
    // When the projective path takes a textured polygon nothing else here runs, so the texture
    // page globals are not updated from it.
    if ((op & 0x04) && gpu_ws_projective_draw()) return;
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
    // A shaded line has its second colour in word 2, which pushes its second vertex to word 3.
    parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    const u16 c0 = gpu_color15(cmd), c1 = shaded ? gpu_color15(gp0_cmd_buf[2]) : c0;
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    const int semi = (cmd & kSemiTransparent) ? 1 : 0;
    if (!shaded && gpu_ws_divider_line(xs, ys, c0, semi)) return;
    gpu_ws_transform_line(xs, ys);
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
    WsRect r{};
    r.opcode = op;
    r.cmd = cmd;
    parse_vertex(gp0_cmd_buf[1], &r.x, &r.y);
    const u32 tex = textured ? gp0_cmd_buf[2] : 0;
    // For fixed sizes the word read here is not part of the command, and rect_size ignores it.
    const RectSize size = rect_size(op, gp0_cmd_buf[textured ? 3 : 2]);
    r.w = r.size_w = size.w;
    r.h = r.size_h = size.h;
    r.u = (int)(tex & 0xFF);
    r.v = (int)((tex >> 8) & 0xFF);
    r.clut_x = (u16)(((tex >> 16) & 0x3F) * 16);
    r.clut_y = (u16)((tex >> 22) & 0x1FF);
    // A rectangle carries no page of its own and uses the one last left in the globals, for
    // instance by a textured polygon.
    r.page = current_texture_page();
    const int semi = (cmd & kSemiTransparent) ? 1 : 0;
    if (op < 0x64 && gpu_ws_divider_rect(r.x, r.y, r.w, r.h, gpu_color15(cmd), semi)) return;
    if (gpu_ws_rect_steps(&r)) return;
    const s32 x = r.x + draw_offset_x, y = r.y + draw_offset_y;
    const int w = r.w, h = r.h;
    if (w < 1 || h < 1) return;
    s32 left = 0, right = 0;
    gpu_ws_draw_x_bounds(&left, &right);
    // x + w is one past the last column, hence <= here where box_outside_draw_area uses <. With
    // left at 0, a rectangle at x = -8 of width 8 ends at column -1 and is culled.
    if (x + w <= left || x > right || y + h <= (s32)draw_area_top || y > (s32)draw_area_bottom) return;
    if (textured) set_flat_modulation(cmd);
    gr_set_semi_transparency(semi, (int)semi_transparency);
    if (!textured) {
        gr_draw_flat_rect(x, y, w, h, gpu_color15(cmd));
        return;
    }
    // size still holds the command's dimensions while w and h may have been changed by
    // gpu_ws_rect_steps. A 16-wide sprite narrowed to 12 still spans 16 texels, through the scaled
    // call.
    if (w == size.w && h == size.h)
        gr_draw_textured_rect(x, y, w, h, r.u, r.v, r.clut_x, r.clut_y, r.page);
    else
        gr_draw_textured_rect_scaled(x, y, w, h, r.u, r.v, r.u + size.w, r.v + size.h, r.clut_x, r.clut_y,
                                     r.page);
    if (op >= 0x64 && op < 0x68) gpu_ws_after_textured_rect(&r);
}
