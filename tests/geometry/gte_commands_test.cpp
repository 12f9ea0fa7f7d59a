// The GTE arithmetic at its edges: accumulator overflow and wrapping, the projection division,
// depth saturation, the average-Z commands, colour saturation, MVMVA's irregular forms, DPCT and
// GPL, and which FLAG bits reach the summary bit.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "geometry/gte.h"
#include "geometry/gte_state.h"
#include "gte_test_support.h"

using namespace gte_test;
using namespace Quillfern::GTE;

namespace {

// The top bit of FLAG sums up the error bits. The tests below expect it with bits 24, 18, 16 or 15
// set, and expect it clear when bits 22, 21, 19 or 12 are set without them.
constexpr u32 kSummary = 0x80000000u;

// ---- projection division ----

TEST(GteDivision, UnrTableFollowsTheClosedForm) {
    const u8 *unr = gte_unr_table();
    for (int i = 0; i <= 256; ++i) {
        // Entry 0 gives 0x40000 / 0x100 = 1024, then 1025 / 2 = 512, less 257 = 255. At entry 256
        // the same steps give 512, 256 and -1, so the clamp to 0 is needed there.
        const int expected = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101);
        EXPECT_EQ(unr[i], expected) << "entry " << i;
    }
    EXPECT_EQ(unr[255], 0);
    EXPECT_EQ(unr[256], 0);
}

// RTPS of V0 = 0 with TRZ = sz3: SZ3 = sz3, and with DQA = 1 and DQB = 0 MAC0 is the quotient.
CPUState quotient_probe(u32 h, u32 sz3) {
    CPUState cpu{};
    ctrl(cpu, {{C_TRZ, sz3}, {C_H, h}, {C_DQA, 1}, {C_DQB, 0}});
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    // Confirms that the depth reached SZ3 unclamped. Callers must therefore keep sz3 within 16
    // bits, or the quotient would belong to another divisor.
    EXPECT_EQ(gte_read_data(&cpu, D_SZ3), sz3);
    return cpu;
}

TEST(GteDivision, HeightNotBelowTwiceTheDepthOverflows) {
    struct Case {
        u32 h, sz3;
        bool overflows;
    };
    // The limit is H >= 2 * SZ3: 1000 against 2 * 500 overflows, 1000 against 1002 does not. Both
    // zero also overflows, since 0 >= 0, while 0xFFFF against 2 * 0x8000 = 0x10000 just fits.
    for (const Case c : {Case{1000, 500, true}, Case{1000, 501, false}, Case{0, 0, true}, Case{0xFFFF, 0, true},
                         Case{1, 0, true}, Case{0, 1, false}, Case{0xFFFF, 0x8000, false}, Case{0xFFFF, 0x7FFF, true}}) {
        const CPUState cpu = quotient_probe(c.h, c.sz3);
        EXPECT_EQ((flag(cpu) & bit(17)) != 0, c.overflows) << "H " << c.h << ", SZ3 " << c.sz3;
        if (c.overflows) {
            EXPECT_EQ(mac(cpu, 0), 0x1FFFF) << "H " << c.h << ", SZ3 " << c.sz3;
            EXPECT_NE(flag(cpu) & kSummary, 0u);
        }
    }
}

TEST(GteDivision, QuotientStaysCloseToTheExactRatio) {
    for (u32 sz3 = 1; sz3 < 0x10000; sz3 += 97) {
        // Ratios of about a third, one, one and a half, and the largest numerator that does not
        // yet overflow, 2 * sz3 - 1. Capping at 0xFFFF, the width of H, only lowers the numerator,
        // so no pair here reaches the overflow case.
        for (u32 wanted : {sz3 / 3, sz3, (3 * sz3) / 2, 2 * sz3 - 1}) {
            const u32 h = std::min(wanted, 0xFFFFu);
            const CPUState cpu = quotient_probe(h, sz3);
            const double exact = static_cast<double>(h) * 65536.0 / sz3;
            // The hardware divides through an approximate reciprocal, so the result may miss the
            // exact ratio; the tolerance is 3 units of 1/65536.
            EXPECT_LE(std::fabs(mac(cpu, 0) - exact), 3.0) << "H " << h << ", SZ3 " << sz3;
        }
    }
}

TEST(GteDivision, NormalisesLeadingZerosSoScaledPairsAgree) {
    const s32 q = mac(quotient_probe(1000, 501), 0);
    // The exact ratio is 1000 * 65536 / 501 = 130810.38, so a plain truncating division would give
    // 130810 and fail here.
    EXPECT_EQ(q, 130811);
    // Doubling both operands removes one leading zero from each and leaves the normalised pair
    // unchanged. The largest scale, 64, gives 64000 and 32064, which still fit 16 bits.
    for (u32 scale = 2; scale <= 64; scale *= 2)
        EXPECT_EQ(mac(quotient_probe(1000 * scale, 501 * scale), 0), q) << "scale " << scale;
}

TEST(GteDivision, QuotientIsCappedWithoutTheOverflowFlag) {
    // 58243 is one below 2 * 29122, so the overflow test does not fire. The exact ratio is about
    // 131069.75, yet the approximate division ends at the cap, 0x1FFFF = 131071.
    const CPUState cpu = quotient_probe(58243, 29122);
    EXPECT_EQ(mac(cpu, 0), 0x1FFFF);
    EXPECT_EQ(flag(cpu) & bit(17), 0u);
}

