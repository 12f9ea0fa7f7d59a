// The reference field and raster clocks, the raster-fed GPUSTAT bits and reference root counters
// 1 and 2. Golden cycles are worked out by hand from the clock ratio 103,896 / 65,536: the first
// rise ends line 255 after 873,599 GPU clocks, and the next VBlank ends 78,488 clocks later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clock_test_reset.h"
#include "core/interrupts.h"
#include "core/interrupts_reference.h"
#include "core/timers.h"
#include "core/timers_reference.h"

namespace {

// Every switch a test here sets must be listed, since this list is what gets cleared before and
// after each test.
const char *const kProfileEnv[] = {"PSX_INPUT_ROUTE_FILE", "PSX_INPUT_ROUTE_FIELD_MODEL", "PSX_GPU_STATUS_MODEL",
                                   "PSX_TIMER1_MODEL", "PSX_TIMER2_MODEL"};
// 873,599 x 65,536 / 103,896, rounded up to a whole cycle.
constexpr u64 kFirstRise = 551053;
// (873,599 + 78,488) x 65,536 / 103,896 is about 600,561.85, rounded up.
constexpr u64 kFirstVBlankEnd = 600562;
// Base address of the counter: the count itself, with the mode at +4 and the target at +8.
constexpr u32 kCounter1 = 0x1F801110;
constexpr u32 kCounter2 = 0x1F801120;

void clear_profile_env()
{
    for (const char *name : kProfileEnv)
        unsetenv(name);
}

// Profiles are chosen by environment switches that take effect when the clock is reset, so a test
// sets them first and resets afterwards; arm keeps that order.
class ReferenceTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_profile_env();
        reset_guest_clock_for_test();
    }
    void TearDown() override
    {
        clear_profile_env();
        reset_guest_clock_for_test();
    }
    using Switches = std::initializer_list<std::pair<const char *, const char *>>;

    // Only the route plus the given profile switches (pairs of name, value), then a fresh clock.
    static void arm(Switches switches)
    {
        // Without this, a switch from an earlier arm in the same test would stay on, for example
        // when a loop goes from one profile to another.
        clear_profile_env();
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
        for (const auto &s : switches)
            setenv(s.first, s.second, 1);
        reset_guest_clock_for_test();
    }
    // As arm, answering what the profiles announced (not inside a death test: it captures stderr).
    static std::string choose(Switches switches)
    {
        // googletest allows one stderr capture at a time, so a test that captures for itself has
        // to call this before or after its own capture, not during it.
        testing::internal::CaptureStderr();
        arm(switches);
        return testing::internal::GetCapturedStderr();
    }
    static constexpr std::pair<const char *, const char *> kRaster{"PSX_INPUT_ROUTE_FIELD_MODEL",
                                                                   "octoshock-2.2.2-ntsc-raster"};
    static constexpr std::pair<const char *, const char *> kGpustat{"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"};
    static constexpr std::pair<const char *, const char *> kFields{"PSX_INPUT_ROUTE_FIELD_MODEL",
                                                                   "octoshock-2.2.2-ntsc-fields"};
    static constexpr std::pair<const char *, const char *> kTimer1{"PSX_TIMER1_MODEL", "octoshock-2.2.2"};
    static constexpr std::pair<const char *, const char *> kTimer2{"PSX_TIMER2_MODEL", "octoshock-2.2.2"};
    static std::string raster() { return choose({kRaster}); }
    // Counter 2's profile requires counter 1's, and that one requires the raster clock, so all
    // three are switched on together.
    static std::string counters() { return choose({kRaster, kTimer1, kTimer2}); }
    // Advances in steps of at most 100,000 cycles and brings the devices up to date after each
    // one; 250,000 cycles run as 100,000, 100,000 and 50,000.
    static void pass(u64 cycles)
    {
        while (cycles > 0) {
            const u32 step = cycles > 100000 ? 100000 : (u32)cycles;
            psx_advance_cycles(step);
            psx_devices_mmio_sync();
            cycles -= step;
        }
    }
    // The target must not lie behind the clock: the subtraction is unsigned and would wrap to a
    // huge count.
    static void pass_to(u64 cycle) { pass(cycle - psx_get_cycle_count()); }
    // Bit 0 of the interrupt status is latched, so it stays set until a test acknowledges it.
    static bool vblank_pending() { return (i_stat & 1u) != 0; }
};

