// Guest clock: batching, commits, catch-up stepping, frozen time, replay and the cycle scale.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "clock_test_reset.h"
#include "core/memory.h"

namespace {

// Global because the step observer is a plain function pointer and can carry no state. Each entry
// is the length in cycles of one device step, in order, so a test checks both the total and how
// the stretch was split.
std::vector<u32> g_steps;
void record_step(u32 n) { g_steps.push_back(n); }

class GuestClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is global state shared by the whole program, so it is reset on both sides of
        // each test: a scale, gate or observer left by one would change the next.
        reset_guest_clock_for_test();
        g_steps.clear();
    }
    void TearDown() override { reset_guest_clock_for_test(); }

    // A first catch-up at cycle 0 so that the next service cycle lies ahead.
    static void settle() { psx_devices_mmio_sync(); }
};

// The open batch takes 10 and then 20 cycles, 30 in all and short of its limit of 64. The
// committed counter therefore stays at 0, while psx_get_cycle_count adds the batch to it and shows
// 30.
TEST_F(GuestClock, ChargeBelowLimitIsBatchedNotCommitted)
{
    settle();
    psx_cyc_charge(10);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 10u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
    psx_cyc_charge(20);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 30u);
}

// Reaching the limit is enough, it need not be passed: 40 + 24 = 64 moves the whole batch to the
// counter and leaves the batch empty.
TEST_F(GuestClock, BatchReachingItsLimitIsCommitted)
{
    settle();
    psx_cyc_charge(40);
    psx_cyc_charge(24);
    EXPECT_EQ(psx_cycle_count, 64u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

// With no device event pending, a catch-up at cycle 0 publishes 0 + 0x4000. Advancing by exactly
// that much triggers the next catch-up, which publishes 0x8000.
TEST_F(GuestClock, NextServiceIsExactlyTheHorizonWhenNothingIsDue)
{
    settle();
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);
    psx_advance_cycles(0x4000);
    EXPECT_EQ(psx_cycle_count, 0x4000u);
    EXPECT_EQ(psx_next_service_cycle, 0x8000u);
}

// settle() is left out on purpose: a next service cycle of 0 means a catch-up is due at the next
// charge. Three cycles, far below any batch limit, are thus committed and stepped at once.
TEST_F(GuestClock, ChargeWithNoServiceCycleCommitsAndCatchesUp)
{
    psx_cycles_set_step_observer(record_step);
    ASSERT_EQ(psx_next_service_cycle, 0u);
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_steps, std::vector<u32>{3});
    EXPECT_EQ(psx_next_service_cycle, 3u + 0x4000u);
}

// The clock a charge left: counter, batch, limit, next catch-up and the device steps it made.
struct ClockAfterCharge {
    // The order of the members matters: charge() fills this struct by position, counter and next
    // catch-up first, then batch, limit and steps.
    u64 count, next_service;
    u32 batch, limit;
    std::vector<u32> steps;
};

struct PlainChargeCase {
    const char *name;
    u32 batch, limit;
    u64 count;
    u64 next_service; // 0: a catch-up at the next charge
    u32 n;
    bool stays_plain; // the plain-mode charge needs no body: no device may move
};

// Makes a failing case print its name instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const PlainChargeCase &c) { return os << c.name; }

class PlainModeCharge : public ::testing::TestWithParam<PlainChargeCase> {
protected:
    void SetUp() override { reset_guest_clock_for_test(); }
    void TearDown() override { reset_guest_clock_for_test(); }

    // The case's clock after one charge, by the plain-mode charge (its answer in *plain_result) or,
    // with plain_result null, by the shared body.
    static ClockAfterCharge charge(const PlainChargeCase &c, int *plain_result)
    {
        // Both runs of a case begin from the same reset, so the second inherits nothing from the
        // first. The sync leaves the devices at cycle 0 and comes before the observer is set and
        // the fields are overwritten, since it would record steps of its own and publish another
        // next service cycle. With the counter then put at 1000, a catch-up has a gap to step over
        // and so shows up in g_steps.
        reset_guest_clock_for_test();
        psx_devices_mmio_sync();
        g_steps.clear();
        psx_cycles_set_step_observer(record_step);
        psx_cycle_count = c.count;
        g_psx_cyc_batch = c.batch;
        g_psx_cyc_batch_limit = c.limit;
        psx_next_service_cycle = c.next_service;
        if (plain_result)
            *plain_result = psx_cyc_charge_in_plain_mode(c.n);
        else
            psx_cyc_charge_body(c.n);
        psx_cycles_set_step_observer(nullptr);
        return {psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, g_psx_cyc_batch_limit, g_steps};
    }
};

