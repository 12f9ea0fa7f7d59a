// Root counters: clocks, targets, wraps, interrupt modes, the mode register and state sections.
#include <gtest/gtest.h>

#include <ostream>

#include "clock_test_reset.h"

namespace {

// Drives the root counters through their registers and explicit cycle advances, then checks
// counts, mode bits, the request lines in i_stat and the interrupt tallies. The usual path is
// program(), timers_advance() and a register read, with ack_all() between two expected interrupts
// because a request bit stays set until acknowledged. The counters and i_stat are global, so the
// fixture resets the guest clock around each test and measures tallies as differences. A mode
// write zeroes the count, so a test that needs a starting count writes it after program().
constexpr u32 kCount = 0x0, kMode = 0x4, kTarget = 0x8;
u32 reg(int counter, u32 offset) { return 0x1F801100 + 0x10 * counter + offset; }

class RootCounters : public ::testing::Test {
protected:
    // Baseline for fired(). Comparing g_timer_irq_fired directly would include interrupts raised
    // by tests that ran earlier in the same process.
    u64 fired_before[PSX_TIMERS_COUNT] = {};

    void SetUp() override
    {
        reset_guest_clock_for_test();
        for (int i = 0; i < PSX_TIMERS_COUNT; i++)
            fired_before[i] = g_timer_irq_fired[i];
    }
    void TearDown() override { reset_guest_clock_for_test(); }

    // Interrupt counts are process-lifetime diagnostics: tests look at what they added.
    u64 fired(int counter) const { return g_timer_irq_fired[counter] - fired_before[counter]; }

    // Writes the target before the mode: the mode write restarts the count at zero, so counting
    // begins with the new target already in place.
    static void program(int counter, u32 mode, u32 target)
    {
        timers_write(reg(counter, kTarget), target);
        timers_write(reg(counter, kMode), mode);
    }
    // Request bit of a counter in i_stat: counter 0 gives 0x10, counter 2 gives 0x40.
    static u32 line(int counter) { return 1u << (4 + counter); }
    static void ack_all() { interrupts_write_istat(0, 0xFFFFFFFF); }
};

TEST_F(RootCounters, RepeatResetOnTargetFiresEveryTargetAndReadsZero)
{
    // 0x0058 is reset at target (bit 3), interrupt on target (bit 4) and repeat (bit 6). Reaching
    // 100 returns the count to 0, so 100 further cycles must hit the target again.
    program(0, 0x0058, 100);
    timers_advance(99);
    EXPECT_EQ(i_stat & line(0), 0u);
    timers_advance(1);
    EXPECT_NE(i_stat & line(0), 0u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0u);
    ack_all();
    timers_advance(100);
    EXPECT_NE(i_stat & line(0), 0u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0u);
    EXPECT_EQ(fired(0), 2u);
}

TEST_F(RootCounters, OneShotFiresOnceAndClearsItsIrqBits)
{
    // The same mode as a repeating counter but without bit 6. After the first hit both interrupt
    // enables, bits 4 and 5, must read back as zero, which is why the second 100 cycles raise
    // nothing.
    program(0, 0x0018, 100);
    timers_advance(100);
    EXPECT_NE(i_stat & line(0), 0u);
    ack_all();
    timers_advance(100);
    EXPECT_EQ(i_stat & line(0), 0u);
    EXPECT_EQ(fired(0), 1u);
    EXPECT_EQ(timers_read(reg(0, kMode)) & 0x30u, 0u);
}

TEST_F(RootCounters, ModeReadClearsReachedAndWrappedBits)
{
    program(2, 0x0000, 10);
    timers_advance(0x10000);
    // Kept in a local because the read itself clears bits 11 (target reached) and 12 (wrapped). A
    // second read for the second check would find them gone.
    const u32 first = timers_read(reg(2, kMode));
    EXPECT_NE(first & (1u << 11), 0u);
    EXPECT_NE(first & (1u << 12), 0u);
    const u32 second = timers_read(reg(2, kMode));
    EXPECT_EQ(second & ((1u << 11) | (1u << 12)), 0u);
}

TEST_F(RootCounters, ToggleModeAlternatesTheRequestBit)
{
    // 0x00D0 adds toggle (bit 7) to repeat and interrupt on target. Bit 10 starts at 1, and a
    // target hit raises the line only when it flips the bit to 0.
    program(1, 0x00D0, 10);
    timers_advance(10);
    EXPECT_NE(i_stat & line(1), 0u);
    EXPECT_EQ(timers_read(reg(1, kMode)) & (1u << 10), 0u);
    ack_all();
    // With no reset at target, 0x10000 cycles take the count from 10 through the wrap back to 10.
    // That is one more hit, which flips bit 10 to 1 and so requests nothing.
    timers_advance(0x10000);
    EXPECT_EQ(i_stat & line(1), 0u);
    EXPECT_NE(timers_read(reg(1, kMode)) & (1u << 10), 0u);
}

TEST_F(RootCounters, TargetZeroWithResetReachesTargetAndWrapTogether)
{
    program(0, 0x0078, 0);
    // Must follow program(), whose mode write would zero it. One step from 0xFFFF lands on 0,
    // which is both the wrap and the target, so with both interrupts enabled a single cycle fires
    // twice.
    timers_write(reg(0, kCount), 0xFFFF);
    timers_advance(1);
    const u32 mode = timers_read(reg(0, kMode));
    EXPECT_NE(mode & (1u << 11), 0u);
    EXPECT_NE(mode & (1u << 12), 0u);
    EXPECT_EQ(fired(0), 2u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0u);
}

TEST_F(RootCounters, ScanLineClockCarriesItsRemainder)
{
    program(1, 0x0100, 0);
    timers_advance(2145);
    EXPECT_EQ(timers_read(reg(1, kCount)), 0u);
    timers_advance(1);
    EXPECT_EQ(timers_read(reg(1, kCount)), 1u);
    // 6,428 cycles are two lines of 2,146 with 2,136 left over. The next 10 complete the third
    // line only if the remainder survives between calls.
    timers_advance(2146 * 3 - 10);
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(1, kCount)), 4u);
    psx_video_timing_set_pal(1);
    timers_advance(2157);
    EXPECT_EQ(timers_read(reg(1, kCount)), 5u);
}

