// The serial port's read-outs for the debug server: the byte and interrupt rings, the pacing
// record, the freeze record and the reference models' liveness.
#include <cstdlib>

#include "sio_harness.h"

namespace {

using namespace sio_test;

// Runs short exchanges and compares the diagnostic read-outs with what those exchanges must have
// left. The rings hand back a pointer, a write index and a running total; tests take the total
// beforehand and look for the difference, so earlier entries do not matter. Card states are
// planted directly where a transfer would take too long to clock.
class SioDiag : public SioHarness {};

TEST_F(SioDiag, EachExchangedByteLeavesOneTraceEntry)
{
    sio_connect_pad(0);
    const u32 before = sio_get_seq();
    (void)exchange({0x01, 0x42});
    const SioTraceEntry *ring = nullptr;
    u32 index = 0;
    ASSERT_EQ(sio_get_trace(&ring, &index), before + 2);
    ASSERT_NE(ring, nullptr);
    // The index names the next slot to write, so the last two entries lie just behind it. The mask
    // wraps the subtraction around the ring's start, which needs a power-of-two entry count.
    const SioTraceEntry &address = ring[(index - 2) & (SIO_TRACE_ENTRIES - 1)];
    const SioTraceEntry &command = ring[(index - 1) & (SIO_TRACE_ENTRIES - 1)];
    EXPECT_EQ(address.seq, before + 1);
    EXPECT_EQ(address.tx, 0x01);
    EXPECT_EQ(address.rx, 0xFF);
    EXPECT_EQ(address.device_before, sio::DEVICE_NONE);
    EXPECT_EQ(address.device_after, sio::DEVICE_PAD);
    EXPECT_EQ(address.ctrl, kSelectPort1);
    EXPECT_EQ(command.tx, 0x42);
    EXPECT_EQ(command.rx, 0x41);
    EXPECT_EQ(command.device_before, sio::DEVICE_PAD);
}

TEST_F(SioDiag, EachAckInterruptLeavesOneRingEntry)
{
    sio_connect_pad(0);
    u32 index = 0;
    const u32 before = sio_get_irq_ring(nullptr, &index);
    ctrl(kSelectPort1);
    send(0x01);
    // Exactly the cycle the interrupt is due: 1,088 for the byte plus the 170 recorded as
    // delay_low. One cycle fewer would find no new entry.
    advance(1258);
    const SioIrqEntry *ring = nullptr;
    ASSERT_EQ(sio_get_irq_ring(&ring, &index), before + 1);
    const SioIrqEntry &e = ring[(index - 1) & (SIO_IRQ_ENTRIES - 1)];
    // Ties the interrupt to the byte that caused it through the byte ring's sequence number.
    EXPECT_EQ(e.trace_seq, sio_get_seq());
    EXPECT_EQ(e.istat_before, 0u);
    EXPECT_EQ(e.istat_after, kIrqLine7);
    EXPECT_EQ(e.source, 2);
    EXPECT_EQ(e.delay_low, 170);
    EXPECT_EQ(e.device, (u32)sio::DEVICE_PAD);
}

TEST_F(SioDiag, ThePacingRecordShowsTheByteInFlight)
{
    ctrl(kSelectPort1);
    send(0x81);
    advance(88);
    u64 pace_state[16];
    sio_get_pace_state(pace_state);
    // Of the byte's 1,088 cycles 88 have passed, so value 3 is the 1,000 remaining. The owner is
    // already the card though the address has not finished shifting: it is settled when the byte
    // is sent.
    const u64 expected[16] = {1, 64, 1, 1000, 0, 0, 0, sio::OWNER_CARD, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pace_state[i], expected[i]) << "value " << i;
}

TEST_F(SioDiag, TheFreezeRecordTakesNullOutputs)
{
    // The transfer is parked in slot 1 and not live, so the read-out has to look beyond the
    // current record.
    sio::mc_slots[1].state = 4;
    s32 card_active = 0;
    u16 stat_value = 0;
    sio_get_freeze_diag(nullptr, nullptr, &stat_value, nullptr, &card_active);
    EXPECT_EQ(card_active, 1) << "a parked transfer counts";
    EXPECT_EQ(stat_value, 0x0005);
}

TEST_F(SioDiag, TheReferenceModelsAreLiveWhileTheyHoldProtocolState)
{
    int pad_live = -1, card_live = -1;
    EXPECT_EQ(sio_source_fsm_live(&pad_live, &card_live), 0) << "no model";
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad", 1);
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    sio_init();
    sio_connect_pad(0);
    EXPECT_EQ(sio_source_fsm_live(&pad_live, &card_live), 0) << "idle";
    ctrl(kSelectPort1);
    send(0x01);
    // No time has passed since the send; writing the pad address is enough to make the pad's side
    // live.
    EXPECT_EQ(sio_source_fsm_live(&pad_live, &card_live), 1);
    EXPECT_EQ(pad_live, 1) << "the selection belongs to the pad";
    EXPECT_EQ(card_live, 0);
    ctrl(0);
    // Planted after the deselect, because a deselect clears the state of both parked records and
    // would wipe it out.
    sio::mc_slots[0].state = 7;
    EXPECT_EQ(sio_source_fsm_live(&pad_live, &card_live), 1);
    EXPECT_EQ(pad_live, 0);
    EXPECT_EQ(card_live, 1);
}

TEST_F(SioDiag, AStatusChangeIsTracedOnceWhenFirstSeen)
{
    (void)stat();
    (void)stat();
    sio_connect_pad(0);
    ctrl(kSelectPort1);
    send(0x01);
    (void)stat();
    std::vector<u32> seen;
    for (const TraceCall &c : trace_calls())
        if (c.type == sio::TRACE_STAT_CHANGE)
            seen.push_back(c.type);
    // The first read reports the idle status, the second sees the same value and adds nothing, and
    // the third reports the change made by the byte in flight.
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
