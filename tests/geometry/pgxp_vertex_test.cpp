// PGXP's answers to the renderers: the precise-vertex decision in its steps (word shadow, geometry
// table, 11-bit wrap, half-match, tolerance) with its counters, the probe that decides the same
// without them, the precise-word lookup with its miss reasons, and the unclamped depth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/precision_lookup.h"
#include "gte_test_support.h"

namespace {

// One pixel in 16.16 fixed point. A sub-pixel position is written as whole pixels plus a part of
// this, so 100 * kOne + kOne / 4 is 100.25.
constexpr s32 kOne = 65536;
constexpr u32 kA = 0x80020000u;
// Passed as the address of a drawn word whose source is not known. The lookup then has no shadow
// to compare, so it counts no mismatch on its way to the table.
constexpr u32 kUnknown = 0xFFFFFFFFu;

// A snapshot by value. The counters run on from case to case, so the tests take one before and one
// after a call and check the difference.
PgxpStats stats()
{
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
}

// Writes the shadow entry of a word directly, without running any tracked load or GTE command. The
// entry is cleared first, so fields not set here, such as proj, hold nothing from an earlier seed.
// The current generation marks it as live. A failed ASSERT leaves only this helper; the calling
// test goes on.
void seed_word(u32 address, u32 word, s32 x, s32 y, u16 z, u16 flags)
{
    PGXPValue *e = pgxp_word_entry(address);
    ASSERT_NE(e, nullptr);
    *e = PGXPValue{};
    e->x = x;
    e->y = y;
    e->z = z;
    e->flags = flags;
    e->value = static_cast<s32>(word);
    e->gen = pgxp_generation();
}

// One RTPS whose screen position is (sx + fx, sy + fy) in 16.16 (fx, fy below one pixel): the
// geometry-correction table records it under the word the GTE produced.
u32 project_into_table(s32 sx, s32 sy, s32 fx, s32 fy)
{
    using namespace gte_test;
    CPUState cpu{};
    identity_rotation(cpu);
    // With no rotation, a vertex z of 0 and TRZ equal to H, the perspective factor is 1, so the
    // vertex lands on (sx, sy) plus the screen offset. OFX and OFY are 16.16 and supply only the
    // fraction: sx = 100 and fx = kOne / 4 give 100.25, which the GTE's packed word holds as 100.
    ctrl(cpu, {{C_TRZ, 0x100}, {C_H, 0x100}, {C_OFX, static_cast<u32>(fx)}, {C_OFY, static_cast<u32>(fy)}});
    data(cpu, {{D_VXY0, xy(sx, sy)}, {D_VZ0, 0}});
    gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_RTPS, true));
    return gte_read_data(&cpu, D_SXY2);
}

// What a lookup gives back. The result is 2 for the word shadow, 1 for the geometry table and 0
// for the integer position. x16 and y16 are 16.16 in each of the three, and z is 0 where there is
// no depth.
struct Answer {
    int result;
    s32 x16, y16;
    u16 z;
};

// Asks the counting lookup and then the probe with the same arguments. Callers take their second
// snapshot after both, so a probe that counted would show up as two lookups instead of one.
Answer lookup(u32 address, u32 word, s32 x, s32 y)
{
    Answer a{};
    a.result = pgxp_get_precise_vertex(address, word, x, y, &a.x16, &a.y16, &a.z);
    EXPECT_EQ(pgxp_probe_precise_vertex(address, word, x, y), a.result) << "the probe decides the same";
    return a;
}

// The counters of one lookup: "lookups" first, then exactly one of the three answers.
struct Moves {
    // mismatch, trunc and tolerance say why a precise position was refused. depth_only marks a
    // refused position whose depth is still used, and w_valid a precise one that has a depth. The
    // cases and moves() fill these by position, so the order must stay the same in all three
    // places.
    u64 lookups, dataflow, fallback, native, mismatch, trunc, tolerance, depth_only, w_valid;
};

// Takes the earlier snapshot first. The counters are unsigned, so swapped arguments would wrap to
// huge numbers instead of going negative.
Moves moves(const PgxpStats &a, const PgxpStats &b)
{
    return {b.lookups - a.lookups,       b.dataflow_hit - a.dataflow_hit, b.fallback_hit - a.fallback_hit,
            b.native - a.native,         b.value_mismatch - a.value_mismatch, b.trunc_reject - a.trunc_reject,
            b.tolerance_reject - a.tolerance_reject, b.depth_only - a.depth_only, b.w_valid - a.w_valid};
}