// ---- perspective transform ----

TEST(GteRtps, DepthBeyondIr3RangeSaturatesIr3WithoutFlagWhenUnshifted) {
    CPUState cpu{};
    identity_rotation(cpu);
    data(cpu, {{D_VZ0, 0x6000}});
    ctrl(cpu, {{C_H, 0x100}});
    // With sf clear MAC3 stays unshifted: 0x6000 * 0x1000 = 0x6000000, which IR3 clamps to 0x7FFF.
    // FLAG 22 instead looks at the depth shifted right by 12, 0x6000, which is in range, so IR3
    // saturates with no flag.
    gte_execute(&cpu, command(GTE_OP_RTPS, false));
    EXPECT_EQ(mac(cpu, 3), 0x6000000);
    EXPECT_EQ(ir(cpu, 3), 0x7FFF);
    EXPECT_EQ(flag(cpu) & bit(22), 0u);
    EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0x6000u);
}

TEST(GteRtps, SmallNegativeDepthClampsSz3) {
    for (bool lm : {false, true}) {
        CPUState cpu{};
        identity_rotation(cpu);
        ctrl(cpu, {{C_TRZ, static_cast<u32>(-1)}, {C_H, 0x100}});
        gte_execute(&cpu, command(GTE_OP_RTPS, true, lm));
        EXPECT_EQ(mac(cpu, 3), -1);
        // With lm set IR3 is clamped from -1 to 0, but FLAG 22 tests the depth against the signed
        // 16-bit range whatever lm says, and -1 lies inside it. SZ3 cannot hold a negative depth,
        // so FLAG 18 is set both times.
        EXPECT_EQ(ir(cpu, 3), lm ? 0 : -1);
        EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0u);
        EXPECT_EQ(flag(cpu) & (bit(18) | bit(22)), bit(18)) << "lm " << lm;
    }
}

TEST(GteRtps, DepthFlagsFollowTheUnshiftedDepth) {
    struct Case {
        s32 z;
        u32 sz3;
        u32 flags;  // of bits 22 and 18
    };
    // Two ranges meet here: FLAG 22 reports a depth outside -0x8000 to 0x7FFF, FLAG 18 one outside
    // 0 to 0xFFFF. So 0x8000 sets 22 alone, -0x8000 sets 18 alone, and 0x10000 and -0x8001 set
    // both.
    for (const Case c : {Case{0x7FFF, 0x7FFF, 0}, Case{0x8000, 0x8000, bit(22)}, Case{0xFFFF, 0xFFFF, bit(22)},
                         Case{0x10000, 0xFFFF, bit(22) | bit(18)}, Case{-0x8000, 0, bit(18)},
                         Case{-0x8001, 0, bit(22) | bit(18)}}) {
        // The expectations hold for both values of sf, since SZ3 and these two flags come from the
        // depth shifted by 12 in either case.
        for (bool sf : {false, true}) {
            CPUState cpu{};
            identity_rotation(cpu);
            ctrl(cpu, {{C_TRZ, static_cast<u32>(c.z)}, {C_H, 0x100}});
            gte_execute(&cpu, command(GTE_OP_RTPS, sf));
            EXPECT_EQ(gte_read_data(&cpu, D_SZ3), c.sz3) << "z " << c.z << " sf " << sf;
            EXPECT_EQ(flag(cpu) & (bit(22) | bit(18)), c.flags) << "z " << c.z << " sf " << sf;
        }
    }
}

TEST(GteRtps, ThirdAdditionOfARowIsCheckedAndWrapped) {
    CPUState cpu{};
    ctrl(cpu, {{C_TRZ, 0x7FFFFFFF}, {C_RT33, 0x7FFF}, {C_H, 0x100}});
    data(cpu, {{D_VZ0, 0x7FFF}});
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    // The translation term 0x7FFFFFFF000 lies just 0xFFF below the top of the signed 44-bit range,
    // so the product 0x3FFF0001 carries the sum over it.
    const s64 sum3 = 0x7FFFFFFFLL * 0x1000 + 0x7FFFLL * 0x7FFF;  // above the 44-bit range
    EXPECT_NE(flag(cpu) & bit(28), 0u);
    // MAC3 keeps bits 12-43 of the sum: the same wrapped or not.
    EXPECT_EQ(mac(cpu, 3), static_cast<s32>(sum3 >> 12));
    // Wrapped, the sum is sum3 - 2^44 < 0: the depth saturates at 0.
    EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0u);
    EXPECT_EQ(flag(cpu) & (bit(22) | bit(18)), bit(22) | bit(18));
}

