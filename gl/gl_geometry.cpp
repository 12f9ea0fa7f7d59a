// The untextured primitive slots of the OpenGL table: flat and gouraud triangles, flat rectangles,
// lines. Each primitive is marked where it draws and appended to the flat batch after a pending
// textured batch is drawn (lines at native resolution are drawn at once). The software renderer
// draws the same primitive into the CPU copy when the CPU copy is the truth.
#include "gl/gl_geometry.h"

#include <algorithm>
#include <cmath>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

// The code word of a vertex: the mask bit in its lowest bit, the dither mark at 2^18.
constexpr float kDitherMark = 262144.0f;

// The state that a flush sets once for the whole batch. Two primitives may share a batch only when
// all six values agree; a new per-batch setting has to be added here and to the comparison in
// join_flat_batch.
struct FlatKey {
    int mode, semi, mask, gate, depth, b3d;
};

int semi_mode(void) { return s_semi_en ? s_semi_mode : -1; }

// The software renderer draws too when the CPU copy is the truth (faithfully under HD-native).
template <typename Fn> void software_draw(Fn fn)
{
    if (!prim_software_draws()) return;
    // The previous faithful setting is put back after the draw, so the forced value covers this
    // one primitive only.
    const int faithful = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    fn();
    if (s_hd_native_authority) sw_set_faithful_authority(faithful);
}

void before_draw(void) { prim_before_draw(); }

// The batch is flushed unless it was gathered under the same key, and when it is too full.
void join_flat_batch(const FlatKey &key, int limit)
{
    // The flushes must come before the key is stored, because flush_flat_batch_impl reads the
    // s_fb_ settings of the vertices it draws. The limit leaves room for one more primitive: 8187
    // pending vertices still take a triangle, 8188 force a flush.
    if (s_fb_n > 0) {
        const bool same = s_fb_mode == key.mode && s_fb_semi == key.semi && s_fb_mask == key.mask &&
                          s_fb_gate == key.gate && s_fb_depth == key.depth && s_fb_b3d == key.b3d;
        if (!same) FLUSH_FLAT_BATCH();
        if (s_fb_n > limit) FLUSH_FLAT_BATCH();
    }
    s_fb_mode = key.mode;
    s_fb_semi = key.semi;
    s_fb_mask = key.mask;
    s_fb_gate = key.gate;
    s_fb_depth = key.depth;
    s_fb_b3d = key.b3d;
}

// Five bits are widened by 8 without filling the low bits, so a full channel of 31 gives 248 /
// 255, about 0.973, and not 1.0.
float channel(u16 colour, int shift) { return static_cast<float>(((colour >> shift) & 31) * 8) / 255.0f; }

void append_rgb_vertex(float x, float y, const float *rgb, float code)
{
    // There is no bounds check here: join_flat_batch must have made room first.
    float *v = s_fb + static_cast<size_t>(s_fb_n) * GL_FLAT_FLOATS;
    v[0] = x;
    v[1] = y;
    v[2] = rgb[0];
    v[3] = rgb[1];
    v[4] = rgb[2];
    v[5] = code;
    ++s_fb_n;
}

void append_vertex(float x, float y, u16 colour, float code)
{
    const float rgb[3] = {channel(colour, 0), channel(colour, 5), channel(colour, 10)};
    append_rgb_vertex(x, y, rgb, code);
}

// Colours at the widened vertices: weighted by 1/z under colour perspective.
void widened_colours(const float lambda[3][3], const float *z, float rgb[3][3])
{
    // Row i of lambda gives the shares of the three old corners in new corner i, and the copy
    // keeps corners already rewritten from feeding later ones. Under colour perspective, shares of
    // 0.5 and 0.5 at depths 1 and 3 become 0.5 and 0.167, so after division by their sum the
    // nearer corner counts 0.75 and the farther 0.25. A sum that is not clearly positive leaves
    // that corner's colour as it was.
    float old[3][3];
    std::copy(&rgb[0][0], &rgb[0][0] + 9, &old[0][0]);
    for (int i = 0; i < 3; ++i) {
        float weights[3];
        float sum = 0.0f;
        for (int j = 0; j < 3; ++j) {
            weights[j] = s_pgxp_cpersp ? lambda[i][j] / z[j] : lambda[i][j];
            sum += weights[j];
        }
        if (s_pgxp_cpersp && !(sum > 1e-12f)) continue;
        for (int k = 0; k < 3; ++k) {
            float c = 0.0f;
            for (int j = 0; j < 3; ++j) c += weights[j] * old[j][k];
            rgb[i][k] = s_pgxp_cpersp ? c / sum : c;
        }
    }
}