// The plain-mode charge keeps a straight run quiet across batch starts and commits that move no
// device; each case must leave the clock exactly as the shared body does.
TEST_P(PlainModeCharge, LeavesTheClockAsTheBodyDoes)
{
    const PlainChargeCase &c = GetParam();
    // Precondition of the plain-mode charge: after a reset the clock must be in plain mode, or the
    // comparison below would mean nothing.
    ASSERT_TRUE(psx_cyc_plain_mode());
    // Neither 0 nor 1, so an answer that was never written fails the check whichever way the case
    // goes.
    int stayed_plain = -1;
    const ClockAfterCharge plain = charge(c, &stayed_plain);
    const ClockAfterCharge body = charge(c, nullptr);
    EXPECT_EQ(plain.count, body.count);
    EXPECT_EQ(plain.batch, body.batch);
    EXPECT_EQ(plain.limit, body.limit);
    EXPECT_EQ(plain.next_service, body.next_service);
    EXPECT_EQ(plain.steps, body.steps);
    EXPECT_EQ(stayed_plain, c.stays_plain ? 1 : 0);
    if (c.stays_plain) {
        EXPECT_TRUE(plain.steps.empty());
    }
}

// The cases sit on both sides of each boundary. With no batch open at 1000 and a catch-up at 1010,
// a charge of 5 fits but one of 10 lands on the catch-up and needs the body. With 60 batched, a
// charge of 7 makes 67, past the limit of 64, and commits to 1067: a catch-up at 1068 is still one
// cycle off and stays plain, one at 1067 does not. A limit of 0 makes any charge commit, here 5 +
// 1 to 1006.
INSTANTIATE_TEST_SUITE_P(
    GuestClock, PlainModeCharge,
    ::testing::Values(PlainChargeCase{"InsideTheBatch", 10, 64, 1000, 5000, 5, true},
                      PlainChargeCase{"NewBatchCappedAtItsMaximum", 0, 0, 1000, 5000, 5, true},
                      PlainChargeCase{"NewBatchUpToTheNextCatchUp", 0, 0, 1000, 1010, 5, true},
                      PlainChargeCase{"NewBatchWouldReachTheCatchUp", 0, 0, 1000, 1010, 10, false},
                      PlainChargeCase{"NoBatchAndTheCatchUpIsDue", 0, 0, 1000, 1000, 1, false},
                      PlainChargeCase{"NoBatchAndACatchUpAtTheNextCharge", 0, 0, 1000, 0, 1, false},
                      PlainChargeCase{"FullBatchCommittedBeforeTheCatchUp", 60, 64, 1000, 5000, 7, true},
                      PlainChargeCase{"FullBatchCommittedOneCycleShort", 60, 64, 1000, 1068, 7, true},
                      PlainChargeCase{"FullBatchCommittedOntoTheCatchUp", 60, 64, 1000, 1067, 7, false},
                      PlainChargeCase{"FullBatchAndACatchUpAtTheNextCharge", 60, 64, 1000, 0, 7, false},
                      PlainChargeCase{"BatchWithoutALimitCommitted", 5, 0, 1000, 5000, 1, true}),
    [](const ::testing::TestParamInfo<PlainChargeCase> &info) { return std::string(info.param.name); });

// Timer 0 gets target 100 and a mode that raises an interrupt on reaching it. The stretch of 150
// cycles is split into 99 up to the event, 1 for the event's own cycle and 50 for the rest, so the
// interrupt is raised on its exact cycle and not at the end of one long step. Bit 4 of i_stat is
// timer 0.
TEST_F(GuestClock, EventCycleIsSteppedOnItsOwn)
{
    settle();
    timers_write(0x1F801108, 100);
    timers_write(0x1F801104, 0x0010);
    psx_cycles_set_step_observer(record_step);
    psx_advance_cycles(150);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_steps, (std::vector<u32>{99, 1, 50}));
    EXPECT_NE(i_stat & (1u << 4), 0u);
}

constexpr u32 kIStatAddress = 0x1F801070;

