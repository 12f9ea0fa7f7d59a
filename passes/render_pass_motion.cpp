// Motion tracking: two alternating captures of tracked guest values, their pairing at the end of a
// guest frame and the blends a render pass writes back. The rotation blend also serves the
// projection replay.
#include "passes/render_pass_motion.h"
#include "passes/render_pass_motion_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "mods/mod_api.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOne = 4096.0;
constexpr double kRowLengthSlack = 163.84;  // 4 % of 4,096
constexpr double kRowDotLimit = 671088.64;  // 4 % of 4,096 squared
constexpr s32 kEntryStepLimit = 4096;
constexpr u32 kMaxFrameDelta = 8;

// Exact for |v| < 2^52: the truncation and the fraction it leaves are both representable. Inline
// and without branches (where std::round is a library call), since every blended entry passes
// here and which way it rounds is anyone's guess.
s32 round_half_away(double v)
{
    const s64 whole = static_cast<s64>(v);
    const double fraction = v - static_cast<double>(whole);
    return static_cast<s32>(whole + static_cast<s64>(fraction >= 0.5) - static_cast<s64>(fraction <= -0.5));
}

s32 lerp_rounded(s32 p, s32 c, double t) { return round_half_away(p + (static_cast<double>(c) - p) * t); }

s32 sign_extend_half(u32 address) { return static_cast<s16>(psx_mod_read_half(address)); }

/* ---- Rotation blend ---- */

struct Rotation {
    double m[9];
};

Rotation rotation_of(const s32 data[9])
{
    Rotation r;
    for (int i = 0; i < 9; ++i) r.m[i] = data[i];
    return r;
}

double row_dot(const Rotation &r, int i, int j)
{
    return r.m[3 * i] * r.m[3 * j] + r.m[3 * i + 1] * r.m[3 * j + 1] + r.m[3 * i + 2] * r.m[3 * j + 2];
}

bool orthonormal(const Rotation &r)
{
    for (int i = 0; i < 3; ++i)
        if (std::fabs(std::sqrt(row_dot(r, i, i)) - kOne) > kRowLengthSlack) return false;
    return std::fabs(row_dot(r, 0, 1)) <= kRowDotLimit && std::fabs(row_dot(r, 0, 2)) <= kRowDotLimit &&
           std::fabs(row_dot(r, 1, 2)) <= kRowDotLimit;
}

bool improper(const Rotation &r)
{
    const double *m = r.m;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return det < 0.0;
}

void negate_third_row(double m[9])
{
    for (int k = 6; k < 9; ++k) m[k] = -m[k];
}

// The unit quaternion (w, x, y, z) of a proper rotation in 4.12.
void quaternion_of(const Rotation &r, double q[4])
{
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = r.m[i] / kOne;
    const double trace = m[0] + m[4] + m[8];
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q[0] = s / 4.0;
        q[1] = (m[7] - m[5]) / s;
        q[2] = (m[2] - m[6]) / s;
        q[3] = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = 2.0 * std::sqrt(1.0 + m[0] - m[4] - m[8]);
        q[0] = (m[7] - m[5]) / s;
        q[1] = s / 4.0;
        q[2] = (m[1] + m[3]) / s;
        q[3] = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = 2.0 * std::sqrt(1.0 + m[4] - m[0] - m[8]);
        q[0] = (m[2] - m[6]) / s;
        q[1] = (m[1] + m[3]) / s;
        q[2] = s / 4.0;
        q[3] = (m[5] + m[7]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m[8] - m[0] - m[4]);
        q[0] = (m[3] - m[1]) / s;
        q[1] = (m[2] + m[6]) / s;
        q[2] = (m[5] + m[7]) / s;
        q[3] = s / 4.0;
    }
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; ++k) q[k] /= norm;
}