class PgxpVertex : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The settings, shadows and table are shared by the whole process, so they are reset on both
    // sides of a test. PGXP is switched on last, so that its own reset cannot undo it.
    static void reset()
    {
        gte_precision_test_reset();
        gte_projection_reset();
        pgxp_test_reset();
        pgxp_set_enabled(1);
    }
};

struct VertexCase {
    const char *name;
    u32 word;           // the drawn word
    s32 x, y;           // the integer position the GPU uses
    u32 shadow_word;    // the shadow's word
    s32 sx, sy;         // the shadow's x, y
    // In flags, 0x01 and 0x02 each mark one coordinate half as precise and 0x04 marks a valid
    // depth. 0x10 marks a rounded position and 0x40 an unclamped one. 0x47 is thus an unclamped
    // position with both halves and a depth.
    u16 z, flags;
    // The largest accepted distance from the integer position, in pixels; -1 switches the check
    // off.
    float tolerance;
    bool preserve;
    Answer answer;
    Moves counted;
};

// Each row sets the tolerance, the preserve switch and the shadow anew, so rows do not depend on
// each other. Nothing is projected here, so the geometry table has no record for these words and a
// refused shadow ends at the integers.
TEST_F(PgxpVertex, WordShadowDecisionFollowsTheSteps)
{
    const u32 w = gte_test::xy(100, 50);
    // The shadow sits at (100.25, 50.5). The y offset is exactly the tolerance of 0.5 and must
    // pass. The tolerance applies to each axis alone: the straight distance would be about 0.56
    // and fail.
    const s32 fx = 100 * kOne + kOne / 4, fy = 50 * kOne + kOne / 2;
    // The wrap reads each half as a signed 11-bit number and moves the precise value by the same
    // multiple of 2048. For half 0x0400, 1024.25 - 2048 = -1023.75, which is -1024 plus a quarter
    // pixel; for 0x0C00 it is 3072.25 - 4096. Rows with tolerance -1 that still expect a refusal
    // leave the half-match as the only step that can refuse: 101.25 has the whole part 101, not
    // 100.
    const VertexCase cases[] = {
        {"a matching shadow is drawn precisely with its depth", w, 100, 50, w, fx, fy, 300, 0x07, 0.5f, false,
         {2, fx, fy, 300}, {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"no depth without flag 0x04", w, 100, 50, w, fx, fy, 300, 0x03, 0.5f, false, {2, fx, fy, 0},
         {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a rewritten word is drawn at the integers", w, 100, 50, w + 1, fx, fy, 300, 0x07, 0.5f, false,
         {0, 100 * kOne, 50 * kOne, 0}, {1, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"one precise half is a mismatch", w, 100, 50, w, fx, fy, 300, 0x05, 0.5f, false,
         {0, 100 * kOne, 50 * kOne, 0}, {1, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"no precise half: not even a mismatch", w, 100, 50, w, fx, fy, 300, 0x04, 0.5f, false,
         {0, 100 * kOne, 50 * kOne, 0}, {1, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"a half a pixel off fails the half-match", w, 100, 50, w, 101 * kOne + kOne / 4, fy, 300, 0x07, -1.0f,
         false, {0, 100 * kOne, 50 * kOne, 0}, {1, 0, 0, 1, 0, 1, 0, 0, 0}},
        {"the preserve window lets it through, the tolerance does not", w, 100, 50, w, 101 * kOne + kOne / 4, fy,
         300, 0x07, 0.5f, true, {0, 100 * kOne, 50 * kOne, 300}, {1, 0, 0, 1, 0, 0, 1, 1, 0}},
        {"a failed tolerance keeps the depth with integer x, y", w, 100, 50, w, 100 * kOne + kOne * 3 / 4, fy, 300,
         0x07, 0.5f, false, {0, 100 * kOne, 50 * kOne, 300}, {1, 0, 0, 1, 0, 0, 1, 1, 0}},
        {"tolerance -1 accepts any deviation", w, 100, 50, w, 100 * kOne + kOne * 3 / 4, fy, 300, 0x07, -1.0f,
         false, {2, 100 * kOne + kOne * 3 / 4, fy, 300}, {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"a rounded half may sit one pixel below", w, 100, 50, w, 99 * kOne + kOne * 3 / 4, fy, 300, 0x17, 0.5f,
         false, {2, 99 * kOne + kOne * 3 / 4, fy, 300}, {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"half 0x0400 drawn as -1024 keeps its sub-pixel offset", gte_test::xy(1024, 50), -1024, 50,
         gte_test::xy(1024, 50), 1024 * kOne + kOne / 4, fy, 300, 0x07, 0.5f, false,
         {2, -1024 * kOne + kOne / 4, fy, 300}, {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"half 0x0C00 wraps to -1024 as well", gte_test::xy(0x0C00, 50), -1024, 50, gte_test::xy(0x0C00, 50),
         0x0C00 * kOne + kOne / 4, fy, 300, 0x07, 0.5f, false, {2, -1024 * kOne + kOne / 4, fy, 300},
         {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"the high half wraps too", gte_test::xy(100, 0x0400), 100, -1024, gte_test::xy(100, 0x0400), fx,
         1024 * kOne + kOne / 8, 300, 0x07, 0.5f, false, {2, fx, -1024 * kOne + kOne / 8, 300},
         {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"an unclamped shadow with preserve skips the half-match", gte_test::xy(1023, 50), 1023, 50,
         gte_test::xy(1023, 50), 1500 * kOne, fy, 300, 0x47, -1.0f, true, {2, 1500 * kOne, fy, 300},
         {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {"an unclamped shadow without preserve does not", gte_test::xy(1023, 50), 1023, 50, gte_test::xy(1023, 50),
         1500 * kOne, fy, 300, 0x47, -1.0f, false, {0, 1023 * kOne, 50 * kOne, 0}, {1, 0, 0, 1, 0, 1, 0, 0, 0}},
    };
    for (const VertexCase &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_tolerance(c.tolerance);
        pgxp_set_preserve_projection(c.preserve);
        seed_word(kA, c.shadow_word, c.sx, c.sy, c.z, c.flags);
        // Taken after the settings and the seed, so that the difference covers the lookup alone.
        const PgxpStats before = stats();
        const Answer a = lookup(kA, c.word, c.x, c.y);
        EXPECT_EQ(a.result, c.answer.result);
        EXPECT_EQ(a.x16, c.answer.x16);
        EXPECT_EQ(a.y16, c.answer.y16);
        EXPECT_EQ(a.z, c.answer.z);
        const Moves m = moves(before, stats());
        EXPECT_EQ(m.lookups, c.counted.lookups);
        EXPECT_EQ(m.dataflow, c.counted.dataflow);
        EXPECT_EQ(m.fallback, c.counted.fallback);
        EXPECT_EQ(m.native, c.counted.native);
        EXPECT_EQ(m.mismatch, c.counted.mismatch);
        EXPECT_EQ(m.trunc, c.counted.trunc);
        EXPECT_EQ(m.tolerance, c.counted.tolerance);
        EXPECT_EQ(m.depth_only, c.counted.depth_only);
        EXPECT_EQ(m.w_valid, c.counted.w_valid);
    }
}

TEST_F(PgxpVertex, WithoutAUsableShadowTheGeometryTableAnswers)
{
    // Switched on before the projection that is to fill the table.
    gte_geometry_correction_set(1);
    const u32 word = project_into_table(100, 50, kOne / 4, kOne / 8);
    // The table is searched by the drawn word. If the GTE had produced another one, the lookups
    // below would miss for a reason the test is not about, so it stops here.
    ASSERT_EQ(word, gte_test::xy(100, 50));
    const s32 fx = 100 * kOne + kOne / 4, fy = 50 * kOne + kOne / 8;

    struct Case {
        const char *name;
        u32 address;
        bool rewritten_shadow;
        bool fallback_on;
        Answer answer;
        u64 fallback_hits, native, mismatches;
    };
    // The first row never meets a shadow, so it counts no mismatch. The second counts the mismatch
    // and still gets the table's answer. In the third the same mismatch ends at the integers,
    // because the table may not be asked.
    const Case cases[] = {
        {"no source address", kUnknown, false, true, {1, fx, fy, 0}, 1, 0, 0},
        {"a rewritten word's shadow", kA, true, true, {1, fx, fy, 0}, 1, 0, 1},
        {"position fallback off", kA, true, false, {0, 100 * kOne, 50 * kOne, 0}, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_position_fallback(c.fallback_on);
        // Adding 0x10000 raises the y half from 50 to 51, and the seeded y moves with it. The
        // shadow is consistent in itself, so only the word comparison can refuse it, and a wrong
        // use would show as y = 51.125.
        if (c.rewritten_shadow) seed_word(kA, word + 0x10000, fx, fy + kOne, 300, 0x07);
        const PgxpStats before = stats();
        const Answer a = lookup(c.address, word, 100, 50);
        EXPECT_EQ(a.result, c.answer.result);
        EXPECT_EQ(a.x16, c.answer.x16);
        EXPECT_EQ(a.y16, c.answer.y16);
        EXPECT_EQ(a.z, 0) << "the table carries no depth";
        const Moves m = moves(before, stats());
        EXPECT_EQ(m.fallback, c.fallback_hits);
        EXPECT_EQ(m.native, c.native);
        EXPECT_EQ(m.mismatch, c.mismatches);
        EXPECT_EQ(m.w_valid, 0u);
    }

    // A table position that fails the tolerance answers the integers without a depth.
    pgxp_set_position_fallback(1);
    // The x is 20.75, further from 20 than the tolerance that reset() leaves. Unlike a refused
    // shadow, the table has no depth to keep, so depth_only stays still.
    const u32 far_word = project_into_table(20, 30, kOne * 3 / 4, 0);
    const PgxpStats before = stats();
    const Answer a = lookup(kUnknown, far_word, 20, 30);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.x16, 20 * kOne);
    EXPECT_EQ(a.z, 0);
    EXPECT_EQ(moves(before, stats()).depth_only, 0u);
    EXPECT_EQ(moves(before, stats()).tolerance, 1u);
}

TEST_F(PgxpVertex, TheProbeMovesNoCounterAndDisabledPgxpIgnoresShadows)
{
    gte_geometry_correction_set(1);
    const u32 word = gte_test::xy(7, 8);
    seed_word(kA, word, 7 * kOne + 5, 8 * kOne + 5, 10, 0x07);
    u32 lookups = 0, hits = 0;
    gte_geometry_correction_stats(&lookups, &hits, nullptr, nullptr);
    const PgxpStats before = stats();
    EXPECT_EQ(pgxp_probe_precise_vertex(kA, word, 7, 8), 2);
    // The word differs from the shadow's, so this probe goes past the shadow to the table. A
    // counting lookup would have moved both sets of counters.
    EXPECT_EQ(pgxp_probe_precise_vertex(kA, word + 1, 7, 8), 0);
    const PgxpStats after = stats();
    // Comparing the whole structure also covers counters that this test does not name.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    u32 lookups_after = 0;
    gte_geometry_correction_stats(&lookups_after, nullptr, nullptr, nullptr);
    EXPECT_EQ(lookups_after, lookups) << "the table's probe does not count either";

    // With the table off, only the shadow could still give a precise answer in the second half of
    // the test.
    gte_geometry_correction_set(0);
    pgxp_set_enabled(1);
    seed_word(kA, word, 7 * kOne + 5, 8 * kOne + 5, 10, 0x07);
    PgxpStats s0 = stats();
    pgxp_set_enabled(0);
    // Relies on the switch-off having moved the generation on by one. Stepping back makes the
    // seed's stamp current again, so only the switch is left to refuse the shadow.
    pgxp_test_set_generation(pgxp_generation() - 1); // the shadow would be live but PGXP is off
    s32 x16 = 0, y16 = 0;
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    u16 z = 1;
    EXPECT_EQ(pgxp_get_precise_vertex(kA, word, 7, 8, &x16, &y16, &z), 0);
    EXPECT_EQ(x16, 7 * kOne);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(stats().native, s0.native + 1);
    // Disabled PGXP counts a native answer but does not compare the shadow at all.
    EXPECT_EQ(stats().value_mismatch, s0.value_mismatch);
}

TEST_F(PgxpVertex, PreciseWordLookupRecordsItsMissReasons)
{
    const u32 word = gte_test::xy(3, 4);
    struct Case {
        const char *name;
        u32 address;
        u32 shadow_word;
        u16 flags, z;
        bool seed;
        int answer;
        // 1 is untracked, 2 a changed word, 3 a missing precise half, 4 a missing depth and 0 a
        // hit, which leaves no record.
        u8 reason;
    };
    const Case cases[] = {
        {"untracked: no entry", 0x1F801000u, 0, 0, 0, false, 0, 1},
        {"untracked: an invalid entry", kA + 8, 0, 0, 0, false, 0, 1},
        {"mismatch", kA, word + 1, 0x07, 9, true, 0, 2},
        {"partial", kA, word, 0x05, 9, true, 0, 3},
        {"no depth", kA, word, 0x03, 9, true, 0, 4},
        {"hit", kA, word, 0x07, 9, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.seed) seed_word(c.address, c.shadow_word, 3 * kOne + 1, 4 * kOne + 2, c.z, c.flags);
        const PgxpStats before = stats();
        void *ring = nullptr;
        // The return value is the number of misses so far, not an index. Read before the lookup,
        // it names the slot the next miss will fill: misses modulo the ring's size.
        const u64 misses = pgxp_word_miss_ring(&ring, nullptr);
        s32 x = 0, y = 0;
        u16 z = 0;
        EXPECT_EQ(pgxp_load_precise_word(c.address, word, &x, &y, &z), c.answer);
        const PgxpStats after = stats();
        EXPECT_EQ(after.word_lookups, before.word_lookups + 1);
        EXPECT_EQ(after.word_untracked - before.word_untracked, c.reason == 1 ? 1u : 0u);
        EXPECT_EQ(after.word_mismatch - before.word_mismatch, c.reason == 2 ? 1u : 0u);
        EXPECT_EQ(after.word_partial - before.word_partial, c.reason == 3 ? 1u : 0u);
        EXPECT_EQ(after.word_no_z - before.word_no_z, c.reason == 4 ? 1u : 0u);
        EXPECT_EQ(after.word_hit - before.word_hit, c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(x, 3 * kOne + 1);
            EXPECT_EQ(y, 4 * kOne + 2);
            EXPECT_EQ(z, 9);
            // A hit adds nothing to the ring, so the slot read further down would belong to some
            // other miss.
            EXPECT_EQ(pgxp_word_miss_ring(nullptr, nullptr), misses);
            continue;
        }
        // Without a new record the slot would hold old data or none, so the test must not read on.
        ASSERT_EQ(pgxp_word_miss_ring(nullptr, nullptr), misses + 1);
        const PgxpWordMiss &m = static_cast<const PgxpWordMiss *>(ring)[misses % PGXP_WORD_MISS_RECORDS];
        EXPECT_EQ(m.reason, c.reason);
        EXPECT_EQ(m.address, c.address);
        EXPECT_EQ(static_cast<u32>(m.expected), word);
        EXPECT_EQ(m.live, c.seed ? 1 : 0);
        if (c.seed) {
            EXPECT_EQ(static_cast<u32>(m.shadow_word), c.shadow_word);
            EXPECT_EQ(m.shadow_flags, c.flags);
        }
    }
    pgxp_set_enabled(0);
    const PgxpStats before = stats();
    EXPECT_EQ(pgxp_load_precise_word(kA, word, nullptr, nullptr, nullptr), 0);
    // This differs from the vertex lookup, which still counts a native answer while PGXP is off.
    EXPECT_EQ(stats().word_lookups, before.word_lookups) << "disabled: not asked";
}

TEST_F(PgxpVertex, UnclampedDepthWantsPreserveDepthAndTheUnclampedFlag)
{
    const u32 word = gte_test::xy(1023, 5);
    seed_word(kA, word, 1500 * kOne, 5 * kOne, 0xFFFF, 0x47);
    // Must follow the seed, which clears the entry. The 16-bit z is at its ceiling of 0xFFFF, so
    // 4321.5 can only come from this float.
    pgxp_word_entry(kA)->proj[2] = 4321.5f;
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word), 0.0f) << "preserve off";
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word), 4321.5f);
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word + 1), 0.0f);
    // From here only the flags change: 0x07 lacks the unclamped bit and 0x43 the depth bit. 0x47
    // is then put back, so that suppression alone explains the last 0.
    pgxp_word_entry(kA)->flags = 0x07;
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word), 0.0f) << "not unclamped";
    pgxp_word_entry(kA)->flags = 0x43;
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word), 0.0f) << "no depth";
    pgxp_word_entry(kA)->flags = 0x47;
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_get_unclamped_depth(kA, word), 0.0f) << "suppressed";
    pgxp_suppress_end();
}

} // namespace