// An interrupt-status read with no device event due by now leaves the devices where they were and
// publishes the same next catch-up as a full one (nothing due for 0x4000 cycles: the horizon);
// the next device access steps them over the whole stretch.
TEST_F(GuestClock, StatusReadWithNothingDueLeavesTheDevicesBehind)
{
    settle();
    psx_advance_cycles(50);
    psx_cycles_set_step_observer(record_step);
    EXPECT_EQ(psx_read_word(kIStatAddress), 0u);
    EXPECT_EQ(g_steps, (std::vector<u32>{50})) << "the first read after another access catches up";
    g_steps.clear();
    psx_advance_cycles(100);
    EXPECT_EQ(psx_read_word(kIStatAddress), 0u);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_devices_synced_cycle(), 50u);
    EXPECT_EQ(psx_next_service_cycle, 150u + 0x4000u);
    psx_advance_cycles(20);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_steps, (std::vector<u32>{120}));
    EXPECT_EQ(psx_devices_synced_cycle(), 170u);
}

// A device write after the next event was last seen can bring an event closer: the status read
// that follows must catch the devices up and show the timer's interrupt, met on its own cycle.
TEST_F(GuestClock, StatusReadAfterAWriteMeetsTheEventItBroughtCloser)
{
    settle();
    psx_advance_cycles(10);
    EXPECT_EQ(psx_read_word(kIStatAddress), 0u);
    // The writes happen at cycle 10, after a status read has already found nothing due, so what
    // that read learned no longer holds. Counting starts at the mode write, which puts the event
    // at cycle 110: 99 + 1 + 50 cycles lead from 10 to 160.
    psx_write_word(0x1F801108, 100);
    psx_write_word(0x1F801104, 0x0010);
    psx_cycles_set_step_observer(record_step);
    psx_advance_cycles(150);
    EXPECT_TRUE(g_steps.empty()) << "no catch-up was due before the read";
    EXPECT_EQ(psx_read_word(kIStatAddress) & (1u << 4), 1u << 4);
    EXPECT_EQ(g_steps, (std::vector<u32>{99, 1, 50}));
}

// A status read at the cycle the devices are already at steps nothing, so whatever work an access
// left for the devices' next step is still to do: the next status read steps them.
TEST_F(GuestClock, StatusReadAtTheSyncedCycleLeavesTheNextReadToStep)
{
    settle();
    psx_advance_cycles(10);
    // The write leaves the devices synced at cycle 10, where the next read also happens. That read
    // has no cycles to step, and it must not count as the catch-up that would let later reads
    // skip: the read at 110 still has to make its step of 100.
    psx_write_word(0x1F801104, 0);
    psx_cycles_set_step_observer(record_step);
    EXPECT_EQ(psx_read_word(kIStatAddress), 0u);
    EXPECT_TRUE(g_steps.empty());
    psx_advance_cycles(100);
    EXPECT_EQ(psx_read_word(kIStatAddress), 0u);
    EXPECT_EQ(g_steps, (std::vector<u32>{100}));
    EXPECT_EQ(psx_devices_synced_cycle(), 110u);
}

TEST_F(GuestClock, CatchUpAtTheSyncedCycleMovesNoDevice)
{
    settle();
    psx_cycles_set_step_observer(record_step);
    // A stale value, so the check below proves that the catch-up published a new next service
    // cycle even though the counter had not moved and no device was stepped.
    psx_next_service_cycle = 1;
    psx_devices_service_to_now();
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);
}

// Pending cycles can sit in two places, 3 in the batch and 5 in the caller's accumulator, and the
// clock reads as their sum with the counter, 8. A sync drains both into the counter but leaves the
// accumulator installed, so later charges go on landing in it.
TEST_F(GuestClock, MmioSyncCommitsAccumulatorAndBatch)
{
    settle();
    psx_cyc_charge(3);
    u32 local = 5;
    g_psx_cyc_local_acc = &local;
    EXPECT_EQ(psx_get_cycle_count(), 8u);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 8u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(local, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &local);
    // The accumulator is a variable on this stack frame, so the global pointer to it must be
    // cleared before the test returns.
    g_psx_cyc_local_acc = nullptr;
}

// While an accumulator is installed, charges go to it and not to the batch or the counter.
TEST_F(GuestClock, LocalAccumulatorTakesUnscaledCharges)
{
    settle();
    u32 local = 0;
    g_psx_cyc_local_acc = &local;
    psx_cyc_charge(100);
    EXPECT_EQ(local, 100u);
    EXPECT_EQ(psx_cycle_count, 0u);
    // Guards the 32-bit accumulator against overflow. 0x0FFFFFF0 + 0x20 would make 0x10000010, so
    // the old contents are committed to the counter first and just the new 0x20 stays behind.
    local = 0x0FFFFFF0;
    psx_cyc_charge(0x20);
    EXPECT_EQ(local, 0x20u);
    EXPECT_EQ(psx_cycle_count, 0x0FFFFFF0u);
    g_psx_cyc_local_acc = nullptr;
}

