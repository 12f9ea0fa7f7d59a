// Code validity: kernel bless, the dirty-page bitmap, game-text tracking, the overlay watch, and
// the RAM store effects that keep them current.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../support/bios_file.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "disc/crc32.h"
#include "exec/dirty_ram_interp.h"
#include "exec/psx_bios_backend.h"

namespace {

// Drives the validity checks through real guest stores and looks at what each one resets, marks or
// refuses. The CodeValidity fixture loads a BIOS file, activates a small made-up backend and
// copies its kernel window from ROM to RAM, so the bodies start out matching. TextTracking adds a
// registered three-page text image on top. The modules keep their state in globals, so SetUp puts
// back the layout values and tests compare running counters with an earlier reading. Writes
// through memory_get_ram_ptr bypass the store path, while psx_write_* calls go through it.
constexpr u32 kWindowLo = 0x500;
constexpr u32 kWindowHi = 0x2000;
constexpr u32 kRomOff = 0x10000;

// Each body ends before its last number: 0x6FC is in the first body and 0x700 is not. The second
// body crosses the page boundary at 0x1000 and contains the patch range.
const PsxKernelBody kBodies[] = {{0x600, 0x600, 0x700}, {0xFF0, 0xFF0, 0x1010}};
const PsxKernelPatchRange kPatches[] = {{0x1000, 0x1008}};
// RAM 0x500 corresponds to ROM offset 0x10000, so the body at 0x600 is compared with ROM offset
// 0x10100.
PsxBiosImageInfo s_image = {kWindowLo, kWindowHi, kRomOff, 0, 0, 524288, 0, 0, "", "test-kernel", nullptr};
PsxBiosBackend s_backend = {&s_image, nullptr, nullptr, kBodies, 2, kPatches, 1, nullptr};

class CodeValidity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the file is written once and its path is shared by the tests of this process.
        static const std::string bios = testsupport::write_bios_file("bios_kb", PSX_BIOS_ROM_BYTES);
        memory_init(bios.c_str());
        psx_bios_activate(&s_backend);
        copy_kernel_from_rom();
        // No text image, and a floor at 2 MiB, the end of RAM: no page counts as dirty from the
        // layout alone until a test changes these.
        g_text_image_lo = 0;
        g_overlay_region_floor = 0x200000;
        // Taken last, so nothing done during setup is counted by counted().
        psx_kernel_bless_stats(counts_at_start_);
    }
    // Runs after failed assertions too, so the switch cannot leak into the next test.
    void TearDown() override { unsetenv("PSX_KERNEL_BLESS"); }

    static void copy_kernel_from_rom()
    {
        std::memcpy(memory_get_ram_ptr() + kWindowLo, memory_get_bios_ptr() + kRomOff, kWindowHi - kWindowLo);
    }
    // A count of the bless statistics (3 native hits, 4 verifies, 5 invalidations, 7 skips) since
    // SetUp: the module keeps them for the whole process.
    u64 counted(int index) const
    {
        u64 now[8];
        psx_kernel_bless_stats(now);
        return now[index] - counts_at_start_[index];
    }
    // The first query after a reset prints the startup line; capturing it keeps it out of the test
    // log.
    static int dispatchable_quietly(u32 key)
    {
        ::testing::internal::CaptureStdout();
        int r = psx_kernel_bless_dispatchable(key);
        ::testing::internal::GetCapturedStdout();
        return r;
    }

    u64 counts_at_start_[8] = {};
};

TEST_F(CodeValidity, BlessStartupLineOnAndOff)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillfern: kernel bless: on\n");

    setenv("PSX_KERNEL_BLESS", "0", 1);
    // The on/off decision is kept after the first query, so the reset has to follow setenv for the
    // variable to be read again.
    psx_kernel_bless_reset_for_boot();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillfern: kernel bless: off (PSX_KERNEL_BLESS=0)\n");
    EXPECT_EQ(psx_kernel_bless_state(), 0);
    EXPECT_STREQ(psx_kernel_bless_off_reason(), "PSX_KERNEL_BLESS=0");
}

