// The read stream's outward face: DMA channel 3's word reads and readiness, the read bursts and
// the loading state they give, the sector history, the last-sector copy and the PSX_CD_DMA_TRACE
// records.
#include "cdrom_read_harness.h"

namespace {

using namespace cdrom_test;

// Extends the read harness with what these tests share: a burst count cleared on both sides of
// every test, a one-sector start at LBA 16, and helpers that turn bytes into DMA words, look up
// the FIFO position and feed the burst counter frame by frame.
class CdromData : public CdromRead {
protected:
    void SetUp() override
    {
        CdromRead::SetUp();
        // The burst count is a global of the controller, and the tests below expect exact totals
        // such as 200, so it has to start from zero.
        cdrom::s_burst_count = 0;
    }

    void TearDown() override
    {
        cdrom::s_burst_count = 0;
        CdromRead::TearDown();
    }

    // The first sector of a read at LBA 16 has arrived and been acknowledged.
    void first_sector(u8 mode = 0x00)
    {
        // 00:02:16 is 2 * 75 + 16 = 166 sectors from the start, less the 150 of the lead-in: LBA
        // 16. A failed ASSERT here leaves only this helper, so the calling test still runs on.
        mount(make_cue_disc(dir(), 1));
        read_at(0x00, 0x02, 0x16, mode);
        ASSERT_EQ(next_reply(), (Reply{1, {0x22}}));
    }

    // The expected DMA word: the lowest address gives the low byte. `at + 3` must lie inside
    // `bytes`, as nothing here checks it.
    static u32 word_of(const std::vector<u8> &bytes, std::size_t at)
    {
        return (u32)bytes[at] | (u32)bytes[at + 1] << 8 | (u32)bytes[at + 2] << 16 | (u32)bytes[at + 3] << 24;
    }

    // Asks for no bytes and gives no destination, so only the info record is filled and the FIFO
    // position is seen without moving it.
    static s32 fifo_read_pos()
    {
        CdromLastSectorInfo info{};
        cdrom_debug_copy_last_sector(0, 0, nullptr, &info);
        return info.fifo_read_pos;
    }

    // A burst's sectors at these frames, counted as the read stream counts them.
    static void sectors_at_frames(std::initializer_list<u32> frames)
    {
        // The frame counter stays at the last frame given, so the next call's gap is measured from
        // there.
        for (u32 f : frames) {
            s_frame_count = f;
            cdrom::count_burst_sector();
        }
    }
};

TEST_F(CdromData, DmaReadsTakeWholeWordsAndThePaddedReadTakesTheLastBytes)
{
    first_sector();
    EXPECT_EQ(cdrom_dma_read(), 0u) << "no data requested";
    EXPECT_EQ(cdrom_dma_ready(), 0);
    request_data(true);
    const std::vector<u8> data = sector_data(16);
    EXPECT_EQ(cdrom_dma_ready(), 1);
    // 510 words bring the position to 2,040. Six single bytes through the port then move it to
    // 2,046, leaving two of the 2,048 bytes, which no whole-word read can take.
    for (std::size_t at = 0; at < 2040; at += 4)
        ASSERT_EQ(cdrom_dma_read(), word_of(data, at)) << at;
    port_bytes(6);
    EXPECT_EQ(fifo_read_pos(), 2046);
    EXPECT_EQ(cdrom_dma_ready(), 0) << "two bytes are not a word";
    EXPECT_EQ(cdrom_dma_read(), 0u);
    EXPECT_EQ(fifo_read_pos(), 2046) << "and stay for the padded read";
    // The two missing high bytes come back as zeros, and the read ends the sector at 2,048.
    EXPECT_EQ(cdrom_dma_read_padded(), (u32)data[2046] | (u32)data[2047] << 8);
    EXPECT_EQ(fifo_read_pos(), 2048);
    EXPECT_EQ(status() & 0x40, 0) << "the FIFO is empty";
    EXPECT_EQ(cdrom_dma_read_padded(), 0u);
}

TEST_F(CdromData, WithATransferRunningReadinessLoadsTheRingsReadSlotIntoAnEmptyFifo)
{
    enable_dma();
    first_sector();
    request_data(true);
    start_cd_dma(0x1000, 4 * 512);
    // The controller alone moves on, so the test takes the words itself: sector 17 arrives while
    // the FIFO still holds 16.
    advance(kSinglePeriod);
    // The ring's read index has moved to sector 17 while the FIFO still stands at byte 0 of sector
    // 16: an arriving sector does not overwrite unread data.
    ASSERT_EQ(cdrom::s_ring_read, 2);
    ASSERT_EQ(fifo_read_pos(), 0);
    for (int i = 0; i < 512; ++i)
        cdrom_dma_read();
    EXPECT_EQ(status() & 0x40, 0);
    // The query is not passive: with a transfer running it fills the empty FIFO from the ring,
    // which is why the next read gives sector 17's first word.
    EXPECT_EQ(cdrom_dma_ready(), 1);
    EXPECT_EQ(cdrom_dma_read(), word_of(sector_data(17), 0));
    for (int i = 1; i < 512; ++i)
        cdrom_dma_read();
    // Taken once sector 17 is drained, so that the comparison covers just the one query that
    // follows.
    const u64 starved = cdrom::s_ring_starved;
    EXPECT_EQ(cdrom_dma_ready(), 0) << "a slot taken before is not loaded again";
    EXPECT_EQ(cdrom::s_ring_starved, starved) << "the ring holds nothing newer";
    request_data(false);
    request_data(true);
    const std::vector<u8> data = sector_data(17);
    EXPECT_EQ(port_bytes(4), std::vector<u8>(data.begin(), data.begin() + 4))
        << "the request register loads the read slot again";
}

TEST_F(CdromData, WithoutATransferReadinessLoadsNothingAndCountsAStarvedRing)
{
    first_sector();
    request_data(true);
    for (int i = 0; i < 512; ++i)
        cdrom_dma_read();
    // Sector 17 comes with its data ready into the empty FIFO; it is taken and its flag left set,
    // so sector 18 is held back in a slot that the ring's read index does not name.
    run(kSinglePeriod);
    ASSERT_EQ(flag(), 1);
    for (int i = 0; i < 512; ++i)
        cdrom_dma_read();
    run(kSinglePeriod);
    ASSERT_EQ(cdrom::pending_dataready, 1);
    // The single query between this and the check must add exactly one, so no other readiness call
    // may come between them.
    const u64 starved = cdrom::s_ring_starved;
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom::s_ring_starved, starved + 1);
    EXPECT_EQ(status() & 0x40, 0) << "nothing was loaded";
}

