// PGXP's border with the GTE: the precise screen positions the perspective transforms compute go
// into the shadows of the SXY FIFO, which follow every FIFO move the guest makes; a precise MVMVA
// in CPU mode; precise NCLIP; and the stores of FIFO shadows to memory words (SWC2).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"

namespace {

// Keeps a shadow beside each GTE register: a coordinate pair in 16.16 fixed point tied to the
// integer word it stands for, plus a scalar shadow used for whole values such as MAC and IR.
// Readers compare that word with the real one, or the 16-bit half they need, and fall back to the
// integer on a mismatch; pgxp_get_gte_sxy and pgxp_store_gte_reg skip this comparison. A projected
// vertex runs through pgxp_project_precise, pgxp_ppp_accept and pgxp_gte_push_sxy. The calls that
// mark a vertex unclamped or attach its projection act on the newest FIFO entry, so they must
// follow its push.
constexpr u32 kSxy0 = 12, kSxy1 = 13, kSxy2 = 14, kSxyP = 15;
constexpr u32 kIr0 = 8, kIr1 = 9, kMac0 = 24, kMac1 = 25;
constexpr u32 kGteRegisters = 32;

constexpr u32 kOpNclip = 0x06, kOpMvmva = 0x12, kOpAvsz3 = 0x2D, kOpAvsz4 = 0x2E;

// In 16.16 these limits are -4096.0 and just under +4096.0, the range clamp_precise allows for a
// screen position.
constexpr s64 kPreciseLow = -(s64{1} << 28);
constexpr s64 kPreciseHigh = 268435455;
// The signed 44-bit range of the GTE's MAC1 to MAC3 accumulators.
constexpr s64 kAccumulatorLow = -(s64{1} << 43);
constexpr s64 kAccumulatorHigh = (s64{1} << 43) - 1;

PGXPValue *const s_gte = pgxp_gte_shadows();
PGXPValue *const s_gtc = pgxp_gtc_shadows();
PgxpScalarValue *const s_gte_s = pgxp_gte_scalars();
PgxpScalarValue *const s_gtc_s = pgxp_gtc_scalars();

bool live(const PGXPValue &v) { return pgxp_valid(v); }
bool both_halves(const PGXPValue &v) { return (v.flags & 3u) == 3u; }
bool unclamped(const PGXPValue &v) { return (v.flags & PGXP_FLAG_UNCLAMPED) != 0; }
s32 signed_lo(u32 v) { return static_cast<s16>(v & 0xFFFFu); }
s32 signed_hi(u32 v) { return static_cast<s16>(v >> 16); }

// A current shadow that knows only the integer word. With no flags set, the readers that need
// precise halves refuse it and use the integer.
PGXPValue plain(u32 value)
{
    PGXPValue v{};
    v.value = static_cast<s32>(value);
    v.gen = pgxp_generation();
    return v;
}

// SXYP reads back as SXY2, so every change to entry 14 must end with this call or index 3 returns
// the previous vertex.
void mirror_newest() { s_gte[kSxyP] = s_gte[kSxy2]; }

// Entry 0 must take entry 1 before entry 1 is overwritten; the other order would put the newest
// vertex in both. Entry 2 is left as it was for the caller to replace.
void advance_fifo()
{
    s_gte[kSxy0] = s_gte[kSxy1];
    s_gte[kSxy1] = s_gte[kSxy2];
}

// Works as long as pgxp_generation() never returns 0.
void invalidate(PgxpScalarValue &s) { s.gen = 0; }

void set_scalar(PgxpScalarValue &s, double value, s32 word)
{
    s.value = value;
    s.word = word;
    s.gen = pgxp_generation();
}

// pgxp_gte_reg_written does not touch scalars, so the word comparison is what retires one after
// the guest writes a different value to the register.
bool scalar_live(const PgxpScalarValue &s, s32 word) { return s.gen == pgxp_generation() && s.word == word; }

// The limits are tested before the cast because converting an out-of-range double to s32 is
// undefined. Floor keeps negative values consistent with an arithmetic shift: -0.5 becomes -1, not
// 0.
s32 clamp_precise(double v)
{
    if (v < static_cast<double>(kPreciseLow)) return static_cast<s32>(0xF0000000u);
    if (v > static_cast<double>(kPreciseHigh)) return 0x0FFFFFFF;
    return static_cast<s32>(std::floor(v));
}

s32 saturate16(s64 v) { return static_cast<s32>(v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v); }

bool in_accumulator_range(s64 v) { return v >= kAccumulatorLow && v <= kAccumulatorHigh; }

// The verdict of the precise projection before any arithmetic: 1 the GTE did not saturate, 2 it
// did and the precise value is the unclamped one, 0 refused.
int projection_verdict(s64 mac1, s64 mac2, s64 mac3, s32 ir1, s32 ir2)
{
    // With mac1 = 40000 << 12 and ir1 = 32767, the first test fails but saturate16(40000) equals
    // ir1, so preserve mode gives 2. A negative MAC whose IR was clamped to 0 matches neither test
    // and is refused.
    const s64 depth = mac3 >> 12;
    if (ir1 == (mac1 >> 12) && ir2 == (mac2 >> 12) && depth <= 0xFFFF) return 1;
    if (!pgxp_preserve_projection()) return 0;
    if (!in_accumulator_range(mac1) || !in_accumulator_range(mac2) || !in_accumulator_range(mac3)) return 0;
    return ir1 == saturate16(mac1 >> 12) && ir2 == saturate16(mac2 >> 12) ? 2 : 0;
}

// One half of an SXY word against a precise value: the preserve window for an unsaturated screen
// value, else equal integer parts.
bool ppp_half_agrees(s32 value, u32 half16)
{
    const s32 h = static_cast<s16>(half16);
    if (pgxp_preserve_projection() && pgxp_unsat11_word_half(h, half16)) {
        // The window is open at both ends, from -4.0 to +5.0 around the integer: for h = 100 it
        // takes values above 96.0 and below 105.0. Outside preserve mode only 100.0 up to just
        // under 101.0 would pass.
        const s64 d = static_cast<s64>(value) - static_cast<s64>(h) * 65536;
        return d > -262144 && d < 327680;
    }
    return (value >> 16) == h;
}

// ---- precise MVMVA ----

// One operand of the multiplication: its integer value and, when known, its precise value.
struct Operand {
    double value;
    bool precise;
};

// The fallback still carries a usable value, so precise and integer operands can be mixed in one
// sum; the flag only decides whether the precise sum is worth making.
Operand integer_operand(s64 v) { return {static_cast<double>(v), false}; }

// A half of a register shadow that stands for the 16-bit element: the half is precise, carries the
// element's bits and matches it (rounded halves by -1 < precise - element < 2, others by equal
// integer parts).
Operand half_operand(const PGXPValue &shadow, bool high, s16 element)
{
    const u16 flag = high ? PGXP_FLAG_Y : PGXP_FLAG_X;
    const u16 rounded_flag = high ? PGXP_FLAG_Y_ROUNDED : PGXP_FLAG_X_ROUNDED;
    const u32 word = static_cast<u32>(shadow.value);
    const u32 bits = high ? word >> 16 : word & 0xFFFFu;
    if (!live(shadow) || !(shadow.flags & flag) || bits != static_cast<u16>(element)) return integer_operand(element);
    const s32 fixed = high ? shadow.y : shadow.x;
    const double precise = fixed / 65536.0;
    // For element 5, a half of 4.5 passes if it is flagged as rounded, since it is off by -0.5,
    // but fails otherwise because its integer part is 4.
    const bool matches = (shadow.flags & rounded_flag) ? precise - element > -1.0 && precise - element < 2.0
                                                       : (fixed >> 16) == element;
    return matches ? Operand{precise, true} : integer_operand(element);
}

// A register that holds a whole value as a 16-bit quantity: its scalar shadow with the same word,
// else its coordinate shadow with the value, both halves precise and y the exact sign extension.
Operand register_operand(const PGXPValue &shadow, const PgxpScalarValue &scalar, s32 word, double scale)
{
    // The scale applies to the precise and the integer result alike, so the caller gets the same
    // units whichever source is used.
    if (scalar_live(scalar, word)) return {scalar.value * scale, true};
    const bool exact_high = shadow.y == static_cast<s32>(static_cast<u32>(word) & 0xFFFF0000u);
    if (live(shadow) && shadow.value == word && both_halves(shadow) && exact_high)
        return {shadow.x / 65536.0 * scale, true};
    return integer_operand(static_cast<s64>(word) * static_cast<s64>(scale));
}

u32 matrix_base(s32 mx) { return mx == 0 ? 0u : mx == 1 ? 8u : 16u; }

void matrix_operands(const PgxpMvmvaRecord &r, Operand m[9])
{
    const u32 base = matrix_base(r.mx);
    // Elements are packed two to a register, low half first: element 5 is the high half of base +
    // 2, and element 8 the low half of base + 4.
    for (int i = 0; i < 9; ++i) m[i] = half_operand(s_gtc[base + i / 2], (i & 1) != 0, r.matrix[i]);
}

void vector_operands(const PgxpMvmvaRecord &r, Operand v[3])
{
    // Vectors 0 to 2 take two registers each, X and Y in the first and Z in the low half of the
    // second, so vector 1 reads registers 2 and 3. Any other selector uses IR1 to IR3.
    if (r.v <= 2) {
        const u32 xy = 2u * static_cast<u32>(r.v);
        v[0] = half_operand(s_gte[xy], false, r.vector[0]);
        v[1] = half_operand(s_gte[xy], true, r.vector[1]);
        v[2] = half_operand(s_gte[xy + 1], false, r.vector[2]);
        return;
    }
    for (u32 i = 0; i < 3; ++i) v[i] = register_operand(s_gte[kIr1 + i], s_gte_s[kIr1 + i], r.vector[i], 1.0);
}

void translation_operands(const PgxpMvmvaRecord &r, Operand t[3])
{
    // Integers are filled in first, so a selector other than 0 or 1 keeps them. The record holds
    // translations shifted up by 12 to line up with the products: a register word of 3 arrives as
    // 12288, and a precise 3.25 becomes 13312.
    for (int i = 0; i < 3; ++i) t[i] = integer_operand(r.translation[i]);
    if (r.cv != 0 && r.cv != 1) return;
    const u32 base = r.cv == 0 ? 5u : 13u;
    for (u32 i = 0; i < 3; ++i) {
        const s32 word = static_cast<s32>(r.translation[i] >> 12);
        t[i] = register_operand(s_gtc[base + i], s_gtc_s[base + i], word, 4096.0);
    }
}

// Indexed by row. Each overflow mask joins two FLAG bits, one for positive and one for negative
// overflow of that row's MAC.
constexpr u32 kRowOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
constexpr u32 kRowIrSaturated[3] = {0x01000000u, 0x00800000u, 0x00400000u};

// The rows whose integer result the record confirms get precise scalars for MACn and, when IRn
// holds MACn unsaturated, for IRn too.
void precise_rows(const PgxpMvmvaRecord &r, const Operand m[9], const Operand v[3], const Operand t[3])
{
    for (int n = 0; n < 3; ++n) {
        if (r.flag & kRowOverflow[n]) continue;
        s64 sum = r.translation[n];
        double precise = t[n].value;
        for (int k = 0; k < 3; ++k) {
            sum += static_cast<s64>(r.matrix[3 * n + k]) * r.vector[k];
            precise += m[3 * n + k].value * v[k].value;
        }
        // The integer sum is rebuilt only as a check. If it does not give the recorded MAC, the
        // operands do not explain the result and the row stays integer.
        if ((sum >> r.shift) != static_cast<s64>(r.mac[n])) continue;
        // Keeps the fraction the integer shift discards: a sum of 10240 gives MAC 2 but a scalar
        // of 2.5, stored with word 2.
        if (r.shift == 12) precise *= 1.0 / 4096.0;
        set_scalar(s_gte_s[kMac1 + n], precise, r.mac[n]);
        if (!(r.flag & kRowIrSaturated[n]) && r.ir[n] == r.mac[n]) set_scalar(s_gte_s[kIr1 + n], precise, r.ir[n]);
    }
}

bool any_precise(const Operand *ops, int count)
{
    for (int i = 0; i < count; ++i)
        if (ops[i].precise) return true;
    return false;
}

// ---- precise NCLIP ----

bool half_passes(s32 fixed, u32 half16, bool rounded)
{
    const s32 h = static_cast<s16>(half16);
    return pgxp_half_matches(fixed, h, rounded, pgxp_unsat11_word_half(h, half16));
}

bool nclip_entry_usable(const PGXPValue &e, u32 word)
{
    if (!live(e) || !both_halves(e) || static_cast<u32>(e.value) != word) return false;
    const bool rounded_x = e.flags & PGXP_FLAG_X_ROUNDED, rounded_y = e.flags & PGXP_FLAG_Y_ROUNDED;
    // In preserve mode an unclamped entry may differ from its saturated word, so it skips the half
    // match; the tolerance test below still applies to it.
    if (!(pgxp_preserve_projection() && unclamped(e)) &&
        (!half_passes(e.x, word & 0xFFFFu, rounded_x) || !half_passes(e.y, word >> 16, rounded_y)))
        return false;
    return pgxp_half_within_tolerance(e.x, signed_lo(word), rounded_x) &&
           pgxp_half_within_tolerance(e.y, signed_hi(word), rounded_y);
}

s64 saturate64(__int128 v)
{
    constexpr __int128 kHigh = 0x7FFFFFFFFFFFFFFF, kLow = -kHigh - 1;
    return static_cast<s64>(v > kHigh ? kHigh : v < kLow ? kLow : v);
}

// ---- flagged stores ----

bool add_halves(s32 fixed, s32 delta, s32 *out)
{
    // The sum is made in 64 bits so overflow shows before narrowing: 32767.5 plus 1 is refused and
    // *out is left alone.
    const s64 v = static_cast<s64>(fixed) + static_cast<s64>(delta) * 65536;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<s32>(v);
    return true;
}

}  // namespace

