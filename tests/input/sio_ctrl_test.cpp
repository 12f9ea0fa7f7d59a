// The CTRL register of serial port 0: acknowledge, reset, select and deselect, the transmit-enable
// cancel, the Analog button and selection flags of the reference models, and what deselect keeps
// of a memory card.
#include <cstdlib>

#include "sio_harness.h"

namespace {

using namespace sio_test;
using sio::kStatAck;
using sio::kStatIrq;

class SioCtrl : public SioHarness {
protected:
    // Runs the address byte of a pad exchange to its interrupt, leaving it unacknowledged.
    static void address_pad_until_interrupt(u16 select = kSelectPort1)
    {
        ctrl(select);
        send(0x01);
        // The acknowledge comes 1,258 cycles after the send (1,088 for the byte and 170 of delay),
        // so 1,400 is past it. A failed ASSERT returns from this helper only, and the calling test
        // runs on.
        advance(1400);
        ASSERT_TRUE(irq7());
    }
};

TEST_F(SioCtrl, Bit4ClearsTheLatchedInterruptAndAPlainAck)
{
    sio_connect_pad(0);
    address_pad_until_interrupt();
    ASSERT_EQ(sio_peek_stat() & (kStatAck | kStatIrq), kStatAck | kStatIrq);
    ctrl(kSelectPort1 | sio::kCtrlAckIrq);
    EXPECT_EQ(sio_peek_stat() & (kStatAck | kStatIrq), 0);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 0);
}

TEST_F(SioCtrl, Bit4LeavesTheAckBitOfARunningPulse)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    // Under this model the interrupt is up by 1,152 cycles while the acknowledge pulse still has
    // up to 32 to run. Bit 4 written inside that window must drop the interrupt bit alone; the
    // pulse ends by itself.
    advance(1152);
    ASSERT_TRUE(irq7());
    ctrl(kSelectPort1 | sio::kCtrlAckIrq);
    EXPECT_EQ(sio_peek_stat() & (kStatAck | kStatIrq), kStatAck);
    advance(32);
    EXPECT_EQ(sio_peek_stat() & kStatAck, 0);
}

TEST_F(SioCtrl, ResetLeavesCtrlAtZeroWhateverElseWasWritten)
{
    sio_connect_pad(0);
    sio_write(kMode, 0x000D);
    sio_write(kBaud, 0x0088);
    ctrl(kSelectPort1);
    send(0x01);
    // The select bits go out in the same write as the reset and must not stick. STAT falls back to
    // 0x0005, its two transmitter-ready bits.
    ctrl(kSelectPort1 | sio::kCtrlReset);
    EXPECT_EQ(sio_peek_ctrl(), 0);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_read(kBaud), 0u);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
    EXPECT_EQ(g_sio_timing_active, 0) << "the byte in flight is gone";
    // Far longer than the 1,258 cycles the lost byte would have needed to raise its interrupt.
    advance(5000);
    EXPECT_FALSE(irq7());
}

TEST_F(SioCtrl, DeselectEndsThePadExchange)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    EXPECT_EQ(exchange_byte(0x01), (Answer{0xFF, true}));
    EXPECT_EQ(exchange_byte(0x42), (Answer{0x41, true}));
    ctrl(0);
    ctrl(kSelectPort1);
    // Had the exchange gone on, this third byte would have been answered with 0x5A and an
    // acknowledge. The selection is then spent on a byte that is no address, so the port is
    // deselected again before the full poll.
    EXPECT_EQ(exchange_byte(0x00), (Answer{0xFF, false})) << "no exchange runs after the deselect";
    ctrl(0);
    EXPECT_EQ(answers({0x01, 0x42, 0x00, 0x00, 0x00}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(SioCtrl, TransmitEnableFallingCancelsTheByteTheBufferAndThePendingAck)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    // Sent with no time passing, so 0x01 is still shifting and 0x42 waits in the buffer. Dropping
    // transmit enable has to discard both.
    send(0x42);
    ctrl(sio::kCtrlSelect | sio::kCtrlIrqOnAck);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0x0005);
    u64 pace_state[16];
    sio_get_pace_state(pace_state);
    // The index counts bytes sent in this selection: two were written, and it stays at 2 although
    // neither was delivered.
    EXPECT_EQ(pace_state[8], 2u) << "the selection stays, and with it the byte index";
    advance(5000);
    EXPECT_FALSE(irq7());
    for (const TraceCall &c : trace_calls())
        EXPECT_NE(c.type, (u32)sio::TRACE_BYTE_DELIVERED);
}