// A recorded console result: the depth comes from the wrapped third addition.
TEST(GteRtps, DepthOfAnOverflowingThirdAdditionMatchesTheConsole) {
    CPUState cpu{};
    ctrl(cpu, {{C_TRZ, 0x7FFFFFFF}, {C_RT31RT32, xy(-1, -1)}, {C_RT33, static_cast<u32>(-21846)}, {C_H, 0},
               {C_DQA, static_cast<u32>(-26467)}, {C_DQB, 0xCFE9}});
    data(cpu, {{D_VXY0, xy(-12665, -32488)}, {D_VZ0, 24661}});
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    // 0x7FFFFFFF000 + 12665 leaves the range and wraps to 0x80000002179 - 2^44 = -0x7FFFFFFDE87;
    // + 32488 gives -0x7FFFFFF5F9F; + (-21846 * 24661 = -0x201C958E) gives -0x800201BF52D, below
    // the range: wrapped, 0x7FFDFE40AD3, so z = 0x7FFDFE40 and SZ3 = 0xFFFF. (Unwrapped, the depth
    // would be negative: SZ3 = 0 and a division overflow.)
    EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0xFFFFu);
    // H = 0 < 2 * SZ3: quotient 0, MAC0 = DQB, IR0 = 0xCFE9 >> 12 = 12.
    EXPECT_EQ(mac(cpu, 0), 0xCFE9);
    EXPECT_EQ(ir(cpu, 0), 12);
    EXPECT_EQ(mac(cpu, 3), static_cast<s32>(0x7FFDFE40));
    // A zero quotient removes the vertex from the projection, and the screen offsets were left at
    // zero, so the point lands on (0, 0).
    EXPECT_EQ(gte_read_data(&cpu, D_SXY2), xy(0, 0));
    // MAC3 overflowed both ways (bits 27, 24), SZ3 saturated (18), IR3 from the depth (22).
    EXPECT_EQ(flag(cpu) & (bit(28) | bit(25) | bit(22) | bit(18) | bit(17)), bit(28) | bit(25) | bit(22) | bit(18));
}

TEST(GteRtps, ScreenCoordinatesSaturateWithTheirFlags) {
    struct Case {
        s32 vx, vy;
        s16 sx, sy;
        u32 flags;  // of bits 14 and 13
    };
    // Screen coordinates hold -0x400 to 0x3FF. The first row sits on both limits without a flag,
    // the next two go one step past in x and then in y, and the last leaves the range on both axes
    // at once.
    for (const Case c : {Case{0x3FF, -0x400, 0x3FF, -0x400, 0}, Case{0x400, 0, 0x3FF, 0, bit(14)},
                         Case{0, -0x401, 0, -0x400, bit(13)}, Case{-0x7FFF, 0x7FFF, -0x400, 0x3FF, bit(14) | bit(13)}}) {
        CPUState cpu{};
        identity_rotation(cpu);
        data(cpu, {{D_VXY0, xy(c.vx, c.vy)}, {D_VZ0, 0x1000}});
        ctrl(cpu, {{C_H, 0x1000}});  // q = 0x10000: screen = vertex
        gte_execute(&cpu, command(GTE_OP_RTPS, true));
        const u32 sxy = gte_read_data(&cpu, D_SXY2);
        // SXY2 packs x in the low half and y in the high half; the narrowing casts bring back the
        // signs.
        EXPECT_EQ(static_cast<s16>(sxy), c.sx) << c.vx;
        EXPECT_EQ(static_cast<s16>(sxy >> 16), c.sy) << c.vy;
        EXPECT_EQ(flag(cpu) & (bit(14) | bit(13)), c.flags) << c.vx << ", " << c.vy;
    }
}

TEST(GteRtps, DepthCueSaturatesIr0) {
    struct Case {
        u32 dqa, dqb;
        s32 ir0;
        u32 flags;  // of bits 16, 15 and 12
    };
    // q = 0x10000 (H = SZ3).
    for (const Case c : {Case{0x10, 0, 0x100, 0}, Case{0x1000, 0x7FFFFFFF, 0x1000, bit(16) | bit(12)},
                         Case{0xF000, 0x80000000, 0, bit(15) | bit(12)}, Case{0xFFFF, 0, 0, bit(12)},
                         Case{0x100, 0, 0x1000, 0}, Case{0x101, 0, 0x1000, bit(12)}}) {
        CPUState cpu{};
        identity_rotation(cpu);
        data(cpu, {{D_VZ0, 0x1000}});
        ctrl(cpu, {{C_H, 0x1000}, {C_DQA, c.dqa}, {C_DQB, c.dqb}});
        gte_execute(&cpu, command(GTE_OP_RTPS, true));
        // Computed in 64 bits because two rows leave the 32-bit range. 0x10000 * 0x1000 +
        // 0x7FFFFFFF = 0x8FFFFFFF is negative once MAC0 keeps its low 32 bits, yet IR0 is expected
        // at 0x1000: the clamp works on the sum before it wraps.
        const s64 m = 0x10000LL * static_cast<s16>(c.dqa) + static_cast<s32>(c.dqb);
        EXPECT_EQ(mac(cpu, 0), static_cast<s32>(m));
        // IR0 is the sum shifted right by 12 and held to 0 to 0x1000. DQA 0x100 gives exactly
        // 0x1000 and no flag, DQA 0x101 gives 0x1010 and FLAG 12, and DQA 0xFFFF is -1, giving
        // -0x10 and a clamp to 0.
        EXPECT_EQ(ir(cpu, 0), c.ir0) << "DQA " << c.dqa << " DQB " << c.dqb;
        EXPECT_EQ(flag(cpu) & (bit(16) | bit(15) | bit(12)), c.flags) << "DQA " << c.dqa << " DQB " << c.dqb;
    }
}