// ---- the SXY FIFO ----

void pgxp_gte_push_sxy(s32 x16, s32 y16, u32 z, u32 word)
{
    if (!pgxp_active()) return;
    ++pgxp_stats_counters()->produced;
    advance_fifo();
    PGXPValue &newest = s_gte[kSxy2];
    const u16 depth = static_cast<u16>(z & 0xFFFFu);
    newest.x = x16;
    newest.y = y16;
    newest.z = depth;
    // Replacing the flags as a whole also drops the unclamped and projection marks of the vertex
    // that was here before. Its proj data remains, but pgxp_get_gte_projection refuses it without
    // the flag. A zero depth leaves out bit 4, which pgxp_store_flagged_gte_sxy requires.
    newest.flags = depth != 0 ? 0x07 : 0x03;
    newest.value = static_cast<s32>(word);
    newest.gen = pgxp_generation();
    mirror_newest();
}

void pgxp_gte_mark_unclamped(u32 depth)
{
    if (!pgxp_active()) return;
    s_gte[kSxy2].flags |= PGXP_FLAG_UNCLAMPED;
    // The z field has only 16 bits, so the full depth goes here. pgxp_gte_set_projection rewrites
    // all of proj, so the later of the two calls decides this element.
    s_gte[kSxy2].proj[2] = static_cast<float>(depth);
    mirror_newest();
}

