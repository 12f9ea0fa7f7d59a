// The capture file: executed-page lists, and the exact bytes of a capture written from a RAM and
// bitmaps made for it.
#include "capture_fixture.h"

namespace capturetest {
namespace {

using CaptureFile = CaptureTest;

// Expands a page list into ascending page numbers, so it can be compared with an expected vector
// directly. Page p is bit p & 31 of word p >> 5: page 511 is bit 31 of word 15.
std::vector<u32> marked_pages(const u32 *list, u32 words)
{
    std::vector<u32> pages;
    for (u32 p = 0; p < words * 32; ++p)
        if ((list[p >> 5] >> (p & 31)) & 1u)
            pages.push_back(p);
    return pages;
}

TEST_F(CaptureFile, ExecutedPagesMarkOnlyPagesWithExecutedWordsWithinTheRangeAndItsWidening)
{
    // A page is 4 KiB, so these words fall in pages 0, 5, 6 and 511: 0x5004 >> 12 is 5 and 0x6FFC,
    // the last word of its page, still gives 6.
    for (u32 phys : {0x0000u, 0x5004u, 0x6FFCu, 0x1FF000u})
        set_exec(phys);
    struct Case {
        u32 start, end;
        int widen;
        std::vector<u32> pages;
    };
    const Case cases[] = {
        {0, kRam, 0, {0, 5, 6, 511}},
        {0x5000, 0x6000, 0, {5}},
        {0x5000, 0x6000, 1, {5, 6}},      // pages 4 to 6
        {0x1000, 0x2000, 1, {0}},         // pages 0 to 2
        {0, 0x1000, 1, {0}},              // page 0 has no page below it
        {0x1FF000, 0x300000, 1, {511}},   // clamped to RAM; no page above the last
        {0x7000, 0x7000, 1, {}},          // empty range
        {0x300000, 0x400000, 1, {}},      // beyond RAM
    };
    // 16 words of 32 bits give 512 pages, which at 4 KiB each cover the 2 MiB of RAM.
    const u32 words = dirty_ram_get_bitmap_word_count();
    ASSERT_EQ(words, 16u);
    for (const Case &c : cases) {
        // Every bit starts set, so a case passes only if the call also clears the pages it does
        // not mark, including when the range is empty.
        std::vector<u32> list(words, 0xFFFFFFFFu);
        capture_executed_pages(list.data(), words, g_dirty_ram_exec_pc_bitmap, c.start, c.end, c.widen);
        EXPECT_EQ(marked_pages(list.data(), words), c.pages) << std::hex << c.start << "-" << c.end << " widen "
                                                              << c.widen;
    }
}

// Builds the expected text of one window. The three array arguments are finished JSON, and
// dispatch appears twice because the seeds repeat the dispatch entries. The text has no line feed
// at its end: the caller puts ",\n" between windows.
std::string window(const std::string &load_addr, u32 size, u32 guard, const std::string &b64,
                   const std::string &executed, const std::string &dispatch, const std::string &segments)
{
    return "  {\n"
           "    \"schema\": \"quillfern overlay capture v3\",\n"
           "    \"load_addr\": \"" + load_addr + "\",\n"
           "    \"size\": " + std::to_string(size) + ",\n"
           "    \"guard_bytes\": " + std::to_string(guard) + ",\n"
           "    \"bytes_b64\": \"" + b64 + "\",\n"
           "    \"executed_pcs\": " + executed + ",\n"
           "    \"dispatch_entry_pcs\": " + dispatch + ",\n"
           "    \"dispatch_entry_segments\": " + segments + ",\n"
           "    \"function_entry_pcs\": [],\n"
           "    \"seeds\": " + dispatch + "\n"
           "  }";
}

TEST_F(CaptureFile, WindowsFollowRunsOfMarkedPagesSplitAt64KiBAndTheFloorWithGuardsAndEvidence)
{
    // Page 15 | 16 meet at 64 KiB, page 31 | 32 at the floor (0x20000); page 511 ends RAM.
    std::memcpy(ram() + 0xF000, "Man", 3);
    std::memcpy(ram() + 0x10000, "Man!", 4); // window 1's guard word and window 2's first word
    // The last byte of RAM. Its window has no guard after it, so this byte closes the data: 1365
    // groups of three zero bytes make 4095, and 0xFF alone encodes as "/w==".
    ram()[0x1FFFFF] = 0xFF;
    set_exec(0xF000);
    set_exec(0xF008);
    set_dispatch(0xF000, kKseg0);
    set_exec(0x10004);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[kKseg1], 0x10004); // a plane bit without a dispatch bit
    // One word reached through two planes is listed once among the dispatch entries, as
    // 0x80020008, and once under each plane with that plane's own address.
    set_dispatch(0x20008, kKuseg);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[kKseg1], 0x20008);
    set_exec(0x1FFFFC);
    set_exec(0x50000); // its page is not in the list
    std::vector<u32> pages(16, 0);
    for (u32 p : {15u, 16u, 31u, 32u, 511u}) // page 31 is marked but holds no evidence
        pages[p >> 5] |= 1u << (p & 31);

