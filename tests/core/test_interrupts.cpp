// Interrupt controller, VBlank clock, video timing and SPU sample events.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

#include "clock_test_reset.h"

// What the GPU tick saw when it began: I_STAT bit 0 and CAUSE IP2.
struct TickEntry {
    int calls;
    u32 istat_bit0;
    u32 cause_ip2;
};
TickEntry g_tick_entry;
// Null except while a test watches CAUSE; the wrapper then reports IP2 as 0.
u32 *g_tick_cause;

extern "C" void __real_gpu_vblank_tick(void);
extern "C" void __wrap_gpu_vblank_tick(void)
{
    // The sample has to come before the real tick, which would otherwise change the state being
    // observed.
    ++g_tick_entry.calls;
    g_tick_entry.istat_bit0 = i_stat & 1u;
    g_tick_entry.cause_ip2 = g_tick_cause ? (*g_tick_cause >> 10) & 1u : 0;
    __real_gpu_vblank_tick();
}

namespace {

class InterruptController : public ::testing::Test {
protected:
    u32 cause = 0;

    void SetUp() override
    {
        reset_guest_clock_for_test();
        // The controller writes IP2 into this fixture's own variable, so the tests can watch it
        // without a CPU.
        psx_irq_set_cause_ptr(&cause);
        psx_devices_mmio_sync();
    }
    void TearDown() override
    {
        unsetenv("PSX_SPU_SAMPLE_EVENTS");
        // The setting is cached, so removing the variable is not enough; it has to be read again
        // or a test that switched the events off would affect later ones.
        psx_spu_sample_events_reread_env();
        reset_guest_clock_for_test();
    }
    bool ip2() const { return (cause & (1u << 10)) != 0; }
};

struct LaneCase {
    u32 before;
    u32 value;
    // Mask of the register bits that the write covers, as with byte and halfword stores.
    u32 lanes;
    u32 after;
};

// The test framework finds this by its name and uses it to describe a case in its output.
void PrintTo(const LaneCase &c, std::ostream *os)
{
    *os << std::hex << "old_" << c.before << "_value_" << c.value << "_lanes_" << c.lanes;
}

class IStatAcknowledge : public InterruptController, public ::testing::WithParamInterface<LaneCase> {};

// The result is before & (value | ~lanes): a 0 acknowledges, a 1 keeps the bit, and bits outside
// the lanes stay. With 0x7FF, value 0 and lanes 0xFF00, bits 8 to 10 are cleared and 0x0FF is
// left.
TEST_P(IStatAcknowledge, ClearsOnlyZeroBitsInTheWrittenLanes)
{
    i_stat = GetParam().before;
    interrupts_write_istat(GetParam().value, GetParam().lanes);
    EXPECT_EQ(i_stat, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Lanes, IStatAcknowledge,
                         ::testing::Values(LaneCase{0x7FF, 0xFFFFFFFE, 0xFFFFFFFF, 0x7FE},
                                           LaneCase{0x7FF, 0x00000000, 0xFFFF0000, 0x7FF},
                                           LaneCase{0x7FF, 0x0000FFFE, 0x0000FFFF, 0x7FE},
                                           LaneCase{0x7FF, 0x00000000, 0x0000FF00, 0x0FF},
                                           LaneCase{0x005, 0x00000004, 0xFFFFFFFF, 0x004}));

class IMaskWrite : public InterruptController, public ::testing::WithParamInterface<LaneCase> {};

// Written lanes replace the old bits, the others stay, and the result is cut to the 11 interrupt
// lines. Writing 0x8000 through lanes 0xFF00 over 0x001 gives 0x8001, which is stored as 0x001.
TEST_P(IMaskWrite, MergesTheWrittenLanes)
{
    i_mask = GetParam().before;
    const u32 old = interrupts_write_imask(GetParam().value, GetParam().lanes);
    EXPECT_EQ(old, GetParam().before);
    EXPECT_EQ(i_mask, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Lanes, IMaskWrite,
                         ::testing::Values(LaneCase{0x000, 0xFFFF, 0xFFFFFFFF, 0x7FF},
                                           LaneCase{0x001, 0x80, 0xFF, 0x080},
                                           LaneCase{0x001, 0x8000, 0xFF00, 0x001},
                                           LaneCase{0x001, 0x80, 0xFF00, 0x001},
                                           LaneCase{0x7FF, 0x0000, 0xFFFF0000, 0x7FF}));

TEST_F(InterruptController, VBlankAcknowledgeIsReported)
{
    i_stat = 1;
    // The answer is 1 when this write cleared a pending VBlank, so repeating it with the bit
    // already clear gives 0.
    EXPECT_EQ(interrupts_write_istat(0, 0xFFFFFFFF), 1);
    EXPECT_EQ(interrupts_write_istat(0, 0xFFFFFFFF), 0);
}

TEST_F(InterruptController, CauseIp2FollowsPendingEnabledInterrupts)
{
    // These bits have nothing to do with interrupts and must survive each update of IP2, as the
    // last check confirms.
    cause = 0x30000000;
    psx_irq_set_cause_ptr(&cause);
    interrupts_write_imask(1u << 2, 0xFFFFFFFF);
    EXPECT_FALSE(ip2());
    psx_irq_raise(2, 0);
    EXPECT_TRUE(ip2());
    interrupts_write_istat(~(1u << 2), 0xFFFFFFFF);
    EXPECT_FALSE(ip2());
    psx_irq_raise(2, 0);
    interrupts_write_imask(0, 0xFFFFFFFF);
    EXPECT_FALSE(ip2());
    // Bit 11 lies above the 11 lines. The mask write drops that bit, so a pending value there
    // cannot set IP2 even with all lines enabled.
    i_stat = 1u << 11;
    interrupts_write_imask(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_FALSE(ip2());
    EXPECT_EQ(cause & ~(1u << 10), 0x30000000u);
}

TEST_F(InterruptController, OneAdvanceFiresThreeVBlankEdges)
{
    // The pump is a plain function pointer, so its lambda cannot capture anything and needs a
    // static counter.
    static int s_pump_calls;
    s_pump_calls = 0;
    psx_set_midframe_audio_pump([]() -> long { return ++s_pump_calls; });
    psx_advance_cycles(3 * PSX_NTSC_VBLANK_CYCLES);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_vblank_raise_count, 3u);
    EXPECT_EQ(s_pump_calls, 3);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_NE(i_stat & 1u, 0u);
}

TEST_F(InterruptController, DirectAdvanceFiresOneEdgePerPeriod)
{
    // The answer is the number of edges passed, and the 5 cycles left over become the phase in the
    // new frame.
    EXPECT_EQ(interrupts_advance_cycles(3 * PSX_NTSC_VBLANK_CYCLES + 5), 3u);
    EXPECT_EQ(g_vblank_raise_count, 3u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), PSX_NTSC_VBLANK_CYCLES - 5);
}

TEST_F(InterruptController, VBlankEdgeRecordsAndRaisesBeforeTheGpuTick)
{
    event_ring_clear();
    psx_advance_cycles(PSX_NTSC_VBLANK_CYCLES);
    psx_devices_mmio_sync();
    EventRingRecord deq{}, enq{}, raise{};
    ASSERT_TRUE(event_ring_get(0, &deq));
    ASSERT_TRUE(event_ring_get(1, &enq));
    ASSERT_TRUE(event_ring_get(2, &raise));
    EXPECT_EQ(deq.kind, EVR_DEQ);
    EXPECT_EQ(deq.detail, 16);
    // The aux value of both scheduler records is a deadline: DEQ carries the one that just fired,
    // ENQ the next one a full period later.
    EXPECT_EQ(deq.aux, PSX_NTSC_VBLANK_CYCLES);
    EXPECT_EQ(enq.kind, EVR_ENQ);
    EXPECT_EQ(enq.aux, 2 * PSX_NTSC_VBLANK_CYCLES);
    EXPECT_EQ(raise.kind, EVR_ISTAT_RAISE);
    EXPECT_EQ(raise.detail, 0);
    EXPECT_EQ(raise.istat & 1u, 1u);
    // The DEQ record was taken before the line went up, and the raise record already shows bit 0
    // set.
    EXPECT_EQ(deq.istat & 1u, 0u);
}

// The GPU's frame work runs with the VBlank already pending: I_STAT bit 0 and, when VBlank is
// enabled, CAUSE IP2 are set before the tick begins (the tick raises the line once more itself).
TEST_F(InterruptController, GpuTickBeginsWithTheVBlankAlreadyRaised)
{
    interrupts_write_imask(1, 0xFFFFFFFF);
    g_tick_cause = &cause;
    g_tick_entry = {};
    psx_advance_cycles(PSX_NTSC_VBLANK_CYCLES);
    psx_devices_mmio_sync();
    // The pointer refers to a fixture member, so it must not outlive the test.
    g_tick_cause = nullptr;
    ASSERT_EQ(g_tick_entry.calls, 1);
    EXPECT_EQ(g_tick_entry.istat_bit0, 1u);
    EXPECT_EQ(g_tick_entry.cause_ip2, 1u);
}

u32 g_sio_seq;
int g_card_active;
int card_active() { return g_card_active; }
u32 sio_seq() { return g_sio_seq; }

// Drives the controller directly with the clock so that a held-back VBlank is not stepped
// cycle by cycle through a catch-up.
TEST_F(InterruptController, MemoryCardExchangeHoldsTheVBlankBack)
{
    interrupts_set_sio_probes(card_active, sio_seq);
    g_card_active = 1;
    const u32 frame = PSX_NTSC_VBLANK_CYCLES;
    auto pass = [](u32 cycles) {
        psx_cycle_count += cycles;
        interrupts_advance_cycles(cycles);
    };
    // Six half frames add up to three VBlank periods, but a new serial sequence number before each
    // step keeps the exchange alive and the edge held back.
    for (int i = 0; i < 6; i++) {
        g_sio_seq++;
        pass(frame / 2);
    }
    EXPECT_EQ(g_vblank_raise_count, 0u);
    // A held VBlank is overdue, so the distance to it is 0 and does not wrap below zero.
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    // With the sequence number unchanged, the hold lasts ten more frames; the test stops one cycle
    // before that limit and then crosses it.
    pass(10 * frame - 1);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    pass(1);
    EXPECT_GE(g_vblank_raise_count, 1u);
    EXPECT_NE(i_stat & 1u, 0u);
    // Once released, the phase is back within one frame although many frames had piled up.
    EXPECT_LT(interrupts_get_cycles_since_vblank(), frame);
    interrupts_set_sio_probes(nullptr, nullptr);
}

TEST_F(InterruptController, EndOfCardExchangeReleasesTheVBlank)
{
    interrupts_set_sio_probes(card_active, sio_seq);
    g_card_active = 1;
    g_sio_seq++;
    psx_cycle_count += PSX_NTSC_VBLANK_CYCLES;
    interrupts_advance_cycles(PSX_NTSC_VBLANK_CYCLES);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    g_card_active = 0;
    // No cycles pass here. Servicing the events is enough to deliver the edge that was held once
    // the card is no longer active.
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    interrupts_set_sio_probes(nullptr, nullptr);
}

TEST_F(InterruptController, VideoStandardChangesBumpTheGeneration)
{
    const u32 gen = psx_video_timing_generation();
    // The setter answers 1 only when the standard really changes. Of the four calls two do, hence
    // the generation rises by 2.
    EXPECT_EQ(psx_video_timing_set_pal(0), 0);
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(g_psx_vblank_cycles, PSX_PAL_VBLANK_CYCLES);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_is_pal(), 1u);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, PSX_NTSC_VBLANK_CYCLES);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
}