TEST_F(CodeValidity, EmptyWindowSwitchesBlessOff)
{
    PsxBiosImageInfo no_window = s_image;
    // Equal bounds leave a window of no bytes, which turns bless off even though the bodies are
    // still listed.
    no_window.kbless_ram_hi = no_window.kbless_ram_lo;
    PsxBiosBackend backend = s_backend;
    backend.image = &no_window;
    psx_bios_activate(&backend);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quillfern: kernel bless: off (image has no bless window)\n");
}

TEST_F(CodeValidity, SameValueStoreStillUnverifiesAndReverifiesClean)
{
    ASSERT_EQ(dispatchable_quietly(0x600), 1);
    u64 stats[8];
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 1u) << "one clean body";
    // Writing back the value just read shows that the store itself invalidates, without comparing
    // contents. The next query has to verify the body again and finds it clean.
    u32 same = psx_read_word(0x604);
    psx_write_word(0x604, same);
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 0u) << "the store reset it to unverified";
    EXPECT_EQ(counted(5), 1u) << "one invalidation";
    EXPECT_EQ(dispatchable_quietly(0x600), 1);
    EXPECT_EQ(counted(4), 2u) << "verified twice";
}

TEST_F(CodeValidity, StoreUnverifiesOnlyTheBodiesThatContainIt)
{
    ASSERT_EQ(dispatchable_quietly(0x600), 1);
    ASSERT_EQ(dispatchable_quietly(0xFF0), 1);
    u64 stats[8];
    // 0x1000 is inside the second body and also inside its patch range; a patch range excuses a
    // difference, but a store there still unverifies the body.
    psx_write_word(0x1000, psx_read_word(0x1000));
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 1u) << "the body at 0x600 stays clean";
    EXPECT_EQ(counted(5), 1u);
    psx_write_word(0x800, 0);
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 1u) << "a store between bodies resets none";
    // The last word of the first body, which ends at 0x700.
    psx_write_word(0x6FC, psx_read_word(0x6FC));
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[1], 0u);
    EXPECT_EQ(counted(5), 2u);
}

TEST_F(CodeValidity, ModifiedBodyIsRefused)
{
    psx_write_word(0x640, psx_read_word(0x640) ^ 1);
    EXPECT_EQ(dispatchable_quietly(0x600), 0);
    EXPECT_EQ(dispatchable_quietly(0x601), 0) << "not a body key";
    EXPECT_EQ(dispatchable_quietly(0x3000), 0) << "outside the window";
}

TEST_F(CodeValidity, PatchRangesMayDiffer)
{
    for (u32 a = 0x1000; a < 0x1008; a += 4)
        psx_write_word(a, 0xDEADBEEF);
    EXPECT_EQ(dispatchable_quietly(0xFF0), 1);
    // The first word past the patch range but still inside the body, which ends at 0x1010, so a
    // difference here counts.
    psx_write_word(0x1008, 0xDEADBEEF);
    EXPECT_EQ(dispatchable_quietly(0xFF0), 0);
}

TEST_F(CodeValidity, PatchCompareWalksSortedRanges)
{
    std::vector<u8> ram(0x100, 0), rom(0x100, 0);
    const PsxKernelPatchRange ranges[] = {{0x10, 0x14}, {0x20, 0x28}, {0x80, 0x90}};
    ram[0x12] = 1;
    ram[0x24] = 1;
    u32 skips = 0;
    // Only 0 to 0x40 is compared. The ranges at 0x10 and 0x20 are stepped over, giving 2 skips;
    // the one at 0x80 lies beyond the end.
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram.data(), rom.data(), 0, 0, 0, 0x40, &skips), 0);
    EXPECT_EQ(skips, 2u);
    // 0x30 is past the second range's end at 0x28, so this difference is not excused.
    ram[0x30] = 1;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 3, ram.data(), rom.data(), 0, 0, 0, 0x40, &skips), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x28), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 3, 0x20), 0);
}