TEST(GteRtpt, ProjectsThreeVerticesIntoTheFifosAndDepthCuesTheLast) {
    CPUState cpu{};
    identity_rotation(cpu);
    // SZ3 is preset to 0x77 to follow the depth FIFO: three pushes move the old last entry to SZ0,
    // ahead of the new depths.
    data(cpu, {{D_VXY0, xy(1, 2)}, {D_VZ0, 0x1000}, {D_VXY1, xy(-3, 4)}, {D_VZ1, 0x1000}, {D_VXY2, xy(5, 6)},
               {D_VZ2, 0x2000}, {D_SZ3, 0x77}});
    ctrl(cpu, {{C_H, 0x1000}, {C_DQA, 1}, {C_DQB, 0}});
    gte_execute(&cpu, command(GTE_OP_RTPT, true));
    // H = SZ3 projects 1:1; the third vertex lies twice as far and shrinks by half.
    EXPECT_EQ(gte_read_data(&cpu, D_SXY0), xy(1, 2));
    EXPECT_EQ(gte_read_data(&cpu, D_SXY1), xy(-3, 4));
    // With a quotient of 0x8000, one half, x = 5 becomes 2.5 and rounds down to 2, while y = 6
    // becomes 3. SXYP reads back the same newest entry.
    EXPECT_EQ(gte_read_data(&cpu, D_SXY2), xy(2, 3));
    EXPECT_EQ(gte_read_data(&cpu, D_SXYP), xy(2, 3));
    EXPECT_EQ(gte_read_data(&cpu, D_SZ0), 0x77u);
    EXPECT_EQ(gte_read_data(&cpu, D_SZ1), 0x1000u);
    EXPECT_EQ(gte_read_data(&cpu, D_SZ2), 0x1000u);
    EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0x2000u);
    EXPECT_EQ(mac(cpu, 0), 0x8000);  // the last vertex's quotient
    EXPECT_EQ(flag(cpu), 0u);
}

// ---- accumulator ----

TEST(GteAccumulator, EachAdditionIsCheckedBeforeItIsWrapped) {
    // Row 1: TRX * 0x1000 + 0x7FFF * 0x7FFF leaves the 44-bit range upwards (FLAG 30) and wraps to
    // near the negative end; adding -0x8000 * 0x7FFF then leaves it downwards (FLAG 27).
    CPUState cpu{};
    ctrl(cpu, {{C_TRX, 0x7FFFFFFF}, {C_RT11RT12, xy(0x7FFF, -0x8000)}});
    data(cpu, {{D_VXY0, xy(0x7FFF, 0x7FFF)}});
    gte_execute(&cpu, command(GTE_OP_MVMVA, true, false, 0, 0, 0));
    EXPECT_EQ(flag(cpu) & (bit(30) | bit(27)), bit(30) | bit(27));
    // The complete sum, 0x7FFFFFF7001, is back inside the 44-bit range; just the steps on the way
    // leave it. A check of the final total alone would miss both flags, though MAC1 would come out
    // the same.
    const s64 sum = 0x7FFFFFFFLL * 0x1000 + 0x7FFFLL * 0x7FFF - 0x8000LL * 0x7FFF;
    EXPECT_EQ(mac(cpu, 1), static_cast<s32>(sum >> 12));
    EXPECT_NE(flag(cpu) & kSummary, 0u);
}

TEST(GteAccumulator, OverflowWrapsTheResultToFortyFourBits) {
    CPUState cpu{};
    ctrl(cpu, {{C_TRX, 0x7FFFFFFF}, {C_RT11RT12, 0x7FFF}});
    data(cpu, {{D_VXY0, 0x7FFF}});
    gte_execute(&cpu, command(GTE_OP_MVMVA, true, false, 0, 0, 0));
    const s64 wrapped = 0x7FFFFFFFLL * 0x1000 + 0x7FFFLL * 0x7FFF - (1LL << 44);
    EXPECT_EQ(mac(cpu, 1), static_cast<s32>(wrapped >> 12));
    EXPECT_EQ(flag(cpu) & (bit(30) | bit(27)), bit(30));
    // The overflow goes upwards and sets FLAG 30, but the wrapped sum is negative (MAC1 =
    // -0x7FFC0011), so IR1 saturates at its negative end. IR follows the wrapped value, not the
    // direction of the overflow.
    EXPECT_EQ(ir(cpu, 1), -0x8000);
}

TEST(GteAccumulator, NegativeOverflowSetsTheRowsOwnBit) {
    for (int row = 0; row < 3; ++row) {
        CPUState cpu{};
        // 0x80000000 * 0x1000 is exactly -2^43, the lowest value of the range, so the identity
        // row's product, -0x8000 * 0x1000, pushes it below. The other two rows have no translation
        // and stay in range. The index relies on the three translation registers being numbered in
        // sequence.
        ctrl(cpu, {{C_TRX + static_cast<u32>(row), 0x80000000u}});
        identity_rotation(cpu);
        data(cpu, {{D_VXY0, xy(-0x8000, -0x8000)}, {D_VZ0, static_cast<u32>(-0x8000)}});
        gte_execute(&cpu, command(GTE_OP_MVMVA, true, false, 0, 0, 0));
        // The mask covers bits 30 to 25, the overflow bits of the three rows, so a flag set in the
        // wrong row or direction also fails.
        EXPECT_EQ(flag(cpu) & 0x7E000000u, bit(27 - row)) << "row " << row;
    }
}

