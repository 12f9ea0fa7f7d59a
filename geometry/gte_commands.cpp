// The arithmetic of the 22 GTE commands, bit-exact to the console's coprocessor including its
// irregularities (MVMVA's far-colour quirk, the RGB0-driven DPCT, GPF and GPL pushing a colour like
// the colour commands do), and around the perspective transform the system's projection
// extensions (render pose, field of view, widescreen, PGXP hand-off).
#include <array>
#include <cmath>

#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace Quillfern::GTE {
namespace {

// The steps of one command are inlined into it, so that FLAG and the accumulators stay in registers.
#define GTE_HOT [[gnu::always_inline]] inline

// Executes the coprocessor commands on an unpacked GTEState. gte_run_command picks the handler,
// which wraps the record in a Run, sends its row sums through the shared accumulate, saturate and
// push steps, and ends in finish. Steps hand results on through MAC1-MAC3 and IR1-IR3 of the
// record, so their order is part of the arithmetic and inputs are copied before they are
// overwritten. FLAG collects in the Run and reaches the record at the end. RTPS and RTPT also
// apply the render pose and scaling, and pass their vertices to PGXP.
constexpr s64 kMacMax = 0x7FFFFFFFFFFLL;    // largest 44-bit accumulator value
constexpr s64 kMacMin = -0x80000000000LL;   // smallest
// MAC0 is a 32-bit register, but its sums are formed in 64 bits and compared with these limits
// before they are cut down; afterwards an overflow could not be seen.
constexpr s64 kMac0Max = 0x7FFFFFFFLL;
constexpr s64 kMac0Min = -0x80000000LL;

constexpr u32 kFlagIr0 = 1u << 12;
constexpr u32 kFlagSy2 = 1u << 13;
constexpr u32 kFlagSx2 = 1u << 14;
constexpr u32 kFlagMac0Neg = 1u << 15;
constexpr u32 kFlagMac0Pos = 1u << 16;
constexpr u32 kFlagDivide = 1u << 17;
constexpr u32 kFlagSz3Otz = 1u << 18;
// The same bit as flag_ir(2). It has a name of its own because the projection sets it from the
// depth instead of from the stored IR3.
constexpr u32 kFlagIr3Depth = 1u << 22;

// Per-row FLAG bits, index 0-2 for MAC1-MAC3 / IR1-IR3 / R, G, B.
constexpr u32 flag_mac_pos(int i) { return 1u << (30 - i); }
// Row 0 has the highest bit in each set of three: 27, 26 and 25 here, after 30 to 28 for positive
// overflow; IR uses 24 to 22 and the colours 21 to 19.
constexpr u32 flag_mac_neg(int i) { return 1u << (27 - i); }
constexpr u32 flag_ir(int i) { return 1u << (24 - i); }
constexpr u32 flag_colour(int i) { return 1u << (21 - i); }

// One command at work: the record, the fields of the command word the arithmetic reads, and
// FLAG kept in a local until the command ends.
struct Run {
    GTEState &s;
    // The record's own FLAG stays stale until finish or a per-vertex worker stores this one, so
    // code that reads s.FLAG has to come after that.
    u32 flag;
    int shift;  // 12 with sf, else 0
    bool lm;    // IR results saturate at 0 instead of -0x8000
    Run(GTEState *state, u32 word, u32 initial_flag)
        : s(*state), flag(initial_flag), shift((word >> 19) & 1 ? 12 : 0), lm(((word >> 10) & 1) != 0) {}
};

// The reciprocal seed table, built by the Newton-Raphson steps the console's table came from.
constexpr std::array<u8, 257> build_unr_table() {
    // Refines a guess of the reciprocal of d = 256 + i in three steps. For i = 0, x goes 768, 960,
    // 1020, 1023 and gives 511, stored as 255; for i = 255 it stays at 513 and gives 256, stored
    // as 0. The cast drops 0x100, which divide_unr restores as part of the 0x101 it adds.
    std::array<u8, 257> table{};
    for (u32 i = 0; i < 256; ++i) {
        const u32 d = i + 0x100;
        u32 x = (1024 - d) & 0x3FFF;
        for (int step = 0; step < 3; ++step) x = ((0x80000u - d * x) * x) >> 18;
        table[i] = static_cast<u8>(((x + 1) >> 1) - 1);
    }
    // divide_unr rounds its index, so a divisor whose low 15 bits are 0x7FC0 or more asks for
    // entry 256.
    table[256] = table[255];
    return table;
}
constexpr std::array<u8, 257> kUnrTable = build_unr_table();

// Ends a command: FLAG with its summary bit.
void finish(Run &r) { r.s.FLAG = (r.flag & GTE_FLAG_ERROR_MASK) ? r.flag | GTE_FLAG_SUMMARY : r.flag; }

// Keeps the low 44 bits and copies bit 43 upwards: 2^43 becomes -2^43. The left shift is done
// unsigned because shifting a signed value out of range may be undefined.
GTE_HOT s64 wrap44(s64 v) { return static_cast<s64>(static_cast<u64>(v) << 20) >> 20; }

// Records an overflow but hands back the sum unchanged; wrapping it is left to the caller.
GTE_HOT s64 check_mac(Run &r, int i, s64 sum) {
    if (sum > kMacMax) r.flag |= flag_mac_pos(i);
    else if (sum < kMacMin) r.flag |= flag_mac_neg(i);
    return sum;
}

// One addition of a 44-bit accumulation: checked, then wrapped.
GTE_HOT s64 accumulate(Run &r, int i, s64 sum, s64 term) { return wrap44(check_mac(r, i, sum + term)); }

// Every vector the matrix rows multiply holds 16-bit values (a vertex or IR1-IR3), so each product
// is at most 2^30 in magnitude: from a start no further than this from zero, no partial sum of a
// row can leave the 44-bit range, and the checks would flag nothing and the wraps change nothing.
constexpr s64 kRowSafeStart = kMacMax - 3 * (s64{1} << 30);

// Starts are a 32-bit TR or BK times 0x1000, so the slow path is taken only when that register
// lies within about 786,432 of its limits (3 * 2^30 / 4096), or when a view offset pushes the
// start that far.
GTE_HOT bool row_cannot_overflow(s64 start) { return start >= -kRowSafeStart && start <= kRowSafeStart; }

GTE_HOT s64 row_sum(s64 start, const s16 row[3], const s32 v[3]) {
    return start + static_cast<s64>(row[0]) * v[0] + static_cast<s64>(row[1]) * v[1] + static_cast<s64>(row[2]) * v[2];
}

GTE_HOT s64 accumulate_row(Run &r, int i, s64 start, const s16 row[3], const s32 v[3]) {
    if (row_cannot_overflow(start)) return row_sum(start, row, v);
    // Checked after each addition, because a partial sum that leaves the range and comes back must
    // still set its flag, and the wrap decides what the next term is added to.
    s64 sum = accumulate(r, i, start, static_cast<s64>(row[0]) * v[0]);
    sum = accumulate(r, i, sum, static_cast<s64>(row[1]) * v[1]);
    return accumulate(r, i, sum, static_cast<s64>(row[2]) * v[2]);
}

// The lower limit depends on lm: -5 stays -5 without it and becomes 0 with the flag set when it is
// given. lm is a parameter rather than taken from the Run because some steps saturate as if it
// were clear.
GTE_HOT s16 saturate_ir(Run &r, int i, s32 value, bool lm) {
    const s32 low = lm ? 0 : -0x8000;
    if (value < low) {
        r.flag |= flag_ir(i);
        return static_cast<s16>(low);
    }
    if (value > 0x7FFF) {
        r.flag |= flag_ir(i);
        return 0x7FFF;
    }
    return static_cast<s16>(value);
}

GTE_HOT void set_ir_from_mac(Run &r, int i, s64 sum) {
    // MAC keeps the low 32 bits of the shifted sum, and IR saturates from that cut value rather
    // than from the full sum. Without sf a large sum can therefore change sign before it is
    // clamped.
    r.s.MAC[i + 1] = static_cast<s32>(sum >> r.shift);
    r.s.IR[i + 1] = saturate_ir(r, i, r.s.MAC[i + 1], r.lm);
}

GTE_HOT void vertex_of(const GTEState &s, int vertex, s32 out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = s.V[vertex][k];
}

GTE_HOT void ir_vector(const GTEState &s, s32 out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = s.IR[k + 1];
}

GTE_HOT u32 rgbc_byte(const GTEState &s, int i) { return (s.RGBC >> (8 * i)) & 0xFFu; }

// ---- shared colour steps ----

GTE_HOT void light_transform(Run &r, int vertex) {
    s32 v[3];
    vertex_of(r.s, vertex, v);
    // The vertex was copied out and the light matrix is not written here, so storing IR row by row
    // cannot disturb the rows that follow.
    for (int i = 0; i < 3; ++i) set_ir_from_mac(r, i, accumulate_row(r, i, 0, r.s.LLM[i], v));
}

GTE_HOT void light_colour(Run &r) {
    // IR1-IR3 are both input and output. Without this copy the second row would multiply with the
    // IR1 that the first row had just stored.
    s32 ir[3];
    ir_vector(r.s, ir);
    for (int i = 0; i < 3; ++i)
        set_ir_from_mac(r, i, accumulate_row(r, i, static_cast<s64>(r.s.BK[i]) * 0x1000, r.s.LCM[i], ir));
}

// [R, G, B] times IR1-IR3, shifted left by 4: the colour multiply and the colour depth cues.
GTE_HOT void colour_times_ir(const GTEState &s, s64 m[3]) {
    // The factor 16 fits the later shifts of 12 and 4: colour 0x80 times IR 0x1000 gives 0x800000,
    // which leaves MAC = 0x800 and channel 0x80. The three products are taken together because the
    // caller then overwrites IR.
    for (int i = 0; i < 3; ++i) m[i] = (static_cast<s64>(rgbc_byte(s, i)) * s.IR[i + 1]) * 16;
}

GTE_HOT void colour_multiply(Run &r) {
    s64 m[3];
    colour_times_ir(r.s, m);
    // No range check is needed, as a byte times a 16-bit IR times 16 stays below 2^27.
    for (int i = 0; i < 3; ++i) set_ir_from_mac(r, i, m[i]);
}

// Interpolates m towards the far colour by IR0.
GTE_HOT void depth_cue(Run &r, const s64 m[3]) {
    for (int i = 0; i < 3; ++i) {
        // Worked with sf: m = 0x800000 (colour 0x80) and FC = 0xFF0 differ by 0x7F0000, so ir =
        // 0x7F0. With IR0 = 0x800 the sum is 0xBF8000, MAC is 0xBF8 and the channel 0xBF, halfway
        // to 0xFF.
        const s64 towards_far = wrap44(check_mac(r, i, static_cast<s64>(r.s.FC[i]) * 0x1000 - m[i]));
        // The distance is saturated with lm taken as clear; otherwise a colour brighter than the
        // far colour could not be faded down.
        const s16 ir = saturate_ir(r, i, static_cast<s32>(towards_far >> r.shift), false);
        set_ir_from_mac(r, i, wrap44(m[i] + static_cast<s64>(ir) * r.s.IR[0]));
    }
}

GTE_HOT u32 colour_channel(Run &r, int i) {
    // The arithmetic shift rounds down, so MAC = -1 still counts as negative, gives 0 and sets the
    // flag.
    const s32 value = r.s.MAC[i + 1] >> 4;
    if (value < 0) {
        r.flag |= flag_colour(i);
        return 0;
    }
    if (value > 0xFF) {
        r.flag |= flag_colour(i);
        return 0xFF;
    }
    return static_cast<u32>(value);
}

GTE_HOT void push_colour(Run &r) {
    // The channels come from MAC1-MAC3, not from the saturated IR. The top byte is taken from
    // RGBC, whatever supplied the colour.
    const u32 red = colour_channel(r, 0), green = colour_channel(r, 1), blue = colour_channel(r, 2);
    GTEState &s = r.s;
    s.RGB[0] = s.RGB[1];
    s.RGB[1] = s.RGB[2];
    s.RGB[2] = red | green << 8 | blue << 16 | (s.RGBC & 0xFF000000u);
}

GTE_HOT void ncs_vertex(Run &r, int vertex) {
    // Each step reads the IR1-IR3 that the one before left: the vertex gives light intensities,
    // those give a colour, and the colour is pushed. The NCCS and NCDS variants insert their step
    // before the push.
    light_transform(r, vertex);
    light_colour(r);
    push_colour(r);
}

GTE_HOT void nccs_vertex(Run &r, int vertex) {
    light_transform(r, vertex);
    light_colour(r);
    colour_multiply(r);
    push_colour(r);
}

GTE_HOT void ncds_vertex(Run &r, int vertex) {
    light_transform(r, vertex);
    light_colour(r);
    s64 m[3];
    colour_times_ir(r.s, m);
    depth_cue(r, m);
    push_colour(r);
}

// ---- perspective transform ----

// H / SZ3 as the console's divider computes it (H < 2 * SZ3 here, so SZ3 > 0).
u32 divide_unr(u32 h, u32 sz3) {
    // Normalises sz3 so that its top bit is bit 15, and scales h equally. For h = 0x100 and sz3 =
    // 0x200 the shift is 6, n = 0x4000, d = 0x8000 and u = 512; k1 becomes 0x10000, k2 0x20000 and
    // the quotient 0x8000, one half with 16 fraction bits.
    const int shift = __builtin_clz(sz3) - 16;
    const u32 n = h << shift;
    const s32 d = static_cast<s32>(sz3 << shift);
    const s32 u = kUnrTable[((d & 0x7FFF) + 0x40) >> 7] + 0x101;
    const s32 k1 = ((d * -u + 0x80) >> 8) + 0x20000;
    const s32 k2 = (k1 * u + 0x80) >> 8;
    const u64 q = (static_cast<u64>(n) * static_cast<u32>(k2) + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<u32>(q);
}

u32 projection_quotient(Run &r, u32 h, u32 sz3) {
    // The test also keeps zero away from the divider: sz3 = 0 fails it even for h = 0. A ratio of
    // exactly 2, such as 0x200 / 0x100, already counts as overflow.
    if (h < 2 * sz3) return divide_unr(h, sz3);
    r.flag |= kFlagDivide;
    return 0x1FFFF;
}

void check_mac0(Run &r, s64 value) {
    if (value > kMac0Max) r.flag |= kFlagMac0Pos;
    else if (value < kMac0Min) r.flag |= kFlagMac0Neg;
}

s32 screen_coordinate(Run &r, s64 value, u32 flag) {
    // Drops the 16 fraction bits by rounding down, then clamps to -1024..1023. A value of
    // 0x4000000 is 0x400, one too many, so 0x3FF is returned with the caller's X or Y flag set.
    const s64 v = value >> 16;
    if (v < -0x400) {
        r.flag |= flag;
        return -0x400;
    }
    if (v > 0x3FF) {
        r.flag |= flag;
        return 0x3FF;
    }
    return static_cast<s32>(v);
}

u32 push_depth(Run &r, s64 z) {
    GTEState &s = r.s;
    // The flag looks at the depth before clamping, while the FIFO and the later division get the
    // clamped one; a vertex behind the viewer thus divides by 0 and takes the overflow path.
    if (z < 0 || z > 0xFFFF) r.flag |= kFlagSz3Otz;
    const u32 sz3 = static_cast<u32>(z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : z);
    s.SZ[0] = s.SZ[1];
    s.SZ[1] = s.SZ[2];
    s.SZ[2] = s.SZ[3];
    s.SZ[3] = static_cast<u16>(sz3);
    return sz3;
}

void push_screen(GTEState &s, s32 sx, s32 sy) {
    s.SXY[0] = s.SXY[1];
    s.SXY[1] = s.SXY[2];
    // sx is masked because the upper bits of a negative X would otherwise run into Y. SXY[3] has
    // to follow, as it is what a read of SXYP returns.
    s.SXY[2] = s.SXY[3] = static_cast<u32>(sy) << 16 | (static_cast<u32>(sx) & 0xFFFFu);
}

void depth_cue_ir0(Run &r, u32 q) {
    GTEState &s = r.s;
    // With q = 0x8000, DQA = -0x100 and DQB = 0x1000000 the sum is 0x800000 and IR0 is 0x800. A
    // sum outside 32 bits goes straight to the matching end of 0..0x1000 and sets the IR0 flag as
    // well.
    const s64 m = static_cast<s64>(q) * s.DQA + s.DQB;
    s.MAC[0] = static_cast<s32>(m);
    if (m > kMac0Max) {
        r.flag |= kFlagMac0Pos | kFlagIr0;
        s.IR[0] = 0x1000;
    } else if (m < kMac0Min) {
        r.flag |= kFlagMac0Neg | kFlagIr0;
        s.IR[0] = 0;
    } else {
        const s64 ir0 = m >> 12;
        if (ir0 < 0 || ir0 > 0x1000) r.flag |= kFlagIr0;
        s.IR[0] = static_cast<s16>(ir0 < 0 ? 0 : ir0 > 0x1000 ? 0x1000 : ir0);
    }
}

// The three row sums of the transform, each addition checked and wrapped like the console does;
// `offset` is the render view offset added to TR.
GTE_HOT void transform_rows(Run &r, const s32 v[3], const s32 offset[3], s64 sum[3]) {
    const GTEState &s = r.s;
    for (int i = 0; i < 3; ++i) {
        // TR and the offset are added in 64 bits, so the pair cannot wrap. A start pushed beyond
        // the 44-bit range fails the quick test and is flagged by the checked additions.
        const s64 start = (static_cast<s64>(s.TR[i]) + offset[i]) * 0x1000;
        sum[i] = accumulate_row(r, i, start, s.RT[i], v);
    }
}

// A floating-point result as an integer the later steps can compute with: rounded to nearest,
// kept within +-2^62 (a view transform can ask for anything).
s64 round_to_s64(double value) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    // Written as a negated comparison so that NaN lands here too; it becomes 0, since llround has
    // no defined result for it.
    if (!(value > -kLimit)) return value != value ? 0 : -(s64{1} << 62);
    if (value >= kLimit) return s64{1} << 62;
    return std::llround(value);
}

// A replaced sum is checked once more against the 44-bit range, then wrapped into it like every
// other sum, so that the depth and the division below stay defined.
s64 final_sum(Run &r, int i, __int128 value) {
    constexpr __int128 kLimit = __int128{1} << 62;
    // The limit makes the narrowing to 64 bits lossless. It hides no overflow, because 2^62 is far
    // outside the 44-bit range that check_mac tests.
    const s64 bounded = static_cast<s64>(value > kLimit ? kLimit : value < -kLimit ? -kLimit : value);
    return wrap44(check_mac(r, i, bounded));
}

// Before the projection a render pass may view the scene through its own pose: the sums are
// formed without the view offset and then replaced.
[[gnu::noinline]] void posed_rows(Run &r, const s32 v[3], const ProjectionView &view, bool projective,
                                  s64 sum[3]) {
    static constexpr s32 kNoOffset[3] = {0, 0, 0};
    s64 camera[3];
    // The untouched camera-space sums go into a separate array, since each row below needs all
    // three of them.
    transform_rows(r, v, kNoOffset, camera);
    const GteRenderPose &pose = view.pose;
    for (int i = 0; i < 3; ++i) {
        if (projective) {
            const double x = static_cast<double>(camera[0]), y = static_cast<double>(camera[1]),
                         z = static_cast<double>(camera[2]);
            const double *m = pose.matrix[i];
            // The sums carry 12 fraction bits, so the pose's translation is scaled by 4096 to
            // match. The view offset plays no part in this branch.
            sum[i] = final_sum(r, i, round_to_s64(((x * m[0] + 4096.0 * pose.translation[i]) + y * m[1]) + z * m[2]));
            continue;
        }
        const s32 *row = pose.rotation[i];
        // The rotation has 12 fraction bits, 0x1000 being 1.0. A 44-bit sum times a 32-bit entry
        // exceeds 64 bits, hence the wide type. The offset is added after rotating and so is
        // measured along the pose's own axes.
        const __int128 rotated = (static_cast<__int128>(camera[0]) * row[0] + static_cast<__int128>(camera[1]) * row[1] +
                                  static_cast<__int128>(camera[2]) * row[2]) >>
                                 12;
        sum[i] = final_sum(r, i, rotated + static_cast<__int128>(view.offset[i]) * 0x1000);
    }
}

// Where the render pose puts the vertex instead of the game's projection (16.16 positions).
struct PoseProjection {
    s64 x, y;
};

[[gnu::noinline]] PoseProjection pose_projection(const Run &r, const GteRenderPose &pose, u32 h, u32 sz3,
                                                 bool projective, const s64 sum[3]) {
    const GTEState &s = r.s;
    const s64 base_x = static_cast<s64>(s.OFX) + pose.centre_x, base_y = static_cast<s64>(s.OFY) + pose.centre_y;
    // The projective form divides the full sums, so it needs sf set, lm clear and a depth of at
    // least one unit (4096 in the sum). Otherwise the integer form below works from the saturated
    // IR1 and IR2.
    if (projective && r.shift == 12 && !r.lm && sum[2] > 4095) {
        // Follows a scaled H: with reference_h = 256 and h = 128 the picture shrinks to half. A
        // reference of 0 means no rescaling.
        const double k = pose.reference_h ? static_cast<double>(h) / pose.reference_h : 1.0;
        const double depth = static_cast<double>(sum[2]);
        return {round_to_s64(pose.focal_x * static_cast<double>(sum[0]) / depth * k) + base_x,
                round_to_s64(pose.focal_y * static_cast<double>(sum[1]) / depth * k) + base_y};
    }
    if (gte_fov_scale_active() && s.H == 0) return {base_x, base_y};
    // sz3 cannot be 0 here, because rtps_vertex asks for a posed position only when it is not.
    s64 fx = static_cast<s64>(pose.focal_x) * s.IR[1] / sz3;
    s64 fy = static_cast<s64>(pose.focal_y) * s.IR[2] / sz3;
    if (pose.reference_h) {
        fx = fx * h / pose.reference_h;
        fy = fy * h / pose.reference_h;
    }
    return {base_x + fx, base_y + fy};
}

s32 clamp_for_pgxp(s64 value) {
    // The limits are 4096 pixels either way in 16.16, well beyond the screen clamp of 1024.
    return static_cast<s32>(value < -0x10000000LL ? -0x10000000LL : value > 0xFFFFFFFLL ? 0xFFFFFFFLL : value);
}

// What stays the same for every vertex of one projection command: asked once per command.
struct ProjectionContext {
    // A reference, so a context must not outlive the command it was made for.
    const ProjectionView &view;
    bool sandboxed;
    bool projective;  // the pose projects and the renderer draws projectively
    bool native_43;
    bool precise;     // PGXP is active and preserves the projection
    bool tracking;    // PGXP keeps projection records
    bool scale_idle;  // the horizontal step would change nothing
    bool capture;     // the post-processing capture runs
    u32 h;            // the scaled H
};

ProjectionContext projection_context(const GTEState &s) {
    const ProjectionView &view = gte_projection_view();
    // Read first because several of the answers below are skipped when it is set.
    const bool sandboxed = gte_replay_sandbox_active() != 0;
    // Each service is asked only when its answer could be used.
    return ProjectionContext{view,
                             sandboxed,
                             view.pose.projection_enabled && gpu_render_projective_enabled(),
                             gte_present_native_43(),
                             !sandboxed && pgxp_preserve_projection() && pgxp_active(),
                             !sandboxed && pgxp_projection_tracking(),
                             gte_horizontal_scale_idle(),
                             !sandboxed && gte_postfx_capture_on(),
                             gte_scaled_h(s.H)};
}

// What PGXP is handed for one projected vertex.
struct ProjectedVertex {
    s64 sum[3];
    s64 x, y;  // 16.16 screen position before clamping
    u32 sz3, h;
    HorizontalScale scale;
    bool pose_applied;
};

void push_precise_or_integer(const Run &r, const ProjectedVertex &p, bool precise) {
    const GTEState &s = r.s;
    const s32 xc = clamp_for_pgxp(p.x), yc = clamp_for_pgxp(p.y);
    // This is the clamped position the guest sees, so push_screen must have run before. It goes
    // along with each pushed position.
    const u32 word = s.SXY[2];
    // pgxp_project_precise works from the game's OFX, OFY and IR values, which know nothing of the
    // pose; a posed vertex therefore passes on its own position.
    if (p.pose_applied || !precise) {
        pgxp_gte_push_sxy(xc, yc, p.sz3, word);
        return;
    }
    s32 px = 0, py = 0;
    const int verdict = pgxp_project_precise(p.sum[0], p.sum[1], p.sum[2], r.shift, s.IR[1], s.IR[2],
                                             static_cast<s32>(p.sz3), p.h, s.OFX, s.OFY, p.scale.num, p.scale.den,
                                             &px, &py);
    // Verdict 2 takes the precise position and marks it unclamped with its depth; verdict 1 takes
    // it only if it is accepted against the screen word. Anything else falls back to the integer
    // position, so one push happens on each path.
    if (verdict == 2) {
        pgxp_gte_push_sxy(px, py, p.sz3, word);
        pgxp_gte_mark_unclamped(static_cast<u32>(p.sum[2] >> 12));
    } else if (verdict == 1 && pgxp_ppp_accept(px, py, word)) {
        pgxp_gte_push_sxy(px, py, p.sz3, word);
    } else {
        pgxp_gte_push_sxy(xc, yc, p.sz3, word);
    }
}

void record_projection(const Run &r, const ProjectedVertex &p) {
    const GTEState &s = r.s;
    const float z = static_cast<float>(p.sum[2] >> 12);
    const float h = static_cast<float>(p.h);
    const float ratio = static_cast<float>(p.scale.record_num) / static_cast<float>(p.scale.record_den);
    // X and Y are stored multiplied by depth, so dividing by z gives pixels. With OFX at 160, MAC1
    // = 256, h = 256, ratio 1 and z = 512 the entry is 147456, and 147456 / 512 = 288 = 160 + 128.
    // MAC is used because IR may have been saturated.
    const float rec[4] = {static_cast<float>(s.OFX) * 0x1p-16f * z + static_cast<float>(s.MAC[1]) * h * ratio,
                          static_cast<float>(s.OFY) * 0x1p-16f * z + static_cast<float>(s.MAC[2]) * h, z, h * 0.5f};
    pgxp_gte_set_projection(rec);
}

void record_pose_projection(const Run &r, const GteRenderPose &pose, const ProjectedVertex &p) {
    const GTEState &s = r.s;
    const double k = pose.reference_h ? static_cast<double>(p.h) / pose.reference_h : 1.0;
    const double w = static_cast<double>(p.sum[2]) * 0x1p-12;
    const float rec[4] = {
        static_cast<float>((static_cast<double>(s.OFX) + pose.centre_x) * 0x1p-16 * w +
                           pose.focal_x * 0x1p-16 * k * (static_cast<double>(p.sum[0]) * 0x1p-12)),
        static_cast<float>((static_cast<double>(s.OFY) + pose.centre_y) * 0x1p-16 * w +
                           pose.focal_y * 0x1p-16 * k * (static_cast<double>(p.sum[1]) * 0x1p-12)),
        static_cast<float>(w), 1.0f};
    pgxp_gte_set_projection(rec);
}

// The precision side of one projected vertex: PGXP's shadows and the geometry-correction cache.
void hand_over_vertex(const Run &r, const ProjectionContext &c, const ProjectedVertex &p) {
    const GteRenderPose &pose = c.view.pose;
    // Only with sf set do MAC and the depth share whole units, and with lm set negative values
    // would be lost, so records are kept for this form alone.
    const bool tracked_command = r.shift == 12 && !r.lm;
    if (!c.sandboxed) {
        push_precise_or_integer(r, p, c.precise);
        if (!p.pose_applied && tracked_command && c.tracking) record_projection(r, p);
    }
    gte_geometry_correction_record(p.x, p.y, r.s.SXY[2]);
    if (pose.projection_enabled && c.projective && tracked_command && c.tracking) record_pose_projection(r, pose, p);
}

GTE_HOT void rtps_vertex(Run &r, const ProjectionContext &c, int vertex, bool last) {
    GTEState &s = r.s;
    const ProjectionView &view = c.view;
    const GteRenderPose &pose = view.pose;
    const bool sandboxed = c.sandboxed;
    const bool projective = c.projective;
    s32 v[3];
    vertex_of(s, vertex, v);

    ProjectedVertex p;
    // A render pose that rotates or projects needs the slower route; a plain shift of the view is
    // simply added to TR.
    if ((projective && pose.projective) || view.rotate) posed_rows(r, v, view, projective && pose.projective, p.sum);
    else transform_rows(r, v, view.offset, p.sum);
    const s64 *sum = p.sum;
    set_ir_from_mac(r, 0, sum[0]);
    set_ir_from_mac(r, 1, sum[1]);
    // IR3 is clamped without its usual flag. Without sf, a depth of 0x100 gives MAC3 = 0x100000
    // and IR3 = 0x7FFF, yet the depth is in range and nothing is flagged.
    s.MAC[3] = static_cast<s32>(sum[2] >> r.shift);
    const s32 ir3_low = r.lm ? 0 : -0x8000;
    s.IR[3] = static_cast<s16>(s.MAC[3] < ir3_low ? ir3_low : s.MAC[3] > 0x7FFF ? 0x7FFF : s.MAC[3]);

    // The IR3 saturation flag follows the depth, whatever the shift.
    const s64 z = sum[2] >> 12;
    if (z < -0x8000 || z > 0x7FFF) r.flag |= kFlagIr3Depth;
    p.sz3 = push_depth(r, z);

    p.h = c.h;
    // Uses the clamped depth just pushed and the scaled H. This quotient also feeds the depth cue
    // of the last vertex, even when a pose replaces the position.
    const u32 q = projection_quotient(r, p.h, p.sz3);
    const s64 x0 = static_cast<s64>(q) * s.IR[1];
    // When scaling is idle the product passes through with ratios of 1, which saves the call. Only
    // X goes through this step; Y below is unscaled.
    p.scale = c.scale_idle ? HorizontalScale{x0, 1, 1, 1, 1} : gte_horizontal_scale(x0, p.sz3, c.native_43, sandboxed);
    if (c.capture) gte_postfx_projection_capture(s.H, s.OFX, s.OFY);
    p.x = p.scale.x0 + s.OFX;
    p.y = static_cast<s64>(q) * s.IR[2] + s.OFY;
    // At depth 0 the pose would divide by zero, so the game's own projection stands.
    p.pose_applied = pose.projection_enabled && p.sz3 != 0;
    if (p.pose_applied) {
        const PoseProjection posed = pose_projection(r, pose, p.h, p.sz3, projective, sum);
        p.x = posed.x;
        p.y = posed.y;
    }
    // Checked after the pose has had its say, so the overflow and clamp flags describe the
    // position that is pushed.
    check_mac0(r, p.x);
    check_mac0(r, p.y);
    const s32 sx = screen_coordinate(r, p.x, kFlagSx2);
    const s32 sy = screen_coordinate(r, p.y, kFlagSy2);
    push_screen(s, sx, sy);
    if (!sandboxed) gpu_ws_note_gte_sxy(sx, sy);
    hand_over_vertex(r, c, p);

    if (last) depth_cue_ir0(r, q);
}

// ---- MVMVA operands ----

void mvmva_matrix(const GTEState &s, int mx, s16 m[3][3]) {
    const s16(*source)[3] = mx == 0 ? s.RT : mx == 1 ? s.LLM : s.LCM;
    if (mx < 3) {
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 3; ++k) m[row][k] = source[row][k];
        return;
    }
    // The console's fixed matrix for the reserved selector.
    const s16 red = static_cast<s16>(rgbc_byte(s, 0) << 4);
    // A red byte of 0xFF makes the first row -0xFF0, 0xFF0, IR0. The other two rows each repeat a
    // single rotation entry.
    m[0][0] = static_cast<s16>(-red);
    m[0][1] = red;
    m[0][2] = s.IR[0];
    for (int k = 0; k < 3; ++k) {
        m[1][k] = s.RT[0][2];
        m[2][k] = s.RT[1][1];
    }
}

