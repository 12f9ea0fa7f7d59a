// The overlay cache index: the scan of both tiers with the ABI sweep, BIOS-resident marks, the
// lazy manifest index, the cache tag check and the inventory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/text_source_guard.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_cache_index.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "overlay_cache_tree.h"

namespace {

namespace fs = std::filesystem;
using overlaytest::CacheTree;

// Builds cache folders on disk from ready-made test libraries and short manifests, scans them, and
// checks what the index, the lazy manifest lists, the sweep markers and the loader's messages hold
// afterwards. The loader keeps its state for the whole process, so the fixture clears it around
// each test and then names the tree, game and config hash to use. Files go in first and the scan
// comes second, because the scan works from what it finds on disk. The helpers take paths relative
// to the tree, while index lookups take the full path. Environment variables set by the test
// libraries show whether their start-up code ran.
constexpr u32 kConfigHash = 0x1234ABCD;
const char kGame[] = "SLUS-00001";
// The digits are the runtime ABI in hex: 0x25 is 37. A sweep that rejects nothing leaves this file
// in the folder, and later scans then skip the ABI check there.
const char kMarker[] = ".abi_00000025.ok";
// The first three are set by the test libraries themselves when they are initialised; the last one
// is the switch for the inventory. Environment variables outlive a test, so a leftover would spoil
// the "was never opened" checks of the next one.
const char *const kMarks[] = {"PSX_TEST_OVERLAY_GOOD_OPENED", "PSX_TEST_OVERLAY_ABI36_INIT",
                              "PSX_TEST_OVERLAY_NO_ABI_INIT", "PSX_OVERLAY_CACHE_INVENTORY"};

class CacheIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset runs before the configuration is set, so that each test configures a cleared
        // loader and not one still holding the previous test's index.
        clear();
        overlay_loader_set_config(tree_.root().c_str(), kGame, kConfigHash);
    }
    void TearDown() override { clear(); }

    static void clear()
    {
        for (const char *name : kMarks)
            unsetenv(name);
        overlay_loader_reset_all();
    }

    // Gives a path relative to the tree. With no argument it names the tag folder itself, without
    // a trailing slash, which is the form the loader's messages use.
    std::string gcc(const std::string &rel = "") const
    {
        const std::string tag = overlaytest::tag_dir(kGame, "gcc", kConfigHash);
        return rel.empty() ? tag : tag + "/" + rel;
    }
    std::string tcc(const std::string &rel) const { return overlaytest::tag_dir(kGame, "tcc", kConfigHash) + "/" + rel; }

    // A good library with a one-function manifest at the region's entry.
    std::string good(const std::string &rel, u32 entry, const std::string &extra = "") const
    {
        // Returns the library's full path, the key for find(), although the argument is relative
        // to the tree.
        const std::string lib = tree_.library(OVERLAY_GOOD_SO, rel);
        char manifest[128];
        // The numbers after the addresses are hex, so the range is 16 bytes long. The range
        // address drops the top three bits and is put back at 0x80000000: entry 00020000 gets
        // range 80020000.
        std::snprintf(manifest, sizeof manifest, "F %08X 1\nR %08X 10\n", entry, 0x80000000u | (entry & 0x1FFFFFFF));
        // Cutting three characters removes ".so", so the manifest shares the library's stem. The
        // extra text goes in front, which lets a caller put a segment line ahead of the functions.
        tree_.file(rel.substr(0, rel.size() - 3) + ".ranges", extra + manifest);
        return lib;
    }

    static const CacheIndexEntry *find(const std::string &path)
    {
        // An unknown path gives index -1, for which the entry call returns null, so this one call
        // also serves as the test for "not indexed".
        return overlay_cache_index_entry(overlay_cache_index_find(path.c_str()));
    }

    bool exists(const std::string &rel) const { return fs::exists(tree_.path(rel)); }

    CacheTree tree_;
};

