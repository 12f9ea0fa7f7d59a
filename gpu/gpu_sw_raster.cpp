// The software rasteriser: rectangles and four kinds of triangle into a 16-bit target, every
// pixel through one write rule (clip, skipped rows, mask test, texel transparency, modulation,
// semi-transparency, mask set, dirty row). The inner loops are instantiated per blend mode and
// mask check so that those decisions are taken once per draw, not per pixel.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

constexpr int kNoBlend = -1;

// ---- pixel rule ----

template <int kMode>
inline u16 blend(u16 back, u16 front)
{
    const int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    const int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    int r, g, b;
    if constexpr (kMode == 0) {
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        b = (bb + fb) >> 1;
    } else if constexpr (kMode == 1) {
        r = std::min(br + fr, 31);
        g = std::min(bg + fg, 31);
        b = std::min(bb + fb, 31);
    } else if constexpr (kMode == 2) {
        r = std::max(br - fr, 0);
        g = std::max(bg - fg, 0);
        b = std::max(bb - fb, 0);
    } else {
        r = std::min(br + (fr >> 2), 31);
        g = std::min(bg + (fg >> 2), 31);
        b = std::min(bb + (fb >> 2), 31);
    }
    return (u16)(r | g << 5 | b << 10);
}

inline u16 modulate(u16 texel, int mr, int mg, int mb)
{
    const int r = std::min(31, ((texel & 31) * mr) >> 4);
    const int g = std::min(31, (((texel >> 5) & 31) * mg) >> 4);
    const int b = std::min(31, (((texel >> 10) & 31) * mb) >> 4);
    return (u16)(r | g << 5 | b << 10);
}

// Untextured pixel; returns whether it was written.
template <int kBlend, bool kCheck>
inline bool put_untextured(u16 *dst, u16 colour, bool flat, u16 set_or)
{
    if (kCheck && (*dst & 0x8000)) return false;
    u16 out;
    if constexpr (kBlend != kNoBlend) out = blend<kBlend>(*dst, colour);
    else out = flat ? colour : (u16)(colour & 0x7FFF);
    *dst = (u16)(out | set_or);
    return true;
}

// Textured pixel: texel 0 is transparent; blending only for texels with bit 15 set.
template <int kBlend, bool kCheck>
inline bool put_textured(u16 *dst, u16 texel, u16 colour, u16 set_or)
{
    if (kCheck && (*dst & 0x8000)) return false;
    if (texel == 0) return false;
    u16 c = colour;
    if constexpr (kBlend != kNoBlend) {
        if (texel & 0x8000) c = blend<kBlend>(*dst, c);
    }
    *dst = (u16)(c | (texel & 0x8000) | set_or);
    return true;
}

// Calls fn.template operator()<blend mode, mask check>() for the renderer's current state.
template <class Fn>
void with_pixel_mode(Fn &&fn)
{
    const int mode = g_semi_trans_enabled ? (g_semi_trans_mode & 3) : kNoBlend;
    const bool check = g_mask_check_bit != 0;
#define PSX_PIXEL_MODE_CASE(m)                                                                 \
    case m:                                                                                    \
        if (check) fn.template operator()<m, true>();                                          \
        else fn.template operator()<m, false>();                                               \
        break;
    switch (mode) {
        PSX_PIXEL_MODE_CASE(kNoBlend)
        PSX_PIXEL_MODE_CASE(0)
        PSX_PIXEL_MODE_CASE(1)
        PSX_PIXEL_MODE_CASE(2)
        PSX_PIXEL_MODE_CASE(3)
    default: break;
    }
#undef PSX_PIXEL_MODE_CASE
}

inline u16 mask_set_or(void)
{
    return g_mask_set_bit ? 0x8000 : 0;
}

