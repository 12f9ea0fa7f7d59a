// The reference-timing GPU service's commands: how many words each takes, when one may be taken,
// and the drawing time it costs, worked out per scanline without touching pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "states/source_gpu_service_internal.h"

namespace source_gpu {

namespace {

constexpr u32 kPolylineEndMask = 0xF000F000u;
constexpr u32 kPolylineEnd = 0x50005000u;
constexpr s64 kSingleWordCost = 2;

bool gouraud(u32 op) { return (op >> 4) & 1; }
bool textured(u32 op) { return (op >> 2) & 1; }
bool is_polygon(u32 op) { return op >= 0x20 && op <= 0x3F; }
bool is_line(u32 op) { return op >= 0x40 && op <= 0x5F; }
bool is_rectangle(u32 op) { return op >= 0x60 && op <= 0x7F; }
bool immediate_word(u32 op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }
bool is_terminator(u32 word) { return (word & kPolylineEndMask) == kPolylineEnd; }

u32 vertex_words(u32 op) { return 1 + gouraud(op) + textured(op); }

bool skip_mode(const CommandState &c) { return interlaced_480(c.display_mode) && !(c.texpage & 0x400); }

s64 floor_div2(s64 v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Lines first..last (inclusive) that are drawn: all of them, or in skip mode those whose parity
// differs from skip_parity.
s64 counted_lines(const CommandState &c, s64 first, s64 last)
{
    if (last < first) return 0;
    if (!skip_mode(c)) return last - first + 1;
    const s64 odd = floor_div2(last + 1) - floor_div2(first);
    const s64 even = (last - first + 1) - odd;
    return c.skip_parity ? even : odd;
}

u32 transfer_width(u32 size) { return ((size - 1) & 0x3FF) + 1; }
u32 transfer_height(u32 size) { return (((size >> 16) - 1) & 0x1FF) + 1; }

s64 fill_cost(const CommandState &c, const u32 *w)
{
    const s64 width = w[2] & 0x3FF, height = (w[2] >> 16) & 0x1FF, y = (w[1] >> 16) & 0x1FF;
    return 48 + counted_lines(c, y, y + height - 1) * (2 * ((width + 15) >> 4) + 9);
}

s64 rectangle_cost(const CommandState &c, const u32 *w)
{
    const u32 op = w[0] >> 24;
    const s64 x = sign11(w[1]) + c.offset_x, y = sign11(w[1] >> 16) + c.offset_y;
    static const s64 kFixedSize[4] = {0, 1, 8, 16};
    const u32 size_kind = (op >> 3) & 3;
    const u32 size_word = w[2 + textured(op)];
    const s64 width = size_kind ? kFixedSize[size_kind] : size_word & 0x3FF;
    const s64 height = size_kind ? kFixedSize[size_kind] : (size_word >> 16) & 0x1FF;
    const s64 x0 = std::max<s64>(x, c.clip_x0), x1 = std::min<s64>(x + width - 1, c.clip_x1);
    const s64 y0 = std::max<s64>(y, c.clip_y0), y1 = std::min<s64>(y + height - 1, c.clip_y1);
    if (x1 < x0 || y1 < y0) return 18;
    s64 per_line = x1 - x0 + 1;
    if ((op & 0x02) || (c.mask_bits & 2)) per_line += (x1 >> 1) - (x0 >> 1) + 1;
    return 18 + per_line * counted_lines(c, y0, y1);
}

s64 segment_cost(s64 base, u32 from, u32 to)
{
    const s64 dx = std::abs((s64)sign11(from) - sign11(to));
    const s64 dy = std::abs((s64)sign11(from >> 16) - sign11(to >> 16));
    return dx < 1024 && dy < 512 ? base + 2 * std::max(dx, dy) : base;
}

struct Triangle {
    s64 x[3], y[3];
};

u32 core_vertex(const Triangle &t)
{
    const s64 min_x = std::min({t.x[0], t.x[1], t.x[2]});
    const bool a = t.x[0] == min_x, b = t.x[1] == min_x, c = t.x[2] == min_x;
    if (a && b && c) return 0;
    if (a && b) return 1;
    if (a && c) return 0;
    if (b && c) return 2;
    return a ? 0 : (b ? 1 : 2);
}

enum class LineResult { kNext, kEndSegment, kRefused };

struct DivMod {
    s64 q, r;
};

// Floor division by a positive divisor.
DivMod floor_divmod(s64 n, s64 d)
{
    DivMod v{n / d, n % d};
    if (v.r < 0) {
        v.r += d;
        v.q -= 1;
    }
    return v;
}

// The crossing x of one edge, ceil((X_P (Y_Q - Y_P) + (y - Y_P)(X_Q - X_P)) / (Y_Q - Y_P)),
// stepped a line at a time with an exact quotient and remainder so that the walk, which mostly
// moves by one line, divides only when it jumps.
// Trivial, so that a walk's three steppers are not cleared before init sets every field.
struct EdgeStepper {
    s64 a, b, d; // x = ceil((a + b y) / d), d > 0
    DivMod step;
    DivMod at;
    s64 y;
    bool placed;

    void init(s64 xp, s64 yp, s64 xq, s64 yq)
    {
        const s64 dy = yq - yp, dx = xq - xp;
        a = xp * dy - yp * dx;
        b = dx;
        d = dy;
        if (d < 0) {
            a = -a;
            b = -b;
            d = -d;
        }
        if (d == 0) d = 1; // never spans a line
        step = floor_divmod(b, d);
        at = DivMod{0, 0};
        y = 0;
        placed = false;
    }

    s64 x_at(s64 line)
    {
        if (placed && line == y + 1) {
            at.q += step.q;
            at.r += step.r;
            if (at.r >= d) {
                at.r -= d;
                at.q += 1;
            }
        } else if (placed && line == y - 1) {
            at.q -= step.q;
            at.r -= step.r;
            if (at.r < 0) {
                at.r += d;
                at.q -= 1;
            }
        } else if (!placed || line != y) {
            at = floor_divmod(a + b * line + d - 1, d);
            placed = true;
        }
        y = line;
        return at.q;
    }
};

// One edge's crossings line after line from a starting line, stepped without a branch.
struct Crossing {
    s64 q, r, d;
    DivMod step;

    Crossing(const EdgeStepper &e, s64 line) : d(e.d), step(e.step)
    {
        const DivMod at = floor_divmod(e.a + e.b * line + e.d - 1, e.d);
        q = at.q;
        r = at.r;
    }

    void next()
    {
        q += step.q;
        r += step.r;
        const s64 carry = r >= d;
        r -= carry * d;
        q += carry;
    }
};

// Sign of right's real crossing minus left's, scaled by both divisors (exact).
s64 crossing_gap(const EdgeStepper &left, const EdgeStepper &right, s64 y)
{
    return (right.a + right.b * y) * left.d - (left.a + left.b * y) * right.d;
}

// Per-line span cost factor when it is linear in the width, else 0.
s64 linear_span_factor(const CommandState &c, u32 op)
{
    if (gouraud(op) || textured(op)) return 2;
    if ((op & 0x02) || (c.mask_bits & 2)) return 0;
    return 1;
}

// Greatest common divisors of the small values most edges have, looked up instead of worked out.
constexpr s64 kSmallGcdSide = 64;
struct SmallGcdTable {
    u8 g[kSmallGcdSide][kSmallGcdSide];
};
constexpr SmallGcdTable small_gcd_table()
{
    SmallGcdTable t{};
    for (s64 a = 0; a < kSmallGcdSide; ++a)
        for (s64 b = 0; b < kSmallGcdSide; ++b) t.g[a][b] = (u8)std::gcd(a, b);
    return t;
}
constexpr SmallGcdTable kSmallGcd = small_gcd_table();

// a, b >= 0.
s64 gcd(s64 a, s64 b) { return a < kSmallGcdSide && b < kSmallGcdSide ? kSmallGcd.g[a][b] : std::gcd(a, b); }

// Sum over k = 0..n-1 of ceil(k m / n), n > 0. With g = gcd(|m|, n) the floors sum to
// ((|m| - 1)(n - 1) + g - 1) / 2 (the lattice points under the diagonal), and for m >= 0 the n - g
// inexact quotients each round up once more; for m < 0 every term is minus a floor.
s64 ceiling_steps_sum(s64 m, s64 n)
{
    const s64 magnitude = m < 0 ? -m : m;
    const s64 g = gcd(magnitude, n);
    const s64 floors = ((magnitude - 1) * (n - 1) + g - 1) / 2;
    return m < 0 ? -floors : floors + n - g;
}

// The crossings of the edge from vertex p to vertex q summed over the lines it spans (from the
// upper vertex's line to the line before the lower one's), signed by the edge's direction: the
// crossing k lines below the upper vertex is its x plus ceil(k dx / dy).
s64 directed_edge_sum(const Triangle &t, int p, int q)
{
    const bool downward = t.y[q] >= t.y[p];
    const int top = downward ? p : q, bottom = downward ? q : p;
    const s64 dy = t.y[bottom] - t.y[top];
    if (dy == 0) return 0;
    const s64 sum = dy * t.x[top] + ceiling_steps_sum(t.x[bottom] - t.x[top], dy);
    return downward ? sum : -sum;
}

// Every line of a triangle is spanned by one edge going down and one going up (in vertex order),
// the same one of them always on the left, so the widths of all its spans sum to the difference of
// the two sides' crossing sums, whichever side is which.
s64 span_widths_sum(const Triangle &t)
{
    const s64 sides = directed_edge_sum(t, 0, 1) + directed_edge_sum(t, 1, 2) + directed_edge_sum(t, 2, 0);
    return sides < 0 ? -sides : sides;
}

// A triangle inside the drawing area, its lines all drawn and its span cost linear in the width:
// the walk would meet no line before or past the area and clamp no span, and every crossing lies
// between the vertices' columns, inside the 11-bit range, so its cost is the factor times the sum of
// its span widths.
bool costs_by_span_widths(const CommandState &c, u32 op, s64 min_x, s64 max_x, s64 min_y, s64 max_y)
{
    return min_x >= c.clip_x0 && max_x <= c.clip_x1 && min_y >= c.clip_y0 && max_y - 1 <= c.clip_y1 &&
           !skip_mode(c) && linear_span_factor(c, op) != 0;
}

struct PolygonWalk {
    const CommandState &c;
    const Triangle &t;
    u32 op;
    s64 sum = 0;
    EdgeStepper edges[3];
    bool skip;

    PolygonWalk(const CommandState &state, const Triangle &triangle, u32 command)
        : c(state), t(triangle), op(command), skip(skip_mode(state))
    {
        for (int p = 0; p < 3; ++p) {
            const int q = (p + 1) % 3;
            edges[p].init(t.x[p], t.y[p], t.x[q], t.y[q]);
        }
    }

    s64 span_cost(s64 w) const
    {
        if (gouraud(op) || textured(op)) return 2 * w;
        if ((op & 0x02) || (c.mask_bits & 2)) return w + ((w + 1) >> 1);
        return w;
    }

    // Between two vertex rows the same two edges span every line, so a segment (which never
    // crosses a vertex row) finds them once.
    LineResult line(s64 y, bool upward, int spanning, EdgeStepper *a, EdgeStepper *b)
    {
        const s64 sy = sign11((u32)y);
        if (upward ? sy > c.clip_y1 : sy < c.clip_y0) return LineResult::kEndSegment;
        if (upward ? sy < c.clip_y0 : sy > c.clip_y1) {
            sum += 2;
            return LineResult::kNext;
        }
        if (skip && (u32)(y & 1) == c.skip_parity) return LineResult::kNext;
        if (spanning != 2) return LineResult::kRefused;
        const s64 xa = a->x_at(y), xb = b->x_at(y);
        const s64 lo = std::min(xa, xb), hi = std::max(xa, xb);
        s64 xs = sign11((u32)lo);
        s64 xe = hi + (xs - lo);
        xe = std::min<s64>(xe, (s64)c.clip_x1 + 1);
        xs = std::max<s64>(xs, c.clip_x0);
        if (xe - xs > 0) sum += span_cost(xe - xs);
        return LineResult::kNext;
    }

    // A segment of lines lo_y..hi_y in the 11-bit range, unskipped, whose left crossing stays in
    // that range on the lines inside the area, costs in one tight loop what the walk line by line
    // would: 2 for each line before the area in the walk's direction, factor x the span widths
    // clamped to the area's columns on the lines inside it, nothing past it (the walk ends there).
    // Each crossing is monotonic in y, so testing the end lines proves the whole segment. False
    // (nothing added) when the segment needs the walk.
    bool whole_segment(s64 lo_y, s64 hi_y, bool upward, const EdgeStepper &a, const EdgeStepper &b)
    {
        const s64 factor = linear_span_factor(c, op);
        if (skip || factor == 0 || lo_y < -1024 || hi_y > 1023) return false;
        const s64 top = c.clip_y0, bottom = c.clip_y1;
        const s64 before_lo = upward ? lo_y : std::max({lo_y, top, bottom + 1});
        const s64 before_hi = upward ? std::min({hi_y, bottom, top - 1}) : hi_y;
        const s64 first = std::max(lo_y, top), last = std::min(hi_y, bottom);
        s64 widths = 0;
        if (first <= last) {
            // Two edges meet only at their shared vertex, on a vertex row, so their gap keeps one
            // sign across the segment (zero at most at an end).
            const bool a_left = crossing_gap(a, b, lo_y) + crossing_gap(a, b, hi_y) >= 0;
            Crossing left(a_left ? a : b, first), right(a_left ? b : a, first);
            const s64 left_first = left.q, x0 = c.clip_x0, x1 = (s64)c.clip_x1 + 1;
            widths = std::max<s64>(0, std::min(right.q, x1) - std::max(left.q, x0));
            for (s64 y = first; y < last; ++y) {
                left.next();
                right.next();
                widths += std::max<s64>(0, std::min(right.q, x1) - std::max(left.q, x0));
            }
            if (std::min(left_first, left.q) < -1024 || std::max(left_first, left.q) > 1023) return false;
        }
        sum += 2 * std::max<s64>(0, before_hi - before_lo + 1) + factor * widths;
        return true;
    }

    // Lines from first towards end (exclusive), upward or downward; false when refused.
    bool segment(s64 first, s64 end, bool upward)
    {
        if (upward ? first >= end : first <= end) return true;
        EdgeStepper *pair[3] = {};
        int spanning = 0;
        for (int p = 0; p < 3; ++p) {
            const int q = (p + 1) % 3;
            if ((first >= t.y[p]) != (first >= t.y[q])) pair[spanning++] = &edges[p];
        }
        const s64 lo_y = upward ? first : end + 1, hi_y = upward ? end - 1 : first;
        if (spanning == 2 && whole_segment(lo_y, hi_y, upward, *pair[0], *pair[1])) return true;
        // Local copies keep the two steppers in registers through the loop.
        EdgeStepper a = pair[0] ? *pair[0] : EdgeStepper{}, b = pair[1] ? *pair[1] : EdgeStepper{};
        bool refused = false;
        for (s64 y = first; upward ? y < end : y > end; y += upward ? 1 : -1) {
            const LineResult r = line(y, upward, spanning, &a, &b);
            if (r == LineResult::kRefused) refused = true;
            if (r != LineResult::kNext) break;
        }
        if (pair[0]) *pair[0] = a;
        if (pair[1]) *pair[1] = b;
        return !refused;
    }
};

// Cost of one triangle of the polygon in `vertices`: half 0 is vertices 0-2, half 1 vertices 1-3.
// Sets error 1 when no two edges span a line.
s64 polygon_cost(CommandState &c, int half)
{
    const u32 op = c.vertices[0] >> 24;
    const u32 stride = vertex_words(op);
    Triangle t{};
    for (int k = 0; k < 3; ++k) {
        const u32 position = c.vertices[1 + (half + k) * stride];
        t.x[k] = sign11(position) + c.offset_x;
        t.y[k] = sign11(position >> 16) + c.offset_y;
    }
    static const s64 kShading[4] = {0, 180, 288, 450}; // none, textured, gouraud, both
    const s64 base = (half == 0 ? 84 : 46) + kShading[textured(op) | gouraud(op) << 1];
    const s64 min_x = std::min({t.x[0], t.x[1], t.x[2]}), max_x = std::max({t.x[0], t.x[1], t.x[2]});
    const s64 min_y = std::min({t.y[0], t.y[1], t.y[2]}), max_y = std::max({t.y[0], t.y[1], t.y[2]});
    const bool collinear = (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]) == (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]);
    if (max_x - min_x > 1023 || max_y - min_y > 511 || collinear) return base;
    if (costs_by_span_widths(c, op, min_x, max_x, min_y, max_y))
        return base + linear_span_factor(c, op) * span_widths_sum(t);
    const s64 core_y = t.y[core_vertex(t)];
    const s64 mid = t.y[0] + t.y[1] + t.y[2] - min_y - max_y;
    PolygonWalk walk(c, t, op);
    const s64 upper = std::max(core_y, mid), lower = std::min(core_y, mid);
    const bool ok = walk.segment(core_y, upper, true) && walk.segment(upper, max_y, true) &&
                    walk.segment(core_y - 1, lower - 1, false) && walk.segment(lower - 1, min_y - 1, false);
    if (!ok) {
        c.error = kUnsupported;
        return 0;
    }
    return base + walk.sum;
}

u32 polyline_words(const CommandState &c, u32 index, u32 op)
{
    const u32 step = 1 + gouraud(op);
    u32 at = index + 3 + gouraud(op);
    while (at < c.queued) {
        if (is_terminator(c.queue[at])) return at + 1 - index;
        at += step;
    }
    return 0;
}

void take(CommandState &c, u32 words, u32 kind)
{
    c.dispatch.kind = kind;
    c.dispatch.word_count = words;
    std::memcpy(c.dispatch.words, c.queue, words * sizeof(u32));
    c.queued -= words;
    if (c.queued != 0) std::memmove(c.queue, c.queue + words, c.queued * sizeof(u32));
    std::memset(c.queue + c.queued, 0, words * sizeof(u32));
}

void charge(CommandState &c, s64 cost) { c.budget = (s32)std::max<s64>((s64)c.budget - cost, std::numeric_limits<s32>::min()); }

void apply_register_word(CommandState &c, u32 word)
{
    switch (word >> 24) {
    case 0xE1: c.texpage = word & 0x3FFF; break;
    case 0xE2: c.texture_window = word & 0xFFFFF; break;
    case 0xE3:
        c.clip_x0 = (s32)(word & 0x3FF);
        c.clip_y0 = (s32)((word >> 10) & 0x3FF);
        break;
    case 0xE4:
        c.clip_x1 = (s32)(word & 0x3FF);
        c.clip_y1 = (s32)((word >> 10) & 0x3FF);
        break;
    case 0xE5:
        c.offset_x = sign11(word);
        c.offset_y = sign11(word >> 11);
        break;
    case 0xE6: c.mask_bits = word & 3; break;
    default: break;
    }
}

void take_upload_word(CommandState &c)
{
    if (c.budget < 0) return;
    take(c, 1, 4);
    if (--c.transfer_words == 0) c.phase = kIdle;
}

void take_quad_half(CommandState &c)
{
    const u32 op = c.last_command, more = vertex_words(op), first = head_command_words(op);
    if (c.budget < 0 || c.queued < more) return;
    std::memcpy(c.vertices + first, c.queue, more * sizeof(u32));
    const s64 cost = polygon_cost(c, 1);
    if (c.error != kNoError) return;
    take(c, more, 3);
    c.dispatch.word_count = first + more;
    std::memcpy(c.dispatch.words, c.vertices, (first + more) * sizeof(u32));
    charge(c, cost);
    c.quad_count += 1;
    c.phase = kIdle;
}

void take_polyline_vertex(CommandState &c)
{
    if (c.budget < 0) return;
    if (is_terminator(c.queue[0])) {
        take(c, 1, 0);
        c.dispatch.word_count = 0;
        c.polyline_active = 0;
        return;
    }
    const u32 op = c.polyline_command, g = gouraud(op);
    if (c.queued < 1 + g) return;
    const u32 colour = c.queue[0], position = c.queue[g];
    const s64 cost = segment_cost(16, c.polyline_vertex, position);
    take(c, 1 + g, 1);
    u32 *w = c.dispatch.words;
    w[0] = op << 24 | c.polyline_colour;
    w[1] = c.polyline_vertex;
    if (g) w[2] = colour;
    w[2 + g] = position;
    c.dispatch.word_count = 3 + g;
    charge(c, cost);
    c.polyline_vertex = position;
    if (g) c.polyline_colour = colour & 0xFFFFFF;
}

bool polygon_allowed(const CommandState &c)
{
    return c.clip_y0 < 512 && c.clip_y1 < 512 &&
           (!interlaced_480(c.display_mode) || (c.texpage & 0x400) || c.interlace_draw_allowed);
}

void take_polygon(CommandState &c, u32 op)
{
    if (!polygon_allowed(c)) {
        c.error = kUnsupported;
        return;
    }
    const u32 words = head_command_words(op);
    std::memset(c.vertices, 0, sizeof c.vertices);
    std::memcpy(c.vertices, c.queue, words * sizeof(u32));
    if (textured(op)) {
        const u32 texcoord = c.vertices[2 + vertex_words(op)];
        c.texpage = (c.texpage & ~0x9FFu) | ((texcoord >> 16) & 0x1FF) | (((texcoord >> 27) & 1) << 11);
    }
    const s64 cost = polygon_cost(c, 0);
    if (c.error != kNoError) return;
    const bool quad = (op >> 3) & 1;
    take(c, words, quad ? 2 : 1);
    charge(c, cost);
    c.polygon_count += 1;
    if (quad) c.phase = kQuadHalf;
}

void take_line(CommandState &c, u32 op)
{
    const u32 g = gouraud(op);
    const u32 first = c.queue[0], second_position = c.queue[2 + g];
    charge(c, segment_cost(18, c.queue[1], second_position));
    take(c, 3 + g, 1);
    if (!((op >> 3) & 1)) return;
    c.polyline_active = 1;
    c.polyline_command = op;
    c.polyline_vertex = second_position;
    c.polyline_colour = (g ? c.dispatch.words[2] : first) & 0xFFFFFF;
}

void take_transfer(CommandState &c, u32 op)
{
    const u32 size = c.queue[2];
    take(c, 3, 1);
    charge(c, kSingleWordCost);
    c.transfer_words = (transfer_width(size) * transfer_height(size) + 1) >> 1;
    c.phase = op == 0xA0 ? kUpload : kDownload;
}

void take_decoded(CommandState &c, u32 op)
{
    const u32 words = head_command_words(op);
    if (c.budget < 0 || c.queued < words) return;
    if (is_polygon(op)) {
        take_polygon(c, op);
    } else if (is_line(op)) {
        take_line(c, op);
    } else if (op == 0x02) {
        charge(c, fill_cost(c, c.queue));
        take(c, words, 1);
    } else if (is_rectangle(op)) {
        charge(c, rectangle_cost(c, c.queue));
        take(c, words, 1);
    } else if (op == 0x80) {
        const u32 size = c.queue[3];
        charge(c, 2 + 2 * (s64)transfer_width(size) * transfer_height(size));
        take(c, words, 1);
    } else if (op == 0xA0 || op == 0xC0) {
        take_transfer(c, op);
    } else {
        apply_register_word(c, c.queue[0]);
        charge(c, kSingleWordCost);
        take(c, 1, 1);
    }
    if (c.error == kNoError) c.last_command = op;
}

} // namespace

