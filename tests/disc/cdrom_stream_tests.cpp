// The read stream through the ports: when the first and the following sectors arrive at each
// speed and in each accelerated mode, what a slot holds in each mode, data ready held back while
// the guest has not acknowledged, the FIFO following a running DMA, the XA filter and end of
// file, and what closing keeps. Times are worked out by hand from the drive's rules: a sector
// period of 451,584 cycles (225,792 at double speed), the first sector two periods after the
// seek, a seek of at least 20,000 cycles plus 2,475,904 from a paused drive.
#include "cdrom_read_harness.h"
#include "test_support.h"

namespace {

using namespace cdrom_test;

// Works on the harness's emulated drive through its ports and looks into the drive's diagnostics
// to see what the ports do not show. The helpers read the newest timing, trace and history
// entries, so they have to be called before later sectors add more.
class CdromStream : public CdromRead {
protected:
    void TearDown() override
    {
        // The instant rate outlives a test, and the period test leaves it at 1. The accelerated
        // tests count on the default of 32, which gives 17,640 cycles a sector.
        cdrom_set_instant_rate(32);
        CdromRead::TearDown();
    }

    void mount_cue() { mount(make_cue_disc(dir(), 1)); }

    static const CdromTimingEntry &record(u64 seq)
    {
        // One entry is shared by all calls, so a reference from an earlier call shows the newer
        // record. Clearing it first keeps a refused record from showing the previous one's values.
        static CdromTimingEntry e;
        e = CdromTimingEntry{};
        EXPECT_EQ(cdrom_timing_record(seq, &e), 1) << "record " << seq;
        return e;
    }

    static const CdromTraceEntry *last_trace_of(u8 kind)
    {
        const CdromTraceEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_trace(&ring);
        // The trace count keeps growing while the entries sit in a ring, so the mask turns a
        // sequence number into a slot; this needs a ring size that is a power of two. Going down
        // from the newest entry makes the first match the latest one.
        for (u64 s = n; s-- > 0;)
            if (ring[s & (CDROM_TRACE_ENTRIES - 1)].kind == kind)
                return &ring[s & (CDROM_TRACE_ENTRIES - 1)];
        return nullptr;
    }