inline void mark_row_if(const RasterTarget &t, int y, bool wrote)
{
    if (wrote && t.pixels == g_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

struct Span {
    int first, last; // inclusive visible columns; empty when first > last
};

Span visible_columns(const RasterTarget &t, int x0, int x1)
{
    return Span{std::max({x0, t.clip_x1, 0}), std::min({x1, t.clip_x2, t.width - 1})};
}

float sample_bias(const RasterTarget &t)
{
    return 0.5f / (float)std::max(t.scale, 1) - 0.015625f;
}

// ---- texture addressing ----

inline int window_u(int u)
{
    return (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
}

inline int window_v(int v)
{
    return (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
}

inline bool window_set(void)
{
    return g_tw_mask_x != 0 || g_tw_mask_y != 0;
}

// ---- triangle edges ----

struct Edge {
    s64 start; // x * 2^32 + bias
    s64 step;
    int ya;
    int x_at(int y) const { return (int)((start + step * (s64)(y - ya)) >> 32); }
};

Edge make_edge(int xa, int ya, int xb, int yb)
{
    const s64 num = (s64)(xb - xa) * 4294967296LL;
    const s64 den = yb - ya;
    s64 step = num / den;
    if (num % den != 0) step += xb > xa ? 1 : -1;
    return Edge{(s64)xa * 4294967296LL + 0xFFFFF800LL, step, ya};
}

// One row of a triangle as the edge walk delivers it.
struct TriRow {
    int y;
    int left, right;   // unclipped span, right exclusive
    Span cols;         // visible columns
    bool long_is_left;
    bool lower;        // at or below the middle vertex
    float f_long;      // fraction along T->B
    float f_short;     // fraction along T->M (upper) or M->B (lower)
};

// Vertex indices by y; equal ys keep their order.
void sort_by_y(const int ys[3], int order[3])
{
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    if (ys[order[1]] < ys[order[0]]) std::swap(order[0], order[1]);
    if (ys[order[2]] < ys[order[1]]) std::swap(order[1], order[2]);
    if (ys[order[1]] < ys[order[0]]) std::swap(order[0], order[1]);
}

template <class RowFn>
void walk_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const int order[3],
                   RowFn &&row_fn)
{
    const int T = order[0], M = order[1], B = order[2];
    if (ys[T] == ys[B]) return;
    const Edge long_edge = make_edge(xs[T], ys[T], xs[B], ys[B]);
    for (int part = 0; part < 2; part++) {
        const int top = part ? ys[M] : ys[T], bottom = part ? ys[B] : ys[M];
        if (top == bottom) continue;
        const Edge short_edge = part ? make_edge(xs[M], ys[M], xs[B], ys[B])
                                     : make_edge(xs[T], ys[T], xs[M], ys[M]);
        const int y_first = std::max({top, t.clip_y1, 0});
        const int y_last = std::min({bottom - 1, t.clip_y2, t.height - 1});
        for (int y = y_first; y <= y_last; y++) {
            if (!raster_row_visible(t, y)) continue;
            TriRow r;
            r.y = y;
            const int xl = long_edge.x_at(y), xs_ = short_edge.x_at(y);
            r.long_is_left = xs_ >= xl;
            r.left = std::min(xl, xs_);
            r.right = std::max(xl, xs_);
            r.cols = Span{std::max({r.left, t.clip_x1, 0}),
                          std::min({r.right, t.clip_x2 + 1, t.width}) - 1};
            if (r.cols.first > r.cols.last) continue;
            r.lower = part == 1;
            r.f_long = (float)(y - ys[T]) / (float)(ys[B] - ys[T]);
            r.f_short = (float)(y - top) / (float)(bottom - top);
            row_fn(r);
        }
    }
}

// An attribute at the two ends of a row, given its value at the three sorted vertices.
struct RowEnds {
    float left, right;
};

RowEnds attribute_ends(const TriRow &r, float aT, float aM, float aB)
{
    const float on_long = aT + (aB - aT) * r.f_long;
    const float on_short = r.lower ? aM + (aB - aM) * r.f_short : aT + (aM - aT) * r.f_short;
    return r.long_is_left ? RowEnds{on_long, on_short} : RowEnds{on_short, on_long};
}

// Integer variant for Gouraud edges: start + trunc((end - start) * f).
int edge_int(int a, int b, float f)
{
    return a + (int)((float)(b - a) * f);
}

struct IntEnds {
    int left, right;
};

IntEnds channel_ends(const TriRow &r, int aT, int aM, int aB)
{
    const int on_long = edge_int(aT, aB, r.f_long);
    const int on_short = r.lower ? edge_int(aM, aB, r.f_short) : edge_int(aT, aM, r.f_short);
    return r.long_is_left ? IntEnds{on_long, on_short} : IntEnds{on_short, on_long};
}

inline int clamp5(int c)
{
    return c < 0 ? 0 : (c > 31 ? 31 : c);
}

// ---- textured spans ----
//
// A textured span is drawn in stages, each a loop without decisions that are the same for every
// pixel: texel coordinates (and vertex colours), texel fetch, colour, and the pixel write.

constexpr int kMaxSpan = 4096;

// Wide surfaces and high internal scales make rows longer than the buffers; such a row is drawn
// in pieces of at most kMaxSpan columns.
template <class Fn>
void for_each_span_piece(const TriRow &r, Fn &&fn)
{
    for (int first = r.cols.first; first <= r.cols.last; first += kMaxSpan) {
        TriRow piece = r;
        piece.cols = Span{first, std::min(r.cols.last, first + kMaxSpan - 1)};
        fn(piece);
    }
}

struct SpanBuffers {
    u8 u[kMaxSpan], v[kMaxSpan];
    float fu[kMaxSpan], fv[kMaxSpan];
    u8 r[kMaxSpan], g[kMaxSpan], b[kMaxSpan];
    u16 texel[kMaxSpan];
    u16 colour[kMaxSpan];
};
SpanBuffers s_span;

struct TexSetup {
    const RasterTarget *t;
    int page, clut_x, clut_y;
    bool perspective;
    bool shaded;
    bool raw;
    float bias;
};

// kRowV: every pixel of the span reads texel row row_v (rectangles), so the row is found once.
// Coordinates are 0..255 (also through the window), so a texel row (v + page y) never wraps past
// VRAM row 511, a 4-bit texel's word never wraps past the end of its VRAM row (page x + u / 4 is
// at most 1023), and its 16 CLUT entries are read once for the span: nothing writes VRAM while a
// span fetches.
template <int kDepth, bool kWindow, bool kRowV>
void fetch_span(int n, int page, int clut_x, int clut_y, int row_v)
{
    const size_t row_base = 256 * (size_t)((page >> 4) & 1);
    const u32 base = (u32)(page & 0xF) * 64;
    const u16 *clut = g_vram + (size_t)(clut_y & 511) * 1024;
    const u16 *page_rows = g_vram + row_base * 1024;
    const u16 *row_line = page_rows + (size_t)(kWindow ? window_v(row_v) : row_v) * 1024;
    u16 clut16[16];
    if constexpr (kDepth == 0)
        for (int k = 0; k < 16; k++) clut16[k] = clut[(clut_x + k) & 1023];
    for (int i = 0; i < n; i++) {
        u32 u = s_span.u[i];
        if constexpr (kWindow) u = (u32)window_u((int)u);
        const u16 *line = row_line;
        if constexpr (!kRowV) {
            u32 v = s_span.v[i];
            if constexpr (kWindow) v = (u32)window_v((int)v);
            line = page_rows + (size_t)v * 1024;
        }
        if constexpr (kDepth == 0) {
            s_span.texel[i] = clut16[(line[base + (u >> 2)] >> ((u & 3) * 4)) & 0xF];
        } else if constexpr (kDepth == 1) {
            const u32 index = (line[(base + u / 2) & 1023] >> ((u & 1) * 8)) & 0xFF;
            s_span.texel[i] = clut[(clut_x + index) & 1023];
        } else {
            s_span.texel[i] = line[(base + u) & 1023];
        }
    }
}

template <bool kWindow, bool kRowV>
void fetch_span_depth(int n, int page, int clut_x, int clut_y, int row_v)
{
    switch ((page >> 7) & 3) {
    case 0: fetch_span<0, kWindow, kRowV>(n, page, clut_x, clut_y, row_v); break;
    case 1: fetch_span<1, kWindow, kRowV>(n, page, clut_x, clut_y, row_v); break;
    default: fetch_span<2, kWindow, kRowV>(n, page, clut_x, clut_y, row_v); break;
    }
}

constexpr int kPerPixelV = -1;

// Texels of the n span pixels whose coordinates are in the buffers; row_v is the texel row of
// every pixel, or kPerPixelV when the v buffer holds one per pixel.
void fetch_span_texels(int n, int page, int clut_x, int clut_y, float bias, int row_v = kPerPixelV)
{
    if (g_texture_filter) {
        for (int i = 0; i < n; i++)
            s_span.texel[i] = texel_fetch_bilinear(page, clut_x, clut_y, s_span.fu[i] + bias,
                                                   s_span.fv[i] + bias);
    } else if (window_set()) {
        if (row_v == kPerPixelV) fetch_span_depth<true, false>(n, page, clut_x, clut_y, 0);
        else fetch_span_depth<true, true>(n, page, clut_x, clut_y, row_v);
    } else {
        if (row_v == kPerPixelV) fetch_span_depth<false, false>(n, page, clut_x, clut_y, 0);
        else fetch_span_depth<false, true>(n, page, clut_x, clut_y, row_v);
    }
}

// Colours of the fetched texels: raw, modulated by the flat colour, or by the vertex colours.
void colour_span(int n, bool raw, bool shaded)
{
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    if (raw || (!shaded && mr == 16 && mg == 16 && mb == 16)) {
        for (int i = 0; i < n; i++) s_span.colour[i] = s_span.texel[i] & 0x7FFF;
    } else if (shaded) {
        for (int i = 0; i < n; i++)
            s_span.colour[i] = modulate(s_span.texel[i], s_span.r[i], s_span.g[i], s_span.b[i]);
    } else {
        for (int i = 0; i < n; i++) s_span.colour[i] = modulate(s_span.texel[i], mr, mg, mb);
    }
}

// put_textured for a whole span, written without branches so that it runs on vectors: a pixel
// that is not written gets its own value back.
template <int kBlend, bool kCheck>
bool write_span(u16 *dst, int n, u16 set_or)
{
    int written = 0;
    for (int i = 0; i < n; i++) {
        const u16 back = dst[i], texel = s_span.texel[i];
        const bool put = texel != 0 && !(kCheck && (back & 0x8000));
        u16 c = s_span.colour[i];
        if constexpr (kBlend != kNoBlend) c = (texel & 0x8000) ? blend<kBlend>(back, c) : c;
        dst[i] = put ? (u16)(c | (texel & 0x8000) | set_or) : back;
        written |= put;
    }
    return written != 0;
}

template <int kBlend, bool kCheck>
bool write_untextured_span(u16 *dst, int n, u16 set_or)
{
    bool wrote = false;
    for (int i = 0; i < n; i++)
        wrote |= put_untextured<kBlend, kCheck>(&dst[i], s_span.colour[i], false, set_or);
    return wrote;
}

// Gouraud colours of a row's visible pixels: the left colour plus trunc(difference * t) per
// channel, t = (x - left) / (right - left), clamped to 0..31.
void gouraud_span_colours(const TriRow &r, const IntEnds ends[3])
{
    const int n = r.cols.last - r.cols.first + 1;
    const float span = (float)(r.right - r.left);
    const int l0 = ends[0].left, l1 = ends[1].left, l2 = ends[2].left;
    const float d0 = (float)(ends[0].right - l0), d1 = (float)(ends[1].right - l1),
                d2 = (float)(ends[2].right - l2);
    const int first = r.cols.first - r.left;
    for (int i = 0; i < n; i++) {
        const float f = (float)(first + i) / span;
        const int cr = clamp5(l0 + (int)(d0 * f));
        const int cg = clamp5(l1 + (int)(d1 * f));
        const int cb = clamp5(l2 + (int)(d2 * f));
        s_span.colour[i] = (u16)(cr | cg << 5 | cb << 10);
    }
}

// Per-vertex attributes of the textured triangles, sorted T, M, B.
enum { kU, kV, kR, kG, kB, kQ, kUQ, kVQ, kAttrCount };

// trunc(c) & 0xFF. Perspective division by a tiny weight can leave any float here, also one
// that no int can hold (or NaN); such a coordinate reads texel 0 instead of converting out of
// range.
inline u8 texel_coordinate(float c)
{
    const float in_range = c > -1e9f && c < 1e9f ? c : 0.0f;
    return (u8)((int)in_range & 0xFF);
}

// An attribute along a span: at pixel offset k it is left + (right - left) * (k / span), the
// products and sums in single precision.
struct SpanAttribute {
    float left, delta;
    explicit SpanAttribute(const RowEnds &e) : left(e.left), delta(e.right - e.left) {}
    float at(float f) const { return left + delta * f; }
};

// The span's coordinates (and colours), in a loop without branches so that it runs on vectors;
// the float coordinates only when the bilinear fetch reads them.
template <bool kPerspective, bool kShaded, bool kFiltered>
void triangle_span_coordinates(const TriRow &r, const RowEnds ends[kAttrCount])
{
    const float span = (float)std::max(r.right - r.left, 1);
    const int first = r.cols.first - r.left, n = r.cols.last - r.cols.first + 1;
    const SpanAttribute u_at(ends[kU]), v_at(ends[kV]), q_at(ends[kQ]), uq_at(ends[kUQ]), vq_at(ends[kVQ]);
    const SpanAttribute r_at(ends[kR]), g_at(ends[kG]), b_at(ends[kB]);
    for (int i = 0; i < n; i++) {
        const float f = (float)(first + i) / span;
        float u = u_at.at(f), v = v_at.at(f);
        if constexpr (kPerspective) {
            const float qp = q_at.at(f);
            const bool correct = qp > 1e-12f;
            const float divisor = correct ? qp : 1.0f;
            u = correct ? uq_at.at(f) / divisor : u;
            v = correct ? vq_at.at(f) / divisor : v;
        }
        if constexpr (kPerspective) {
            s_span.u[i] = texel_coordinate(u);
            s_span.v[i] = texel_coordinate(v);
        } else {
            // Between the row's ends, which lie between the vertices' 0..255: always in range.
            s_span.u[i] = (u8)((int)u & 0xFF);
            s_span.v[i] = (u8)((int)v & 0xFF);
        }
        if constexpr (kFiltered) {
            s_span.fu[i] = u;
            s_span.fv[i] = v;
        }
        if constexpr (kShaded) {
            s_span.r[i] = (u8)clamp5((int)r_at.at(f));
            s_span.g[i] = (u8)clamp5((int)g_at.at(f));
            s_span.b[i] = (u8)clamp5((int)b_at.at(f));
        }
    }
}

template <bool kFiltered>
void triangle_span_filtered(const TexSetup &s, const TriRow &r, const RowEnds ends[kAttrCount])
{
    if (s.perspective) {
        if (s.shaded) triangle_span_coordinates<true, true, kFiltered>(r, ends);
        else triangle_span_coordinates<true, false, kFiltered>(r, ends);
    } else {
        if (s.shaded) triangle_span_coordinates<false, true, kFiltered>(r, ends);
        else triangle_span_coordinates<false, false, kFiltered>(r, ends);
    }
}

void triangle_span(const TexSetup &s, const TriRow &r, const RowEnds ends[kAttrCount])
{
    if (g_texture_filter) triangle_span_filtered<true>(s, r, ends);
    else triangle_span_filtered<false>(s, r, ends);
}

void textured_triangle(const TexSetup &s, const TexVertex v[3], const float q[3])
{
    const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    int order[3];
    sort_by_y(ys, order);
    float attr[3][kAttrCount];
    for (int i = 0; i < 3; i++) {
        const TexVertex &p = v[order[i]];
        const float qi = q[order[i]];
        const float values[kAttrCount] = {(float)p.u, (float)p.v, (float)p.r, (float)p.g,
                                          (float)p.b, qi, (float)p.u * qi, (float)p.v * qi};
        std::copy(values, values + kAttrCount, attr[i]);
    }
    const RasterTarget &t = *s.t;
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        const u16 set_or = mask_set_or();
        walk_triangle(t, xs, ys, order, [&](const TriRow &row) {
            RowEnds ends[kAttrCount];
            for (int a = 0; a < kAttrCount; a++)
                ends[a] = attribute_ends(row, attr[0][a], attr[1][a], attr[2][a]);
            for_each_span_piece(row, [&](const TriRow &r) {
                const int n = r.cols.last - r.cols.first + 1;
                triangle_span(s, r, ends);
                fetch_span_texels(n, s.page, s.clut_x, s.clut_y, s.bias);
                colour_span(n, s.raw, s.shaded);
                u16 *dst = t.pixels + (size_t)r.y * (size_t)t.width + r.cols.first;
                mark_row_if(t, r.y, write_span<kBlend, kCheck>(dst, n, set_or));
            });
        });
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------

u16 raster_blend(int mode, u16 back, u16 front)
{
    switch (mode & 3) {
    case 0: return blend<0>(back, front);
    case 1: return blend<1>(back, front);
    case 2: return blend<2>(back, front);
    default: return blend<3>(back, front);
    }
}

bool raster_row_visible(const RasterTarget &t, int y)
{
    if (y < 0 || y >= t.height || y < t.clip_y1 || y > t.clip_y2) return false;
    return ((y / t.scale) & 1) != t.skip_parity;
}

void raster_put_untextured(const RasterTarget &t, int x, int y, u16 colour, bool flat)
{
    u16 *dst = t.pixels + (size_t)y * (size_t)t.width + x;
    bool wrote = false;
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        wrote = put_untextured<kBlend, kCheck>(dst, colour, flat, mask_set_or());
    });
    mark_row_if(t, y, wrote);
}

u16 texel_fetch(int u, int v, int page, int clut_x, int clut_y)
{
    if (window_set()) {
        u = window_u(u);
        v = window_v(v);
    }
    const int row = (v + 256 * ((page >> 4) & 1)) & 511;
    const int base = (page & 0xF) * 64;
    const u16 *line = g_vram + (size_t)row * 1024;
    int index;
    switch ((page >> 7) & 3) {
    case 1: index = (line[(base + u / 2) & 1023] >> ((u & 1) * 8)) & 0xFF; break;
    case 0: index = (line[(base + u / 4) & 1023] >> ((u & 3) * 4)) & 0xF; break;
    default: return line[(base + u) & 1023];
    }
    return g_vram[(size_t)(clut_y & 511) * 1024 + ((clut_x + index) & 1023)];
}

u16 texel_fetch_bilinear(int page, int clut_x, int clut_y, float u, float v)
{
    const int fu = (int)std::floor(u), fv = (int)std::floor(v);
    const int du = (int)((u - (float)fu) * 256.0f), dv = (int)((v - (float)fv) * 256.0f);
    const int dir_u = du < 128 ? -1 : 1, dir_v = dv < 128 ? -1 : 1;
    const int wu = std::min(std::abs(du - 128), 128), wv = std::min(std::abs(dv - 128), 128);
    int u0 = fu & 0xFF, u1 = (fu + dir_u) & 0xFF, v0 = fv & 0xFF, v1 = (fv + dir_v) & 0xFF;
    if (!window_set()) {
        u0 = std::clamp(u0, g_uv_lim[0], g_uv_lim[2]);
        u1 = std::clamp(u1, g_uv_lim[0], g_uv_lim[2]);
        v0 = std::clamp(v0, g_uv_lim[1], g_uv_lim[3]);
        v1 = std::clamp(v1, g_uv_lim[1], g_uv_lim[3]);
    }
    const u16 e = texel_fetch(u0, v0, page, clut_x, clut_y);
    if (e == 0) return 0;
    const u16 texels[4] = {e, texel_fetch(u1, v0, page, clut_x, clut_y),
                           texel_fetch(u0, v1, page, clut_x, clut_y),
                           texel_fetch(u1, v1, page, clut_x, clut_y)};
    int weights[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int total = 0, masked = 0, sum_r = 0, sum_g = 0, sum_b = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && texels[i] == 0) weights[i] = 0;
        total += weights[i];
        if (texels[i] & 0x8000) masked += weights[i];
        sum_r += weights[i] * (texels[i] & 31);
        sum_g += weights[i] * ((texels[i] >> 5) & 31);
        sum_b += weights[i] * ((texels[i] >> 10) & 31);
    }
    u16 out = (u16)((sum_r / total) | (sum_g / total) << 5 | (sum_b / total) << 10);
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Texel limits for bilinear sampling

static void store_limits(int axis, int lo, int hi)
{
    if ((lo >> 8) == (hi >> 8)) {
        g_uv_lim[axis] = lo & 0xFF;
        g_uv_lim[axis + 2] = hi & 0xFF;
    } else {
        g_uv_lim[axis] = 0;
        g_uv_lim[axis + 2] = 255;
    }
}

static int gradient_sign(const int ts[3], const int xs[3], const int ys[3], s64 area)
{
    const s64 nx = (s64)ts[0] * (ys[1] - ys[2]) + (s64)ts[1] * (ys[2] - ys[0]) +
                   (s64)ts[2] * (ys[0] - ys[1]);
    const s64 ny = (s64)ts[0] * (xs[2] - xs[1]) + (s64)ts[1] * (xs[0] - xs[2]) +
                   (s64)ts[2] * (xs[1] - xs[0]);
    s64 s = 0;
    if (ny == 0) s = nx;
    else if (nx == 0) s = ny;
    if (area < 0) s = -s;
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

void sw_tri_uv_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                      int perspective)
{
    const int *axes[2] = {us, vs};
    const s64 area = (s64)(xs[1] - xs[0]) * (ys[2] - ys[0]) - (s64)(xs[2] - xs[0]) * (ys[1] - ys[0]);
    for (int a = 0; a < 2; a++) {
        const int *ts = axes[a];
        int lo = std::min({ts[0], ts[1], ts[2]}), hi = std::max({ts[0], ts[1], ts[2]});
        if (!perspective && area != 0 && lo < hi) {
            const int sign = gradient_sign(ts, xs, ys, area);
            if (sign > 0) hi--;
            else if (sign < 0) lo++;
        }
        store_limits(a, lo, hi);
    }
}

void sw_rect_uv_limits(int u0, int v0, int u1, int v1)
{
    const int starts[2] = {u0, v0}, ends[2] = {u1, v1};
    for (int a = 0; a < 2; a++) {
        int lo = std::min(starts[a], ends[a]), hi = std::max(starts[a], ends[a]);
        if (lo < hi) {
            if (ends[a] > starts[a]) hi--;
            else lo++;
        }
        store_limits(a, lo, hi);
    }
}

// ---------------------------------------------------------------------------------------------
// Rectangles

void raster_flat_rect(const RasterTarget &t, int x, int y, int w, int h, u16 colour)
{
    if (w <= 0 || h <= 0) return;
    const Span cols = visible_columns(t, x, x + w - 1);
    if (cols.first > cols.last) return;
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        const u16 set_or = mask_set_or();
        for (int row = y; row < y + h; row++) {
            if (!raster_row_visible(t, row)) continue;
            u16 *line = t.pixels + (size_t)row * (size_t)t.width;
            bool wrote = false;
            for (int col = cols.first; col <= cols.last; col++)
                wrote |= put_untextured<kBlend, kCheck>(&line[col], colour, true, set_or);
            mark_row_if(t, row, wrote);
        }
    });
}