void mvmva_translation(const GTEState &s, int cv, s64 t[3]) {
    const s32 *source = cv == 0 ? s.TR : cv == 1 ? s.BK : s.FC;
    // Selector 3 means no translation; the source chosen above is then not read.
    for (int i = 0; i < 3; ++i) t[i] = cv == 3 ? 0 : static_cast<s64>(source[i]) * 0x1000;
}

void report_mvmva(const GTEState &s, int mx, int v, int cv, int shift, const s16 m[3][3], const s32 vec[3],
                  const s64 t[3]) {
    PgxpMvmvaRecord record;
    record.mx = mx;
    record.v = v;
    record.cv = cv;
    record.shift = shift;
    for (int k = 0; k < 9; ++k) record.matrix[k] = m[k / 3][k % 3];
    for (int i = 0; i < 3; ++i) {
        // Narrowing loses nothing, as the vector was filled from 16-bit registers.
        record.vector[i] = static_cast<s16>(vec[i]);
        record.translation[i] = t[i];
        record.mac[i] = s.MAC[i + 1];
        record.ir[i] = s.IR[i + 1];
    }
    record.flag = s.FLAG;
    pgxp_gte_mvmva(&record);
}

void average_z(Run &r, s64 sum) {
    GTEState &s = r.s;
    s.MAC[0] = static_cast<s32>(sum);
    if (sum > kMac0Max) {
        r.flag |= kFlagMac0Pos | kFlagSz3Otz;
        s.OTZ = 0xFFFF;
    } else if (sum < kMac0Min) {
        r.flag |= kFlagMac0Neg | kFlagSz3Otz;
        s.OTZ = 0;
    } else {
        // With ZSF3 = 0x555 and three depths of 0x100 the sum is 1365 * 768 = 1048320, and OTZ is
        // 255. MAC0 keeps the low 32 bits of the sum even when OTZ is clamped.
        const s64 otz = sum >> 12;
        if (otz < 0 || otz > 0xFFFF) r.flag |= kFlagSz3Otz;
        s.OTZ = static_cast<u16>(otz < 0 ? 0 : otz > 0xFFFF ? 0xFFFF : otz);
    }
}

}  // namespace

