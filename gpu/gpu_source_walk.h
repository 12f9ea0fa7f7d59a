// The triangle row walk of the reference-timing path, shared by the cost estimate of the FIFO
// model and the reference drawing, so that the rows charged are exactly the rows drawn. C++ only,
// for the GPU's own files.
#ifndef PSX_GPU_SOURCE_WALK_H
#define PSX_GPU_SOURCE_WALK_H

#include "core/psx_types.h"

namespace source_walk {

// An 11-bit signed wrap.
inline s32 wrap11(s64 v)
{
    return (s32)(((v + 1024) & 2047) - 1024);
}

// The leftmost vertex; ties go to vertex 1 over 0, 0 over 2 and 2 over 1.
inline int reference_vertex(const s32 xs[3])
{
    int ref = xs[1] <= xs[0] ? 1 : 0;
    if (xs[2] < xs[ref] || (xs[2] == xs[ref] && ref == 1)) ref = 2;
    return ref;
}

// Exact ceiling of a / b for b != 0.
inline s64 ceil_div(s64 a, s64 b)
{
    if (b < 0) {
        a = -a;
        b = -b;
    }
    const s64 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

struct Clip {
    s32 left, top, right, bottom; // inclusive
};

// What a row is to the caller: outside the clip rows, skipped by interlace, or a span of columns
// wlo .. wlo + length - 1 whose unwrapped left end is lo.
struct Row {
    enum Kind { kOutside, kSkipped, kSpan } kind;
    s32 y;
    s32 wlo, length, lo;
};

// The two edge crossings of row y; false when the row has fewer than two (never for the rows the
// walk visits of a proper triangle).
inline bool row_crossings(const s32 xs[3], const s32 ys[3], s32 y, s64 *lo, s64 *hi)
{
    static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    s64 found[2];
    int n = 0;
    for (const auto &e : kEdges) {
        const s64 xa = xs[e[0]], ya = ys[e[0]], xb = xs[e[1]], yb = ys[e[1]];
        if ((y >= ya) == (y >= yb)) continue;
        if (n < 2) found[n] = ceil_div((y - ya) * (xb - xa) + xa * (yb - ya), yb - ya);
        n++;
    }
    if (n < 2) return false;
    *lo = found[0] < found[1] ? found[0] : found[1];
    *hi = found[0] < found[1] ? found[1] : found[0];
    return true;
}

// Visits rows yMin .. yMax - 1 once each: downward from the reference vertex's row, then upward
// from the row above it, each pass in two runs split at the middle vertex's row. A row beyond the
// clip edge the pass is heading for ends its run; a row beyond the opposite edge is outside.
template <typename Visit>
void walk(const s32 xs[3], const s32 ys[3], const Clip &clip, int interlace, int field,
          Visit &&visit)
{
    const int ref = reference_vertex(xs);
    const s32 y_ref = ys[ref];
    s32 y_min = ys[0], y_max = ys[0];
    for (int i = 1; i < 3; i++) {
        if (ys[i] < y_min) y_min = ys[i];
        if (ys[i] > y_max) y_max = ys[i];
    }
    const s32 y_mid = ys[0] + ys[1] + ys[2] - y_min - y_max;
    auto row = [&](s32 y) {
        Row r{Row::kSpan, y, 0, 0, 0};
        if (interlace && (y & 1) == field) {
            r.kind = Row::kSkipped;
            visit(r);
            return;
        }
        s64 lo = 0, hi = 0;
        if (!row_crossings(xs, ys, y, &lo, &hi)) return;
        r.wlo = wrap11(lo);
        r.length = (s32)(hi - lo);
        r.lo = (s32)lo;
        visit(r);
    };
    auto run_down = [&](s32 from, s32 to_exclusive) {
        for (s32 y = from; y < to_exclusive; y++) {
            const s32 w = wrap11(y);
            if (w > clip.bottom) return;
            if (w < clip.top) visit(Row{Row::kOutside, y, 0, 0, 0});
            else row(y);
        }
    };
    auto run_up = [&](s32 from, s32 to_inclusive) {
        for (s32 y = from; y >= to_inclusive; y--) {
            const s32 w = wrap11(y);
            if (w < clip.top) return;
            if (w > clip.bottom) visit(Row{Row::kOutside, y, 0, 0, 0});
            else row(y);
        }
    };
    const s32 split_down = y_ref > y_mid ? y_ref : y_mid;
    const s32 split_up = y_ref < y_mid ? y_ref : y_mid;
    run_down(y_ref, split_down);
    run_down(split_down, y_max);
    run_up(y_ref - 1, split_up);
    run_up(split_up - 1, y_min);
}

} // namespace source_walk

#endif