// Shared by both textured rectangles: `coordinates(j, first, n)` fills the span buffers with the
// texel coordinates of row offset j, columns first .. first + n - 1 relative to x, and returns the
// texel row, the same for the whole span. The u buffer depends on the columns alone and no later
// stage writes it, so a row whose columns are those of the row before keeps it.
template <class Coordinates>
static void textured_rect_rows(const RasterTarget &t, int x, int y, int w, int h, int clut_x,
                               int clut_y, int page, Coordinates &&coordinates)
{
    if (w <= 0 || h <= 0) return;
    const Span cols = visible_columns(t, x, x + w - 1);
    if (cols.first > cols.last) return;
    const bool raw = g_raw_texture != 0;
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        const u16 set_or = mask_set_or();
        for (int row = y; row < y + h; row++) {
            if (!raster_row_visible(t, row)) continue;
            for (int first = cols.first; first <= cols.last; first += kMaxSpan) {
                const int n = std::min(cols.last - first + 1, kMaxSpan);
                const int tv = coordinates(row - y, first - x, n);
                fetch_span_texels(n, page, clut_x, clut_y, 0.0f, tv);
                colour_span(n, raw, false);
                u16 *dst = t.pixels + (size_t)row * (size_t)t.width + first;
                mark_row_if(t, row, write_span<kBlend, kCheck>(dst, n, set_or));
            }
        }
    });
}

