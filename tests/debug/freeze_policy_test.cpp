// The freeze detector's decisions: dump policy episodes and classes, the wedge classifier, the
// distinct-function counters and the dump file's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/freeze_policy.h"

namespace {

// A return of 1 means the whole name was written; the parts are joined by underscores in the order
// backend, seconds, sequence.
TEST(FreezeDumpPath, FormatsBackendSecondsAndSequence)
{
    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1765999999LL, 3), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1765999999_3.json");
}

TEST(FreezeDumpPath, RefusesBufferWithoutRoomForTheNul)
{
    // The name has 27 characters, so a buffer of 28 is accepted and one of 27 is refused rather
    // than filled with a cut name.
    const std::string name = "psx_freeze_dump_x_12_0.json";
    std::vector<char> exact(name.size() + 1);
    EXPECT_EQ(freeze_dump_format_path(exact.data(), exact.size(), "x", 12, 0), 1);
    // One side is a std::string, so this compares text and not pointers; it also relies on the
    // terminating NUL being there.
    EXPECT_EQ(exact.data(), name);
    std::vector<char> short_by_one(name.size());
    EXPECT_EQ(freeze_dump_format_path(short_by_one.data(), short_by_one.size(), "x", 12, 0), 0);
    char buf[64];
    // A null buffer, a null backend and a zero size are each refused with 0.
    EXPECT_EQ(freeze_dump_format_path(nullptr, sizeof buf, "x", 12, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 12, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 12, 0), 0);
}

TEST(FreezeWedgeKind, Names)
{
    // Values on both sides of the named range 1 to 5 give "unknown" and not a null pointer.
    const std::vector<std::pair<u32, const char *>> table = {
        {0, "unknown"},     {1, "hard_freeze"}, {2, "reentry_storm"}, {3, "slow_frames"},
        {4, "fatal"},       {5, "spin_freeze"}, {6, "unknown"},
    };
    for (const auto &[kind, name] : table)
        EXPECT_STREQ(freeze_wedge_kind_name(kind), name) << kind;
}

// Feeds healthy observations; none of them may ask for a dump.
void observe_healthy(FreezeDumpPolicy *p, u32 count)
{
    // Kind 0 while not paused counts as healthy. A failed ASSERT leaves this helper only, and the
    // calling case goes on.
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(freeze_dump_policy_observe(p, 0, 0), 0);
}

TEST(FreezeDumpPolicy, EscalationToHardFreezeDumpsAgainWithinTheEpisode)
{
    FreezeDumpPolicy p{};
    // Kind 2 opens the episode with a dump, and the hard freeze, kind 1, earns a second one. After
    // that both kinds are refused, and since the episode is still open the refusals do not count
    // as suppressed.
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
    // observe only asks for a dump; the caller reports here how it went, and dumps_written moves
    // at this point.
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
    EXPECT_EQ(p.dumps_written, 2u);
    EXPECT_EQ(p.dumps_suppressed, 0u);
}

TEST(FreezeDumpPolicy, SecondSoftWedgeInAnEpisodeDoesNotDump)
{
    FreezeDumpPolicy p{};
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
    // No result was recorded, so the first request is still pending and the refused second one has
    // not disturbed it.
    EXPECT_EQ(p.pending_kind, 2u);
}