    // The page list chooses the windows; the bitmaps only fill in their evidence. That is why page
    // 31 gets no window and the word at 0x50000 appears nowhere.
    ASSERT_EQ(write_json_snapshot("capture.json", pages.data(), 16, g_dirty_ram_dispatch_pc_bitmap,
                                  &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap, ram()),
              1);

    const std::string no_segments = "{\"kuseg\": [], \"kseg0\": [], \"kseg1\": []}";
    // 4100 is one page plus the guard word. The first window encodes as "Man" (TWFu), 4092 zero
    // bytes (1364 groups), then the last zero with "Ma" (AE1h) and "n!" (biE=), so the guard
    // straddles two groups.
    const std::string expected =
        "[\n" +
        window("0x8000F000", 4100, 4, "TWFu" + repeat("AAAA", 1364) + "AE1h" + "biE=",
               "[\"0x8000F000\", \"0x8000F008\"]", "[\"0x8000F000\"]",
               "{\"kuseg\": [], \"kseg0\": [\"0x8000F000\"], \"kseg1\": []}") +
        ",\n" +
        window("0x80010000", 4100, 4, "TWFu" "IQAA" + repeat("AAAA", 1364) + "AAA=", "[\"0x80010004\"]", "[]",
               no_segments) +
        ",\n" +
        window("0x80020000", 4100, 4, repeat("AAAA", 1366) + "AAA=", "[]", "[\"0x80020008\"]",
               "{\"kuseg\": [\"0x00020008\"], \"kseg0\": [], \"kseg1\": [\"0xA0020008\"]}") +
        ",\n" +
        window("0x801FF000", 4096, 0, repeat("AAAA", 1365) + "/w==", "[\"0x801FFFFC\"]", "[]", no_segments) +
        "\n]\n";
    EXPECT_EQ(read_file("capture.json"), expected);
}

TEST_F(CaptureFile, ACaptureWithoutWindowsIsTheOpeningAndTheClosingOnly)
{
    std::vector<u32> pages(16, 0);
    pages[0] = 0x2; // page 1: marked, but nothing ran there
    ASSERT_EQ(write_json_snapshot("empty.json", pages.data(), 16, g_dirty_ram_dispatch_pc_bitmap,
                                  &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap, ram()),
              1);
    // The opening is "[\n" and the closing "\n]\n", hence the blank line between them.
    EXPECT_EQ(read_file("empty.json"), "[\n\n]\n");
}

TEST_F(CaptureFile, AFloorInsideTheFirst64KiBWritesEachWindowOnce)
{
    g_overlay_region_floor = 0;
    set_exec(0x3000);
    std::vector<u32> pages(16, 0);
    // Bit 3 is page 3, which holds the word at 0x3000.
    pages[0] = 1u << 3;
    ASSERT_EQ(write_json_snapshot("low.json", pages.data(), 16, g_dirty_ram_dispatch_pc_bitmap,
                                  &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap, ram()),
              1);
    const std::string text = read_file("low.json");
    // The first and the last occurrence coincide when there is at most one. Both are npos when
    // there is none, so the next check is needed too.
    EXPECT_EQ(text.find("\"load_addr\": \"0x80003000\""), text.rfind("\"load_addr\": \"0x80003000\""));
    EXPECT_NE(text.find("\"load_addr\": \"0x80003000\""), std::string::npos);
}

TEST_F(CaptureFile, AnUnwritablePathFails)
{
    std::vector<u32> pages(16, 0);
    // The parent folders do not exist, so the file cannot be created and the result is 0.
    EXPECT_EQ(write_json_snapshot("no/such/dir/c.json", pages.data(), 16, g_dirty_ram_dispatch_pc_bitmap,
                                  &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap, ram()),
              0);
}

} // namespace
} // namespace capturetest
