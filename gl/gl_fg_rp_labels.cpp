// Reprojection's label passes: every recorded triangle of a frame gets a class (kept, warped with
// the camera, redrawn as an object, a moved HUD part, far world) and an inverse depth, and is
// rasterised at twice the native resolution into a floating buffer that the warp and the
// composite read per pixel.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/rt_records.h"

namespace {

constexpr int kViews = 4;
// Placement states of a vertex as the camera fit leaves them: following the camera, or belonging
// to an object.
constexpr u8 kCamera = 1, kObject = 2;
// Native pixels. A sourced triangle within this size that could not be placed as world is taken
// for an object.
constexpr float kObjectW = 96.0f, kObjectH = 64.0f;
constexpr float kOverlayW = 160.0f, kOverlayH = 120.0f;
// Share of the largest view's area. Beside a 320 x 240 view (76,800 pixels) a view below 11,520 is
// small, such as one of 96 x 64.
constexpr float kSmallViewShare = 0.15f;
// An inverse depth of 1e-6 is a depth of one million, which puts far world behind ordinary
// geometry.
constexpr float kFarIz = 1e-6f;
constexpr float kHudLimit = 24.0f;
constexpr float kLabelScale = 2.0f;
constexpr int kColdSamplesAfterNewLabels = 3;

// What the label passes need to know of each fitted view.
struct Views {
    // Indexed by the view's position in the fit, the same number that goes into a label; id holds
    // the view id recorded with the triangles.
    bool usable[kViews], small[kViews], calibrated[kViews];
    u32 id[kViews];
    u32 count;
};

Views views_of(const GlRpScene &sc)
{
    Views v{};
    const FgCamFit &fit = *sc.fit;
    v.count = std::min<u32>(fit.views, kViews);
    float area[kViews] = {}, largest = 0.0f;
    for (u32 i = 0; i < v.count; ++i) {
        const float *r = fit.view[i].rect;
        // Each side is clamped on its own, as two negative sides would multiply to a positive
        // area.
        area[i] = std::max(0.0f, r[2] - r[0]) * std::max(0.0f, r[3] - r[1]);
        largest = std::max(largest, area[i]);
    }
    // A second loop, because smallness is relative to the largest area, known only after the
    // first. If all areas are 0, none is less than 0 and no view counts as small.
    for (u32 i = 0; i < v.count; ++i) {
        v.usable[i] = fit.verdict == 1 && fit.view[i].success != 0;
        v.small[i] = area[i] < kSmallViewShare * largest;
        v.calibrated[i] = sc.calib[4 * i + 3] != 0.0f;
        v.id[i] = fit.view[i].view_id;
    }
    return v;
}

// Turns a recorded view id into an index into Views, or -1 for an id the fit does not have. The
// view tests below accept -1 and answer false.
int view_of_id(const Views &v, u32 id)
{
    for (u32 i = 0; i < v.count; ++i)
        if (v.id[i] == id) return static_cast<int>(i);
    return -1;
}

bool known_view(const Views &v, int i) { return i >= 0 && i < static_cast<int>(v.count); }

bool warpable_view(const Views &v, int i) { return known_view(v, i) && v.usable[i] && v.calibrated[i] && !v.small[i]; }

bool small_view(const Views &v, int i) { return known_view(v, i) && v.small[i]; }

// Far world: large geometry in a view whose camera motion and projection are known.
bool far_view(const Views &v, int i) { return known_view(v, i) && v.usable[i] && v.calibrated[i]; }


// One vertex with a source id is enough; id 0 stands for none.
bool sourced(const FgPrim &p) { return p.src_id[0] || p.src_id[1] || p.src_id[2]; }

// The limit of 1 also keeps the divisions in depth_label away from zero.
bool depths_known(const FgPrim &p) { return p.z[0] >= 1.0f && p.z[1] >= 1.0f && p.z[2] >= 1.0f; }

void extent(const FgPrim &p, float *w, float *h)
{
    *w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    *h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

bool within(const FgPrim &p, float w_max, float h_max)
{
    float w = 0.0f, h = 0.0f;
    extent(p, &w, &h);
    return w <= w_max && h <= h_max;
}

// One label: its class, its view and an inverse depth per vertex.
struct Label {
    float cls, view, iz[3];
};

Label flat_label(float cls, float view, float iz)
{
    return Label{cls, view, {iz, iz, iz}};
}

// World by recorded depth, scaled to view-space depth.
Label depth_label(int view, const FgPrim &p, float scale)
{
    const float v = static_cast<float>(view);
    // The scale is view-space depth over recorded depth, so a recorded 50 at scale 2 becomes 1 /
    // 100. This puts these labels in the same unit as those made from p.pos, and the two can share
    // a depth test.
    return Label{RP_WORLD, v, {1.0f / (scale * p.z[0]), 1.0f / (scale * p.z[1]), 1.0f / (scale * p.z[2])}};
}

bool push_triangle(u32 *count, const FgPrim &p, float shift, const Label &l)
{
    // Must come before the pointer is taken, since growing the array may move it.
    if (!rp_reserve(*count + 3)) return false;
    float *v = s_rp.verts + static_cast<size_t>(*count) * RP_VERTEX_FLOATS;
    for (int k = 0; k < 3; ++k) {
        *v++ = (shift + p.sx[k]) * kLabelScale, *v++ = p.sy[k] * kLabelScale;
        *v++ = l.iz[k], *v++ = l.cls, *v++ = l.view;
    }
    *count += 3;
    return true;
}

struct Record {
    u16 op;
    const u8 *payload;
    u32 bytes;
};

bool record_at(const FgList &l, u32 c, Record *out)
{
    return gl_fg_log_record(&l, c, &out->op, &out->payload, &out->bytes) != 0;
}

bool is_triangle(u16 op)
{
    // Relies on the op numbers between the two ends all being triangles; an op inserted among them
    // would be read as one. is_rect leans on its range in the same way.
    return (op >= RTH_OP_DRAW_FLAT_TRIANGLE && op <= RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE) ||
           op == RTH_OP_PROJECTED_TRIANGLE;
}

bool is_rect(u16 op) { return op >= RTH_OP_DRAW_FLAT_RECT && op <= RTH_OP_DRAW_TEXTURED_RECT_SCALED; }

const FgPrim *recorded_triangle(const FgList &l, u32 c, u32 *index)
{
    return gl_fg_recorded_triangle(&l, c, index);
}

// A rectangle record's area relative to the list, native pixels.
struct Rect {
    float x0, y0, x1, y1;
};

bool rect_of(const FgList &l, const Record &r, Rect *out)
{
    s32 w[4];
    // The area is four 32-bit values, x, y, width and height, so a payload under 16 bytes is
    // refused. It is copied out because the payload need not be aligned.
    if (r.bytes < sizeof w) return false;
    std::memcpy(w, r.payload, sizeof w);
    *out = Rect{static_cast<float>(w[0] - l.x), static_cast<float>(w[1] - l.y), static_cast<float>(w[0] + w[2] - l.x),
                static_cast<float>(w[1] + w[3] - l.y)};
    // An empty or negative size gives false, although *out has been filled by then.
    return w[2] > 0 && w[3] > 0;
}

bool push_rect(u32 *count, const Rect &r, float shift)
{
    return rp_push_quad(count, (shift + r.x0) * kLabelScale, r.y0 * kLabelScale, (shift + r.x1) * kLabelScale,
                        r.y1 * kLabelScale) != 0;
}

// ---- The source list ----

struct SourcePass {
    // Held by reference, so a SourcePass must not outlive the scene it was made from.
    const GlRpScene &sc;
    Views v;
    float pz_scale;
};

// World when all three vertices are camera-placed (or objects following it) in one warpable view.
bool world_by_places(const SourcePass &ps, u32 i, bool car, Label *out)
{
    const FgPrim &p = ps.sc.src->prims.items[i];
    const FgVertPlace *pl = ps.sc.places + 3 * i;
    const int view = pl[0].view;
    for (int k = 0; k < 3; ++k) {
        // An object's vertex still passes when rp_is_car finds that the triangle has not left the
        // camera's motion; it can then be warped with the world.
        const bool placed = pl[k].status == kCamera || (pl[k].status == kObject && !car);
        // All three vertices must share a view, since the label carries one view for the whole
        // triangle. The negated comparison also turns away a NaN depth.
        if (!placed || pl[k].view != view || !(p.pos[3 * k + 2] >= 1.0f)) return false;
    }
    if (!warpable_view(ps.v, view)) return false;
    *out = Label{RP_WORLD, static_cast<float>(view), {1.0f / p.pos[2], 1.0f / p.pos[5], 1.0f / p.pos[8]}};
    return true;
}

// Takes the best evidence first: placed vertices, then recorded depths, then size. A sourced
// triangle of 80 x 40 that cannot be placed becomes an object; one of 200 x 100 becomes far world
// if its view is usable and calibrated, otherwise an object. What is left is HUD or kept as drawn.
Label classify_source(const SourcePass &ps, u32 i)
{
    const FgPrim &p = ps.sc.src->prims.items[i];
    const bool car = rp_is_car(&ps.sc.src->prims, i) != 0;
    Label l{};
    if (ps.sc.places && world_by_places(ps, i, car, &l)) return l;
    const int by_id = view_of_id(ps.v, p.view_id);
    if (!sourced(p) && depths_known(p) && warpable_view(ps.v, by_id)) return depth_label(by_id, p, ps.pz_scale);
    // With an unknown view id, the view of the first vertex's placement stands in, or -1 without
    // placements.
    const int view = by_id >= 0 ? by_id : (ps.sc.places ? ps.sc.places[3 * i].view : -1);
    if (sourced(p) && !small_view(ps.v, view)) {
        if (within(p, kObjectW, kObjectH)) return flat_label(RP_OBJECT, 0.0f, 0.0f);
        if (far_view(ps.v, view)) return flat_label(RP_FAR, static_cast<float>(view), kFarIz);
        return flat_label(RP_OBJECT, 0.0f, 0.0f);
    }
    const bool hud = i < s_rp.hud_count && s_rp.hud[i];
    return flat_label(hud ? RP_HUD : RP_STATIC, 0.0f, 0.0f);
}

bool hud_flags(const GlRpScene &sc)
{
    const u32 n = sc.src->prims.count;
    if (n > s_rp.hud_cap) {
        void *grown = gl_fg_realloc(s_rp.hud, n);
        // The result goes into its own variable first, so a failure leaves the old array and its
        // capacity in place.
        if (!grown) return false;
        s_rp.hud = static_cast<u8 *>(grown);
        s_rp.hud_cap = n;
    }
    // Without an older list no matching runs, and flags from an earlier frame would otherwise
    // still stand.
    if (n) std::memset(s_rp.hud, 0, n);
    if (n && sc.other) fg_hud_match(&sc.src->prims, &sc.other->prims, s_rp.hud, kHudLimit);
    s_rp.hud_count = n;
    return true;
}

// Small overlays and everything of a small view stay as drawn, over whatever is under them.
bool push_static_overlays(u32 *count, const FgList &l, const Views &v, float shift, bool flagged_are_hud)
{
    for (u32 c = 0; c < l.index_count; ++c) {
        Record r{};
        if (!record_at(l, c, &r)) continue;
        Rect rect{};
        // The size limit keeps large rectangles, such as a full-screen fill, from being laid over
        // the world a second time.
        if (is_rect(r.op) && rect_of(l, r, &rect) && rect.x1 - rect.x0 <= kOverlayW && rect.y1 - rect.y0 <= kOverlayH &&
            !push_rect(count, rect, shift))
            return false;
        u32 i = 0;
        const FgPrim *p = is_triangle(r.op) ? recorded_triangle(l, c, &i) : nullptr;
        if (!p) continue;
        // The flags are numbered by the source list's triangles and mean nothing for the older
        // list, whose call passes false.
        const bool hud = flagged_are_hud && i < s_rp.hud_count && s_rp.hud[i];
        // A flagged HUD part is left out here, as a static copy on top would hide its RP_HUD
        // label.
        const bool overlay = !sourced(*p) && within(*p, kOverlayW, kOverlayH) && !hud;
        // A small view's triangles are kept as drawn whatever their size or flag.
        if ((overlay || small_view(v, view_of_id(v, p->view_id))) &&
            !push_triangle(count, *p, shift, flat_label(RP_STATIC, 0.0f, 0.0f)))
            return false;
    }
    return true;
}

// ---- The older list ----

struct VmEntry {
    // Three u32 words, the layout of the triples in s_rp.vm. find_vertex leaves status and view at
    // 0 in its key, so the comparator must go by id alone.
    u32 id, status, view;
};

bool build_vertex_table(const GlRpScene &sc)
{
    const FgPrimList &prims = sc.src->prims;
    // Room for the worst case, three words for each of three vertices: 900 for 100 triangles.
    // Vertices without an id are skipped, so fewer may be used.
    const u32 words = 3 * 3 * prims.count;
    if (words > s_rp.vm_cap) {
        void *grown = gl_fg_realloc(s_rp.vm, static_cast<size_t>(words) * sizeof(u32));
        if (!grown) return false;
        s_rp.vm = static_cast<u32 *>(grown);
        s_rp.vm_cap = words;
    }
    u32 n = 0;
    for (u32 i = 0; i < prims.count; ++i)
        for (int k = 0; k < 3; ++k) {
            if (!prims.items[i].src_id[k]) continue;
            const FgVertPlace &pl = sc.places[3 * i + k];
            // The view passes through s32 so that -1 survives storage as unsigned; classify_older
            // casts it back.
            const VmEntry e{prims.items[i].src_id[k], pl.status, static_cast<u32>(static_cast<s32>(pl.view))};
            std::memcpy(s_rp.vm + 3 * n++, &e, sizeof e);
        }
    s_rp.vm_count = n;
    // bsearch needs this order. A vertex shared by several triangles appears several times, and
    // the search may return any of its entries.
    std::qsort(s_rp.vm, n, sizeof(VmEntry), rp_vm_cmp);
    return true;
}

const VmEntry *find_vertex(u32 id)
{
    const VmEntry key{id, 0, 0};
    return static_cast<const VmEntry *>(std::bsearch(&key, s_rp.vm, s_rp.vm_count, sizeof(VmEntry), rp_vm_cmp));
}

// Classifies an older triangle by what the newer list's placements say of the same vertex ids.
// Unlike classify_source it yields no static or HUD class: whatever is not world or far becomes an
// object.
Label classify_older(const Views &v, const FgPrim &p, float pz_scale)
{
    const bool small = within(p, kObjectW, kObjectH);
    const VmEntry *found[3] = {};
    bool all_found = true;
    for (int k = 0; k < 3; ++k) {
        found[k] = p.src_id[k] ? find_vertex(p.src_id[k]) : nullptr;
        // One object vertex settles it for a small triangle; a large one goes on to the tests
        // below.
        if (found[k] && found[k]->status == kObject && small) return flat_label(RP_OBJECT, 0.0f, 0.0f);
        all_found = all_found && found[k];
    }
    // all_found is tested first because the entries may be null.
    if (all_found && found[0]->view == found[1]->view && found[0]->view == found[2]->view) {
        const int view = static_cast<s32>(found[0]->view);
        bool deep = true;
        // The depths are the older triangle's own; only the status and view come from the newer
        // list.
        for (int k = 0; k < 3; ++k) deep = deep && p.pos[3 * k + 2] >= 1.0f;
        if (deep && warpable_view(v, view))
            return Label{RP_WORLD, static_cast<float>(view), {1.0f / p.pos[2], 1.0f / p.pos[5], 1.0f / p.pos[8]}};
    }
    const int by_id = view_of_id(v, p.view_id);
    if (!sourced(p) && depths_known(p) && warpable_view(v, by_id)) return depth_label(by_id, p, pz_scale);
    // Only the first vertex is asked for a view, and it may have no entry even when the others do.
    const int view = by_id >= 0 ? by_id : (found[0] ? static_cast<s32>(found[0]->view) : -1);
    if (!small && far_view(v, view)) return flat_label(RP_FAR, static_cast<float>(view), kFarIz);
    return flat_label(RP_OBJECT, 0.0f, 0.0f);
}

// ---- Drawing ----

bool make_label_buffer(GlRpLabelBuffer &b, s32 w, s32 h)
{
    if (b.fbo && b.w == w && b.h == h) return true;
    if (b.fbo) g_gl.DeleteFramebuffers(1, &b.fbo);
    if (b.tex) g_gl.DeleteTextures(1, &b.tex);
    if (b.rb) g_gl.DeleteRenderbuffers(1, &b.rb);
    b = GlRpLabelBuffer{};
    g_gl.GenTextures(1, &b.tex);
    g_gl.BindTexture(GL_TEXTURE_2D, b.tex);
    // Floating texels hold class, inverse depth and view unrounded. Nearest filtering below keeps
    // neighbouring class or view numbers from being averaged into one that neither texel has.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.GenRenderbuffers(1, &b.rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, b.rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    g_gl.GenFramebuffers(1, &b.fbo);
    gl_bind_fb(GL_FRAMEBUFFER, b.fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b.tex, 0);
    g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, b.rb);
    const bool complete = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    // Everything is released and zeroed, so the next call starts afresh instead of taking the
    // half-made buffer for a finished one.
    if (!complete) {
        g_gl.DeleteFramebuffers(1, &b.fbo);
        g_gl.DeleteTextures(1, &b.tex);
        g_gl.DeleteRenderbuffers(1, &b.rb);
        b = GlRpLabelBuffer{};
        return false;
    }
    // Recorded only once the framebuffer is complete, since the early return above trusts these
    // sizes.
    b.w = w, b.h = h;
    if (&b == &s_rp.labels[0]) fg_cost_cold(&s_fg.cost, kColdSamplesAfterNewLabels);
    return true;
}

// Exact comparison holds because the classes are small whole numbers, which a float stores
// exactly.
bool depth_tested(float cls) { return cls == static_cast<float>(RP_WORLD) || cls == static_cast<float>(RP_FAR); }

// The class is the fourth float of a vertex, after x, y and inverse depth. It changes with the
// vertex layout.
float class_at(u32 vertex) { return s_rp.verts[static_cast<size_t>(vertex) * RP_VERTEX_FLOATS + 3]; }

} // namespace