TEST_F(SioCtrl, TransmitEnableFallingCancelsAPendingAckButNotARunningPulse)
{
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    // At 1,088 cycles the byte has finished and its acknowledge is pending but not yet raised.
    // Cancelling here must keep the interrupt from coming, and the 100 cycles that follow run past
    // the 1,152 at which it was due.
    advance(1088);
    ASSERT_EQ(sio::pace.sio_pending_ack, 1);
    ctrl(sio::kCtrlSelect);
    EXPECT_EQ(sio::pace.sio_pending_ack, 0);
    advance(100);
    EXPECT_FALSE(irq7());

    ctrl(kSelectPort1);
    // Select was never dropped, so the pad is still in its exchange and takes 0x42 as the command
    // after the address.
    send(0x42);
    advance(1152);
    ASSERT_TRUE(irq7());
    // Puts a new byte in the shifter while the pulse of the previous one runs, so that the cancel
    // has one thing to stop and one to leave alone. The timing stays active for the pulse alone,
    // and goes idle when it ends.
    send(0x00);
    ctrl(sio::kCtrlSelect);
    EXPECT_EQ(sio::pace.sio_shift_active, 0);
    EXPECT_EQ(g_sio_timing_active, 1) << "the pulse plays out";
    EXPECT_NE(sio_peek_stat() & kStatAck, 0);
    advance(32);
    EXPECT_EQ(sio_peek_stat() & kStatAck, 0);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioCtrl, TheModeModelAppliesTheAnalogButtonWhenThePortStopsBeingSelected)
{
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2", 1);
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "without the on-input switch the button waits for a deselect";
    ctrl(kSelectPort1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    ctrl(0);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    ctrl(kSelectPort1);
    // Moving the selection to port 2 ends that of port 1 just as a deselect does, which gives the
    // held button a second chance to flip the mode.
    ctrl(kSelectPort2);
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "a held button flips the mode once";
    // The release gets a selection of its own, so that the following press counts as new. That
    // press flips the mode from 1 back to 0 when the reset ends the selection.
    sio_set_pad_mode_button(0, 0);
    ctrl(kSelectPort1);
    ctrl(0);
    sio_set_pad_mode_button(0, 1);
    ctrl(kSelectPort1);
    ctrl(kSelectPort1 | sio::kCtrlReset);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "a reset ends the selection too, before it clears CTRL";
}

TEST_F(SioCtrl, TheModeModelOnInputAppliesTheButtonAtOnceUnlessThePortIsSelected)
{
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    sio_set_pad_mode_button(0, 0);
    ctrl(kSelectPort1);
    // This press comes while the port is selected, so the mode stays at 1 until the deselect flips
    // it to 0.
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "the selected port waits";
    ctrl(0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioCtrl, TheAnalogButtonWithoutTheModeModelIsIgnored)
{
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    ctrl(kSelectPort1);
    ctrl(0);
    // The press is not even stored: the button reads back as 0 right after being set to 1.
    EXPECT_EQ(sio_get_pad_mode_button(0), 0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioCtrl, UnderAPadAckModelASelectionThatDoesNotBeginWithThePadAddressMutesIt)
{
    // The same two bytes are sent in one selection both times. Without a model the pad ignores
    // 0x42 and still acknowledges the later 0x01; with one, the wrong first byte silences it until
    // the next selection.
    sio_connect_pad(0);
    EXPECT_EQ(exchange({0x42, 0x01}), (std::vector<Answer>{{0xFF, false}, {0xFF, true}}))
        << "without a model the pad still answers";
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    sio_connect_pad(0);
    EXPECT_EQ(exchange({0x42, 0x01}), (std::vector<Answer>{{0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(exchange({0x01, 0x42}), (std::vector<Answer>{{0xFF, true}, {0x41, true}}))
        << "a new selection starts unmuted";
}

TEST_F(SioCtrl, TheCardsFlagSurvivesDeselectInItsParkedRecordAndThePartialSectorDoesNot)
{
    ctrl(kSelectPort1);
    // Plants a card transfer in the middle of a sector. mc is the live record and mc_slots holds a
    // parked one for each slot; the differing bytes 0xAB and 0x11 show which sector buffer is
    // kept.
    sio::active_device = sio::DEVICE_CARD;
    sio::mc_slot = 0;
    sio::mc.state = 14;
    sio::mc.flag = 0x00;
    sio::mc.data[0] = 0xAB;
    sio::mc_slots[0].data[0] = 0x11;
    sio::mc_slots[0].state = 3;
    sio::mc_slots[1].state = 5;
    ctrl(0);
    // Deselect carries the live FLAG into slot 0 and leaves the FLAG of slot 1 alone, but it
    // zeroes the state of both slots, not just the one in use.
    EXPECT_EQ(sio::mc_slots[0].flag, 0x00);
    EXPECT_EQ(sio::mc_slots[1].flag, sio::kCardFlagFresh);
    EXPECT_EQ(sio::mc.state, 0);
    EXPECT_EQ(sio::mc_slots[0].state, 0);
    EXPECT_EQ(sio::mc_slots[1].state, 0);
    ctrl(kSelectPort1);
    // Addressing the card loads the parked record of the slot back into mc once the byte has
    // shifted, after 1,088 cycles. Parking the whole live record would have brought back 0xAB.
    send(0x81);
    advance(1088);
    EXPECT_EQ(sio::active_device, sio::DEVICE_CARD);
    EXPECT_EQ(sio::mc.flag, 0x00) << "the slot's FLAG is live again";
    EXPECT_EQ(sio::mc.data[0], 0x11) << "the partial sector is gone";
}

TEST_F(SioCtrl, CtrlBit13ChoosesTheCardSlot)
{
    // The value is a bit mask: 2 is bit 1, so slot 1 answers and slot 0 does not.
    answering_card_slots() = 2;
    EXPECT_EQ(exchange({0x81, 0x52}, kSelectPort2), (std::vector<Answer>{{0x7E, true}, {0xAD, true}}));
    EXPECT_EQ(exchange({0x81, 0x52}, kSelectPort1), (std::vector<Answer>{{0xFF, false}, {0xFF, false}}))
        << "slot 0 is empty";
}

TEST_F(SioCtrl, APadAddressParksACardTransferThatLostTheBus)
{
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    // The live transfer belongs to slot 1 while port 1, whose card is slot 0, is selected. Parking
    // must follow mc_slot and not the selected port.
    sio::mc_slot = 1;
    sio::mc.state = 10;
    EXPECT_EQ(exchange_byte(0x01), (Answer{0xFF, true}));
    EXPECT_EQ(sio::mc_slots[1].state, 10) << "parked in its own slot";
    EXPECT_EQ(sio::mc.state, 0);
    EXPECT_EQ(sio::active_device, sio::DEVICE_PAD);
    u64 pace_state[16];
    sio_get_pace_state(pace_state);
    EXPECT_EQ(pace_state[14], 1u) << "a pad address shifted during the card's data phase";
}

TEST_F(SioCtrl, SerialPort1RegistersAreStoredOnly)
{
    sio_write(0x1F801058, 0x1234);
    sio_write(0x1F80105A, 0xFFFF);
    sio_write(0x1F80105E, 0x00A0);
    EXPECT_EQ(sio_read(0x1F801058), 0x1234u);
    // 0xFFFF reads back without 0x0050, which is bits 4 and 6, the acknowledge and reset commands.
    // Bit 6 resets nothing here: the 0x1234 written before it is still there.
    EXPECT_EQ(sio_read(0x1F80105A), 0xFFAFu);
    EXPECT_EQ(sio_read(0x1F80105E), 0x00A0u);
    EXPECT_EQ(sio_read(0x1F801050), 0u);
    EXPECT_EQ(sio_read(0x1F801054), 0u);
    EXPECT_EQ(sio_read(0x1F80104C), 0u);
    EXPECT_EQ(sio_peek_stat(), 0x0005) << "port 0 untouched";
}

} // namespace