// ---- average Z ----

TEST(GteAverageZ, Avsz3Examples) {
    struct Case {
        u32 zsf3;
        u32 mac0;
        u32 otz;
        u32 flag;
    };
    for (const Case c : {Case{0x155, 0x3FEFC01, 0x3FEF, 0}, Case{0x1000, 0x2FFFD000, 0xFFFF, bit(18) | kSummary},
                         Case{0xFFFF, static_cast<u32>(-0x2FFFD), 0, bit(18) | kSummary}}) {
        CPUState cpu{};
        // SZ0 differs from the rest because AVSZ3 must leave it out: the sum is 3 * 0xFFFF =
        // 0x2FFFD. With ZSF3 0x155 MAC0 is 0x3FEFC01, and OTZ is that shifted right by 12, 0x3FEF.
        // ZSF3 0xFFFF counts as -1, so the average turns negative and OTZ clamps to 0.
        data(cpu, {{D_SZ0, 0x1234}, {D_SZ1, 0xFFFF}, {D_SZ2, 0xFFFF}, {D_SZ3, 0xFFFF}});
        ctrl(cpu, {{C_ZSF3, c.zsf3}});
        gte_execute(&cpu, command(GTE_OP_AVSZ3, false));
        EXPECT_EQ(gte_read_data(&cpu, D_MAC0), c.mac0) << "ZSF3 " << c.zsf3;
        EXPECT_EQ(gte_read_data(&cpu, D_OTZ), c.otz) << "ZSF3 " << c.zsf3;
        EXPECT_EQ(flag(cpu), c.flag) << "ZSF3 " << c.zsf3;
    }
}

TEST(GteAverageZ, Avsz4SumsAllFourAndSaturatesMac0) {
    struct Case {
        u32 zsf4;
        u32 sz;
        u32 otz;
        u32 flag;
    };
    for (const Case c : {Case{0x100, 0x1000, 0x400, 0}, Case{0x7FFF, 0xFFFF, 0xFFFF, bit(16) | bit(18) | kSummary},
                         Case{0x8000, 0xFFFF, 0, bit(15) | bit(18) | kSummary}}) {
        CPUState cpu{};
        data(cpu, {{D_SZ0, c.sz}, {D_SZ1, c.sz}, {D_SZ2, c.sz}, {D_SZ3, c.sz}});
        ctrl(cpu, {{C_ZSF4, c.zsf4}});
        gte_execute(&cpu, command(GTE_OP_AVSZ4, false));
        // OTZ comes from this full sum, not from the wrapped MAC0. For ZSF4 0x7FFF the sum is far
        // above 32 bits and MAC0 wraps to -0x5FFFC, yet OTZ saturates at 0xFFFF; for 0x8000 MAC0
        // wraps to +0x20000, yet OTZ is 0.
        const s64 sum = static_cast<s64>(static_cast<s16>(c.zsf4)) * 4 * c.sz;
        EXPECT_EQ(mac(cpu, 0), static_cast<s32>(sum)) << "ZSF4 " << c.zsf4;
        EXPECT_EQ(gte_read_data(&cpu, D_OTZ), c.otz) << "ZSF4 " << c.zsf4;
        EXPECT_EQ(flag(cpu), c.flag) << "ZSF4 " << c.zsf4;
    }
}

// ---- NCLIP ----

TEST(GteNclip, SignFollowsTheWinding) {
    struct Case {
        u32 sxy0, sxy1, sxy2;
        s32 mac0;
        u32 flag;
    };
    // The first two rows are one triangle in opposite vertex orders, giving 100 and -100, and
    // points on a line give 0. In the last two the value exceeds 32 signed bits: MAC0 keeps the
    // low bits, -0x1FFFF and 0x1FFFF, so its sign no longer tells the winding and FLAG 16 or 15
    // reports it.
    for (const Case c : {Case{xy(0, 0), xy(10, 0), xy(0, 10), 100, 0}, Case{xy(0, 0), xy(0, 10), xy(10, 0), -100, 0},
                         Case{xy(0, 0), xy(5, 5), xy(10, 10), 0, 0},
                         Case{xy(0x7FFF, 0x7FFF), xy(-0x8000, 0x7FFF), xy(0, -0x8000),
                              static_cast<s32>(0x1FFFE0001LL), bit(16) | kSummary},
                         Case{xy(0x7FFF, 0x7FFF), xy(0, -0x8000), xy(-0x8000, 0x7FFF),
                              static_cast<s32>(-0x1FFFE0001LL), bit(15) | kSummary}}) {
        CPUState cpu{};
        data(cpu, {{D_SXY0, c.sxy0}, {D_SXY1, c.sxy1}, {D_SXY2, c.sxy2}});
        gte_execute(&cpu, command(GTE_OP_NCLIP, false));
        EXPECT_EQ(mac(cpu, 0), c.mac0);
        EXPECT_EQ(flag(cpu), c.flag);
    }
}

