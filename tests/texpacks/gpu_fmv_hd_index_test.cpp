// "index.bin" and "liste.txt" of the FMV HD folder: what is refused, what is skipped, and the
// index budget all movies share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_fmv_hd_fixtures.h"
#include "texpacks/gpu_fmv_hd_index.h"

namespace fs = std::filesystem;
using fmv_test::IndexLayout;

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// Besides passing on the verdict, this checks that a refusal leaves the movie without signatures,
// sectors or version, so the refusal cases that go through it need no assertion of their own. It
// uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
bool parses(const std::string &bytes, bool legacy = false, std::uint64_t budget_used = 0)
{
    fmv_hd::Movie movie;
    movie.dy = 5;
    const bool ok = fmv_hd::parse_index(bytes.data(), bytes.size(), legacy, budget_used, movie);
    if (!ok) {
        EXPECT_TRUE(movie.signatures.empty() && movie.sectors.empty() && movie.version == 0);
    }
    return ok;
}

// Valid as it stands: 48 signature bytes (3 frames of 4 x 4 cells) and the default sectors 0, 10,
// 20.
IndexLayout three_frames() { return fmv_test::uniform_index({10, 20, 30}); }

// Gives a frame count together with the signatures it needs, so a case about the count is not
// decided by a short file.
IndexLayout frames(std::size_t count) { return fmv_test::uniform_index(std::vector<std::uint8_t>(count, 9)); }

// One change to a valid layout, with the text printed when the expectation fails. The table of
// accepted limits uses the same type.
struct Refusal {
    const char *what;
    std::function<void(IndexLayout &)> change;
};

TEST(FmvHdIndex, AValidIndexLoadsWithItsHeaderSignaturesAndSectors)
{
    // The header values set here differ from their defaults, so a field that is not read, or is
    // read from a neighbour's place, shows up below.
    IndexLayout layout = three_frames();
    layout.hd_per_frame = 2;
    layout.rate_num = 15;
    layout.region_x = -1;
    layout.region_y = 7;
    layout.lba_first = 5;
    layout.lba_last = 90;
    layout.sectors = {5, 6, 40};
    const std::string bytes = fmv_test::index_file(layout);
    fmv_hd::Movie movie;
    ASSERT_TRUE(fmv_hd::parse_index(bytes.data(), bytes.size(), false, 0, movie));
    EXPECT_EQ(movie.version, 3);
    EXPECT_EQ(movie.header.frame_count, 3u);
    EXPECT_EQ(movie.header.hd_per_frame, 2u);
    EXPECT_EQ(movie.header.rate_num, 15u);
    EXPECT_EQ(movie.header.region_x, -1);
    EXPECT_EQ(movie.header.region_y, 7);
    EXPECT_EQ(movie.header.lba_first, 5);
    EXPECT_EQ(movie.header.lba_last, 90);
    EXPECT_EQ(movie.signatures, layout.signatures);
    EXPECT_EQ(movie.sectors, (std::vector<std::int32_t>{5, 6, 40}));
    EXPECT_EQ(movie.dy, 0);
    // The size charged to the budget is signatures plus sector table, without the header: 48 + 12
    // = 60 bytes.
    EXPECT_EQ(fmv_hd::index_bytes(movie), 3u * 16 + 3 * 4);
}

