// Transfer pacing of serial port 0 against a guest clock moved by hand: when a byte reaches the
// device, when its ACK and interrupt follow under each ACK model, how long the ACK bit stays
// visible, the transmit buffer, the deadline walk and the scheduler's question.
#include <cstdlib>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;
using sio::kStatAck;
using sio::kStatIrq;
using sio::kStatRxReady;
using sio::kStatTxReady;

constexpr u32 kDeliveredTrace = sio::TRACE_BYTE_DELIVERED;
constexpr u32 kAckTrace = sio::TRACE_ACK_ARRIVED;

class SioPacing : public SioHarness {
protected:
    // Cycles of the harness clock at which the first trace record of `type` was written.
    static u64 cycle_of(u32 type, u32 byte)
    {
        // A record carries the clock at the end of the advance() that produced it, so the result
        // is exact when that call stopped on the deadline. ~0 stands for no such record and cannot
        // be mistaken for a real cycle.
        for (const TraceCall &c : trace_calls())
            if (c.type == type && c.byte == byte)
                return c.cycle;
        return ~0ull;
    }

    // Writes `byte` under `select` and answers the cycle after the write at which interrupt line 7
    // came up, moving the clock one cycle at a time (0 when it did not within `limit`).
    static u32 cycles_to_interrupt(u8 byte, u16 select, u32 limit = 2000)
    {
        ctrl(select);
        send(byte);
        // Single-cycle steps make the count exact; one long advance would tell that the interrupt
        // came but not when. On return the port is still selected and the clock stands on the very
        // cycle of the ACK, which the callers build on.
        for (u32 c = 1; c <= limit; ++c) {
            advance(1);
            if (irq7())
                return c;
        }
        return 0;
    }
};

TEST_F(SioPacing, AByteReachesTheDeviceExactly1088CyclesAfterItsWrite)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    // Peeks are used here because a guest's status read would use up one of the two reads that
    // show a plain ACK.
    EXPECT_EQ(sio_peek_stat() & (kStatTxReady | kStatRxReady), 0) << "a shifting byte is neither ready nor answered";
    advance(1087);
    EXPECT_EQ(sio_peek_stat() & kStatRxReady, 0);
    EXPECT_EQ(cycle_of(kDeliveredTrace, 0x01), ~0ull);
    advance(1);
    EXPECT_EQ(cycle_of(kDeliveredTrace, 0x01), 1088u);
    EXPECT_NE(sio_peek_stat() & kStatRxReady, 0);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF) << "a pad answers its address byte with 0xFF";
    EXPECT_EQ(sio_peek_stat() & kStatAck, 0) << "the ACK arrives later";
}

// `cycles` is the 1088-cycle shift plus the delay of the ACK model: 1088 + 170 = 1258 for a plain
// ACK, 1088 + 64 = 1152 for a pad pulse and 1088 + 256 = 1344 for a card pulse.
struct InterruptTiming {
    const char *what;
    const char *ack_model;  // PSX_INPUT_ROUTE_PAD_ACK_MODEL, or null
    const char *card_model; // PSX_INPUT_ROUTE_CARD_MODEL, or null
    bool config_capable;
    u8 byte;                // 0x01 to the pad on port 1, 0x81 to an answering card in slot 0
    u32 cycles;
};

class SioInterruptTiming : public SioPacing, public ::testing::WithParamInterface<InterruptTiming> {};

TEST_P(SioInterruptTiming, InterruptLine7ComesUpAfterTheShiftAndTheAckDelay)
{
    const InterruptTiming &c = GetParam();
    if (c.ack_model)
        setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", c.ack_model, 1);
    if (c.card_model)
        setenv("PSX_INPUT_ROUTE_CARD_MODEL", c.card_model, 1);
    // The models are chosen in sio_init, so it runs again once the switches are set, and the pad
    // is set up after it.
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_config_capable(0, c.config_capable);
    answering_card_slots() = 1;
    EXPECT_EQ(cycles_to_interrupt(c.byte, kSelectPort1), c.cycles) << c.what;
}