TEST_F(CacheIndex, ScanIndexesBothTiersAndSegmentFoldersAndMarksCleanSweeps)
{
    const std::string a = good(gcc("80010000_1111AAAA.so"), 0x80010000);
    // The "S 0" line has to agree with the seg-kuseg folder. Without it the manifest would count
    // as segment 0x80000000 and its function would be left out of the lazy index.
    const std::string b = good(tcc("seg-kuseg/00020000_2222bbbb_00000000.so"), 0x00020000, "S 0\n");
    scan_cache_dir();
    ASSERT_EQ(overlay_cache_index_count(), 2);
    const CacheIndexEntry *ea = find(a);
    const CacheIndexEntry *eb = find(b);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(ea->region, 0x80010000u);
    EXPECT_EQ(ea->region_crc, 0x1111AAAAu);
    EXPECT_EQ(ea->segment, 0x80000000u);
    EXPECT_EQ(ea->flavour, 2);
    EXPECT_EQ(ea->indexed, 1);
    EXPECT_EQ(ea->function_count, 1);
    // The scan only indexes; -1 is what this field reads while the library has not been loaded.
    EXPECT_EQ(ea->loaded_check_count, -1);
    EXPECT_EQ(eb->region, 0x00020000u);
    EXPECT_EQ(eb->segment, 0x00000000u);
    EXPECT_EQ(eb->flavour, 1);
    EXPECT_EQ(eb->indexed, 1);
    // Markers are kept per folder: the gcc tag folder has its own, and so does the segment folder
    // inside the tcc tier.
    EXPECT_TRUE(exists(gcc(kMarker)));
    EXPECT_TRUE(exists(tcc(std::string("seg-kuseg/") + kMarker)));
    EXPECT_EQ(overlay_lazy_manifest_count(), 2);
    EXPECT_EQ(overlay_exact_entry_test(0x80010000), 1);
    EXPECT_EQ(overlay_exact_entry_test(0x00020000), 1);
    // This address lies inside the first function's 16-byte range but is not its entry, so the
    // test must answer for exact entries and not for covered addresses.
    EXPECT_EQ(overlay_exact_entry_test(0x80010004), 0);

    scan_cache_dir(); // a rescan adds nothing twice
    EXPECT_EQ(overlay_cache_index_count(), 2);
    EXPECT_EQ(overlay_lazy_manifest_count(), 2);
}

TEST_F(CacheIndex, SweepDropsAbiMismatchesDeletesNothingAndWritesNoMarker)
{
    // The counter is compared as a difference, so the test does not depend on rejections counted
    // before it.
    const u64 rejected_before = overlay_loader_abi_rejected();
    const std::string kept = good(gcc("80010000_00000001.so"), 0x80010000);
    const std::string old = tree_.library(OVERLAY_ABI36_SO, gcc("80020000_00000002.so"));
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 1);
    EXPECT_NE(find(kept), nullptr);
    EXPECT_EQ(find(old), nullptr);
    EXPECT_TRUE(fs::exists(old)) << "the stale library stays on disk";
    // One rejected library is enough to withhold the marker, even though another in the same
    // folder was kept. That is why the second scan below sweeps again and brings the difference to
    // 2.
    EXPECT_FALSE(exists(gcc(kMarker)));
    EXPECT_EQ(overlay_loader_abi_rejected() - rejected_before, 1u);
    // Two messages are kept: this one names the rejected file with both ABI values (0x24 is 36),
    // while the last message carries the totals for the folder.
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()),
              "ABI/flavor mismatch: runtime=0x25 dll=0x24; ABI tag 0x25 only; without pathname deletion: " + old);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 1 stale DLL(s), kept 1 in " + tree_.path(gcc()));
    EXPECT_EQ(std::getenv("PSX_TEST_OVERLAY_ABI36_INIT"), nullptr) << "never initialised";

    scan_cache_dir(); // swept again: still no marker, still rejected
    EXPECT_FALSE(exists(gcc(kMarker)));
    EXPECT_EQ(overlay_loader_abi_rejected() - rejected_before, 2u);
}

// A library that lacks the ABI export is handled as ABI 0, hence "dll=0x0" in the message, and its
// start-up code does not run either.
TEST_F(CacheIndex, LibraryWithoutAbiExportIsRejectedAsZero)
{
    const std::string lib = tree_.library(OVERLAY_NO_ABI_SO, gcc("80020000_00000002.so"));
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 0);
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()),
              "ABI/flavor mismatch: runtime=0x25 dll=0x0; ABI tag 0x25 only; without pathname deletion: " + lib);
    EXPECT_EQ(std::getenv("PSX_TEST_OVERLAY_NO_ABI_INIT"), nullptr);
}

