// The GTE's precision bookkeeping: the geometry-correction cache, the precision timeline and its
// generations, speculative scopes, checkpoints, the replay sandbox, the SWC2 and precise-word
// hand-offs to PGXP and the diagnostics. Positions come from real RTPS commands (see
// gte_precision_support.h for the scenes), except where a test needs thousands of entries and
// hands them to the recording hook that RTPS calls.
#include <functional>
#include <string>
#include <vector>

#include "geometry/gte_extensions.h"
#include "geometry/gte_state.h"
#include "geometry/widescreen.h"
#include "gte_precision_support.h"

using namespace gte_precision_test;
using namespace gte_test;

namespace {

// One pixel in the 16.16 format of the precise positions: 100 * kOne + 0x8000 is 100.5.
constexpr s32 kOne = 0x10000;

u32 generation() { return gte_precision_test_generation(); }

// Forwards to the counting lookup, so each call inside a test may move the figures that
// correction_stats() reports. Tests that must leave the counters alone call the probe variant
// instead.
int lookup(u32 word, s32 *x = nullptr, s32 *y = nullptr) { return gte_geometry_correction_lookup(word, x, y); }

// Records the precise position (sx + fx, sy + fy) for the screen position (sx, sy), as RTPS does.
void record(s32 sx, s32 sy, s32 fx = 0, s32 fy = 0) {
    // Both coordinates are widened to s64 before the multiplication. With fx and fy from 0 to
    // 0xFFFF the precise position stays inside the pixel that word_of() names, as it does after a
    // real projection: record(0, 0, 0x1000) is x = 0.0625 at word (0, 0).
    Quillfern::GTE::gte_geometry_correction_record(static_cast<s64>(sx) * kOne + fx, static_cast<s64>(sy) * kOne + fy,
                                                   word_of(sx, sy));
}

// Keeps the order of the recorded calls and drops their arguments, so a test can compare a whole
// call sequence with one vector.
std::vector<std::string> recorded_names() {
    std::vector<std::string> names;
    for (const StandinCall &call : standin_calls()) names.push_back(call.name);
    return names;
}

using PrecisionCache = PrecisionTest;

TEST_F(PrecisionCache, AnRtpsRecordsItsPreciseScreenPosition) {
    gte_geometry_correction_set(1);
    // The offsets add a half and a quarter of a pixel: x = 100.5 and y = -49.75. The screen word
    // holds the floor of each, which is why SY is still -50 and not -49.
    const u32 word = project(100, -50, 0x8000, 0x4000);
    ASSERT_EQ(word, word_of(100, -50));
    s32 x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup_probe(word, &x, &y), 1);
    EXPECT_EQ(correction_stats(), CorrectionStats{}) << "a probe counts nothing";
    // Clears what the probe stored, so the values checked next must come from the counting lookup.
    x = y = 0;
    ASSERT_EQ(lookup(word, &x, &y), 1);
    EXPECT_EQ(x, 100 * kOne + 0x8000);
    EXPECT_EQ(y, -50 * kOne + 0x4000);
    EXPECT_EQ(correction_stats(), (CorrectionStats{1, 1, 0, 0}));
    EXPECT_EQ(gte_geometry_correction_hits(), 1u);
    EXPECT_EQ(lookup(word), 1) << "the outputs may be null";
}