// ---- Raster clock ----

TEST_F(ReferenceTiming, RasterProfileAnnouncesAndRaisesTheFirstVBlankAtItsDeadline)
{
    const std::string err = raster();
    EXPECT_NE(err.find("[input-raster-clock] experimental NTSC raster VBlank deadlines; first=551053; native IRQ "
                       "deferral/GPUSTAT/timers retained\n"),
              std::string::npos);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kFirstRise);
    // Stops one cycle short to pin the rise to its exact cycle: nothing is pending here, and a
    // single further cycle raises it.
    pass_to(kFirstRise - 1);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    EXPECT_FALSE(vblank_pending());
    pass(1);
    EXPECT_TRUE(vblank_pending());
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_raster_rise_cycle(), kFirstRise);
    s64 field[3];
    interrupts_observer_field_state(field);
    EXPECT_EQ(field[0], 0);
    EXPECT_GT(field[1], 0);
    EXPECT_EQ(field[2], 0);
}

TEST_F(ReferenceTiming, GpuClockConversionRoundsUpAndRefusesWhatDoesNotFit)
{
    struct Case {
        u64 clocks;
        // The part of a GPU clock already gathered, in 1/65,536 units; it shortens the wait.
        u32 fraction;
        u64 cycles;
    };
    // 103,896 clocks are exactly 65,536 cycles. For 3 clocks with 65,535 gathered, (196,608 -
    // 65,535) / 103,896 is about 1.26, which rounds up to 2. The last row is too large and must
    // answer with the no-deadline marker.
    for (const Case c : {Case{873599, 0, 551053}, Case{1, 0, 1}, Case{103896, 0, 65536}, Case{103896, 1, 65536},
                         Case{3, 65535, 2}, Case{0x1000000000ull, 0, PSX_NO_DEADLINE}}) {
        SCOPED_TRACE(c.clocks);
        EXPECT_EQ(psx_gpu_clocks_to_cycles(c.clocks, c.fraction), c.cycles);
    }
}

TEST_F(ReferenceTiming, EqualVerticalRangeRemovesEveryVBlank)
{
    raster();
    // Command 7 carries the start line in bits 0 to 9 and the end line in bits 10 to 19. With both
    // at 100 the range is empty.
    interrupts_raster_gp1(0x07000000u | (100u << 10) | 100u);
    EXPECT_EQ(interrupts_raster_deadline(), PSX_NO_DEADLINE);
    // The 32-bit answer has no room for the 64-bit marker, so its largest value stands for no
    // VBlank ahead.
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0xFFFFFFFFu);
    // Long enough for two VBlanks under the default range, which would come at 551,053 and about
    // 566,122 cycles later.
    pass(2 * 566000);
    EXPECT_FALSE(vblank_pending());
    EXPECT_EQ(interrupts_raster_undelivered(), 0u);
}

TEST_F(ReferenceTiming, GpuResetBringsTheDefaultRangeBack)
{
    raster();
    interrupts_raster_gp1(0x07000000u | (100u << 10) | 100u);
    // Command 0 resets the GPU. No cycles have passed, so the restored range has to give the very
    // first deadline again.
    interrupts_raster_gp1(0x00000000u);
    EXPECT_EQ(interrupts_raster_deadline(), kFirstRise);
}

TEST_F(ReferenceTiming, PalModeOrALaggingRasterStopsTheRun)
{
    // EXPECT_EXIT runs its block in a child process, so neither the exit nor the switches set
    // there reach this one.
    EXPECT_EXIT(
        {
            arm({kRaster});
            interrupts_raster_gp1(0x08000008u);
        },
        ::testing::ExitedWithCode(4), "\\[input-raster-clock\\] unsynchronized GP1 or unsupported PAL mode");
    EXPECT_EXIT(
        {
            arm({kRaster});
            psx_cycle_count += 5;
            interrupts_raster_gp1(0x05000000u);
        },
        ::testing::ExitedWithCode(4), "\\[input-raster-clock\\] unsynchronized GP1 or unsupported PAL mode");
}

