// PGXP's GTE side: the precise projection and its acceptance, the SXY FIFO shadows (pushes, marks,
// projection records, register writes), the scalar shadows a command ends, the precise MVMVA,
// precise NCLIP, the FIFO queries and the stores of FIFO shadows to memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "gte_test_support.h"

namespace {

// Calls PGXP's GTE hooks directly and checks what they leave in the shadow tables, the scalar
// tables, the counters and the shadow memory. The tables are shared state that outlives a test, so
// the fixture resets them before and after and then switches PGXP on. A test usually seeds
// registers, calls one hook and reads the result back through the reference accessors, with
// registers 12 to 14 as the SXY FIFO and 15 as the mirror of 14. Seeds carry the current
// generation, so a setting that starts a new one has to come before the seeding. Coordinates are
// 16.16 throughout.
constexpr s32 kOne = 65536;
// Two neighbouring word-aligned RAM addresses, so that a test can store to one and still expect
// the other to have no live shadow.
constexpr u32 kA = 0x80010000u, kB = 0x80010004u;

// Returns a copy, not a view: a test that wants a difference takes one snapshot before the call
// and another after it.
PgxpStats stats()
{
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
}

// These four return references into the live tables, so a test can read through them and also
// overwrite an entry in place. The index is the GTE register number, data registers for gte and
// gte_s, control registers for gtc and gtc_s.
PGXPValue &gte(u32 r) { return pgxp_gte_shadows()[r]; }
PGXPValue &gtc(u32 r) { return pgxp_gtc_shadows()[r]; }
PgxpScalarValue &gte_s(u32 r) { return pgxp_gte_scalars()[r]; }
PgxpScalarValue &gtc_s(u32 r) { return pgxp_gtc_scalars()[r]; }

// A scalar counts only if it belongs to the current generation and was recorded for the integer
// word the register now holds. The double itself is not looked at, so tests compare it separately.
bool scalar_live(const PgxpScalarValue &s, s32 word) { return s.gen == pgxp_generation() && s.word == word; }
// Stamps the current generation, so the scalar dies as soon as the generation moves. Change such
// settings first, then seed.
void seed_scalar(PgxpScalarValue &s, double value, s32 word) { s = PgxpScalarValue{value, word, pgxp_generation()}; }

// Builds a live coordinate shadow. The projection floats start at zero, and x and y are not
// checked against value, so a caller can deliberately build a shadow that disagrees with its word.
PGXPValue shadow(s32 x, s32 y, u16 z, u16 flags, u32 value)
{
    PGXPValue v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.flags = flags;
    v.value = static_cast<s32>(value);
    v.gen = pgxp_generation();
    return v;
}

class PgxpGte : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Enabling comes last, after all the resets, so that a test body starts with the hooks active.
    static void reset()
    {
        gte_precision_test_reset();
        gte_projection_reset();
        pgxp_test_reset();
        pgxp_set_enabled(1);
    }
};

// ---- pgxp_project_precise ----

struct ProjectCase {
    const char *name;
    // Sums before the shift: with shift 12, one unit is 4096, so 100.5 is 100 * 4096 + 2048.
    s64 mac1, mac2, mac3;
    int shift;
    // The register values the GTE would hold for the same vertex. The function compares them with
    // the shifted sums and refuses the vertex when they disagree.
    s32 ir1, ir2, sz3;
    u32 h;
    s32 ofx, ofy;
    // A scale for x alone. With 3/4, x16 goes from 6586368 to 4939776 while y16 stays 3276800. A
    // den of zero or below is refused.
    s64 num, den;
    bool preserve;
    // 0 is a refusal, 1 a vertex whose registers hold the exact shifted sums, and 2 one accepted
    // although IR or SZ3 saturated, which needs preserve to be on.
    int verdict;
    s32 x16, y16; // when the verdict is not 0
};

// A vertex at (100.5, 50) in front of the screen at depth 256 with H = 256: s = 16, so x16 =
// mac1 * 16.
constexpr s64 kMac1 = 100 * 4096 + 2048, kMac2 = 50 * 4096, kMac3 = 256 * 4096;

