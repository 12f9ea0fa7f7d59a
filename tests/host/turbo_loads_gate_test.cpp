/*
 * Drives the gate frame by frame through turbo_loads_gate_step, passing one flag for a read and
 * one for other load activity, and checks both the answer and the state left in the struct. The
 * gate opens once 40 of the last 60 frames had reads, then stays open until its hold runs out on
 * idle frames, which also empties the window. Each test that steps a gate starts from a freshly
 * reset one.
 */
#include <gtest/gtest.h>

#include "host/turbo_loads_gate.h"

namespace {

constexpr int kHold = 6;

TurboLoadsGate fresh_gate()
{
    // Non-zero starting values make a reset that clears nothing show up in the tests.
    TurboLoadsGate gate{0xFFFFu, 1, 9};
    turbo_loads_gate_reset(&gate);
    return gate;
}

// Steps the gate with reads on `count` frames in a row; returns the last answer.
int step_reads(TurboLoadsGate &gate, int count)
{
    int open = 0;
    for (int i = 0; i < count; ++i) open = turbo_loads_gate_step(&gate, 1, 0, kHold);
    return open;
}

TEST(TurboLoadsGate, OpensOnTheFortiethReadingFrameOfSixty)
{
    TurboLoadsGate gate = fresh_gate();
    EXPECT_EQ(gate.window, 0u);
    for (int i = 0; i < 39; ++i) ASSERT_EQ(turbo_loads_gate_step(&gate, 1, 0, kHold), 0) << "frame " << i;
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(turbo_loads_gate_step(&gate, 0, 1, kHold), 0) << "activity alone opens nothing";
    // 39 + 21 makes exactly 60 frames, so the first read is still inside the window.
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 39);

    // The oldest read leaves the 60-frame window as the new one enters: still 39.
    EXPECT_EQ(turbo_loads_gate_step(&gate, 1, 0, kHold), 0);
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 39);
    EXPECT_EQ(gate.window >> 60, 0u);

    TurboLoadsGate direct = fresh_gate();
    EXPECT_EQ(step_reads(direct, 39), 0);
    EXPECT_EQ(turbo_loads_gate_step(&direct, 1, 0, kHold), 1);
    EXPECT_EQ(direct.open, 1u);
}

TEST(TurboLoadsGate, WindowCountsOnlyTheLastSixtyFrames)
{
    TurboLoadsGate gate = fresh_gate();
    for (int i = 0; i < 100; ++i) {
        turbo_loads_gate_step(&gate, i % 3 == 0, 0, kHold); // 1 in 3: never 40 of 60
        ASSERT_EQ(gate.open, 0u);
    }
    // Frames 40 to 99 remain; the multiples of 3 among them run from 42 to 99, which makes 20,
    // against 34 over all 100 frames.
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 20);
    EXPECT_EQ(gate.window >> 60, 0u);
}

TEST(TurboLoadsGate, StaysOpenForHoldFramesAfterTheLastRead)
{
    TurboLoadsGate gate = fresh_gate();
    ASSERT_EQ(step_reads(gate, 40), 1);
    for (int i = 0; i < kHold; ++i) EXPECT_EQ(turbo_loads_gate_step(&gate, 0, 0, kHold), 1) << "idle frame " << i;
    EXPECT_EQ(turbo_loads_gate_step(&gate, 0, 0, kHold), 0) << "the seventh idle frame closes it";
    EXPECT_EQ(gate.window, 0u);
    EXPECT_EQ(gate.open, 0u);
    // Had the 40 reads stayed in the window, this one would make 41 in 48 frames and open the gate
    // at once.
    EXPECT_EQ(turbo_loads_gate_step(&gate, 1, 0, kHold), 0) << "a closed gate starts counting afresh";
}

TEST(TurboLoadsGate, LoadActivityKeepsAnOpenGateOpen)
{
    TurboLoadsGate gate = fresh_gate();
    ASSERT_EQ(step_reads(gate, 40), 1);
    for (int i = 0; i < 3; ++i) turbo_loads_gate_step(&gate, 0, 0, kHold);
    // 100 frames push the 40 reads out of the 60-frame window, so activity alone is holding the
    // gate open here, and it refills the hold that the three idle frames had partly used.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(turbo_loads_gate_step(&gate, 0, 1, kHold), 1);
    EXPECT_EQ(gate.hold, kHold);
    for (int i = 0; i < kHold; ++i) EXPECT_EQ(turbo_loads_gate_step(&gate, 0, 0, kHold), 1);
    EXPECT_EQ(turbo_loads_gate_step(&gate, 0, 0, kHold), 0);

    TurboLoadsGate no_hold = fresh_gate();
    // step_reads passes kHold, so the loop is written out to give a hold of 0 from the first
    // frame.
    for (int i = 0; i < 40; ++i) turbo_loads_gate_step(&no_hold, 1, 0, 0);
    ASSERT_EQ(no_hold.open, 1u);
    EXPECT_EQ(turbo_loads_gate_step(&no_hold, 0, 0, 0), 0) << "hold 0 closes on the first idle frame";
}

TEST(TurboLoadsGate, AllowedOnlyWhenEnabledAndNothingForbidsIt)
{
    // Each forbidding argument is set on its own, so one that is ignored fails its own line.
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 0), 1);
    EXPECT_EQ(turbo_loads_gate_allowed(0, 0, 0, 0), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 1, 0, 0), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 1, 0), 0);
    EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 1), 0);
}

} // namespace