// The digital model row pulses for a configuration-capable pad: what counts there is the pad's
// current mode, as the analog test below shows with 1258.
INSTANTIATE_TEST_SUITE_P(
    Models, SioInterruptTiming,
    ::testing::Values(
        InterruptTiming{"pad, plain 170-cycle ACK", nullptr, nullptr, true, 0x01, 1258},
        InterruptTiming{"pad without configuration, plain ACK", nullptr, nullptr, false, 0x01, 1258},
        InterruptTiming{"DualShock ACK model, configuration-capable pad: 64-cycle pulse",
                        "nymashock-1.29.0-dualshock", nullptr, true, 0x01, 1152},
        InterruptTiming{"DualShock ACK model, pad without configuration: plain",
                        "nymashock-1.32.1-dualshock", nullptr, false, 0x01, 1258},
        InterruptTiming{"gamepad ACK model pulses for any pad", "nymashock-2.8-gamepad", nullptr, false, 0x01, 1152},
        InterruptTiming{"digital ACK model, digital pad: pulse", "octoshock-2.2.2-digital", nullptr, true, 0x01, 1152},
        InterruptTiming{"card, plain ACK", nullptr, nullptr, true, 0x81, 1258},
        InterruptTiming{"card model: 256-cycle pulse", nullptr, "nymashock-2.8", true, 0x81, 1344}),
    [](const ::testing::TestParamInfo<InterruptTiming> &info) { return "case" + std::to_string(info.index); });

TEST_F(SioPacing, TheDigitalAckModelAnswersAnAnalogPadWithAPlainAck)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(cycles_to_interrupt(0x01, kSelectPort1), 1258u);
}

TEST_F(SioPacing, APlainAckIsSeenByExactlyTwoStatusReads)
{
    sio_connect_pad(0);
    ASSERT_EQ(cycles_to_interrupt(0x01, kSelectPort1), 1258u);
    EXPECT_NE(stat() & kStatAck, 0);
    EXPECT_NE(stat() & kStatAck, 0);
    EXPECT_EQ(stat() & kStatAck, 0);
    EXPECT_NE(sio_peek_stat() & kStatIrq, 0) << "reads do not clear the latched interrupt";
}

TEST_F(SioPacing, APulseAckClears32CyclesAfterItAppearedWhateverTheReads)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    sio_connect_pad(0);
    ASSERT_EQ(cycles_to_interrupt(0x01, kSelectPort1), 1152u);
    // Four reads are twice what a plain ACK survives, so the bit must be held by time. No cycles
    // pass in this loop; the 31 + 1 = 32 follow it.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(stat() & kStatAck, 0) << "read " << i;
    advance(31);
    EXPECT_NE(sio_peek_stat() & kStatAck, 0);
    EXPECT_EQ(g_sio_timing_active, 1) << "a running pulse keeps the walk going";
    advance(1);
    EXPECT_EQ(sio_peek_stat() & kStatAck, 0);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioPacing, AShiftCompletionGoesBeforeAnAckDueOnTheSameCycle)
{
    sio_connect_pad(0);
    sio_write(kCtrl, kSelectPort1);
    // A byte completing on the very cycle an earlier ACK is due.
    sio::pace.sio_shift_active = 1;
    sio::pace.sio_shift_byte = 0x01;
    sio::pace.sio_shift_remaining = 100;
    sio::pace.sio_pending_ack = 1;
    sio::pace.sio_ack_remaining = 100;
    sio::pace.sio_pending_ack_irq_en = 1;
    // The state above was set past the register path, so the flag that lets the catch-up look at
    // it has to be raised by hand as well.
    g_sio_timing_active = 1;
    trace_calls().clear();
    advance(100);
    const std::vector<u32> types = trace_types();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], kDeliveredTrace);
    EXPECT_EQ(types[1], kAckTrace);
    EXPECT_TRUE(irq7()) << "the earlier ACK fires with no further delay";
    // Delivery arms the new byte's ACK in the fields the old one occupied, so the old one must
    // fire rather than be overwritten. None of the 100 walked cycles count against the new delay.
    EXPECT_EQ(sio::pace.sio_pending_ack, 1) << "the delivered byte's own ACK is still to come";
    EXPECT_EQ(sio::pace.sio_ack_remaining, sio::kPlainAckDelay);
}

TEST_F(SioPacing, ASecondByteWaitsInTheBufferAndAThirdIsDroppedAndCounted)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    // No time passes between the three writes: 0x01 goes to the shifter, 0x42 to the one-byte
    // buffer, and 0x00 finds both taken.
    send(0x01);
    send(0x42);
    send(0x00);
    u64 pace_state[16];
    sio_get_pace_state(pace_state);
    EXPECT_EQ(pace_state[9], 1u) << "writes buffered";
    EXPECT_EQ(pace_state[10], 1u) << "writes dropped";
    EXPECT_EQ(trace_types(), (std::vector<u32>{sio::TRACE_CTRL_WRITE, sio::TRACE_SELECT, sio::TRACE_DATA_WRITE,
                                               sio::TRACE_SHIFT_STARTED, sio::TRACE_DATA_WRITE,
                                               sio::TRACE_BYTE_BUFFERED, sio::TRACE_DATA_WRITE,
                                               sio::TRACE_BYTE_DROPPED}));
    // The buffered byte starts on the cycle the shifter empties, without waiting for the first
    // byte's ACK at 1258, so it arrives at 2 * 1088 = 2176.
    advance(1088);
    sio_get_pace_state(pace_state);
    EXPECT_EQ(pace_state[12], 1u) << "the buffered byte moved into the shifter";
    EXPECT_EQ(pace_state[2], 1u);
    advance(1088);
    EXPECT_EQ(cycle_of(kDeliveredTrace, 0x42), 2176u);
    EXPECT_EQ(sio_peek_rx_data(), 0x41) << "the pad answered the command";
    EXPECT_EQ(cycle_of(kDeliveredTrace, 0x00), ~0ull) << "the dropped byte never arrives";
}