float code_word(bool dithers)
{
    const float mask = s_mask_set ? 1.0f : 0.0f;
    // The two parts add up without loss, since a float holds whole numbers exactly up to 2^24:
    // dithered and masked gives 262145.
    return dithers && s_dither_mode && s_dither_bit ? kDitherMark + mask : mask;
}

void flush_uploads_first(void)
{
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
}

// Immediate lines at native resolution: a GL line of the hi-res scale's width, drawn now.
void draw_line_now(const float *v)
{
    // Flat primitives gathered earlier have to land before this immediate draw.
    FLUSH_FLAT_BATCH();
    hr_begin(1);
    const int semi = semi_mode();
    if (semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    mask_stencil_apply(s_mask_set);
    g_gl.LineWidth(static_cast<float>(s_hr_scale));
    g_gl.UseProgram(s_geo_prog);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, 2 * GL_GEO_VERTEX_BYTES, v, GL_STREAM_DRAW);
    mark_box_vertices(v, 2, GL_GEO_VERTEX_BYTES / 4);
    g_gl.DrawArrays(GL_LINES, 0, 2);
    end_primitive_draw();
}

void native_line_vertices(int x0, int y0, u16 c0, int x1, int y1, u16 c1, float code, float *start, float *end)
{
    const float xsf[2] = {static_cast<float>(x0), static_cast<float>(x1)};
    const float ysf[2] = {static_cast<float>(y0), static_cast<float>(y1)};
    const u16 cs[2] = {c0, c1};
    float *out[2] = {start, end};
    for (int i = 0; i < 2; ++i) {
        float *p = out[i];
        p[0] = xsf[i];
        p[1] = ysf[i];
        p[2] = channel(cs[i], 0);
        p[3] = channel(cs[i], 5);
        p[4] = channel(cs[i], 10);
        p[5] = code;
    }
}

void gpu_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    // Lines take one of three routes. At scale 1 with a wide surface and no window they are
    // batched as GL lines, above output scale 1 they are batched as quads, and otherwise they are
    // drawn at once. The pending textured batch goes out first on each route to keep drawing
    // order.
    FLUSH_TEX_BATCH();
    flush_uploads_first();
    const int xs[2] = {x0, x1};
    const int ys[2] = {y0, y1};
    mark_prim_dirty(xs, ys, 2, 0);
    const float code = code_word(s_prim_shaded != 0);
    if (s_hr_scale == 1 && !s_hiw && g_gl_wide_cur) {
        // Queued as a GL line so that the wide pass draws it again.
        join_flat_batch(FlatKey{GL_LINES, semi_mode(), s_mask_set, 0, 0, 0}, GL_FLAT_LINE_LIMIT);
        append_vertex(static_cast<float>(x0), static_cast<float>(y0), c0, code);
        append_vertex(static_cast<float>(x1), static_cast<float>(y1), c1, code);
        return;
    }
    if (s_out_scale > 1) {
        join_flat_batch(FlatKey{GL_TRIANGLES, semi_mode(), s_mask_set, 0, 0, 0}, GL_FLAT_QUAD_LIMIT);
        // The native line is noted after join_flat_batch, which may flush and restart the vertex
        // count, and before the quad's vertices go in, so that the noted position is the quad's
        // first vertex.
        if (s_hiw) {
            float ends[2][GL_FLAT_FLOATS];
            native_line_vertices(x0, y0, c0, x1, y1, c1, code, ends[0], ends[1]);
            flat_side_line(ends[0], ends[1]);
        }
        float quad[6][2];
        line_to_quad(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1),
                     quad);
        // start - (t, o), end - (t, o), start + (t, o); end - (t, o), start + (t, o), end + (t, o)
        const bool at_end[6] = {false, true, false, true, false, true};
        for (int i = 0; i < 6; ++i) append_vertex(quad[i][0], quad[i][1], at_end[i] ? c1 : c0, code);
        return;
    }
    float v[2 * GL_FLAT_FLOATS];
    native_line_vertices(x0, y0, c0, x1, y1, c1, code, v, v + GL_FLAT_FLOATS);
    draw_line_now(v);
}