TEST_F(PgxpGte, PreciseProjectionRefusesAndComputesAsTheRulesSay)
{
    // Most rows change one thing from the base vertex, so a failure points to one rule. The limits
    // come in pairs: depth 256 allows h = 511 but not 512, and mac3 = 4095 has depth 0 while 4096
    // has depth 1. In the clamped rows x would be 65536 pixels, 2^32 in 16.16, so it is held to
    // 0x0FFFFFFF, just under 4096 pixels, or to -4096 pixels on the low side.
    const ProjectCase cases[] = {
        {"unsaturated IR gives 1", kMac1, kMac2, kMac3, 12, 100, 50, 256, 256, 0, 0, 1, 1, false, 1, 6586368, 3276800},
        {"offsets are added in 16.16", kMac1, kMac2, kMac3, 12, 100, 50, 256, 256, 0x10000, -0x8000, 1, 1, false, 1,
         6586368 + 0x10000, 3276800 - 0x8000},
        {"the horizontal scale multiplies x", kMac1, kMac2, kMac3, 12, 100, 50, 256, 256, 0, 0, 3, 4, false, 1,
         4939776, 3276800},
        {"den 0 refused", kMac1, kMac2, kMac3, 12, 100, 50, 256, 256, 0, 0, 1, 0, false, 0, 0, 0},
        {"den -1 refused", kMac1, kMac2, kMac3, 12, 100, 50, 256, 256, 0, 0, 1, -1, false, 0, 0, 0},
        {"shift 0 refused", kMac1, kMac2, kMac3, 0, 100, 50, 256, 256, 0, 0, 1, 1, false, 0, 0, 0},
        {"mac3 4095 refused", kMac1, kMac2, 4095, 12, 100, 50, 0, 1, 0, 0, 1, 1, false, 0, 0, 0},
        {"mac3 4096 accepted with h 1", 4096, 0, 4096, 12, 1, 0, 1, 1, 0, 0, 1, 1, false, 1, 65536, 0},
        {"h = 2 * depth refused", kMac1, kMac2, kMac3, 12, 100, 50, 256, 512, 0, 0, 1, 1, false, 0, 0, 0},
        {"h = 2 * depth - 1 accepted", kMac1, kMac2, kMac3, 12, 100, 50, 256, 511, 0, 0, 1, 1, false, 1,
         static_cast<s32>(kMac1 * 511 * 65536 / kMac3), static_cast<s32>(kMac2 * 511 * 65536 / kMac3)},
        {"sz3 other than the depth refused", kMac1, kMac2, kMac3, 12, 100, 50, 255, 256, 0, 0, 1, 1, false, 0, 0, 0},
        {"IR1 other than mac1 >> 12 refused", kMac1, kMac2, kMac3, 12, 101, 50, 256, 256, 0, 0, 1, 1, true, 0, 0, 0},
        {"saturated IR without preserve refused", 0x10000LL << 12, kMac2, kMac3, 12, 0x7FFF, 50, 256, 256, 0, 0, 1, 1,
         false, 0, 0, 0},
        {"saturated IR with preserve gives 2, x clamped high", 0x10000LL << 12, kMac2, kMac3, 12, 0x7FFF, 50, 256, 256,
         0, 0, 1, 1, true, 2, 0x0FFFFFFF, 3276800},
        {"saturated IR with preserve gives 2, x clamped low", -(0x10000LL << 12), kMac2, kMac3, 12, -0x8000, 50, 256,
         256, 0, 0, 1, 1, true, 2, static_cast<s32>(0xF0000000u), 3276800},
        {"a depth beyond 0xFFFF is saturated in SZ3", kMac1, kMac2, 0x12000LL << 12, 12, 100, 50, 0xFFFF, 256, 0, 0,
         1, 1, true, 2, static_cast<s32>(kMac1 * 256.0 * 65536 / (0x12000LL << 12)),
         static_cast<s32>(kMac2 * 256.0 * 65536 / (0x12000LL << 12))},
        {"an accumulator beyond 2^43 refused", s64{1} << 43, kMac2, kMac3, 12, 0x7FFF, 50, 256, 256, 0, 0, 1, 1, true,
         0, 0, 0},
    };
    for (const ProjectCase &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_preserve_projection(c.preserve);
        s32 x = 0x5A5A, y = 0x5A5A;
        EXPECT_EQ(pgxp_project_precise(c.mac1, c.mac2, c.mac3, c.shift, c.ir1, c.ir2, c.sz3, c.h, c.ofx, c.ofy,
                                       c.num, c.den, &x, &y),
                  c.verdict);
        // The zeros in the position columns of a refused row are only filler, so the outputs are
        // compared for verdicts 1 and 2 alone.
        if (c.verdict == 0) continue;
        EXPECT_EQ(x, c.x16);
        EXPECT_EQ(y, c.y16);
    }
}

// RTPS of a vertex whose MAC1 saturates IR1: the GTE pushes the precise (clamped) x and marks the
// shadow unclamped with the depth sum3 >> 12.
TEST_F(PgxpGte, SaturatedRtpsIsPushedUnclampedWithItsDepth)
{
    using namespace gte_test;
    // Needed for this vertex: with preserve off, a saturated IR1 makes the projection refuse.
    pgxp_set_preserve_projection(1);
    CPUState cpu{};
    identity_rotation(cpu);
    // The vertex is the origin, so the translation alone decides the result. TRX = 65536 is above
    // the IR1 limit of 0x7FFF, and TRZ = H = 256 makes the ratio 1, which gives the same
    // 65536-pixel x as the clamped row of the projection table.
    ctrl(cpu, {{C_TRX, 0x10000}, {C_TRZ, 0x100}, {C_H, 0x100}});
    data(cpu, {{D_VXY0, 0}, {D_VZ0, 0}});
    const u64 produced = stats().produced;
    gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_RTPS, true));
    const u32 word = gte_read_data(&cpu, D_SXY2);
    EXPECT_EQ(word & 0xFFFF, 0x3FFu) << "the GTE clamped SX";
    const PGXPValue &v = gte(14);
    // 0x07 says that x, y and depth are present, and 0x40 is the unclamped mark. The word keeps
    // the GTE's clamped 1023 while the shadow's x holds the far larger position, so the two
    // disagree on purpose.
    EXPECT_EQ(v.flags, 0x47);
    EXPECT_EQ(v.x, 0x0FFFFFFF);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.z, 0x100);
    EXPECT_EQ(static_cast<u32>(v.value), word);
    EXPECT_EQ(v.proj[2], 256.0f);
    EXPECT_EQ(std::memcmp(&gte(15), &v, sizeof v), 0);
    EXPECT_EQ(stats().produced, produced + 1);
}

