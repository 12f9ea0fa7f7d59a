// Load records and the preserve of outgoing code before a CD transfer overwrites it.
#include "capture_fixture.h"

namespace capturetest {
namespace {

using CaptureLoads = CaptureTest;

// A plain array without a terminating NUL, so its 9 bytes are exactly the standard CRC check
// input.
const u8 kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr u32 kCheckCrc = 0xCBF43926u; // CRC-32 of "123456789"
constexpr u32 kAt = 0x80100000u;

TEST_F(CaptureLoads, NothingIsRecordedForAnEmptyLoadOrBeforeTheGameStarted)
{
    overlay_capture_set_enabled(1);
    // Capture is enabled here but the game has not started. The load must neither be recorded nor
    // make capture active.
    overlay_capture_on_dma(kAt, 9, kCheck); // before the game started
    s32 active = -1;
    overlay_autocapture_get_gates(&active, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(overlay_capture_count(), 0u);
    fntrace_restore_game_started(1);
    // The game has now started, so the zero length alone is what keeps this load out.
    overlay_capture_on_dma(kAt, 0, kCheck);
    EXPECT_EQ(overlay_capture_count(), 0u);
    // The third condition by itself: the game runs and the load has 9 bytes, but capture is off.
    overlay_capture_set_enabled(0);
    overlay_capture_on_dma(kAt, 9, kCheck);
    EXPECT_EQ(overlay_capture_count(), 0u);
    overlay_capture_set_enabled(1);
    overlay_capture_on_dma(kAt, 9, kCheck);
    EXPECT_EQ(overlay_capture_count(), 1u);
    overlay_autocapture_get_gates(&active, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 1);
    // The CRC is worked out from the recorded bytes, so it shows that the contents were kept and
    // not just counted.
    EXPECT_EQ(overlay_capture_get_region_crc(kAt, 9), kCheckCrc);
}

TEST_F(CaptureLoads, AReloadKeepsOneRecordPerAddressWithTheNewestBytes)
{
    activate(); // one record at 0x80180000
    // Same length as kCheck, so the next load replaces the bytes of this record without changing
    // its size.
    const u8 other[9] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    overlay_capture_on_dma(kAt, 9, other);
    overlay_capture_on_dma(kAt, 9, kCheck);
    overlay_capture_on_dma(kAt, 9, kCheck); // identical
    // One record from activate() and one for kAt, however often that address was loaded.
    EXPECT_EQ(overlay_capture_count(), 2u);
    EXPECT_EQ(overlay_capture_get_region_crc(kAt, 9), kCheckCrc);
}

TEST_F(CaptureLoads, RegionCrcRebuildsTheRangeFromRecordsThatStartInsideIt)
{
    activate();
    overlay_capture_on_dma(kAt - 4, 8, reinterpret_cast<const u8 *>("ZZZZZZZZ")); // starts before: ignored
    // From here the range fills up as bytes 0 to 4 "12345", bytes 5 to 8 "6xxx", then bytes 6 to 9
    // "789A". The last load overwrites the three x, and its "A" falls outside the 9 bytes, which
    // leaves "123456789".
    overlay_capture_on_dma(kAt, 5, kCheck);                                        // "12345"
    overlay_capture_on_dma(kAt + 5, 4, reinterpret_cast<const u8 *>("6xxx"));
    overlay_capture_on_dma(kAt + 6, 4, reinterpret_cast<const u8 *>("789A")); // later wins; cut at the end
    EXPECT_EQ(overlay_capture_get_region_crc(kAt, 9), kCheckCrc);
    EXPECT_EQ(overlay_capture_get_region_crc(0x80000000u, 0), 0u); // CRC-32 of nothing
}

TEST_F(CaptureLoads, The4097thDistinctAddressIsIgnored)
{
    activate(); // record 1
    const u8 word[4] = {9, 9, 9, 9};
    // Makes 4096 loads on top of the one from activate(). The table is full after i = 4095, so
    // only the load for i = 4096 finds no room.
    for (u32 i = 1; i < 4097; ++i)
        overlay_capture_on_dma(0x80000000u + 4 * i, 4, word);
    EXPECT_EQ(overlay_capture_count(), 4096u);
    const u32 last = 0x80000000u + 4 * 4095; // the 4,096th record
    const u32 ignored = 0x80000000u + 4 * 4096;
    // No call tells whether a load was dropped, so CRCs are compared: the last accepted address
    // must differ from the ignored one, and the ignored one must look like an address that was
    // never loaded.
    EXPECT_NE(overlay_capture_get_region_crc(last, 4), overlay_capture_get_region_crc(ignored, 4));
    EXPECT_EQ(overlay_capture_get_region_crc(ignored, 4),
              overlay_capture_get_region_crc(0x80700000u, 4)); // nothing there
}

TEST_F(CaptureLoads, LoadsBeyondTheCopyBudgetAreIgnored)
{
    activate();
    // 128 MiB, half of the copy budget.
    constexpr u32 kHalf = 128u << 20;
    std::vector<u8> bytes(kHalf, 0x5A);
    overlay_capture_on_dma(0x81000000u, kHalf - 4, bytes.data()); // with the 4 of activate(): 128 MiB
    // Reaches the budget exactly, which is still accepted; the limit is broken only by going
    // beyond it.
    overlay_capture_on_dma(0x82000000u, kHalf, bytes.data());     // 256 MiB in all
    EXPECT_EQ(overlay_capture_count(), 3u);
    // Four bytes more than the budget: no record is added and the count stays at 3.
    overlay_capture_on_dma(0x83000000u, 4, bytes.data());
    EXPECT_EQ(overlay_capture_count(), 3u);
    overlay_capture_on_dma(0x82000000u, kHalf + 4, bytes.data()); // a reload that would grow past it
    EXPECT_EQ(overlay_capture_get_region_crc(0x82000000u + kHalf, 4), overlay_capture_get_region_crc(0x83000000u, 4));
}

// ---- Preserve ----

class CapturePreserve : public CaptureTest {
protected:
    void SetUp() override
    {
        // Goes first because it enters the private folder and resets capture, which would undo the
        // settings made below.
        CaptureTest::SetUp();
        ASSERT_EQ(overlay_capture_set_path("captures/overlay_captures.json"), 1);
        fs::create_directory("captures");
        // History gives each commit a line in the addendum, from which reasons() reads. No persist
        // folder is named.
        overlay_capture_configure_history(1, nullptr, "SLUS-00013");
        // Comes last and leaves capture active, as the preserve needs for the transfers of the
        // tests.
        activate();
    }

    // Returns one reason per addendum line, in the order of the commits, or "?" for a line without
    // one. The 10 added to the position skips the key, its colon and the opening quote.
    static std::vector<std::string> reasons()
    {
        std::vector<std::string> out;
        for (const std::string &line : lines_of(read_file("captures/overlay_captures.addendum.jsonl"))) {
            const size_t at = line.find("\"reason\":\"");
            out.push_back(at == std::string::npos ? "?" : line.substr(at + 10, line.find('"', at + 10) - at - 10));
        }
        return out;
    }
};

TEST_F(CapturePreserve, ATransferOverPagesWithoutExecutedWordsTakesNoSnapshotAndClearsNothing)
{
    set_exec(0x10000);
    set_dispatch(0x20000, kKseg0); // a dispatch target that never ran
    // Covers page 0x20 only, where there is a dispatch bit but no executed word. Executed words
    // decide whether a snapshot is taken, so nothing is queued and even the dispatch evidence
    // inside the range stays.
    overlay_capture_before_dma(0x80020000u, 0x1000);
    EXPECT_EQ(queue_report(), "{\"cap\": 64, \"queued\": 0, \"held_now\": 0, \"most_at_once\": 0, "
                              "\"committed_at_cap\": 0, \"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, "
                              "\"dropped\": 0, \"given_up_at_quit\": 0}");
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x10000));
    EXPECT_TRUE(bit(g_dirty_ram_dispatch_pc_bitmap, 0x20000));
    EXPECT_TRUE(bit(g_dirty_ram_dispatch_seg_bitmap[kKseg0], 0x20000));
}

TEST_F(CapturePreserve, OutgoingCodeIsQueuedCommittedAndItsPagesStartANewEpoch)
{
    set_exec(0x30FFC);
    set_dispatch(0x30100, kKseg1);
    set_exec(0x32000); // the page after the transfer: in the widened snapshot, not cleared
    set_exec(0x2F000); // the page before it
    // Starts at 0x30FF8 and ends at 0x31008, so 16 bytes touch two pages. Both are cleared whole,
    // including the dispatch entry at 0x30100, well before the first byte transferred.
    overlay_capture_before_dma(0x80031000u - 8, 16); // pages 0x30 and 0x31
    for (u32 phys : {0x30FFCu})
        EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, phys));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_pc_bitmap, 0x30100));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_seg_bitmap[kKseg1], 0x30100));
    // Bits 16 and 17 of word 1 are pages 32 + 16 and 32 + 17.
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[1] & (3u << 16), 0u); // pages 48 and 49
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x32000));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x2F000));
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[1] & (1u << 15), 0u); // page 47
    // The snapshot is only queued by the call above and committed by the writer later. Reading the
    // file before nothing is held could find it missing.
    ASSERT_TRUE(eventually([] { return queue_report().find("\"held_now\": 0") != std::string::npos; }));
    EXPECT_NE(queue_report().find("\"queued\": 1,"), std::string::npos);
    const std::string capture = read_file("captures/overlay_captures.json");
    // Pages 47 and 48 ran code, 49 did not: windows [47, 49) and [50, 51).
    EXPECT_NE(capture.find("\"load_addr\": \"0x8002F000\",\n    \"size\": 8196,"), std::string::npos);
    // Page 50 lies outside the transfer and is here through the widening by one page. Its size is
    // a page plus the 4 guard bytes, as 8196 above is two pages plus the guard.
    EXPECT_NE(capture.find("\"load_addr\": \"0x80032000\",\n    \"size\": 4100,"), std::string::npos);
    EXPECT_EQ(capture.find("\"load_addr\": \"0x80031000\""), std::string::npos);
    EXPECT_NE(capture.find("\"kseg1\": [\"0xA0030100\"]"), std::string::npos);
    EXPECT_EQ(reasons(), std::vector<std::string>{"preserve-outgoing"});
}

