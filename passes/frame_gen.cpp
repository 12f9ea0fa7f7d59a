// Frame generation's policy: how many display slots a guest frame spans, how many generated frames
// fit the budget, when each is due and at which phase, and the four records that protect the game's
// own frame rate (breaker, cost model, ceiling, pace). Plain arithmetic on the caller's records.
// Then the camera: the rigid motion of each view between two recorded frames, the classification
// of the newer frame's vertices and their screen positions at any instant between the two.
#include "passes/frame_gen.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A guest frame lasting up to 1.5 % less than a whole number of display periods still spans that
// number: 59.94 Hz on a 60 Hz display is one slot, not two.
constexpr double kSlotTolerance = 0.985;
constexpr int kMaxSlots = 64;
constexpr double kNever = -1e30;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The slot count, or 0 for an argument that is not a positive finite number.
int slot_search(double interval, double refresh)
{
    if (!positive_finite(interval) || !positive_finite(refresh)) return 0;
    const double period_share = 1.0 / (interval * refresh);
    for (int i = 1; i < kMaxSlots; ++i)
        if (i * period_share >= kSlotTolerance) return i;
    return kMaxSlots;
}

} // namespace

u32 fg_hash(u32 seed, const u32 *words, u32 count)
{
    u32 h = seed;
    if (!words) return h;
    for (u32 i = 0; i < count; ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (words[i] >> shift) & 0xffu;
            h *= 16777619u;
        }
    }
    return h;
}

int fg_slots(double interval, double refresh) { return slot_search(interval, refresh); }

double fg_plan_hz(double interval, double refresh)
{
    const int slots = slot_search(interval, refresh);
    return slots ? slots / interval : refresh;
}

int fg_plan(int max_frames, double interval, double present_hz, double reserved, double cost, double factor)
{
    if (!positive_finite(interval) || !positive_finite(present_hz) || max_frames <= 0) return 0;
    const double slots = std::floor(present_hz * interval + 0.5);
    if (!(slots >= 2.0)) return 0;
    const double usable = interval * factor;
    double budget = usable;
    if (reserved > 0.0) budget -= reserved;
    if (!(budget > 0.0)) return 0;
    if (!(cost > 0.0)) return budget >= usable / 3.0 ? 1 : 0;
    const double affordable = std::floor(budget / cost);
    double frames = std::fmin(slots - 1.0, static_cast<double>(max_frames));
    if (affordable < frames) frames = affordable;
    return frames > 0.0 ? static_cast<int>(frames) : 0;
}

double fg_step_s(int frames, double interval, double rate)
{
    if (rate > 0.0) return 1.0 / rate;
    if (frames <= 0 || !(interval > 0.0)) return interval > 0.0 ? interval : 0.0;
    return interval / (frames + 1.0);
}

u64 fg_next_due(u64 previous_due, u64 now, u64 period)
{
    const bool keeps_cadence = previous_due != 0 && now >= previous_due && now - previous_due < period / 2;
    return (keeps_cadence ? previous_due : now) + period;
}

double fg_clock_phase(u64 elapsed, u64 step, u64 interval)
{
    if (interval == 0) return 0.0;
    const double phase = static_cast<double>(elapsed + step) / static_cast<double>(interval);
    return phase >= kSlotTolerance ? 0.0 : phase;
}

/* ---- Circuit breaker ---- */

void fg_breaker_init(FgBreaker *b, double base, double maximum, double window)
{
    if (!b) return;
    *b = FgBreaker{kNever, 0.0, kNever, base, maximum, window, 0, nullptr};
}

void fg_breaker_trip(FgBreaker *b, const char *reason, double now)
{
    if (!b) return;
    ++b->trips;
    b->reason = reason;
    // A clock that is not a number would block generation for good.
    if (!std::isfinite(now) || now < b->blocked_until) return;
    const bool retrip = b->backoff > 0.0 && b->window >= now - b->last_block_end;
    b->backoff = retrip ? std::fmin(b->backoff * 2.0, b->maximum) : b->base;
    b->blocked_until = b->last_block_end = now + b->backoff;
}

int fg_breaker_open(const FgBreaker *b, double now) { return b && now >= b->blocked_until ? 1 : 0; }

/* ---- Cost of one generated frame ---- */

void fg_cost_init(FgCostModel *m, double initial_backoff, double maximum_backoff)
{
    if (!m) return;
    *m = FgCostModel{};
    m->over_since = -1.0;
    m->backoff = m->initial_backoff = initial_backoff;
    m->max_backoff = maximum_backoff;
}

void fg_cost_cold(FgCostModel *m, int samples)
{
    if (m && samples > m->cold_left) m->cold_left = samples;
}

void fg_cost_add(FgCostModel *m, double sample, double budget)
{
    if (!m || !positive_finite(sample)) return;
    if (m->cold_left > 0) {
        ++m->cold_discarded;
        --m->cold_left;
        return;
    }
    ++m->samples;
    if (m->suspended) {
        // The probe's cost replaces the estimate outright; a probe still over budget waits longer.
        m->suspended = 0;
        m->estimate = sample;
        m->backoff = budget > 0.0 && sample > budget ? std::fmin(m->backoff * 2.0, m->max_backoff)
                                                     : m->initial_backoff;
    } else if (m->estimate > 0.0) {
        const double taken = m->clamp ? std::fmin(sample, 4.0 * m->estimate) : sample;
        m->estimate = 0.8 * m->estimate + 0.2 * taken;
    } else {
        m->estimate = sample;
    }
    if (budget <= 0.0 || budget >= m->estimate) m->over_since = -1.0;
}

double fg_cost_estimate(FgCostModel *m, double now, double budget)
{
    if (!m || !(m->estimate > 0.0)) return 0.0;
    if (m->suspended) {
        if (now - m->suspended_at < m->backoff) return m->estimate;
        m->suspended = 0;
        m->over_since = now;
    }
    if (budget > 0.0 && m->estimate > budget) {
        if (m->over_since < 0.0) {
            m->over_since = now;
            return m->estimate;
        }
        if (now - m->over_since >= m->backoff) {
            // Planning as if the cost were unknown lets one probe frame through.
            ++m->probes;
            m->suspended = 1;
            m->suspended_at = m->over_since = now;
            return 0.0;
        }
        return m->estimate;
    }
    m->over_since = -1.0;
    return m->estimate;
}

/* ---- Ceiling of generated frames per guest frame ---- */

void fg_ceiling_init(FgCeiling *c, int frames, double step)
{
    if (!c) return;
    *c = FgCeiling{frames, frames, kNever, step};
}

void fg_ceiling_trip(FgCeiling *c, int frames, double now)
{
    if (!c || frames <= 0 || !std::isfinite(now)) return;
    const int candidate = frames - 1 > 1 ? frames - 1 : 1;
    if (candidate < c->current) c->current = candidate;
    c->last_step = now;
}

int fg_ceiling_get(FgCeiling *c, double now)
{
    if (!c) return 0;
    while (c->current < c->maximum && now - c->last_step >= c->step) {
        ++c->current;
        c->last_step = c->last_step == kNever ? now : c->last_step + c->step;
    }
    return c->current;
}