// The rectangle covers the whole 4:3 canvas of the current wide surface.
bool covers_wide_canvas(int x, int w)
{
    // The canvas is the wide width less a margin on both sides. With a width of 400 and an offset
    // of 40 it is 320, so a rectangle starting at the base covers it when 320 wide but not when
    // 319 wide.
    const int canvas = g_gl_wide_w - 2 * g_gl_wide_off;
    return g_gl_wide_cur && canvas > 0 && x - g_gl_wide_cur_base <= 0 && x + w - g_gl_wide_cur_base >= canvas;
}

// A full-width fill: the rectangle again over the whole width of the wide surface, margins
// included, so that a clear of the canvas clears what lies beside it too.
void draw_full_width_fill(int y, int h, u16 colour)
{
    wide_stencil_ready();
    // Queued draws are older than this fill and would otherwise be drawn over it later.
    hiw_flush_queue();
    const int slot = wide_slot_of_fbo(g_gl_wide_cur);
    if (!s_mask_check) wide_stale_grow(slot, 0, std::max(y, 0), g_gl_wide_w, std::min(y + h, GL_VRAM_H));
    const int s = s_out_scale;
    const float wf = static_cast<float>(g_gl_wide_w);
    const float top = static_cast<float>(y);
    const float bottom = static_cast<float>(y + h);
    const float code = s_mask_set ? 1.0f : 0.0f;
    float v[6 * GL_FLAT_FLOATS];
    const float corners[6][2] = {{0, top}, {wf, top}, {0, bottom}, {wf, top}, {0, bottom}, {wf, bottom}};
    for (int i = 0; i < 6; ++i) {
        float *p = v + i * GL_FLAT_FLOATS;
        p[0] = corners[i][0];
        p[1] = corners[i][1];
        p[2] = channel(colour, 0);
        p[3] = channel(colour, 5);
        p[4] = channel(colour, 10);
        p[5] = code;
    }
    gl_bind_fb(GL_FRAMEBUFFER, g_gl_wide_cur);
    g_gl.Viewport(0, 0, g_gl_wide_w * s, GL_VRAM_H * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    wide_band_scissor_x(0, g_gl_wide_w);
    const int semi = semi_mode();
    if (semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    mask_stencil_apply(s_mask_set);
    g_gl.UseProgram(s_geo_prog);
    g_gl.Uniform1f(s_geo_u.xoff, 0.0f);
    // The vertices run from 0 to the full wide width, so half of that width is the horizontal
    // scale here. The usual 512, half the VRAM width, is set again after the draw because later
    // draws share the program.
    g_gl.Uniform1f(s_geo_u.xhalf, wf / 2.0f);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, 6 * GL_GEO_VERTEX_BYTES, v, GL_STREAM_DRAW);
    mark_box_vertices(v, 6, GL_GEO_VERTEX_BYTES / 4);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    if (s_hiw) g_gl.Uniform1f(s_geo_u.shift, s_shift_hr);
    g_gl.Uniform1f(s_geo_u.xoff, 0.0f);
    g_gl.Uniform1f(s_geo_u.xhalf, 512.0f);
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    end_primitive_draw();
}

void flat_rect_triangles(int x, int y, int w, int h, u16 colour)
{
    // The two triangles share the diagonal from the top right to the bottom left corner. GL gives
    // a pixel on a shared edge to one triangle only, so a semi-transparent rectangle does not
    // blend twice along it. They are passed as not precise, so the stored precise coordinates are
    // not used.
    const u16 cs[3] = {colour, colour, colour};
    const int xa[3] = {x, x + w, x};
    const int ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w};
    const int yb[3] = {y, y + h, y + h};
    gpu_geometry_triangle(xa, ya, cs, 0);
    gpu_geometry_triangle(xb, yb, cs, 0);
}

} // namespace