void raster_textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v,
                          int clut_x, int clut_y, int page)
{
    const int s = std::max(t.scale, 1);
    const float bias = sample_bias(t);
    Span filled{0, -1};
    textured_rect_rows(t, x, y, w, h, clut_x, clut_y, page, [&](int j, int first, int n) {
        const int tv = (v + j / s) & 0xFF;
        if (filled.first != first || filled.last != first + n - 1) {
            // u + column / s, stepped without a division per pixel.
            int texel = u + first / s, within = first % s;
            for (int i = 0; i < n; i++) {
                s_span.u[i] = (u8)(texel & 0xFF);
                if (++within == s) {
                    within = 0;
                    texel++;
                }
            }
            filled = Span{first, first + n - 1};
        }
        if (g_texture_filter) {
            for (int i = 0; i < n; i++) {
                s_span.fu[i] = (float)u + (float)(first + i) / (float)s + bias;
                s_span.fv[i] = (float)v + (float)j / (float)s + bias;
            }
        }
        return tv;
    });
}

// (t0 + (t1 - t0) * l / w) & 0xFF for l = first .. first + n - 1 (w > 0, first >= 0), the quotient
// truncated toward zero as a 64-bit division truncates it, without a division per pixel: the
// quotient of |t1 - t0| * l by w grows by |t1 - t0| / w at each step, and by one more whenever the
// remainder reaches w. Only the low 8 bits of the quotient are kept, which is all the sum needs.
static void stretched_texels(u8 *out, int t0, int t1, int w, int first, int n)
{
    const s64 difference = (s64)t1 - t0;
    const u64 magnitude = (u64)(difference < 0 ? -difference : difference);
    const u64 start = magnitude * (u64)first;
    const u32 width = (u32)w, step_quotient = (u32)(magnitude / width), step_remainder = (u32)(magnitude % width);
    u32 quotient = (u32)(start / width), remainder = (u32)(start % width);
    const u32 origin = (u32)t0;
    const bool backwards = difference < 0;
    for (int i = 0; i < n; i++) {
        out[i] = (u8)((backwards ? origin - quotient : origin + quotient) & 0xFF);
        quotient += step_quotient;
        remainder += step_remainder;
        if (remainder >= width) {
            remainder -= width;
            quotient++;
        }
    }
}