TEST_F(CdromData, TheWordCountIsTheFifosSectorOrAWholeSectorOfTheMode)
{
    first_sector(0x20);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u) << "whole-sector mode, empty FIFO";
    request_data(true);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u) << "a 2,340-byte sector";
    port_bytes(3);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u) << "the sector, not what is left of it";
    // Pause ends the read before the mode changes. With the data request dropped too, the count
    // comes from mode 0x00: 2,048 / 4 = 512 words, against 2,340 / 4 = 585 before.
    command(0x09);
    command(0x0E, {0x00});
    request_data(false);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
}

TEST_F(CdromData, BurstsAreKeptNewestFirstUpTo128)
{
    // Burst starts lie 100 frames apart, past the thirty-frame limit, so each pair is a burst of
    // its own.
    for (u32 i = 0; i < 200; ++i)
        sectors_at_frames({i * 100, i * 100 + 1});
    EXPECT_EQ(cdrom_get_burst_total(), 200u);
    std::vector<CdromReadBurst> out(500);
    ASSERT_EQ(cdrom_get_bursts(out.data(), 500), 128);
    // Index 0 is the last burst, i = 199, at frame 19,900. Index 127 is i = 72, at frame 7,200;
    // the 72 before it are dropped from the list but still counted in the total.
    EXPECT_EQ(out[0].first_frame, 19'900u);
    EXPECT_EQ(out[0].last_frame, 19'901u);
    EXPECT_EQ(out[0].sectors, 2);
    EXPECT_EQ(out[127].first_frame, 7'200u);
    EXPECT_EQ(cdrom_get_bursts(out.data(), 3), 3);
    EXPECT_EQ(cdrom_get_bursts(out.data(), 0), 0);
    EXPECT_EQ(cdrom_get_bursts(nullptr, 5), 0);
}

TEST_F(CdromData, ReadsMoreThanThirtyFramesApartStartANewBurst)
{
    cdrom_set_speed(3);
    // Gaps of 20 and 10 frames keep one burst. From 130 to 161 is 31 frames, the smallest gap that
    // splits.
    sectors_at_frames({100, 120, 130});
    sectors_at_frames({161});
    CdromReadBurst out[2];
    ASSERT_EQ(cdrom_get_bursts(out, 2), 2);
    EXPECT_EQ(out[1].first_frame, 100u);
    EXPECT_EQ(out[1].last_frame, 130u);
    EXPECT_EQ(out[1].sectors, 3);
    EXPECT_EQ(out[1].speed_divisor, 3);
    EXPECT_EQ(out[1].sectors_per_frame, 32);
    EXPECT_EQ(out[0].first_frame, 161u);
    EXPECT_EQ(out[0].sectors, 1);
    // Equality is allowed because the sectors may all be counted within the same millisecond.
    EXPECT_LE(out[1].start_ms, out[1].end_ms);
    EXPECT_LE(out[1].end_ms, out[0].start_ms);
}

TEST_F(CdromData, TheGameLoadsWhileReadingAndForThirtyFramesAfterTheLastSector)
{
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    // Set before the read, so the last sector is stamped with frame 40: frame 70 is thirty later
    // and still loading, 71 is not.
    s_frame_count = 40;
    first_sector();
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    EXPECT_EQ(cdrom_data_load_read_now(), 1);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    command(0x09);
    EXPECT_EQ(cdrom_data_load_read_now(), 0);
    s_frame_count = 70;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 71;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    // Back inside the thirty-frame window, so that only the XA flag can make the answer 0.
    s_frame_count = 50;
    cdrom::xa_stream_active = 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "an XA stream is no load";
    cdrom::xa_stream_active = 0;
}

TEST_F(CdromData, TheModeQueriesFollowSetmodeAndTheStream)
{
    mount(make_cue_disc(dir(), 1));
    command(0x0E, {0x40});
    EXPECT_EQ(cdrom_xa_mode_enabled(), 1);
    command(0x06);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    EXPECT_EQ(cdrom_data_load_read_now(), 0) << "XA mode";
    cdrom::xa_stream_active = 1;
    EXPECT_EQ(cdrom_data_read_active(), 0);
    cdrom::xa_stream_active = 0;
    // The mode changes under the running read, and the load query follows at once without a new
    // ReadN.
    command(0x0E, {0x00});
    EXPECT_EQ(cdrom_xa_mode_enabled(), 0);
    EXPECT_EQ(cdrom_data_load_read_now(), 1);
}

TEST_F(CdromData, AWholeSectorEntersTheHistoryWithItsFirst128Bytes)
{
    s_frame_count = 9;
    first_sector(0x20);
    const CdromSectorHistoryEntry *ring = nullptr;
    const u64 n = cdrom_debug_get_sector_history(&ring);
    ASSERT_EQ(n, 1u);
    const CdromSectorHistoryEntry &e = ring[0];
    // The raw sector has 2,352 bytes, and whole-sector mode leaves out the 12 sync bytes, giving
    // 2,340. The history's head therefore matches raw bytes 12 to 139.
    const disc_test::Sector raw = disc_test::mode2_form1_sector(16, sector_data(16).data());
    EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(e.lba, 16);
    EXPECT_EQ(e.size, 2340);
    EXPECT_EQ(e.frame, 9u);
    EXPECT_EQ(e.mode, 0x20);
    EXPECT_EQ(e.have_raw, 1);
    EXPECT_EQ(e.info.mode, 2);
    EXPECT_EQ(e.info.submode, 0x08);
    EXPECT_EQ(e.info.delivered, 1);
    EXPECT_EQ(e.copied, 128);
    EXPECT_EQ(std::vector<u8>(e.head, e.head + 128), std::vector<u8>(raw.begin() + 12, raw.begin() + 140));
    cdrom_debug_clear_sector_history();
    EXPECT_EQ(cdrom_debug_get_sector_history(&ring), 0u);
}

TEST_F(CdromData, TheLastSectorIsCopiedFromAnOffsetUpToItsEnd)
{
    s_frame_count = 5;
    first_sector();
    request_data(true);
    port_bytes(10);
    std::vector<u8> out(100, 0xEE);
    CdromLastSectorInfo info{};
    // From offset 2,000 just 48 of the 100 bytes asked for remain. The 0xEE filler shows that
    // nothing is written past them, and the ten port reads do not shift the offset, which counts
    // from the sector's start.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2'000, 100, out.data(), &info), 48u);
    const std::vector<u8> data = sector_data(16);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 48, data.begin() + 2'000));
    EXPECT_EQ(out[48], 0xEE);
    EXPECT_EQ(info.fifo_has_data, 1);
    EXPECT_EQ(info.fifo_read_pos, 10);
    EXPECT_EQ(info.fifo_size, 2048);
    EXPECT_EQ(info.lba, 16);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.frame, 5u);
    EXPECT_EQ(info.mode, 0x00);
    EXPECT_EQ(info.have_raw, 1);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2'048, 100, out.data(), nullptr), 0u) << "past the sector";
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, nullptr), 0u) << "no destination";
}