/* ---- Guest-frame pacing ---- */

int fg_pace_note(FgPace *p, double now, double interval, double tolerance)
{
    if (!p || !(interval > 0.0)) return 0;
    if (!p->armed) {
        p->armed = 1;
        p->expected = now + interval;
        return 0;
    }
    const double expected = p->expected;
    const int late = now > expected + tolerance ? 1 : 0;
    // A late frame, or one early by more than an interval, re-arms from now; otherwise the cadence holds.
    p->expected = interval + (late || now < expected - interval ? now : expected);
    return late;
}

/* ---- Recorded triangle lists ---- */

namespace {

constexpr u32 kFirstPrims = 1024;

} // namespace

int fg_prims_add(FgPrimList *list, const FgPrim *prim)
{
    if (!list || !prim) return 0;
    if (list->count == list->capacity) {
        const u32 next = list->capacity ? list->capacity * 2 : kFirstPrims;
        if (next <= list->capacity) return 0;
        void *grown = std::realloc(list->items, static_cast<size_t>(next) * sizeof(FgPrim));
        if (!grown) return 0;
        list->items = static_cast<FgPrim *>(grown);
        list->capacity = next;
    }
    list->items[list->count++] = *prim;
    return 1;
}

void fg_prims_reset(FgPrimList *list)
{
    if (list) list->count = 0;
}