TEST_F(ReferenceTiming, GpustatModelFeedsBitsThirteenAndThirtyOne)
{
    EXPECT_NE(choose({kRaster, kGpustat}).find("[input-raster-status] experimental source GPUSTAT31/13"),
              std::string::npos);
    u32 bits = 0;
    ASSERT_TRUE(interrupts_raster_gpu_status(&bits));
    EXPECT_EQ(bits, 1u << 13); // field 0, readout line 0
    // With the raster clock alone there is no status model, so the query must decline instead of
    // supplying bits.
    raster();
    EXPECT_FALSE(interrupts_raster_gpu_status(&bits));
    EXPECT_EXIT(
        {
            arm({kRaster, kGpustat});
            psx_cycle_count += 1;
            interrupts_raster_gpu_status(&bits);
        },
        ::testing::ExitedWithCode(4), "\\[input-raster-status\\] unsynchronized GPUSTAT read");
}

TEST_F(ReferenceTiming, RasterWireRefusesAFractionThatDoesNotMatchItsCycle)
{
    raster();
    pass(1000);
    std::vector<u8> image(PSX_RASTER_WIRE_BYTES);
    interrupts_raster_wire_write(image.data());
    EXPECT_TRUE(interrupts_raster_wire_read(image.data(), PSX_RASTER_WIRE_BYTES));
    EXPECT_FALSE(interrupts_raster_wire_read(image.data(), PSX_RASTER_WIRE_BYTES - 1));
    // Flips the lowest bit of the stored fraction. The cycle in the image still says 1000, so the
    // two no longer agree.
    image[16] ^= 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(interrupts_raster_wire_read(image.data(), PSX_RASTER_WIRE_BYTES));
    // 1000 x 103,896 = 103,896,000, whose low 16 bits are 21,440; the altered image therefore
    // claims 21,441.
    const u32 want = (u32)((1000ull * 103896) & 0xFFFF);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[raster-wire] refusing raster state: fraction " + std::to_string(want ^ 1) +
                       " inconsistent with cycle 1000 (want " + std::to_string(want) + ")\n"),
              std::string::npos);
    EXPECT_EQ(interrupts_raster_cycle(), 1000u); // the refused image changed nothing
}

TEST_F(ReferenceTiming, GpuSectionTailIsNinetyTwoBytesWithTheGpustatModelVersion)
{
    struct Case {
        bool gpustat;
        u32 version;
    };
    // The version byte tells the profiles apart: 1 for the raster clock alone, 3 with the status
    // model.
    for (const Case c : {Case{false, 1}, Case{true, 3}}) {
        if (c.gpustat)
            choose({kRaster, kGpustat});
        else
            raster();
        ASSERT_EQ(interrupts_source_snapshot_bytes(), 92u);
        std::vector<u8> tail(interrupts_source_snapshot_bytes());
        interrupts_source_snapshot_write(tail.data());
        EXPECT_EQ(std::string(tail.begin(), tail.begin() + 4), "ISR1");
        EXPECT_EQ(tail[4], c.version);
        EXPECT_TRUE(interrupts_source_snapshot_read(tail.data(), 92, 0));
        EXPECT_FALSE(interrupts_source_snapshot_read(tail.data(), 91, 0));
        // Gives the tail the other profile's version, which must be refused although the length
        // and the rest are intact.
        tail[4] = (u8)(c.version == 3 ? 1 : 3);
        EXPECT_FALSE(interrupts_source_snapshot_read(tail.data(), 92, 0));
    }
    // Without a profile the tail has no bytes, and reading nothing from a null pointer must
    // succeed.
    clear_profile_env();
    reset_guest_clock_for_test();
    EXPECT_EQ(interrupts_source_snapshot_bytes(), 0u);
    EXPECT_TRUE(interrupts_source_snapshot_read(nullptr, 0, 1));
}

TEST_F(ReferenceTiming, PerturbationsPrintTheirNegativeControlLines)
{
    // The profile is chosen before the capture begins, because choosing it captures stderr itself.
    raster();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(interrupts_raster_perturb("raster_fraction"));
    EXPECT_TRUE(interrupts_raster_perturb("raster_cycle"));
    EXPECT_TRUE(interrupts_raster_perturb("raster_rises"));
    // An unknown name must answer false and print nothing; the exact comparison below would catch
    // an extra line.
    EXPECT_FALSE(interrupts_raster_perturb("raster_lines"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tas-stateio] negative control: raster.fraction -> 1\n"
              "[tas-stateio] negative control: raster.cycle -> 1\n"
              "[tas-stateio] negative control: raster.rises -> 1\n");
    counters();
    const u32 before = timers_read(kCounter2);
    EXPECT_TRUE(timers_source_perturb("timer2_counter"));
    // The perturbation flips the lowest bit, so it changes the count whatever its value was.
    EXPECT_EQ(timers_read(kCounter2), before ^ 1);
    EXPECT_FALSE(timers_source_perturb("timer1_counter"));
}