// The audio pump runs from within the device step at the VBlank and charges time itself. Those 7
// cycles must go straight to the counter: batching them or starting another catch-up would
// re-enter the devices in mid-step. The catch-up count read inside the pump is 1, which shows that
// it ran within the first catch-up.
TEST_F(GuestClock, ChargeDuringCatchUpGoesStraightToTheCounter)
{
    // Static so that the lambda can use it without a capture, since a capturing lambda does not
    // convert to the function pointer the pump setter takes.
    static u64 s_catchups_seen_in_pump;
    s_catchups_seen_in_pump = 0;
    psx_set_midframe_audio_pump([]() -> long {
        s_catchups_seen_in_pump = g_plp_svc_calls;
        psx_cyc_charge(7);
        return 0;
    });
    settle();
    g_plp_cycle_diag = 1;
    // Cleared after settle(), whose own catch-up would otherwise be counted.
    g_plp_svc_calls = 0;
    psx_advance_cycles(PSX_NTSC_VBLANK_CYCLES);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(s_catchups_seen_in_pump, 1u);
    EXPECT_EQ(psx_cycle_count, PSX_NTSC_VBLANK_CYCLES + 7u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

// Both events are made to fall on the same cycle: the VBlank is 100 cycles away and the timer
// target is 100. The order of the two ring records then depends on nothing but the order in which
// the devices are stepped.
TEST_F(GuestClock, DeviceStepOrderPutsTimersBeforeTheVBlank)
{
    settle();
    interrupts_set_cycles_since_vblank(PSX_NTSC_VBLANK_CYCLES - 100);
    timers_write(0x1F801108, 100);
    timers_write(0x1F801104, 0x0010);
    // Cleared after the setup so that records 0 and 1 are the first two written by the advance.
    event_ring_clear();
    psx_advance_cycles(100);
    psx_devices_mmio_sync();
    EventRingRecord first{}, second{};
    ASSERT_TRUE(event_ring_get(0, &first));
    ASSERT_TRUE(event_ring_get(1, &second));
    EXPECT_EQ(first.kind, EVR_DEQ);
    EXPECT_EQ(first.detail, 24);
    EXPECT_EQ(second.kind, EVR_DEQ);
    EXPECT_EQ(second.detail, 16);
}

// Conservative mode gives up skipping ahead: 5 cycles make five steps of 1. The next service cycle
// stays at 0, so every later charge runs a catch-up too.
TEST_F(GuestClock, ConservativeModeStepsEveryCycle)
{
    settle();
    psx_cycles_set_step_observer(record_step);
    g_event_step_conservative = 1;
    psx_advance_cycles(5);
    EXPECT_EQ(g_steps, (std::vector<u32>{1, 1, 1, 1, 1}));
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

// A freeze sets the live clock aside, lets the counter run for the frozen work and then puts
// everything back. The counter reads exactly 100000 inside it, so the 9 batched and 4 accumulated
// cycles were held back and not mixed into frozen time.
TEST_F(GuestClock, FrozenTimeMovesTheCounterButNoDevice)
{
    settle();
    psx_cyc_charge(9);
    u32 local = 4;
    g_psx_cyc_local_acc = &local;
    g_psx_cyc_bb_defer = 2;
    g_psx_cycle_fast_limit = 777;
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_freeze_begin(&saved, 0, nullptr), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    // Zero while frozen, and the saved 777 returns at the end.
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
    // Freezes do not nest. The refused call must also leave the saved state untouched, as the same
    // struct is used to restore the clock below.
    EXPECT_EQ(psx_cycle_freeze_begin(&saved, 0, nullptr), 0);
    psx_cycles_set_step_observer(record_step);
    psx_advance_cycles(100000);
    psx_devices_mmio_sync();
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_cycle_count, 100000u);
    psx_cycle_freeze_end(&saved);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(g_psx_cyc_local_acc, &local);
    EXPECT_EQ(local, 4u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 2);
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);
    EXPECT_EQ(g_psx_cycle_fast_limit, 777u);
    // These globals were set by hand, one of them to a stack address, and are put back before the
    // test returns.
    g_psx_cycle_fast_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
}

// Closing the gate inside the freeze drops the live scale to 1. The end must restore the gate as
// well as the fraction, or the scale would stay at 1 afterwards.
TEST_F(GuestClock, FreezeEndRestoresScaleGatesAndFraction)
{
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_guest_cycle_scale_set(3);
    g_psx_gcs_frac = 0x1234;
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_freeze_begin(&saved, 0, nullptr), 1);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_cycle_freeze_end(&saved);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
}