// ---- pgxp_ppp_accept ----

TEST_F(PgxpGte, PrecisePositionAcceptanceUsesThePreserveWindowOnlyForUnsaturatedHalves)
{
    struct Case {
        const char *name;
        bool preserve;
        s32 x16;
        u32 word;
        int accepted;
    };
    const u32 w100 = gte_test::xy(100, 50);
    // With preserve on, a position may lie less than 4 pixels below or less than 5 pixels above
    // its half: 327679 is 5 * 65536 - 1 and 262143 is 4 * 65536 - 1. With preserve off, or with a
    // half at the limits 1023 and -1024, the integer part must equal the half.
    const Case cases[] = {
        {"exact integer parts", false, 100 * kOne + 65535, w100, 1},
        {"one pixel off without preserve", false, 101 * kOne, w100, 0},
        {"window top inside", true, 100 * kOne + 327679, w100, 1},
        {"window top outside", true, 100 * kOne + 327680, w100, 0},
        {"window bottom inside", true, 100 * kOne - 262143, w100, 1},
        {"window bottom outside", true, 100 * kOne - 262144, w100, 0},
        {"negative half inside the window", true, -1023 * kOne - 262143, gte_test::xy(-1023, 50), 1},
        {"1023 is saturated: exact only", true, 1023 * kOne + 65536, gte_test::xy(1023, 50), 0},
        {"-1024 is saturated: exact only", true, -1024 * kOne - 1, gte_test::xy(-1024, 50), 0},
        {"1022 keeps the window", true, 1022 * kOne + 65536, gte_test::xy(1022, 50), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_preserve_projection(c.preserve);
        // The counters run on through the loop, so each case needs its own starting point. A call
        // adds to exactly one of the two, and a refusal counts as a fallback even with preserve
        // off.
        const PgxpStats before = stats();
        EXPECT_EQ(pgxp_ppp_accept(c.x16, 50 * kOne, c.word), c.accepted);
        EXPECT_EQ(stats().ppp_produced, before.ppp_produced + (c.accepted ? 1 : 0));
        EXPECT_EQ(stats().ppp_window_fallback, before.ppp_window_fallback + (c.accepted ? 0 : 1));
    }
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_ppp_accept(100 * kOne, 50 * kOne + 327680, w100), 0) << "y is tested too";
}

// ---- the FIFO ----

TEST_F(PgxpGte, PushShiftsTheFifoKeepsProjectionBytesAndSetsDepthFlags)
{
    pgxp_set_projection_tracking(1);
    const float rec[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    pgxp_gte_push_sxy(1 * kOne, 2 * kOne, 10, 0x00020001u);
    pgxp_gte_set_projection(rec);
    EXPECT_EQ(gte(14).flags, 0x0F);
    // Only the low 16 bits of the depth are kept. 0x10000 becomes 0 and drops the depth flag,
    // giving 0x03, while 0x10007 on the next push becomes 7 and keeps it, giving 0x07.
    pgxp_gte_push_sxy(3 * kOne, 4 * kOne, 0x10000, 0x00040003u);
    pgxp_gte_push_sxy(5 * kOne, 6 * kOne, 0x10007, 0x00060005u);

    EXPECT_EQ(gte(12).x, 1 * kOne);
    EXPECT_EQ(gte(12).flags, 0x0F) << "the older entries move whole";
    EXPECT_EQ(gte(13).x, 3 * kOne);
    EXPECT_EQ(gte(13).flags, 0x03) << "a depth whose low 16 bits are 0 is none";
    EXPECT_EQ(gte(13).z, 0);
    EXPECT_EQ(gte(14).x, 5 * kOne);
    EXPECT_EQ(gte(14).y, 6 * kOne);
    EXPECT_EQ(gte(14).z, 7);
    EXPECT_EQ(gte(14).flags, 0x07);
    EXPECT_EQ(static_cast<u32>(gte(14).value), 0x00060005u);
    // The bytes left over from the first push are harmless only because the push clears flag 0x08,
    // which the projection query requires. Code that reads proj directly must test that flag
    // first.
    EXPECT_EQ(gte(14).proj[0], 1.5f) << "a push leaves the projection bytes";
    EXPECT_EQ(std::memcmp(&gte(15), &gte(14), sizeof(PGXPValue)), 0);
    EXPECT_EQ(stats().produced, 3u);
    s32 x = 0;
    EXPECT_EQ(pgxp_get_gte_projection(2, 0x00060005u, nullptr), 0) << "0x08 was cleared";
    EXPECT_EQ(pgxp_get_gte_sxy(0, &x, nullptr), 1);
    EXPECT_EQ(x, 1 * kOne);
}

TEST_F(PgxpGte, NothingHappensWhileTheHooksAreInactive)
{
    pgxp_set_projection_tracking(1);
    // One push while active gives the baseline, so the produced count must still be 1 after both
    // passes.
    pgxp_gte_push_sxy(1 * kOne, 2 * kOne, 10, 0x00020001u);
    const PGXPValue before = gte(14);
    const float rec[4] = {1, 2, 3, 4};
    // The first pass switches PGXP off and on again before the second begins, so the second runs
    // enabled and suppression is what holds the hooks back.
    for (int suppressed = 0; suppressed < 2; ++suppressed) {
        SCOPED_TRACE(suppressed ? "suppressed" : "disabled");
        if (suppressed) pgxp_suppress_begin();
        else pgxp_set_enabled(0);
        pgxp_gte_push_sxy(9 * kOne, 9 * kOne, 9, 0x00090009u);
        pgxp_gte_mark_unclamped(99);
        pgxp_gte_set_projection(rec);
        PGXPValue now = gte(14);
        EXPECT_EQ(now.x, before.x);
        EXPECT_EQ(now.flags, before.flags);
        EXPECT_EQ(stats().produced, 1u);
        EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, 0x00020001u, 0x00020001u), 0);
        if (suppressed) pgxp_suppress_end();
        else pgxp_set_enabled(1);
    }
}