const u8 *gte_unr_table() { return kUnrTable.data(); }

// ---- per-vertex workers ----

void gte_rtps_internal(GTEState *s, int vertex, bool last, u32 command) {
    // The workers go on from the FLAG in the record and store it without the summary bit, so flags
    // of successive vertices add up and the caller has to derive the summary.
    Run r(s, command, s->FLAG);
    rtps_vertex(r, projection_context(*s), vertex, last);
    s->FLAG = r.flag;
}

void gte_ncs_internal(GTEState *s, int vertex, u32 command) {
    Run r(s, command, s->FLAG);
    ncs_vertex(r, vertex);
    s->FLAG = r.flag;
}

void gte_nccs_internal(GTEState *s, int vertex, u32 command) {
    Run r(s, command, s->FLAG);
    nccs_vertex(r, vertex);
    s->FLAG = r.flag;
}

void gte_ncds_internal(GTEState *s, int vertex, u32 command) {
    Run r(s, command, s->FLAG);
    ncds_vertex(r, vertex);
    s->FLAG = r.flag;
}

// ---- commands ----

void gte_rtps(GTEState *s, u32 command) {
    Run r(s, command, 0);
    rtps_vertex(r, projection_context(*s), 0, true);
    finish(r);
}

void gte_rtpt(GTEState *s, u32 command) {
    Run r(s, command, 0);
    const ProjectionContext context = projection_context(*s);
    // The flags of the three vertices gather in one Run. Only the third sets MAC0 and IR0.
    for (int v = 0; v < 3; ++v) rtps_vertex(r, context, v, v == 2);
    finish(r);
}