TEST_F(SioPacing, OneLongCatchUpWalksEveryDeadlineInOrderAndRaisesTheLatchedInterruptOnce)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    send(0x42);
    // The four deadlines are 1088, 1258, 2176 and 2346. Their records share the stamp 5000, so the
    // test compares order instead of times.
    advance(5000);
    std::vector<u32> walked;
    for (const TraceCall &c : trace_calls())
        if (c.type == kDeliveredTrace || c.type == kAckTrace)
            walked.push_back(c.type);
    EXPECT_EQ(walked, (std::vector<u32>{kDeliveredTrace, kAckTrace, kDeliveredTrace, kAckTrace}));
    EXPECT_EQ(sio_get_advance_with_work(), 1u);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(i_stat_now(), kIrqLine7);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    EXPECT_EQ(g_sio_timing_active, 0);
}

// With the timed flag set the ACK becomes a pulse. It starts before the walk's one cycle is spent,
// so that cycle already comes off the pulse; firing at the end would leave it whole.
TEST_F(SioPacing, AnAckWhoseCountdownIsZeroFiresAtTheStartOfTheWalk)
{
    sio::pace.sio_pending_ack = 1;
    sio::pace.sio_ack_remaining = 0;
    sio::pace.sio_pending_ack_timed = 1;
    sio::pace.sio_pending_ack_irq_en = 1;
    g_sio_timing_active = 1;
    advance(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio::pace.sio_ack_pulse_remaining, sio::kAckPulseCycles - 1) << "the pulse began at the walk's start";
}

TEST_F(SioPacing, AnAckDueOnTheLastCycleOfTheBudgetFiresInThatWalk)
{
    sio::pace.sio_pending_ack = 1;
    sio::pace.sio_ack_remaining = 50;
    sio::pace.sio_pending_ack_irq_en = 1;
    g_sio_timing_active = 1;
    // 49 cycles leave 1 on the countdown. The next budget equals that remainder exactly, the case
    // a strict comparison would put off to a later walk.
    advance(49);
    EXPECT_FALSE(irq7());
    advance(1);
    EXPECT_TRUE(irq7());
}

TEST_F(SioPacing, TheCatchUpSkipsThePortWhileNothingIsOutstanding)
{
    sio_connect_pad(0);
    advance(100);
    EXPECT_EQ(sio_get_advance_called(), 1u);
    EXPECT_EQ(sio_get_advance_with_work(), 0u);
    ctrl(kSelectPort1);
    send(0x01);
    EXPECT_EQ(g_sio_timing_active, 1);
    advance(1087);
    advance(1);
    EXPECT_EQ(g_sio_timing_active, 1) << "the ACK is still to come";
    advance(170);
    EXPECT_EQ(g_sio_timing_active, 0);
    advance(0);
    advance(500);
    // The counted calls are 100, 1087, 1, 170 and 500. The middle three had a byte or an ACK
    // outstanding; the first and the last did not.
    EXPECT_EQ(sio_get_advance_called(), 5u) << "a catch-up of 0 cycles is not a call";
    EXPECT_EQ(sio_get_advance_with_work(), 3u);
}

TEST_F(SioPacing, CyclesToIrqAnswersTheNextCycleDeadline)
{
    sio_connect_pad(0);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "idle";
    ctrl(kSelectPort1);
    send(0x01);
    EXPECT_EQ(sio_cycles_to_irq(0x7Fu), 0xFFFFFFFFu) << "mask bit 7 clear, even with a byte in flight";
    // The answer is the next deadline of either kind: 1088 is the delivery, while the interrupt
    // comes 170 later. A scheduler has to ask again on arrival, since the ACK is not armed before
    // that.
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 1088u);
    advance(1000);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 88u);
    advance(88);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 170u) << "the ACK";
    advance(170);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 0xFFFFFFFFu);
}