TEST_F(CapturePreserve, ARangePastRamIsClampedAndOneStartingBeyondIsIgnored)
{
    set_exec(0x1FF004);
    // A witness in page 0: if the range wrapped round at the end of RAM, this bit would be
    // cleared.
    set_exec(0x0);
    overlay_capture_before_dma(0x801FF000u, 0x10000); // would run on past the end of RAM
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x1FF004));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x0));
    set_exec(0x1FF004);
    // 0x1FF000 + 0xFFFFFFF0 wraps in 32 bits to 0x1FEFF0, below the start. The range must be taken
    // as running to the end of RAM, not as empty.
    overlay_capture_before_dma(0x801FF000u, 0xFFFFFFF0u); // the end overflows
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x1FF004));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x0));

    // A mirror mask wider than RAM lets an offset lie beyond it.
    const u32 mask = g_psx_ram_mask;
    // With this mask 0x80200000 becomes offset 0x200000, the first byte past RAM, instead of
    // wrapping to 0.
    g_psx_ram_mask = 0x7FFFFF;
    set_exec(0x1FF004);
    overlay_capture_before_dma(0x80200000u, 0x1000);
    // Put back before the checks, as the mask is global and later tests rely on it.
    g_psx_ram_mask = mask;
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x1FF004));
    // The two clamped transfers were queued, the one beyond RAM was not.
    EXPECT_NE(queue_report().find("\"queued\": 2,"), std::string::npos);
}