void gte_nclip(GTEState *s, u32 command) {
    Run r(s, command, 0);
    s64 sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<s16>(s->SXY[i]);
        sy[i] = static_cast<s16>(s->SXY[i] >> 16);
    }
    // Twice the signed area of the triangle: (0,0), (10,0), (0,10) gives 100, and swapping two
    // vertices gives -100. The coordinates are 64-bit, so the sum is exact when check_mac0 looks
    // at it.
    const s64 area = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    check_mac0(r, area);
    // The stored result may be replaced by the precise one, but the flags were taken from the
    // native area.
    s->MAC[0] = gte_nclip_precise_mac0(s, static_cast<s32>(area));
    finish(r);
}

void gte_op(GTEState *s, u32 command) {
    Run r(s, command, 0);
    const s64 d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
    // Copied first, since each row overwrites an IR that the next ones still need.
    const s64 ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
    set_ir_from_mac(r, 0, ir3 * d2 - ir2 * d3);
    set_ir_from_mac(r, 1, ir1 * d3 - ir3 * d1);
    set_ir_from_mac(r, 2, ir2 * d1 - ir1 * d2);
    finish(r);
}

void gte_dpcs(GTEState *s, u32 command) {
    Run r(s, command, 0);
    s64 m[3];
    // The shift of 16 puts a byte on the scale of colour_times_ir with IR at 0x1000, so depth_cue
    // and push_colour serve both.
    for (int i = 0; i < 3; ++i) m[i] = static_cast<s64>(rgbc_byte(*s, i)) << 16;
    depth_cue(r, m);
    push_colour(r);
    finish(r);
}