TEST(FmvHdIndex, RefusedIndexes)
{
    // The product limit lies between two neighbouring values: 32 x 67108863 = 2147483616 is
    // refused here and 5 x 429496723 = 2147483615 is accepted below. In the last case four frames
    // need 64 signature bytes and 16 of sectors, while 48 + 16 = 64 bytes follow the header, so a
    // check of the signatures alone would let it through. It gives four sectors because index_file
    // writes one per frame.
    const Refusal refusals[] = {
        {"unknown magic", [](IndexLayout &s) { s.magic = "FMVHD004"; }},
        {"version 2 without the legacy switch", [](IndexLayout &s) { s.magic = "FMVHD002"; }},
        {"no frames", [](IndexLayout &s) { s.frame_count = 0, s.signatures.clear(); }},
        {"grid 0 wide", [](IndexLayout &s) { s.grid_w = 0; }},
        {"grid 65 wide", [](IndexLayout &s) { s.grid_w = 65; }},
        {"grid 0 high", [](IndexLayout &s) { s.grid_h = 0; }},
        {"grid 65 high", [](IndexLayout &s) { s.grid_h = 65; }},
        {"hd_per_frame 0", [](IndexLayout &s) { s.hd_per_frame = 0; }},
        {"hd_per_frame 1073741824", [](IndexLayout &s) { s.hd_per_frame = 1073741824; }},
        {"frames x hd_per_frame 2147483616", [](IndexLayout &s) { s = frames(32), s.hd_per_frame = 67108863; }},
        {"region_w 8193", [](IndexLayout &s) { s.region_w = 8193; }},
        {"region_h 8193", [](IndexLayout &s) { s.region_h = 8193; }},
        {"ref_w 8193", [](IndexLayout &s) { s.ref_w = 8193; }},
        {"ref_h 8193", [](IndexLayout &s) { s.ref_h = 8193; }},
        {"region_x -2", [](IndexLayout &s) { s.region_x = -2; }},
        {"region_x 8193", [](IndexLayout &s) { s.region_x = 8193; }},
        {"region_y -2", [](IndexLayout &s) { s.region_y = -2; }},
        {"region_y 8193", [](IndexLayout &s) { s.region_y = 8193; }},
        {"lba_first -1", [](IndexLayout &s) { s.lba_first = -1; }},
        {"lba_first above lba_last", [](IndexLayout &s) { s.lba_first = 11, s.lba_last = 10; }},
        {"a sector table that stays level", [](IndexLayout &s) { s.sectors = {0, 10, 10}; }},
        {"a sector table that goes back", [](IndexLayout &s) { s.sectors = {0, 10, 9}; }},
        {"a sector above 1073741824", [](IndexLayout &s) { s.sectors = {0, 10, 1073741825}; }},
        {"signatures past the end of the file", [](IndexLayout &s) { s.frame_count = 4, s.sectors = {0, 1, 2, 3}; }},
    };
    for (const Refusal &r : refusals) {
        // A fresh layout for each case keeps one change from leaking into the next.
        IndexLayout layout = three_frames();
        r.change(layout);
        EXPECT_FALSE(parses(fmv_test::index_file(layout))) << r.what;
    }
    // The limits themselves are accepted.
    const Refusal accepted[] = {
        {"grid 64 x 64", [](IndexLayout &s) { s.grid_w = 64, s.grid_h = 64, s.signatures.assign(3 * 4096, 1); }},
        {"frames x hd_per_frame 2147483615", [](IndexLayout &s) { s = frames(5), s.hd_per_frame = 429496723; }},
        {"hd_per_frame 1073741823", [](IndexLayout &s) { s = frames(1), s.hd_per_frame = 1073741823; }},
        {"region and reference 8192", [](IndexLayout &s) { s.region_w = s.region_h = s.ref_w = s.ref_h = 8192; }},
        {"region_x and region_y -1", [](IndexLayout &s) { s.region_x = s.region_y = -1; }},
        {"region_x and region_y 8192", [](IndexLayout &s) { s.region_x = s.region_y = 8192; }},
        {"lba_first equal to lba_last", [](IndexLayout &s) { s.lba_first = s.lba_last = 10; }},
        {"sector 1073741824", [](IndexLayout &s) { s.sectors = {0, 10, 1073741824}; }},
    };
    for (const Refusal &r : accepted) {
        IndexLayout layout = three_frames();
        r.change(layout);
        EXPECT_TRUE(parses(fmv_test::index_file(layout))) << r.what;
    }
}

TEST(FmvHdIndex, ShortFilesAreRefused)
{
    // One frame: 64 bytes of header, 16 of signatures and 4 of sectors, 84 in all.
    const std::string v3 = fmv_test::index_file(fmv_test::uniform_index({7}));
    // 60 bytes would hold the 56-byte version 2 header but not the 64 bytes that version 3 needs,
    // so the length has to be checked against the version's own header.
    std::string sixty = v3.substr(0, 60);
    EXPECT_FALSE(parses(sixty)) << "a 60-byte FMVHD003";
    EXPECT_FALSE(parses(v3.substr(0, v3.size() - 1))) << "the sector table cut short";
    // The file may be longer than its header claims, but not shorter.
    EXPECT_TRUE(parses(v3 + "trailing bytes"));
    IndexLayout v2 = fmv_test::uniform_index({7});
    v2.magic = "FMVHD002";
    const std::string legacy = fmv_test::index_file(v2);
    EXPECT_EQ(legacy.size(), 56u + 16);
    EXPECT_FALSE(parses(legacy.substr(0, 55), true));
    EXPECT_FALSE(parses(std::string(), true));
    fmv_hd::Movie movie;
    // A null pointer is refused even when the size given with it is large enough for a header.
    EXPECT_FALSE(fmv_hd::parse_index(nullptr, 100, true, 0, movie));
}