TEST_F(SioPacing, CyclesToIrqLeavesOutAPulseAndReportsTheLegacyCountdown)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    sio_connect_pad(0);
    ASSERT_EQ(cycles_to_interrupt(0x01, kSelectPort1), 1152u);
    // The pulse is still running but its interrupt has already been raised, so its end is no
    // reason to stop the guest.
    ASSERT_GT(sio::pace.sio_ack_pulse_remaining, 0);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 0xFFFFFFFFu);
    sio::sio_irq_pending = 1;
    sio::sio_irq_countdown = 5;
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 5u);
}

// Runs the port through the guest's own clock instead of advance(). The harness clock stays at 0,
// so the total is read from psx_cycle_count.
TEST_F(SioPacing, TheGuestClocksCatchUpDrivesThePort)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    psx_advance_cycles(1257);
    EXPECT_FALSE(irq7());
    psx_advance_cycles(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(psx_cycle_count, 1258u);
}

TEST_F(SioPacing, ADataWriteWithTransmitDisabledGoesNowhere)
{
    sio_connect_pad(0);
    // 0x0002 keeps the select bit of 0x1003 but not transmit enable, bit 0. The write is counted
    // and then discarded, so no deadline is armed.
    ctrl(0x0002);
    send(0x01);
    EXPECT_EQ(sio_get_tx_writes(), 1u);
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), 0x0002);
    EXPECT_EQ(g_sio_timing_active, 0);
    advance(5000);
    EXPECT_EQ(cycle_of(kDeliveredTrace, 0x01), ~0ull);
}

TEST_F(SioPacing, TheLegacyCountdownStepsBeforeARead)
{
    sio::sio_irq_pending = 1;
    sio::sio_irq_countdown = 1;
    EXPECT_EQ(stat() & 0x0285, 0x0285) << "the read already sees the fired countdown";
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio::sio_irq_pending, 0);
}

TEST_F(SioPacing, TheLegacyCountdownStepsAfterAWrite)
{
    sio::sio_irq_pending = 1;
    sio::sio_irq_countdown = 1;
    // Were the countdown stepped first, this acknowledge would wipe the status bit it had just
    // latched.
    ctrl(sio::kCtrlAckIrq);
    EXPECT_NE(sio_peek_stat() & kStatIrq, 0) << "the acknowledge came before the countdown fired";
    EXPECT_TRUE(irq7());
}

TEST_F(SioPacing, TheLegacyCountdownStepsOnTicksAndRaisesOnlyWithoutALatchedInterrupt)
{
    sio::sio_irq_pending = 1;
    sio::sio_irq_countdown = 2;
    // The first tick takes the countdown from 2 to 1 and reports it as still pending; the second
    // fires it. The ACK shows in the status even so, but I_STAT is left alone because the latch
    // was already up.
    EXPECT_EQ(sio_tick(0), 1);
    EXPECT_FALSE(irq7());
    sio::sio_stat |= kStatIrq;
    EXPECT_EQ(sio_tick(0), 0);
    EXPECT_FALSE(irq7()) << "an interrupt already latched is not raised again";
    EXPECT_EQ(sio_peek_stat() & 0x0085, 0x0085);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
}

TEST_F(SioPacing, TheDebugServerIsPolledOnEvery1024thRegisterAccess)
{
    // Reads and writes share one count, which has to start from zero after the reset. The later
    // loop reads an address outside the five registers named in the harness, and that counts as
    // well.
    for (int i = 0; i < 1023; ++i)
        (i % 2) ? (void)stat() : sio_write(kMode, 0);
    EXPECT_EQ(debug_polls(), 0u);
    sio_write(kBaud, 0);
    EXPECT_EQ(debug_polls(), 1u);
    for (int i = 0; i < 1024; ++i)
        (void)sio_read(0x1F801050);
    EXPECT_EQ(debug_polls(), 2u);
}

TEST_F(SioPacing, SynchronousPadModeExchangesAtOnceAndAcksAPacedByteLater)
{
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    unsetenv("PSX_SIO_PAD_SYNC_RX");
    EXPECT_NE(sio_peek_stat() & kStatRxReady, 0) << "answered at the write";
    EXPECT_EQ(sio_peek_stat() & kStatAck, 0);
    // The answer came early but the ACK keeps its paced time, 1088 + 170 = 1258 after the write.
    advance(1257);
    EXPECT_FALSE(irq7());
    advance(1);
    EXPECT_TRUE(irq7());
    acknowledge(kSelectPort1);
    send(0x42);
    EXPECT_EQ(sio_peek_rx_data(), 0x41) << "the switch was read once, at the first data write";
}

} // namespace