// ---- colour ----

// INTPL with IR0 = 0, sf set and FC = IR: MAC1 = IR1 exactly, so IR1 chooses the pushed red.
TEST(GteColourPush, ChannelsSaturateToAByteWithTheirOwnFlags) {
    struct Case {
        s32 ir1;
        u32 red;
        u32 flag;
    };
    // The colour byte is MAC shifted right by 4, and the flag is decided after the shift. 0xFFF
    // gives 0xFF without a flag, 0x1000 gives 0x100 and clamps, and -1 stays -1 after the
    // arithmetic shift, so it clamps to 0 with FLAG 21.
    for (const Case c : {Case{0xFF0, 0xFF, 0}, Case{0xFFF, 0xFF, 0}, Case{0x1000, 0xFF, bit(21)},
                         Case{0x10, 0x01, 0}, Case{-0x10, 0, bit(21)}, Case{-1, 0, bit(21)}}) {
        CPUState cpu{};
        data(cpu, {{D_IR0, 0}, {D_IR1, static_cast<u32>(c.ir1)}, {D_IR2, 0x800}, {D_IR3, 0x400},
                   {D_RGBC, 0xAB000000}, {D_RGB2, 0x00112233}});
        ctrl(cpu, {{C_RFC, static_cast<u32>(c.ir1)}, {C_GFC, 0x800}, {C_BFC, 0x400}});
        gte_execute(&cpu, command(GTE_OP_INTPL, true));
        EXPECT_EQ(mac(cpu, 1), c.ir1);
        // Green 0x800 and blue 0x400 become 0x80 and 0x40, and the top byte is copied from RGBC.
        // The entry that was newest before the push moves to RGB1.
        EXPECT_EQ(gte_read_data(&cpu, D_RGB2), 0xAB000000u | 0x40u << 16 | 0x80u << 8 | c.red) << "IR1 " << c.ir1;
        EXPECT_EQ(gte_read_data(&cpu, D_RGB1), 0x00112233u);
        // FLAG 21-19 do not reach the summary bit.
        EXPECT_EQ(flag(cpu), c.flag) << "IR1 " << c.ir1;
    }
}

TEST(GteFlagSummary, IgnoresColourIr3DepthAndIr0Bits) {
    // z in 0x8000..0xFFFF sets only FLAG 22; a large IR0 clamp only FLAG 12.
    CPUState cpu{};
    identity_rotation(cpu);
    data(cpu, {{D_VZ0, 0x1000}});
    // The depth is 0x1000 + 0x8000 = 0x9000, too large for IR3 but not for SZ3. DQA and DQB bring
    // MAC0 to about 0x1E37000, which is far past the IR0 limit after the shift but well inside 32
    // bits, so MAC0 sets no flag.
    ctrl(cpu, {{C_TRZ, 0x8000}, {C_H, 0x100}, {C_DQA, 0x7FFF}, {C_DQB, 0x1000000}});
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    EXPECT_EQ(flag(cpu), bit(22) | bit(12));
}

TEST(GteDepthCue, FirstStepSaturatesRegardlessOfLm) {
    // DPCS, sf set, lm set: FC - R << 16 is negative; its IR clamp ignores lm, so IR1 keeps the
    // negative value and IR0 = 0x1000 takes MAC1 all the way to the far colour.
    for (bool lm : {false, true}) {
        CPUState cpu{};
        data(cpu, {{D_RGBC, 0x000000FF}, {D_IR0, 0x1000}});
        ctrl(cpu, {{C_RFC, 0}});
        gte_execute(&cpu, command(GTE_OP_DPCS, true, lm));
        // Red 0xFF gives a first step of (0 - 0xFF0000) >> 12 = -0xFF0. Multiplied by 0x1000 and
        // added to 0xFF0000 it makes 0. Had lm clamped that step to 0, MAC1 would stay at 0xFF0.
        EXPECT_EQ(mac(cpu, 1), 0) << "lm " << lm;
        EXPECT_EQ(flag(cpu) & bit(24), 0u) << "lm " << lm;
    }
}

TEST(GteDpct, WithoutInterpolationPushesTheFifoBackWithTheNewCode) {
    CPUState cpu{};
    data(cpu, {{D_RGB0, 0x01102030}, {D_RGB1, 0x02405060}, {D_RGB2, 0x03708090}, {D_RGBC, 0xEE000000}, {D_IR0, 0}});
    // The far colour is deliberately different from the entries: with IR0 = 0 it must have no
    // influence, and the colours survive unchanged while their code bytes 01 to 03 give way to the
    // 0xEE of RGBC.
    ctrl(cpu, {{C_RFC, 0x123}, {C_GFC, 0x99}, {C_BFC, 0x7F}});
    gte_execute(&cpu, command(GTE_OP_DPCT, true));
    EXPECT_EQ(gte_read_data(&cpu, D_RGB0), 0xEE102030u);
    EXPECT_EQ(gte_read_data(&cpu, D_RGB1), 0xEE405060u);
    EXPECT_EQ(gte_read_data(&cpu, D_RGB2), 0xEE708090u);
    EXPECT_EQ(flag(cpu), 0u);
}