void rp_calibrate(const FgPrimList *src, const FgVertPlace *places, float calib[16])
{
    // Summed in double, as a list can add up many values and float would lose the small
    // differences.
    double sum[kViews][3] = {};
    u32 n[kViews] = {};
    // A null list or null placements skip the loop, which leaves all views uncalibrated.
    for (u32 i = 0; src && places && i < src->count; ++i) {
        const FgPrim &p = src->items[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertPlace &pl = places[3 * i + k];
            const float x = p.pos[3 * k], y = p.pos[3 * k + 1], z = p.pos[3 * k + 2], h = p.h[k];
            if (pl.status != kCamera || pl.view < 0 || pl.view >= kViews || !(z >= 1.0f) || !(h > 0.0f)) continue;
            // Solves sx = cx + x * h / z for the centre: x = 50, h = 300, z = 100 and sx = 310
            // give 310 - 150 = 160. The mean over the view's vertices evens out rounding in the
            // recorded positions.
            sum[pl.view][0] += p.sx[k] - x * h / z;
            sum[pl.view][1] += p.sy[k] - y * h / z;
            sum[pl.view][2] += h;
            ++n[pl.view];
        }
    }
    for (int v = 0; v < kViews; ++v) {
        float *c = calib + 4 * v;
        if (!n[v]) {
            // The last value of 0 marks the view uncalibrated, which views_of reads to keep it
            // from being warped; h is 1 so that it is not zero.
            c[0] = 0.0f, c[1] = 0.0f, c[2] = 1.0f, c[3] = 0.0f;
            continue;
        }
        c[0] = static_cast<float>(sum[v][0] / n[v]);
        c[1] = static_cast<float>(sum[v][1] / n[v]);
        c[2] = static_cast<float>(sum[v][2] / n[v]);
        c[3] = 1.0f;
    }
}

