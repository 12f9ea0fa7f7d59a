// The controller's ports, FIFOs and interrupts, driven through the port harness with a clock the
// tests move: what the status port shows, how the FIFOs fill and drain, when a set interrupt type
// reaches the interrupt controller, how the acknowledge and the command queue interact, and the
// service time the scheduler is given.
#include <cstring>

#include "cdrom_harness.h"

namespace {

using namespace cdrom_test;

class CdromPorts : public CdromHarness {};

TEST_F(CdromPorts, StatusWithEverythingEmptyShowsBothParameterBitsAndTheIndex)
{
    // With the parameter FIFO empty, bit 3 (empty) and bit 4 (room left) are both set, which makes
    // 0x18. The low two bits repeat the index, so index 2 reads 0x1A.
    for (u8 bank = 0; bank < 4; ++bank) {
        select(bank);
        EXPECT_EQ(status(), 0x18 | bank) << "index " << int(bank);
    }
    select(7);
    EXPECT_EQ(status(), 0x18 | 3) << "the index keeps two bits";
}

TEST_F(CdromPorts, ASeventeenthParameterIsDroppedAndSixteenClearStatusBit4)
{
    select(0);
    for (u8 i = 0; i < 16; ++i) {
        EXPECT_NE(status() & 0x10, 0) << "before parameter " << int(i);
        cdrom_write(kPort2, i, 1);
        EXPECT_EQ(status() & 0x08, 0);
    }
    EXPECT_EQ(status() & 0x10, 0);
    // 0xEE is none of the values 0 to 15 already written, so the history check below would show it
    // if it had replaced one of them.
    cdrom_write(kPort2, 0xEE, 1);
    EXPECT_EQ(cdrom::param_count, 16);

    // The index is still 0, which makes port 1 the command port. The history keeps its own record
    // of the parameters, so they can be checked after the command has emptied the FIFO.
    cdrom_write(kPort1, 0x19, 1);
    const CdromCommandHistoryEntry *history = nullptr;
    const u64 n = cdrom_debug_get_command_history(&history);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(history[0].param_count, 16);
    for (u8 i = 0; i < 16; ++i)
        EXPECT_EQ(history[0].params[i], i);
    EXPECT_EQ(status() & 0x18, 0x18) << "the command empties the parameter FIFO";
}

TEST_F(CdromPorts, TheResponsePortPastItsEndReadsZeroAndStaysPut)
{
    send(0x01);
    EXPECT_NE(status() & 0x20, 0);
    EXPECT_EQ(cdrom_read(kPort1), 0x10u) << "no disc: the shell-open status";
    EXPECT_EQ(status() & 0x20, 0);
    EXPECT_EQ(cdrom_read(kPort1), 0u);
    EXPECT_EQ(cdrom_read(kPort1), 0u);
    EXPECT_EQ(status() & 0x20, 0);
    // Three reads moved the position only once, so a read past the end does not advance it.
    EXPECT_EQ(cdrom::response_read, 1);
}

TEST_F(CdromPorts, TheFlagRegisterReadsWithItsTopBitsSetAndTheEnableAsStored)
{
    send(0x01);
    select(1);
    EXPECT_EQ(cdrom_read(kPort3), 0xE3u);
    select(0);
    EXPECT_EQ(cdrom_read(kPort3), 0x1Fu);
    select(1);
    // 0xFA & 0x1F is 0x1A. Port 3 shows the enable at index 2 as it does at index 0, with the top
    // three bits clear, unlike the flag register, which reads 0xE0 | type.
    cdrom_write(kPort2, 0xFA, 1);
    select(2);
    EXPECT_EQ(cdrom_read(kPort3), 0x1Au) << "the enable keeps five bits";
    EXPECT_EQ(cdrom_read(0x1F801804), 0u) << "outside the four ports";
}

TEST_F(CdromPorts, TypesOtherThanDataReadyReachTheInterruptControllerFiveThousandCyclesLater)
{
    // Moving the clock first separates the moment of the raise from the delay: it must come at
    // cycle 6,234, not at 5,000.
    advance(1234);
    send(0x01);
    EXPECT_TRUE(raises().empty());
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 5'000u);
    advance(4'999);
    EXPECT_TRUE(raises().empty());
    advance(1);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].line, 2);
    EXPECT_EQ(raises()[0].detail, 3);
    EXPECT_EQ(raises()[0].cycle, 1'234u + 5'000u);
    EXPECT_NE(i_stat & 4, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), cdrom::kNothingDue) << "raised once: nothing more is due";
    advance(100'000);
    EXPECT_EQ(raises().size(), 1u);
}