void fg_prims_free(FgPrimList *list)
{
    if (!list) return;
    std::free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

/* ---- Camera fit ---- */

namespace {

constexpr const char *kTooManyViews = "too many views";
constexpr const char *kNoProjections = "no projections";
constexpr const char *kFewPairs = "few pairs";
constexpr const char *kNoConsistentCamera = "no consistent camera";
constexpr const char *kFewInliers = "few inliers";
constexpr const char *kTurnedTooFar = "camera turned too far";
constexpr const char *kMovedTooFar = "camera moved too far";
constexpr const char *kOutOfMemory = "out of memory";

constexpr u32 kMaxViews = 4;
constexpr u32 kSampleSeed = 0x9E3779B9u;
constexpr int kJacobiSweeps = 50;
constexpr int kHistogramBins = 64;

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T> using Heap = std::unique_ptr<T[], FreeDeleter>;

// Temporary buffers come from malloc so that a refusal is an answer, not an exception.
template <typename T> Heap<T> heap_array(size_t count)
{
    return Heap<T>(static_cast<T *>(std::malloc(count ? count * sizeof(T) : 1)));
}

// One source vertex of a view: its identity, view-space position and projection distance.
struct SrcItem {
    u32 id;
    float x, y, z, h;
};

// A source seen in both frames, with the square of its inlier tolerance.
struct SrcPair {
    u32 id;
    double a[3], b[3];
    double h, tol2;
};

struct Motion {
    double q[4];
    double r[9];
    double t[3];
};

// What fitting one view hands back: its correspondences and which fit the final motion.
struct ViewPairs {
    Heap<SrcPair> pairs;
    Heap<u8> inlier;
    u32 count = 0;
};

bool is_3d(const FgPrim &p) { return (p.src_id[0] | p.src_id[1] | p.src_id[2]) != 0; }

// A finite float as an unsigned number of the same order; both zeros map to one value, as they
// compare equal.
u32 order_bits(float v)
{
    u32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x7FFFFFFFu) == 0) bits = 0;
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

bool same_place(const SrcItem &l, const SrcItem &r)
{
    return l.id == r.id && l.x == r.x && l.y == r.y && l.z == r.z;
}

u32 place_hash(const SrcItem &it)
{
    u32 h = it.id * 0x9E3779B1u;
    for (const float v : {it.x, it.y, it.z}) h = (h ^ order_bits(v)) * 0x85EBCA77u;
    return h ^ h >> 15;
}

// An item's place in the sort order: id and x, then y and z, with its index.
struct SortKey {
    u64 id_x, y_z;
    u32 index;
};

// Keeps one item of each place (id, x, y, z), the one of least distance and, among those, the
// first, so the kept one never depends on the order of the list; then sorts what is left by id, x,
// y, z. Repeats go first, through a hash table, since every shared vertex repeats several times
// and sorting the repeats cost more than finding them.
bool sort_unique(Heap<SrcItem> *items, u32 used, u32 *count)
{
    u32 size = 64;
    while (size < 2 * used) size *= 2;
    Heap<u32> table = heap_array<u32>(size);
    Heap<SortKey> keys = heap_array<SortKey>(used);
    Heap<SrcItem> sorted = heap_array<SrcItem>(used);
    if (!table || !keys || !sorted) return false;
    constexpr u32 kFree = ~0u;
    std::memset(table.get(), 0xFF, size * sizeof(u32));
    const SrcItem *in = items->get();
    u32 unique = 0;
    for (u32 i = 0; i < used; ++i) {
        u32 slot = place_hash(in[i]) & (size - 1);
        while (table[slot] != kFree && !same_place(in[table[slot]], in[i])) slot = (slot + 1) & (size - 1);
        if (table[slot] == kFree) {
            table[slot] = i;
            keys[unique++].index = i;
        } else if (order_bits(in[i].h) < order_bits(in[table[slot]].h)) {
            table[slot] = i;
        }
    }
    // The table holds each place's winner; the keys still name the first item of each place.
    for (u32 k = 0; k < unique; ++k) {
        const SrcItem &first = in[keys[k].index];
        u32 slot = place_hash(first) & (size - 1);
        while (!same_place(in[table[slot]], first)) slot = (slot + 1) & (size - 1);
        const SrcItem &it = in[table[slot]];
        keys[k] = SortKey{static_cast<u64>(it.id) << 32 | order_bits(it.x),
                          static_cast<u64>(order_bits(it.y)) << 32 | order_bits(it.z), table[slot]};
    }
    std::sort(keys.get(), keys.get() + unique, [](const SortKey &l, const SortKey &r) {
        return l.id_x != r.id_x ? l.id_x < r.id_x : l.y_z < r.y_z;
    });
    for (u32 k = 0; k < unique; ++k) sorted[k] = in[keys[k].index];
    items->swap(sorted);
    *count = unique;
    return true;
}

// The view's source vertices sorted and without repeats; false when memory runs out. A position or
// distance that is not finite cannot be ordered or fitted, so such a vertex counts as sourceless.
bool gather(const FgPrimList &list, u32 view_id, Heap<SrcItem> *items, u32 *count)
{
    u32 n = 0;
    for (u32 i = 0; i < list.count; ++i)
        if (list.items[i].view_id == view_id)
            for (int k = 0; k < 3; ++k) n += list.items[i].src_id[k] != 0;
    *items = heap_array<SrcItem>(n);
    if (!*items) return false;
    SrcItem *out = items->get();
    u32 used = 0;
    for (u32 i = 0; i < list.count; ++i) {
        const FgPrim &p = list.items[i];
        if (p.view_id != view_id) continue;
        for (int k = 0; k < 3; ++k) {
            const SrcItem item{p.src_id[k], p.pos[3 * k], p.pos[3 * k + 1], p.pos[3 * k + 2], p.h[k]};
            if (item.id && std::isfinite(item.x) && std::isfinite(item.y) && std::isfinite(item.z) &&
                std::isfinite(item.h))
                out[used++] = item;
        }
    }
    return sort_unique(items, used, count);
}

double distance3(const double a[3], const double b[3])
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void item_position(const SrcItem &item, double out[3])
{
    out[0] = item.x;
    out[1] = item.y;
    out[2] = item.z;
}

// Pairs each B item with the nearest A item of the same source, unless a second one is nearly as
// near: a source drawn twice in A (a mesh instanced twice) says nothing about which copy moved where.
u32 pair_up(const SrcItem *a, u32 na, const SrcItem *b, u32 nb, SrcPair *out)
{
    u32 kept = 0;
    for (u32 i = 0; i < nb; ++i) {
        double bp[3];
        item_position(b[i], bp);
        const SrcItem *first = std::lower_bound(a, a + na, b[i].id,
                                                [](const SrcItem &item, u32 id) { return item.id < id; });
        const SrcItem *nearest = nullptr;
        double d1 = 0.0, d2 = 0.0;
        u32 candidates = 0;
        for (const SrcItem *c = first; c < a + na && c->id == b[i].id; ++c, ++candidates) {
            double ap[3];
            item_position(*c, ap);
            const double d = distance3(ap, bp);
            if (candidates == 0) {
                d1 = d;
                nearest = c;
            } else if (d < d1) {
                d2 = d1;
                d1 = d;
                nearest = c;
            } else if (candidates == 1 || d < d2) {
                d2 = d;
            }
        }
        if (!nearest || (candidates > 1 && d1 > 0.5 * d2)) continue;
        SrcPair &pair = out[kept++];
        pair.id = b[i].id;
        item_position(*nearest, pair.a);
        std::memcpy(pair.b, bp, sizeof bp);
        pair.h = b[i].h;
    }
    return kept;
}

// Inlined: the sampling rotates every pair for every model, the placement every vertex.
[[gnu::always_inline]] inline void rotate(const double r[9], const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}

[[gnu::always_inline]] inline void rotate_transposed(const double r[9], const double v[3], double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
}

// The eigenvector of the symmetric 4x4 matrix's largest eigenvalue, by cyclic Jacobi rotations,
// normalised with w >= 0; false when it comes out zero.
bool largest_eigenvector(double a[4][4], double out[4])
{
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                if (p != q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
                // The rotation was chosen to zero this pair; left to rounding it would stay at the
                // noise of the diagonal and the sweeps would never end early.
                a[p][q] = a[q][p] = 0.0;
                for (int k = 0; k < 4; ++k) {
                    const double kp = v[k][p], kq = v[k][q];
                    v[k][p] = c * kp - s * kq;
                    v[k][q] = s * kp + c * kq;
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    double norm = 0.0;
    for (int i = 0; i < 4; ++i) norm += v[i][best] * v[i][best];
    norm = std::sqrt(norm);
    if (!(norm > 0.0)) return false;
    const double sign = v[0][best] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i) out[i] = sign * v[i][best] / norm;
    return true;
}

// Horn's closed-form absolute orientation over the pairs each() visits; false without a rotation.
template <typename Each> bool horn(Each each, Motion *m)
{
    double ca[3] = {}, cb[3] = {}, n = 0.0;
    each([&](const SrcPair &p) {
        for (int k = 0; k < 3; ++k) {
            ca[k] += p.a[k];
            cb[k] += p.b[k];
        }
        n += 1.0;
    });
    if (n == 0.0) return false;
    for (int k = 0; k < 3; ++k) {
        ca[k] /= n;
        cb[k] /= n;
    }
    double s[3][3] = {};
    each([&](const SrcPair &p) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] += (p.a[i] - ca[i]) * (p.b[j] - cb[j]);
    });
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2];
    const double zx = s[2][0], zy = s[2][1], zz = s[2][2];
    double nm[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                       {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                       {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                       {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    if (!largest_eigenvector(nm, m->q)) return false;
    q_to_m(m->q, m->r);
    double rc[3];
    rotate(m->r, ca, rc);
    for (int k = 0; k < 3; ++k) m->t[k] = cb[k] - rc[k];
    return true;
}

// The tolerance is that many screen pixels at the B position's depth, in view-space units; the
// fit sets it once per pair, the sampling asks it for every model.
double inlier_tolerance2(const SrcPair &p, double tolerance)
{
    const double depth = std::fabs(p.b[2]), h = p.h;
    const double tol = tolerance * (depth > 1.0 ? depth : 1.0) / (h > 1.0 ? h : 1.0);
    return tol * tol;
}

// The pairs' positions and tolerances by column, so that two pairs are tested at once.
struct PairColumns {
    Heap<double> block;
    const double *a[3], *b[3], *tol2;
};

bool make_columns(const SrcPair *pairs, u32 count, PairColumns *cols)
{
    cols->block = heap_array<double>(7ull * count);
    if (!cols->block) return false;
    double *column = cols->block.get();
    for (int c = 0; c < 3; ++c) {
        for (u32 i = 0; i < count; ++i) column[i] = pairs[i].a[c];
        cols->a[c] = column;
        column += count;
        for (u32 i = 0; i < count; ++i) column[i] = pairs[i].b[c];
        cols->b[c] = column;
        column += count;
    }
    for (u32 i = 0; i < count; ++i) column[i] = pairs[i].tol2;
    cols->tol2 = column;
    return true;
}

bool is_inlier(const Motion &m, const PairColumns &cols, u32 i)
{
    const double a[3] = {cols.a[0][i], cols.a[1][i], cols.a[2][i]};
    double moved[3];
    rotate(m.r, a, moved);
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = moved[k] + m.t[k] - cols.b[k][i];
        d2 += d * d;
    }
    return d2 < cols.tol2[i];
}

// The same arithmetic as is_inlier in the same order, on two pairs at once: the sampling tests
// every pair against every model, and the answers must not depend on the width.
u32 classify(const Motion &m, const PairColumns &cols, u32 count, u8 *inlier)
{
    __m128d r[9], t[3];
    for (int k = 0; k < 9; ++k) r[k] = _mm_set1_pd(m.r[k]);
    for (int k = 0; k < 3; ++k) t[k] = _mm_set1_pd(m.t[k]);
    u32 n = 0, i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d a[3] = {_mm_loadu_pd(cols.a[0] + i), _mm_loadu_pd(cols.a[1] + i), _mm_loadu_pd(cols.a[2] + i)};
        __m128d d2 = _mm_setzero_pd();
        for (int k = 0; k < 3; ++k) {
            const __m128d moved = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r[3 * k], a[0]), _mm_mul_pd(r[3 * k + 1], a[1])),
                                             _mm_mul_pd(r[3 * k + 2], a[2]));
            const __m128d d = _mm_sub_pd(_mm_add_pd(moved, t[k]), _mm_loadu_pd(cols.b[k] + i));
            d2 = _mm_add_pd(d2, _mm_mul_pd(d, d));
        }
        const int in = _mm_movemask_pd(_mm_cmplt_pd(d2, _mm_loadu_pd(cols.tol2 + i)));
        if (inlier) {
            inlier[i] = static_cast<u8>(in & 1);
            inlier[i + 1] = static_cast<u8>(in >> 1);
        }
        n += static_cast<u32>((in & 1) + (in >> 1));
    }
    for (; i < count; ++i) {
        const bool in = is_inlier(m, cols, i);
        if (inlier) inlier[i] = in ? 1 : 0;
        n += in;
    }
    return n;
}