void pgxp_gte_set_projection(const float rec[4])
{
    if (!pgxp_active() || !pgxp_projection_tracking() || !rec) return;
    s_gte[kSxy2].flags |= PGXP_FLAG_PROJECTION;
    std::memcpy(s_gte[kSxy2].proj, rec, sizeof s_gte[kSxy2].proj);
    mirror_newest();
}

int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                         s32 ofy, s64 num, s64 den, s32 *x16, s32 *y16)
{
    const s64 depth = mac3 >> 12;
    if (den <= 0 || shift != 12 || depth <= 0) return 0;
    const int verdict = projection_verdict(mac1, mac2, mac3, ir1, ir2);
    if (verdict == 0) return 0;
    // The record's SZ3 must be this depth clamped to 16 bits, and h must be below twice the depth,
    // the point where the GTE's own division overflows.
    if (sz3 != (depth > 0xFFFF ? 0xFFFF : depth) || static_cast<s64>(h) >= 2 * depth) return 0;
    // The 12 fraction bits of mac1 and mac3 cancel, leaving 16.16. With h = 256, mac3 = 512 << 12,
    // mac1 = 100 << 12 and num = den, s is 8 and x is 3276800, or 50.0, before ofx is added. The
    // ratio num/den scales x alone.
    const double s = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double x = static_cast<double>(mac1) * s * static_cast<double>(num) / static_cast<double>(den) + ofx;
    const double y = static_cast<double>(mac2) * s + ofy;
    if (x16) *x16 = clamp_precise(x);
    if (y16) *y16 = clamp_precise(y);
    return verdict;
}

