// Cache file names, the directory walks, library access and the trust checks on the cache tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exec/overlay_abi.h"
#include "exec/overlay_cache_names.h"
#include "overlay_cache_tree.h"

namespace {

using overlaytest::CacheTree;

// Covers the layer below the index: reading region and CRC from a library's file name, walking
// cache folders, opening libraries and looking up their symbols, and deciding whether a path may
// be opened at all. The file tests build small trees on disk and pass full paths to the functions.
// Opening from the cache first checks that the path resolves inside the root and that nobody else
// can write to the steps leading to it, and only then loads the library. A library's start-up code
// sets an environment variable, which is how the tests see that a refusal came before loading.
struct NameCase {
    const char *name;
    int valid;
    u32 region;
    u32 crc;
};

TEST(OverlayCacheNames, ParseAcceptsExactlyTheTwoForms)
{
    // The short form has 20 characters and the long form 29. Hex digits may be in either case, but
    // ".so" must be in lower case. Rows marked 0 carry zeros only as filler; their outputs are not
    // compared.
    const NameCase cases[] = {
        {"800A0000_DEADBEEF.so", 1, 0x800A0000, 0xDEADBEEF},
        {"800a0000_deadbeef_0123abcd.so", 1, 0x800A0000, 0xDEADBEEF},
        {"800A0000-DEADBEEF.so", 0, 0, 0},
        {"800A0000_DEADBEEF.SO", 0, 0, 0},
        {"800A0000_DEADBEEF0.so", 0, 0, 0},        // 21 characters
        {"800A0000_DEADBEEF-0123ABCD.so", 0, 0, 0}, // long form without its second "_"
        {"800A0000_DEADBEEF_0123ABCG.so", 0, 0, 0}, // third field not hex
        {"800G0000_DEADBEEF.so", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const NameCase &c : cases) {
        u32 region = 0, crc = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(crc, c.crc) << c.name;
        }
    }
    EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
    // The outputs are optional, so a caller may use the parser just to test a name.
    EXPECT_EQ(psx_overlay_cache_name_parse("80010000_00000001.so", nullptr, nullptr), 1);
}

int collect(const CacheFileInfo *info, void *context)
{
    static_cast<std::vector<CacheFileInfo> *>(context)->push_back(*info);
    // Returning 0 tells the scan to go on to the next file.
    return 0;
}

int stop_at_first(const CacheFileInfo *, void *context)
{
    ++*static_cast<int *>(context);
    // A value other than 0 ends the scan at this file.
    return 1;
}

TEST(OverlayCacheNames, ScanCountsRegularFilesWithValidNamesOnly)
{
    CacheTree tree;
    tree.file("d/80010000_0000ABCD.so", "x");
    tree.file("d/80020000_00001234_ffffffff.so", "x");
    tree.file("d/80030000_00001234.SO", "x");
    tree.file("d/80010000_0000ABCD.ranges", "x");
    tree.dir("d/80040000_00005678.so"); // a valid name that is a folder
    std::vector<CacheFileInfo> seen;
    // Of the five names two count: the others fail on the upper-case suffix, on the ".ranges"
    // ending and on being a folder.
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(tree.path("d").c_str(), collect, &seen), 2);
    ASSERT_EQ(seen.size(), 2u);
    // Folder order is not fixed, so the loop picks a file by its name and not by its position.
    for (const CacheFileInfo &info : seen) {
        EXPECT_NE(std::string(info.name), "80040000_00005678.so");
        EXPECT_EQ(std::string(info.path), tree.path("d") + "/" + info.name);
        EXPECT_GT(info.mtime, 0);
        if (std::string(info.name) == "80010000_0000ABCD.so") {
            EXPECT_EQ(info.region, 0x80010000u);
            EXPECT_EQ(info.region_crc, 0x0000ABCDu);
        }
    }
    // Without a callback the scan merely counts. A missing folder counts as empty and is not an
    // error.
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(tree.path("d").c_str(), nullptr, nullptr), 2);
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(tree.path("missing").c_str(), collect, &seen), 0);
}

TEST(OverlayCacheNames, CallbackStoppingAtTheFirstFileMakesTheScanReturnOne)
{
    CacheTree tree;
    tree.file("d/80010000_0000ABCD.so", "x");
    tree.file("d/80020000_0000ABCD.so", "x");
    tree.file("d/80030000_0000ABCD.so", "x");
    int calls = 0;
    // The file at which the callback stops is included in the count, so the result is 1 and not 0
    // or 3.
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir(tree.path("d").c_str(), stop_at_first, &calls), 1);
    EXPECT_EQ(calls, 1);
}

