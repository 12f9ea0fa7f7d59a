// The widened results of the game's culling instructions. Sums are taken in 64 bits so that a
// bound near the ends of the 32-bit range compares as the arithmetic says, not as it wraps; the
// unsigned forms wrap where the instruction they stand for does.
#include "geometry/ws_cull_eval.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "geometry/gte.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_sites.h"

namespace {

// Counts the branches whose outcome the exact sign changed. psx_ws_nclip_branch adds to it, and
// storing a list through psx_mod_set_native_wide_nclip_sites or resetting the cull sites clears
// it.
u64 s_nclip_rescues = 0;

s32 as_signed(u32 v) { return static_cast<s32>(v); }
// Immediates and packed x values are signed halfwords: 0xFFCE means -50.
s32 sext16(u32 v) { return static_cast<s16>(v & 0xFFFF); }
s64 margin() { return psx_ws_x_margin(); }
// The forms that never narrow: a negative margin counts as none.
s64 widening() { return std::max<s64>(margin(), 0); }

// n / d rounded half away from zero, d > 0.
s64 div_round_half_away(s64 n, s64 d)
{
    // Doubling both sides keeps the added half of d whole: 7 / 2 gives (14 + 2) / 4 = 4, and -7 /
    // 2 gives -4.
    const s64 q = (2 * std::llabs(n) + d) / (2 * d);
    return n < 0 ? -q : q;
}

s32 clamp_s32(s64 v)
{
    return static_cast<s32>(
        std::clamp<s64>(v, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

s32 scaled_by_margin_320(s32 value, s32 half_extent)
{
    const s64 m320 = psx_ws_x_margin_320();
    // The half-extent test also protects the division below. With value and half extent 160 and a
    // margin of 53, the result is 160 * 213 / 160 = 213.
    if (m320 <= 0 || half_extent <= 0) return value;
    return clamp_s32(static_cast<s64>(value) * (half_extent + m320) / half_extent);
}

// The branch's own decision for the exact value e.
int branch_decision(u32 word, s32 e)
{
    // Opcode 0x06 is BLEZ and 0x07 is BGTZ; the rest is read as BLTZ or BGEZ by the rt field. That
    // relies on the NCLIP site list having refused other instructions.
    switch (word >> 26) {
    case 0x06: return e <= 0;
    case 0x07: return e > 0;
    default: return ((word >> 16) & 31) == 0 ? e < 0 : e >= 0;
    }
}

} // namespace

// ---- Branches and comparisons ----

int psx_ws_cull_bltz(u32 value) { return as_signed(value) < -margin(); }
// The low halfword adds at most 65535, less than one step of x, so it cannot carry x across the
// threshold.
int psx_ws_cull_bltz_hi(u32 value) { return as_signed(value) < -widening() * 65536; }
int psx_ws_cull_bgez(u32 value) { return as_signed(value) >= -widening(); }
int psx_ws_cull_slti(u32 value, u32 bound) { return as_signed(value) < as_signed(bound) + widening(); }
int psx_ws_cull_slti_lower(u32 value, u32 immediate) { return as_signed(value) < sext16(immediate) - widening(); }

int psx_ws_cull_sltiu(u32 value, u32 bound)
{
    const s64 m = widening();
    // Adding the margin moves the left edge to 0, so one unsigned compare checks both edges. With
    // bound 320 and margin 53, x = -50 gives 3 < 426 and passes, while x = -60 gives -7, which
    // wraps to a huge value and fails.
    return static_cast<u32>(sext16(value) + m) < static_cast<u32>(bound + 2 * m);
}

int psx_ws_cull_vxrange(u32 value, u32 immediate)
{
    const s64 m = widening();
    // The sum wraps at 16 bits: with margin 53, x = -60 becomes 65529 and fails against 426.
    return static_cast<u16>(value + m) < static_cast<u32>(2 * m + sext16(immediate));
}

int psx_ws_cull_sltu_band(u32 value, u32 bound)
{
    const s64 m = margin();
    if (m <= 0) return value < bound;
    const s32 x = sext16(value);
    // With margin 53 this lets x down to -212 through. The right bound is not moved.
    if (x < -4 * m) return 0;
    return x < as_signed(bound);
}

// ---- Values ----

u32 psx_ws_cull_lui_hi(u32 immediate)
{
    const s64 m = margin();
    if (m <= 0) return immediate << 16;
    const s64 s = sext16(immediate);
    // A bound of 0 has no outward direction, so it stays. An immediate of 320 with margin 53
    // becomes 373 in the upper half, 0x01750000.
    if (s == 0) return 0;
    return static_cast<u32>((s < 0 ? s - m : s + m) * 65536);
}

u32 psx_ws_cull_sxy_and(u32 a, u32 b)
{
    const u32 folded = a & b;
    const s64 m = margin();
    // Bit 15 is the sign of x, ANDed over the vertices. With margin 53 a vertex at x = -20 clears
    // it and one at -60 leaves it set. One cleared bit is enough, because later ANDs cannot set it
    // again.
    if (m > 0 && (folded & 0x8000u) && sext16(b) >= -m) return folded & ~0x8000u;
    return folded;
}

u32 psx_ws_screen_x_bound(s32 bound, u32)
{
    if (bound == 0) return 0;
    const s64 m = margin();
    return static_cast<u32>(bound < 0 ? bound - m : bound + m);
}

u32 psx_ws_player_x_bound(u32 bound, u32)
{
    const s64 m320 = psx_ws_x_margin_320();
    if (m320 <= 0) return bound;
    // A bound of 160 with a margin of 53 gives 160 * 426 / 320 = 213.
    return static_cast<u32>(static_cast<s64>(as_signed(bound)) * (2 * m320 + 320) / 320);
}

u32 psx_ws_clip_edge_x(u32 x, u32 width)
{
    const s64 m = margin();
    if (m <= 0) return x;
    if (x == 0) return static_cast<u32>(-m);
    if (x == width) return static_cast<u32>(width + m);
    return x;
}

u32 psx_ws_xclip_bound(u32 bound) { return margin() > 0 ? static_cast<u32>(std::numeric_limits<s32>::max()) : bound; }

u32 psx_ws_depth_bound(u32 bound)
{
    if (margin() <= 0 || ws_cfg_den <= 0) return bound;
    // At 16:9 the factor is 48 / 36, so 300 becomes 400. psx_ws_plane_nx applies the inverse,
    // taking 400 to 300.
    return static_cast<u32>(div_round_half_away(static_cast<s64>(as_signed(bound)) * 3 * ws_cfg_num, 4LL * ws_cfg_den));
}

u32 psx_ws_plane_nx(u32 nx)
{
    if (margin() <= 0 || 3 * ws_cfg_num <= 0) return nx;
    return static_cast<u32>(div_round_half_away(static_cast<s64>(as_signed(nx)) * 4 * ws_cfg_den, 3LL * ws_cfg_num));
}

u32 psx_ws_cull_scale(u32 value, u32 half_extent)
{
    return static_cast<u32>(scaled_by_margin_320(as_signed(value), as_signed(half_extent)));
}

u32 psx_ws_cull_keep_result(u32 result, u32 keep)
{
    if (margin() <= 0) return result;
    return keep != 0 ? 1 : 0;
}

u32 psx_ws_masked_reject(u32 value, u32 mask)
{
    if (margin() > 0) return (value & mask) != 0;
    return value != 0;
}

// ---- Site forms ----

u32 psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, u32 taken)
{
    const WsSiteRecord *record = ws_masked_reject_record(pc, word);
    if (!record || margin() <= 0) return taken;
    return (value & record->value) != 0;
}

int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 a, u32 b, u32 *out)
{
    if (!ws_packed_x_record(pc, word)) return 0;
    if (!out) return 1;
    const s64 m = margin();
    // The widened test applies to values with an empty low half and an edge from 1 to 1024; other
    // operands get the plain unsigned compare. With edge 320 and margin 53, x = -50 passes here
    // although the unsigned compare would reject it.
    if (m > 0 && (a & 0xFFFF) == 0 && (b & 0xFFFF) == 0 && b != 0 && b <= 0x400FFFFu) {
        const s64 x = static_cast<s16>(a >> 16);
        const s64 edge = b >> 16;
        *out = -m <= x && x < edge + m;
    } else {
        *out = a < b;
    }
    return 1;
}

int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out)
{
    const WsSiteRecord *record = ws_cull_keep_record(pc, word);
    if (!record) return 0;
    if (out) *out = margin() > 0 ? record->value : result;
    return 1;
}