struct DividedClock {
    int counter;
    u32 mode;
    u32 cycles;
    u32 count;
};

void PrintTo(const DividedClock &c, std::ostream *os)
{
    *os << "counter" << c.counter << "_mode_" << std::hex << c.mode;
}

class DividedClocks : public RootCounters, public ::testing::WithParamInterface<DividedClock> {};

TEST_P(DividedClocks, CountAtTheirRate)
{
    const DividedClock &c = GetParam();
    program(c.counter, c.mode, 0);
    // Advancing one cycle per call means a divided clock never gets a full period at once, so it
    // counts only if its remainder accumulates.
    for (u32 i = 0; i < c.cycles; i++)
        timers_advance(1);
    EXPECT_EQ(timers_read(reg(c.counter, kCount)), c.count);
}

// For counter 0, 0x0100 divides by 5: 37 cycles give 7. For counter 2, 0x0200 divides by 8 and
// gives 4, while 0x0100 leaves it undivided.
INSTANTIATE_TEST_SUITE_P(Clocks, DividedClocks,
                         ::testing::Values(DividedClock{0, 0x0000, 37, 37}, DividedClock{0, 0x0100, 37, 7},
                                           DividedClock{2, 0x0000, 37, 37}, DividedClock{2, 0x0200, 37, 4},
                                           DividedClock{2, 0x0100, 37, 37}, DividedClock{1, 0x0000, 37, 37}));

TEST_F(RootCounters, ModeWriteClearsCountRemainderAndPhaseAndLogsAnEnq)
{
    program(0, 0x01D0, 20);
    // At 5 cycles per count, 103 cycles give 20 counts with 3 over and hit the target once. Count,
    // phase and remainder are therefore nonzero before the mode write that has to clear them.
    timers_advance(5 * 20 + 3);
    // Leaves the ring empty so that record 0 can only come from the mode write below.
    event_ring_clear();
    timers_write(reg(0, kMode), 0x0100);
    u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
    timers_get_snapshot(counts, modes, targets, phases, remainders);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(phases[0], 0u);
    EXPECT_EQ(remainders[0], 0u);
    EXPECT_EQ(modes[0], 0x0500u);
    EventRingRecord enq{};
    ASSERT_TRUE(event_ring_get(0, &enq));
    EXPECT_EQ(enq.kind, EVR_ENQ);
    EXPECT_EQ(enq.detail, 24);
    EXPECT_EQ(enq.aux, 20u);
}