TEST(OverlayCacheNames, OtherTagSearchNeedsALibraryUnderAnotherTag)
{
    CacheTree tree;
    // This is the tag passed as the current one, so its library does not count as another tag's.
    tree.file("arch/cg19_976cef21_gc00000001_f0/80010000_0000ABCD.so", "x");
    tree.file("arch/cg18_00000000_gc00000001_f0/readme.txt", "x");
    tree.dir("arch/cg18_00000000_gc00000001_f0/seg-kuseg");
    // This library is valid but sits one level too deep: the search looks directly in the tag
    // folder, so the cg18 folder does not count.
    tree.file("arch/cg18_00000000_gc00000001_f0/seg-kuseg/80010000_0000ABCD.so", "x");
    tree.file("arch/other/80010000_0000ABCD.so", "x"); // not a "cg" folder
    // The text shows that a search without a result leaves the buffer as it was.
    char out[64] = "unchanged";
    const std::string arch = tree.path("arch");
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(arch.c_str(), "cg19_976cef21_gc00000001_f0", out, sizeof out), 0);
    EXPECT_STREQ(out, "unchanged");
    tree.file("arch/cg17_11111111_gc00000001_f0/80050000_00000001_00000000.so", "x");
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(arch.c_str(), "cg19_976cef21_gc00000001_f0", out, sizeof out), 1);
    EXPECT_STREQ(out, "cg17_11111111_gc00000001_f0");
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(arch.c_str(), "cg19_976cef21_gc00000001_f0", nullptr, 0), 1);
    EXPECT_EQ(psx_overlay_posix_find_other_cache_tag(tree.path("none").c_str(), "x", out, sizeof out), 0);
}

TEST(OverlayCacheNames, CanonicalizeNeedsRoomForThePathAndItsNul)
{
    CacheTree tree;
    tree.dir("a/b");
    char expected[4096];
    // The expected path comes from realpath, because the folder that holds the tree may itself be
    // reached through a link.
    ASSERT_NE(realpath(tree.path("a/b").c_str(), expected), nullptr);
    const size_t length = std::strlen(expected);
    const std::string messy = tree.path("a/./b/../b");
    // One byte for the NUL makes this the smallest buffer that works. The next one is a single
    // byte shorter and must fail without a partial write.
    std::vector<char> out(length + 1, 'z');
    EXPECT_EQ(overlay_path_canonicalize(messy.c_str(), out.data(), length + 1), 1);
    EXPECT_STREQ(out.data(), expected);
    std::vector<char> short_out(length, 'z');
    EXPECT_EQ(overlay_path_canonicalize(messy.c_str(), short_out.data(), length), 0);
    EXPECT_EQ(short_out, std::vector<char>(length, 'z')) << "a failed call leaves the buffer alone";
    EXPECT_EQ(overlay_path_canonicalize("", out.data(), out.size()), 0);
    EXPECT_EQ(overlay_path_canonicalize(nullptr, out.data(), out.size()), 0);
    EXPECT_EQ(overlay_path_canonicalize(messy.c_str(), nullptr, 100), 0);
    EXPECT_EQ(overlay_path_canonicalize(messy.c_str(), out.data(), 1), 0);
    EXPECT_EQ(overlay_path_canonicalize(tree.path("a/missing").c_str(), out.data(), out.size()), 0);
}

TEST(OverlayLibraries, OpenLooksUpExportsAndEntries)
{
    char err[256] = "";
    void *handle = psx_overlay_posix_library_open(OVERLAY_GOOD_SO, err, sizeof err);
    ASSERT_NE(handle, nullptr) << err;
    const auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(handle, "overlay_abi"));
    ASSERT_NE(abi, nullptr);
    // 37 is 0x25, the runtime ABI that the index tests see in messages and marker names.
    EXPECT_EQ(abi(), 37u);
    EXPECT_NE(psx_overlay_posix_library_entry(handle, 0x80010000), nullptr);
    // Entries are found by exact address; 4 bytes further on there is none.
    EXPECT_EQ(psx_overlay_posix_library_entry(handle, 0x80010004), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "overlay_abi"), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_entry(nullptr, 0x80010000), nullptr);
    psx_overlay_posix_library_close(handle);
    psx_overlay_posix_library_close(nullptr);
}

