// The redraw of a generated frame: the source list's command log replayed through the renderer's
// own drawing paths into the generation surfaces, every triangle at its in-between position, and
// the borders the camera moved inward patched from the real picture. The starting picture is a copy
// of the real one, so fills and rectangles are redrawn only where they could have been covered.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/gl_batches.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/rt_records.h"

namespace {

// gl_fg_replay walks a list's log in recorded order and splits it into triangles, other shapes and
// state changes. State records set the renderer's globals, or arm values for the next triangle, so
// order matters and the caller has to restore the settings afterwards. Triangles are looked up
// through the list's id map and drawn at the positions given by the replay; in objects-only mode
// just the HUD and small objects with their own motion are drawn. gl_fg_fill_margins works
// separately, copying edge strips between framebuffers.
constexpr double kFixedOne = 65536.0;
// The longest triangle record, the shaded textured one, reads words 0 to 18.
constexpr int kMaxWords = 19;
constexpr float kObjectW = 96.0f, kObjectH = 64.0f;
constexpr u8 kCamera = 1;

struct Record {
    u16 op;
    // Points into the list's log, so it holds only as long as that log is unchanged.
    const u8 *payload;
    u32 size;
};

struct Run {
    GlFgReplay *r;
    // Set by the first triangle or shape drawn; replay_fill skips fills until then.
    bool drawn_any;
    u32 seen_views; /* objects-only: views that have shown a camera-placed triangle */
};

bool record_at(const FgList &l, u32 c, Record *out)
{
    return gl_fg_log_record(&l, c, &out->op, &out->payload, &out->size) != 0;
}

template <int N> void words_of(const Record &rec, s32 (&w)[N])
{
    // A short record reads as zeros past its end and a long one is cut, so handlers may index all
    // N words.
    std::memset(w, 0, sizeof w);
    std::memcpy(w, rec.payload, std::min<size_t>(rec.size, sizeof w));
}

float float_of(s32 word)
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

bool overlaps(s32 ax0, s32 ay0, s32 ax1, s32 ay1, const GlFgReplay &r)
{
    // The a corners are inclusive, the replay region's far edges exclusive.
    return ax1 >= r.x && ax0 < r.x + r.w && ay1 >= r.y0 && ay0 < r.y0 + r.rows;
}

// Tests the draw area in force, not the shape's own extent, so a shape may be redrawn without
// touching the source buffer.
bool area_overlaps_source(const GlFgReplay &r) { return overlaps(s_area_x1, s_area_y1, s_area_x2, s_area_y2, r); }

const FgPrim *recorded_triangle(const FgList &l, u32 c, u32 *index)
{
    return gl_fg_recorded_triangle(&l, c, index);
}

// The triangle's positions in VRAM pixels; false when one is not a number.
bool positions(const GlFgReplay &r, const FgPrim &p, u32 k, double x[3], double y[3])
{
    for (int i = 0; i < 3; ++i) {
        const float px = r.px ? r.px[3 * k + i] : p.sx[i];
        const float py = r.py ? r.py[3 * k + i] : p.sy[i];
        // NaN marks a vertex that could not be placed, and one is enough to leave the whole
        // triangle out.
        if (std::isnan(px) || std::isnan(py)) return false;
        // Triangles were stored relative to their buffer, so its origin is added back: y 10.5 in a
        // buffer at y 240 is drawn at 250.5.
        x[i] = static_cast<double>(px) + r.list->x;
        y[i] = static_cast<double>(py) + r.list->y;
    }
    return true;
}

bool whole(const double v[3]) { return v[0] == std::floor(v[0]) && v[1] == std::floor(v[1]) && v[2] == std::floor(v[2]); }

// 16.16 fixed point: 10.25 becomes 671744.
s32 fixed(double v) { return static_cast<s32>(std::lround(v * kFixedOne)); }

// Whole positions to draw with: as they are, or rounded with the exact ones armed beside them.
void settle_positions(const double x[3], const double y[3], s32 ix[3], s32 iy[3])
{
    // Has to come before the draw call, which takes whole pixels only: 10.25 is passed as 10 with
    // the exact value beside it. Armed depth values also bring in the exact positions, even when
    // they are whole.
    if (!(whole(x) && whole(y) && !s_pz_valid))
        glb_set_precise_triangle(1, fixed(x[0]), fixed(y[0]), fixed(x[1]), fixed(y[1]), fixed(x[2]), fixed(y[2]));
    for (int i = 0; i < 3; ++i) {
        ix[i] = static_cast<s32>(std::lround(x[i]));
        iy[i] = static_cast<s32>(std::lround(y[i]));
    }
}

void draw_projected(const Record &rec, const double x[3], const double y[3])
{
    double v[3][8];
    s32 w[6] = {};
    // 24 doubles and 6 words make 216 bytes; a shorter record is not drawn.
    if (rec.size < sizeof v + sizeof w) return;
    std::memcpy(v, rec.payload, sizeof v);
    std::memcpy(w, rec.payload + sizeof v, sizeof w);
    for (int i = 0; i < 3; ++i) {
        // x and y are stored multiplied by the third value, so a new x of 100 with 2.0 is written
        // as 200. A zero there counts as 1, or the position would collapse to the origin.
        const double cw = v[i][2] != 0.0 ? v[i][2] : 1.0;
        v[i][0] = x[i] * cw;
        v[i][1] = y[i] * cw;
    }
    gl_renderer_draw_projected_triangle(v[0], v[1], v[2], static_cast<u32>(w[0]), w[1], w[2], w[3], w[4], w[5]);
}

// The record's vertex words moved to the new positions (x, y at stride words apart).
void move_vertices(s32 *w, int stride, const s32 ix[3], const s32 iy[3])
{
    for (int i = 0; i < 3; ++i) {
        w[stride * i] = ix[i];
        w[stride * i + 1] = iy[i];
    }
}

void draw_triangle(const Record &rec, const double x[3], const double y[3])
{
    // This path takes doubles directly, so it leaves before any rounding or arming.
    if (rec.op == RTH_OP_PROJECTED_TRIANGLE) {
        draw_projected(rec, x, y);
        return;
    }
    s32 ix[3], iy[3];
    settle_positions(x, y, ix, iy);
    s32 w[kMaxWords];
    words_of(rec, w);
    const GpuBackendOps &d = GL_BACKEND;
    switch (rec.op) {
    case RTH_OP_DRAW_FLAT_TRIANGLE:
        // The stride is the number of words per vertex: 2 for x and y, 3 with a colour, 4 with
        // texture coordinates and 5 with both.
        move_vertices(w, 2, ix, iy);
        d.draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], static_cast<u16>(w[6]));
        break;
    case RTH_OP_DRAW_GOURAUD_TRIANGLE:
        move_vertices(w, 3, ix, iy);
        d.draw_gouraud_triangle(w[0], w[1], static_cast<u16>(w[2]), w[3], w[4], static_cast<u16>(w[5]), w[6], w[7],
                                static_cast<u16>(w[8]));
        break;
    case RTH_OP_DRAW_TEXTURED_TRIANGLE:
        move_vertices(w, 4, ix, iy);
        d.draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                 static_cast<u16>(w[12]), static_cast<u16>(w[13]), static_cast<u16>(w[14]));
        break;
    default:
        move_vertices(w, 5, ix, iy);
        d.draw_shaded_textured_triangle(w[0], w[1], w[2], w[3], static_cast<u32>(w[4]), w[5], w[6], w[7], w[8],
                                        static_cast<u32>(w[9]), w[10], w[11], w[12], w[13], static_cast<u32>(w[14]),
                                        static_cast<u16>(w[15]), static_cast<u16>(w[16]), static_cast<u16>(w[17]),
                                        w[18]);
        break;
    }
}