TEST(FmvHdIndex, AVersion2IndexLoadsWithTheLegacySwitch)
{
    IndexLayout layout = three_frames();
    layout.magic = "FMVHD002";
    layout.lba_first = 99; // not written: version 2 has no sector fields
    const std::string bytes = fmv_test::index_file(layout);
    fmv_hd::Movie movie;
    ASSERT_TRUE(fmv_hd::parse_index(bytes.data(), bytes.size(), true, 0, movie));
    EXPECT_EQ(movie.version, 2);
    EXPECT_EQ(movie.signatures, layout.signatures);
    EXPECT_TRUE(movie.sectors.empty());
    // 99 was set in the layout but not written, so the field keeps its default.
    EXPECT_EQ(movie.header.lba_first, 0);
    // The same bytes are refused once the switch is off, so the switch alone decides here.
    EXPECT_FALSE(parses(bytes, false));
}

TEST(FmvHdIndex, TheBudgetIsSharedWithTheIndexesAlreadyLoaded)
{
    const std::string bytes = fmv_test::index_file(three_frames());
    // With this much left in the 64 MiB budget the index fits exactly; one byte less and it is
    // refused.
    const std::uint64_t own = 3 * 16 + 3 * 4;
    EXPECT_TRUE(parses(bytes, false, 64 * kMiB - own));
    EXPECT_FALSE(parses(bytes, false, 64 * kMiB - own + 1));
    // Adding 60 to this value would wrap round to 59 and look like plenty of room, so the
    // comparison must not rest on a plain sum.
    EXPECT_FALSE(parses(bytes, false, UINT64_MAX));
}

TEST(FmvHdIndex, AnIndexAbove64MiBOnItsOwnIsRefused)
{
    // 64 MiB of signatures plus the sector table; the file size claim alone is checked, so the
    // header and a few bytes are enough to be refused before anything is read.
    IndexLayout layout;
    layout.grid_w = layout.grid_h = 64;
    // 64 x 64 x 16384 is exactly 64 MiB of signatures; the 65536 bytes of sectors take the index
    // over the limit.
    layout.frame_count = 16384;
    const std::string header = fmv_test::index_file(layout);
    std::string bytes = header;
    // The string is made at least as long as the header claims, so the refusal comes from the
    // budget and not from a short file.
    bytes.resize(header.size() + 64 * kMiB + 16384 * 4, '\0');
    EXPECT_FALSE(parses(bytes));
}

TEST(FmvHdList, SkippedLines)
{
    const std::string text = "first\r\n\n# comment\r#second\nsub/dir\nback\\slash\nc:drive\n.\n..\n...\n"
                             "  spaced  \rlast";
    // Both \r and \n end a line, and the last line needs neither. Empty lines, lines starting with
    // #, names holding a slash, backslash or colon, and the names . and .. are dropped. Three dots
    // are an ordinary name, and spaces round a name are kept.
    EXPECT_EQ(fmv_hd::list_movie_names(text),
              (std::vector<std::string>{"first", "...", "  spaced  ", "last"}));
    // The explicit length of 11 is needed because building a string from the bare literal would
    // stop at the zero byte.
    EXPECT_EQ(fmv_hd::list_movie_names(std::string("nul\0name\nok", 11)), (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(fmv_hd::list_movie_names("").empty());
}

// Gives each test a folder of its own. A test writes indexes with movie(), which does not list
// them, then passes the list text to loaded_folders() and compares the names that come back, in
// load order.
class FmvHdLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into this array, so it must be a modifiable array and not
        // a pointer to a literal.
        char pattern[] = "fmv.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = fs::absolute(pattern);
    }
    void movie(const std::string &name, const std::string &index) { fmv_test::write_file(root_ / name / "index.bin", index); }
    std::vector<std::string> loaded_folders(const std::string &list, bool legacy = false)
    {
        fmv_test::write_file(root_ / "liste.txt", list);
        std::vector<std::string> names;
        for (const fmv_hd::Movie &m : fmv_hd::load_movies(root_.string(), legacy))
            names.push_back(fs::path(m.folder).lexically_relative(root_).string());
        return names;
    }
    fs::path root_;
};