int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out)
{
    const WsSiteRecord *record = ws_cull_scale_record(pc, word);
    if (!record) return 0;
    // The reference picks one of the by-value parameters, so the scaled operand exists for this
    // comparison alone and the caller's values stay as they were.
    u32 &scaled = record->value ? rt : rs;
    scaled = static_cast<u32>(scaled_by_margin_320(as_signed(scaled), record->half_extent));
    if (out) *out = (word & 63) == 0x2A ? as_signed(rs) < as_signed(rt) : rs < rt;
    return 1;
}

// ---- Back faces ----

u32 psx_ws_nclip_branch(u32 pc, u32 word, u32 value, u32 taken)
{
    if (!gpu_ws_precise_nclip_enabled()) return taken;
    const s32 native = as_signed(value);
    if (ws_nclip_zero_site(pc, word)) {
        // BLEZ is taken on a native result of 0. When the GTE finds the exact value positive, the
        // branch must fall through, so the answer becomes 0.
        if (native != 0 || !gte_nclip_zero_positive(native, pc)) return taken;
        s_nclip_rescues++;
        return 0;
    }
    int previous = 0;
    if (!ws_nclip_site(pc, word, &previous)) return taken;
    s32 sign = 0;
    const int known = previous ? gte_nclip_native_wide_previous_sign(native, &sign)
                               : gte_nclip_native_wide_sign(native, &sign);
    if (!known) return taken;
    const u32 decision = static_cast<u32>(branch_decision(word, sign));
    // The taken argument may be any nonzero value, so it is reduced to 1 before the compare;
    // otherwise an unchanged decision could be counted.
    if (decision != (taken != 0 ? 1u : 0u)) s_nclip_rescues++;
    return decision;
}

u64 gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }
void ws_nclip_rescues_clear(void) { s_nclip_rescues = 0; }