int pgxp_ppp_accept(s32 x16, s32 y16, u32 word)
{
    PgxpStats *stats = pgxp_stats_counters();
    // Both halves must agree, since a vertex is taken or refused whole. This only judges and
    // counts; no shadow changes.
    if (ppp_half_agrees(x16, word & 0xFFFFu) && ppp_half_agrees(y16, word >> 16)) {
        ++stats->ppp_produced;
        return 1;
    }
    ++stats->ppp_window_fallback;
    return 0;
}

void pgxp_gte_reg_written(u32 reg, u32 value)
{
    if (pgxp_suppressed() || reg >= kGteRegisters) return;
    // A write to SXYP pushes the FIFO, while a write to SXY0, SXY1 or SXY2 replaces that entry in
    // place.
    if (reg == kSxyP) {
        advance_fifo();
        s_gte[kSxy2] = plain(value);
        mirror_newest();
        return;
    }
    s_gte[reg] = plain(value);
    if (reg == kSxy2) mirror_newest();
}

void pgxp_gte_op_end(u32 opcode)
{
    invalidate(s_gte_s[kMac0]);
    // NCLIP and the AVSZ operations leave MAC1 to MAC3 and the IR registers alone, and MVMVA has
    // its scalars set by pgxp_gte_mvmva, so dropping them here would lose valid results.
    if (opcode == kOpNclip || opcode == kOpMvmva || opcode == kOpAvsz3 || opcode == kOpAvsz4) return;
    for (u32 r = kIr0; r <= kIr0 + 3; ++r) invalidate(s_gte_s[r]);
    for (u32 r = kMac1; r <= kMac1 + 2; ++r) invalidate(s_gte_s[r]);
}