TEST_F(CapturePreserve, WithSixtyFourQueuedTheOutgoingCodeIsCommittedAtOnce)
{
    // Holds the writer back so that nothing leaves the queue while it is filled; otherwise its
    // length would depend on timing.
    preserve_writer_hold(1);
    for (int i = 0; i < 64; ++i) {
        // Set again on each pass because the preserve clears the page; without a new executed word
        // the next transfer would have nothing to queue.
        set_exec(0x40000);
        overlay_capture_before_dma(0x80040000u, 4);
    }
    EXPECT_EQ(preserve_queue_length(), 64u);
    set_exec(0x40000);
    // The 65th snapshot finds the queue full and is committed within this call. The 64 before it
    // stay held, so the addendum has this one line only.
    overlay_capture_before_dma(0x80040000u, 4);
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x40000));
    EXPECT_EQ(queue_report(), "{\"cap\": 64, \"queued\": 64, \"held_now\": 64, \"most_at_once\": 64, "
                              "\"committed_at_cap\": 1, \"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, "
                              "\"dropped\": 0, \"given_up_at_quit\": 0}");
    EXPECT_EQ(reasons(), std::vector<std::string>{"preserve-sync-fallback"});
    EXPECT_NE(read_file("captures/overlay_captures.json").find("\"executed_pcs\": [\"0x80040000\"]"),
              std::string::npos);
}

TEST_F(CapturePreserve, TheFirstLossPrintsTheErrorOnceAndEveryLossClearsThePages)
{
    // The path is accepted although its folder does not exist; the failure shows only when a
    // commit tries to write there.
    ASSERT_EQ(overlay_capture_set_path("missing/overlay_captures.json"), 1);
    preserve_writer_hold(1);
    for (int i = 0; i < 64; ++i) {
        set_exec(0x40000);
        overlay_capture_before_dma(0x80040000u, 4);
    }
    testing::internal::CaptureStderr();
    // With the queue full, both transfers try to commit at once and fail. The first prints the
    // error, the second only raises the counter, and the page is cleared each time since its code
    // is about to be overwritten.
    for (int i = 0; i < 2; ++i) {
        set_exec(0x40000);
        overlay_capture_before_dma(0x80040000u, 4);
        EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x40000));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillfern: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                   "losses are counted, not printed)\n");
    EXPECT_NE(queue_report().find("\"committed_at_cap\": 0, \"commit_at_cap_failed\": 2, "
                                  "\"writer_failed_attempts\": 0, \"dropped\": 2"),
              std::string::npos)
        << queue_report();
}

} // namespace
} // namespace capturetest