// Every field the freeze saved comes back at its end, whatever frozen time did to the clock: each
// is set to a value of its own before the freeze and to another one inside it.
TEST_F(GuestClock, FreezeEndRestoresAllTwelveClockFields)
{
    settle();
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(3);
    // Marks the mod gate and the RAM gate open directly, without a gate in memory to poll. The
    // freeze has to save both flags, and they are closed inside it.
    psx_guest_cycle_scale_set_gate_flags(1, 1);
    u32 local = 4, other_local = 50;
    psx_cycle_count = 1000;
    psx_next_service_cycle = 5000;
    g_psx_cycle_fast_limit = 777;
    g_psx_cyc_batch = 9;
    g_psx_cyc_batch_limit = 48;
    g_psx_cyc_local_acc = &local;
    psx_in_device_service = 1;
    g_psx_cyc_bb_defer = 2;
    g_psx_gcs_frac = 0x1234;
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_freeze_begin(&saved, 0, nullptr), 1);

    psx_advance_cycles(100000);
    psx_next_service_cycle = 1;
    g_psx_cycle_fast_limit = 5;
    g_psx_cyc_batch = 3;
    g_psx_cyc_batch_limit = 7;
    // The pointer is moved to another variable and the old one is overwritten with 99. The end
    // must therefore write 4 back to the accumulator it saved, not through whichever pointer is
    // installed at that moment.
    g_psx_cyc_local_acc = &other_local;
    local = 99;
    psx_in_device_service = 0;
    g_psx_cyc_bb_defer = 0;
    psx_guest_cycle_scale_set_gate_flags(0, 0);
    g_psx_gcs_frac = 0;
    psx_cycle_freeze_end(&saved);

    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(psx_next_service_cycle, 5000u);
    EXPECT_EQ(g_psx_cycle_fast_limit, 777u);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 48u);
    EXPECT_EQ(g_psx_cyc_local_acc, &local);
    EXPECT_EQ(local, 4u);
    EXPECT_EQ(psx_in_device_service, 1);
    EXPECT_EQ(g_psx_cyc_bb_defer, 2);
    EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
    EXPECT_EQ(psx_guest_cycle_scale_mod_gate_is_open(), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_is_open(), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u) << "the live scale is evaluated again";

    psx_in_device_service = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cycle_fast_limit = 0;
}

// The limit is 100 cycles and both advances of 0x5000 lie beyond it, yet the callback fires on the
// first crossing and not again for the rest of the freeze.
TEST_F(GuestClock, RenderPassOverrunCallbackRunsOnce)
{
    static int s_overruns;
    s_overruns = 0;
    settle();
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_freeze_begin(&saved, 100, [] { s_overruns++; }), 1);
    psx_advance_cycles(0x5000);
    psx_advance_cycles(0x5000);
    psx_devices_mmio_sync();
    EXPECT_EQ(s_overruns, 1);
    psx_cycle_freeze_end(&saved);
}

// An uncharged region runs guest code for free while it stays within its limit. The 300 cycles are
// below 1000, so the end returns 1, puts the counter back to 50 and clears the count. Unlike the
// freeze above, it does not mark a render pass as active.
TEST_F(GuestClock, UnchargedRegionRestoresTheClockWithinItsLimit)
{
    settle();
    psx_advance_cycles(50);
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&saved, 1000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_advance_cycles(300);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 300u);
    EXPECT_EQ(psx_cycle_uncharged_end(&saved), 1);
    EXPECT_EQ(psx_cycle_count, 50u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
}

// 0x4000 cycles overrun the limit of 1000, so the region gives up: time thaws in mid-region and
// the cycles spent become real. The next service cycle is set to 0 instead of stepping the devices
// there and then, and the following charge of 1 catches them up. The end then returns 0 and must
// not rewind the counter, which stays at 0x4001.
TEST_F(GuestClock, UnchargedRegionPastItsLimitThawsAndKeepsItsCycles)
{
    settle();
    PsxCycleFreezeState saved{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&saved, 1000), 1);
    psx_cycles_set_step_observer(record_step);
    psx_advance_cycles(0x4000);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_TRUE(g_steps.empty());
    psx_cyc_charge(1);
    EXPECT_FALSE(g_steps.empty());
    EXPECT_EQ(psx_cycle_uncharged_end(&saved), 0);
    EXPECT_EQ(psx_cycle_count, 0x4001u);
    // With no region open, the end returns 0 and accepts a null state.
    EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}