// The cache is keyed by the screen word, so two precise positions with the same word compete for
// one entry. A repeat of the same position keeps the entry usable; a different one in either axis
// turns its lookups into misses that are counted as ambiguous.
TEST_F(PrecisionCache, TwoDifferentPrecisePositionsAtOneScreenPositionAreAmbiguous) {
    struct Case {
        const char *name;
        s32 ofx16, ofy16;  // the second RTPS's offsets; the first uses 0x8000, 0x4000
        bool hit;
    };
    // The second offsets all stay below 0x10000, so the whole-pixel part is unchanged and both
    // projections give the same word. Only the fraction differs: 0xC000 makes x 100.75 instead of
    // 100.5.
    const Case cases[] = {
        {"the same precise position again", 0x8000, 0x4000, true},
        {"another precise x", 0xC000, 0x4000, false},
        {"another precise y", 0x8000, 0x8000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one process-wide cache and one set of counters. The reset also leaves
        // correction switched off, so it has to be switched on again for each case.
        reset_everything();
        gte_geometry_correction_set(1);
        const u32 first = project(100, -50, 0x8000, 0x4000);
        ASSERT_EQ(project(100, -50, c.ofx16, c.ofy16), first);
        s32 x = 0;
        EXPECT_EQ(lookup(first, &x), c.hit ? 1 : 0);
        EXPECT_EQ(correction_stats(), (CorrectionStats{1, c.hit ? 1u : 0u, 0, c.hit ? 0u : 1u}));
        if (!c.hit) {
            // Projects the first position once more: agreeing with what was stored originally is
            // not enough to make the entry usable again.
            project(100, -50, 0x8000, 0x4000);
            EXPECT_EQ(lookup(first), 0) << "an ambiguous entry stays ambiguous in its generation";
        }
    }
}

TEST_F(PrecisionCache, InvalidatingTheTimelineOutsideAScopeLeavesEveryEntryUnrecorded) {
    gte_geometry_correction_set(1);
    const u32 a = project(1, 1), b = project(-7, 300);
    const u32 before = generation(), pgxp_before = pgxp_test_generation();
    // Switching correction on has already recorded one gte_nclip_precise_invalidate call, so the
    // record is emptied here to count only the call made by the invalidation below.
    standin_calls_reset();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(generation(), before + 1);
    EXPECT_NE(pgxp_test_generation(), pgxp_before) << "PGXP's shadows are invalidated too";
    EXPECT_EQ(standin_calls_named("gte_nclip_precise_invalidate").size(), 1u);
    EXPECT_EQ(lookup(a), 0);
    EXPECT_EQ(lookup(b), 0);
    // Entries of an earlier generation count as unrecorded, not as ambiguous: two lookups, no hit,
    // two unrecorded.
    EXPECT_EQ(correction_stats(), (CorrectionStats{2, 0, 2, 0}));
    EXPECT_EQ(lookup(project(1, 1)), 1) << "the new generation records again";
}

// An invalidation inside nested scopes is only remembered. The generation moves once, when the
// depth returns to zero, and the cached entry becomes unrecorded from then on.
TEST_F(PrecisionCache, InsideASpeculativeScopeTheGenerationWaitsForTheOutermostEnd) {
    gte_geometry_correction_set(1);
    const u32 word = project(5, 5);
    const u32 before = generation();
    EXPECT_EQ(gte_precision_speculative_begin(), 0) << "PGXP is suppressed inside";
    // A second, nested scope: the first end below must then leave the pending invalidation
    // waiting, and only the second may carry it out.
    gte_precision_speculative_begin();
    EXPECT_EQ(pgxp_test_suppress_depth(), 2);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(lookup(word), 0) << "inside a scope nothing is answered";
    EXPECT_EQ(correction_stats(), CorrectionStats{}) << "... and nothing is counted";
    gte_precision_speculative_end();
    EXPECT_EQ(generation(), before);
    EXPECT_TRUE(Quillfern::GTE::gte_precision_speculative_active());
    gte_precision_speculative_end();
    EXPECT_EQ(generation(), before + 1);
    EXPECT_FALSE(Quillfern::GTE::gte_precision_speculative_active());
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    // Outside the scope the lookup is counted again. It misses because the generation has moved,
    // so it shows up as one unrecorded lookup.
    EXPECT_EQ(lookup(word), 0);
    EXPECT_EQ(correction_stats(), (CorrectionStats{1, 0, 1, 0}));

    // The earlier invalidation was used up by the outermost end above; a later scope must not
    // carry it out a second time.
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    EXPECT_EQ(generation(), before + 1) << "a scope without an invalidation starts nothing";
}

// Recording accepts -1023 to 1022 on each axis, one step narrower than the -1024 to 1023 that a
// lookup accepts. The extreme values are what saturation produces: VX = 1500 ends up as SX 1023,
// which says nothing about the true position.
TEST_F(PrecisionCache, RecordingNeedsAnInnerPositionCorrectionFallbackAndNoScope) {
    // Declared outside the table because the two "correction off" lambdas hold a reference to it:
    // the first stores the generation and the second goes back to it.
    u32 recording_generation = 0;
    struct Case {
        const char *name;
        s32 vx, vy;
        std::function<void()> before, after;
        bool recorded;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"upper right inner corner", 1022, -1023, nothing, nothing, true},
        {"lower left inner corner", -1023, 1022, nothing, nothing, true},
        {"SX 1023", 1023, 0, nothing, nothing, false},
        {"SX -1024", -1024, 0, nothing, nothing, false},
        {"SY 1023", 0, 1023, nothing, nothing, false},
        {"SY -1024", 0, -1024, nothing, nothing, false},
        {"SX saturated", 1500, 0, nothing, nothing, false},
        {"position fallback off", 3, 3, [] { pgxp_set_position_fallback(0); },
         [] { pgxp_set_position_fallback(1); }, false},
        {"speculative scope", 3, 3, [] { gte_precision_speculative_begin(); }, [] { gte_precision_speculative_end(); },
         false},
        {"replay sandbox", 3, 3, [] { gte_replay_side_effects_begin(); }, [] { gte_replay_side_effects_end(); }, false},
        // Switching back on starts a new generation; going back to the one of the RTPS shows
        // whether it was recorded.
        {"correction off", 3, 3,
         [&] {
             // Switching off itself starts a generation, so the number is read after the switch.
             // It is then the generation that is current when the RTPS runs.
             gte_geometry_correction_set(0);
             recording_generation = generation();
         },
         [&] {
             gte_geometry_correction_set(1);
             gte_precision_test_set_generation(recording_generation);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_everything();
        gte_geometry_correction_set(1);
        c.before();
        const u32 word = project(c.vx, c.vy);
        // The condition is lifted before the lookup. A lookup inside a scope or with correction
        // off is refused anyway, which would hide whether the RTPS had recorded anything.
        c.after();
        EXPECT_EQ(lookup(word), c.recorded ? 1 : 0);
    }
}

// Separates a refused lookup, which leaves the counters alone, from a counted miss. The last two
// cases sit on the outer edge of the accepted range, where nothing was recorded, so each adds one
// lookup and one unrecorded.
TEST_F(PrecisionCache, RefusedLookupsAnswerNothingAndCountNothing) {
    struct Case {
        const char *name;
        u32 word;
        std::function<void()> before;
        bool counted;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"inside a speculative scope", word_of(0, 0), [] { gte_precision_speculative_begin(); }, false},
        {"correction off", word_of(0, 0), [] { gte_geometry_correction_set(0); }, false},
        {"SX 1024", word_of(1024, 0), nothing, false},
        {"SX -1025", word_of(-1025, 0), nothing, false},
        {"SY 1024", word_of(0, 1024), nothing, false},
        {"SY -1025", word_of(0, -1025), nothing, false},
        {"SX 1023, SY -1024 are asked", word_of(1023, -1024), nothing, true},
        {"SX -1024, SY 1023 are asked", word_of(-1024, 1023), nothing, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_everything();
        gte_geometry_correction_set(1);
        // Records (0, 0), so the first two cases ask for a word that would be a hit if the lookup
        // were not refused.
        project(0, 0);
        c.before();
        // Taken after the case's own step, because switching correction off clears the counters.
        const CorrectionStats before = correction_stats();
        // 77 is a marker: a lookup that answers 0 must leave the caller's outputs as they were.
        s32 x = 77, y = 77;
        EXPECT_EQ(lookup(c.word, &x, &y), 0);
        EXPECT_EQ(x, 77);
        const CorrectionStats expected =
            c.counted ? CorrectionStats{before.lookups + 1, 0, before.unrecorded + 1, 0} : before;
        EXPECT_EQ(correction_stats(), expected);
    }
}

TEST_F(PrecisionCache, SwitchingClearsTheCountersStartsAGenerationThenRederivesPgxp) {
    // Compared as a whole sequence, so a missing, additional or swapped call fails. The
    // invalidation has to come before PGXP works out its enable state again.
    const std::vector<std::string> switch_calls = {"gte_nclip_precise_invalidate", "gpu_pgxp_rederive_enable"};
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(recorded_names(), switch_calls);
    const u32 on_generation = generation();
    const u32 word = project(3, 4);
    // Besides proving the entry exists, this hit makes the counters non-zero, so that the first
    // switch below has something to clear.
    ASSERT_EQ(lookup(word), 1);

    // Off first, then on: both directions clear the counters, advance the generation by one and
    // make the same two calls.
    for (const int on : {0, 1}) {
        SCOPED_TRACE(on);
        standin_calls_reset();
        const u32 before = generation();
        gte_geometry_correction_set(on);
        EXPECT_EQ(gte_geometry_correction_enabled(), on);
        EXPECT_EQ(correction_stats(), CorrectionStats{});
        EXPECT_EQ(generation(), before + 1);
        EXPECT_EQ(recorded_names(), switch_calls);
    }
    // Both switches moved the generation on, which would make the entry a miss. Going back to its
    // generation shows that the cache memory itself survived.
    gte_precision_test_set_generation(on_generation);
    EXPECT_EQ(lookup(word), 1) << "off kept the cache and on did not replace it";
}

TEST_F(PrecisionCache, WhenTheCacheCannotBeAllocatedCorrectionStaysOff) {
    // Armed before correction is first switched on, since that is when the cache is allocated.
    gte_precision_test_fail_allocations(GTE_PRECISION_TEST_ALLOC_CACHE);
    testing::internal::CaptureStderr();
    gte_geometry_correction_set(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: geometry correction stays off: its 64 MiB cache could not be allocated\n");
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    // PGXP works out its enable state again even though the switch failed.
    EXPECT_EQ(standin_calls_named("gpu_pgxp_rederive_enable").size(), 1u);
    const u32 word = project(2, 2);
    EXPECT_EQ(lookup(word), 0);
    EXPECT_EQ(correction_stats(), CorrectionStats{});

    // With allocations working again a later switch succeeds, so one failure does not disable
    // correction for good.
    gte_precision_test_fail_allocations(0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(lookup(project(2, 2)), 1);
}

// Entries are told apart by their generation number alone, so a number that comes round again
// could revive old entries. Zeroing the cache at the wrap prevents that.
TEST_F(PrecisionCache, AfterGeneration0xFFFFFFFFTheCacheIsZeroedAndGenerationsRestartAt1) {
    gte_geometry_correction_set(1);
    // Gives the first entry the very number that the count restarts with. Without the zeroing,
    // (10, 10) would match the current generation after the wrap and be answered.
    gte_precision_test_set_generation(1);
    const u32 old_entry = project(10, 10);
    gte_precision_test_set_generation(0xFFFFFFFFu);
    const u32 last_entry = project(20, 20);
    ASSERT_EQ(lookup(last_entry), 1);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(generation(), 1u);
    EXPECT_EQ(lookup(old_entry), 0) << "an entry of generation 1 must not come back";
    EXPECT_EQ(lookup(last_entry), 0);
    // Three lookups in all: the hit just before the wrap and the two unrecorded ones after it.
    EXPECT_EQ(correction_stats(), (CorrectionStats{3, 1, 2, 0}));
}

TEST_F(PrecisionCache, StoreWordHandsOnlyTheScreenFifoToPgxp) {
    struct Case {
        u32 reg;
        bool handed;
    };
    // The handed registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP. The table also tries both
    // neighbours, 11 and 16, and the ends of the register file, 0 and 31.
    const Case cases[] = {{0, false}, {11, false}, {12, true}, {13, true}, {14, true}, {15, true}, {16, false},
                          {31, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reg);
        standin_calls_reset();
        gte_precision_store_word(0x80001230u, c.reg);
        const std::vector<StandinCall> calls = standin_calls_named("pgxp_store_gte_reg");
        ASSERT_EQ(calls.size(), c.handed ? 1u : 0u);
        if (c.handed) {
            EXPECT_EQ(calls[0].args, "0x80001230, " + std::to_string(c.reg));
        }
    }
}

TEST_F(PrecisionCache, LoadWordAsksPgxpExceptInsideASpeculativeScope) {
    standin_answer_set("pgxp_load_precise_word", "1");
    s32 x = 0, y = 0;
    u16 z = 0;
    EXPECT_EQ(gte_precision_load_word(0x80002000u, 0x00100020u, &x, &y, &z), 1);
    const std::vector<StandinCall> calls = standin_calls_named("pgxp_load_precise_word");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "0x80002000, 0x00100020");

    gte_precision_speculative_begin();
    EXPECT_EQ(gte_precision_load_word(0x80002000u, 0x00100020u, &x, &y, &z), 0);
    EXPECT_EQ(standin_calls_named("pgxp_load_precise_word").size(), 1u) << "PGXP is not asked";
    gte_precision_speculative_end();
}

TEST_F(PrecisionCache, TrackingSwitchesPgxp) {
    gte_precision_tracking_set(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    gte_precision_tracking_set(0);
    EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(PrecisionCache, LoadingRegistersWholesaleInvalidatesTheTimeline) {
    gte_geometry_correction_set(1);
    const u32 word = project(6, 6);
    const u32 before = generation();
    // A blank state that has never projected anything: the invalidation does not depend on what
    // the loaded registers hold.
    CPUState cpu{};
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(lookup(word), 0);
}

TEST_F(PrecisionCache, TheDiagnosticRingsAreEmptyAndWordInvalidationDoesNothing) {
    EXPECT_EQ(gte_rtp_ring_total(), 0u);
    EXPECT_EQ(gte_latch_total(), 0u);
    EXPECT_EQ(gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_get_exec_count(), 0u);
    using Dump = int (*)(char *, size_t, int);
    for (const Dump dump :
         {gte_rtp_ring_dump_json, gte_latch_dump_json, gte_intpl_ring_dump_json, gte_fstat_dump_json}) {
        char text[16];
        // Filling the buffer with a marker shows exactly which bytes a dump writes: the terminator
        // at index 0 and nothing at index 1.
        std::fill(std::begin(text), std::end(text), 'x');
        EXPECT_EQ(dump(text, sizeof text, 8), 0);
        EXPECT_EQ(text[0], '\0');
        EXPECT_EQ(text[1], 'x');
        text[0] = 'x';
        EXPECT_EQ(dump(text, 0, 8), 0);
        EXPECT_EQ(text[0], 'x') << "a size of 0 writes nothing";
        EXPECT_EQ(dump(nullptr, sizeof text, 8), 0);
    }

    // Correction is on and an entry is present, so an invalidation that did something would show
    // in the generation or in the lookup.
    gte_geometry_correction_set(1);
    const u32 word = project(8, 8);
    const u32 before = generation();
    gte_precision_invalidate_word(0x80000100u);
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(lookup(word), 1);
}

// ---- Checkpoints ----

using PrecisionCheckpoint = PrecisionTest;

// 20,000 distinct screen positions: 2,000 across, 10 down, (0, 0) among them.
constexpr int kManyEntries = 20000;
// Runs from -1000 to 999, inside the range that is recorded.
s32 many_x(int i) { return i % 2000 - 1000; }
// Runs from -5 to 4. Together with many_x, (0, 0) is entry 11000: 11000 % 2000 - 1000 = 0 and
// 11000 / 2000 - 5 = 0.
s32 many_y(int i) { return i / 2000 - 5; }

TEST_F(PrecisionCheckpoint, RollbackOfTwentyThousandEntriesRestoresThemAndTheGeneration) {
    gte_geometry_correction_set(1);
    record(0, 0, 0x1000);
    const u32 recorded = generation();
    gte_precision_checkpoint_begin();
    // Moves to a new generation, so recording (0, 0) with 0x2000 replaces the older 0x1000 entry.
    // In the same generation the two would make it ambiguous, and the lookup below would miss.
    gte_precision_timeline_invalidate();
    for (int i = 0; i < kManyEntries; ++i) {
        record(many_x(i), many_y(i), 0x2000);
        // Entry 16383 is the 16,384th change and exactly fills the first log. The next one doubles
        // it to 32,768, which is enough for all 20,000.
        if (i == 16383) {
            EXPECT_EQ(gte_precision_test_undo_log_capacity(), 16384u);
        }
    }
    EXPECT_EQ(gte_precision_test_undo_log_capacity(), 32768u);
    s32 x = 0;
    ASSERT_EQ(lookup(word_of(0, 0), &x), 1);
    EXPECT_EQ(x, 0x2000);

    gte_precision_checkpoint_rollback();
    EXPECT_EQ(generation(), recorded);
    EXPECT_EQ(gte_precision_test_checkpoint_lossy(), 0);
    EXPECT_EQ(wrapped().pgxp_rollbacks, 1);
    // Counted with the probe, which leaves the lookup counters alone. Entries written inside the
    // checkpoint must be gone, including those that had been empty before.
    int hits = 0;
    for (int i = 0; i < kManyEntries; ++i)
        hits += gte_geometry_correction_lookup_probe(word_of(many_x(i), many_y(i)), &x, nullptr);
    EXPECT_EQ(hits, 1) << "only the entry recorded before the checkpoint is left";
    ASSERT_EQ(lookup(word_of(0, 0), &x), 1);
    EXPECT_EQ(x, 0x1000);
}

TEST_F(PrecisionCheckpoint, AnEntryIsLoggedOnceWithItsContentsBeforeTheFirstChange) {
    gte_geometry_correction_set(1);
    const u32 word = project(7, 7, 0x1000);
    gte_precision_checkpoint_begin();
    // The first change is the one that logs the entry with its 0x1000 position. The second must
    // not log again, or rollback could bring back the state in between.
    project(7, 7, 0x2000);
    project(7, 7, 0x3000);
    ASSERT_EQ(lookup(word), 0) << "ambiguous inside the checkpoint";
    // With (7, 7) logged once, 16,384 distinct entries fit the first log.
    for (int i = 0; i < 16383; ++i) record(many_x(i), many_y(i) + 100);
    // 1 + 16,383 = 16,384 logged entries fit exactly. Logging (7, 7) twice would make 16,385 and
    // double the capacity.
    EXPECT_EQ(gte_precision_test_undo_log_capacity(), 16384u);
    gte_precision_checkpoint_rollback();
    s32 x = 0;
    ASSERT_EQ(lookup(word, &x), 1);
    EXPECT_EQ(x, 7 * kOne + 0x1000);
}

// A checkpoint is lossy when some change could not be logged. Its rollback cannot put the cache
// back, so it starts a fresh generation instead, which makes every entry unrecorded: a lost
// correction costs a miss, while a wrongly kept one would give a wrong position.
TEST_F(PrecisionCheckpoint, ALossyCheckpointRollsBackToANewGeneration) {
    struct Case {
        const char *name;
        u32 failing;                 // allocations that fail from before the checkpoint on
        bool cache_before;           // correction switched on before the checkpoint
        bool lossy;
    };
    const Case cases[] = {
        {"nothing fails", 0, true, false},
        {"the undo log cannot grow", GTE_PRECISION_TEST_ALLOC_UNDO_LOG, true, true},
        {"no change bitmap", GTE_PRECISION_TEST_ALLOC_BITMAP, true, true},
        {"the cache was allocated inside the checkpoint", 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_everything();
        u32 earlier = 0;
        if (c.cache_before) {
            gte_geometry_correction_set(1);
            earlier = project(1, 1);
        }
        // Set after the cache exists, so the failure hits the bookkeeping of the checkpoint and
        // not the cache itself.
        gte_precision_test_fail_allocations(c.failing);
        const u32 recorded = generation();
        gte_precision_checkpoint_begin();
        // In the last case the cache first comes into being here, after the checkpoint began, so
        // the checkpoint has no earlier contents to return to.
        if (!c.cache_before) gte_geometry_correction_set(1);
        project(1, 2);
        EXPECT_EQ(gte_precision_test_checkpoint_lossy(), c.lossy ? 1 : 0);
        // Read after the recording. A lossy rollback counts on from this number, not from the one
        // saved at the start of the checkpoint.
        const u32 live = generation();
        gte_precision_checkpoint_rollback();
        EXPECT_EQ(gte_precision_test_checkpoint_lossy(), 0);
        EXPECT_EQ(generation(), c.lossy ? live + 1 : recorded);
        EXPECT_EQ(wrapped().pgxp_rollbacks, 1);
        if (c.cache_before) {
            // A lossy rollback also gives up the entry made before the checkpoint; a complete one
            // keeps it.
            EXPECT_EQ(lookup(earlier), c.lossy ? 0 : 1);
        }
    }
}

// Checkpoints nest by depth: an inner rollback closes its level without undoing anything, and the
// last one restores the cache. PGXP's own rollback is called at both levels.
TEST_F(PrecisionCheckpoint, OnlyTheOutermostRollbackUndoes) {
    gte_geometry_correction_set(1);
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    const u32 word = project(9, 9);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(word), 1);
    EXPECT_EQ(wrapped().pgxp_rollbacks, 1);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(word), 0);
    EXPECT_EQ(wrapped().pgxp_rollbacks, 2);
}

TEST_F(PrecisionCheckpoint, RollbackPutsBackTheSpeculativeDepthAndFlag) {
    gte_geometry_correction_set(1);
    const u32 recorded = generation();
    gte_precision_checkpoint_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    // Rolled back while the scope is still open and its invalidation still pending; both have to
    // be dropped.
    gte_precision_checkpoint_rollback();
    EXPECT_FALSE(Quillfern::GTE::gte_precision_speculative_active());
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_EQ(generation(), recorded);
    // This end no longer has a matching begin. If the pending invalidation had survived the
    // rollback, it would start a new generation here.
    gte_precision_speculative_end();
    EXPECT_EQ(generation(), recorded) << "the scope opened inside the checkpoint is gone";
}

TEST_F(PrecisionCheckpoint, UnbalancedEndsAndRollbacksChangeNothingHere) {
    gte_geometry_correction_set(1);
    const u32 word = project(4, 4);
    const u32 before = generation();
    gte_precision_speculative_end();
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_FALSE(Quillfern::GTE::gte_precision_speculative_active());
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(wrapped().pgxp_rollbacks, 1) << "PGXP's rollback still runs";
    EXPECT_EQ(lookup(word), 1);
    gte_precision_checkpoint_begin();
    const u32 inside = project(5, 5);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(inside), 0) << "the unbalanced rollback did not leave a checkpoint open";
}

// ---- The replay sandbox ----

using ReplaySandbox = PrecisionTest;

// The sandbox does not nest: the second begin answers 0 and adds no PGXP suppression, and a single
// end closes it and puts back the return address saved by the first begin.
TEST_F(ReplaySandbox, BeginsOnceAndEndRestoresTheCallerReturnAddress) {
    gte_set_caller_return_address(0x80031234u);
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    EXPECT_EQ(gte_replay_sandbox_active(), 1);
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    CPUState cpu = scene(1, 1);
    rtps(cpu, 0x80045678u);
    EXPECT_EQ(gte_get_caller_return_address(), 0x80045678u);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_active(), 0);
    EXPECT_EQ(gte_get_caller_return_address(), 0x80031234u);
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    // A new value set after the sandbox closed: a second end that restored its saved address again
    // would overwrite it with 0x80031234.
    gte_set_caller_return_address(0x1u);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_get_caller_return_address(), 0x1u) << "a second end changes nothing";
}

// Runs the same RTPS with and without the sandbox. The control run proves that each side channel
// is really switched on, so a zero in the sandboxed run means it was held back.
TEST_F(ReplaySandbox, AnRtpsInsideLeavesEverySideChannelAlone) {
    for (const bool sandboxed : {false, true}) {
        SCOPED_TRACE(sandboxed ? "inside the sandbox" : "outside (the control)");
        reset_everything();
        gte_geometry_correction_set(1);
        gte_fg_source_set(1);
        gte_dome_probe(1, 1);
        gte_set_display_aspect(16, 9);
        // The depth statistics are gathered only while suppress is on, so without this the control
        // run would count no depth either.
        gte_ws_set_suppress(1);
        gte_postfx_projection_enable(1);
        CPUState cpu = scene(10, 20);
        if (sandboxed) gte_replay_side_effects_begin();
        rtps(cpu, 0x80012348u);
        if (sandboxed) gte_replay_side_effects_end();
        // The projection result still reaches the register file inside the sandbox; only the side
        // channels are held back.
        const u32 word = sxy2(cpu);
        const int changed = sandboxed ? 0 : 1;

        EXPECT_EQ(wrapped().project_notes, changed);
        GteFgSourceCandidate sources[2];
        EXPECT_EQ(gte_fg_source_lookup(word, sources), changed);
        u32 depths = 0;
        gte_ws_get_sz_stats(nullptr, nullptr, &depths, nullptr);
        EXPECT_EQ(depths, static_cast<u32>(changed));
        EXPECT_EQ(gte_dome_probe_dump(nullptr, nullptr, nullptr, 48), changed);
        int h = 0, ofx = 0, ofy = 0;
        EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), changed);
        EXPECT_EQ(lookup(word), changed);
        EXPECT_EQ(standin_calls_named("pgxp_gte_push_sxy").size(), static_cast<size_t>(changed));
    }
}

TEST_F(ReplaySandbox, MvmvaMtc2AndSwc2InsideDoNotReachPgxp) {
    for (const bool sandboxed : {false, true}) {
        SCOPED_TRACE(sandboxed ? "inside the sandbox" : "outside (the control)");
        reset_everything();
        CPUState cpu = scene(10, 20);
        // Building the scene already writes GTE registers, so the counts start after it and cover
        // just the three operations below.
        wrapped() = WrappedCalls{};
        if (sandboxed) gte_replay_side_effects_begin();
        gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_MVMVA, true, false, 0, 0, 0));
        gte_write_data(&cpu, D_SXY2, word_of(3, 4));
        gte_precision_store_word(0x80001000u, D_SXY2);
        if (sandboxed) gte_replay_side_effects_end();
        const int reached = sandboxed ? 0 : 1;
        EXPECT_EQ(wrapped().mvmva_handoffs, reached);
        EXPECT_EQ(wrapped().fifo_writes, reached);
        EXPECT_EQ(standin_calls_named("pgxp_store_gte_reg").size(), static_cast<size_t>(reached));
    }
}

}  // namespace