int rp_source_labels(const GlRpScene *sc, u32 *count)
{
    *count = 0;
    // First, because both classify_source and the overlay pass read the flags.
    if (!hud_flags(*sc)) return 0;
    u32 ratios = 0;
    SourcePass ps{*sc, views_of(*sc), rp_pz_scale(&sc->src->prims, &ratios)};
    s_fg.pz_scale = ps.pz_scale;
    const FgList &l = *sc->src;
    const float shift = static_cast<float>(sc->offset);
    // Record order is kept, since labels outside the world and far classes cover whatever was
    // drawn before them.
    for (u32 c = 0; c < l.index_count; ++c) {
        Record r{};
        if (!record_at(l, c, &r)) continue;
        Rect rect{};
        if (is_rect(r.op) && rect_of(l, r, &rect) && !push_rect(count, rect, shift)) return 0;
        u32 i = 0;
        const FgPrim *p = is_triangle(r.op) ? recorded_triangle(l, c, &i) : nullptr;
        if (p && !push_triangle(count, *p, shift, classify_source(ps, i))) return 0;
    }
    // A second walk through the list, so that small overlays end up above world triangles recorded
    // after them.
    if (!push_static_overlays(count, l, ps.v, shift, true)) return 0;
    if (sc->other && sc->other->valid) {
        // Brings the older list into the source's position: with a wide offset of 53 here and 50
        // there, its overlays move 3 native pixels right.
        const float other_shift = shift + static_cast<float>(l.wide_offset - sc->other->wide_offset);
        if (!push_static_overlays(count, *sc->other, ps.v, other_shift, false)) return 0;
    }
    return 1;
}