extern "C" {

// Queued CPU words go up before the software renderer draws into the CPU copy: uploaded after it,
// they would carry the primitive to the GL side, which then draws it a second time (blending it
// twice where it is semi-transparent).
void prim_before_draw(void)
{
    if (!s_raster_ok) return;
    depth24_upload_policy();
    if (s_up_nrects > 0) flush_cpu_upload();
}

int prim_software_draws(void)
{
    // The two authority flags count only outside an active pass and outside frame generation's
    // drawing. A missing GL rasteriser or the 24-bit upload skip asks for software drawing
    // regardless.
    const bool cpu_truth = (s_hd_native_authority || s_cpu_auth_dual) && !s_pass_active && !s_fg_drawing;
    return !s_raster_ok || s_depth24_skip_up || cpu_truth;
}

void mark_prim_dirty(const int *xs, const int *ys, int n, int precise)
{
    ++s_scene_prims;
    ++s_bdg_prims;
    // The box is inclusive and is clipped to the draw area. Precise vertices may lie a fraction
    // beyond their whole-number positions, so the right and bottom edges gain a pixel: x values
    // 10, 50 and 30 give 10 to 51.
    int x0 = *std::min_element(xs, xs + n);
    int y0 = *std::min_element(ys, ys + n);
    int x1 = *std::max_element(xs, xs + n) + (precise ? 1 : 0);
    int y1 = *std::max_element(ys, ys + n) + (precise ? 1 : 0);
    x0 = std::max(x0, s_area_x1);
    y0 = std::max(y0, s_area_y1);
    x1 = std::min(x1, s_area_x2);
    y1 = std::min(y1, s_area_y2);
    // Recorded before the VRAM clamp, so the box can be inverted when the primitive lies outside
    // the draw area.
    coh_record(GL_COH_PRIMITIVE, x0, y0, x1, y1);
    const int cx0 = std::max(x0, 0);
    const int cy0 = std::max(y0, 0);
    const int cx1 = std::min(x1, GL_VRAM_W - 1);
    const int cy1 = std::min(y1, GL_VRAM_H - 1);
    const bool drawn = cx0 <= cx1 && cy0 <= cy1;
    if (drawn) {
        gl_rect_grow(&s_pack_dirty, cx0, cy0, cx1, cy1);
        if (s_out_scale > 1) gl_rect_grow(&s_stencil_stale, cx0, cy0, cx1, cy1);
    }
    // Under these flags the software renderer can be the one that keeps the CPU copy current, so
    // the area is not added to the region the GL side has changed.
    if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up) return;
    if (drawn) gl_rect_grow(&s_cpu_dirty, cx0, cy0, cx1, cy1);
    s_gpu_dirty = 1;
}

void line_to_quad(float x0, float y0, float x1, float y1, float quad[6][2])
{
    // The line runs through pixel centres, is lengthened by half a pixel at both ends along its
    // longer axis, and is one native pixel thick across the other. From (0,0) to (4,2), h is 0.5
    // and g is 0.25, so the quad spans x 0 to 5, with y from -0.25 to 0.75 at the start and 2.25
    // to 3.25 at the end. A line of zero length takes the first branch with g 0 and becomes a
    // one-pixel square.
    const float p0x = x0 + 0.5f, p0y = y0 + 0.5f;
    const float p1x = x1 + 0.5f, p1y = y1 + 0.5f;
    const float dx = p1x - p0x;
    const float dy = p1y - p0y;
    float h, g, t, o;
    if (std::fabs(dx) >= std::fabs(dy)) {
        h = dx < 0.0f ? -0.5f : 0.5f;
        g = dx != 0.0f ? dy * h / dx : 0.0f;
        t = 0.0f;
        o = 0.5f;
    } else {
        g = dy < 0.0f ? -0.5f : 0.5f;
        // dy cannot be 0 here, because its size is greater than that of dx.
        h = dx * g / dy;
        t = 0.5f;
        o = 0.0f;
    }
    const float sx = p0x - h, sy = p0y - g;
    const float ex = p1x + h, ey = p1y + g;
    const float corners[6][2] = {{sx - t, sy - o}, {ex - t, ey - o}, {sx + t, sy + o},
                                 {ex - t, ey - o}, {sx + t, sy + o}, {ex + t, ey + o}};
    std::copy(&corners[0][0], &corners[0][0] + 12, &quad[0][0]);
}