void gte_intpl(GTEState *s, u32 command) {
    Run r(s, command, 0);
    s64 m[3];
    for (int i = 0; i < 3; ++i) m[i] = static_cast<s64>(s->IR[i + 1]) * 0x1000;
    depth_cue(r, m);
    push_colour(r);
    finish(r);
}

void gte_mvmva(GTEState *s, u32 command) {
    Run r(s, command, 0);
    // For command 0x486012 the fields are mx = 0, v = 0 and cv = 3 with sf set: the rotation
    // matrix times V0 without a translation.
    const int mx = static_cast<int>((command >> 17) & 3);
    const int vsel = static_cast<int>((command >> 15) & 3);
    const int cv = static_cast<int>((command >> 13) & 3);

    s16 m[3][3];
    mvmva_matrix(*s, mx, m);
    s32 vec[3];
    if (vsel == 3) ir_vector(*s, vec);
    else vertex_of(*s, vsel, vec);
    s64 t[3];
    mvmva_translation(*s, cv, t);

    for (int i = 0; i < 3; ++i) {
        s64 sum;
        if (cv == 2) {
            // The console saturates the far-colour partial sum into IR and then drops it.
            const s64 partial = check_mac(r, i, t[i] + static_cast<s64>(m[i][0]) * vec[0]);
            saturate_ir(r, i, static_cast<s32>(partial >> r.shift), false);
            // The first product and the translation leave only flags behind; the result is the sum
            // of the other two products.
            sum = accumulate(r, i, static_cast<s64>(m[i][1]) * vec[1], static_cast<s64>(m[i][2]) * vec[2]);
        } else {
            sum = accumulate_row(r, i, t[i], m[i], vec);
        }
        set_ir_from_mac(r, i, sum);
    }
    // Must precede the report, which copies FLAG from the record.
    finish(r);
    if (!gte_replay_sandbox_active()) report_mvmva(*s, mx, vsel, cv, r.shift, m, vec, t);
}