// The quaternion back to 4.12, neither clamped nor rounded yet, as five pairs (the last lane 0)
// kept in registers.
void entries_of(const double q[4], __m128d out[5])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const __m128d one = _mm_set1_pd(kOne);
    out[0] = _mm_mul_pd(_mm_set_pd(2 * (x * y - w * z), 1 - 2 * (y * y + z * z)), one);
    out[1] = _mm_mul_pd(_mm_set_pd(2 * (x * y + w * z), 2 * (x * z + w * y)), one);
    out[2] = _mm_mul_pd(_mm_set_pd(2 * (y * z - w * x), 1 - 2 * (x * x + z * z)), one);
    out[3] = _mm_mul_pd(_mm_set_pd(2 * (y * z + w * x), 2 * (x * z - w * y)), one);
    out[4] = _mm_mul_pd(_mm_set_pd(0.0, 1 - 2 * (x * x + y * y)), one);
}

/* ---- Rounding a blend back to integers ---- */

// A spherical blend's rotation entries before rounding, two to a pair (the last lane 0) so that
// they round two at a time. Pairs are built and read whole, as a pair read over two separate
// stores would stall.
struct Unrounded {
    __m128d rotation[5];
};

// The rounded blend, four 32-bit lanes a vector: rotation entries 0-3, 4-7, then 8 and zeros;
// the translations and a zero.
struct Rounded {
    __m128i rotation[3];
    __m128i translation;
};

// round_half_away(v) for the two lanes, in the low two 32-bit lanes: the same truncation, fraction
// and comparisons. For values that fit 32 bits, where truncation agrees with round_half_away's
// 64-bit one.
__m128i round_pair(__m128d v)
{
    const __m128i whole = _mm_cvttpd_epi32(v);
    const __m128d fraction = _mm_sub_pd(v, _mm_cvtepi32_pd(whole));
    const __m128i up = _mm_castpd_si128(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5)));
    const __m128i down = _mm_castpd_si128(_mm_cmple_pd(fraction, _mm_set1_pd(-0.5)));
    // The comparisons are all ones where true: down - up is the step (1, -1 or 0) in each 64-bit
    // lane, whose low halves move next to each other.
    const __m128i step = _mm_shuffle_epi32(_mm_sub_epi64(down, up), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_add_epi32(whole, step);
}

// Rotation entries as round_half_away(std::clamp(v, -32768.0, 32767.0)) gives them: the packed
// maximum and minimum pick their operands as std::clamp's comparisons do, NaN included.
void round_rotation(const Unrounded &u, Rounded *out)
{
    const __m128d lowest = _mm_set1_pd(-32768.0), highest = _mm_set1_pd(32767.0);
    __m128i r[5];
    for (int i = 0; i < 5; ++i) r[i] = round_pair(_mm_min_pd(highest, _mm_max_pd(lowest, u.rotation[i])));
    out->rotation[0] = _mm_unpacklo_epi64(r[0], r[1]);
    out->rotation[1] = _mm_unpacklo_epi64(r[2], r[3]);
    out->rotation[2] = _mm_move_epi64(r[4]);
}

// The quaternions of two rotations, mirrored ones made proper by negating their third rows; false
// when exactly one is mirrored, as no turn takes one into the other.
bool proper_quaternions(Rotation a, Rotation b, double qa[4], double qb[4], bool *mirrored)
{
    *mirrored = improper(a);
    if (*mirrored != improper(b)) return false;
    if (*mirrored) {
        negate_third_row(a.m);
        negate_third_row(b.m);
    }
    quaternion_of(a, qa);
    quaternion_of(b, qb);
    return true;
}

// Two proper rotations' quaternions, the second on the first's side.
double aligned_dot(const double qa[4], double qb[4])
{
    double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    if (d < 0.0) {
        for (int k = 0; k < 4; ++k) qb[k] = -qb[k];
        d = -d;
    }
    return d;
}

bool entries_close(const s32 a[9], const s32 b[9])
{
    for (int i = 0; i < 9; ++i)
        if (std::abs(static_cast<s64>(a[i]) - b[i]) > kEntryStepLimit) return false;
    return true;
}

} // namespace