void pgxp_gte_mvmva(const PgxpMvmvaRecord *record)
{
    if (!record || !pgxp_active()) return;
    const PgxpMvmvaRecord &r = *record;
    Operand m[9], v[3], t[3];
    const bool precise_inputs = pgxp_cpu_mode() && r.mx <= 2 && r.cv != 2;
    // Operands must be gathered before the loop below, which resets the IR shadows that a vector
    // taken from IR1 to IR3 reads.
    if (precise_inputs) {
        matrix_operands(r, m);
        vector_operands(r, v);
        translation_operands(r, t);
    }
    for (u32 i = 0; i < 3; ++i) {
        s_gte[kMac1 + i] = plain(static_cast<u32>(r.mac[i]));
        s_gte[kIr1 + i] = plain(static_cast<u32>(r.ir[i]));
        invalidate(s_gte_s[kMac1 + i]);
        invalidate(s_gte_s[kIr1 + i]);
    }
    // Testing precise_inputs first matters: when it is false, m, v and t were never filled.
    if (precise_inputs && (any_precise(m, 9) || any_precise(v, 3) || any_precise(t, 3))) precise_rows(r, m, v, t);
}

int pgxp_gte_nclip_precise(const u32 sxy[3], s64 *out)
{
    if (!pgxp_active() || !sxy) return 0;
    for (u32 i = 0; i < 3; ++i)
        if (!nclip_entry_usable(s_gte[kSxy0 + i], sxy[i])) return 0;
    ++pgxp_stats_counters()->nclip_precise;
    const s64 x0 = s_gte[kSxy0].x, y0 = s_gte[kSxy0].y;
    const s64 x1 = s_gte[kSxy1].x, y1 = s_gte[kSxy1].y;
    const s64 x2 = s_gte[kSxy2].x, y2 = s_gte[kSxy2].y;
    // Differences of two s32 values can reach 33 bits signed and their products overflow 64, hence
    // the wider type. The result has 32 fraction bits: (0,0), (1,0), (0,1) gives 2^32, an area
    // term of 1.0 with the sign of the integer NCLIP.
    const __int128 area = static_cast<__int128>(x1 - x0) * (y2 - y0) - static_cast<__int128>(y1 - y0) * (x2 - x0);
    if (out) *out = saturate64(area);
    return 1;
}