u32 lcg_step(u32 s) { return s * 1664525u + 1013904223u; }

// The motion of the three-pair model that explains the most pairs; false when none explains three.
bool sample_models(const SrcPair *pairs, const PairColumns &cols, u32 count, const FgCamParams &params,
                   Motion *best)
{
    u32 state = count ^ kSampleSeed, best_inliers = 0;
    for (s32 it = 0; it < params.iterations; ++it) {
        u32 pick[3];
        for (u32 &index : pick) {
            state = lcg_step(state);
            index = (state >> 8) % count;
        }
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
        Motion m;
        const auto three = [&](auto visit) {
            for (u32 index : pick) visit(pairs[index]);
        };
        if (!horn(three, &m)) continue;
        const u32 inliers = classify(m, cols, count, nullptr);
        if (inliers > best_inliers) {
            best_inliers = inliers;
            *best = m;
        }
    }
    return best_inliers >= 3;
}

// The depth half the view's B sources lie in front of, to the histogram's resolution.
double median_depth(const SrcItem *items, u32 count)
{
    if (count == 0) return 0.0;
    double lo = items[0].z, hi = items[0].z;
    for (u32 i = 1; i < count; ++i) {
        lo = std::fmin(lo, items[i].z);
        hi = std::fmax(hi, items[i].z);
    }
    if (lo == hi) return lo;
    u32 bins[kHistogramBins] = {};
    for (u32 i = 0; i < count; ++i) {
        const int bin = static_cast<int>((items[i].z - lo) / (hi - lo) * 63.999);
        ++bins[std::clamp(bin, 0, kHistogramBins - 1)];
    }
    u32 running = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        running += bins[i];
        if (2 * static_cast<u64>(running) >= count) return lo + (i + 0.5) * (hi - lo) / kHistogramBins;
    }
    return hi;
}

// Fits one view; its message, or null on success. The correspondences and their inlier flags are
// handed back whatever the outcome.
const char *fit_view(const FgPrimList &a, const FgPrimList &b, const FgCamParams &params, FgViewFit *view,
                     ViewPairs *out)
{
    Heap<SrcItem> items_a, items_b;
    u32 na = 0, nb = 0;
    if (!gather(b, view->view_id, &items_b, &nb) || !gather(a, view->view_id, &items_a, &na)) return kOutOfMemory;
    view->unique_sources = nb;
    out->pairs = heap_array<SrcPair>(nb);
    out->inlier = heap_array<u8>(nb);
    if (!out->pairs || !out->inlier) return kOutOfMemory;
    const u32 count = pair_up(items_a.get(), na, items_b.get(), nb, out->pairs.get());
    out->count = view->pairs = count;
    std::memset(out->inlier.get(), 0, nb);
    if (count < params.min_pairs || count == 0) return kFewPairs;
    if (params.iterations < 1) return kNoConsistentCamera;
    SrcPair *pairs = out->pairs.get();
    for (u32 i = 0; i < count; ++i) pairs[i].tol2 = inlier_tolerance2(pairs[i], params.inlier_tolerance);
    PairColumns cols;
    if (!make_columns(pairs, count, &cols)) return kOutOfMemory;
    Motion best;
    if (!sample_models(pairs, cols, count, params, &best)) return kNoConsistentCamera;
    u8 *inlier = out->inlier.get();
    for (int round = 0; round < 2; ++round) {
        if (classify(best, cols, count, inlier) <= 2) continue;
        Motion refined;
        const auto inliers = [&](auto visit) {
            for (u32 i = 0; i < count; ++i)
                if (inlier[i]) visit(pairs[i]);
        };
        if (horn(inliers, &refined)) best = refined;
    }
    view->inliers = classify(best, cols, count, inlier);
    std::memcpy(view->q, best.q, sizeof view->q);
    std::memcpy(view->t, best.t, sizeof view->t);
    const double median = median_depth(items_b.get(), nb);
    const double moved = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (view->inliers < params.min_inlier_fraction * count || view->inliers < params.min_pairs) return kFewInliers;
    if (2.0 * std::acos(std::fmin(1.0, std::fabs(best.q[0]))) > params.max_turn) return kTurnedTooFar;
    if (median > 0.0 && moved > median * params.max_move_factor) return kMovedTooFar;
    return nullptr;
}

void clear_place(FgVertPlace *place) { *place = FgVertPlace{0, -1, 0, {0.0f, 0.0f, 0.0f}}; }

// The index of the view among the fit's, or -1.
int view_index(const FgCamFit &fit, u32 view_id)
{
    for (u32 v = 0; v < fit.views; ++v)
        if (fit.view[v].view_id == view_id) return static_cast<int>(v);
    return -1;
}

// B's views in order of first appearance; the message when there are none or too many.
const char *find_views(const FgPrimList &b, FgCamFit *fit, u32 triangles[kMaxViews])
{
    for (u32 i = 0; i < b.count; ++i) {
        const FgPrim &p = b.items[i];
        if (!is_3d(p)) continue;
        int v = view_index(*fit, p.view_id);
        if (v < 0) {
            if (fit->views == kMaxViews) return kTooManyViews;
            v = static_cast<int>(fit->views++);
            fit->view[v].view_id = p.view_id;
            std::memcpy(fit->view[v].rect, p.view, sizeof p.view);
        }
        ++triangles[v];
    }
    return fit->views ? nullptr : kNoProjections;
}

// The view's pairs by place (id and B position), for looking up every vertex of B.
struct PairIndex {
    const SrcPair *pairs;
    u32 count;
    Heap<u32> table;
    u32 mask;
};

SrcItem pair_place(const SrcPair &pair)
{
    return SrcItem{pair.id, static_cast<float>(pair.b[0]), static_cast<float>(pair.b[1]),
                   static_cast<float>(pair.b[2]), 0.0f};
}

bool index_pairs(const ViewPairs &vp, PairIndex *index)
{
    u32 size = 64;
    while (size < 2 * vp.count) size *= 2;
    index->pairs = vp.pairs.get();
    index->count = vp.count;
    index->table = heap_array<u32>(size);
    index->mask = size - 1;
    if (!index->table) return false;
    std::memset(index->table.get(), 0xFF, size * sizeof(u32));
    for (u32 i = 0; i < vp.count; ++i) {
        u32 slot = place_hash(pair_place(index->pairs[i])) & index->mask;
        while (index->table[slot] != ~0u) slot = (slot + 1) & index->mask;
        index->table[slot] = i;
    }
    return true;
}