TEST_F(CodeValidity, DirtyPagesFromFloorTextStartAndMirrors)
{
    // Pages from the floor upwards are dirty without any store.
    g_overlay_region_floor = 0x98000;
    EXPECT_TRUE(dirty_ram_is_dirty(0x80098000));
    EXPECT_FALSE(dirty_ram_is_dirty(0x80200000)) << "page of offset 0, clean";
    psx_write_word(0x80000010, 1);
    EXPECT_TRUE(dirty_ram_is_dirty(0x80200000)) << "a kernel-area store marks its page";
    g_text_image_lo = 0x10000;
    EXPECT_FALSE(dirty_ram_is_dirty(0x80010000));
    // Moving the text start up leaves page 0x10 between the kernel area and the text, which makes
    // it dirty with no store to it.
    g_text_image_lo = 0x20000;
    EXPECT_TRUE(dirty_ram_is_dirty(0x80010000)) << "above 0xFFFF, below the text";
    EXPECT_FALSE(dirty_ram_is_dirty(0x1F800000)) << "not RAM";
}

TEST_F(CodeValidity, MarkRangeAndBitmapWords)
{
    u32 gen = g_dirty_ram_code_gen;
    // Two bytes from 0x21FFF straddle a page boundary. Bitmap word 1 covers pages 0x20 to 0x3F, so
    // pages 0x21 and 0x22 are bits 1 and 2, or 0x6.
    dirty_ram_mark_executable_range(0x80021FFF, 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x6u) << "pages 0x21 and 0x22";
    EXPECT_GT(g_dirty_ram_code_gen, gen);
    // 16 words of 32 pages of 4 KiB cover the 2 MiB of RAM; an index past them reads as 0.
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    u32 words[2] = {0x5, 0x9};
    // Setting replaces the old words: word 1 becomes 0x9, not 0x6 | 0x9 = 0xF.
    dirty_ram_set_bitmap_words(words, 2);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0x5u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0x9u);
    g_overlay_region_floor = 0x100000;
    g_text_image_lo = 0x10000;
    dirty_ram_mark_executable_range(0x80010000, 0x1000);
    dirty_ram_clear_image_baseline();
    EXPECT_FALSE(dirty_ram_is_dirty(0x80010000));
}

TEST_F(CodeValidity, StoreIntoExecutedPageClearsAllFivePlanes)
{
    const u32 page = 0x30;
    // Page 0x30 is bit 16 of word 1. The page bits are set by hand to make the page look executed,
    // which is the condition this test exercises.
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    g_dirty_ram_dispatch_page_bitmap[page >> 5] |= 1u << (page & 31);
    u32 *planes[] = {g_dirty_ram_exec_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_seg_bitmap[0],
                     g_dirty_ram_dispatch_seg_bitmap[1], g_dirty_ram_dispatch_seg_bitmap[2]};
    for (u32 *plane : planes) {
        // These planes hold one bit per instruction word, so a 4 KiB page takes 1024 bits, or 32
        // entries. The three entries are the page's first and last and the next page's first.
        plane[page * 32] = 0xFFFFFFFF;
        plane[page * 32 + 31] = 0xFFFFFFFF;
        plane[page * 32 + 32] = 0xFFFFFFFF;
    }
    psx_write_byte(0x80030123, 7);
    for (u32 *plane : planes) {
        EXPECT_EQ(plane[page * 32], 0u);
        EXPECT_EQ(plane[page * 32 + 31], 0u);
        EXPECT_EQ(plane[page * 32 + 32], 0xFFFFFFFFu) << "the next page keeps its bits";
    }
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
}

TEST_F(CodeValidity, OverlayWatchCountsStoresIntoWatchedPages)
{
    overlay_watch_set_range(0x80040000, 0x2000);
    u32 before = overlay_watch_pagegen_sum(0x80040000, 0x2000);
    psx_write_word(0x80041000, 1);
    // Page 0x43 is outside the watched pages 0x40 and 0x41, so only the store to 0x41000 adds to
    // the sum.
    psx_write_word(0x80043000, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000, 0x2000), before + 1);
    overlay_watch_clear_range(0x80040000, 0x2000);
    psx_write_word(0x80041000, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000, 0x2000), before + 1);
    // Unlike a store, this raises the count of pages that are no longer watched: 1 from the
    // earlier store plus 2 pages gives 3.
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80040000, 0x2000), before + 3) << "two pages, one each";
}