TEST_F(CacheIndex, UnloadableAndUntrustedLibrariesAreRejectedWithTheReason)
{
    const std::string junk = tree_.file(gcc("80030000_00000003.so"), "not an ELF file");
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 1 stale DLL(s), kept 0 in " + tree_.path(gcc()));
    // The junk file has to go, or its rejection alone would explain the missing marker at the end
    // of the test.
    fs::remove(junk);

    const std::string lib = good(gcc("80010000_00000001.so"), 0x80010000);
    // Mode 0720 lets the group write to the file. The library is otherwise good, so only the trust
    // check can keep it out of the index.
    ASSERT_EQ(chmod(lib.c_str(), 0720), 0);
    overlay_loader_reset_state();
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 0);
    EXPECT_EQ(std::getenv("PSX_TEST_OVERLAY_GOOD_OPENED"), nullptr) << "refused before it was opened";
    EXPECT_FALSE(exists(gcc(kMarker)));
}

TEST_F(CacheIndex, LibraryInAFolderOthersCanWriteIsNeitherOpenedNorIndexed)
{
    good(gcc("80010000_00000001.so"), 0x80010000);
    // Here the library file keeps its own mode and only its folder becomes group-writable, which
    // is enough to have it refused and counted as rejected.
    ASSERT_EQ(chmod(tree_.path(gcc()).c_str(), 0770), 0);
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 0);
    EXPECT_EQ(std::getenv("PSX_TEST_OVERLAY_GOOD_OPENED"), nullptr);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 1 stale DLL(s), kept 0 in " + tree_.path(gcc()));
    ASSERT_EQ(chmod(tree_.path(gcc()).c_str(), 0700), 0);
    // No reset is needed in between: the refusal left no marker, so this scan checks the folder
    // again and now accepts the library.
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 1) << "swept again once the folder is private";
}

TEST_F(CacheIndex, ResidentSidecarsMarkBiosResidentShards)
{
    const std::string a = good(gcc("80010000_00000001.so"), 0x80010000);
    const std::string b = good(gcc("80020000_00000002.so"), 0x80020000);
    const std::string c = good(gcc("80030000_00000003.so"), 0x80030000);
    // The mark need not start the file; here it follows "# ".
    tree_.file(gcc("80010000_00000001.resident"), "# quillfern bios resident shard v1\n");
    tree_.file(gcc("80020000_00000002.resident"), "# some other shard\n");
    // The mark is 32 characters long, so after 240 spaces it ends at byte 272. It starts inside
    // the part that is read but is cut off at 255, and so does not count.
    tree_.file(gcc("80030000_00000003.resident"), std::string(240, ' ') + "quillfern bios resident shard v1");
    scan_cache_dir();
    ASSERT_EQ(overlay_cache_index_count(), 3);
    EXPECT_EQ(find(a)->bios_resident, 1);
    EXPECT_EQ(find(b)->bios_resident, 0);
    EXPECT_EQ(find(c)->bios_resident, 0) << "the mark must lie within the first 255 bytes";
    EXPECT_EQ(cache_path_is_bios_resident(a.c_str()), 1);
    // The question is about the library's own path. The manifest has the same stem, with the
    // .resident file beside it, and still gets 0.
    EXPECT_EQ(cache_path_is_bios_resident(tree_.path(gcc("80010000_00000001.ranges")).c_str()), 0);
}