// The pair at the vertex's place, or null. A position that is not a number matches nothing by
// hash; the ordered search keeps its answer for such a vertex as it always was.
const SrcPair *find_pair(const PairIndex &index, const SrcItem &vertex)
{
    const SrcPair *pairs = index.pairs, *end = pairs + index.count;
    if (std::isnan(vertex.x) || std::isnan(vertex.y) || std::isnan(vertex.z)) {
        const SrcPair key{vertex.id, {}, {vertex.x, vertex.y, vertex.z}, 0.0, 0.0};
        const auto less = [](const SrcPair &l, const SrcPair &r) {
            if (l.id != r.id) return l.id < r.id;
            for (int c = 0; c < 3; ++c)
                if (l.b[c] != r.b[c]) return l.b[c] < r.b[c];
            return false;
        };
        const SrcPair *found = std::lower_bound(pairs, end, key, less);
        return found == end || less(key, *found) ? nullptr : found;
    }
    for (u32 slot = place_hash(vertex) & index.mask; index.table[slot] != ~0u; slot = (slot + 1) & index.mask)
        if (same_place(pair_place(pairs[index.table[slot]]), vertex)) return pairs + index.table[slot];
    return nullptr;
}

// Every source vertex of a fitted view follows the camera unless its correspondence missed the
// motion while staying near its old place: then it is an object moving on its own. False when
// memory runs out.
bool place_view(const FgPrimList &b, const FgCamParams &params, const ViewPairs &vp, u32 view_id, s8 v,
                FgVertPlace *places)
{
    PairIndex index;
    if (!index_pairs(vp, &index)) return false;
    for (u32 i = 0; i < b.count; ++i) {
        const FgPrim &p = b.items[i];
        if (p.view_id != view_id) continue;
        for (int k = 0; k < 3; ++k) {
            if (!p.src_id[k]) continue;
            FgVertPlace &place = places[3 * i + k];
            place.status = 1;
            place.view = v;
            const SrcItem vertex{p.src_id[k], p.pos[3 * k], p.pos[3 * k + 1], p.pos[3 * k + 2], 0.0f};
            const SrcPair *found = find_pair(index, vertex);
            if (!found) continue;
            place.has_pair = 1;
            if (vp.inlier[found - vp.pairs.get()]) continue;
            const double b_pos[3] = {vertex.x, vertex.y, vertex.z};
            const double follow = std::fabs(b_pos[2]) * params.object_follow + 1.0;
            if (distance3(found->a, b_pos) < follow) {
                place.status = 2;
                for (int c = 0; c < 3; ++c) place.other[c] = static_cast<float>(found->a[c]);
            }
        }
    }
    return true;
}

// Vertices the fit could not place but that share a triangle with placed ones follow them.
void mark_neighbours(const FgPrimList &b, FgVertPlace *places)
{
    for (u32 i = 0; i < b.count; ++i) {
        FgVertPlace *tri = places + 3 * i;
        if (tri[0].status != 2 && tri[1].status != 2 && tri[2].status != 2) continue;
        for (int k = 0; k < 3; ++k)
            if (tri[k].status == 1 && !tri[k].has_pair) tri[k].status = 3;
    }
    for (u32 i = 0; i < b.count; ++i) {
        FgVertPlace *tri = places + 3 * i;
        const int placed = (tri[0].status != 0) + (tri[1].status != 0) + (tri[2].status != 0);
        if (placed == 0 || placed == 3) continue;
        const s8 view = tri[2].view >= 0 ? tri[2].view : tri[1].view >= 0 ? tri[1].view : tri[0].view;
        for (int k = 0; k < 3; ++k) {
            if (tri[k].status != 0 || b.items[i].src_id[k]) continue;
            tri[k].status = 3;
            tri[k].view = view;
        }
    }
}

void count_statuses(FgCamFit *fit, const FgVertPlace *places, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        switch (places[i].status) {
        case 1: ++fit->camera; break;
        case 2: ++fit->object; break;
        case 3: ++fit->neighbour; break;
        default: ++fit->unchanged; break;
        }
    }
}

} // namespace