// What does not depend on the phase: whether the rotations blend, and how.
bool motion_plan_rotation_blend(const s32 a[9], const s32 b[9], double limit, MotionRotationPlan *plan)
{
    *plan = MotionRotationPlan{};
    const Rotation ra = rotation_of(a), rb = rotation_of(b);
    if (!orthonormal(ra) || !orthonormal(rb)) {
        plan->entrywise = true;
        return entries_close(a, b);
    }
    if (!proper_quaternions(ra, rb, plan->qa, plan->qb, &plan->mirrored)) return false;
    const double d = aligned_dot(plan->qa, plan->qb);
    plan->linear = true;
    if (!(d > 1.0)) {
        const double theta = std::acos(d);
        if (2.0 * theta > (limit > 0.0 ? limit : kPi)) return false;
        if (theta > 1e-6) {
            plan->linear = false;
            plan->theta = theta;
            plan->sin_theta = std::sin(theta);
        }
    }
    return true;
}

namespace {

// The spherical blend of a plan that is not entry by entry, before rounding.
void spherical_entries(const MotionRotationPlan &plan, double t, __m128d out[5])
{
    double wa = 1.0 - t, wb = t;
    if (!plan.linear) {
        wa = std::sin((1.0 - t) * plan.theta) / plan.sin_theta;
        wb = std::sin(t * plan.theta) / plan.sin_theta;
    }
    double q[4];
    for (int k = 0; k < 4; ++k) q[k] = wa * plan.qa[k] + wb * plan.qb[k];
    entries_of(q, out);
}

// Mirrored blends were made of the proper halves: their third rows (entries 6 and 7 in the second
// vector, 8 in the third) turn back once rounded, as (x ^ -1) - -1 = -x.
void unmirror(const MotionRotationPlan &plan, Rounded *r)
{
    if (!plan.mirrored) return;
    const __m128i entries_6_7 = _mm_set_epi32(-1, -1, 0, 0), entry_8 = _mm_set_epi32(0, 0, 0, -1);
    r->rotation[1] = _mm_sub_epi32(_mm_xor_si128(r->rotation[1], entries_6_7), entries_6_7);
    r->rotation[2] = _mm_sub_epi32(_mm_xor_si128(r->rotation[2], entry_8), entry_8);
}

// Each lane's low 16 bits sign-extended, so that packing them cannot saturate: the wrap of a cast.
__m128i low_halves(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

static_assert(sizeof(MotionMatrix) == 32 && offsetof(MotionMatrix, pad) == 18 && offsetof(MotionMatrix, t) == 20,
              "a matrix record is stored as two vectors");

// The record in two whole stores: entries 0-7; then entry 8 with the zero pad and the translations.
void store_record(const Rounded &r, MotionMatrix *out)
{
    const __m128i entries = _mm_packs_epi32(low_halves(r.rotation[0]), low_halves(r.rotation[1]));
    const __m128i tail = _mm_or_si128(_mm_and_si128(r.rotation[2], _mm_cvtsi32_si128(0xFFFF)),
                                      _mm_slli_si128(r.translation, 4));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), entries);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out) + 1, tail);
}

// The spherical blend, rounded (third row turned back for mirrored rotations).
void spherical_rounded(const MotionRotationPlan &plan, double t, Rounded *out)
{
    Unrounded u;
    spherical_entries(plan, t, u.rotation);
    round_rotation(u, out);
    unmirror(plan, out);
}

} // namespace

void motion_apply_rotation_blend(const MotionRotationPlan &plan, const s32 a[9], const s32 b[9], double t, s32 out[9])
{
    if (plan.entrywise) {
        for (int i = 0; i < 9; ++i) out[i] = lerp_rounded(a[i], b[i], t);
        return;
    }
    Rounded rounded;
    spherical_rounded(plan, t, &rounded);
    s32 entries[12];
    for (int i = 0; i < 3; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(entries) + i, rounded.rotation[i]);
    std::copy(entries, entries + 9, out);
}