int fit_view_of(const FgPrim &p, const FgVertPlace *places)
{
    // Matching by view id comes first; a triangle whose view is not in the fit falls back to the
    // view of its first vertex.
    for (u32 v = 0; v < s_fg.fit.views && v < 4; ++v)
        if (s_fg.fit.view[v].view_id == p.view_id) return static_cast<int>(v);
    return places[0].view;
}

bool small_object(const FgPrim &p)
{
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    return w <= kObjectW && h <= kObjectH;
}

bool textured_or_projected(u16 op)
{
    return op == RTH_OP_DRAW_TEXTURED_TRIANGLE || op == RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

// An object that left the camera's motion, each vertex moved from its other-frame view-space
// position towards its recorded one and projected by the change it makes on screen.
bool object_positions(Run &run, u16 op, const FgPrim &p, u32 k, double x[3], double y[3])
{
    const GlFgReplay &r = *run.r;
    // The placement arrays may be smaller than this list, so triangle k needs 3 * (k + 1) vertices
    // of room.
    if (!s_fg.places || s_fg.places_cap < 3 * (k + 1)) return false;
    const FgVertPlace *pl = s_fg.places + 3 * k;
    const int view = fit_view_of(p, pl);
    // The view number is used as a bit position in a 32-bit mask.
    if (view < 0 || view >= 32) return false;
    // Nothing is drawn in a view until one of its triangles has a camera-placed vertex, and that
    // triangle only sets the bit. This leaves out whatever comes before the scene, such as a
    // backdrop.
    if (!(run.seen_views & (1u << view))) {
        if (pl[0].status == kCamera || pl[1].status == kCamera || pl[2].status == kCamera) run.seen_views |= 1u << view;
        return false;
    }
    if (!textured_or_projected(op) || !small_object(p) || !rp_is_car(&r.list->prims, k)) return false;
    for (int i = 0; i < 3; ++i) {
        const float *pos = &p.pos[3 * i];
        const float *other = pl[i].other;
        const double zf = other[2] + (pos[2] - other[2]) * static_cast<double>(r.f);
        // Written as a negation so that NaN is turned down along with depths below 1, which would
        // blow up the division.
        if (!(zf >= 1.0)) return false;
        const double xf = other[0] + (pos[0] - other[0]) * static_cast<double>(r.f);
        const double yf = other[1] + (pos[1] - other[1]) * static_cast<double>(r.f);
        // Only the change in projection is added to the recorded position, so f = 1 gives exactly
        // the recorded one. With x going from 80 to 100, z at 200, h at 300 and f = 0.5, xf is 90
        // and the vertex lands (0.45 - 0.5) * 300 = 15 pixels left of it.
        x[i] = (xf / zf - pos[0] / pos[2]) * p.h[i] + p.sx[i] + r.list->x;
        y[i] = (yf / zf - pos[1] / pos[2]) * p.h[i] + p.sy[i] + r.list->y;
    }
    return true;
}

void replay_object(Run &run, const Record &rec, const FgPrim &p, u32 k)
{
    GlFgReplay &r = *run.r;
    double x[3], y[3];
    // HUD triangles do not follow an object's motion, so they take the replay's plain positions.
    const bool hud = k < r.hud_count && r.hud && r.hud[k];
    const bool placed = hud ? positions(r, p, k, x, y) : object_positions(run, rec.op, p, k, x, y);
    if (!placed) return;
    draw_triangle(rec, x, y);
    ++r.drawn;
}

void replay_triangle(Run &run, const Record &rec, u32 c)
{
    GlFgReplay &r = *run.r;
    u32 k = 0;
    // Null for triangles outside the displayed buffer, which are passed over without counting as
    // left out.
    const FgPrim *p = recorded_triangle(*r.list, c, &k);
    if (p && r.objects_only) {
        replay_object(run, rec, *p, k);
    } else if (p) {
        double x[3], y[3];
        if (positions(r, *p, k, x, y)) {
            draw_triangle(rec, x, y);
            ++r.drawn;
            run.drawn_any = true;
        } else {
            ++r.left_out;
        }
    }
    // Cleared even when nothing was drawn: state records armed these for this triangle, and the
    // next one must not pick them up.
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}

void replay_shape(Run &run, const Record &rec)
{
    if (run.r->objects_only || !area_overlaps_source(*run.r)) return;
    s32 w[12];
    words_of(rec, w);
    rth_exec_draw(rec.op, w);
    run.drawn_any = true;
}

void replay_fill(const Run &run, const s32 *w)
{
    // Before anything is drawn the target still holds the copied picture, and a fill would wipe
    // what the replay does not draw again.
    if (run.r->objects_only || !run.drawn_any || w[2] <= 0 || w[3] <= 0) return;
    // Width and height become inclusive corners: x 0 with width 320 ends at 319.
    if (!overlaps(w[0], w[1], w[0] + w[2] - 1, w[1] + w[3] - 1, *run.r)) return;
    GL_BACKEND.fill_rect(w[0], w[1], w[2], w[3], static_cast<u16>(w[4]));
}

// The words hold float bits; NaN fails the comparison too.
bool all_above_zero(const s32 *w) { return float_of(w[1]) > 0.0f && float_of(w[2]) > 0.0f && float_of(w[3]) > 0.0f; }

// The wide target is the generation wide surface only for the source's own buffer.
void set_wide_target(const GlFgReplay &r, s32 base)
{
    // Batches already queued belong to the old target and have to be drawn before it changes.
    flush_pending_batches();
    g_gl_wide_cur_base = base;
    g_gl_wide_cur = r.wide_fbo && base == r.x ? r.wide_fbo : 0;
}

bool wide_clear_allowed(const GlFgReplay &r, s32 base) { return !r.objects_only && r.wide_fbo && base == r.x; }

void replay_state(const Run &run, const Record &rec)
{
    const GlFgReplay &r = *run.r;
    const GpuBackendOps &d = GL_BACKEND;
    s32 w[12];
    words_of(rec, w);
    switch (rec.op) {
    case RTH_OP_SET_SEMI_TRANSPARENCY: d.set_semi_transparency(w[0], w[1]); break;
    case RTH_OP_SET_MASK_BITS: d.set_mask_bits(w[0], w[1]); break;
    case RTH_OP_SET_TEXTURE_WINDOW: d.set_texture_window(static_cast<u32>(w[0])); break;
    case RTH_OP_SET_COLOR_MODULATION: d.set_color_modulation(w[0], w[1], w[2], w[3]); break;
    case RTH_OP_SET_PERSPECTIVE_TRIANGLE:
        // Arms values for the triangle record that follows; replay_triangle clears them again.
        if (w[0] && all_above_zero(w)) glb_set_perspective_triangle(1, float_of(w[1]), float_of(w[2]), float_of(w[3]));
        break;
    case RTH_OP_FILL_RECT: replay_fill(run, w); break;
    case RTH_OP_SET_DRAW_AREA: d.set_draw_area(w[0], w[1], w[2], w[3]); break;
    case RTH_OP_SET_DRAW_OFFSET: d.set_draw_offset(w[0], w[1]); break;
    case RTH_OP_WIDE_SET_VIEW:
        // The wide entries of the backend may be null, so each is tested before its call.
        if (d.wide_set_view) d.wide_set_view(w[0], w[1], w[2], w[3]);
        break;
    case RTH_OP_WIDE_SET_TARGET: set_wide_target(r, w[0]); break;
    case RTH_OP_WIDE_DISABLE_TARGET:
        if (d.wide_disable_target) d.wide_disable_target();
        break;
    case RTH_OP_WIDE_CLEAR:
        if (wide_clear_allowed(r, w[0]) && d.wide_clear) d.wide_clear(w[0], w[1], w[2], static_cast<u16>(w[3]));
        break;
    case RTH_OP_WIDE_CLEAR_MARGINS:
        if (wide_clear_allowed(r, w[0]) && d.wide_clear_margins)
            d.wide_clear_margins(w[0], w[1], w[2], static_cast<u16>(w[3]), w[4]);
        break;
    case RTH_OP_WIDESCREEN_STATE:
        s_rth_ws_flat = w[0];
        s_rth_ws_local_width = w[1];
        s_rth_ws_full = w[2];
        break;
    case RTH_OP_SET_DEPTH_TRIANGLE:
        if (w[0] && all_above_zero(w)) glb_set_depth_triangle(1, float_of(w[1]), float_of(w[2]), float_of(w[3]));
        break;
    case RTH_OP_SET_DITHER: d.set_dither(w[0] != 0 ? 1 : 0); break;
    default: break;
    }
}

bool is_triangle(u16 op)
{
    // Relies on the triangle opcodes being numbered in one run, as is_shape does for its own; a
    // new opcode inside either range would be dispatched as that kind.
    return (op >= RTH_OP_DRAW_FLAT_TRIANGLE && op <= RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE) ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

bool is_shape(u16 op) { return op >= RTH_OP_DRAW_FLAT_RECT && op <= RTH_OP_DRAW_SHADED_LINE; }

// ---- Margin fill ----

struct Box {
    s32 x0, y0, x1, y1; // half-open, native pixels
};

void copy_strip(const GlFgMarginFill &m, const Box &b, int *copied)
{
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    // The wide surface starts at the buffer's left edge, while the normal one is laid out like
    // VRAM and needs the list's x added. At scale 4, x 10 in a buffer at x 320 becomes 1320.
    const s32 shift = m.wide ? 0 : m.list->x;
    const s32 s = m.scale;
    fg_blit2(m.real_fbo, m.gen_fbo, (b.x0 + shift) * s, b.y0 * s, (b.x0 + shift) * s, b.y0 * s, (b.x1 - b.x0) * s,
             (b.y1 - b.y0) * s);
    ++*copied;
}

s32 strip_of(float margin, s32 limit)
{
    // Compared as floats first, so a huge margin is never cast to an integer. Otherwise one spare
    // pixel is added: 2.3 gives 4.
    if (margin >= static_cast<float>(limit)) return limit;
    return std::min(static_cast<s32>(std::ceil(margin)) + 1, limit);
}

} // namespace

int gl_fg_log_record(const FgList *l, u32 c, u16 *op, const u8 **payload, u32 *bytes)
{
    if (!l->index || c >= l->index_count) return 0;
    const u64 at = l->index[c];
    // A record is an 8-byte header, with the opcode in the low 16 bits and then the payload size
    // in bytes, followed by the payload. At offset 100 with 28 bytes of payload, log_used has to
    // be at least 136. The sums are 64-bit, so a large size cannot wrap past the check.
    if (at + 8 > l->log_used) return 0;
    u32 words[2];
    std::memcpy(words, l->log + at, sizeof words);
    if (at + 8 + words[1] > l->log_used) return 0;
    *op = static_cast<u16>(words[0] & 0xFFFFu);
    *payload = l->log + at + 8;
    *bytes = words[1];
    return 1;
}

const FgPrim *gl_fg_recorded_triangle(const FgList *l, u32 c, u32 *index)
{
    if (!l->id_map || c >= l->id_map_cap) return nullptr;
    const s32 id = l->id_map[c];
    // Covers both the -1 of commands without a triangle and an index past the list's current
    // count.
    if (id < 0 || static_cast<u32>(id) >= l->prims.count) return nullptr;
    *index = static_cast<u32>(id);
    return &l->prims.items[id];
}

void gl_fg_replay(GlFgReplay *r)
{
    if (!r || !r->list || !r->list->index) return;
    const FgList &l = *r->list;
    Run run{r, false, 0};
    for (u32 c = 0; c < l.index_count; ++c) {
        Record rec{};
        // A record that does not fit the log is skipped and the walk goes on, since each has its
        // own offset in the index.
        if (!record_at(l, c, &rec)) continue;
        if (is_triangle(rec.op))
            replay_triangle(run, rec, c);
        else if (is_shape(rec.op))
            replay_shape(run, rec);
        else
            replay_state(run, rec);
    }
}

int gl_fg_fill_margins(const GlFgMarginFill *m)
{
    if (!m || !m->list || !m->fit || !m->margins || !m->real_fbo || !m->gen_fbo || m->scale < 1) return 0;
    const FgList &l = *m->list;
    const s32 offset = m->wide ? l.wide_offset : 0;
    const s32 width = m->wide ? l.wide_width : l.w;
    int copied = 0;
    for (u32 v = 0; v < m->fit->views && v < 4; ++v) {
        const float *rect = m->fit->view[v].rect;
        const float *margin = m->margins + 4 * v;
        // The view's inclusive edges become half-open native pixels, clipped to the surface and
        // the rows in use. A wide view from -54 to 373 with an offset of 54 and a width of 428
        // becomes 0 to 428.
        Box b{std::max(static_cast<s32>(std::floor(rect[0])) + offset, 0),
              std::max(l.y + static_cast<s32>(rect[1]), m->y0),
              std::min(static_cast<s32>(std::ceil(rect[2])) + 1 + offset, width),
              std::min(l.y + static_cast<s32>(rect[3]) + 1, m->y0 + m->rows)};
        if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
        const s32 bw = b.x1 - b.x0, bh = b.y1 - b.y0;
        // The four margins are left, top, right and bottom. Strips may overlap in the corners,
        // where the same pixels are copied twice, and the result counts strips, not views.
        if (margin[0] > 0.0f) copy_strip(*m, Box{b.x0, b.y0, b.x0 + strip_of(margin[0], bw), b.y1}, &copied);
        if (margin[1] > 0.0f) copy_strip(*m, Box{b.x0, b.y0, b.x1, b.y0 + strip_of(margin[1], bh)}, &copied);
        if (margin[2] > 0.0f) copy_strip(*m, Box{b.x1 - strip_of(margin[2], bw), b.y0, b.x1, b.y1}, &copied);
        if (margin[3] > 0.0f) copy_strip(*m, Box{b.x0, b.y1 - strip_of(margin[3], bh), b.x1, b.y1}, &copied);
    }
    return copied;
}
