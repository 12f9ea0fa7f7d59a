// The cover download's pure parts: serials, URLs and the collection's address, the state texts and
// the picture check (the JPEG marker walk, the PNG header, the size and side limits, what kind of
// file is read at all).
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cover_pictures.h"
#include "host_test_util.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_settings_defaults.h"

namespace {

using cover_test::Bytes;
using cover_test::jpeg;
using cover_test::png;
using cover_test::segment;
using cover_test::sof;

// A serial is four letters, then an optional '-' or '_', then five digits, with an optional dot
// after the third digit only. Case is folded to upper, so "sCuS_941.63" comes out as "SCUS-94163",
// while "ABCD_12.345" is refused for its misplaced dot.
TEST(CoverSerial, CanonicalFormsAndRefusals)
{
    struct Case {
        const char *text;
        const char *canonical; // null: not a serial
    };
    // The last row is split into two literals because a hex escape takes every hex digit after it:
    // B, C and D would be swallowed into "\x84".
    const Case cases[] = {
        {"ABCD_123.45", "ABCD-12345"}, {"abcd-12345", "ABCD-12345"}, {"ABCD12345", "ABCD-12345"},
        {"sCuS_941.63", "SCUS-94163"}, {"ABCD123.45", "ABCD-12345"}, {"ABCD-1234", nullptr},
        {"ABCD-123456", nullptr},      {"ABCD_12.345", nullptr},     {"ABCD_123..45", nullptr},
        {"ABCD_1234.5", nullptr},      {"ABC-12345", nullptr},       {"AB1D-12345", nullptr},
        {"ABCD--12345", nullptr},      {"ABCD-12345 ", nullptr},     {"ABCD.12345", nullptr},
        {"ABCD-123.4", nullptr},       {"", nullptr},                {"\xC3\x84" "BCD-12345", nullptr},
    };
    for (const Case &c : cases) {
        char out[LAUNCHER_COVER_SERIAL_SIZE];
        // The '#' fill shows that a refusal writes an empty string, rather than leaving the buffer
        // as it was.
        std::memset(out, '#', sizeof out);
        const bool ok = launcher_cover_serial(c.text, out);
        EXPECT_EQ(ok, c.canonical != nullptr) << c.text;
        EXPECT_STREQ(out, c.canonical != nullptr ? c.canonical : "") << c.text;
    }
    char out[LAUNCHER_COVER_SERIAL_SIZE];
    EXPECT_FALSE(launcher_cover_serial(nullptr, out));
}

// Restores the collection's address after a test that changes it.
class CoverSource : public ::testing::Test {
protected:
    // The address is shared by the whole process, so it would leak into later tests. TearDown also
    // runs when an ASSERT ends the test body early.
    void TearDown() override { launcher_cover_set_source(LAUNCHER_DEFAULT_COVER_SOURCE); }
};

TEST_F(CoverSource, UrlIsTheAddressThenTheFixedTail)
{
    char url[LAUNCHER_COVER_URL_MAX + 1];
    // This relies on the default address still being in force, so it has to come before the first
    // launcher_cover_set_source. The serial is given in its raw form to show that the URL carries
    // the canonical one.
    ASSERT_TRUE(launcher_cover_url("scus_941.63", url, sizeof url));
    EXPECT_STREQ(url, "https://raw.githubusercontent.com/quillfern/psx-covers/main/covers/default/SCUS-94163.jpg");

    ASSERT_TRUE(launcher_cover_set_source("https://covers.example/base/"));
    ASSERT_TRUE(launcher_cover_url("ABCD12345", url, sizeof url));
    EXPECT_STREQ(url, "https://covers.example/base/covers/default/ABCD-12345.jpg");

    // The size counts the terminator: the URL has 57 characters, so 58 bytes are enough and 57 are
    // refused. A buffer that is too small gets an empty string, never a shortened URL.
    const size_t exact = std::strlen("https://covers.example/base/covers/default/ABCD-12345.jpg") + 1;
    EXPECT_TRUE(launcher_cover_url("ABCD12345", url, exact));
    std::memset(url, '#', sizeof url);
    EXPECT_FALSE(launcher_cover_url("ABCD12345", url, exact - 1));
    EXPECT_STREQ(url, "");
    EXPECT_FALSE(launcher_cover_url("ABCD-1234", url, sizeof url));
    EXPECT_STREQ(url, "");
}

TEST_F(CoverSource, RefusedAddressesKeepTheCurrentOne)
{
    // An address other than the default is set first, so that a refusal falling back to the
    // default would be noticed.
    ASSERT_TRUE(launcher_cover_set_source("https://covers.example/"));
    EXPECT_FALSE(launcher_cover_set_source(nullptr));
    EXPECT_FALSE(launcher_cover_set_source(""));
    // One character over the limit, the shortest address that is too long.
    EXPECT_FALSE(launcher_cover_set_source(std::string(LAUNCHER_COVER_URL_MAX + 1, 'a').c_str()));
    char source[LAUNCHER_COVER_URL_MAX + 1];
    ASSERT_TRUE(launcher_cover_source(source, sizeof source));
    EXPECT_STREQ(source, "https://covers.example/");
    EXPECT_FALSE(launcher_cover_source(source, 4));
    EXPECT_STREQ(source, "");
}

TEST(CoverStateText, EveryState)
{
    // The index is the state number, so the order matters. A new state needs its text here, a
    // higher loop bound below and a new first out-of-range value in place of 9.
    const char *const expected[] = {
        "",
        "Fetching the cover...",
        "Cover saved.",
        "No cover for this disc at the source.",
        "The cover could not be fetched (no network?).",
        "The file that came back is not a picture.",
        "This disc has no serial to look up.",
        "This system has no curl to fetch the cover with.",
        "The cover could not be saved in the game folder.",
    };
    for (int state = 0; state <= 8; ++state) EXPECT_STREQ(launcher_cover_state_text(state), expected[state]) << state;
    EXPECT_STREQ(launcher_cover_state_text(-1), "");
    EXPECT_STREQ(launcher_cover_state_text(9), "");
}

// The bytes must number at least four, because the failure message prints bytes[3].
struct WalkCase {
    const char *name;
    Bytes bytes;
    bool accepted;
};

Bytes repeated(std::initializer_list<std::uint8_t> unit, int times)
{
    Bytes b;
    for (int i = 0; i < times; ++i) b.insert(b.end(), unit);
    return b;
}

// Takes its own copy, so the caller's bytes stay whole. The count must not exceed the size, or the
// unsigned subtraction wraps.
Bytes cut(Bytes b, size_t bytes)
{
    b.resize(b.size() - bytes);
    return b;
}

TEST(CoverCheck, JpegMarkerWalk)
{
    const Bytes sof0 = sof(0xC0, 300, 400, 3);
    // Padding size 0 leaves the file unpadded, so those rows carry a long segment to stay above
    // the 1024-byte minimum and test the walk alone. A frame header's length must be 8 + 3 per
    // component: 17 for three, so 16 and 18 fail. C4, C8 and CC lie among the SOF codes but are
    // skipped like other segments. The walk reads at most 4096 markers: 4095 and then the frame
    // pass, 4096 and then the frame do not.
    std::vector<WalkCase> cases = {
        {"SOF0 straight after SOI", jpeg({sof0}), true},
        {"fill bytes", jpeg({{0xFF, 0xFF, 0xFF}, sof0}), true},
        {"standalone markers", jpeg({{0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD3, 0xFF, 0xD7}, sof0}), true},
        {"skipped segments", jpeg({segment(0xE0, 14), segment(0xC4, 30), segment(0xCC, 2), segment(0xC8, 1),
                                   segment(0xDB, 65), segment(0xFE, 0), sof0}),
         true},
        {"SOF1, 1 component", jpeg({sof(0xC1, 300, 400, 1)}), true},
        {"SOF2, 4 components", jpeg({sof(0xC2, 300, 400, 4)}), true},
        {"SOF0, 2 components", jpeg({sof(0xC0, 300, 400, 2)}), true},
        {"no component", jpeg({sof(0xC0, 300, 400, 0)}), false},
        {"5 components", jpeg({sof(0xC0, 300, 400, 5)}), false},
        {"L one too long", jpeg({sof(0xC0, 300, 400, 3, 18)}), false},
        {"L one too short", jpeg({sof(0xC0, 300, 400, 3, 16)}), false},
        {"length 0", jpeg({{0xFF, 0xE0, 0x00, 0x00}, sof0}), false},
        {"length 1", jpeg({{0xFF, 0xE0, 0x00, 0x01}, sof0}), false},
        {"length 2 (empty segment)", jpeg({{0xFF, 0xE0, 0x00, 0x02}, sof0}), true},
        {"frame header ending at the file's end", jpeg({segment(0xE1, 1500), sof0}, 0), true},
        {"frame header one byte past the end", cut(jpeg({segment(0xE1, 1500), sof0}, 0), 1), false},
        {"segment past the end", cut(jpeg({segment(0xE1, 2100)}, 0), 40), false},
        {"SOI again", jpeg({{0xFF, 0xD8}, sof0}), false},
        {"EOI", jpeg({{0xFF, 0xD9}, sof0}), false},
        {"SOS before a frame", jpeg({segment(0xDA, 10), sof0}), false},
        {"FF 00", jpeg({{0xFF, 0x00}, sof0}), false},
        {"no FF where a marker starts", jpeg({{0x12}, sof0}), false},
        {"no frame header at all", jpeg({segment(0xE0, 14)}), false},
        {"4095 markers then the frame", jpeg({repeated({0xFF, 0x01}, 4095), sof0}, 16384), true},
        {"4096 markers then the frame", jpeg({repeated({0xFF, 0x01}, 4096), sof0}, 16384), false},
        {"4095 fill bytes then the frame", jpeg({repeated({0xFF}, 4095), sof0}, 16384), true},
    };
    // These headers are well formed apart from the marker, so only the frame type can refuse them.
    // C4, C8 and CC are left out because the walk skips them.
    for (std::uint8_t other : {0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF})
        cases.push_back({"other SOF", jpeg({sof(other, 300, 400, 3)}), false});
    for (const WalkCase &c : cases) {
        // Starting from -1 shows that a refusal sets both sides to 0.
        s32 width = -1, height = -1;
        const bool ok = launcher_cover_check_bytes(c.bytes.data(), c.bytes.size(), &width, &height);
        // The "other SOF" rows share one name. Their frame follows the two SOI bytes directly, so
        // bytes[3] is the marker code that tells them apart.
        EXPECT_EQ(ok, c.accepted) << c.name << " " << std::hex << int(c.bytes[3]);
        EXPECT_EQ(width, c.accepted ? 300 : 0) << c.name;
        EXPECT_EQ(height, c.accepted ? 400 : 0) << c.name;
    }
}

TEST(CoverCheck, PngHeader)
{
    struct Case {
        const char *name;
        Bytes bytes;
        bool accepted;
    };
    Bytes bad_signature = png(256, 256);
    bad_signature[1] = 'p';
    // IHDR data is always 13 bytes long, so 14 is refused. The height 0x80000100 would pass as 256
    // if its top bit were dropped.
    const Case cases[] = {
        {"256 x 256", png(256, 256), true},
        {"chunk length 14", png(256, 256, 2048, 14), false},
        {"first chunk not IHDR", png(256, 256, 2048, 13, "IDAT"), false},
        {"signature", bad_signature, false},
        {"height above 2^31", png(256, 0x80000100u), false},
    };
    for (const Case &c : cases) {
        s32 width = -1, height = -1;
        EXPECT_EQ(launcher_cover_check_bytes(c.bytes.data(), c.bytes.size(), &width, &height), c.accepted) << c.name;
        EXPECT_EQ(width, c.accepted ? 256 : 0) << c.name;
    }
}

TEST(CoverCheck, SideAndSizeLimits)
{
    struct Case {
        Bytes bytes;
        bool accepted;
    };
    // Both sides must lie in 64 to 4096, ends included, and no proportion is refused: 64 x 4096
    // passes. The last argument is the file's total size, with 1024 and LAUNCHER_COVER_FILE_MAX
    // themselves still accepted.
    const Case cases[] = {
        {png(64, 4096), true},
        {png(4096, 64), true},
        {png(63, 256), false},
        {png(256, 4097), false},
        {png(32, 32), false},
        {jpeg({sof(0xC0, 64, 4096, 3)}), true},
        {jpeg({sof(0xC0, 4097, 400, 3)}), false},
        {jpeg({sof(0xC0, 300, 63, 3)}), false},
        {png(256, 256, 1024), true},
        {png(256, 256, 1023), false},
        {jpeg({sof(0xC0, 300, 400, 3)}, 1024), true},
        {jpeg({sof(0xC0, 300, 400, 3)}, 900), false},
        {png(256, 256, LAUNCHER_COVER_FILE_MAX), true},
        {png(256, 256, LAUNCHER_COVER_FILE_MAX + 1), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Bytes &b = cases[i].bytes;
        // Null is allowed for either side when the caller wants only the verdict.
        EXPECT_EQ(launcher_cover_check_bytes(b.data(), b.size(), nullptr, nullptr), cases[i].accepted) << "row " << i;
    }
}

TEST(CoverCheck, FilesOnDisk)
{
    host_test::TempDir dir;
    const std::string photo = cover_test::encode_jpeg(300, 400);
    const std::string square = cover_test::encode_png(256, 256);
    const std::string small_jpeg = cover_test::encode_grey_jpeg(64, 64);
    // The encoder decides these sizes, so they are checked first: a picture under the minimum
    // would be refused for the wrong reason.
    ASSERT_GE(photo.size(), size_t(LAUNCHER_COVER_FILE_MIN));
    ASSERT_GE(square.size(), size_t(LAUNCHER_COVER_FILE_MIN));
    // The padding below computes 900 - size, which would wrap for a larger file.
    ASSERT_LT(small_jpeg.size(), 900u);
    host_test::write_file(dir / "photo.jpg", photo);
    host_test::write_file(dir / "square.png", square);
    host_test::write_file(dir / "small.png", cover_test::encode_png(32, 32));
    // The sides, 64 x 64, are within the limits, so the 900-byte size is what refuses this file.
    host_test::write_file(dir / "tiny.jpg", small_jpeg + std::string(900 - small_jpeg.size(), '\0'));
    // The tags and newline take 42 bytes, making the page exactly 2048. That is a valid size, so
    // the refusal has to come from the content.
    host_test::write_file(dir / "error.html", "<!DOCTYPE html><html><body>" + std::string(2048 - 42, 'x') +
                                                  "</body></html>\n");
    // Opening a FIFO for plain reading blocks until a writer appears, and none does here. A check
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.jpg");

    struct Case {
        const char *file;
        bool accepted;
        s32 width, height;
    };
    const Case cases[] = {
        {"photo.jpg", true, 300, 400}, {"square.png", true, 256, 256}, {"small.png", false, 0, 0},
        {"tiny.jpg", false, 0, 0},     {"error.html", false, 0, 0},    {"fifo", false, 0, 0},
        {"folder.jpg", false, 0, 0},   {"missing.jpg", false, 0, 0},
    };
    for (const Case &c : cases) {
        s32 width = -1, height = -1;
        EXPECT_EQ(launcher_cover_check_file((dir / c.file).c_str(), &width, &height), c.accepted) << c.file;
        EXPECT_EQ(width, c.width) << c.file;
        EXPECT_EQ(height, c.height) << c.file;
    }
    // A null path must still clear the width, and a null height beside it must be tolerated.
    s32 width = -1;
    EXPECT_FALSE(launcher_cover_check_file(nullptr, &width, nullptr));
    EXPECT_EQ(width, 0);
}

} // namespace