TEST_F(PgxpGte, UnclampedMarkAndProjectionRecordTouchTheNewestEntryAndItsMirror)
{
    // Projection tracking is still off here, so the record is ignored and flag 0x08 stays clear.
    // The same push and record are repeated below with tracking on.
    pgxp_gte_push_sxy(1 * kOne, 2 * kOne, 10, 0x00020001u);
    const float rec[4] = {10.0f, 20.0f, 30.0f, 15.0f};
    pgxp_gte_set_projection(rec);
    EXPECT_EQ(gte(14).flags & 0x08, 0) << "no record without projection tracking";
    pgxp_set_projection_tracking(1);
    pgxp_gte_push_sxy(1 * kOne, 2 * kOne, 10, 0x00020001u);
    pgxp_gte_set_projection(rec);
    // The mark comes after the record because both write proj[2]: the recorded 30 is replaced by
    // 77, while proj[3] keeps its 15. The flags add up as 0x07 from the push, 0x08 from the record
    // and 0x40 from the mark.
    pgxp_gte_mark_unclamped(77);
    EXPECT_EQ(gte(14).flags, 0x4F);
    EXPECT_EQ(gte(14).proj[2], 77.0f);
    EXPECT_EQ(gte(14).proj[3], 15.0f);
    EXPECT_EQ(std::memcmp(&gte(15), &gte(14), sizeof(PGXPValue)), 0);

    float out[4] = {};
    EXPECT_EQ(pgxp_get_gte_projection(2, 0x00020001u, out), 1);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(pgxp_get_gte_projection(2, 0x00020002u, out), 0) << "another word";
    EXPECT_EQ(pgxp_get_gte_projection(4, 0x00020001u, out), 0) << "index 4";
    pgxp_set_projection_tracking(0);
    EXPECT_EQ(pgxp_get_gte_projection(2, 0x00020001u, out), 0) << "tracking off (a new generation)";
}

TEST_F(PgxpGte, RegisterWritesRunWhileDisabledButNotWhileSuppressed)
{
    pgxp_test_seed_gte_sxy(0, 0x00010001, kOne, kOne, 1, 1);
    pgxp_test_seed_gte_sxy(1, 0x00020002, 2 * kOne, 2 * kOne, 2, 1);
    pgxp_test_seed_gte_sxy(2, 0x00030003, 3 * kOne, 3 * kOne, 3, 1);
    pgxp_set_enabled(0);
    // The generation moved when PGXP switched off: seed again in the new one.
    pgxp_test_seed_gte_sxy(0, 0x00010001, kOne, kOne, 1, 1);
    pgxp_test_seed_gte_sxy(1, 0x00020002, 2 * kOne, 2 * kOne, 2, 1);
    pgxp_test_seed_gte_sxy(2, 0x00030003, 3 * kOne, 3 * kOne, 3, 1);

    // A write to SXYP moves 13 into 12 and 14 into 13, then puts the new word in both 14 and 15.
    // The moved entries keep their precise flags; the new one has none, since a plain register
    // write brings no sub-pixel position.
    pgxp_gte_reg_written(15, 0x00040004u);
    EXPECT_EQ(gte(12).value, 0x00020002) << "SXYP pushes the FIFO";
    EXPECT_EQ(gte(13).value, 0x00030003);
    EXPECT_EQ(gte(13).flags, 0x07);
    EXPECT_EQ(gte(14).value, 0x00040004);
    EXPECT_EQ(gte(14).flags, 0);
    EXPECT_EQ(gte(14).gen, pgxp_generation()) << "plain: valid, nothing precise";
    EXPECT_EQ(gte(15).value, 0x00040004);

    pgxp_gte_reg_written(13, 0x00050005u);
    EXPECT_EQ(gte(13).value, 0x00050005);
    EXPECT_EQ(gte(13).flags, 0);
    EXPECT_EQ(gte(14).value, 0x00040004) << "SXY1 moves nothing";
    pgxp_gte_reg_written(14, 0x00060006u);
    EXPECT_EQ(gte(15).value, 0x00060006) << "SXY2 mirrors into SXYP";
    // The GTE has 32 data registers, so 40 names none of them, and the FIFO must come through
    // unchanged.
    pgxp_gte_reg_written(40, 1);

    pgxp_suppress_begin();
    pgxp_gte_reg_written(14, 0x00070007u);
    pgxp_suppress_end();
    EXPECT_EQ(gte(14).value, 0x00060006) << "not while suppressed";
}