void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int w, int h, int u0,
                                 int v0, int u1, int v1, int clut_x, int clut_y, int page)
{
    const float bias = sample_bias(t);
    Span filled{0, -1};
    textured_rect_rows(t, x, y, w, h, clut_x, clut_y, page, [&](int j, int first, int n) {
        const s64 dv = ((s64)v1 - v0) * j / h;
        if (filled.first != first || filled.last != first + n - 1) {
            stretched_texels(s_span.u, u0, u1, w, first, n);
            filled = Span{first, first + n - 1};
        }
        if (g_texture_filter) {
            const float fv = (float)(((s64)v1 - v0) * j) / (float)h + (float)v0 + bias;
            for (int i = 0; i < n; i++) {
                s_span.fu[i] = (float)(((s64)u1 - u0) * (first + i)) / (float)w + (float)u0 + bias;
                s_span.fv[i] = fv;
            }
        }
        return (int)((v0 + dv) & 0xFF);
    });
}

// ---------------------------------------------------------------------------------------------
// Triangles

void raster_flat_triangle(const RasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2,
                          u16 colour)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int order[3];
    sort_by_y(ys, order);
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        const u16 set_or = mask_set_or();
        walk_triangle(t, xs, ys, order, [&](const TriRow &r) {
            u16 *line = t.pixels + (size_t)r.y * (size_t)t.width;
            bool wrote = false;
            for (int x = r.cols.first; x <= r.cols.last; x++)
                wrote |= put_untextured<kBlend, kCheck>(&line[x], colour, true, set_or);
            mark_row_if(t, r.y, wrote);
        });
    });
}