class TextTracking : public CodeValidity {
protected:
    void SetUp() override
    {
        // Must come first: the base SetUp initializes memory and sets g_text_image_lo to 0, which
        // would undo the lines below.
        CodeValidity::SetUp();
        image.assign(0x3000, 0);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<u8>(i * 13);
        std::memcpy(memory_get_ram_ptr() + kLo, image.data(), image.size());
        // The module keeps using this buffer, and dirty_ram_text_bless writes into it, so the
        // vector must not be resized while registered.
        dirty_ram_register_text_image(kLo, image.data(), static_cast<u32>(image.size()));
        g_text_image_lo = kLo;
    }
    static constexpr u32 kLo = 0x10000;
    std::vector<u8> image;
};

TEST_F(TextTracking, UnchangedTextRunsNatively)
{
    EXPECT_TRUE(dirty_ram_text_native_ok(kLo + 0x100));
    PsxCodeRange r = {0x80000000 + kLo, 0x40};
    EXPECT_TRUE(dirty_ram_text_native_ok_ranges(&r, 1));
}

TEST_F(TextTracking, DifferentStoreDivergesThePage)
{
    psx_write_byte(kLo + 0x1010, image[0x1010] ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0) & (1u << 0x11), 1u << 0x11);
    // The order of these three queries matters. The first compares 256 bytes from 0x1100 and
    // misses the change at 0x1010. The second starts at 0x1000, meets it and marks the page
    // diverged, after which the first address is refused as well.
    EXPECT_TRUE(dirty_ram_text_native_ok(kLo + 0x1100)) << "256 bytes from here still match";
    EXPECT_FALSE(dirty_ram_text_native_ok(kLo + 0x1000));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_FALSE(dirty_ram_text_native_ok(kLo + 0x1100)) << "a diverged page is refused from then on";
    PsxCodeRange r = {kLo + 0x1000, 0x20};
    u64 before = dirty_ram_text_native_blocked();
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(&r, 1));
    EXPECT_EQ(dirty_ram_text_native_blocked(), before + 1);
    u64 count = 0;
    PsxTextMismatch last;
    dirty_ram_text_exact_mismatch_stats(&count, &last);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last.address, kLo + 0x1010);
    EXPECT_EQ(last.image_byte, image[0x1010]);
}

TEST_F(TextTracking, SameBytesDoNotMarkModified)
{
    psx_write_byte(kLo + 0x20, image[0x20]);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
}

TEST_F(TextTracking, ZeroLengthRangeRefusesTheWholeList)
{
    // The first range is valid on its own; the empty second one refuses the list, counted as one
    // block.
    PsxCodeRange ranges[] = {{kLo, 0x10}, {kLo + 0x40, 0}};
    u64 before = dirty_ram_text_native_blocked();
    EXPECT_FALSE(dirty_ram_text_native_ok_ranges(ranges, 2));
    EXPECT_EQ(dirty_ram_text_native_blocked(), before + 1);
}

TEST_F(TextTracking, ForeignSourcePages)
{
    u32 first = 0;
    // With no checksums to compare, each text page the source touches is marked. The source spans
    // 0x10800 to 0x13800, and the text has pages 0x10 to 0x12 there, hence 3.
    EXPECT_EQ(dirty_ram_text_note_source_image(image.data(), kLo, 0x3000, nullptr, 0, kLo + 0x800, 0x3000, &first), 3u);
    EXPECT_EQ(first, kLo);
    EXPECT_FALSE(dirty_ram_text_native_ok(kLo + 0x2000));
}

TEST_F(TextTracking, SourceCrcsMarkOnlyDifferingChunks)
{
    // Chunks cut at page boundaries from the source address: [lo, lo+0x1000), ...
    std::vector<u32> crcs;
    for (u32 off = 0; off < 0x3000; off += 0x1000)
        crcs.push_back(crc32_compute(image.data() + off, 0x1000));
    // Spoils the checksum of the second chunk alone, so one page is marked, at kLo + 0x1000.
    crcs[1] ^= 1;
    u32 bitmap[64] = {};
    u32 first = 0;
    u32 marked = psx_text_source_mismatch(image.data(), kLo, 0x3000, crcs.data(), 3, kLo, 0x3000, bitmap, 64, &first);
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(first, kLo + 0x1000);
}

