// The controller's diagnostics: the trace ring and its wrap, what a port access records and
// when, the command history of queued and executed commands, the debug snapshot and the netplay
// CD bisect line.
#include <cstring>
#include <string>

#include "cdrom_discs.h"
#include "cdrom_harness.h"

namespace {

using namespace cdrom_test;

// Checks the diagnostics by making port accesses and commands, then reading back the trace ring,
// the command history, the snapshot and the bisect line. Both rings return a running total rather
// than a fill level, and an entry's slot is its sequence number masked with the ring size minus
// one. The helpers hand out references into the live rings, not copies. Tests that need absolute
// slots or counts clear the ring first.
class CdromTrace : public CdromHarness {
protected:
    // Needs at least one record since the last clear: with a total of 0 the index would wrap round
    // to the ring's final slot. The reference shows its record only until the ring comes round to
    // that slot again.
    static const CdromTraceEntry &last_trace()
    {
        const CdromTraceEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_trace(&ring);
        return ring[(n - 1) & (CDROM_TRACE_ENTRIES - 1)];
    }

    // Lists the entries oldest first, which holds while no more commands were recorded than the
    // ring has slots; after a wrap, early sequence numbers would lead to newer entries.
    static std::vector<const CdromCommandHistoryEntry *> history()
    {
        const CdromCommandHistoryEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_command_history(&ring);
        std::vector<const CdromCommandHistoryEntry *> out;
        for (u64 s = 0; s < n; ++s)
            out.push_back(&ring[s & (CDROM_COMMAND_HISTORY_ENTRIES - 1)]);
        return out;
    }
};

TEST_F(CdromTrace, TheRingWrapsAndKeepsCountingItsSequence)
{
    cdrom_debug_clear_trace();
    // One more record than the 65,536 slots: the last, sequence 65,536, overwrites slot 0, while
    // slot 1 still holds sequence 1.
    for (int i = 0; i < 65'537; ++i)
        status();
    const CdromTraceEntry *ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65'537u);
    EXPECT_EQ(ring[0].seq, 65'536u);
    EXPECT_EQ(ring[1].seq, 1u);
    EXPECT_EQ(ring[0].kind, 'R');
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 0u);
    // Clearing zeroes the entries as well as the total, so the old pointer now shows an empty
    // slot.
    EXPECT_EQ(ring[0].seq, 0u);
    EXPECT_EQ(ring[0].kind, 0);
}

// The ring records while any reader asks for it, and nothing once the last one withdraws.
TEST_F(CdromTrace, TheRingRecordsOnlyWhileAReaderAsksForIt)
{
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 0);
    EXPECT_EQ(cdrom_trace_recording(), 0);
    cdrom_debug_clear_trace();
    status();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u) << "no reader asked";
    cdrom_trace_ask(CDROM_TRACE_FOR_CAPTURE, 1);
    status();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 1u);
    // The debugger asks before the capture withdraws. Requests are kept per reader, so the
    // capture's withdrawal does not stop the recording that the debugger still wants.
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 1);
    cdrom_trace_ask(CDROM_TRACE_FOR_CAPTURE, 0);
    status();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 2u) << "the other reader still asks";
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 0);
    status();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 2u);
    EXPECT_EQ(cdrom_trace_recording(), 0);
    // Puts the debugger's request back, so the ring records again when the test ends.
    cdrom_trace_ask(CDROM_TRACE_FOR_DEBUGGER, 1);
}

TEST_F(CdromTrace, AReadIsRecordedAfterItAndAWriteBeforeIt)
{
    psx_cycle_count = 4242;
    send(0x01);
    EXPECT_EQ(cdrom_read(kPort1), 0x10u);
    // Stays valid after the write below, since the next record goes into the next slot.
    const CdromTraceEntry &r = last_trace();
    EXPECT_EQ(r.kind, 'R');
    EXPECT_EQ(r.addr, kPort1);
    EXPECT_EQ(r.val, 0x10u);
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.resp_read, 1) << "the read has moved the response position";
    EXPECT_EQ(r.cycle, 4242u);

    cdrom_write(kStatusPort, 0x02, 4);
    const CdromTraceEntry &w = last_trace();
    EXPECT_EQ(w.kind, 'W');
    EXPECT_EQ(w.addr, kStatusPort);
    EXPECT_EQ(w.val, 0x02u);
    EXPECT_EQ(w.index, 0) << "recorded before the index changed";
    EXPECT_EQ(cdrom::index_reg, 2);
}