// MTC2 to SXYP: the GTE write pushes the FIFO, then the COP2 hook carries the GPR's shadow into
// SXY2 and SXYP.
TEST_F(PgxpGte, Mtc2ToSxypPushesThenCarriesTheRegisterShadow)
{
    CPUState cpu{};
    // The word packs y = 50 and x = 100. The shadow given to the register below holds 100.5 and
    // 50.25, so the fractions show whether the shadow was carried or rebuilt from the word.
    constexpr u32 t0 = 8, word = 0x00320064u;
    pgxp_test_seed_gte_sxy(0, 0x00010001, kOne, kOne, 1, 1);
    pgxp_test_seed_gte_sxy(1, 0x00020002, 2 * kOne, 2 * kOne, 2, 1);
    pgxp_test_seed_gte_sxy(2, 0x00030003, 3 * kOne, 3 * kOne, 3, 1);
    pgxp_gpr_shadows()[t0] = shadow(6586368, 3293184, 1234, 0x07, word);
    // The order matters. The write pushes the FIFO and leaves a plain shadow in 14 and 15, which
    // the hook then replaces. The other way round, the push would move the carried shadow to 13
    // and leave a plain one in SXY2.
    gte_write_data(&cpu, 15, word);
    // Encodes MTC2 t0, 15, with the general register in bits 16 to 20 and the GTE register in bits
    // 11 to 15, which makes 0x48887800.
    psx_pgxp_cop2(&cpu, 0x48800000u | t0 << 16 | 15u << 11, word, 0);
    EXPECT_EQ(gte(12).value, 0x00020002);
    EXPECT_EQ(gte(13).value, 0x00030003);
    for (u32 r : {14u, 15u}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(gte(r).x, 6586368);
        EXPECT_EQ(gte(r).y, 3293184);
        EXPECT_EQ(gte(r).z, 1234);
        EXPECT_EQ(gte(r).flags, 0x07);
        EXPECT_EQ(static_cast<u32>(gte(r).value), word);
    }
}

// ---- scalar shadows and MVMVA ----

TEST_F(PgxpGte, CommandEndKeepsIrAndMacScalarsOnlyAfterNclipMvmvaAndAverages)
{
    const u32 ops[] = {0x01, 0x06, 0x0C, 0x12, 0x13, 0x28, 0x2D, 0x2E, 0x30, 0x3D};
    for (u32 op : ops) {
        SCOPED_TRACE(op);
        // Seeded again for each command, because the one before has ended at least MAC0. Registers
        // 8 to 11 are IR0 to IR3 and 24 to 27 are MAC0 to MAC3.
        for (u32 r = 8; r <= 11; ++r) seed_scalar(gte_s(r), 1.5, 1);
        for (u32 r = 24; r <= 27; ++r) seed_scalar(gte_s(r), 1.5, 1);
        pgxp_gte_op_end(op);
        EXPECT_FALSE(scalar_live(gte_s(24), 1)) << "MAC0 always";
        // NCLIP and the two averages write MAC0 but not IR or MAC1 to MAC3, so those scalars still
        // describe their registers. MVMVA does write them, but pgxp_gte_mvmva handles them itself,
        // and ending them here would discard what it recorded.
        const bool kept = op == 0x06 || op == 0x12 || op == 0x2D || op == 0x2E;
        for (u32 r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) EXPECT_EQ(scalar_live(gte_s(r), 1), kept) << r;
    }
}

// Works out MAC as the GTE does, (translation + row * vector) >> 12, so that the hook can confirm
// its rows. The translation must already be scaled by 4096. IR is copied from MAC without
// saturation and flag stays 0, so inputs must keep the results within 16 bits unless the caller
// edits the record.
PgxpMvmvaRecord mvmva_record(s32 mx, s32 v, s32 cv, const s16 matrix[9], const s16 vec[3], const s64 t[3])
{
    PgxpMvmvaRecord r{};
    r.mx = mx;
    r.v = v;
    r.cv = cv;
    r.shift = 12;
    for (int k = 0; k < 9; ++k) r.matrix[k] = matrix[k];
    for (int i = 0; i < 3; ++i) {
        r.vector[i] = vec[i];
        r.translation[i] = t[i];
        s64 sum = t[i];
        for (int k = 0; k < 3; ++k) sum += static_cast<s64>(matrix[3 * i + k]) * vec[k];
        r.mac[i] = static_cast<s32>(sum >> 12);
        r.ir[i] = r.mac[i];
    }
    return r;
}

