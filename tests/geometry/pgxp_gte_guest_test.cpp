// A real guest (tests/guest/pgxp_gte.c and .S) projects a vertex with RTPS in the interpreter and
// carries the screen position into packet words: SWC2 of SXY2 to P0, LW/SW to P1, then a
// LUI/ORI/ADDIU/SH/SW chain and a copy made with SLL t2, t1, 0 to P4. The host then reads the
// words' shadows and asks for their precise vertices as the GPU would.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/precision_lookup.h"
#include "platform/guest_runner.h"
#include "tests/guest/pgxp_gte.h"

namespace {

constexpr u32 kRamMask = 0x1FFFFF;

volatile u32 *mailbox()
{
    return reinterpret_cast<volatile u32 *>(memory_get_ram_ptr() + (PGXP_GTE_MAILBOX & kRamMask));
}

u32 address_of(u32 slot) { return PGXP_GTE_MAILBOX + 4 * slot; }

struct Shadow {
    int live = 0;
    s32 value = 0, flags = 0, x = 0, y = 0;
    s16 z = 0;
};

Shadow shadow_at(u32 slot)
{
    Shadow s;
    EXPECT_EQ(pgxp_debug_shadow(0, address_of(slot), &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
    return s;
}

s32 sign_extend_11(u32 half) { return static_cast<s32>(half << 21) >> 21; }

class PgxpGteGuest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        gte_precision_test_reset();
        pgxp_test_reset();
    }
};

TEST_P(PgxpGteGuest, ProjectedPositionReachesBothPacketWordsAndTheGpuLookup)
{
    const bool geometry_correction = GetParam();
    pgxp_set_enabled(1);
    if (geometry_correction) gte_geometry_correction_set(1);

    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(guest_dir, nullptr);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(guest_dir) + "/pgxp_gte.exe";
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    ASSERT_EQ(result.status, 0u);
    ASSERT_TRUE(pgxp_active());

    // The GTE's own 16.16 position from the registers it left: quotient x IR + offset.
    volatile u32 *box = mailbox();
    const s64 q = static_cast<s32>(box[PGXP_GTE_Q]);
    const s32 ir1 = static_cast<s32>(box[PGXP_GTE_IR1]), ir2 = static_cast<s32>(box[PGXP_GTE_IR2]);
    const s32 x16 = static_cast<s32>(q * ir1 + PGXP_GTE_OFX), y16 = static_cast<s32>(q * ir2 + PGXP_GTE_OFY);
    const u32 sz3 = box[PGXP_GTE_SZ3];
    ASSERT_EQ(ir1, PGXP_GTE_VX);
    ASSERT_EQ(ir2, PGXP_GTE_VY);
    ASSERT_EQ(sz3, static_cast<u32>(PGXP_GTE_DEPTH));
    ASSERT_NE(x16 & 0xFFFF, 0) << "the position has a sub-pixel part";
    ASSERT_NE(y16 & 0xFFFF, 0);
    const u32 word = box[PGXP_GTE_P0];
    ASSERT_EQ(word, static_cast<u32>((y16 >> 16) << 16 | ((x16 >> 16) & 0xFFFF)));
    ASSERT_EQ(box[PGXP_GTE_P1], word);

    for (u32 slot : {static_cast<u32>(PGXP_GTE_P0), static_cast<u32>(PGXP_GTE_P1)}) {
        SCOPED_TRACE(slot);
        const Shadow s = shadow_at(slot);
        EXPECT_EQ(s.live, 1);
        EXPECT_EQ(s.flags, 0x07);
        EXPECT_EQ(s.x, x16);
        EXPECT_EQ(s.y, y16);
        EXPECT_EQ(static_cast<u16>(s.z), sz3);
        EXPECT_EQ(static_cast<u32>(s.value), word);

        s32 px = 0, py = 0;
        u16 pz = 0;
        const s32 x = sign_extend_11(word & 0xFFFF), y = sign_extend_11(word >> 16);
        EXPECT_EQ(pgxp_get_precise_vertex(address_of(slot), word, x, y, &px, &py, &pz), 2);
        EXPECT_EQ(px, x16);
        EXPECT_EQ(py, y16);
        EXPECT_EQ(pz, sz3);
    }

    // The SLL copy outside CPU mode has the same value but a plain shadow: only the geometry
    // table knows where it came from.
    ASSERT_EQ(box[PGXP_GTE_P4], word);
    const Shadow copy = shadow_at(PGXP_GTE_P4);
    EXPECT_EQ(copy.live, 1);
    EXPECT_EQ(copy.flags, 0);
    s32 px = 0, py = 0;
    u16 pz = 7;
    const int answer = pgxp_get_precise_vertex(address_of(PGXP_GTE_P4), word, sign_extend_11(word & 0xFFFF),
                                               sign_extend_11(word >> 16), &px, &py, &pz);
    if (geometry_correction) {
        EXPECT_EQ(answer, 1) << "from the geometry-correction table";
        EXPECT_EQ(px, x16);
        EXPECT_EQ(py, y16);
    } else {
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(px, (x16 >> 16) * 65536);
    }
    EXPECT_EQ(pz, 0);
}

INSTANTIATE_TEST_SUITE_P(GeometryCorrection, PgxpGteGuest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "On" : "Off"; });

} // namespace