// A replay bracket can be opened only while replay is active, and brackets do not nest. During
// replay the real counter stays at 500: charges outside a bracket are dropped, and those inside it
// advance the bracket's own counter from its start value, 1000 + 10 + 0x8000 = 33778. Even 0x8000
// cycles, well past the horizon, step no device.
TEST_F(GuestClock, LockstepReplayMovesOnlyTheBracketCounter)
{
    settle();
    psx_advance_cycles(500);
    EXPECT_EQ(psx_cycle_replay_begin(100), 0);
    g_ls_replay_active = 1;
    psx_cyc_charge(10);
    psx_advance_cycles(10);
    EXPECT_EQ(psx_cycle_count, 500u);
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(1000), 0);
    psx_cycles_set_step_observer(record_step);
    psx_cyc_charge(10);
    psx_advance_cycles(0x8000);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_cycle_replay_end(), 1000u + 10u + 0x8000u);
    EXPECT_EQ(psx_cycle_count, 500u);
    g_ls_replay_active = 0;
}

// The 5 cycles in the batch and the 7 in the accumulator are thrown away, not committed. The
// accumulator is zeroed and its pointer cleared, so later charges do not go on writing to it.
TEST_F(GuestClock, EscapeDropsPendingCycles)
{
    settle();
    psx_cyc_charge(5);
    u32 local = 7;
    g_psx_cyc_local_acc = &local;
    psx_cycles_drop_pending_after_escape();
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    EXPECT_EQ(local, 0u);
}

TEST_F(GuestClock, ResyncTakesDevicesToBeAtTheRestoredCounter)
{
    settle();
    // Writing the counter directly leaves the devices behind at cycle 0. Without the resync, the
    // next catch-up would step them over all 123456 cycles; with it, they are taken to be there
    // already and only the next service cycle is worked out again.
    psx_cycle_count = 123456;
    psx_cycles_resync_after_restore();
    EXPECT_EQ(psx_next_service_cycle, 0u);
    psx_cycles_set_step_observer(record_step);
    psx_devices_service_to_now();
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_next_service_cycle, 123456u + 0x4000u);
}

// One long advance gives one call to the hook, not one per period. At cycle 2500 with a period of
// 1000, two whole periods have passed, 500 cycles of the third are gone and the next sample is due
// at 3000. The first catch-up publishes 1000 because the sample point is nearer than the horizon.
TEST_F(GuestClock, CycleSamplingReportsWholePeriods)
{
    struct Sample {
        u64 target;
        u32 periods;
        u32 phase;
        u64 next;
    };
    static std::vector<Sample> s_samples;
    s_samples.clear();
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = [](u64 target, u32 periods, u32 phase, u64 next) {
        s_samples.push_back({target, periods, phase, next});
    };
    psx_devices_service_to_now();
    EXPECT_EQ(psx_next_service_cycle, 1000u);
    psx_advance_cycles(2500);
    psx_devices_mmio_sync();
    ASSERT_EQ(s_samples.size(), 1u);
    EXPECT_EQ(s_samples[0].target, 2500u);
    EXPECT_EQ(s_samples[0].periods, 2u);
    EXPECT_EQ(s_samples[0].phase, 500u);
    EXPECT_EQ(s_samples[0].next, 3000u);
}

// Guest time charged 37 cycles at a time up to cycle 20,000, with the device steps it made and the
// samples taken at the given period (0: sampling off).
struct ChargedRun {
    std::vector<u32> steps;
    std::vector<std::pair<u64, u32>> samples; // (target, periods)
};

std::vector<std::pair<u64, u32>> g_samples;
void record_sample(u64 target, u32 periods, u32, u64) { g_samples.emplace_back(target, periods); }