TEST(FreezeDumpPolicy, ClassRearmsOnceAfter600HealthyObservations)
{
    FreezeDumpPolicy p{};
    // Kind 3 is tracked by the done_other and rearmed_other fields, apart from the hard freeze.
    ASSERT_EQ(freeze_dump_policy_observe(&p, 3, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    // Inside the still-open episode: refused without counting.
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
    EXPECT_EQ(p.dumps_suppressed, 0u);
    // 20 healthy observations close the episode; the next wedge is suppressed.
    observe_healthy(&p, 20);
    EXPECT_EQ(p.episode_active, 0u);
    // This wedge opens a new episode although its class is already done, and so it counts as
    // suppressed once.
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
    EXPECT_EQ(p.dumps_suppressed, 1u);
    // 599 healthy in a row are not enough, and a wedge resets the run.
    observe_healthy(&p, 599);
    EXPECT_EQ(p.done_other, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
    EXPECT_EQ(p.dumps_suppressed, 2u) << "a new episode, still suppressed";
    // The wedge just before restarted the healthy run at zero. These 599 and the single one below
    // make the 600 in a row that re-arm the class.
    observe_healthy(&p, 599);
    EXPECT_EQ(p.done_other, 1u);
    observe_healthy(&p, 1);
    EXPECT_EQ(p.done_other, 0u);
    EXPECT_EQ(p.rearmed_other, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    // Re-armed once only: never again.
    observe_healthy(&p, 2000);
    EXPECT_EQ(p.done_other, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
    EXPECT_EQ(p.dumps_written, 2u);
}

TEST(FreezeDumpPolicy, ThreeFailedHardDumpsGiveUp)
{
    FreezeDumpPolicy p{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1) << attempt;
        // A reported failure closes the episode, so the next hard freeze may ask again without
        // healthy observations in between. The third failure in a row marks the class as done.
        freeze_dump_policy_record_result(&p, 0);
        EXPECT_EQ(p.episode_active, 0u) << "a failure closes the episode";
    }
    EXPECT_EQ(p.done_hard, 1u);
    EXPECT_EQ(p.fail_streak_hard, 3u);
    EXPECT_EQ(p.dumps_failed, 3u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
    // With the class done, the fourth hard freeze is refused and counted as suppressed.
    EXPECT_EQ(p.dumps_suppressed, 1u);
    EXPECT_EQ(p.done_other, 0u) << "the other class is untouched";
}

TEST(FreezeDumpPolicy, PausedFatalAndUnknownKindsChangeNothing)
{
    // Pairs of kind and paused flag: a hard freeze and a healthy observation while paused, then
    // fatal and two unknown kinds while running.
    const std::vector<std::pair<u32, int>> table = {{1, 1}, {0, 1}, {4, 0}, {6, 0}, {99, 0}};
    for (const auto &[kind, paused] : table) {
        FreezeDumpPolicy p{};
        // The counters start nonzero and an episode is open, so that either a reset or an
        // increment would show in the byte comparison.
        p.healthy_count = 7;
        p.quiet_count = 3;
        p.episode_active = 1;
        p.episode_kind = 2;
        FreezeDumpPolicy before = p;
        EXPECT_EQ(freeze_dump_policy_observe(&p, kind, paused), 0) << kind;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << kind << " paused " << paused;
    }
    // A null policy is accepted: observe answers 0 and record_result returns without doing
    // anything.
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
    freeze_dump_policy_record_result(nullptr, 1);
}

TEST(FreezeDumpPolicy, ResultWithoutPendingDumpIsIgnored)
{
    // A zeroed policy has asked for nothing, so neither a success nor a failure may be counted.
    FreezeDumpPolicy p{};
    freeze_dump_policy_record_result(&p, 1);
    freeze_dump_policy_record_result(&p, 0);
    EXPECT_EQ(p.dumps_written + p.dumps_failed, 0u);
}

TEST(FreezeDistinct, SaturatesAtNineValues)
{
    FreezeDistinctSet s{};
    for (u32 v = 1; v <= 8; ++v)
        EXPECT_EQ(freeze_distinct_add(&s, v), 0) << v;
    // A repeated value does not use up a place: after 1 to 8 and a second 3 the set still holds
    // eight values. The ninth distinct value turns the answer to 1, and from then on even known
    // values return 1.
    EXPECT_EQ(freeze_distinct_add(&s, 3), 0);
    EXPECT_EQ(freeze_distinct_add(&s, 9), 1);
    EXPECT_EQ(freeze_distinct_add(&s, 3), 1);
    EXPECT_EQ(freeze_distinct_add(&s, 100), 1);
    EXPECT_EQ(s.count, 9u);
}

// A fake ring: function = index % modulus, index 7 unavailable, index 8 marked to skip.
u32 g_fake_modulus = 1;
int fake_reader(u64 index, u32 *function, u32 *skip)
{
    // Returns before setting the outputs, so the caller must not read them when the answer is 0.
    if (index == 7)
        return 0;
    *function = static_cast<u32>(index % g_fake_modulus);
    *skip = index == 8;
    return 1;
}

TEST(FreezeWindowDiversity, CountsDistinctFunctionsInTheWindow)
{
    struct Case {
        u64 begin, end, floor;
        u32 modulus;
        int expect;
    };
    // The expected value -1 means that no record was usable, which differs from any real count. In
    // the row 7 to 10 with modulus 5, index 7 is unavailable and 8 is skipped, leaving function 9
    // % 5 = 4.
    const std::vector<Case> table = {
        {0, 100, 0, 3, 3},     // three functions
        {0, 100, 0, 50, 9},    // capped at nine
        {5, 5, 0, 3, -1},      // empty window
        {0, 10, 10, -1u, -1},  // floor raises the start to the end
        {7, 9, 0, 3, -1},      // only an unavailable and a skipped record
        {7, 10, 0, 5, 1},      // only index 9 usable
        {0, 20, 15, 100, 5},   // floor 15: indexes 15..19
    };
    for (const Case &c : table) {
        // The reader gets no context argument, so the modulus has to be set before the call.
        g_fake_modulus = c.modulus;
        EXPECT_EQ(freeze_window_fn_diversity(c.begin, c.end, c.floor, fake_reader), c.expect)
            << c.begin << ".." << c.end << " floor " << c.floor;
    }
}

std::vector<u32> g_veto_args;
int g_veto_answer = 0;
int recording_veto(u32 span_plus_one, u32 n, int diversity_minus_nine)
{
    // The negative third argument is stored as its unsigned bit pattern; the case that reads it
    // applies the same cast to -5.
    g_veto_args = {span_plus_one, n, static_cast<u32>(diversity_minus_nine)};
    return g_veto_answer;
}

TEST(FreezeWedgeClassify, Table)
{
    struct Case {
        const char *what;
        u64 progress0, activity0, progress1, activity1;
        bool spin_states;
        int diversity;
        u32 expect;
    };
    // The storm rows show that whole activity per frame is compared: 2000100 / 100 = 20001 is a
    // storm, while 2000099 / 100 rounds down to 20000 and is not. Activity that falls back must
    // not turn into a huge unsigned difference. A diversity of -1 means unknown and still allows a
    // spin; -2 does not.
    const std::vector<Case> table = {
        {"equal progress despite activity", 50, 0, 50, 1000000, true, 9, 1},
        {"progress went backwards", 50, 0, 40, 0, true, 9, 1},
        {"slow frames", 0, 0, 5, 50, true, 9, 3},
        {"storm above 20000 per frame", 0, 0, 100, 2000100, false, 9, 2},
        {"20000 per frame is not a storm", 0, 0, 100, 2000099, false, 9, 0},
        {"activity went backwards", 0, 1000, 100, 0, false, 9, 0},
        {"moving states", 0, 0, 10, 5, false, 3, 0},
        {"spin, diverse", 0, 0, 10, 5, true, 9, 0},
        {"spin, few functions", 0, 0, 10, 5, true, 3, 5},
        {"spin, unknown diversity", 0, 0, 10, 5, true, -1, 5},
        {"spin, diversity below -1", 0, 0, 10, 5, true, -2, 0},
    };
    for (const Case &c : table) {
        // The samples run from oldest to newest. The first two are equal, so progress, activity
        // and, in the moving rows, the state change at the last sample alone.
        FreezeHeartbeatSample samples[3] = {
            {c.progress0, c.activity0, 0x11, 0x22},
            {c.progress0, c.activity0, 0x11, 0x22},
            {c.progress1, c.activity1, 0x11, c.spin_states ? 0x22u : 0x23u},
        };
        EXPECT_EQ(freeze_wedge_classify(samples, 3, c.diversity, nullptr), c.expect) << c.what;
    }
}

TEST(FreezeWedgeClassify, FewerThanTwoSamplesIsHealthy)
{
    FreezeHeartbeatSample one[1] = {{5, 5, 5, 5}};
    EXPECT_EQ(freeze_wedge_classify(one, 1, 3, nullptr), 0u);
    // A null array gives 0 even with a count that would otherwise be enough.
    EXPECT_EQ(freeze_wedge_classify(nullptr, 4, 3, nullptr), 0u);
}

TEST(FreezeWedgeClassify, VetoSeesSpanCountAndDiversityAndMayRefuse)
{
    FreezeHeartbeatSample samples[4] = {{10, 0, 1, 2}, {12, 0, 1, 2}, {15, 0, 1, 2}, {22, 3, 1, 2}};
    g_veto_answer = 0;
    EXPECT_EQ(freeze_wedge_classify(samples, 4, 4, recording_veto), 5u);
    // The span is 22 - 10 + 1 = 13 over 4 samples, and the diversity argument is 4 - 9 = -5.
    EXPECT_EQ(g_veto_args, (std::vector<u32>{13, 4, static_cast<u32>(-5)}));
    // A nonzero answer from the veto turns the spin verdict 5 into healthy.
    g_veto_answer = 1;
    EXPECT_EQ(freeze_wedge_classify(samples, 4, 4, recording_veto), 0u);
    // A middle sample that moved is enough to rule out a spin.
    samples[1].state_a = 9;
    EXPECT_EQ(freeze_wedge_classify(samples, 4, 4, nullptr), 0u);
}

TEST(FreezeWedgeClassify, VetoSpanSaturates)
{
    FreezeHeartbeatSample samples[2] = {{0, 0, 1, 2}, {0xFFFFFFFFull, 0, 1, 2}};
    g_veto_answer = 0;
    EXPECT_EQ(freeze_wedge_classify(samples, 2, 0, recording_veto), 5u);
    // The span plus one would be 0x100000000, which is 0 in 32 bits; the veto must get the largest
    // u32 instead.
    EXPECT_EQ(g_veto_args[0], 0xFFFFFFFFu);
}

} // namespace