TEST_F(InterruptController, StateSectionSizes)
{
    i_stat = 0x15;
    i_mask = 0x0F;
    interrupts_set_cycles_since_vblank(1234);
    u8 section[PSX_INTERRUPTS_SECTION_BYTES];
    interrupts_section_write(section);
    i_stat = 0;
    i_mask = 0;
    ASSERT_EQ(interrupts_section_read(section, 12), 1);
    EXPECT_EQ(i_stat, 0x15u);
    EXPECT_EQ(i_mask, 0x0Fu);
    EXPECT_EQ(interrupts_section_cycles_since_vblank(section, 12), 1234u);

    // The short form has no phase field, so its VBlank phase is taken as 0.
    const u8 old_form[8] = {0x01, 0, 0, 0, 0x01, 0, 0, 0};
    ASSERT_EQ(interrupts_section_read(old_form, 8), 1);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(i_mask, 1u);
    EXPECT_EQ(interrupts_section_cycles_since_vblank(old_form, 8), 0u);

    // Any length other than 8 or 12 is refused, and the registers keep the values of the last good
    // read.
    EXPECT_EQ(interrupts_section_read(section, 10), 0);
    EXPECT_EQ(interrupts_section_read(section, 16), 0);
    EXPECT_EQ(i_stat, 1u);
}