// Resets the clock itself because one test calls it twice, with and without sampling, and compares
// the two runs.
ChargedRun charge_in_37s(u32 period)
{
    reset_guest_clock_for_test();
    g_steps.clear();
    g_samples.clear();
    psx_cycle_sample_period = period;
    psx_cycle_sample_hook = period ? record_sample : nullptr;
    psx_devices_service_to_now(); // the first sample point is a period after this catch-up
    psx_cycles_set_step_observer(record_step);
    while (psx_get_cycle_count() < 20000) psx_cyc_charge(37);
    psx_cycles_set_step_observer(nullptr);
    return {g_steps, g_samples};
}

// A sample point alone moves no device: the devices are caught up where they would be with no
// profile (only at their own cycle, 0x4000 here), and each sample is still taken at the first
// charge that reaches its point, 37 x ceil(1000 k / 37), standing for one period.
TEST_F(GuestClock, SamplePointsTakeTheSampleWithoutMovingTheDevices)
{
    const ChargedRun plain = charge_in_37s(0);
    // 442 charges reach 16354, just short of 0x4000 (16384), and the 443rd reaches 16391, where
    // the single catch-up happens.
    ASSERT_EQ(plain.steps, (std::vector<u32>{37u * 443u})) << "one catch-up, at the first charge past 0x4000";
    const ChargedRun profiled = charge_in_37s(1000);
    EXPECT_EQ(profiled.steps, plain.steps);
    std::vector<std::pair<u64, u32>> want;
    // Adding 36 before dividing by 37 rounds up. The first point, 1000, gives 1036 / 37 = 28
    // charges, so the sample is taken at cycle 1036. The twentieth is taken at 20017, the charge
    // that ends the run.
    for (u64 k = 1; k <= 20; ++k) want.emplace_back(37u * ((1000u * k + 36u) / 37u), 1u);
    EXPECT_EQ(profiled.samples, want);
}

// A device access after a sample catches the devices up to the access's cycle as ever.
TEST_F(GuestClock, ADeviceAccessAfterASampleCatchesTheDevicesUp)
{
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = record_sample;
    g_samples.clear();
    psx_devices_service_to_now();
    psx_cycles_set_step_observer(record_step);
    psx_advance_cycles(1200);
    ASSERT_EQ(g_samples.size(), 1u);
    EXPECT_EQ(psx_devices_synced_cycle(), 0u) << "the sample left the devices alone";
    EXPECT_TRUE(g_steps.empty());
    EXPECT_EQ(psx_next_service_cycle, 2000u);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_steps, std::vector<u32>{1200});
    EXPECT_EQ(psx_devices_synced_cycle(), 1200u);
    // Still the sample point: the catch-up at 1200 must not push it out to the device horizon,
    // 1200 + 0x4000.
    EXPECT_EQ(psx_next_service_cycle, 2000u);
}

// The live scale is the configured one held within 1 to 64, so 0 becomes 1 and 100 becomes 64. The
// reciprocal is 0x10000 / live rounded down, for example 65536 / 3 = 21845 = 0x5555, which lets a
// charge be scaled by a multiplication.
struct ScaleCase {
    u32 configured;
    u32 live;
    u32 recip;
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << "scale_" << c.configured; }

class GuestCycleScaleConfig : public ::testing::TestWithParam<ScaleCase> {
protected:
    void TearDown() override { reset_guest_clock_for_test(); }
};

TEST_P(GuestCycleScaleConfig, ConfiguresLiveScaleAndReciprocal)
{
    reset_guest_clock_for_test();
    psx_guest_cycle_scale_set(GetParam().configured);
    EXPECT_EQ(psx_guest_cycle_scale_config(), GetParam().live);
    EXPECT_EQ(psx_guest_cycle_scale(), GetParam().live);
    EXPECT_EQ(g_psx_gcs_recip_q16, GetParam().recip);
}

INSTANTIATE_TEST_SUITE_P(Scales, GuestCycleScaleConfig,
                         ::testing::Values(ScaleCase{0, 1, 0x10000}, ScaleCase{1, 1, 0x10000},
                                           ScaleCase{2, 2, 0x8000}, ScaleCase{3, 3, 0x5555},
                                           ScaleCase{4, 4, 0x4000}, ScaleCase{64, 64, 0x400},
                                           ScaleCase{100, 64, 0x400}));

// Each charge of 1 adds 0x4000 to the 16-bit fraction, and the fourth carries out exactly one
// cycle. It goes straight to the counter, as scaled charges are not batched by default.
TEST_F(GuestClock, ScaleFourMakesFourChargesOneCycle)
{
    settle();
    psx_guest_cycle_scale_set(4);
    for (int i = 0; i < 4; i++)
        psx_cyc_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), 1u);
    EXPECT_EQ(psx_cycle_count, 1u);
}