// ---- Field clock ----

TEST_F(ReferenceTiming, FieldDurationsStartAtTheColdBootFieldAndFollowTheLinePhase)
{
    const std::string err = choose({kFields});
    EXPECT_NE(err.find("[input-field-clock] experimental cold-boot NTSC field durations; first=566122, "
                       "ratio=103896/65536\n"),
              std::string::npos);
    // Non-interlaced: 263 lines a field, the half line carried by the line phase and the clock
    // remainder from one field to the next.
    const u32 durations[] = {566122, 566121, 566121, 566122, 566121};
    for (u32 d : durations) {
        SCOPED_TRACE(d);
        EXPECT_EQ(interrupts_cycles_to_vblank(), d);
        pass(d - 1);
        EXPECT_FALSE(vblank_pending());
        pass(1);
        EXPECT_TRUE(vblank_pending());
        // Acknowledges the VBlank by writing 0 to bit 0. Left set, it would fail the not-pending
        // check of the next round.
        interrupts_write_istat(~1u, 0xFFFFFFFF);
    }
}

TEST_F(ReferenceTiming, RestoringTheVBlankPhaseWithoutARasterSectionStops)
{
    // The 0 reports a loaded state without a raster section. Setting the VBlank phase then has to
    // stop the run, because the raster clock could not be restored to match.
    EXPECT_EXIT(
        {
            arm({kFields});
            interrupts_note_state_load(0);
            interrupts_set_cycles_since_vblank(5);
        },
        ::testing::ExitedWithCode(4),
        "\\[input-field-clock\\] refuse: comparison profile restore without BS_SEC_RASTER \\(raster clock would be a "
        "stub\\)");
    choose({kFields});
    // With a raster section reported, the same call is accepted and the phase reads back
    // unchanged.
    interrupts_note_state_load(1);
    interrupts_set_cycles_since_vblank(5);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
}

// ---- Selection ----

struct MissingPrerequisite {
    std::vector<std::pair<const char *, const char *>> switches;
    // A regular expression matched against stderr, hence the escaped brackets and parentheses.
    const char *message;
};

class ReferenceSelection : public ReferenceTiming, public ::testing::WithParamInterface<MissingPrerequisite> {};

// Sets the switches directly instead of through arm, which would supply the route file that some
// cases leave out. The switches are set in the child process only.
TEST_P(ReferenceSelection, StopsWithStatusFourAndItsLine)
{
    const MissingPrerequisite &c = GetParam();
    EXPECT_EXIT(
        {
            for (const auto &s : c.switches)
                setenv(s.first, s.second, 1);
            interrupts_init();
            timers_init();
        },
        ::testing::ExitedWithCode(4), c.message);
}