TEST_F(CdromTrace, AQueuedThenExecutedCommandLeavesAQueuedAndAnExecutedEntry)
{
    // This reply is left unacknowledged, so the controller is busy when 0x19 arrives and queues
    // it. The acknowledge 900 cycles later lets it execute, which gives the 'Q' and 'C' entries
    // their different cycles. Entry 0 belongs to this first command.
    send(0x01);
    advance(100);
    send(0x19, {0x20});
    const u64 queued_at = psx_cycle_count;
    advance(900);
    ack();
    const auto entries = history();
    ASSERT_EQ(entries.size(), 3u);
    const CdromCommandHistoryEntry &q = *entries[1], &c = *entries[2];
    EXPECT_EQ(q.kind, 'Q');
    EXPECT_EQ(c.kind, 'C');
    EXPECT_EQ(q.cmd, 0x19);
    EXPECT_EQ(c.cmd, 0x19);
    EXPECT_EQ(q.cycle, queued_at);
    EXPECT_EQ(c.cycle, queued_at + 900);
    EXPECT_EQ(q.param_count, 1);
    EXPECT_EQ(c.param_count, 1);
    EXPECT_EQ(q.params[0], 0x20);
    EXPECT_EQ(c.params[0], 0x20);
    EXPECT_EQ(q.irq_flag, 3);
    EXPECT_EQ(q.response_count, 1) << "the queued entry holds the response as it stood";
    EXPECT_EQ(c.response_count, 4) << "the executed entry holds the command's first response";
    const u8 version[4] = {0x94, 0x09, 0x19, 0xC0};
    EXPECT_EQ(std::memcmp(c.response, version, 4), 0);
}

TEST_F(CdromTrace, HistoryEntriesAreZeroedAndTheirCountsClamped)
{
    u8 params[40];
    for (int i = 0; i < 40; ++i)
        params[i] = (u8)(i + 1);
    cdrom_debug_clear_command_history();
    // Fills the slot with ones so that any byte the recorder fails to clear shows up. The clear
    // before it makes slot 0 the next one written.
    std::memset(&cdrom::command_history[0], 0xFF, sizeof cdrom::command_history[0]);
    cdrom::record_command_history('C', 0x02, params, 40);
    const CdromCommandHistoryEntry &e = cdrom::command_history[0];
    EXPECT_EQ(e.param_count, 16);
    EXPECT_EQ(e.params[15], 16);
    EXPECT_EQ(e.cdda_play.valid, 0) << "zeroed before it is filled";

    std::memset(&cdrom::command_history[1], 0xFF, sizeof cdrom::command_history[1]);
    // Negative counts must become 0 before anything is copied; used as a length, -3 or -4 would
    // run far outside the arrays.
    cdrom::response_count = -4;
    cdrom::record_command_history('Q', 0x02, params, -3);
    const CdromCommandHistoryEntry &z = cdrom::command_history[1];
    EXPECT_EQ(z.param_count, 0);
    EXPECT_EQ(z.response_count, 0);
    for (u8 b : z.params)
        EXPECT_EQ(b, 0);
    for (u8 b : z.response)
        EXPECT_EQ(b, 0);
}