TEST(GteDpct, InterpolatesEachOfTheThreeEntries) {
    CPUState cpu{};
    data(cpu, {{D_RGB0, 0x00000010}, {D_RGB1, 0x00000020}, {D_RGB2, 0x00000040}, {D_RGBC, 0x01000000},
               {D_IR0, 0x800}});
    ctrl(cpu, {{C_RFC, 0x800}});  // far red 0x80
    gte_execute(&cpu, command(GTE_OP_DPCT, true));
    // Worked at 16 times the byte scale: 0x100 + (0x800 - 0x100) / 2 = 0x480, stored as 0x48. The
    // entries 0x20 and 0x40 give 0x500 and 0x600 in the same way. Three different inputs show that
    // every FIFO entry is processed once and the order is kept.
    EXPECT_EQ(gte_read_data(&cpu, D_RGB0), 0x01000048u);  // halfway from 0x10 to 0x80
    EXPECT_EQ(gte_read_data(&cpu, D_RGB1), 0x01000050u);
    EXPECT_EQ(gte_read_data(&cpu, D_RGB2), 0x01000060u);
}

TEST(GteColourCommands, NcsLightsTheNormalWithTheLightColour) {
    CPUState cpu{};
    data(cpu, {{D_VXY0, xy(0x1000, 0)}, {D_VZ0, 0}, {D_RGBC, 0x55000000}});
    ctrl(cpu, {{C_L11L12, 0x1000}, {C_LR1LR2, 0x800}, {C_RBK, 0x10}});
    gte_execute(&cpu, command(GTE_OP_NCS, true, true));
    // Light transform: IR1 = 0x1000; light colour: MAC1 = (0x10 * 0x1000 + 0x800 * 0x1000) >> 12.
    EXPECT_EQ(mac(cpu, 1), 0x810);
    // 0x810 shifted right by 4 is 0x81, topped by the code byte of RGBC.
    EXPECT_EQ(gte_read_data(&cpu, D_RGB2), 0x55000081u);
}

// ---- MVMVA ----

TEST(GteMvmva, FarColourTranslationReproducesTheConsolesFault) {
    CPUState cpu{};
    data(cpu, {{D_VXY0, xy(0x1000, 0)}, {D_VZ0, 0}});
    ctrl(cpu, {{C_RT11RT12, 0x1000}, {C_RFC, 0x7FFFFFFF}});
    // With the far colour as translation, the translation and the first product are left out of
    // the result but still raise flags. Here 0x7FFFFFFF * 0x1000 + 0x1000 * 0x1000 overflows and
    // saturates IR1, while the two products that remain are zero, so MAC1 and IR1 read 0.
    gte_execute(&cpu, command(GTE_OP_MVMVA, true, false, 0, 0, 2));
    EXPECT_EQ(mac(cpu, 1), 0);
    EXPECT_EQ(ir(cpu, 1), 0);
    EXPECT_EQ(flag(cpu), bit(30) | bit(24) | kSummary);
}

TEST(GteMvmva, FarColourPartialSumSaturatesRegardlessOfLm) {
    CPUState cpu{};
    data(cpu, {{D_VXY0, xy(1, 2)}, {D_VZ0, 3}});
    ctrl(cpu, {{C_RT11RT12, xy(0x100, 0x10)}, {C_RT13RT21, 0x20}, {C_RFC, static_cast<u32>(-0x10)}});
    gte_execute(&cpu, command(GTE_OP_MVMVA, true, true, 0, 0, 2));
    // The discarded partial (-0x10 * 0x1000 + 0x100) >> 12 is negative: with lm it would clamp.
    EXPECT_EQ(flag(cpu) & bit(24), 0u);
    // Of the row (0x100, 0x10, 0x20) just the last two products count: 0x20 + 0x60 = 0x80, which
    // the shift by 12 reduces to 0.
    EXPECT_EQ(mac(cpu, 1), (0x10 * 2 + 0x20 * 3) >> 12);
}

TEST(GteMvmva, FixedMatrixForTheReservedSelector) {
    CPUState cpu{};
    data(cpu, {{D_RGBC, 0x00000010}, {D_IR0, 0x123}, {D_VXY0, xy(1, 2)}, {D_VZ0, 3}});
    // The matrix is pieced together from other registers: row 1 is -R * 16, R * 16, IR0, row 2
    // repeats RT13 and row 3 repeats RT22. The values in RT11, RT12, RT21 and RT23 are decoys that
    // would spoil the sums if the real rotation matrix were used.
    ctrl(cpu, {{C_RT11RT12, xy(0x7777, 0x6666)}, {C_RT13RT21, xy(0x21, 0x5555)}, {C_RT22RT23, xy(-0x13, 0x4444)}});
    gte_execute(&cpu, command(GTE_OP_MVMVA, false, false, 3, 0, 3));
    EXPECT_EQ(mac(cpu, 1), -0x100 * 1 + 0x100 * 2 + 0x123 * 3);
    EXPECT_EQ(mac(cpu, 2), 0x21 * (1 + 2 + 3));
    EXPECT_EQ(mac(cpu, 3), -0x13 * (1 + 2 + 3));
}