TEST_F(CacheIndex, LazyIndexLinksEntriesBundlesAndPages)
{
    const std::string a = tree_.library(OVERLAY_GOOD_SO, gcc("80010000_00000001.so"));
    // The second range starts before its entry: 0x80010FF0 plus 0x20 ends at 0x80011010, so it
    // touches pages 0x10 and 0x11. With the single page of the first function that makes three
    // page links.
    tree_.file(gcc("80010000_00000001.ranges"),
               "F 80010000 1\nR 80010000 10\nF 80011000 2\nR 80010FF0 20\n");
    scan_cache_dir();
    ASSERT_EQ(overlay_lazy_manifest_count(), 2);
    const int ci = overlay_cache_index_find(a.c_str());
    ASSERT_GE(ci, 0);
    EXPECT_EQ(overlay_cache_index_entry(ci)->indexed_count, 2);
    // A new entry is put at the head of its bundle's chain, so the walk meets the functions in the
    // reverse of their manifest order and ends at -1.
    const int second = overlay_lazy_first_in_bundle(ci);
    ASSERT_GE(second, 0);
    EXPECT_EQ(overlay_lazy_manifest_entry(second)->func.entry, 0x80011000u) << "the bundle head is the newest";
    const int first = overlay_lazy_manifest_entry(second)->next_in_bundle;
    ASSERT_GE(first, 0);
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->func.entry, 0x80010000u);
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->state, 0xFF);
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->next_in_bundle, -1);
    EXPECT_EQ(overlay_lazy_first_for_entry(0x00011000), second) << "segment bits do not matter";
    EXPECT_EQ(overlay_lazy_first_for_entry(0x80012000), -1);
    // Page 0x10 holds both functions (in order of linking), page 0x11 only the second.
    int next = 0;
    // A page chain is walked by link number: each call returns the manifest index stored in that
    // link and writes the number of the next link, or -1 at the end. Unlike the bundle chain it
    // runs in the order of linking, so the first function comes first.
    int link = overlay_lazy_page_first_link(0x10);
    EXPECT_EQ(overlay_lazy_page_link(link, &next), first);
    EXPECT_EQ(overlay_lazy_page_link(next, &next), second);
    EXPECT_EQ(next, -1);
    link = overlay_lazy_page_first_link(0x11);
    EXPECT_EQ(overlay_lazy_page_link(link, &next), second);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(overlay_lazy_page_link_count(), 3u);
    EXPECT_EQ(overlay_lazy_manifest_overflow(), 0);
}

// The chains start as memory never written: every head must read as "none" before the first scan
// (a fresh process) and again after a reset that follows a scan.
void expect_lazy_index_empty()
{
    EXPECT_EQ(overlay_lazy_manifest_count(), 0);
    EXPECT_EQ(overlay_lazy_page_link_count(), 0u);
    // The sample has entries that the other tests link, the last word below 2 MiB and an address
    // without segment bits. A head wrongly read as 0 would look like a valid link to entry 0.
    for (u32 entry : {0x80000000u, 0x80010000u, 0x80011000u, 0x801FFFFCu, 0x00012000u})
        EXPECT_EQ(overlay_lazy_first_for_entry(entry), -1) << std::hex << entry;
    int linked_pages = 0;
    // Counting first and checking once gives a single failure, where a check for each page could
    // give thousands.
    for (u32 page = 0; page < LAZY_PAGES; ++page)
        linked_pages += overlay_lazy_page_first_link(page) != -1 ? 1 : 0;
    EXPECT_EQ(linked_pages, 0);
    for (u32 word : {0x80010000u, 0x80011000u})
        EXPECT_EQ(overlay_exact_entry_test(word), 0);
}

// This one does not use the fixture, whose SetUp resets the loader and would hide a bad initial
// state.
TEST(CacheIndexStart, TheLazyIndexReadsEmptyBeforeTheFirstScan)
{
    // In this style the child process starts the test program afresh and runs just this test, so
    // no earlier scan can have touched the chains, whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            expect_lazy_index_empty();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CacheIndex, TheLazyIndexReadsEmptyAfterAReset)
{
    const std::string a = tree_.library(OVERLAY_GOOD_SO, gcc("80010000_00000001.so"));
    tree_.file(gcc("80010000_00000001.ranges"), "F 80010000 1\nR 80010000 10\nF 80011000 2\nR 80010FF0 20\n");
    scan_cache_dir();
    ASSERT_EQ(overlay_lazy_manifest_count(), 2);
    ASSERT_GE(overlay_lazy_page_first_link(0x10), 0);
    // The index number is kept across the reset on purpose: the same number must afterwards find
    // an empty bundle and not the old chain.
    const int ci = overlay_cache_index_find(a.c_str());
    ASSERT_GE(overlay_lazy_first_in_bundle(ci), 0);
    overlay_cache_index_reset();
    expect_lazy_index_empty();
    EXPECT_EQ(overlay_lazy_first_in_bundle(ci), -1);
    // A rescan after the reset links afresh, from empty chains.
    scan_cache_dir();
    EXPECT_EQ(overlay_lazy_manifest_count(), 2);
    int next = 0;
    const int first = overlay_lazy_page_link(overlay_lazy_page_first_link(0x10), &next);
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->func.entry, 0x80010000u);
    // This entry was linked first after the reset, so nothing may follow it. A chain head left
    // over from the first scan would show up here as a link.
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->next_same_hash, -1);
    EXPECT_EQ(overlay_lazy_manifest_entry(first)->next_in_bundle, -1);
}