void gte_ncds(GTEState *s, u32 command) {
    Run r(s, command, 0);
    ncds_vertex(r, 0);
    finish(r);
}

void gte_cdp(GTEState *s, u32 command) {
    Run r(s, command, 0);
    // No vertex is involved: IR1-IR3 already hold the light intensities when the command starts.
    light_colour(r);
    s64 m[3];
    colour_times_ir(*s, m);
    depth_cue(r, m);
    push_colour(r);
    finish(r);
}

void gte_ncdt(GTEState *s, u32 command) {
    Run r(s, command, 0);
    // MAC and IR end up with the values of the last vertex, while the colour FIFO holds all three
    // results.
    for (int v = 0; v < 3; ++v) ncds_vertex(r, v);
    finish(r);
}

void gte_nccs(GTEState *s, u32 command) {
    Run r(s, command, 0);
    nccs_vertex(r, 0);
    finish(r);
}

void gte_cc(GTEState *s, u32 command) {
    Run r(s, command, 0);
    light_colour(r);
    colour_multiply(r);
    push_colour(r);
    finish(r);
}

void gte_ncs(GTEState *s, u32 command) {
    Run r(s, command, 0);
    ncs_vertex(r, 0);
    finish(r);
}

void gte_nct(GTEState *s, u32 command) {
    Run r(s, command, 0);
    for (int v = 0; v < 3; ++v) ncs_vertex(r, v);
    finish(r);
}