int rp_older_labels(const GlRpScene *sc, u32 *count)
{
    *count = 0;
    // Without placements there is nothing to classify against; the caller then goes on with the
    // newer picture alone.
    if (!sc->other || !sc->places || !build_vertex_table(*sc)) return 0;
    const Views v = views_of(*sc);
    u32 ratios = 0;
    const FgList &l = *sc->other;
    // Measured anew from the older list, whose own recorded depths it is applied to.
    const float pz_scale = rp_pz_scale(&l.prims, &ratios);
    const float shift = static_cast<float>(sc->offset);
    for (u32 c = 0; c < l.index_count; ++c) {
        Record r{};
        if (!record_at(l, c, &r)) continue;
        Rect rect{};
        if (is_rect(r.op) && rect_of(l, r, &rect) && !push_rect(count, rect, shift)) return 0;
        u32 i = 0;
        const FgPrim *p = is_triangle(r.op) ? recorded_triangle(l, c, &i) : nullptr;
        if (p && !push_triangle(count, *p, shift, classify_older(v, *p, pz_scale))) return 0;
    }
    return 1;
}

int rp_draw_labels(GlRpLabelBuffer *b, u32 count, s32 w, s32 h)
{
    if (!make_label_buffer(*b, w, h)) return 0;
    gl_bind_fb(GL_FRAMEBUFFER, b->fbo);
    g_gl.Viewport(0, 0, w, h);
    // Zero is RP_STATIC, so a texel that no triangle covers counts as kept. With a count of 0 the
    // whole buffer stays that way.
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The last run of an earlier call may have left depth writes off, and the clear would then
    // skip the depth buffer.
    g_gl.DepthMask(GL_TRUE);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    g_gl.UseProgram(s_rp.label_prog);
    g_gl.Uniform2f(s_rp.label_u.size, static_cast<float>(w), static_cast<float>(h));
    g_gl.BindVertexArray(s_rp.label_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_rp.label_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * RP_VERTEX_FLOATS * sizeof(float), s_rp.verts,
                    GL_STREAM_DRAW);
    g_gl.Enable(GL_DEPTH_TEST);
    // Draws the vertices in runs that share a depth setting. Two world triangles, two objects and
    // one far triangle make three draws: vertices 0 to 5, 6 to 11 and 12 to 14. One vertex per
    // triangle is looked at, as all three carry the same class.
    for (u32 start = 0; start < count;) {
        const bool tested = depth_tested(class_at(start));
        u32 end = start + 3;
        while (end < count && depth_tested(class_at(end)) == tested) end += 3;
        g_gl.DepthFunc(tested ? GL_LESS : GL_ALWAYS);
        // Untested labels write no depth, so world labels in a later run compete only with other
        // world and far labels and can cover them.
        g_gl.DepthMask(tested ? GL_TRUE : GL_FALSE);
        g_gl.DrawArrays(GL_TRIANGLES, static_cast<GLint>(start), static_cast<GLsizei>(end - start));
        start = end;
    }
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}