TEST_F(CacheIndex, IndexedRangesAreWatchedSoStoresIntoThemBumpTheirPages)
{
    // Watched pages stay watched for the whole process: these two pages are used by no other test.
    good(gcc("80170000_00000001.so"), 0x80170000);
    scan_cache_dir();
    // The sums carry over from earlier activity in the process, so they are read before the stores
    // and compared afterwards.
    const u32 watched_before = overlay_watch_pagegen_sum(0x80170000, 0x10);
    const u32 other_before = overlay_watch_pagegen_sum(0x80160000, 0x10);
    // The store gives the address without segment bits, the watch was asked for 0x80170000, and
    // both mean the same page. The second store hits a page that no manifest covers, so its sum
    // must stay put.
    dirty_ram_note_store(0x170004, 1, 4);
    dirty_ram_note_store(0x160004, 1, 4);
    EXPECT_NE(overlay_watch_pagegen_sum(0x80170000, 0x10), watched_before);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x80160000, 0x10), other_before);
}

TEST_F(CacheIndex, ManifestSegmentDifferentFromItsFolderIsLeftToTheInterpreter)
{
    // The manifest has no segment line and so stands for 0x80000000, while the folder stands for
    // 0xA0000000. The library stays in the cache index, but none of its functions may enter the
    // lazy index.
    const std::string lib = good(gcc("seg-kseg1/80010000_00000001.so"), 0x80010000);
    scan_cache_dir();
    ASSERT_NE(find(lib), nullptr);
    EXPECT_EQ(find(lib)->indexed, 0);
    EXPECT_EQ(overlay_lazy_manifest_count(), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "manifest " + tree_.path(gcc("seg-kseg1/80010000_00000001.ranges")) +
                  " names segment 0x80000000, its directory 0xA0000000 -- left to the interpreter");
}

TEST_F(CacheIndex, LazyIndexStopsWholeWhenItsEntriesRunOut)
{
    std::string manifest;
    // The "<=" is deliberate: it writes one function more than the index can hold. The entries are
    // 4 bytes apart so that no two are the same.
    for (u32 i = 0; i <= LAZY_MANIFEST_CAP; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "F %08X 1\nR %08X 4\n", 0x80000000u + 4 * i, 0x80000000u + 4 * i);
        manifest += line;
    }
    tree_.library(OVERLAY_GOOD_SO, gcc("80000000_00000001.so"));
    tree_.file(gcc("80000000_00000001.ranges"), manifest);
    // The tcc tier is scanned after the gcc tier, so this library comes after the full one.
    const std::string later = good(tcc("80400000_00000002.so"), 0x80400000);
    scan_cache_dir();
    EXPECT_EQ(overlay_lazy_manifest_overflow(), 1);
    EXPECT_EQ(overlay_lazy_manifest_count(), LAZY_MANIFEST_CAP);
    ASSERT_NE(find(later), nullptr);
    // This library has a single valid function and would be indexed in any other test; it stays at
    // 0 because nothing is indexed once the entries have run out.
    EXPECT_EQ(find(later)->indexed, 0) << "the rebuild stops whole";
    EXPECT_EQ(find(later)->indexed_count, 0);
    EXPECT_EQ(overlay_exact_entry_test(0x80400000), 0);
}