int pgxp_get_gte_sxy(u32 idx, s32 *x16, s32 *y16) { return pgxp_get_gte_sxy_checked(idx, 0, 0, x16, y16); }

int pgxp_get_gte_sxy_checked(u32 idx, u32 word, int check, s32 *x16, s32 *y16)
{
    // Index 3 is the SXYP mirror and gives the same vertex as index 2.
    if (idx > 3) return 0;
    const PGXPValue &e = s_gte[kSxy0 + idx];
    if (!live(e) || !both_halves(e)) return 0;
    if (check && static_cast<u32>(e.value) != word) return 0;
    if (x16) *x16 = e.x;
    if (y16) *y16 = e.y;
    return 1;
}

int pgxp_get_gte_projection(u32 idx, u32 word, float rec[4])
{
    if (idx > 3 || !pgxp_enabled() || !pgxp_projection_tracking()) return 0;
    const PGXPValue &e = s_gte[kSxy0 + idx];
    constexpr u16 kNeeded = PGXP_FLAG_X | PGXP_FLAG_Y | PGXP_FLAG_PROJECTION;
    if (!live(e) || static_cast<u32>(e.value) != word || (e.flags & kNeeded) != kNeeded) return 0;
    if (rec) std::memcpy(rec, e.proj, sizeof e.proj);
    return 1;
}

// ---- stores of FIFO shadows to memory ----

void pgxp_store_gte_reg(u32 address, u32 reg)
{
    if (!pgxp_active()) return;
    PGXPValue *entry = pgxp_word_entry(address);
    if (!entry) return;
    // The entry is noted before it is overwritten, while it still holds its old contents.
    pgxp_checkpoint_note(entry);
    const PGXPValue &shadow = s_gte[reg & 31u];
    if (!live(shadow)) return;
    *entry = shadow;
    ++pgxp_stats_counters()->swc2_stores;
}

int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 reg_word, u32 stored_word)
{
    if (!pgxp_active() || reg < kSxy0 || reg > kSxyP) return 0;
    // Only the top five bits of each half may differ between the register and the stored word; the
    // low 11 must be untouched, and the address word-aligned.
    if ((address & 3u) || ((reg_word ^ stored_word) & 0x07FF07FFu)) return 0;
    const PGXPValue &shadow = s_gte[reg];
    if (!live(shadow) || static_cast<u32>(shadow.value) != reg_word || shadow.z == 0 || (shadow.flags & 7u) != 7u)
        return 0;
    s32 x = 0, y = 0;
    // Moves the precise value by whatever the guest changed: a y half going from 0x0064 to 0x0864
    // adds 2048, so 100.25 is stored as 2148.25 and still fits its word.
    if (!add_halves(shadow.x, signed_lo(stored_word) - signed_lo(reg_word), &x) ||
        !add_halves(shadow.y, signed_hi(stored_word) - signed_hi(reg_word), &y))
        return 0;
    // The entry is looked up after all checks, so a refused store leaves the memory shadow as it
    // was.
    PGXPValue *entry = pgxp_word_entry(address);
    if (!entry) return 0;
    pgxp_checkpoint_note(entry);
    *entry = shadow;
    entry->value = static_cast<s32>(stored_word);
    entry->x = x;
    entry->y = y;
    return 1;
}