TEST_F(FmvHdLoad, MoviesWithAMissingOrBadIndexAreSkipped)
{
    movie("good", fmv_test::index_file(three_frames()));
    // The magic is right but the 25 bytes are too few for a header. The other skipped entries are
    // a folder without an index, one whose index.bin is itself a folder, and a name with no folder
    // at all; the good movie after them shows that loading goes on.
    movie("bad", "FMVHD003 and nothing more");
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "folder_index" / "index.bin");
    movie("after", fmv_test::index_file(three_frames()));
    EXPECT_EQ(loaded_folders("bad\ngood\nmissing\nempty\nfolder_index\nafter\n"),
              (std::vector<std::string>{"good", "after"}));
}

TEST_F(FmvHdLoad, AtMostSixteenMoviesAreTaken)
{
    // A refused movie listed first must not use up one of the sixteen places: m0 to m15 load and
    // m16 is left out.
    std::string list = "broken\n";
    movie("broken", "x");
    for (int i = 0; i < 17; ++i) {
        movie("m" + std::to_string(i), fmv_test::index_file(three_frames()));
        list += "m" + std::to_string(i) + "\n";
    }
    const std::vector<std::string> names = loaded_folders(list);
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "m0");
    EXPECT_EQ(names.back(), "m15");
}

TEST_F(FmvHdLoad, AMovieThatWouldPassTheSharedBudgetIsSkipped)
{
    // A file of 64 MiB (the most a read takes) holding 64 MiB less 56 bytes of signatures (zeros: the
    // header is written and the file extended), then a movie of 64 bytes that no longer fits and
    // one of 16 that still does (version 2: no sector table).
    IndexLayout big;
    big.magic = "FMVHD002";
    big.grid_w = big.grid_h = 1;
    // This leaves 56 bytes of the shared budget: too few for the 64 of "second", enough for the 16
    // of "small". Being refused must not end the loading of later movies.
    big.frame_count = static_cast<std::uint32_t>(64 * kMiB - 56);
    movie("big", fmv_test::index_file(big));
    fs::resize_file(root_ / "big" / "index.bin", 64 * kMiB);
    IndexLayout second = fmv_test::uniform_index({1, 2, 3, 4});
    second.magic = "FMVHD002";
    movie("second", fmv_test::index_file(second));
    IndexLayout small = fmv_test::uniform_index({4});
    small.magic = "FMVHD002";
    movie("small", fmv_test::index_file(small));
    EXPECT_EQ(loaded_folders("big\nsecond\nsmall\n", true), (std::vector<std::string>{"big", "small"}));
}

TEST_F(FmvHdLoad, AMissingListLoadsNothing) { EXPECT_TRUE(fmv_hd::load_movies((root_ / "nowhere").string(), false).empty()); }

TEST_F(FmvHdLoad, AMovieFolderPathOf1024BytesIsSkipped)
{
    fs::path deep = root_;
    while (deep.string().size() < 800) deep /= std::string(100, 'd');
    // The folder, a slash and this name make exactly 1024 bytes; the name one shorter makes 1023,
    // the longest accepted. As the folder has at least 800 bytes, the name has at most 223, within
    // the usual 255-byte limit for one path component. The longer one is listed first, so skipping
    // it must not stop the list.
    const std::string name(1024 - deep.string().size() - 1, 'n');
    const std::string shorter = name.substr(1);
    fmv_test::write_file(deep / name / "index.bin", fmv_test::index_file(three_frames()));
    fmv_test::write_file(deep / shorter / "index.bin", fmv_test::index_file(three_frames()));
    fmv_test::write_file(deep / "liste.txt", name + "\n" + shorter + "\n");
    const std::vector<fmv_hd::Movie> movies = fmv_hd::load_movies(deep.string(), false);
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].folder.size(), 1023u);
}

} // namespace