bool motion_plan_matrix_blend(const MotionMatrix &a, const MotionMatrix &b, double max_angle, MotionRotationPlan *plan)
{
    s32 ra[9], rb[9];
    std::copy(a.m, a.m + 9, ra);
    std::copy(b.m, b.m + 9, rb);
    return motion_plan_rotation_blend(ra, rb, max_angle, plan);
}

// Written in place (out may be a or b), in two whole stores: the record is read back at once by
// its user, which a copy of a record built elsewhere, or a read over many narrow stores, would
// stall. Entries blended one by one and translations need not fit 32 bits at any phase: they round
// one at a time, beside the spherical blend's longer path.
void motion_apply_matrix_blend(const MotionRotationPlan &plan, const MotionMatrix &a, const MotionMatrix &b, double t,
                               MotionMatrix *out)
{
    Rounded rounded;
    if (plan.entrywise) {
        s32 e[9];
        for (int i = 0; i < 9; ++i) e[i] = lerp_rounded(a.m[i], b.m[i], t);
        rounded.rotation[0] = _mm_set_epi32(e[3], e[2], e[1], e[0]);
        rounded.rotation[1] = _mm_set_epi32(e[7], e[6], e[5], e[4]);
        rounded.rotation[2] = _mm_cvtsi32_si128(e[8]);
    } else {
        spherical_rounded(plan, t, &rounded);
    }
    s32 moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = lerp_rounded(a.t[i], b.t[i], t);
    rounded.translation = _mm_set_epi32(0, moved[2], moved[1], moved[0]);
    store_record(rounded, out);
}

namespace {

// The rotation a moved towards b by t into out; false (out untouched) when it cannot be blended.
bool blend_rotation(const s32 a[9], const s32 b[9], double t, double limit, s32 out[9])
{
    MotionRotationPlan plan;
    if (!motion_plan_rotation_blend(a, b, limit, &plan)) return false;
    motion_apply_rotation_blend(plan, a, b, t, out);
    return true;
}

// The angle between two rotations for the pairing test: 2 pi when exactly one is mirrored.
double rotation_angle(const s32 a[9], const s32 b[9])
{
    double qa[4], qb[4];
    bool mirrored = false;
    if (!proper_quaternions(rotation_of(a), rotation_of(b), qa, qb, &mirrored)) return 2.0 * kPi;
    const double d = std::fabs(qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3]);
    return d > 1.0 ? 0.0 : 2.0 * std::acos(d);
}

bool rotation_within(const s32 a[9], const s32 b[9], double limit)
{
    if (!orthonormal(rotation_of(a)) || !orthonormal(rotation_of(b))) return entries_close(a, b);
    return rotation_angle(a, b) <= limit;
}

/* ---- Captures ---- */

// The difference of two 12-bit angles, wrapped to -2,047 ... 2,048.
s32 wrapped_angle(s32 p, s32 c)
{
    s32 d = static_cast<s32>(static_cast<u32>(c - p) & 0xFFFu);
    return d > 2048 ? d - 4096 : d;
}