TEST_F(InterruptController, NextEventIgnoresAMaskedVBlank)
{
    // Puts the phase a full period on, so the VBlank is due now. It counts as the next event only
    // while its mask bit is set.
    interrupts_set_cycles_since_vblank(PSX_NTSC_VBLANK_CYCLES);
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), 0u);
    timers_write(0x1F801108, 50);
    timers_write(0x1F801104, 0x0010);
    i_mask = 1u << 4;
    EXPECT_EQ(cycles_to_next_event(), 50u);
}

TEST_F(InterruptController, SpuSampleEventsSwitchedOff)
{
    // The pump is installed so that the refusal comes from the switch and not from a missing pump.
    psx_set_midframe_audio_pump([]() -> long { return 0; });
    setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
    psx_spu_sample_events_reread_env();
    const u64 rejects = g_spu_sample_mode_rejects;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    EXPECT_EQ(g_spu_sample_mode_rejects, rejects + 1);
}

TEST_F(InterruptController, SpuSampleEventsNeedAPumpAndTheSpuIrqEnable)
{
    // The reject counters are compared with their earlier values, so the checks do not depend on
    // what ran before. The missing pump is refused first; with one in place the SPU control is
    // what stands in the way.
    const u64 null_pump = g_spu_sample_null_pump_rejects;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    EXPECT_EQ(g_spu_sample_null_pump_rejects, null_pump + 1);
    psx_set_midframe_audio_pump([]() -> long { return 0; });
    const u64 control = g_spu_sample_control_rejects;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    EXPECT_EQ(g_spu_sample_control_rejects, control + 1);
}