TEST(OverlayLibraries, OpenFailuresCarryTheLoaderErrorAndBareNamesAreNotSearched)
{
    char err[256] = "";
    CacheTree tree;
    const std::string junk = tree.file("80010000_00000000.so", "not an ELF file");
    EXPECT_EQ(psx_overlay_posix_library_open(junk.c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::strstr(err, "80010000_00000000.so"), nullptr) << err;
    // The system loader would look up a bare name in its library folders and find this one. The
    // open call refuses it, so a name without a folder cannot bring in a system library.
    EXPECT_EQ(psx_overlay_posix_library_open("libc.so.6", err, sizeof err), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_open(junk.c_str(), nullptr, 0), nullptr);
}

class OverlayTrust : public ::testing::Test {
protected:
    // The variable belongs to the process, so one left by a library opened in another test would
    // make constructor_ran() report an opening that did not happen here.
    void SetUp() override { unsetenv("PSX_TEST_OVERLAY_GOOD_OPENED"); }
    void TearDown() override { unsetenv("PSX_TEST_OVERLAY_GOOD_OPENED"); }

    static bool constructor_ran() { return std::getenv("PSX_TEST_OVERLAY_GOOD_OPENED") != nullptr; }

    CacheTree tree_;
    // A second tree beside the first gives the link tests a good library that lies outside the
    // cache root.
    CacheTree outside_;
};

TEST_F(OverlayTrust, PrivateTreeIsTrusted)
{
    const std::string lib = tree_.library(OVERLAY_GOOD_SO, "game/gcc/linux-x64/tag/80010000_00000000.so");
    char why[128] = "";
    // The check alone comes first and opens nothing; the open call then has to reach the same
    // verdict.
    EXPECT_EQ(overlay_cache_library_trusted(tree_.root().c_str(), lib.c_str(), why, sizeof why), 1) << why;
    void *handle = overlay_cache_library_open(tree_.root().c_str(), lib.c_str(), why, sizeof why);
    ASSERT_NE(handle, nullptr) << why;
    psx_overlay_posix_library_close(handle);
}

TEST_F(OverlayTrust, WritableByOthersAnywhereFromTheRootDownIsRefusedBeforeOpening)
{
    const std::string lib = tree_.library(OVERLAY_GOOD_SO, "game/gcc/linux-x64/tag/80010000_00000000.so");
    // From the root down to the file itself: one writable step anywhere on the way is enough for a
    // refusal.
    const std::string steps[] = {tree_.root(), tree_.path("game"), tree_.path("game/gcc/linux-x64/tag"), lib};
    for (const std::string &step : steps) {
        struct stat st {};
        ASSERT_EQ(stat(step.c_str(), &st), 0);
        // Group and others are tried one at a time, which gives eight refusals over the four
        // steps.
        for (mode_t extra : {mode_t(S_IWGRP), mode_t(S_IWOTH)}) {
            ASSERT_EQ(chmod(step.c_str(), (st.st_mode & 07777) | extra), 0);
            char why[128] = "";
            EXPECT_EQ(overlay_cache_library_open(tree_.root().c_str(), lib.c_str(), why, sizeof why), nullptr) << step;
            EXPECT_STREQ(why, "cache tree not owned by this user or writable by others");
            // The old mode is put back before the next round, so that each refusal is caused by
            // one step and one bit. The mask drops the file type, which st_mode also holds.
            ASSERT_EQ(chmod(step.c_str(), st.st_mode & 07777), 0);
        }
    }
    EXPECT_FALSE(constructor_ran()) << "a refused library is never opened";
}

TEST_F(OverlayTrust, LinksLeadingOutOfTheCacheAreRefused)
{
    const std::string target = outside_.library(OVERLAY_GOOD_SO, "80010000_00000000.so");
    // The folder must exist for the dotted path below as well, since "game/.." resolves only if
    // "game" is there.
    tree_.dir("game/gcc");
    const std::string link = tree_.path("game/gcc/80010000_00000000.so");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char why[128] = "";
    EXPECT_EQ(overlay_cache_library_open(tree_.root().c_str(), link.c_str(), why, sizeof why), nullptr);
    EXPECT_STREQ(why, "resolves outside the cache folder");
    // The path goes up from game to the root and from there to its parent, then down into the
    // other tree, which works because both trees lie in the same folder. Its text still begins
    // with the root, so comparing unresolved paths would accept it.
    const std::string dotted = tree_.path("game/../../") + std::filesystem::path(outside_.root()).filename().string() +
                               "/80010000_00000000.so";
    EXPECT_EQ(overlay_cache_library_open(tree_.root().c_str(), dotted.c_str(), why, sizeof why), nullptr);
    EXPECT_STREQ(why, "resolves outside the cache folder");
    EXPECT_EQ(overlay_cache_path_contained(tree_.root().c_str(), tree_.root().c_str(), why, sizeof why), 0)
        << "the root itself is not inside the root";
    EXPECT_FALSE(constructor_ran());
}

TEST(OverlayGameId, EverythingButLettersDigitsAndDashBecomesUnderscore)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // The work is done byte by byte: the accented letter takes two bytes in UTF-8 and so becomes
    // two underscores. Empty and null names both become "UNKNOWN", so there is always a folder
    // name.
    const Case cases[] = {
        {"SLUS-01234", "SLUS-01234"}, {"../../etc", "______etc"}, {"a/b c.d", "a_b_c_d"},
        {"\xC3\xA9t\xC3\xA9", "__t__"}, {"", "UNKNOWN"},          {nullptr, "UNKNOWN"},
    };
    for (const Case &c : cases) {
        char out[64];
        overlay_cache_game_id_sanitize(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << (c.in != nullptr ? c.in : "(null)");
    }
    // Four bytes hold three characters and the NUL, so a long name is cut short but still
    // terminated.
    char small[4];
    overlay_cache_game_id_sanitize("ABCDEFG", small, sizeof small);
    EXPECT_STREQ(small, "ABC");
}

} // namespace