double distance(const s32 *a, const s32 *b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = static_cast<double>(b[i]) - a[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

void read_value(MotionEntry *e)
{
    const u32 at = e->address;
    switch (e->type) {
    case 1:
    case 2:
    case 7:
        for (int i = 0; i < 9; ++i) e->data[i] = sign_extend_half(at + 2 * i);
        if (e->type != 7)
            for (int i = 0; i < 3; ++i) e->translation[i] = static_cast<s32>(psx_mod_read_word(at + 20 + 4 * i));
        break;
    case 3:
        for (int i = 0; i < 3; ++i) e->data[i] = static_cast<s32>(psx_mod_read_word(at + 4 * i));
        break;
    case 4:
    case 5:
        for (int i = 0; i < 3; ++i) e->data[i] = sign_extend_half(at + 2 * i);
        break;
    default:
        e->data[0] = static_cast<s32>(psx_mod_read_word(at));
        break;
    }
}

bool entry_less(const MotionEntry &l, const MotionEntry &r)
{
    if (l.address != r.address) return l.address < r.address;
    if (l.type != r.type) return l.type < r.type;
    return l.sequence < r.sequence;
}

bool same_value(const MotionEntry &l, const MotionEntry &r) { return l.address == r.address && l.type == r.type; }

void sort_capture(MotionSet *set, u32 c)
{
    if (set->sorted[c]) return;
    MotionEntry *e = set->captures[c];
    std::sort(e, e + set->count[c], entry_less);
    u32 kept = 0;
    for (u32 i = 0; i < set->count[c]; ++i) {
        if (kept && same_value(e[kept - 1], e[i]))
            e[kept - 1] = e[i];
        else
            e[kept++] = e[i];
    }
    set->count[c] = kept;
    set->sorted[c] = 1;
}

struct Limits {
    double distance; // < 0: none
    double angle;
};

bool within(double d, const Limits &limits) { return limits.distance < 0.0 || d <= limits.distance; }

bool moved_little(const MotionEntry &p, const MotionEntry &c, const Limits &limits)
{
    switch (c.type) {
    case 1:
        return within(distance(p.translation, c.translation, 3), limits) &&
               rotation_within(p.data, c.data, limits.angle);
    case 7:
        return rotation_within(p.data, c.data, limits.angle);
    case 2:
        return within(distance(p.translation, c.translation, 3), limits);
    case 3:
    case 4:
        return within(distance(p.data, c.data, 3), limits);
    case 5:
        for (int i = 0; i < 3; ++i)
            if (std::abs(wrapped_angle(p.data[i], c.data[i])) > limits.angle * kOne / (2.0 * kPi)) return false;
        return true;
    case 6:
        return within(std::fabs(static_cast<double>(c.data[0]) - p.data[0]), limits);
    default:
        return false;
    }
}

// The previous entry blended towards the current one at t, in the current entry's shape.
MotionEntry blend_entry(const MotionEntry &p, const MotionEntry &c, double t)
{
    MotionEntry out = c;
    switch (c.type) {
    case 1:
    case 7:
        blend_rotation(p.data, c.data, t, 2.0 * kPi, out.data);
        break;
    case 5:
        for (int i = 0; i < 3; ++i) out.data[i] = round_half_away(p.data[i] + wrapped_angle(p.data[i], c.data[i]) * t);
        break;
    case 3:
    case 4:
    case 6:
        for (int i = 0; i < 3; ++i) out.data[i] = lerp_rounded(p.data[i], c.data[i], t);
        break;
    default:
        break;
    }
    if (c.type == 1 || c.type == 2)
        for (int i = 0; i < 3; ++i) out.translation[i] = lerp_rounded(p.translation[i], c.translation[i], t);
    return out;
}

void write_value(const MotionEntry &e)
{
    const u32 at = e.address;
    switch (e.type) {
    case 1:
    case 7:
        for (int i = 0; i < 9; ++i) psx_mod_write_half(at + 2 * i, static_cast<u32>(e.data[i]) & 0xFFFFu);
        if (e.type == 7) break;
        [[fallthrough]];
    case 2:
        for (int i = 0; i < 3; ++i) psx_mod_write_word(at + 20 + 4 * i, static_cast<u32>(e.translation[i]));
        break;
    case 3:
        for (int i = 0; i < 3; ++i) psx_mod_write_word(at + 4 * i, static_cast<u32>(e.data[i]));
        break;
    case 4:
        for (int i = 0; i < 3; ++i) psx_mod_write_half(at + 2 * i, static_cast<u32>(e.data[i]) & 0xFFFFu);
        break;
    case 5:
        for (int i = 0; i < 3; ++i) psx_mod_write_half(at + 2 * i, static_cast<u32>(e.data[i]) & 0xFFFu);
        break;
    default:
        psx_mod_write_word(at, static_cast<u32>(e.data[0]));
        break;
    }
}

void matrix_from_entry(const MotionEntry &e, MotionMatrix *out)
{
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 9; ++i) out->m[i] = static_cast<s16>(e.data[i]);
    for (int i = 0; i < 3; ++i) out->t[i] = e.translation[i];
}

void copy_out(const MotionEntry &e, void *out)
{
    if (e.type == 1 || e.type == 2 || e.type == 7) {
        MotionMatrix m;
        matrix_from_entry(e, &m);
        std::memcpy(out, &m, sizeof m);
    } else {
        std::memcpy(out, e.data, (e.type == 6 ? 1 : 3) * sizeof(s32));
    }
}

// The entry of the current capture with this address and type, or -1: newest first before the
// capture is sorted, by halving after.
long find_entry(const MotionSet *set, u8 type, u32 address)
{
    const u32 c = set->current;
    const MotionEntry *e = set->captures[c];
    if (!set->sorted[c]) {
        for (u32 i = set->count[c]; i-- > 0;)
            if (e[i].address == address && e[i].type == type) return i;
        return -1;
    }
    MotionEntry key{};
    key.address = address;
    key.type = type;
    const auto before = [](const MotionEntry &l, const MotionEntry &r) {
        return l.address != r.address ? l.address < r.address : l.type < r.type;
    };
    const MotionEntry *found = std::lower_bound(e, e + set->count[c], key, before);
    return found != e + set->count[c] && same_value(*found, key) ? found - e : -1;
}

} // namespace