// 0x1000 is 1.0 in the matrix format with 12 fraction bits, so a vector of 10, 20, 30 gives
// exactly those MAC values.
constexpr s16 kIdentity[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
constexpr s64 kNoTranslation[3] = {0, 0, 0};

TEST_F(PgxpGte, MvmvaGivesScalarsOnlyInCpuModeWithMatrixUpToTwoAndNoFarColour)
{
    const s16 vec[3] = {10, 20, 30};
    struct Case {
        const char *name;
        bool cpu;
        s32 mx, cv;
        bool scalars;
    };
    const Case cases[] = {
        {"CPU mode, RT, TR", true, 0, 0, true},     {"CPU mode, LCM, none", true, 2, 3, true},
        {"outside CPU mode", false, 0, 0, false},  {"the fixed matrix", true, 3, 0, false},
        {"far colour", true, 0, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_cpu_mode(c.cpu);
        // The only precise input. The records below use v = 3, which takes the vector from IR, so
        // row 1 should give 10.25. Since the seed also matches the resulting IR1 word, finding it
        // dead in the refused cases shows that the hook ended it.
        seed_scalar(gte_s(9), 10.25, 10);
        // Starts the IR shadows with precise flags, so that the checks for plain shadows below
        // cannot pass on untouched entries.
        for (u32 i = 0; i < 3; ++i) gte(9 + i) = shadow(7 * kOne, 0, 5, 0x07, 7);
        const PgxpMvmvaRecord r = mvmva_record(c.mx, 3, c.cv, kIdentity, vec, kNoTranslation);
        pgxp_gte_mvmva(&r);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(gte(25 + i).flags, 0) << "MAC shadows plain";
            EXPECT_EQ(gte(25 + i).value, r.mac[i]);
            EXPECT_EQ(gte(9 + i).flags, 0) << "IR shadows plain";
            EXPECT_EQ(gte(9 + i).gen, pgxp_generation());
        }
        EXPECT_EQ(scalar_live(gte_s(25), 10), c.scalars);
        EXPECT_EQ(scalar_live(gte_s(9), 10), c.scalars);
        if (c.scalars) {
            EXPECT_DOUBLE_EQ(gte_s(25).value, 10.25);
            EXPECT_DOUBLE_EQ(gte_s(9).value, 10.25);
        }
        EXPECT_EQ(scalar_live(gte_s(26), 20), c.scalars) << "every confirmed row once any input is precise";
        if (c.scalars) {
            EXPECT_DOUBLE_EQ(gte_s(26).value, 20.0);
        }
    }
}

TEST_F(PgxpGte, MvmvaRowsWithOverflowOrMismatchKeepNoScalar)
{
    pgxp_set_cpu_mode(1);
    const s16 vec[3] = {10, 20, 30};
    // Every matrix element of RT precise by half a unit: control registers 0-4.
    const u32 words[5] = {0x00001000u, 0, 0x00001000u, 0, 0x1000};
    for (u32 c = 0; c < 5; ++c) {
        const u32 w = words[c];
        gtc(c) = shadow(static_cast<s16>(w & 0xFFFF) * kOne, static_cast<s16>(w >> 16) * kOne, 0, 0x03, w);
    }
    // Of all the matrix elements, this alone has a fraction. The others are marked precise but
    // equal their integer words.
    gtc(0).x = 0x1000 * kOne + kOne / 2; // RT11 = 4096.5
    const u32 flag_rows[3] = {0x48000000u, 0x24000000u, 0x12000000u};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // The positive and negative overflow bits of MAC1 are 30 and 27, and each later row sits
        // one bit lower. For row 1 the masks are 0x20000000 and 0x04000000.
        for (u32 mask : {0x40000000u >> row, 0x08000000u >> row}) {
            PgxpMvmvaRecord r = mvmva_record(0, 0, 3, kIdentity, vec, kNoTranslation);
            ASSERT_TRUE(mask & flag_rows[row]);
            r.flag = mask;
            // Seeded for word 0, which none of the results 10, 20 and 30 equals, so a live scalar
            // after the call must come from the call.
            for (u32 i = 0; i < 3; ++i) seed_scalar(gte_s(25 + i), 0, 0);
            gte(0) = shadow(10 * kOne, 20 * kOne, 0, 0x03, gte_test::xy(10, 20));
            gte(1) = shadow(30 * kOne, 0, 0, 0x03, 30);
            pgxp_gte_mvmva(&r);
            for (int n = 0; n < 3; ++n)
                EXPECT_EQ(scalar_live(gte_s(25 + n), r.mac[n]), n != row) << "row " << n << " flag " << mask;
        }
    }
    PgxpMvmvaRecord r = mvmva_record(0, 0, 3, kIdentity, vec, kNoTranslation);
    // The matrix and vector give 10 but the record now says 11, so row 1 is dropped while row 2
    // keeps its scalar.
    r.mac[0] += 1;
    pgxp_gte_mvmva(&r);
    EXPECT_FALSE(scalar_live(gte_s(25), r.mac[0])) << "MAC1 that the record does not confirm";
    // RT11 = 4096.5 times VX 10, over 4096: 10 + 5/4096.
    EXPECT_TRUE(scalar_live(gte_s(26), r.mac[1]));
    r = mvmva_record(0, 0, 3, kIdentity, vec, kNoTranslation);
    // Bit 24 reports that IR1 saturated. It ends the IR1 scalar but not the MAC1 one, since MAC1
    // still holds the full result.
    r.flag = 0x01000000u;
    pgxp_gte_mvmva(&r);
    EXPECT_TRUE(scalar_live(gte_s(25), r.mac[0]));
    EXPECT_DOUBLE_EQ(gte_s(25).value, 10.0 + 5.0 / 4096.0);
    EXPECT_FALSE(scalar_live(gte_s(9), r.ir[0])) << "IR1 saturated";
}