    // Counts back from the newest entry, 0 being the newest. At least back + 1 sectors must be in
    // the history, or the subtraction wraps below zero.
    static const CdromSectorHistoryEntry &history_entry(u64 back = 0)
    {
        const CdromSectorHistoryEntry *ring = nullptr;
        const u64 n = cdrom_debug_get_sector_history(&ring);
        return ring[(n - 1 - back) & (CDROM_SECTOR_HISTORY_ENTRIES - 1)];
    }
};

TEST_F(CdromStream, TheFirstSectorWaitsForTheSeekAndThePausedDriveThenOneComesEachPeriod)
{
    mount_cue();
    EXPECT_EQ(read_at(0x00, 0x02, 0x16), (Reply{3, {0x02}}));
    // Two periods, a 20,000-cycle seek and the surcharge of the drive paused since the reset.
    EXPECT_TRUE(flag_set_after(903'168 + 20'000 + 2'475'904));
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
    EXPECT_EQ(cdrom_get_delivered_lba(), 16);
    // The first reply has to be taken before this period runs out: with its interrupt
    // unacknowledged, the second sector's data ready would be held back.
    EXPECT_TRUE(flag_set_after(kSinglePeriod));
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
    request_data(true);
    // Asking for 4,096 bytes also checks that the port gives nothing beyond the sector's 2,048.
    EXPECT_EQ(port_bytes(4096), sector_data(17));
}

TEST_F(CdromStream, AReadAfterACompletedSeekSeeksBrieflyAndAfterAPauseAgainPaysThePausedSurcharge)
{
    mount_cue();
    command(0x02, {0x00, 0x02, 0x16});
    command(0x15);
    EXPECT_EQ(next_reply(), (Reply{2, {0x02}}));
    // The completed seek ended the paused state, so this read pays the shortest seek and no
    // surcharge. Sixteen sectors is still near enough for the 20,000-cycle minimum.
    EXPECT_EQ(read_at(0x00, 0x02, 0x32), (Reply{3, {0x02}})) << "16 sectors on";
    EXPECT_TRUE(flag_set_after(903'168 + 20'000));
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
    EXPECT_EQ(command(0x09), (Reply{3, {0x02}}));
    EXPECT_EQ(next_reply(), (Reply{2, {0x02}}));
    read_at(0x00, 0x02, 0x48); // 16 sectors on from the sector delivered before the Pause
    EXPECT_EQ(cdrom::read_delay, 903'168 + 20'000 + 2'475'904);
    EXPECT_TRUE(flag_set_after(903'168 + 20'000 + 2'475'904));
    EXPECT_EQ(cdrom_get_delivered_lba(), 48);
}

// One drive setting and the time it should give between two sectors. Divisor 0 selects instant
// mode; the rate is given as passed to the setter, before it is limited to 1 to 4,096.
struct PeriodCase {
    const char *what;
    int divisor;
    int instant_rate;
    u8 mode;
    u32 period;
};

TEST_F(CdromStream, TheSectorPeriodFollowsSpeedDivisorInstantRateAndRealTimeModes)
{
    mount_cue();
    // Instant periods are 564,480 cycles divided by the rate: 17,640 at 32 and 564,480 at 1. At
    // 4,096 the result would be 137, so the floor of 500 applies. Divisor 2 halves the
    // double-speed period of 225,792 to 112,896.
    const PeriodCase cases[] = {
        {"real speed", 1, 32, 0x00, kSinglePeriod},
        {"double speed", 1, 32, 0x80, kDoublePeriod},
        {"divisor 2 at double speed", 2, 32, 0x80, 112'896},
        {"instant mode at the default rate", 0, 32, 0x00, 17'640},
        {"instant rate 0 becomes 1", 0, 0, 0x00, 564'480},
        {"instant rate 5,000 becomes 4,096 and meets the floor", 0, 5'000, 0x00, 500},
        {"whole-sector reads are accelerated", 0, 32, 0x20, 17'640},
        {"XA-ADPCM mode ignores the divisor", 2, 32, 0xC0, kDoublePeriod},
        {"the XA filter ignores instant mode", 0, 32, 0x08, kSinglePeriod},
    };
    for (const PeriodCase &c : cases) {
        cdrom_init(nullptr);
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.instant_rate);
        read_at(0x00, 0x02, 0x16, c.mode);
        // The first sector's wait includes the seek, so the period is measured from its arrival to
        // the second sector's.
        ASSERT_EQ(next_reply().type, 1) << c.what;
        EXPECT_TRUE(flag_set_after(c.period)) << c.what;
        EXPECT_EQ(take_reply().type, 1) << c.what;
    }
    cdrom_set_instant_rate(5'000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4'096);
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
}

TEST_F(CdromStream, ReadNAtThePositionBeingReadOnlyAcknowledges)
{
    mount_cue();
    read_at(0x00, 0x02, 0x16);
    EXPECT_EQ(next_reply(), (Reply{1, {0x22}}));
    request_data(true);
    port_bytes(100);
    const s32 delay = cdrom::read_delay;
    // Whole copies of the ring and the partly read FIFO, so that a reload or a restart of the
    // sector in either shows up as a difference.
    std::vector<u8> ring(sizeof cdrom::s_sector_ring), fifo(sizeof cdrom::s_data_fifo);
    std::memcpy(ring.data(), cdrom::s_sector_ring, ring.size());
    std::memcpy(fifo.data(), &cdrom::s_data_fifo, fifo.size());
    command(0x02, {0x00, 0x02, 0x17}); // the next sector of the stream
    // Taken after the Setloc, whose own acknowledgement would otherwise be counted with the
    // ReadN's.
    const u32 generation = cdrom::cdrom_irq_generation;
    EXPECT_EQ(command(0x06), (Reply{3, {0x22}}));
    EXPECT_EQ(cdrom::cdrom_irq_generation, generation + 1) << "one interrupt type set";
    EXPECT_EQ(command(0x1B), (Reply{3, {0x22}})) << "no Setloc: the same stream";
    // An unchanged countdown shows that neither command restarted the wait for sector 17.
    EXPECT_EQ(cdrom::read_delay, delay);
    EXPECT_EQ(std::memcmp(ring.data(), cdrom::s_sector_ring, ring.size()), 0);
    EXPECT_EQ(std::memcmp(fifo.data(), &cdrom::s_data_fifo, fifo.size()), 0);
}

TEST_F(CdromStream, SectorsArrivingDuringAnUnacknowledgedInterruptHoldBackOneDataReady)
{
    mount_cue();
    read_at(0x00, 0x02, 0x16);
    // No sector has arrived yet, so the total is the number that sector 16's record will get; 17
    // and 18 follow it.
    const u64 first = cdrom_timing_total();
    run_until_flag();
    ASSERT_EQ(flag(), 1);
    const u64 pended = cdrom::s_int1_pended, lost = cdrom::s_int1_lost, fires = cdrom_get_dataready_fires();
    const u32 generation = cdrom::cdrom_irq_generation;
    run(kSinglePeriod);
    // There is room for a single held-back data ready. Sector 17 takes it, and one period later 18
    // replaces it, which counts 17's as lost.
    EXPECT_EQ(cdrom::pending_dataready, 1);
    EXPECT_EQ(cdrom::s_int1_pended, pended + 1);
    EXPECT_EQ(cdrom::s_int1_lost, lost);
    run(kSinglePeriod);
    EXPECT_EQ(cdrom::s_int1_pended, pended + 2);
    EXPECT_EQ(cdrom::s_int1_lost, lost + 1);
    ASSERT_NE(last_trace_of('P'), nullptr);
    EXPECT_EQ(last_trace_of('P')->val, 18u) << "the sector whose data ready replaced the older one";
    EXPECT_EQ(cdrom::cdrom_irq_generation, generation) << "no interrupt while the first is unacknowledged";
    EXPECT_EQ(cdrom::s_ring_write, 3) << "all three sectors are in the ring";
    ack();
    EXPECT_TRUE(flag_set_after(500));
    EXPECT_EQ(take_reply(), (Reply{1, {0x22}}));
    EXPECT_EQ(cdrom_get_dataready_fires(), fires + 1);
    request_data(true);
    // The data request gives the newest sector, the one the delivered interrupt stands for. Sector
    // 17 was stored in the ring but never announced.
    EXPECT_EQ(port_bytes(4096), sector_data(18));

    EXPECT_EQ(record(first).flags, CDROM_TIMING_DATA | CDROM_TIMING_IRQ_ARMED | CDROM_TIMING_INTC_SEEN);
    EXPECT_EQ(record(first + 1).flags, CDROM_TIMING_DATA | CDROM_TIMING_PENDED | CDROM_TIMING_LOST);
    // This refers to the entry shared by all record() calls, so no other record may be fetched
    // until the last check below.
    const CdromTimingEntry &third = record(first + 2);
    EXPECT_EQ(third.flags, CDROM_TIMING_DATA | CDROM_TIMING_PENDED | CDROM_TIMING_IRQ_ARMED | CDROM_TIMING_INTC_SEEN);
    EXPECT_EQ(third.lba, 18);
    // The acknowledgement came in the same cycle as sector 18's arrival, so its delay is just the
    // 500 cycles between acknowledging and the next interrupt.
    EXPECT_EQ(third.irq_arm, third.buffer + 500);
    EXPECT_EQ(third.intc, third.buffer + 500);
}

TEST_F(CdromStream, DuringACdDmaTheFifoFollowsEachSectorWithoutAnInterrupt)
{
    enable_dma();
    mount_cue();
    read_at(0x00, 0x02, 0x16);
    run_until_flag();
    ASSERT_EQ(flag(), 1);
    // Sector 16 has already been recorded here, so its number is one less than the total.
    const u64 first = cdrom_timing_total() - 1;
    const u32 generation = cdrom::cdrom_irq_generation;
    request_data(true);
    // Three sectors of 512 words, 6,144 bytes: the transfer outlasts the sector in the FIFO and
    // has to wait for 17 and 18 to arrive.
    start_cd_dma(0x1000, 3 * 512);
    run(2 * kSinglePeriod + 1'000); // the third sector's words move within 1,000 cycles
    EXPECT_FALSE(cd_dma_busy());
    EXPECT_EQ(cdrom::cdrom_irq_generation, generation);
    // Sector 16's interrupt is still unacknowledged, yet nothing is held back: a sector that feeds
    // a running DMA asks for no data ready.
    EXPECT_EQ(cdrom::pending_dataready, 0);
    for (u32 i = 0; i < 3; ++i) {
        const std::vector<u8> ram(dma_ram().begin() + 0x1000 + i * 2048, dma_ram().begin() + 0x1000 + (i + 1) * 2048);
        EXPECT_EQ(ram, sector_data(16 + i)) << "sector " << 16 + i;
    }
    EXPECT_EQ(record(first + 1).flags, CDROM_TIMING_DATA | CDROM_TIMING_DMA);
    EXPECT_EQ(record(first + 2).flags, CDROM_TIMING_DATA | CDROM_TIMING_DMA);
}

// After 25 steps 441,000 cycles have passed, less than a real period of 451,584; after 26 it is
// 458,640, and the wait ends. One more step brings the sector at 476,280 cycles.
TEST_F(CdromStream, AnAcceleratedReadWaitsOneRealPeriodForAGuestThatNeverTakesItsSector)
{
    mount_cue();
    cdrom_set_speed(0);
    read_at(0x00, 0x02, 0x16);
    run_until_flag();
    ASSERT_EQ(flag(), 1);
    const u64 total = cdrom_timing_total();
    const u64 waits = cdrom::s_accel_consumer_waits;
    // Waits of one 17,640-cycle step each until 451,584 cycles have passed (26 of them), then
    // the step's own countdown: 27 steps.
    run(27 * 17'640 - 1);
    EXPECT_EQ(cdrom_timing_total(), total);
    run(1);
    EXPECT_EQ(cdrom_timing_total(), total + 1);
    EXPECT_EQ(cdrom::s_accel_consumer_waits, waits + 26);
    // The wait gives the guest time but does not acknowledge for it, so the second sector's data
    // ready is still held back.
    EXPECT_EQ(cdrom::pending_dataready, 1);
}

// An image type and a mode with the slot size they should give. The size also picks the expected
// contents in the loop, so a new case with another size needs its own branch there.
struct SlotCase {
    const char *what;
    bool raw_image;
    u8 mode;
    u32 bytes;
};

TEST_F(CdromStream, ASlotHoldsUserDataTheRawSectorOrAMadeUpHeaderByMode)
{
    const fs::path cue = make_cue_disc(dir(), 1);
    const fs::path iso = make_iso_disc(dir());
    ASSERT_FALSE(iso.empty()) << "genisoimage failed";
    const std::vector<u8> iso_bytes = disc_test::read_bytes(iso);
    // The cooked image stores 2,048 bytes a sector, so sector 16 starts at byte 32,768.
    const std::vector<u8> iso_user(iso_bytes.begin() + 16 * 2048, iso_bytes.begin() + 17 * 2048);
    const disc_test::Sector raw = disc_test::mode2_form1_sector(16, sector_data(16).data());
    // A cooked image has no sector headers, so the drive makes one: the address 00:02:16, mode 2
    // and eight zero subheader bytes. With the user data that is 12 + 2,048 = 2,060 bytes.
    std::vector<u8> made_up = {0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    made_up.insert(made_up.end(), iso_user.begin(), iso_user.end());
    const SlotCase cases[] = {
        {"user data of a raw image", true, 0x00, 2048},
        {"whole sector of a raw image", true, 0x20, 2340},
        {"whole sector of a cooked image", false, 0x20, 2060},
        {"user data of a cooked image", false, 0x80, 2048},
    };
    for (const SlotCase &c : cases) {
        mount(c.raw_image ? cue : iso);
        read_at(0x00, 0x02, 0x16, c.mode);
        ASSERT_EQ(next_reply().type, 1) << c.what;
        // Before a slot is loaded the count follows from the mode alone: 2,340 / 4 = 585 or 2,048
        // / 4 = 512. For the whole sector of the cooked image it drops to the real 2,060 / 4 = 515
        // after the request.
        EXPECT_EQ(cdrom_dma_sector_word_count(), (c.mode & 0x20) ? 585u : 512u) << c.what << ": empty FIFO";
        request_data(true);
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.bytes / 4) << c.what;
        const std::vector<u8> bytes = port_bytes(4096);
        std::vector<u8> expected;
        if (c.bytes == 2340)
            expected.assign(raw.begin() + 12, raw.end());
        else if (c.bytes == 2060)
            expected = made_up;
        else
            expected = c.raw_image ? sector_data(16) : iso_user;
        EXPECT_EQ(bytes, expected) << c.what;
    }
}

TEST_F(CdromStream, TheXaFilterHoldsBackRealTimeAudioSectors)
{
    mount(make_xa_disc({{17, 0x44}}, 1, 2)); // sector 17: audio, real-time
    command(0x0D, {0x01, 0x02});
    // The filter is on, but XA-ADPCM playback (0x40) is not. Sector 17 matches the filter's file
    // and channel, yet nothing plays it: it is held back without being consumed.
    read_at(0x00, 0x02, 0x16, 0x08);
    EXPECT_EQ(next_reply(), (Reply{1, {0x22}}));
    run(kSinglePeriod);
    EXPECT_EQ(flag(), 0) << "no data ready for the audio sector";
    const CdromSectorHistoryEntry &held = history_entry();
    EXPECT_EQ(held.lba, 17);
    EXPECT_EQ(held.info.delivered, 0);
    EXPECT_EQ(held.info.held_back, 1);
    EXPECT_EQ(held.info.xa_consumed, 0);
    EXPECT_EQ(held.info.submode, 0x44);
    EXPECT_EQ(held.info.file, 1);
    EXPECT_EQ(held.info.channel, 2);
    ASSERT_NE(last_trace_of('s'), nullptr);
    // File 1, channel 2 and submode 0x44, one byte each from the top.
    EXPECT_EQ(last_trace_of('s')->val, 0x01024400u);
    EXPECT_EQ(cdrom::s_ring_write, 1) << "the ring keeps only sector 16";
    // The filter drops the sector but not its time: 18 comes one period after 17 would have.
    EXPECT_EQ(next_reply(), (Reply{1, {0x22}}));
    EXPECT_EQ(cdrom_get_delivered_lba(), 18);

    cdrom_init(nullptr);
    read_at(0x00, 0x02, 0x17, 0x00);
    EXPECT_EQ(next_reply(), (Reply{1, {0x22}})) << "without the filter the sector is data";
    EXPECT_EQ(cdrom_get_delivered_lba(), 17);
}

// A mode and filter with the interrupt the end-of-file sector should raise, 4 for data end or 1
// for data ready, and whether the stream is still open afterwards.
struct EndOfFileCase {
    const char *what;
    u8 mode;
    u8 filter_file;
    u8 reply_type;
    s32 reading_after;
};

TEST_F(CdromStream, AnXaEndOfFileSectorEndsWithDataEndAndAutoPauseClosesTheStream)
{
    mount(make_xa_disc({{17, 0x84}}, 1, 2)); // sector 17: end of file, audio, not real-time
    // Mode 0x0A is the filter with auto pause. Its file 9 does not match the disc's file 1, so the
    // end of file is ignored and the sector arrives as plain data; not being real-time, it is not
    // held back either.
    const EndOfFileCase cases[] = {
        {"auto pause", 0x02, 1, 4, 0},
        {"no auto pause", 0x00, 1, 4, 1},
        {"the filter's file differs", 0x0A, 9, 1, 1},
    };
    for (const EndOfFileCase &c : cases) {
        cdrom_init(nullptr);
        command(0x0D, {c.filter_file, 0x02});
        read_at(0x00, 0x02, 0x16, c.mode);
        EXPECT_EQ(next_reply(), (Reply{1, {0x22}})) << c.what;
        // The status still has the reading bit set even when auto pause closes the stream with
        // this very sector.
        EXPECT_EQ(next_reply(), (Reply{c.reply_type, {0x22}})) << c.what;
        EXPECT_EQ(cdrom::reading, c.reading_after) << c.what;
        // s_ring_write is the slot filled last, not the next free one; the first sector of a
        // stream goes to slot 1.
        EXPECT_EQ(cdrom::s_sector_ring[cdrom::s_ring_write].size, 2048) << c.what << ": the sector stays in the ring";
        EXPECT_EQ(cdrom_get_delivered_lba(), 17) << c.what;
    }
    // This looks at the last case, whose stream is still open: the countdown was reloaded with a
    // full single-speed period.
    EXPECT_EQ(cdrom::read_delay, 451'584) << "the stream goes on";
    cdrom_init(nullptr);
    read_at(0x00, 0x02, 0x16, 0x02);
    next_reply();
    next_reply();
    run(4 * kSinglePeriod);
    EXPECT_EQ(flag(), 0) << "no sector after the auto pause";
    EXPECT_EQ(cdrom::read_delay, 0);
}

TEST_F(CdromStream, ClosingTheStreamKeepsTheSectorTheGuestIsReading)
{
    mount_cue();
    read_at(0x00, 0x02, 0x16);
    next_reply();
    request_data(true);
    const std::vector<u8> head = port_bytes(100);
    // The reply already lacks the reading bit, so the stream is closed while 1,948 bytes of the
    // sector are still unread.
    EXPECT_EQ(command(0x09), (Reply{3, {0x02}}));
    EXPECT_EQ(cdrom::reading, 0);
    std::vector<u8> all = head;
    const std::vector<u8> rest = port_bytes(4096);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, sector_data(16));
    EXPECT_EQ(cdrom::s_sector_ring[1].size, 2048);
}

TEST_F(CdromStream, ARestoredReadSecondResponseDeliversTheNextSectorAtOnce)
{
    mount_cue();
    read_at(0x00, 0x02, 0x16);
    const u64 fires = cdrom_get_dataready_fires();
    // Sets up a ReadN second response due in 10 cycles, as a restored state could hold it. The
    // read's own countdown still has millions of cycles to go, so a sector arriving now can come
    // from this response alone.
    cdrom::pending = cdrom::PendingResponse{0x06, 1, 1, psx_cycle_count + 10};
    advance(10);
    EXPECT_EQ(take_reply(), (Reply{1, {0x42}})) << "still seeking to the first sector";
    // Sector 16 was delivered, so the position has moved on by one and the stream will not deliver
    // it twice.
    EXPECT_EQ(cdrom::read_position_lba(), 17);
    EXPECT_EQ(cdrom_get_dataready_fires(), fires + 1);
    request_data(true);
    EXPECT_EQ(port_bytes(4096), sector_data(16));
}

} // namespace