TEST_F(CacheIndex, LazyIndexStopsWholeWhenItsPageLinksRunOut)
{
    // Each function covers all 2,048 pages: the 257th needs more links than there are.
    std::string manifest;
    // A length of 0x800000 bytes is 2,048 pages of 4 KiB, so 257 functions would need 526,336
    // links.
    for (u32 i = 0; i < 257; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "F %08X 1\nR 80000000 800000\n", 0x80000000u + 4 * i);
        manifest += line;
    }
    tree_.library(OVERLAY_GOOD_SO, gcc("80000000_00000001.so"));
    tree_.file(gcc("80000000_00000001.ranges"), manifest);
    scan_cache_dir();
    EXPECT_EQ(overlay_lazy_manifest_overflow(), 1);
    EXPECT_EQ(overlay_lazy_page_link_count(), u32(LAZY_PAGE_LINK_CAP));
    // The function whose links did not fit is counted all the same, because its entry is taken
    // before its pages are linked.
    EXPECT_EQ(overlay_lazy_manifest_count(), 257);
}

TEST_F(CacheIndex, The4097thLibraryIsNotIndexedAndTheLogNamesIt)
{
    const std::string dir = tree_.dir(gcc());
    // The marker is put there by hand so that the scan skips the ABI check. The files made below
    // are empty and would all be rejected by it.
    tree_.file(gcc(kMarker), "");
    for (u32 i = 0; i <= CACHE_IDX_CAP; ++i) {
        char name[32];
        // A step of 16 keeps the names distinct: the last of the 4,097 files is for 0x80010000 +
        // 0x10000 = 0x80020000.
        std::snprintf(name, sizeof name, "%08X_00000000.so", 0x80010000u + 16 * i);
        std::FILE *f = std::fopen((dir + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), CACHE_IDX_CAP);
    const std::string msg = overlay_loader_last_msg();
    const std::string head = "*** CACHE INDEX FULL (4096): further DLLs near " + dir + "/";
    ASSERT_EQ(msg.compare(0, head.size(), head), 0) << msg;
    // Which file is left over depends on the folder's order, so its name is taken from the
    // message. The head ends with the folder and a slash; stepping back over both makes the result
    // a full path, as the index lookup needs.
    const std::string named = msg.substr(0, msg.find(" are being IGNORED")).substr(head.size() - dir.size() - 1);
    EXPECT_EQ(overlay_cache_index_find(named.c_str()), -1) << named;
    EXPECT_TRUE(fs::exists(named));
}

TEST_F(CacheIndex, LibrariesOnlyUnderAnotherTagRaiseTheHashMismatchWarning)
{
    // This tag differs from the expected one only in its config hash, 00000000 in place of
    // 1234abcd.
    const std::string other = "cg19_976cef21_gc00000000_f0";
    tree_.library(OVERLAY_GOOD_SO, std::string(kGame) + "/gcc/linux-x64/" + other + "/80010000_00000001.so");
    scan_cache_dir();
    EXPECT_EQ(overlay_cache_index_count(), 0);
    const std::string arch = tree_.root() + "/" + kGame + "/gcc/linux-x64";
    const std::string expected = "*** OVERLAY CACHE HASH MISMATCH: this build reads " + arch +
                                 "/cg19_976cef21_gc1234abcd_f0 but shards exist under " + arch + "/" + other;
    const std::string stale = overlay_loader_stale_cache_msg();
    // Only the start is compared, since the message may go on after the name of the other tag.
    EXPECT_EQ(stale.compare(0, expected.size(), expected), 0) << stale;
}

TEST_F(CacheIndex, StartUpSaysOnceWhatItsScanRefused)
{
    good(gcc("80010000_00000001.so"), 0x80010000);
    testing::internal::CaptureStderr();
    overlay_loader_init(tree_.root().c_str(), kGame, kConfigHash);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing refused, nothing said";

    // Without this reset the second start-up would begin with the index of the first one.
    overlay_loader_reset_all();
    fs::remove(tree_.path(gcc(kMarker))); // the clean sweep's marker would skip the next one
    const std::string old = tree_.library(OVERLAY_ABI36_SO, gcc("80020000_00000002.so"));
    const std::string other = tree_.library(OVERLAY_NO_ABI_SO, gcc("80030000_00000003.so"));
    testing::internal::CaptureStderr();
    overlay_loader_init(tree_.root().c_str(), kGame, kConfigHash);
    const std::string said = testing::internal::GetCapturedStderr();
    // The first rejection is the kept message; which of the two files the scan met first is the
    // folder's order.
    const std::string head = "quillfern: overlay cache: ABI/flavor mismatch: runtime=0x25 dll=0x";
    EXPECT_EQ(said.compare(0, head.size(), head), 0) << said;
    EXPECT_TRUE(said.find("; ABI tag 0x25 only; without pathname deletion: " + old + "\n") != std::string::npos ||
                said.find("; ABI tag 0x25 only; without pathname deletion: " + other + "\n") != std::string::npos)
        << said;
    EXPECT_TRUE(said.ends_with("\nquillfern: overlay cache: 2 libraries rejected by the ABI check; that code runs "
                               "interpreted\n"))
        << said;
    // Two line ends for two rejected libraries: one line for the first rejection and one for the
    // total, not a line for each file.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;

    testing::internal::CaptureStderr();
    overlay_loader_rescan();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said at start-up only";
}

TEST_F(CacheIndex, StartUpCountsOneRejectedLibraryInTheSingular)
{
    good(gcc("80010000_00000001.so"), 0x80010000);
    const std::string old = tree_.library(OVERLAY_ABI36_SO, gcc("80020000_00000002.so"));
    testing::internal::CaptureStderr();
    overlay_loader_init(tree_.root().c_str(), kGame, kConfigHash);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("; ABI tag 0x25 only; without pathname deletion: " + old + "\n"), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with("\nquillfern: overlay cache: 1 library rejected by the ABI check; that code runs "
                               "interpreted\n"))
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST_F(CacheIndex, InventoryGoesToStandardErrorWhenAsked)
{
    good(gcc("80010000_00000001.so"), 0x80010000);
    tree_.file(gcc("80010000_00000001.resident"), "quillfern bios resident shard v1");
    // "0" means off, just like an unset variable. The value is read at each scan, so the change to
    // "1" below works without a reset.
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "0", 1);
    testing::internal::CaptureStderr();
    scan_cache_dir();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    scan_cache_dir();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 80010000_00000001.so (region=0x80010000, functions=1, BIOS-resident)\n");
}

