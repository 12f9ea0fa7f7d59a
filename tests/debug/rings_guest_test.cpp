// The rings fed by the running machine: a guest program that draws a scene through linked-list
// DMA, run for a few frames, leaves its GPU events on the timeline and its guest time in the cycle
// profile.
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "debug/frame_trace.h"
#include "debug/guest_cycle_profile.h"
#include "platform/guest_runner.h"

namespace {

constexpr u64 kFrames = 8;

struct SceneRun {
    QuillfernV4::GuestRunResult result;
    u64 timeline_from, timeline_to;
    u64 samples_from, samples_to;
};

SceneRun run_scene()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(dir ? dir : ".") + "/ws_scene.exe";
    options.frame_limit = kFrames;
    gpu_timeline_set_frozen(0);
    SceneRun run{};
    run.timeline_from = gpu_timeline_total();
    run.samples_from = guest_cycle_profile_total();
    run.result = QuillfernV4::run_guest_program(options);
    run.timeline_to = gpu_timeline_total();
    run.samples_to = guest_cycle_profile_total();
    return run;
}

class RingsOnAGuestRun : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("PSX_GCP_PERIOD"); }
};

TEST_F(RingsOnAGuestRun, TheTimelineHoldsTheScenesGpuEventsInGuestTimeOrder)
{
    const SceneRun run = run_scene();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::FrameLimit) << run.result.error << run.result.stop_reason;
    ASSERT_GT(run.timeline_to, run.timeline_from);
    ASSERT_LE(run.timeline_to - run.timeline_from, PSX_GPU_TIMELINE_ENTRIES);
    std::set<std::string> kinds;
    u64 vblanks = 0, last_cycle = 0;
    u32 last_frame = 0;
    for (u64 i = run.timeline_from; i < run.timeline_to; ++i) {
        GpuTimelineEvent e{};
        ASSERT_EQ(gpu_timeline_get(i, &e), 1);
        kinds.insert(gpu_timeline_kind_name(e.kind));
        vblanks += e.kind == GPU_TIMELINE_VBLANK;
        EXPECT_GE(e.cycle, last_cycle) << i;
        EXPECT_GE(e.frame, last_frame) << i;
        last_cycle = e.cycle;
        last_frame = e.frame;
    }
    for (const char *kind : {"vblank", "ll_start", "ll_end", "fill"}) EXPECT_EQ(kinds.count(kind), 1u) << kind;
    EXPECT_EQ(kinds.count("?"), 0u);
    EXPECT_GE(vblanks, kFrames - 1);
}

// At the default period every sample stands for whole periods of 4,096 cycles: together they
// cover the run's guest time.
TEST_F(RingsOnAGuestRun, TheCycleProfileCoversTheRunsGuestTime)
{
    unsetenv("PSX_GCP_PERIOD");
    // Sampling is installed only when asked for, as a listening debug server does.
    guest_cycle_profile_install();
    const SceneRun run = run_scene();
    guest_cycle_profile_uninstall();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::FrameLimit) << run.result.error;
    EXPECT_EQ(guest_cycle_profile_period(), 4096u);
    ASSERT_GT(run.samples_to, run.samples_from);
    GuestCycleSample first{}, last{}, s{};
    ASSERT_EQ(guest_cycle_profile_get(run.samples_from, &first), 1);
    ASSERT_EQ(guest_cycle_profile_get(run.samples_to - 1, &last), 1);
    u64 weight = 0;
    for (u64 seq = run.samples_from; seq < run.samples_to; ++seq) {
        ASSERT_EQ(guest_cycle_profile_get(seq, &s), 1);
        weight += s.weight;
    }
    // Periods after the first sample: its cycle to the last one's, within one period.
    const u64 span = last.cycle - first.cycle;
    EXPECT_LE((weight - first.weight) * 4096, span + 4096);
    EXPECT_GE((weight - first.weight) * 4096 + 4096, span);
    // Eight frames of about 564,000 cycles each.
    EXPECT_GT(span, (kFrames - 2) * 500000);
    EXPECT_GE(last.frame, first.frame + kFrames - 2);
    EXPECT_NE(last.ra, 0u) << "the guest's return address is sampled";
}

TEST_F(RingsOnAGuestRun, PeriodZeroRunsWithoutSampling)
{
    setenv("PSX_GCP_PERIOD", "0", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 0u);
    const SceneRun run = run_scene();
    guest_cycle_profile_uninstall();
    ASSERT_EQ(run.result.end, QuillfernV4::GuestRunEnd::FrameLimit) << run.result.error;
    EXPECT_EQ(run.samples_to, run.samples_from);
}

} // namespace