void process_one(CommandState &c)
{
    if (c.queued == 0) return;
    if (c.phase == kUpload) return take_upload_word(c);
    if (c.phase == kQuadHalf) return take_quad_half(c);
    if (c.polyline_active) return take_polyline_vertex(c);
    const u32 op = c.queue[0] >> 24;
    if (c.phase == kIdle && (immediate_word(op) || (op >= 0xE3 && op <= 0xE5))) {
        apply_register_word(c, c.queue[0]);
        take(c, 1, 1);
        return;
    }
    take_decoded(c, op);
}

u32 queued_command_words(const CommandState &c, u32 index)
{
    const u32 head = c.queue[index], op = head >> 24;
    if (is_polygon(op)) return head_command_words(op) + (((op >> 3) & 1) ? vertex_words(op) : 0);
    if (is_line(op) && ((op >> 3) & 1)) return polyline_words(c, index, op);
    if (op == 0xA0) {
        if (index + 3 > c.queued) return 0;
        const u32 size = c.queue[index + 2];
        return 3 + ((transfer_width(size) * transfer_height(size) + 1) >> 1);
    }
    return head_command_words(op);
}

u32 head_threshold(const CommandState &c)
{
    const u32 op = c.queue[0] >> 24;
    if (op == 0x80 || op == 0xA0 || op == 0xC0) return 2;
    if (op == 0x00) return 1;
    if (op == 0x01 || op == 0xE1 || op == 0xE2 || op == 0xE6) return 2;
    if (is_polygon(op) || is_line(op)) return 1;
    if (is_rectangle(op)) return head_command_words(op) > 2 ? 3 : 2;
    if (op == 0x02) return 3;
    return 1;
}

} // namespace source_gpu