void gpu_geometry_triangle(const int *xs, const int *ys, const u16 *colours, int precise)
{
    FLUSH_TEX_BATCH();
    flush_uploads_first();
    mark_prim_dirty(xs, ys, 3, precise);
    const int semi = semi_mode();
    const bool pgxp = precise && s_pz_valid;
    const int mode = precise ? pgxp_tri_depth_mode(semi) : GL_DEPTH_OFF;
    // Runs before the triangle joins the batch, so any depth preparation comes ahead of its
    // vertices.
    if (mode == GL_DEPTH_TESTED) depth_before_tri();
    float x[3], y[3], z[3], rgb[3][3];
    for (int i = 0; i < 3; ++i) {
        x[i] = precise ? s_pc_x[i] : static_cast<float>(xs[i]);
        y[i] = precise ? s_pc_y[i] : static_cast<float>(ys[i]);
        z[i] = s_pz[i];
        for (int k = 0; k < 3; ++k) rgb[i][k] = channel(colours[i], 5 * k);
    }
    const float width = mode == GL_DEPTH_TESTED ? pgxp_seam_width() : 0.0f;
    float lambda[3][3];
    if (width > 0.0f && seam_expand(x, y, width, lambda)) {
        // Colours are weighted with the original depths, so this must run before seam_sz
        // overwrites z.
        widened_colours(lambda, z, rgb);
        const float old_z[3] = {z[0], z[1], z[2]};
        seam_sz(lambda, old_z, z);
    }
    pgxp_log_triangle(0, mode, semi, pgxp, x, y, z);
    // The gate is decided from the whole-number x positions, not from the precise or widened ones.
    const int gate = bd_prim_gate(xs, 3, 0);
    join_flat_batch(FlatKey{GL_TRIANGLES, semi, s_mask_set, gate, mode, s_bcls_on && pgxp ? 1 : 0}, GL_FLAT_TRI_LIMIT);
    const bool dithers = s_prim_shaded != 0 && s_dither_mode && s_dither_bit;
    const float code = code_word(s_prim_shaded != 0);
    for (int i = 0; i < 3; ++i) {
        // A triangle with valid precise depth gets a code for each vertex, built from that
        // vertex's z; otherwise the three vertices share one code.
        const float vertex_code = pgxp ? pgxp_code_untextured(z[i], s_mask_set, dithers, s_pgxp_cpersp) : code;
        append_rgb_vertex(x[i], y[i], rgb[i], vertex_code);
    }
}

void gpu_geometry_depth_clear_quad(float x0, float y0, float x1, float y1)
{
    // The clear depth mode differs from that of ordinary batches, so pending primitives are drawn
    // first. The flush at the end sends the quad out alone, before anything that follows can join
    // it.
    join_flat_batch(FlatKey{GL_TRIANGLES, -1, s_mask_set, 0, GL_DEPTH_CLEAR, 0}, GL_FLAT_TRI_LIMIT);
    const float black[3] = {0.0f, 0.0f, 0.0f};
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto &corner : corners) append_rgb_vertex(corner[0], corner[1], black, -1.0f);
    FLUSH_FLAT_BATCH();
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    before_draw();
    software_draw([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2};
        const int ys[3] = {y0, y1, y2};
        const u16 cs[3] = {colour, colour, colour};
        gpu_geometry_triangle(xs, ys, cs, s_pc_valid);
    }
    // Runs even when GL does not rasterise, so the state kept for this triangle is not carried to
    // the next one.
    render_state_consume_triangle();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    before_draw();
    software_draw([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2};
        const int ys[3] = {y0, y1, y2};
        const u16 cs[3] = {c0, c1, c2};
        // The flag lets code_word add the dither mark. It is cleared right after the triangle is
        // appended, so the flat primitives that follow do not dither.
        s_prim_shaded = 1;
        gpu_geometry_triangle(xs, ys, cs, s_pc_valid);
        s_prim_shaded = 0;
    }
    render_state_consume_triangle();
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    before_draw();
    software_draw([&] { sw_draw_flat_rect(x, y, w, h, colour); });
    // An empty or negative size is turned away here only for the GL side; the software renderer
    // has already been given the rectangle.
    if (!s_raster_ok || w <= 0 || h <= 0) return;
    if (!covers_wide_canvas(x, w)) {
        flat_rect_triangles(x, y, w, h, colour);
        return;
    }
    if (s_fb_mode == GL_LINES)
        flush_line_batch();
    else
        FLUSH_FLAT_BATCH();
    FLUSH_TEX_BATCH();
    // The flag is read when the batch is flushed, not when vertices are appended. Older batches
    // therefore go out before it is raised, and the rectangle is flushed before it is lowered.
    // Without it the canvas would receive the rectangle and then the full-width fill, blending
    // twice when semi-transparent.
    s_wide_suppress = 1;
    flat_rect_triangles(x, y, w, h, colour);
    FLUSH_FLAT_BATCH();
    s_wide_suppress = 0;
    if (s_ws_ablate != 1) draw_full_width_fill(y, h, colour);
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    before_draw();
    software_draw([&] { sw_draw_line(x0, y0, x1, y1, colour); });
    if (s_raster_ok) gpu_line(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    before_draw();
    software_draw([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
    if (!s_raster_ok) return;
    // Set around gpu_line, which reads it while building the vertex code, so later flat lines stay
    // undithered.
    s_prim_shaded = 1;
    gpu_line(x0, y0, c0, x1, y1, c1);
    s_prim_shaded = 0;
}

} // extern "C"