MotionSet *psx_motion_set_create(u32 capacity)
{
    if (capacity == 0) return nullptr;
    auto *set = static_cast<MotionSet *>(std::calloc(1, sizeof(MotionSet)));
    if (!set) return nullptr;
    set->capacity = capacity;
    set->captures[0] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    set->captures[1] = static_cast<MotionEntry *>(std::calloc(capacity, sizeof(MotionEntry)));
    set->pairs = static_cast<MotionPair *>(std::calloc(capacity, sizeof(MotionPair)));
    if (!set->captures[0] || !set->captures[1] || !set->pairs) {
        psx_motion_set_destroy(set);
        return nullptr;
    }
    return set;
}

void psx_motion_set_destroy(MotionSet *set)
{
    if (!set) return;
    std::free(set->captures[0]);
    std::free(set->captures[1]);
    std::free(set->pairs);
    std::free(set);
}

void psx_motion_invalidate(MotionSet *set)
{
    if (!set) return;
    for (int c = 0; c < 2; ++c) set->count[c] = set->valid[c] = set->sorted[c] = 0;
    set->have_previous = 0;
    set->pair_count = set->frame_delta = 0;
}

void psx_motion_begin(MotionSet *set, u32 frame)
{
    if (!set) return;
    set->have_previous = set->valid[set->current];
    set->current ^= 1u;
    const u32 c = set->current;
    set->count[c] = 0;
    set->frame[c] = frame;
    set->valid[c] = 1;
    set->sorted[c] = 0;
    set->pair_count = set->frame_delta = 0;
}

int psx_motion_track(MotionSet *set, u8 type, u32 address, u32 key)
{
    if (!set || type < 1 || type > 7) return 0;
    const u32 c = set->current;
    if (!set->valid[c] || set->count[c] >= set->capacity) return 0;
    const u32 slot = set->count[c]++;
    MotionEntry *e = &set->captures[c][slot];
    std::memset(e, 0, sizeof *e);
    e->address = address;
    e->key = key;
    e->type = type;
    e->sequence = slot;
    set->sorted[c] = 0;
    read_value(e);
    return 1;
}