void raster_gouraud_triangle(const RasterTarget &t, int x0, int y0, u16 c0, int x1, int y1,
                             u16 c1, int x2, int y2, u16 c2)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    int order[3];
    sort_by_y(ys, order);
    int ch[3][3]; // [channel][sorted vertex]
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) ch[c][i] = (cs[order[i]] >> (5 * c)) & 31;
    with_pixel_mode([&]<int kBlend, bool kCheck>() {
        const u16 set_or = mask_set_or();
        walk_triangle(t, xs, ys, order, [&](const TriRow &row) {
            IntEnds ends[3];
            for (int c = 0; c < 3; c++) ends[c] = channel_ends(row, ch[c][0], ch[c][1], ch[c][2]);
            u16 *line = t.pixels + (size_t)row.y * (size_t)t.width;
            for_each_span_piece(row, [&](const TriRow &r) {
                gouraud_span_colours(r, ends);
                const int n = r.cols.last - r.cols.first + 1;
                const bool wrote = write_untextured_span<kBlend, kCheck>(line + r.cols.first, n, set_or);
                mark_row_if(t, r.y, wrote);
            });
        });
    });
}

void raster_textured_triangle(const RasterTarget &t, const TexVertex v[3], const float q[3],
                              int clut_x, int clut_y, int page, int perspective)
{
    const TexSetup s{&t, page, clut_x, clut_y, perspective != 0, false, g_raw_texture != 0,
                     sample_bias(t)};
    textured_triangle(s, v, q);
}

void raster_shaded_textured_triangle(const RasterTarget &t, const TexVertex v[3],
                                     const float q[3], int clut_x, int clut_y, int page, int raw,
                                     int perspective)
{
    const TexSetup s{&t, page, clut_x, clut_y, perspective != 0, true, raw != 0, sample_bias(t)};
    textured_triangle(s, v, q);
}