TEST_F(TextTracking, BlessCopiesIntoImageAndClearsDivergence)
{
    // The image holds 0x10 * 13 = 0xD0 here, so 0xEE differs and the query below marks the page
    // diverged.
    psx_write_byte(kLo + 0x10, 0xEE);
    EXPECT_FALSE(dirty_ram_text_native_ok(kLo));
    u8 patch = 0xEE;
    dirty_ram_text_bless(kLo + 0x10, &patch, 1);
    EXPECT_EQ(image[0x10], 0xEE);
    EXPECT_TRUE(dirty_ram_text_native_ok(kLo));
}

TEST_F(TextTracking, ResyncAfterRestoreRecomputesModifiedPages)
{
    // Changes RAM behind the store path's back, as a restore would, so only the resync can notice
    // it.
    memory_get_ram_ptr()[kLo + 0x2004] ^= 1;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
}

// A text image that starts and ends inside pages: the store path's page test lets every store into
// the image through to the text comparison, down to its first and last byte, on pages it shares.
TEST_F(CodeValidity, StoresIntoATextImageThatSharesItsPagesAreCompared)
{
    constexpr u32 kImageLo = 0x20800; // mid-page 0x20; the image ends mid-page 0x21
    constexpr u32 kImageBytes = 0x1000;
    // Static because the module still refers to the buffer after the test body returns.
    static std::vector<u8> image(kImageBytes);
    for (u32 i = 0; i < kImageBytes; ++i)
        image[i] = static_cast<u8>(i * 7 + 1);
    std::memcpy(memory_get_ram_ptr() + kImageLo, image.data(), kImageBytes);
    dirty_ram_register_text_image(kImageLo, image.data(), kImageBytes);
    struct Case {
        const char *name;
        u32 offset;  // RAM offset of a byte store of a value the image does not hold there
        u32 marked;  // bits of the text-modified bitmap's word 1 (pages 0x20-0x3F) afterwards
    };
    const Case cases[] = {
        {"below the image, on its first page", kImageLo - 1, 0},
        {"the image's first byte", kImageLo, 1u << 0},
        {"the image's last byte", kImageLo + kImageBytes - 1, 1u << 1},
        {"past the image, on its last page", kImageLo + kImageBytes, 0},
    };
    for (const Case &c : cases) {
        dirty_ram_register_text_image(kImageLo, image.data(), kImageBytes); // clears the marks
        // Unsigned wrap handles the offset below the image: 0x207FF - 0x20800 is 0xFFFFFFFF, which
        // fails the size test, so the old byte comes from RAM.
        const u32 in_image = c.offset - kImageLo;
        const u8 old = in_image < kImageBytes ? image[in_image] : memory_get_ram_ptr()[c.offset];
        // XOR with 0xFF changes every bit, so the stored byte always differs from the old one.
        psx_write_byte(0x80000000u + c.offset, old ^ 0xFFu);
        EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), c.marked) << c.name;
        // Written directly, so putting the byte back marks nothing.
        memory_get_ram_ptr()[c.offset] = old;
    }
}

TEST_F(CodeValidity, CacheIsolationRoutesStores)
{
    u32 sr = 0;
    memory_set_sr_ptr(&sr);
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x80);
    // Bit 16 of the status register isolates the cache. With 0x80 in the cache control register,
    // the store lands in the scratchpad, low byte first, and RAM stays untouched.
    sr = 0x10000;
    psx_write_word(0x80000000, 0x11223344);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x44);
    EXPECT_EQ(memory_get_scratchpad_ptr()[3], 0x11);
    EXPECT_EQ(memory_get_ram_ptr()[0], 0);

    // Isolation has to be off here so that the scratchpad is cleared by an ordinary store.
    sr = 0;
    psx_write_word(0x1F800000, 0);
    // With bit 0 set as well, an isolated store reaches neither the scratchpad nor RAM.
    psx_write_word(PSX_CACHE_CONTROL_ADDR, 0x81);
    sr = 0x10000;
    psx_write_word(0x80000000, 0x55667788);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0);
    EXPECT_EQ(memory_get_ram_ptr()[0], 0);

    psx_host_write_word(0x80000000, 0x99);
    EXPECT_EQ(memory_get_ram_ptr()[0], 0x99) << "host stores are never isolated";
    // sr is a local variable, so the pointer to it must be dropped before the test returns.
    memory_set_sr_ptr(nullptr);
}

} // namespace