u32 psx_motion_prepare(MotionSet *set, const double *thresholds, MotionPrepareStats *stats)
{
    MotionPrepareStats s{};
    if (stats) *stats = s;
    if (!set || !set->valid[set->current]) return 0;
    const u32 cur = set->current, prev = cur ^ 1u;
    sort_capture(set, cur);
    s.entries = set->count[cur];
    set->pair_count = set->frame_delta = 0;
    const u32 delta = set->frame[cur] - set->frame[prev];
    if (!set->have_previous || !set->valid[prev] || delta < 1 || delta > kMaxFrameDelta) {
        s.unmatched = s.entries;
        if (stats) *stats = s;
        return 0;
    }
    set->frame_delta = s.frame_delta = delta;
    sort_capture(set, prev);
    const double per_frame = thresholds ? thresholds[0] : 0.0, angle = thresholds ? thresholds[1] : 0.0;
    const Limits limits{per_frame > 0.0 ? delta * per_frame : -1.0, angle > 0.0 ? angle : kPi};
    const MotionEntry *pe = set->captures[prev], *ce = set->captures[cur];
    u32 j = 0;
    for (u32 i = 0; i < set->count[cur]; ++i) {
        const MotionEntry &c = ce[i];
        while (j < set->count[prev] &&
               (pe[j].address < c.address || (pe[j].address == c.address && pe[j].type < c.type)))
            ++j;
        if (j == set->count[prev] || !same_value(pe[j], c) || pe[j].key != c.key) {
            ++s.unmatched;
        } else if (moved_little(pe[j], c, limits)) {
            set->pairs[set->pair_count++] = MotionPair{j, i};
        } else {
            ++s.rejected;
        }
    }
    s.pairs = set->pair_count;
    if (stats) *stats = s;
    return set->pair_count;
}

void psx_motion_apply(MotionSet *set, double t)
{
    if (!set) return;
    const MotionEntry *pe = set->captures[set->current ^ 1u], *ce = set->captures[set->current];
    for (u32 i = 0; i < set->pair_count; ++i)
        write_value(blend_entry(pe[set->pairs[i].previous], ce[set->pairs[i].current], t));
}

u32 psx_motion_blend_at(MotionSet *set, u8 type, u32 address, void *out, double t)
{
    if (!set || !out || !set->valid[set->current]) return 0xFFFFFFFFu;
    const long found = find_entry(set, type, address);
    if (found < 0) return 0xFFFFFFFFu;
    const MotionEntry &c = set->captures[set->current][found];
    // Pairs come in the current capture's order.
    const MotionPair *end = set->pairs + set->pair_count;
    const MotionPair *pair = std::lower_bound(static_cast<const MotionPair *>(set->pairs), end, static_cast<u32>(found),
                                              [](const MotionPair &p, u32 index) { return p.current < index; });
    if (pair == end || pair->current != static_cast<u32>(found)) {
        copy_out(c, out);
        return 0;
    }
    copy_out(blend_entry(set->captures[set->current ^ 1u][pair->previous], c, t), out);
    return 1;
}

void psx_motion_read_matrix(u32 address, MotionMatrix *out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 9; ++i) out->m[i] = static_cast<s16>(psx_mod_read_half(address + 2 * i));
    for (int i = 0; i < 3; ++i) out->t[i] = static_cast<s32>(psx_mod_read_word(address + 20 + 4 * i));
}

void psx_motion_write_matrix(u32 address, const MotionMatrix *matrix, int write_rotation)
{
    if (!matrix) return;
    if (write_rotation)
        for (int i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, static_cast<u16>(matrix->m[i]));
    for (int i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, static_cast<u32>(matrix->t[i]));
}

int psx_motion_blend_matrix(const MotionMatrix *a, const MotionMatrix *b, MotionMatrix *out, double t,
                            double max_angle)
{
    if (!a || !b || !out) return 0;
    MotionRotationPlan plan;
    if (!motion_plan_matrix_blend(*a, *b, max_angle, &plan)) {
        *out = *b;
        return 0;
    }
    motion_apply_matrix_blend(plan, *a, *b, t, out);
    return 1;
}

u32 psx_motion_identity(u32 a, u32 b, u32 c)
{
    u32 h = 2166136261u;
    for (const u32 word : {a, b, c})
        for (int k = 0; k < 4; ++k) h = (h ^ ((word >> (8 * k)) & 0xFFu)) * 16777619u;
    return h;
}