TEST_F(RootCounters, CyclesToIrqCoversDividersRemaindersAndMask)
{
    program(2, 0x0210, 3);
    timers_advance(5);
    // Target 3 at 8 cycles per count is 24 cycles away, and 5 are already held in the remainder,
    // which leaves 19.
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 3u * 8u - 5u);
    // 0xFFFFFFFF means no interrupt is coming: the mask leaves counter 2 out, and the other two
    // have none enabled.
    EXPECT_EQ(timers_cycles_to_irq(line(0) | line(1)), 0xFFFFFFFFu);
    program(1, 0x0120, 0);
    timers_write(reg(1, kCount), 0xFFFE);
    EXPECT_EQ(timers_cycles_to_irq(line(1)), 2u * 2146u);
    // The count is already past the target, so the wrap comes first: 0x10000 - 0xFFF0 is 0x10
    // cycles.
    program(0, 0x0030, 0x8000);
    timers_write(reg(0, kCount), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(line(0)), 0x10u);
    program(0, 0x0008, 10);
    EXPECT_EQ(timers_cycles_to_irq(line(0)), 0xFFFFFFFFu);
}

TEST_F(RootCounters, LongAdvanceIsChunkedNotSteppedPerCount)
{
    program(2, 0x0060, 0);
    // 0xFFFFFFFF cycles make 65,535 full wraps and leave 0xFFFF counts, so both the tally and the
    // final count show whether a chunk was lost.
    timers_advance(0xFFFFFFFFu);
    EXPECT_EQ(fired(2), 0xFFFFFFFFull / 0x10000);
    EXPECT_EQ(timers_read(reg(2, kCount)), 0xFFFFu);
}

TEST_F(RootCounters, OutsideTheWindowReadsZeroAndIgnoresWrites)
{
    // The window ends after counter 2. Offset 0xC lies inside it but names no register, and
    // 0x1F8010FC is the word just below it.
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
    timers_write(0x1F8010FC, 5);
    timers_write(reg(1, 0xC), 5);
    // Seeded with 9 so that the zeros checked below must have been stored by the call.
    u32 count = 9, target = 9, mode = 9;
    u64 fired = 9;
    timers_get_debug(1, &count, &target, &mode, &fired);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mode, 0u);
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
}

TEST_F(RootCounters, StateSectionIsFortyEightPackedBytes)
{
    program(0, 0x0100, 0x1234);
    program(2, 0x0200, 0xBEEF);
    // Gives counter 0 two counts with remainder 3 and counter 2 one count with remainder 5, so the
    // section carries distinct nonzero remainders.
    timers_advance(13);
    u8 section[PSX_TIMERS_SECTION_BYTES];
    timers_section_write(section);
    // Fields are little-endian. Counter 0's mode is at byte 6, the targets of counters 0 and 2 are
    // at 18 and 22, and their remainders are at 36 and 44.
    EXPECT_EQ(section[18], 0x34);
    EXPECT_EQ(section[19], 0x12);
    EXPECT_EQ(section[22], 0xEF);
    EXPECT_EQ(section[36], 3);
    EXPECT_EQ(section[44], 5);
    EXPECT_EQ(section[6], 0x00);
    EXPECT_EQ(section[7], 0x05);
    // Wipes the live counters so that the values checked after the load can only come from the
    // section. The load that is one byte short must fail and leave them wiped.
    timers_init();
    EXPECT_EQ(timers_section_read(section, 47), 0);
    EXPECT_EQ(timers_read(reg(0, kTarget)), 0u);
    ASSERT_EQ(timers_section_read(section, PSX_TIMERS_SECTION_BYTES), 1);
    EXPECT_EQ(timers_read(reg(0, kTarget)), 0x1234u);
    EXPECT_EQ(timers_read(reg(2, kCount)), 1u);
    u32 counts[3], modes[3], targets[3], phases[3], remainders[3];
    timers_get_snapshot(counts, modes, targets, phases, remainders);
    EXPECT_EQ(remainders[0], 3u);
    EXPECT_EQ(remainders[2], 5u);
}

TEST_F(RootCounters, FrameTickAdvancesLinesAndUndividedClocks)
{
    program(1, 0x0100, 0);
    program(0, 0x0100, 0);
    program(2, 0x0200, 0);
    // The scan-line counter gains a frame of 263 lines whatever the argument is. Counter 2 divides
    // the 800 by 8, and counter 0 on its 0x0100 clock does not move.
    timers_tick(800);
    EXPECT_EQ(timers_read(reg(1, kCount)), 263u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0u);
    EXPECT_EQ(timers_read(reg(2, kCount)), 100u);
}

} // namespace