TEST(CacheSegments, ParentFolderNamesTheSegment)
{
    EXPECT_EQ(cache_seg_from_path("c/tag/seg-kuseg/00010000_00000000.so"), 0x00000000u);
    EXPECT_EQ(cache_seg_from_path("c/tag/SEG-KUSEG/00010000_00000000.so"), 0x00000000u);
    EXPECT_EQ(cache_seg_from_path("c/tag/seg-kseg1/A0010000_00000000.so"), 0xA0000000u);
    EXPECT_EQ(cache_seg_from_path("c/tag/seg-kseg0/80010000_00000000.so"), 0x80000000u);
    // Without a segment folder, without a folder at all, or with a null path the answer is
    // 0x80000000. Folder names match in either case.
    EXPECT_EQ(cache_seg_from_path("c/tag/80010000_00000000.so"), 0x80000000u);
    EXPECT_EQ(cache_seg_from_path("80010000_00000000.so"), 0x80000000u);
    EXPECT_EQ(cache_seg_from_path(nullptr), 0x80000000u);
}

TEST_F(CacheIndex, LoaderStartUpScansTheCacheAndReadsTheSwitches)
{
    const std::string lib = good(gcc("80010000_00000001.so"), 0x80010000);
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "4", 1);
    overlay_loader_init(tree_.root().c_str(), kGame, kConfigHash);
    // The fixture does not clear this variable, so the test does it as soon as start-up has read
    // it.
    unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
    EXPECT_NE(find(lib), nullptr);
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 4 call(s)");
    u32 limit = 0;
    // The caller may pass null for the values it does not want.
    overlay_loader_get_irq_suppress(nullptr, &limit, nullptr);
    EXPECT_EQ(limit, 4u);
    // Puts the checks back, so that the limit of 4 does not reach later tests.
    overlay_loader_reset_irq_checks();
}

TEST(OverlayLoaderConfig, GameIdCannotLeaveTheCacheRoot)
{
    // Each of the six characters in "../../" becomes an underscore, and so does the slash after
    // "home", so the result is one plain folder name.
    overlay_loader_set_config("cache", "../../home/x", 1);
    EXPECT_STREQ(overlay_loader_game_id(), "______home_x");
    overlay_loader_reset_state();
}

} // namespace