TEST_F(InterruptController, InitClearsRegistersAndCounters)
{
    // Dirties the registers, the VBlank phase and count, and the dispatch counter, so that init
    // has something to clear in each of them.
    psx_irq_raise(3, 0);
    i_mask = 0x7FF;
    interrupts_advance_cycles(PSX_NTSC_VBLANK_CYCLES + 9);
    interrupts_note_dispatch();
    interrupts_init();
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_dispatch_count(), 0);
    EXPECT_FALSE(ip2());
}

TEST_F(InterruptController, CosimHashCoversTheVBlankPhase)
{
    const u64 seed = 0xCBF29CE484222325ull;
    const u64 first = interrupts_cosim_hash(seed);
    // Hashing twice from the same seed shows that hashing does not alter the state, so the later
    // difference comes from the phase alone.
    EXPECT_EQ(interrupts_cosim_hash(seed), first);
    interrupts_set_cycles_since_vblank(1);
    EXPECT_NE(interrupts_cosim_hash(seed), first);
    // The value 7 makes sure that the dump really writes the 0 checked below. Null pointers are
    // accepted for results that are not wanted.
    u32 phase = 0, in_exception = 7;
    interrupts_cosim_dump(&phase, &in_exception);
    EXPECT_EQ(phase, 1u);
    EXPECT_EQ(in_exception, 0u);
    interrupts_cosim_dump(nullptr, nullptr);
}

} // namespace