TEST_F(PgxpGte, MvmvaTakesTranslationFromItsScalarOrExactCoordinate)
{
    pgxp_set_cpu_mode(1);
    const s16 vec[3] = {0, 0, 0};
    // The zero vector removes the matrix from the sum, leaving each MAC equal to its translation.
    // The three rows then show the three sources in turn: a scalar, a coordinate shadow, and the
    // plain integer.
    const s64 t[3] = {100LL * 4096, 200LL * 4096, 300LL * 4096};
    seed_scalar(gtc_s(5), 100.5, 100);
    // Usable because y is 0, which is what the upper half of the word 200 says. The shadow of
    // register 7 has y = 1.0 against an upper half of 0, so its 300.25 is passed over and the
    // integer 300 is used.
    gtc(6) = shadow(200 * kOne + kOne / 4, 0, 0, 0x03, 200);
    gtc(7) = shadow(300 * kOne + kOne / 4, kOne, 0, 0x03, 300); // y is not the exact extension
    const PgxpMvmvaRecord r = mvmva_record(0, 0, 0, kIdentity, vec, t);
    pgxp_gte_mvmva(&r);
    EXPECT_DOUBLE_EQ(gte_s(25).value, 100.5);
    EXPECT_DOUBLE_EQ(gte_s(26).value, 200.25);
    EXPECT_TRUE(scalar_live(gte_s(27), 300)) << "the integer row is recorded once any input is precise";
    EXPECT_DOUBLE_EQ(gte_s(27).value, 300.0);
}

// ---- precise NCLIP ----

TEST_F(PgxpGte, PreciseNclipWantsTrustedEntriesOfTheGivenWords)
{
    const u32 w0 = gte_test::xy(0, 0), w1 = gte_test::xy(10, 0), w2 = gte_test::xy(0, 10);
    // The words describe a triangle with corners (0, 0), (10, 0) and (0, 10), while the shadows
    // move the first x to 0.25 and the last y to 10.5. Calling this again undoes the edits made to
    // single entries.
    const auto seed = [&] {
        pgxp_test_seed_gte_sxy(0, static_cast<s32>(w0), kOne / 4, 0, 100, 1);
        pgxp_test_seed_gte_sxy(1, static_cast<s32>(w1), 10 * kOne, 0, 100, 1);
        pgxp_test_seed_gte_sxy(2, static_cast<s32>(w2), 0, 10 * kOne + kOne / 2, 100, 1);
    };
    const u32 words[3] = {w0, w1, w2};
    seed();
    s64 area = 0;
    ASSERT_EQ(pgxp_gte_nclip_precise(words, &area), 1);
    const s64 x0 = kOne / 4, x1 = 10 * kOne, y2 = 10 * kOne + kOne / 2;
    // The product of two 16.16 numbers has 32 fraction bits. The area here is 9.75 * 10.5 =
    // 102.375, where the integer words would give 100. The second term vanishes because y1 equals
    // y0.
    EXPECT_EQ(area, (x1 - x0) * y2 - 0 * (0 - x0));
    EXPECT_EQ(stats().nclip_precise, 1u);

    const u32 other[3] = {w0, w1, gte_test::xy(0, 11)};
    EXPECT_EQ(pgxp_gte_nclip_precise(other, &area), 0) << "another word";
    gte(13).x = 11 * kOne;
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 0) << "half-match fails";
    seed();
    // The tolerance is in pixels and includes its limit: the half 10 against 10.5 fails at 0.25
    // and passes at 0.5.
    pgxp_set_tolerance(0.25f);
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 0) << "a half off by 0.5 fails the tolerance";
    pgxp_set_tolerance(0.5f);
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 1);

    // An unclamped entry with preserve on skips the half-match test, not the tolerance.
    gte(14).x = 5 * kOne;
    gte(14).flags |= PGXP_FLAG_UNCLAMPED;
    // A negative tolerance turns the distance test off, leaving the half-match as the only reason
    // for the refusal that follows. Back at 0.5, the x of 5 pixels against a half of 0 is refused
    // even with preserve on.
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 0);
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 1);
    pgxp_set_tolerance(0.5f);
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 0);
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &area), 0) << "inactive";
    pgxp_suppress_end();
}