TEST(GteMvmva, SelectsMatrixVectorAndTranslation) {
    struct Case {
        u32 mx, v, cv;
        s32 mac1;
    };
    // Row 1 of RT = (1, 0, 0), of LLM = (2, 0, 0), of LCM = (3, 0, 0); VX0..2 = 10, 20, 30; IR1 = 40;
    // TRX = 1, RBK = 2, RFC = 3 (times 0x1000, sf = 0).
    for (const Case c : {Case{0, 0, 0, 10 + 0x1000}, Case{1, 1, 1, 40 + 0x2000}, Case{2, 2, 3, 90},
                         Case{0, 3, 3, 40}, Case{2, 3, 1, 120 + 0x2000}}) {
        CPUState cpu{};
        data(cpu, {{D_VXY0, 10}, {D_VXY1, 20}, {D_VXY2, 30}, {D_IR1, 40}});
        ctrl(cpu, {{C_RT11RT12, 1}, {C_L11L12, 2}, {C_LR1LR2, 3}, {C_TRX, 1}, {C_RBK, 2}, {C_RFC, 3}});
        gte_execute(&cpu, command(GTE_OP_MVMVA, false, false, c.mx, c.v, c.cv));
        EXPECT_EQ(mac(cpu, 1), c.mac1) << "mx " << c.mx << " v " << c.v << " cv " << c.cv;
    }
}

// ---- GPF, GPL, OP, SQR ----

TEST(GteGpl, AddsToMacWithThirtyTwoBitWrap) {
    CPUState cpu{};
    data(cpu, {{D_MAC1, 0x7FFFFFF0}, {D_IR0, 0x10}, {D_IR1, 0x10}});
    gte_execute(&cpu, command(GTE_OP_GPL, false));
    // 0x7FFFFFF0 + 0x10 * 0x10 = 0x800000F0. That is tiny against the 44-bit range, so no
    // accumulator flag is set, but the 32-bit register now reads as negative and IR1 saturates
    // downwards.
    EXPECT_EQ(gte_read_data(&cpu, D_MAC1), 0x800000F0u);
    EXPECT_EQ(ir(cpu, 1), -0x8000);
    EXPECT_EQ(flag(cpu) & 0x7E000000u, 0u);
    EXPECT_EQ(flag(cpu) & (bit(24) | kSummary), bit(24) | kSummary);
}

TEST(GteGpf, MultipliesIrByIr0AndPushesTheColour) {
    CPUState cpu{};
    data(cpu, {{D_IR0, 0x800}, {D_IR1, 0x1000}, {D_IR2, 0x200}, {D_IR3, static_cast<u32>(-0x400)},
               {D_RGBC, 0x7F000000}});
    gte_execute(&cpu, command(GTE_OP_GPF, true, true));
    EXPECT_EQ(mac(cpu, 1), 0x800);
    EXPECT_EQ(mac(cpu, 2), 0x100);
    EXPECT_EQ(mac(cpu, 3), -0x200);
    EXPECT_EQ(ir(cpu, 3), 0);
    EXPECT_EQ(gte_read_data(&cpu, D_RGB2), 0x7F001080u);
    // The negative third channel is clamped twice: lm holds IR3 at 0 (FLAG 22) and blue is cut to
    // 0 (FLAG 19). Neither bit reaches the summary, so the top bit stays clear.
    EXPECT_EQ(flag(cpu), bit(22) | bit(19));
}

TEST(GteOp, CrossProductWithTheRotationDiagonal) {
    CPUState cpu{};
    data(cpu, {{D_IR1, 2}, {D_IR2, 3}, {D_IR3, 5}});
    ctrl(cpu, {{C_RT11RT12, 7}, {C_RT22RT23, 11}, {C_RT33, 13}});
    gte_execute(&cpu, command(GTE_OP_OP, false));
    // The diagonal (7, 11, 13) sits in the low halves of its registers. The results are 55 - 39 =
    // 16, 26 - 35 = -9 and 21 - 22 = -1; distinct primes make a swapped operand visible.
    EXPECT_EQ(mac(cpu, 1), 5 * 11 - 3 * 13);
    EXPECT_EQ(mac(cpu, 2), 2 * 13 - 5 * 7);
    EXPECT_EQ(mac(cpu, 3), 3 * 7 - 2 * 11);
    EXPECT_EQ(flag(cpu), 0u);
}

TEST(GteSqr, SquaresIrAndSaturates) {
    CPUState cpu{};
    data(cpu, {{D_IR1, 0x100}, {D_IR2, static_cast<u32>(-0x8000)}, {D_IR3, 3}});
    gte_execute(&cpu, command(GTE_OP_SQR, false));
    EXPECT_EQ(mac(cpu, 1), 0x10000);
    EXPECT_EQ(mac(cpu, 2), 0x40000000);
    EXPECT_EQ(mac(cpu, 3), 9);
    // With sf clear the squares are not shifted, so even 0x100 squared, 0x10000, is too large for
    // IR1. IR1 and IR2 saturate and set bits 24 and 23, both of which reach the summary, while 9
    // fits IR3.
    EXPECT_EQ(ir(cpu, 1), 0x7FFF);
    EXPECT_EQ(flag(cpu), bit(24) | bit(23) | kSummary);
}

}  // namespace