// The cases follow the chain of requirements: a route file, an exact field model name, the raster
// clock for the status model and for counter 1, and counter 1's profile for counter 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceSelection,
    ::testing::Values(
        MissingPrerequisite{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"}},
                            "\\[input-field-clock\\] invalid model or missing input route"},
        MissingPrerequisite{{{"PSX_INPUT_ROUTE_FILE", "r"}, {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc"}},
                            "\\[input-field-clock\\] invalid model or missing input route"},
        MissingPrerequisite{{{"PSX_INPUT_ROUTE_FILE", "r"},
                             {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-fields"},
                             {"PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster"}},
                            "\\[input-raster-status\\] invalid model or missing NTSC raster clock"},
        MissingPrerequisite{{{"PSX_INPUT_ROUTE_FILE", "r"}, {"PSX_TIMER1_MODEL", "octoshock-2.2.2"}},
                            "\\[timer1-source-clock\\] requires named model, file route and NTSC raster clock"},
        MissingPrerequisite{{{"PSX_INPUT_ROUTE_FILE", "r"},
                             {"PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster"},
                             {"PSX_TIMER2_MODEL", "octoshock-2.2.2"}},
                            "\\[timer2-source-clock\\] requires named model and source timer1 profile"}));

// ---- Reference counters ----

TEST_F(ReferenceTiming, CounterOneInSyncModeThreeWaitsForTheEndOfTheFirstVBlank)
{
    const std::string err = counters();
    EXPECT_NE(err.find("[timer1-source-clock] experimental source-profile timer1"), std::string::npos);
    EXPECT_NE(err.find("[timer2-source-clock] experimental source-profile timer2"), std::string::npos);
    pass(1000); // in the start-up VBlank: waiting begins at the next VBlank start, not this one
    // Bit 0 turns synchronisation on, and bits 1 and 2 select mode 3, in which the counter holds
    // at 0 until its event and then runs freely.
    timers_write(kCounter1 + 4, 0x0007);
    pass_to(kFirstVBlankEnd - 1);
    EXPECT_EQ(timers_read(kCounter1), 0u);
    // The counter gains one per cycle once released, so 500 cycles past the end of the VBlank read
    // as 500.
    pass_to(kFirstVBlankEnd + 500);
    EXPECT_EQ(timers_read(kCounter1), 500u);
    EXPECT_EQ(timers_source_hblank_counter_read(kCounter1), 0u);
}

TEST_F(ReferenceTiming, CounterOneRefusesInterruptModes)
{
    EXPECT_EXIT(
        {
            arm({kRaster, kTimer1, kTimer2});
            timers_write(kCounter1 + 4, 0x0010);
        },
        ::testing::ExitedWithCode(4), "\\[timer1-source-clock\\] IRQ-enabled mode 0x0010 unsupported");
}

TEST_F(ReferenceTiming, CounterTwoOnTheDividedClockReportsTwentyFourMinusThePhase)
{
    counters();
    // Three counts at 8 cycles each put the deadline at 24 cycles.
    timers_write(kCounter2 + 8, 3);
    timers_write(kCounter2 + 4, 0x0210); // CPU/8, interrupt at the target
    EXPECT_EQ(timers_cycles_to_irq(0), 24u);
    timers_advance(5);
    EXPECT_EQ(timers_read(kCounter2), 0u); // the read settles 5 cycles: phase 5, no count yet
    EXPECT_EQ(timers_cycles_to_irq(0), 24u - 5u);
    timers_advance(19); // reaches the deadline exactly: the count reaches the target
    EXPECT_EQ(timers_read(kCounter2), 3u);
    // Bit 6 of the interrupt status belongs to counter 2.
    EXPECT_NE(i_stat & (1u << 6), 0u);
}

TEST_F(ReferenceTiming, CrossingCounterTwosDeadlineStops)
{
    EXPECT_EXIT(
        {
            arm({kRaster, kTimer1, kTimer2});
            timers_write(kCounter2 + 8, 3);
            timers_write(kCounter2 + 4, 0x0210);
            timers_advance(25);
        },
        ::testing::ExitedWithCode(4), "\\[timer2-source-clock\\] scheduler crossed timer deadline");
    EXPECT_EXIT(
        {
            arm({kRaster, kTimer1, kTimer2});
            timers_write(kCounter2 - 0x20 + 4, 0x0010);
        },
        ::testing::ExitedWithCode(4), "\\[timer2-source-clock\\] timer0 IRQ modes unsupported in combined source profile");
}

TEST_F(ReferenceTiming, CounterWireRoundTripsSixtyBytes)
{
    counters();
    timers_write(kCounter2 + 8, 7);
    std::vector<u8> a(PSX_TIMERS_REFERENCE_WIRE_BYTES), b(PSX_TIMERS_REFERENCE_WIRE_BYTES);
    timers_source_wire_write(a.data());
    // The target written above must appear at byte 36 of the image.
    EXPECT_EQ(a[28 + 8], 7u);
    // Changes the live counter after the image was taken, so the restore has something to undo.
    timers_source_perturb("timer2_counter");
    EXPECT_FALSE(timers_source_wire_read(a.data(), 59));
    ASSERT_TRUE(timers_source_wire_read(a.data(), 60));
    timers_source_wire_write(b.data());
    // Writing the state out again and comparing all the bytes also covers fields that the test
    // does not check by name.
    EXPECT_EQ(a, b);
}

} // namespace