void q_to_m(const double q[4], double m[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

void fg_cam_defaults(FgCamParams *params)
{
    if (params) *params = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

int fg_cam_fit(const FgPrimList *a, const FgPrimList *b, const FgCamParams *params, FgCamFit *fit,
               FgVertPlace *places)
{
    if (!fit) return 0;
    static const FgPrimList kEmpty{};
    FgCamParams defaults;
    fg_cam_defaults(&defaults);
    const FgPrimList &la = a ? *a : kEmpty;
    const FgPrimList &lb = b && places ? *b : kEmpty;
    const FgCamParams &p = params ? *params : defaults;
    *fit = FgCamFit{};
    fit->hold_small_views = p.hold_small_views;
    fit->prims = lb.count;
    const u32 slots = 3 * lb.count;
    for (u32 i = 0; i < slots; ++i) clear_place(&places[i]);

    u32 triangles[kMaxViews] = {};
    fit->message = find_views(lb, fit, triangles);
    if (fit->message) {
        fit->unchanged = slots;
        return 0;
    }
    bool failed = false, any_fitted = false;
    for (u32 v = 0; v < fit->views; ++v) {
        FgViewFit &view = fit->view[v];
        ViewPairs vp;
        view.message = fit_view(la, lb, p, &view, &vp);
        if (view.message == kOutOfMemory) {
            failed = true;
            fit->message = kOutOfMemory;
            break;
        }
        if (view.message) {
            // A few stray triangles of a small view do not spoil the whole picture.
            if (triangles[v] >= p.min_pairs && !failed) {
                failed = true;
                fit->message = view.message;
            }
            continue;
        }
        if (!place_view(lb, p, vp, view.view_id, static_cast<s8>(v), places)) {
            failed = true;
            fit->message = kOutOfMemory;
            break;
        }
        view.success = 1;
        any_fitted = true;
    }
    if (failed && (fit->message == kOutOfMemory || !p.partial_views || !any_fitted)) {
        for (u32 i = 0; i < slots; ++i) clear_place(&places[i]);
    } else {
        fit->verdict = 1;
    }
    mark_neighbours(lb, places);
    count_statuses(fit, places, slots);
    return fit->verdict;
}

/* ---- Placement ---- */

namespace {

constexpr float kCellPixels = 16.0f;
constexpr int kCellMin = -64, kCellMax = 128;
constexpr u32 kMaxEdgeCells = 4096;
constexpr float kSnapPixels = 0.75f;
constexpr u32 kHashY = 19349663u, kHashX = 73856093u;
constexpr float kSmallViewShare = 0.15f;

// The view's rotation carried the fraction t of the way: t = 0 is the identity, t = 1 the whole.
void partial_quaternion(const double q[4], double t, double out[4])
{
    const double w = q[0];
    const double theta = std::acos(std::fmin(1.0, std::fabs(w)));
    const double s = std::sqrt(std::fmax(0.0, 1.0 - w * w));
    if (!(s > 1e-9)) {
        out[0] = 1.0;
        out[1] = out[2] = out[3] = 0.0;
        return;
    }
    const double sigma = w < 0.0 ? -1.0 : 1.0, st = std::sin(theta * t);
    out[0] = std::cos(theta * t);
    for (int k = 1; k < 4; ++k) out[k] = sigma * q[k] / s * st;
}

// One view's motion at the fraction: R, R_t, T and t.T.
struct ViewStep {
    double r[9], rt[9], t[3], tt[3];
};

void view_step(const FgViewFit &view, double t, ViewStep *step)
{
    double qt[4];
    q_to_m(view.q, step->r);
    partial_quaternion(view.q, t, qt);
    q_to_m(qt, step->rt);
    for (int k = 0; k < 3; ++k) {
        step->t[k] = view.t[k];
        step->tt[k] = t * view.t[k];
    }
}

bool valid_view(const FgCamFit &fit, s8 view) { return view >= 0 && static_cast<u32>(view) < fit.views; }

struct Displacements {
    float *dx, *dy;
    u32 near_clamps = 0, guessed = 0;
};

// Where the camera (or an object's own path) puts a vertex at the fraction, as a screen offset from
// its recorded place. A vertex the path would carry to within a quarter of its depth or 16 units of
// the eye is held there: projecting nearer blows it up across the screen.
void displace(const FgPrimList &list, const FgCamFit &fit, const FgVertPlace *places, const ViewStep *steps,
              double t, Displacements *d)
{
    for (u32 i = 0; i < list.count; ++i) {
        const FgPrim &prim = list.items[i];
        for (int k = 0; k < 3; ++k) {
            const u32 slot = 3 * i + k;
            d->dx[slot] = d->dy[slot] = 0.0f;
            const FgVertPlace &place = places[slot];
            const double p[3] = {prim.pos[3 * k], prim.pos[3 * k + 1], prim.pos[3 * k + 2]};
            if (!(p[2] >= 1.0)) continue;
            double moved[3];
            if (place.status == 2) {
                for (int c = 0; c < 3; ++c) moved[c] = place.other[c] + (p[c] - place.other[c]) * t;
            } else if (place.status == 1 && valid_view(fit, place.view)) {
                const ViewStep &s = steps[place.view];
                double back[3], undone[3];
                for (int c = 0; c < 3; ++c) back[c] = p[c] - s.t[c];
                rotate_transposed(s.r, back, undone);
                rotate(s.rt, undone, moved);
                for (int c = 0; c < 3; ++c) moved[c] += s.tt[c];
            } else {
                continue;
            }
            // p[2] is at least 1 here, so no NaN asks for fmax's care.
            const double nearest = 0.25 * p[2] > 16.0 ? 0.25 * p[2] : 16.0;
            if (moved[2] < nearest) {
                moved[2] = nearest;
                ++d->near_clamps;
            }
            const double h = prim.h[k];
            d->dx[slot] = static_cast<float>(moved[0] * h / moved[2] - p[0] * h / p[2]);
            d->dy[slot] = static_cast<float>(moved[1] * h / moved[2] - p[1] * h / p[2]);
        }
    }
}

bool moves_with_fit(const FgVertPlace &place) { return place.status == 1 || place.status == 2; }

// The floor of a number already known to lie well inside int's range, exactly, without the
// library's general floor: every vertex asks for several.
int floor_in_range(double v)
{
    const int t = static_cast<int>(v);
    return v < static_cast<double>(t) ? t - 1 : t;
}

// Clamped to the grid; a value that is not a number lands in the lowest cell.
int cell_of(float v)
{
    const float c = v / kCellPixels;
    if (!(c >= static_cast<float>(kCellMin))) return kCellMin;
    return c >= static_cast<float>(kCellMax + 1) ? kCellMax : floor_in_range(c);
}

// A neighbour waiting in its grid cell for an edge to snap to.
struct Waiting {
    u32 slot;
    float x, y;
};

// Neighbours lying on an edge between two placed vertices (a T-junction of the mesh) take the
// edge's displacement where they lie, so the seam stays closed.
void snap_to_edges(const FgPrimList &list, const FgVertPlace *places, Displacements *d, u8 *snapped)
{
    const u32 slots = 3 * list.count;
    int x0 = kCellMax, y0 = kCellMax, x1 = kCellMin, y1 = kCellMin;
    u32 waiting = 0;
    for (u32 i = 0; i < slots; ++i) {
        const FgPrim &p = list.items[i / 3];
        const int cx = cell_of(p.sx[i % 3]), cy = cell_of(p.sy[i % 3]);
        x0 = std::min(x0, cx);
        x1 = std::max(x1, cx);
        y0 = std::min(y0, cy);
        y1 = std::max(y1, cy);
        waiting += places[i].status == 3;
    }
    const u32 width = static_cast<u32>(x1 - x0 + 1), cells = width * static_cast<u32>(y1 - y0 + 1);
    Heap<u32> start = heap_array<u32>(cells + 1);
    Heap<Waiting> members = heap_array<Waiting>(waiting);
    Heap<float> best = heap_array<float>(slots);
    if (!start || !members || !best) return;
    const auto cell_index = [&](u32 slot) {
        const FgPrim &p = list.items[slot / 3];
        return static_cast<u32>(cell_of(p.sy[slot % 3]) - y0) * width + static_cast<u32>(cell_of(p.sx[slot % 3]) - x0);
    };
    std::memset(start.get(), 0, (cells + 1) * sizeof(u32));
    for (u32 i = 0; i < slots; ++i)
        if (places[i].status == 3) ++start[cell_index(i) + 1];
    for (u32 c = 0; c < cells; ++c) start[c + 1] += start[c];
    for (u32 i = 0; i < slots; ++i) {
        best[i] = kSnapPixels * kSnapPixels;
        if (places[i].status == 3)
            members[start[cell_index(i)]++] = Waiting{i, list.items[i / 3].sx[i % 3], list.items[i / 3].sy[i % 3]};
    }
    // The fill above advanced each cell's start to the next cell's; step them back.
    for (u32 c = cells; c > 0; --c) start[c] = start[c - 1];
    start[0] = 0;
    for (u32 i = 0; i < list.count; ++i) {
        const FgPrim &p = list.items[i];
        for (int k = 0; k < 3; ++k) {
            const u32 e0 = 3 * i + k, e1 = 3 * i + (k + 1) % 3;
            if (!moves_with_fit(places[e0]) || !moves_with_fit(places[e1])) continue;
            const float ax = p.sx[e0 % 3], ay = p.sy[e0 % 3], ex = p.sx[e1 % 3] - ax, ey = p.sy[e1 % 3] - ay;
            const float length2 = ex * ex + ey * ey;
            if (!(length2 >= 1.0f)) continue;
            const int cx0 = std::min(cell_of(ax), cell_of(ax + ex)), cx1 = std::max(cell_of(ax), cell_of(ax + ex));
            const int cy0 = std::min(cell_of(ay), cell_of(ay + ey)), cy1 = std::max(cell_of(ay), cell_of(ay + ey));
            if (static_cast<u32>(cx1 - cx0 + 1) * static_cast<u32>(cy1 - cy0 + 1) > kMaxEdgeCells) continue;
            for (int cy = cy0; cy <= cy1; ++cy) {
                for (int cx = cx0; cx <= cx1; ++cx) {
                    const u32 c = static_cast<u32>(cy - y0) * width + static_cast<u32>(cx - x0);
                    for (u32 m = start[c]; m < start[c + 1]; ++m) {
                        const u32 v = members[m].slot;
                        const float vx = members[m].x - ax, vy = members[m].y - ay;
                        const float s = (vx * ex + vy * ey) / length2;
                        if (!(s > 0.0f && s < 1.0f)) continue;
                        const float ox = vx - s * ex, oy = vy - s * ey, off2 = ox * ox + oy * oy;
                        if (!(off2 < best[v])) continue;
                        best[v] = off2;
                        d->dx[v] = d->dx[e0] + (d->dx[e1] - d->dx[e0]) * s;
                        d->dy[v] = d->dy[e0] + (d->dy[e1] - d->dy[e0]) * s;
                        snapped[v] = 1;
                    }
                }
            }
        }
    }
}

// An open-addressing table of displacement sums keyed by screen position at 1/16 pixel.
struct SumEntry {
    s32 kx, ky;
    u32 count;
    float sx, sy;
};

struct SumTable {
    Heap<SumEntry> entries;
    u32 mask = 0;
};

bool make_table(SumTable *table, u64 wanted)
{
    u64 size = 64;
    while (size < wanted) size *= 2;
    if (size > (1ull << 31)) return false;
    table->entries = heap_array<SumEntry>(size);
    if (!table->entries) return false;
    std::memset(table->entries.get(), 0, size * sizeof(SumEntry));
    table->mask = static_cast<u32>(size - 1);
    return true;
}

// The position's key at 1/16 pixel; false for one that is not a usable number.
bool position_key(float v, s32 *key)
{
    // The rounded key lies strictly within 2^30 of zero exactly when these hold.
    const double k = static_cast<double>(v) * 16.0 + 0.5;
    if (!(k >= -1073741823.0 && k < 1073741824.0)) return false;
    *key = floor_in_range(k);
    return true;
}

SumEntry *table_slot(SumTable &table, s32 kx, s32 ky, bool insert)
{
    u32 slot = ((static_cast<u32>(ky) * kHashY) ^ (static_cast<u32>(kx) * kHashX)) & table.mask;
    for (u32 probes = 0; probes <= table.mask; ++probes, slot = (slot + 1) & table.mask) {
        SumEntry &e = table.entries[slot];
        if (e.count && e.kx == kx && e.ky == ky) return &e;
        if (!e.count) {
            if (!insert) return nullptr;
            e.kx = kx;
            e.ky = ky;
            return &e;
        }
    }
    return nullptr;
}

bool displacement_is_number(const Displacements &d, u32 slot)
{
    return !std::isnan(d.dx[slot]) && !std::isnan(d.dy[slot]);
}

// Neighbours off every edge take the mean displacement of the placed vertices of their triangles;
// a neighbour whose triangle's placed vertices disagree by more than a pixel is a guess.
void average_neighbours(const FgPrimList &list, const FgVertPlace *places, Displacements *d, const u8 *snapped)
{
    u32 waiting = 0;
    for (u32 i = 0; i < 3 * list.count; ++i) waiting += places[i].status == 3 && !snapped[i];
    SumTable table;
    if (!waiting || !make_table(&table, 2ull * waiting)) return;
    for (u32 i = 0; i < list.count; ++i) {
        const FgVertPlace *tri = places + 3 * i;
        float mx = 0.0f, my = 0.0f;
        int moved = 0;
        for (u32 k = 0; k < 3; ++k) {
            if (!moves_with_fit(tri[k]) || !displacement_is_number(*d, 3 * i + k)) continue;
            mx += d->dx[3 * i + k];
            my += d->dy[3 * i + k];
            ++moved;
        }
        if (!moved) continue;
        mx /= static_cast<float>(moved);
        my /= static_cast<float>(moved);
        bool rigid = true;
        for (u32 k = 0; k < 3; ++k) {
            if (!moves_with_fit(tri[k]) || !displacement_is_number(*d, 3 * i + k)) continue;
            const float ex = d->dx[3 * i + k] - mx, ey = d->dy[3 * i + k] - my;
            if (ex * ex + ey * ey > 1.0f) rigid = false;
        }
        for (u32 k = 0; k < 3; ++k) {
            const u32 slot = 3 * i + k;
            if (tri[k].status != 3 || snapped[slot]) continue;
            if (!rigid) ++d->guessed;
            s32 kx, ky;
            if (!position_key(list.items[i].sx[k], &kx) || !position_key(list.items[i].sy[k], &ky)) continue;
            SumEntry *e = table_slot(table, kx, ky, true);
            e->sx += mx;
            e->sy += my;
            ++e->count;
        }
    }
    for (u32 i = 0; i < 3 * list.count; ++i) {
        if (places[i].status != 3 || snapped[i]) continue;
        s32 kx, ky;
        if (!position_key(list.items[i / 3].sx[i % 3], &kx) || !position_key(list.items[i / 3].sy[i % 3], &ky))
            continue;
        if (const SumEntry *e = table_slot(table, kx, ky, false)) {
            d->dx[i] = e->sx / static_cast<float>(e->count);
            d->dy[i] = e->sy / static_cast<float>(e->count);
        }
    }
}

// Vertices of one view at the same screen position move as one, so no crack opens between the
// triangles that share them.
void weld(const FgPrimList &list, const FgVertPlace *places, Displacements *d)
{
    const u32 slots = 3 * list.count;
    SumTable table;
    // Each slot's entry, found once: keying a position costs more than the sums themselves.
    Heap<u32> entry_of = heap_array<u32>(slots);
    if (!entry_of || !make_table(&table, 6ull * list.count)) return;
    for (u32 i = 0; i < slots; ++i) {
        entry_of[i] = ~0u;
        const FgPrim &p = list.items[i / 3];
        s32 kx, ky;
        if (!places[i].status || !displacement_is_number(*d, i) || !position_key(p.sx[i % 3], &kx) ||
            !position_key(p.sy[i % 3], &ky))
            continue;
        kx = static_cast<s32>(static_cast<u32>(kx) ^ (static_cast<u32>(places[i].view) << 24));
        SumEntry *e = table_slot(table, kx, ky, true);
        e->sx += d->dx[i];
        e->sy += d->dy[i];
        ++e->count;
        entry_of[i] = static_cast<u32>(e - table.entries.get());
    }
    for (u32 i = 0; i < slots; ++i) {
        if (entry_of[i] == ~0u) continue;
        const SumEntry &e = table.entries[entry_of[i]];
        d->dx[i] = e.sx / static_cast<float>(e.count);
        d->dy[i] = e.sy / static_cast<float>(e.count);
    }
}

float rect_area(const float r[4]) { return (r[2] - r[0]) * (r[3] - r[1]); }

// Reprojection leaves small views (a rear-view mirror, a map) where they were: their few sources
// fit badly and a wrong motion there shows more than a still one.
void hold_small_views(const FgPrimList &list, const FgCamFit &fit, const FgVertPlace *places, Displacements *d)
{
    float largest = 0.0f;
    for (u32 v = 0; v < fit.views; ++v) largest = std::fmax(largest, rect_area(fit.view[v].rect));
    for (u32 i = 0; i < 3 * list.count; ++i) {
        if (!valid_view(fit, places[i].view)) continue;
        if (rect_area(fit.view[places[i].view].rect) < kSmallViewShare * largest) d->dx[i] = d->dy[i] = 0.0f;
    }
}

void note_margins(const FgPrimList &list, const FgCamFit &fit, const FgVertPlace *places, const Displacements &d,
                  float *margins)
{
    for (u32 i = 0; i < 3 * list.count; ++i) {
        if (!places[i].status || !valid_view(fit, places[i].view) || !displacement_is_number(d, i)) continue;
        const float *r = fit.view[places[i].view].rect;
        float *m = margins + 4 * places[i].view;
        const float x = list.items[i / 3].sx[i % 3], y = list.items[i / 3].sy[i % 3];
        const float nx = x + d.dx[i], ny = y + d.dy[i];
        if (x <= r[0] + 1.0f) m[0] = std::fmax(m[0], nx - r[0]);
        if (y <= r[1] + 1.0f) m[1] = std::fmax(m[1], ny - r[1]);
        if (x >= r[2] - 1.0f) m[2] = std::fmax(m[2], r[2] - nx);
        if (y >= r[3] - 1.0f) m[3] = std::fmax(m[3], r[3] - ny);
    }
}

} // namespace

void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertPlace *places, float *px, float *py,
                  float *margins, float t)
{
    if (margins) std::memset(margins, 0, 4 * kMaxViews * sizeof(float));
    // Counts of an earlier placement of the same fit must not outlive it.
    if (fit) fit->near_clamps = fit->guessed = 0;
    if (!list || !px || !py) return;
    const u32 slots = 3 * list->count;
    for (u32 i = 0; i < slots; ++i) {
        px[i] = list->items[i / 3].sx[i % 3];
        py[i] = list->items[i / 3].sy[i % 3];
    }
    if (!fit || !places || fit->verdict != 1 || !(t < 1.0f)) return;
    const double at = t < 0.0f ? 0.0 : t;
    ViewStep steps[kMaxViews];
    for (u32 v = 0; v < fit->views && v < kMaxViews; ++v) view_step(fit->view[v], at, &steps[v]);
    Heap<float> offsets = heap_array<float>(2ull * slots);
    if (!offsets) return;
    Displacements d{offsets.get(), offsets.get() + slots};
    displace(*list, *fit, places, steps, at, &d);
    bool neighbours = false;
    for (u32 i = 0; i < slots && !neighbours; ++i) neighbours = places[i].status == 3;
    if (neighbours) {
        Heap<u8> snapped = heap_array<u8>(slots);
        if (snapped) {
            std::memset(snapped.get(), 0, slots);
            snap_to_edges(*list, places, &d, snapped.get());
            average_neighbours(*list, places, &d, snapped.get());
        }
    }
    weld(*list, places, &d);
    fit->near_clamps = d.near_clamps;
    fit->guessed = d.guessed;
    if (fit->hold_small_views) hold_small_views(*list, *fit, places, &d);
    for (u32 i = 0; i < slots; ++i) {
        px[i] += d.dx[i];
        py[i] += d.dy[i];
    }
    if (margins) note_margins(*list, *fit, places, d, margins);
}

/* ---- Two-dimensional triangles and the affine views ---- */

namespace {

constexpr u32 kHudCandidates = 8;
constexpr float kHudFlagSize = 48.0f;

bool hud_close(const FgPrim &s, const FgPrim &o, float limit)
{
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
        const float dx = o.sx[k] - s.sx[k], dy = o.sy[k] - s.sy[k];
        if (!(std::fabs(dx) <= limit && std::fabs(dy) <= limit)) return false;
        moved = moved || dx != 0.0f || dy != 0.0f;
    }
    return moved;
}

float extent(const float v[3])
{
    return std::fmax(v[0], std::fmax(v[1], v[2])) - std::fmin(v[0], std::fmin(v[1], v[2]));
}

int affine(const FgCamFit *fit, u32 view, float m[9], float t3[3], float t, bool older)
{
    if (!fit || !m || !t3 || view >= fit->views || view >= kMaxViews) return 0;
    ViewStep step;
    view_step(fit->view[view], t, &step);
    double mm[9], tt[3];
    if (older) {
        std::memcpy(mm, step.rt, sizeof mm);
        std::memcpy(tt, step.tt, sizeof tt);
    } else {
        // R_t.R^T, then t.T - M.T.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mm[3 * i + j] = step.rt[3 * i] * step.r[3 * j] + step.rt[3 * i + 1] * step.r[3 * j + 1] +
                                step.rt[3 * i + 2] * step.r[3 * j + 2];
        double mt[3];
        rotate(mm, step.t, mt);
        for (int k = 0; k < 3; ++k) tt[k] = step.tt[k] - mt[k];
    }
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(mm[i]);
    for (int k = 0; k < 3; ++k) t3[k] = static_cast<float>(tt[k]);
    return 1;
}

} // namespace

void fg_hud_lerp(const FgPrimList *s, const FgPrimList *o, float *px, float *py, float a, float limit)
{
    if (!s || !o || !px || !py || !(a > 0.0f && a < 1.0f)) return;
    u32 cursor = 0;
    for (u32 i = 0; i < s->count; ++i) {
        const FgPrim &sp = s->items[i];
        if (is_3d(sp)) continue;
        u32 candidates = 0;
        for (u32 j = cursor; j < o->count && candidates < kHudCandidates; ++j) {
            const FgPrim &op = o->items[j];
            if (is_3d(op)) continue;
            ++candidates;
            if (op.key != sp.key || op.view_id != sp.view_id) continue;
            cursor = j + 1;
            if (hud_close(sp, op, limit)) {
                for (int k = 0; k < 3; ++k) {
                    px[3 * i + k] = sp.sx[k] + (op.sx[k] - sp.sx[k]) * a;
                    py[3 * i + k] = sp.sy[k] + (op.sy[k] - sp.sy[k]) * a;
                }
            }
            break;
        }
    }
}

void fg_hud_match(const FgPrimList *s, const FgPrimList *o, u8 *flags, float limit)
{
    if (!s || !flags) return;
    std::memset(flags, 0, s->count);
    if (!o) return;
    const u32 slots = 3 * s->count;
    Heap<float> moved = heap_array<float>(2ull * slots);
    if (!moved) return;
    float *px = moved.get(), *py = moved.get() + slots;
    for (u32 i = 0; i < slots; ++i) {
        px[i] = s->items[i / 3].sx[i % 3];
        py[i] = s->items[i / 3].sy[i % 3];
    }
    fg_hud_lerp(s, o, px, py, 0.5f, limit);
    for (u32 i = 0; i < s->count; ++i) {
        const FgPrim &p = s->items[i];
        if (extent(p.sx) > kHudFlagSize || extent(p.sy) > kHudFlagSize) continue;
        for (int k = 0; k < 3; ++k)
            if (px[3 * i + k] != p.sx[k] || py[3 * i + k] != p.sy[k]) flags[i] = 1;
    }
}

int fg_view_affine(const FgCamFit *fit, u32 view, float m[9], float t3[3], float t)
{
    return affine(fit, view, m, t3, t, false);
}

int fg_view_affine_older(const FgCamFit *fit, u32 view, float m[9], float t3[3], float t)
{
    return affine(fit, view, m, t3, t, true);
}