TEST_F(CdromTrace, EachStepOfAnInterruptIsTraced)
{
    send(0x01);
    advance(5'000);
    std::string kinds;
    const CdromTraceEntry *ring = nullptr;
    const u64 n = cdrom_debug_get_trace(&ring);
    for (u64 s = 0; s < n; ++s)
        if (ring[s].kind != 'R' && ring[s].kind != 'W')
            kinds += (char)ring[s].kind;
    EXPECT_EQ(kinds, "NCIF");
}

TEST_F(CdromTrace, OnlyTheFireReportsADueFlagThatIsMasked)
{
    select(1);
    // At index 1 this port is the interrupt enable mask; 0 masks every type.
    cdrom_write(kPort2, 0, 1);
    cdrom::set_irq(1); // data ready: presented at once
    cdrom::present_cdrom_irq();
    EXPECT_EQ(last_trace().kind, 'I');
    // Firing a masked interrupt leaves a lower-case 'f' with the flag's type, in place of the 'F'
    // of a raised one, and nothing reaches the CPU.
    cdrom::fire_cdrom_irq();
    EXPECT_EQ(last_trace().kind, 'f');
    EXPECT_EQ(last_trace().val, 1u);
    EXPECT_TRUE(raises().empty());
}

TEST_F(CdromTrace, TheSnapshotShowsTheControllerAndIgnoresNull)
{
    cdrom_debug_snapshot(nullptr);
    mount(make_cue_disc(dir(), 1));
    command(0x0E, {0x80});
    command(0x02, {0x00, 0x02, 0x16});
    command(0x0D, {0x01, 0x02});
    // Sent without taking the reply, so the snapshot catches the command half done: its first
    // response still flagged (3) and its second phase pending.
    send(0x15);
    CdromDebugState s;
    // A field that the snapshot leaves unwritten would keep 0xAB and fail its check.
    std::memset(&s, 0xAB, sizeof s);
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.has_disc, 1);
    EXPECT_EQ(s.stat, 0x42);
    EXPECT_EQ(s.mode, 0x80);
    EXPECT_EQ(s.irq_flag, 3);
    EXPECT_EQ(s.seek_min, 0);
    EXPECT_EQ(s.seek_sec, 2);
    // The snapshot gives the target in decimal: the BCD byte 0x16 reads as 16.
    EXPECT_EQ(s.seek_sect, 16);
    EXPECT_EQ(s.read_msf[2], 16);
    EXPECT_EQ(s.filter_file, 1);
    EXPECT_EQ(s.filter_channel, 2);
    EXPECT_EQ(s.pending_cmd, 0x15);
    EXPECT_EQ(s.pending_active, 1);
    EXPECT_EQ(s.pending_delay, 1'806'336);
    EXPECT_EQ(s.pending_phase, 1);
    EXPECT_EQ(s.irq_present_delay, 5'000);
    EXPECT_EQ(s.response_count, 1);
    EXPECT_EQ(s.disc_speed_divisor, 1);
    EXPECT_EQ(s.read_hold_cycles, 0u);
    EXPECT_EQ(s.int1_pending_now, 0);
    EXPECT_EQ(s.last_sector_lba, -1);
}

TEST_F(CdromTrace, TheBisectLineNamesTheCommandItsParametersAndTheDriveState)
{
    mount(make_cue_disc(dir(), 10));
    command(0x02, {0x00, 0x02, 0x16});
    send(0x14, {0x03});
    const u8 params[1] = {0x03};
    char line[512];
    psx_cycle_count = 99;
    cdrom::cd_bisect_format(line, sizeof line, "ISSUE", 0x14, params, 1);
    // Command and parameters come from the arguments, the rest from live state. Track 3 starts at
    // LBA 200; 200 + 150 = 350 = 4 x 75 + 50, so the reply after the status is 00:04.
    EXPECT_EQ(std::string(line),
              "quillfern: rb cd-cmd ISSUE sim=0 cyc=99 csv=0 cmd=14 n=1 params=03 stat=02 rn=3 resp=02,00,04 "
              "irq_f=03 mode=00 reading=0 pend=0/0 pend_cmd=00 seek=00:02:16 lba=16 rMSF=00:00:00 tracks=0 "
              "td_lba=200 resim=0\n");
    // A null parameter pointer is accepted with a count of 0 and prints as "-". For 0x13 the line
    // gives the track count and leaves td_lba at -1; for 0x14 it is the other way round, with
    // tracks at 0.
    cdrom::cd_bisect_format(line, sizeof line, "DONE", 0x13, nullptr, 0);
    EXPECT_NE(std::string(line).find("params=- "), std::string::npos);
    EXPECT_NE(std::string(line).find("tracks=10 td_lba=-1"), std::string::npos);
}

} // namespace