// The probe is a plain function, so the tests steer it through this variable. It outlives each
// test's fixture, so a test that sets it must clear it before ending.
bool s_in_handler = false;
int in_handler() { return s_in_handler ? 1 : 0; }

TEST_F(CdromPorts, InsideTheExceptionHandlerARaiseWaitsAtMostOneFrameAfterItsPresentation)
{
    s_in_handler = true;
    cdrom_set_exception_probe(in_handler);
    send(0x01);
    // The presentation falls at 5,000 and the frame lasts 564,480 cycles, so this stops at
    // 569,479, one cycle before the raise is forced.
    advance(5'000 + 564'479);
    EXPECT_TRUE(raises().empty());
    advance(1);
    EXPECT_EQ(raises().size(), 1u) << "raised inside the handler once the frame has passed";
    s_in_handler = false;
}

TEST_F(CdromPorts, LeavingTheExceptionHandlerLetsAHeldRaiseThroughAtTheNextAdvance)
{
    s_in_handler = true;
    cdrom_set_exception_probe(in_handler);
    send(0x01);
    // This is past the presentation at 5,000 but far short of the forced raise at 569,480, so only
    // leaving the handler can explain the raise below.
    advance(20'000);
    EXPECT_TRUE(raises().empty());
    s_in_handler = false;
    advance(1);
    EXPECT_EQ(raises().size(), 1u);
}

TEST_F(CdromPorts, AMaskedTypeStaysSetAndIsRaisedAtTheNextAdvanceAfterItIsEnabled)
{
    select(1);
    cdrom_write(kPort2, 0x00, 1);
    send(0x01);
    advance(50'000);
    EXPECT_TRUE(raises().empty());
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), cdrom::kNothingDue) << "masked: no raise is due";
    select(1);
    cdrom_write(kPort2, 0x1F, 1);
    EXPECT_TRUE(raises().empty()) << "enabling alone raises nothing";
    // The answer is 0 and not kNothingDue, because the 5,000 cycles ran out while the type was
    // masked. The raise is overdue and waits only for the next advance.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0u);
    advance(1);
    EXPECT_EQ(raises().size(), 1u);
}