TEST_F(CdromData, WithTheDmaTraceEachWordReadLeavesOneRecord)
{
    first_sector();
    request_data(true);
    const u64 before = cdrom_debug_get_trace(nullptr);
    cdrom_dma_read();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), before) << "off by default";
    setenv("PSX_CD_DMA_TRACE", "1", 1);
    // The setting is cached after its first use; -1 makes the next word read look at the
    // environment again.
    cdrom::s_cd_dma_trace = -1;
    const u64 start = cdrom_debug_get_trace(nullptr);
    for (int i = 0; i < 10; ++i)
        cdrom_dma_read();
    const CdromTraceEntry *ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&ring), start + 10);
    const std::vector<u8> data = sector_data(16);
    for (u64 i = 0; i < 10; ++i) {
        // The start count need not be zero, so the index wraps with a mask, which needs a
        // power-of-two ring size.
        const CdromTraceEntry &e = ring[(start + i) & (CDROM_TRACE_ENTRIES - 1)];
        EXPECT_EQ(e.kind, 'D');
        // Word 0 went to the read made before tracing was on, so record i holds the word at byte 4
        // + 4 * i.
        EXPECT_EQ(e.val, word_of(data, 4 + 4 * i));
        EXPECT_EQ(e.w, 4);
    }
    // The environment belongs to the whole process, so tracing is switched off here and the cache
    // dropped again; otherwise later tests in the same process would go on recording.
    setenv("PSX_CD_DMA_TRACE", "0", 1);
    cdrom::s_cd_dma_trace = -1;
    cdrom_dma_read();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), start + 10);
}

} // namespace