void gte_sqr(GTEState *s, u32 command) {
    Run r(s, command, 0);
    // Each row reads and replaces its own IR, so no copy is needed. Without sf, IR = 0x200 squares
    // to 0x40000 and is stored as 0x7FFF with its flag.
    for (int i = 0; i < 3; ++i) set_ir_from_mac(r, i, static_cast<s64>(s->IR[i + 1]) * s->IR[i + 1]);
    finish(r);
}

void gte_dpcl(GTEState *s, u32 command) {
    Run r(s, command, 0);
    s64 m[3];
    colour_times_ir(*s, m);
    depth_cue(r, m);
    push_colour(r);
    finish(r);
}

void gte_dpct(GTEState *s, u32 command) {
    Run r(s, command, 0);
    // Each pass takes the oldest FIFO entry, which the push before it has just moved into RGB0.
    for (int pass = 0; pass < 3; ++pass) {
        s64 m[3];
        // Just the colour bytes come from the FIFO; push_colour still takes the top byte from
        // RGBC.
        for (int i = 0; i < 3; ++i) m[i] = static_cast<s64>((s->RGB[0] >> (8 * i)) & 0xFFu) << 16;
        depth_cue(r, m);
        push_colour(r);
    }
    finish(r);
}

void gte_avsz3(GTEState *s, u32 command) {
    Run r(s, command, 0);
    average_z(r, static_cast<s64>(s->ZSF3) * (s->SZ[1] + s->SZ[2] + s->SZ[3]));
    finish(r);
}