TEST_F(PgxpGte, SxyQueriesWantBothHalvesAndOptionallyTheWord)
{
    pgxp_test_seed_gte_sxy(1, 0x00050006, 6 * kOne, 5 * kOne, 0, 1);
    s32 x = 0, y = 0;
    EXPECT_EQ(pgxp_get_gte_sxy(1, &x, &y), 1);
    EXPECT_EQ(x, 6 * kOne);
    EXPECT_EQ(y, 5 * kOne);
    // The argument after the word switches the word comparison on: the same wrong word is refused
    // with 1 and accepted with 0.
    EXPECT_EQ(pgxp_get_gte_sxy_checked(1, 0x00050007u, 1, &x, &y), 0);
    EXPECT_EQ(pgxp_get_gte_sxy_checked(1, 0x00050007u, 0, &x, &y), 1);
    EXPECT_EQ(pgxp_get_gte_sxy_checked(1, 0x00050006u, 1, nullptr, nullptr), 1);
    EXPECT_EQ(pgxp_get_gte_sxy(4, &x, &y), 0);
    pgxp_test_seed_gte_sxy(0, 0x00050006, 6 * kOne, 5 * kOne, 0, 0);
    EXPECT_EQ(pgxp_get_gte_sxy(0, &x, &y), 0) << "an old generation";
    gte(13).flags = PGXP_FLAG_X;
    EXPECT_EQ(pgxp_get_gte_sxy(1, &x, &y), 0) << "y not precise";
}

// ---- stores to memory ----

TEST_F(PgxpGte, Swc2StoreCopiesAValidRegisterShadow)
{
    pgxp_test_seed_gte_sxy(2, 0x00320064, 6586368, 3293184, 1234, 1);
    pgxp_store_gte_reg(kA, 14);
    int live = 0;
    s32 value = 0, flags = 0, x = 0, y = 0;
    s16 z = 0;
    ASSERT_EQ(pgxp_debug_shadow(0, kA, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(flags, 0x07);
    EXPECT_EQ(x, 6586368);
    EXPECT_EQ(z, 1234);
    EXPECT_EQ(stats().swc2_stores, 1u);

    // The last argument 0 seeds an entry of an old generation, so the store must neither make the
    // address live nor count.
    pgxp_test_seed_gte_sxy(1, 0x00320064, 0, 0, 0, 0);
    pgxp_store_gte_reg(kB, 13);
    ASSERT_EQ(pgxp_debug_shadow(0, kB, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(live, 0) << "an invalid register leaves the entry alone";
    EXPECT_EQ(stats().swc2_stores, 1u);
    pgxp_store_gte_reg(0x1F801000u, 14);
    EXPECT_EQ(stats().swc2_stores, 1u) << "no entry for I/O";
}

TEST_F(PgxpGte, FlaggedSxyStoreMovesByTheChangedHalvesAndRefusesOtherBits)
{
    const u32 reg_word = gte_test::xy(100, 50);
    const s32 x = 100 * kOne + kOne / 4, y = 50 * kOne + kOne / 8;
    pgxp_test_seed_gte_sxy(2, static_cast<s32>(reg_word), x, y, 300, 1);
    struct Case {
        const char *name;
        u32 address, stored;
        int stored_ok;
        s32 x, y;
    };
    // Both bits lie above the 11-bit coordinate of their half. The low half goes from 100 to 4196
    // and the high half from 50 to 2098, so the stored shadow moves by 4096 and 2048 pixels, to
    // 4196.25 and 2098.125, and keeps its fractions and depth.
    const u32 flagged = reg_word | 0x08001000u; // bit 12 of the low half, bit 11 of the high half
    const Case cases[] = {
        {"flags above bit 10 of each half", kA, flagged, 1, x + (0x1000 + 100 - 100) * kOne,
         y + (static_cast<s16>(0x0800 + 50) - 50) * kOne},
        {"a change in bits 0-10", kA, reg_word + 1, 0, 0, 0},
        {"a change in bits 16-26", kA, reg_word + 0x10000, 0, 0, 0},
        {"a change in bit 10", kA, reg_word ^ 0x00000400u, 0, 0, 0},
        {"a change in bit 26", kA, reg_word ^ 0x04000000u, 0, 0, 0},
        {"unaligned", kA + 2, flagged, 0, 0, 0},
        {"no entry", 0x1F801000u, flagged, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pgxp_store_flagged_gte_sxy(c.address, 14, reg_word, c.stored), c.stored_ok);
        if (!c.stored_ok) continue;
        int live = 0;
        s32 value = 0, sx = 0, sy = 0, flags = 0;
        s16 z = 0;
        ASSERT_EQ(pgxp_debug_shadow(0, c.address, &live, &value, &flags, &sx, &sy, &z), 1);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(static_cast<u32>(value), c.stored);
        EXPECT_EQ(sx, c.x);
        EXPECT_EQ(sy, c.y);
        EXPECT_EQ(z, 300);
        EXPECT_EQ(flags, 0x07);
    }
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 11, reg_word, flagged), 0) << "not an SXY register";
    // Adding 4 to both words keeps their difference to the flag bits, so the refusal can only come
    // from the shadow's own word.
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, reg_word + 4, flagged + 4), 0) << "the shadow's word differs";
    pgxp_test_seed_gte_sxy(2, static_cast<s32>(reg_word), x, y, 0, 1);
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, reg_word, flagged), 0) << "no depth";
    // 0x7FFF0000 is 32767 pixels, and adding the flag's 4096 would overflow a signed 32-bit 16.16
    // value, so the store is refused rather than wrapped.
    pgxp_test_seed_gte_sxy(2, static_cast<s32>(reg_word), 0x7FFF0000, y, 300, 1);
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, reg_word, flagged), 0) << "x' leaves 32 bits";
}

} // namespace