// The rounded reciprocal falls slightly short of a third: three charges make 0xFFFF, one unit
// under a whole cycle. The fourth makes 0x15554, which yields the cycle and keeps 0x5554 for the
// next charge.
TEST_F(GuestClock, ScaleThreeCarriesTheFraction)
{
    settle();
    psx_guest_cycle_scale_set(3);
    for (int i = 0; i < 3; i++)
        psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_gcs_frac, 0xFFFFu);
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
}

// With the batch profile on, the charge is scaled first and then batched: 20 at scale 2 adds 10 to
// the batch and nothing to the counter.
TEST_F(GuestClock, ScaledChargesBatchUnderTheBatchProfile)
{
    settle();
    psx_guest_cycle_scale_set(2);
    g_psx_gcs_batch = 1;
    psx_cyc_charge(20);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 10u);
}

u32 g_gate_ram[4];
// Stands in for guest RAM with four words that repeat every 16 bytes, so the high address bits are
// ignored and 0x80000004 reads word 1. Narrow reads shift the wanted bytes down: a byte at offset
// 2 is shifted by 16 and masked with 0xFF. Full words return early because shifting a 32-bit value
// by 32 is undefined.
u32 read_gate_ram(u32 address, u32 width)
{
    const u32 word = g_gate_ram[(address >> 2) & 3];
    const u32 shift = 8 * (address & 3);
    return width == 4 ? word : (word >> shift) & ((1u << (8 * width)) - 1);
}

// A new gate counts as closed until a VBlank has polled it, so the live scale falls from 4 to 1 as
// soon as it is added. The first poll reads 0 and keeps it shut. The second reads 0xAB12, which
// masked with 0xFF is 0x12, and the scale returns to 4.
TEST_F(GuestClock, RamGateDropsScaleUntilAVBlankFindsItOpen)
{
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(read_gate_ram);
    g_gate_ram[1] = 0;
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000004, 4, 0xFF, 0x12), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    g_gate_ram[1] = 0xAB12;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    psx_guest_cycle_scale_set_ram_reader(nullptr);
}

// A gate must lie in main RAM, be aligned to its width and be 1, 2 or 4 bytes wide: the
// scratchpad, an I/O register, an odd halfword and a width of 3 are turned down. The table holds
// eight gates, so the ninth is refused although it is valid in itself.
TEST_F(GuestClock, RamGateAdditionsThatAreRefused)
{
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000, 4, 1, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F801070, 4, 1, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000001, 2, 1, 1), 0);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000, 3, 1, 1), 0);
    for (u32 i = 0; i < 8; i++)
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000 + 4 * i, 4, 1, 1), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000100, 4, 1, 1), 0);
}

TEST_F(GuestClock, ByteGateComparesOnlyItsLowByte)
{
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_ram_reader(read_gate_ram);
    g_gate_ram[0] = 0x34;
    // Mask and value are both wider than the byte being read. Bit 8 has to be dropped from each,
    // leaving 0x34 under 0xFF; compared as given, a byte could never equal 0x134 and the gate
    // would stay shut for good.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000000, 1, 0x1FF, 0x134), 1);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    psx_guest_cycle_scale_set_ram_reader(nullptr);
}

// Once gating is on, a closed mod gate holds the live scale at 1 while the configured 4 is kept.
// Opening it through the mod call brings the 4 back at once, without waiting for a VBlank.
TEST_F(GuestClock, ClosedModGateKeepsScaleOneWhateverTheRamGates)
{
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_mod_set_guest_cycle_scale_gate(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

// Word 0 of the saved state is the fraction and word 1 the mod gate. A closed gate means the clock
// runs at scale 1, where a part-cycle left over from scale 3 has no meaning, so the restore clears
// it instead of carrying it over.
TEST_F(GuestClock, ScaleRestoreKeepsFractionOnlyWhenTheGateIsOpen)
{
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(3);
    const u32 open_state[3] = {0x4321, 1, 0};
    psx_guest_cycle_scale_restore(open_state);
    EXPECT_EQ(g_psx_gcs_frac, 0x4321u);
    u32 out[3];
    psx_guest_cycle_scale_snapshot(out);
    EXPECT_EQ(out[0], 0x4321u);
    EXPECT_EQ(out[1], 1u);
    const u32 closed_state[3] = {0x4321, 0, 0};
    psx_guest_cycle_scale_restore(closed_state);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

} // namespace