void gte_avsz4(GTEState *s, u32 command) {
    Run r(s, command, 0);
    average_z(r, static_cast<s64>(s->ZSF4) * (s->SZ[0] + s->SZ[1] + s->SZ[2] + s->SZ[3]));
    finish(r);
}

void gte_gpf(GTEState *s, u32 command) {
    Run r(s, command, 0);
    for (int i = 0; i < 3; ++i) set_ir_from_mac(r, i, static_cast<s32>(s->IR[0]) * s->IR[i + 1]);
    push_colour(r);
    finish(r);
}

void gte_gpl(GTEState *s, u32 command) {
    Run r(s, command, 0);
    for (int i = 0; i < 3; ++i) {
        // MAC is already in shifted units, so the product is shifted before it is added: MAC1 =
        // 0x100, IR0 = 0x800 and IR1 = 0x200 give 0x100 + 0x100 = 0x200 with sf. The addition is
        // unsigned because it may wrap.
        const s32 product = (static_cast<s32>(s->IR[0]) * s->IR[i + 1]) >> r.shift;
        s->MAC[i + 1] = static_cast<s32>(static_cast<u32>(s->MAC[i + 1]) + static_cast<u32>(product));
        s->IR[i + 1] = saturate_ir(r, i, s->MAC[i + 1], r.lm);
    }
    push_colour(r);
    finish(r);
}

void gte_ncct(GTEState *s, u32 command) {
    Run r(s, command, 0);
    for (int v = 0; v < 3; ++v) nccs_vertex(r, v);
    finish(r);
}

bool gte_run_command(GTEState *s, u32 command) {
    // The low six bits alone select the command; the handlers read the other fields. An unknown
    // number returns false with the record untouched.
    switch (command & 0x3Fu) {
    case GTE_OP_RTPS: gte_rtps(s, command); return true;
    case GTE_OP_NCLIP: gte_nclip(s, command); return true;
    case GTE_OP_OP: gte_op(s, command); return true;
    case GTE_OP_DPCS: gte_dpcs(s, command); return true;
    case GTE_OP_INTPL: gte_intpl(s, command); return true;
    case GTE_OP_MVMVA: gte_mvmva(s, command); return true;
    case GTE_OP_NCDS: gte_ncds(s, command); return true;
    case GTE_OP_CDP: gte_cdp(s, command); return true;
    case GTE_OP_NCDT: gte_ncdt(s, command); return true;
    case GTE_OP_NCCS: gte_nccs(s, command); return true;
    case GTE_OP_CC: gte_cc(s, command); return true;
    case GTE_OP_NCS: gte_ncs(s, command); return true;
    case GTE_OP_NCT: gte_nct(s, command); return true;
    case GTE_OP_SQR: gte_sqr(s, command); return true;
    case GTE_OP_DCPL: gte_dpcl(s, command); return true;
    case GTE_OP_DPCT: gte_dpct(s, command); return true;
    case GTE_OP_AVSZ3: gte_avsz3(s, command); return true;
    case GTE_OP_AVSZ4: gte_avsz4(s, command); return true;
    case GTE_OP_RTPT: gte_rtpt(s, command); return true;
    case GTE_OP_GPF: gte_gpf(s, command); return true;
    case GTE_OP_GPL: gte_gpl(s, command); return true;
    case GTE_OP_NCCT: gte_ncct(s, command); return true;
    default: return false;
    }
}

}  // namespace Quillfern::GTE
