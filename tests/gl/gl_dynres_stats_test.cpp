// The step statistics of dynamic resolution shared through their spin lock: a reader on another
// thread copies whole records while a writer stores steps whose fields all carry the step's number,
// so a record copied in the middle of a store would show mixed numbers. Also the counters and the
// ledger. No GL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gl/gl_dynres.h"

namespace {

// Feeds numbered records, hand-picked counts and ledger amounts into the shared statistics and
// compares what comes back. step_numbered builds a record from one number, and consistent later
// checks a copy against it. The statistics are state shared by the cases, so each begins with
// dyn_stats_reset and reads back only after its own calls.
GlDynresStepTimes step_numbered(int n)
{
    const double v = static_cast<double>(n);
    return GlDynresStepTimes{n, n, n, v, v, v, v, v};
}

bool consistent(const GlDynresStats &s)
{
    // The writer stores 1, 2, 3 and so on after a reset, so the step count must equal the number
    // in the record. A copy taken before the first store is all zeros and passes too.
    const double v = static_cast<double>(s.last_from);
    return s.last_to == s.last_from && s.rects_kept == s.last_from && s.last_ms == v && s.prep_ms == v &&
           s.seed_ms == v && s.rects_ms == v && s.wide_ms == v && s.steps == static_cast<u64>(s.last_from);
}

TEST(GlDynresStats, AReaderBesideTheWriterAlwaysCopiesWholeRecords)
{
    dyn_stats_reset();
    constexpr int kSteps = 200000;
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            GlDynresStats s{};
            dyn_stats_copy(&s);
            if (!consistent(s)) ++torn;
            ++reads;
        }
    });
    // The writer and the wait for 1000 reads share this limit. A slow machine may store fewer than
    // kSteps, which still tests the lock, but too few reads fail the case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 1; n <= kSteps && std::chrono::steady_clock::now() < deadline; ++n) {
        const GlDynresStepTimes step = step_numbered(n);
        dyn_stats_note_step(&step);
    }
    while (reads.load() < 1000 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Must come before join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 1000);
}

TEST(GlDynresStats, CountersAddUpAndTheFirstThreeFieldsAreLeftToTheRenderer)
{
    dyn_stats_reset();
    dyn_stats_count_deferral();
    dyn_stats_count_refusal();
    dyn_stats_count_refusal();
    dyn_stats_count_hr_realloc();
    dyn_stats_count_wide_realloc();
    dyn_stats_count_wide_realloc();
    dyn_stats_count_wide_realloc();
    const GlDynresStepTimes step{4, 2, 1, 9.5, 1.0, 2.0, 3.0, 4.0};
    dyn_stats_note_step(&step);
    GlDynresStats s{};
    dyn_stats_copy(&s);
    // None of the calls above writes these three, so they are still zero.
    EXPECT_EQ(s.current_scale, 0);
    EXPECT_EQ(s.allocated_scale, 0);
    EXPECT_EQ(s.pending_step, 0);
    EXPECT_EQ(s.steps, 1u);
    EXPECT_EQ(s.deferred_steps, 1u);
    EXPECT_EQ(s.refused_steps, 2u);
    EXPECT_EQ(s.last_from, 4);
    EXPECT_EQ(s.last_to, 2);
    EXPECT_EQ(s.last_ms, 9.5);
    EXPECT_EQ(s.prep_ms, 1.0);
    EXPECT_EQ(s.seed_ms, 2.0);
    EXPECT_EQ(s.rects_ms, 3.0);
    EXPECT_EQ(s.wide_ms, 4.0);
    EXPECT_EQ(s.rects_kept, 1);
    EXPECT_EQ(s.hr_reallocs, 1u);
    EXPECT_EQ(s.wide_reallocs, 3u);
}

TEST(GlDynresStats, TheLedgerKeepsSixRunningTotalsInOrder)
{
    dyn_stats_reset();
    const u64 amounts[GL_HOST_LEDGER_WORDS] = {10, 20, 30, 40, 1, 2};
    for (int round = 0; round < 3; ++round)
        for (int w = 0; w < GL_HOST_LEDGER_WORDS; ++w) dyn_ledger_add(w, amounts[w]);
    // Indexes just outside either end must be dropped. Clamped to word 0, the 99 would turn its
    // total of 30 into 129.
    dyn_ledger_add(-1, 99);
    dyn_ledger_add(GL_HOST_LEDGER_WORDS, 99);
    u64 out[GL_HOST_LEDGER_WORDS] = {};
    gl_renderer_host_ledger(out);
    for (int w = 0; w < GL_HOST_LEDGER_WORDS; ++w) EXPECT_EQ(out[w], 3 * amounts[w]) << w;
    EXPECT_EQ(GL_LEDGER_SWAPS, GL_HOST_LEDGER_WORDS - 1);
    gl_renderer_host_ledger(nullptr);
}

} // namespace
