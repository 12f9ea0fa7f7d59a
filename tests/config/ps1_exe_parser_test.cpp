/*
 * Checks how PS-X EXE images are parsed and then optionally shortened for analysis. Images are
 * built by make_exe from an ExeSpec, in places edited byte by byte, and passed to the parser as a
 * file or a buffer. Messages are compared word for word, so both their text and the order in which
 * the checks run are fixed here. The last group feeds parsed images to
 * apply_static_analysis_bound, which must keep payload and header in agreement.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ps1_exe_parser.h"
#include "config_test_util.h"

using namespace Quillfern;
using config_test::ExeSpec;
using config_test::make_exe;

namespace {

// Puts the guard marker and count into an image's header; bytes must hold at least a full header.
// The marker is written before the header is copied out, because the copy back overwrites the
// whole header and would erase a marker missing from h. Going through set_word leaves the encoding
// of the count to the header class.
void set_guard(std::vector<u8> &bytes, u32 count)
{
    const char marker[] = "QFRNGRD1";
    // Eight characters are copied, which leaves out the terminating zero of the literal.
    std::copy(marker, marker + 8, bytes.begin() + PS1ExeHeader::kGuardMarker);
    PS1ExeHeader h;
    std::copy_n(bytes.begin(), kPs1ExeHeaderSize, h.bytes.begin());
    h.set_word(PS1ExeHeader::kGuardBytes, count);
    std::copy(h.bytes.begin(), h.bytes.end(), bytes.begin());
}

TEST(Ps1ExeFile, TooSmallFileNamesItsLength)
{
    const auto dir = config_test::scratch_dir();
    // One byte below the minimum, which is the 2048-byte header plus 4 bytes of program.
    config_test::write_exe(dir / "small.exe", std::vector<u8>(2051, 0));
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "small.exe", error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(Ps1ExeFile, MissingFileAndSmallestValidFile)
{
    const auto dir = config_test::scratch_dir();
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "none.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "none.exe").string() + " (No such file or directory)");

    ExeSpec spec;
    // 2048 + 4 = 2052 bytes, exactly the minimum.
    spec.size = 4;
    config_test::write_exe(dir / "tiny.exe", make_exe(spec));
    // The string still holds the message of the failed open, so it is emptied to let the last
    // check show that a good parse reports nothing.
    error.clear();
    const auto exe = PS1ExeParser::parse_file(dir / "tiny.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->payload.size(), 4u);
    EXPECT_EQ(error, "");
}

// A message does not imply failure: the overlay case expects ok to be true together with a warning
// in the same error string.
struct HeaderCase {
    const char *label;
    ExeSpec spec;
    bool ok;
    const char *message;
};

void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.label;
}

class Ps1ExeHeaderChecks : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Ps1ExeHeaderChecks, ReportsTheFirstFailingCheck)
{
    const HeaderCase &c = GetParam();
    std::string error;
    const auto exe = PS1ExeParser::parse_buffer(make_exe(c.spec), error);
    EXPECT_EQ(exe.has_value(), c.ok) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
}

// Surplus is the number of bytes appended beyond the size the header declares. The zero-size case
// uses 4 of them to reach the 2052-byte minimum; without them the buffer would be refused as too
// small before its size field was judged.
ExeSpec with(u32 entry, u32 load, u32 size, size_t surplus = 0)
{
    ExeSpec s;
    s.entry = entry;
    s.load = load;
    s.size = size;
    s.surplus = surplus;
    return s;
}

// Loading at offset 0x10000, a size of 0x7F0000 ends exactly at 0x800000, the end of RAM, and one
// more byte overflows. The huge case also runs past RAM, yet reports its size, so that check comes
// first. In the segments case both addresses name the same physical byte, 0x10000, but through
// different segments, which is refused. An entry outside the loaded range is only a warning as
// long as it lies in RAM and in the same segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ps1ExeHeaderChecks,
    ::testing::Values(
        HeaderCase{"fits", with(0x80010000, 0x80010000, 0x7F0000), true, ""},
        HeaderCase{"overflow", with(0x80010000, 0x80010000, 0x7F0001), false,
                   "Load region overflows RAM: 0x80010000-0x80800001 (beyond 0x80800000)"},
        HeaderCase{"io load", with(0x1F801000, 0x1F801000, 4), false,
                   "Invalid load address 0x1F801000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                   "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        HeaderCase{"kseg1", with(0xA0010000, 0xA0010000, 4), true, ""},
        HeaderCase{"zero size", with(0x80010000, 0x80010000, 0, 4), false, "Invalid file size: 0 bytes"},
        HeaderCase{"huge size", with(0x80010000, 0x80000000, 0x800004), false,
                   "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        HeaderCase{"bad entry", with(0xBFC00000, 0x80010000, 4), false,
                   "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        HeaderCase{"segments", with(0x00010000, 0x80010000, 4), false,
                   "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different "
                   "segments; an image has one link segment"},
        HeaderCase{"overlay entry", with(0x80200000, 0x80010000, 0x100), true,
                   "Warning: Entry point 0x80200000 is outside loaded range [0x80010000, 0x80010100). This may "
                   "indicate overlay-based loading."}));

TEST(Ps1ExeHeader, BadMagicPrintsEightBytesOnly)
{
    auto bytes = make_exe(ExeSpec{});
    const char other[] = "NOT-A-EXEXXXXXX";
    // All 15 characters are written, so the header has text beyond the magic; the message must
    // still stop after eight.
    std::copy(other, other + 15, bytes.begin());
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'NOT-A-EX'");
}

// A hostile header cannot write terminal escapes or broken UTF-8 through the message: every byte
// outside printable ASCII, and the quote and backslash that would blur the quoting, come out as \xNN.
TEST(Ps1ExeHeader, BadMagicBytesArePrintedEscaped)
{
    auto bytes = make_exe(ExeSpec{});
    // The zero byte sits in the middle, so the message has to be built by length; treating the
    // bytes as a C string would lose the last two.
    const u8 hostile[8] = {0x1B, '[', '2', 'J', 0xFF, 0x00, '\'', '\\'};
    std::copy(hostile, hostile + 8, bytes.begin());
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got '\\x1B[2J\\xFF\\x00\\x27\\x5C'");
}

TEST(Ps1ExeBuffer, SizeMismatchAndShortBuffer)
{
    std::string error;
    // The zero-filled buffer has no valid magic either, but its length is reported first.
    EXPECT_FALSE(PS1ExeParser::parse_buffer(std::vector<u8>(100, 0), error));
    EXPECT_EQ(error, "Buffer too small: 100 bytes (minimum 2052 bytes)");

    auto bytes = make_exe(with(0x80010000, 0x80010000, 0x100));
    // A missing byte is an error, in contrast to a surplus one, which the next test accepts.
    bytes.resize(bytes.size() - 1);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2304 bytes total (2048 + 256), got 2303");
}

// Trailing bytes do not make the parse fail: the payload is cut to the declared 0x100 bytes and
// the notice goes to stderr, not into the error string. The captured text is collected before the
// assertion, so capturing ends even if the parse fails and the test returns early.
TEST(Ps1ExeBuffer, SurplusByteIsNoticedAndIgnored)
{
    ExeSpec spec = with(0x80010000, 0x80010000, 0x100);
    spec.surplus = 1;
    std::string error;
    ::testing::internal::CaptureStderr();
    const auto exe = PS1ExeParser::parse_buffer(make_exe(spec), error);
    const std::string notice = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->payload.size(), 0x100u);
    EXPECT_EQ(notice, "quillfern: PS-X EXE is 2305 bytes on disc; header declares 2304 (2048 + 256). Using the "
                      "header-declared program length and ignoring 1 trailing bytes.\n");
}

TEST(Ps1ExeBss, InsideTheImageMustCoverZeroBytes)
{
    // The image covers 0x80010000 to 0x80010100 and the BSS starts at 0x80010080, so they share
    // payload offsets 0x80 to 0xFF. The BSS may run on past the image, here to 0x80010280.
    ExeSpec spec = with(0x80010000, 0x80010000, 0x100);
    spec.bss_start = 0x80010080;
    spec.bss_size = 0x200;
    auto bytes = make_exe(spec);
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error)) << error;

    // Offset 0xFF is the last byte of the image and of the overlap, so one non-zero value there is
    // enough to refuse the file.
    bytes[kPs1ExeHeaderSize + 0xFF] = 1;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error));
    EXPECT_EQ(error, "BSS section [0x80010080, 0x80010280) overlaps non-zero code/data [0x80010000, 0x80010100)");

    bytes[kPs1ExeHeaderSize + 0xFF] = 0;
    bytes[kPs1ExeHeaderSize + 0x7F] = 1; // just before the BSS: allowed
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error)) << error;
}

TEST(Ps1ExeBss, ComparedByPhysicalAddress)
{
    ExeSpec spec = with(0x80010000, 0x80010000, 0x100);
    // Compared as raw numbers, 0x00010100 would lie far below 0x80010000 and count as beginning
    // before the code. With the segment bits removed it starts right at the image's end, so the
    // non-zero payload does not matter.
    spec.bss_start = 0x00010100; // KUSEG alias of the first byte after the image
    spec.bss_size = 0x10;
    auto bytes = make_exe(spec);
    bytes[kPs1ExeHeaderSize] = 0xAA;
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error)) << error;

    // This BSS ends at physical 0x10000, where the code begins, so nothing overlaps. Starting
    // below the code is refused all the same.
    spec.bss_start = 0x0000FFF0;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe(spec), error));
    EXPECT_EQ(error, "BSS section [0x0000FFF0, 0x00010000) begins before code [0x80010000, 0x80010100)");
}

TEST(Ps1ExeGuard, DecodedOnlyWithMarkerAndRoom)
{
    struct Case {
        u32 size;
        u32 count;
        u32 expected;
    };
    // A count is accepted up to 4096, in multiples of 4, and the payload needs at least 4 bytes
    // beyond it: 4100 bytes allow 4096, 4099 do not. 4100 is a multiple of 4 and so tests the
    // ceiling alone, while 6 tests alignment alone.
    const Case cases[] = {{4100, 4096, 4096}, {4099, 4096, 0}, {8192, 4097, 0}, {8192, 4100, 0},
                          {8192, 6, 0},       {8192, 0, 0},    {8192, 8, 8}};
    for (const Case &c : cases) {
        auto bytes = make_exe(with(0x80010000, 0x80010000, c.size));
        set_guard(bytes, c.count);
        std::string error;
        const auto exe = PS1ExeParser::parse_buffer(bytes, error);
        // An unusable guard never fails the parse; it only decodes as 0.
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->analysis_guard_bytes, c.expected) << "size " << c.size << " count " << c.count;
    }
    PS1ExeHeader no_marker;
    no_marker.set_word(PS1ExeHeader::kGuardBytes, 8);
    EXPECT_EQ(decode_analysis_guard_bytes(no_marker, 8192), 0u);
}

// Builds a parsed image loaded at 0x80010000 with a guard of 8 bytes, so that callers can see
// whether a bound kept or cleared it. The arguments must describe an image that parses, since the
// result is dereferenced. An entry outside the image is fine because it only causes a warning.
PS1Executable exe_of(u32 size, u32 entry = 0x80010000)
{
    auto bytes = make_exe(with(entry, 0x80010000, size));
    set_guard(bytes, 8);
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(bytes, error);
    EXPECT_TRUE(exe) << error;
    return *exe;
}

// Cutting 0x3800 bytes to 0x3000 changes the payload and the header's size field together. The
// guard drops to 0, as it was declared for the longer image.
TEST(Ps1ExeAnalysisBound, TruncatesToAPageAlignedTextSize)
{
    PS1Executable exe = exe_of(0x3800);
    std::string error;
    ASSERT_TRUE(apply_static_analysis_bound(exe, 0x3000, error)) << error;
    EXPECT_EQ(exe.payload.size(), 0x3000u);
    EXPECT_EQ(exe.header.image_size(), 0x3000u);
    EXPECT_EQ(exe.analysis_guard_bytes, 0u);
}

// 0x3800 equals the image size, and 0x4000 is that size rounded up to a 4 KiB page. Both succeed
// without touching the payload or the guard.
TEST(Ps1ExeAnalysisBound, LeavesMatchingOrPageRoundedSizesAlone)
{
    for (u32 text_size : {0x3800u, 0x4000u}) {
        PS1Executable exe = exe_of(0x3800);
        std::string error;
        EXPECT_TRUE(apply_static_analysis_bound(exe, text_size, error)) << error;
        EXPECT_EQ(exe.payload.size(), 0x3800u);
        EXPECT_EQ(exe.analysis_guard_bytes, 8u);
    }
}

TEST(Ps1ExeAnalysisBound, RefusalsInOrder)
{
    struct Case {
        u32 text_size;
        u32 entry;
        const char *message;
    };
    // Several cases break more than one rule and so fix the order. 0x7F1000 is also larger than
    // the image, but running past RAM is reported first. The range is half-open, so with size
    // 0x3000 an entry at 0x80013000 is just outside. 0x4000 would be accepted as the page-rounded
    // size, yet an entry below the load address still refuses it.
    const Case cases[] = {
        {0, 0x80010000, "game.text_size must be nonzero"},
        {0x3002, 0x80010000, "game.text_size 0x3002 is not instruction-aligned"},
        {0x7F1000, 0x80010000, "game.text_size 0x7F1000 extends past PS1 RAM"},
        {0x3000, 0x80013000, "game.text_size 0x3000 excludes entry_pc 0x80013000"},
        {0x4000, 0x8000FFFC, "game.text_size 0x4000 excludes entry_pc 0x8000FFFC"},
        {0x5000, 0x80010000,
         "game.text_size 0x5000 exceeds PS-X EXE size 0x3800 and is not its canonical page-rounded reservation"},
        {0x3100, 0x80010000, "truncated game.text_size 0x3100 must be 4 KiB page-aligned"},
    };
    for (const Case &c : cases) {
        PS1Executable exe = exe_of(0x3800, c.entry);
        std::string error;
        EXPECT_FALSE(apply_static_analysis_bound(exe, c.text_size, error));
        EXPECT_EQ(error, c.message);
        // A refusal leaves the image as it was, so a caller can go on using it.
        EXPECT_EQ(exe.payload.size(), 0x3800u);
    }
}

TEST(Ps1ExeAnalysisBound, RefusesAPayloadThatDisagreesWithItsHeader)
{
    PS1Executable exe = exe_of(0x3800);
    // Only the payload shrinks, to 0x3700 (14080) bytes, while the header still says 0x3800
    // (14336). The bound 0x3000 would otherwise be acceptable.
    exe.payload.resize(0x3700);
    std::string error;
    EXPECT_FALSE(apply_static_analysis_bound(exe, 0x3000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 14080 bytes, header is 14336");
}

} // namespace