TEST_F(CdromPorts, AcknowledgingPartOfTheTypeKeepsTheRestTheLatchAndTheQueuedCommand)
{
    send(0x01);
    advance(5'000);
    ASSERT_EQ(raises().size(), 1u);
    send(0x0F); // written while type 3 is unacknowledged: queued
    EXPECT_NE(status() & 0x80, 0);

    // Clearing bit 0 of type 3 leaves 2, so the flag register reads 0xE0 | 2 = 0xE2. A flag that
    // is not zero keeps the queue waiting.
    ack(0x01);
    select(1);
    EXPECT_EQ(cdrom_read(kPort3), 0xE2u);
    EXPECT_NE(status() & 0x80, 0) << "the queued command still waits";
    EXPECT_EQ(cdrom::cdrom_intc_request_latched, 1u);
    advance(20'000);
    EXPECT_EQ(raises().size(), 1u) << "the latch holds: no second raise";
}

TEST_F(CdromPorts, ACommandWrittenDuringAnUnacknowledgedInterruptRunsAtTheAcknowledgeThatClearsTheFlag)
{
    send(0x01);
    // Read before the acknowledge, because the queued command's answer comes through the same
    // response port.
    const std::vector<u8> first = response_bytes();
    advance(777);
    send(0x0F);
    EXPECT_NE(status() & 0x80, 0);
    EXPECT_EQ(cdrom::queued_cmd.cmd, 0x0F);
    advance(100'000);
    EXPECT_NE(status() & 0x80, 0) << "time alone does not run it while the flag is set";

    ack(0x1F);
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(take_reply(), (Reply{3, {0x10, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(first, (std::vector<u8>{0x10}));
}

TEST_F(CdromPorts, AnAcknowledgeWithBit6EmptiesTheParameterFifo)
{
    select(0);
    cdrom_write(kPort2, 1, 1);
    cdrom_write(kPort2, 2, 1);
    EXPECT_EQ(status() & 0x08, 0);
    // 0x40 carries none of the five type bits, so only the parameter FIFO is affected.
    ack(0x40);
    EXPECT_EQ(status() & 0x18, 0x18);
}

TEST_F(CdromPorts, WithIMaskBit2ClearNothingIsEverDue)
{
    send(0x01); // an interrupt waiting for its presentation
    ack();
    send(0x1E); // and a second response waiting
    EXPECT_EQ(cdrom_cycles_to_irq(~4u), cdrom::kNothingDue);
    // The raise of the first response, 5,000 cycles away, is nearer than the second response.
    // After the acknowledge below only the second response is left, and since the clock has not
    // moved its full 30,000,000 cycles remain.
    EXPECT_EQ(cdrom_cycles_to_irq(4u), 5'000u);
    ack();
    EXPECT_EQ(cdrom_cycles_to_irq(~4u), cdrom::kNothingDue);
    EXPECT_EQ(cdrom_cycles_to_irq(4u), 30'000'000u);
}

TEST_F(CdromPorts, ASecondResponseThatIsDueWaitsForTheFlagAndIsNotReportedAsDueMeanwhile)
{
    send(0x1A); // GetID: second response after 33,868 cycles
    advance(40'000);
    EXPECT_EQ(flag(), 3) << "the first response is still unacknowledged";
    // At 40,000 cycles the second response is overdue, but only an acknowledge can release it, not
    // time, so nothing is reported as due.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), cdrom::kNothingDue);
    ack();
    EXPECT_EQ(take_reply().type, 5) << "the acknowledge lets the due second response through";
}

TEST_F(CdromPorts, TheAudioVolumesAreStagedByteByByteAndAppliedTogether)
{
    select(2);
    cdrom_write(kPort2, 0x11, 1); // left to left
    cdrom_write(kPort3, 0x22, 1); // left to right
    select(3);
    cdrom_write(kPort2, 0x44, 1); // right to left
    cdrom_write(kPort1, 0x33, 1); // right to right
    // The order is left to left, left to right, right to left, right to right, so these values
    // pass each channel straight through.
    const u8 unity[4] = {0x80, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(cdrom::cd_decode_vol, unity, 4), 0);
    cdrom_write(kPort3, 0x01, 1);
    EXPECT_EQ(std::memcmp(cdrom::cd_decode_vol, unity, 4), 0) << "only bit 5 applies";
    cdrom_write(kPort3, 0x20, 1);
    const u8 applied[4] = {0x11, 0x22, 0x44, 0x33};
    EXPECT_EQ(std::memcmp(cdrom::cd_decode_vol, applied, 4), 0);
}

TEST_F(CdromPorts, TheDataPortReadsTheSectorThatTheRequestRegisterLoaded)
{
    cdrom::SectorSlot &slot = cdrom::s_sector_ring[0];
    const u8 bytes[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    std::memcpy(slot.data, bytes, 4);
    // A sector of four bytes lets four port reads drain the FIFO, after which status bit 6 drops.
    slot.size = 4;
    EXPECT_EQ(cdrom_read(kPort2), 0u) << "no data without the request bit";
    EXPECT_EQ(status() & 0x40, 0);

    select(0);
    cdrom_write(kPort3, 0x80, 1);
    EXPECT_NE(status() & 0x40, 0);
    for (u8 b : bytes)
        EXPECT_EQ(cdrom_read(kPort2), b);
    EXPECT_EQ(status() & 0x40, 0);
    EXPECT_EQ(cdrom_read(kPort2), 0u);

    select(0);
    cdrom_write(kPort3, 0x00, 1);
    EXPECT_EQ(cdrom::s_data_fifo.size, 0);
}

TEST_F(CdromPorts, AnEmptyDataFifoWhileTheRingHoldsASectorCountsAStarvation)
{
    // The sector sits in slot 5 while the FIFO loads from slot 0, so a request finds nothing
    // although the ring is not empty.
    cdrom::s_sector_ring[5].size = 2048;
    CdromDebugState before{}, after{};
    cdrom_debug_snapshot(&before);
    status();
    cdrom_read(kPort2);
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(after.ring_starved, before.ring_starved) << "no data requested";
    select(0);
    cdrom_write(kPort3, 0x80, 1); // slot 0, the one to load, is empty
    status();
    cdrom_read(kPort2);
    cdrom_debug_snapshot(&after);
    // The same status poll and data read added nothing before the request bit was set.
    EXPECT_EQ(after.ring_starved, before.ring_starved + 2);
}

} // namespace
