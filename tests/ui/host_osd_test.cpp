// The on-screen display with an injected clock: message and status lifetimes, the text layouts
// read back from the composed image, diagnostics, the volume bar, the REC mark and the present
// protocol.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "states/font8.h"
#include "tests/ui/fake_neighbours.h"
#include "ui/host_osd.h"
#include "ui/host_volume.h"

namespace {

using ui_test::fakes;
using ui_test::reset_fakes;
using Lines = std::vector<std::string>;

constexpr u32 kBackground = 0xFF202020u;
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr u32 kFrame = 0xFFE0E0E0u;
constexpr u32 kRed = 0xFFE8262Au;

std::vector<std::string> s_pushes;

void record_push(const char *text, int ms) { s_pushes.push_back(std::string(text) + " " + std::to_string(ms)); }

class HostOsd : public testing::Test {
protected:
    void SetUp() override
    {
        reset_fakes();
        fakes().ticks = 10000;
        host_osd_reset_for_tests();
        s_pushes.clear();
        host_osd_set_push_hook(record_push);
    }
    void TearDown() override
    {
        host_osd_set_push_hook(nullptr);
        host_osd_reset_for_tests();
        reset_fakes();
    }

    static void at_ms(u64 ticks) { fakes().ticks = ticks; }

    struct Image {
        const u32 *pixels = nullptr;
        int w = 0, h = 0;
        u32 at(int x, int y) const { return pixels[y * w + x]; }
    };

    static Image text_image()
    {
        Image image;
        EXPECT_EQ(host_osd_image(&image.pixels, &image.w, &image.h), 1);
        return image;
    }

    // The characters of a text image read back cell by cell (16 x 16 cells from (4, 4), lines
    // line_height apart, every glyph bit a 2 x 2 white block); trailing blanks dropped.
    static Lines read_lines(const Image &image, int line_height)
    {
        Lines lines;
        for (int top = 4; top + 16 <= image.h; top += line_height) {
            std::string line;
            for (int left = 4; left + 16 <= image.w + 4; left += 16) line += read_cell(image, left, top);
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        return lines;
    }

    static char read_cell(const Image &image, int left, int top)
    {
        u8 rows[8] = {};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int x = left + 2 * c, y = top + 2 * r;
                if (x + 1 >= image.w) continue;
                const u32 p = image.at(x, y);
                EXPECT_TRUE(p == image.at(x + 1, y) && p == image.at(x, y + 1) && p == image.at(x + 1, y + 1));
                if (p == kWhite) rows[r] = static_cast<u8>(rows[r] | 1u << c);
            }
        for (int code = FONT8X8_FIRST; code <= FONT8X8_LAST; ++code)
            if (std::memcmp(font8x8_glyph(static_cast<unsigned char>(code)), rows, 8) == 0) return static_cast<char>(code);
        return '#';
    }

    static Lines pushed_lines(const std::string &text)
    {
        host_osd_push(text.c_str(), 1000);
        const Image image = text_image();
        EXPECT_EQ(image.h, 20 * static_cast<int>(read_lines(image, 20).size()) + 4);
        return read_lines(image, 20);
    }
};

// ---- Messages ----

TEST_F(HostOsd, EmptyPushesChangeNothing)
{
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    host_osd_push(nullptr, 1000);
    host_osd_push("", 1000);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
    EXPECT_TRUE(s_pushes.empty());

    host_osd_push("Kept", 1000);
    host_osd_push("", 1000);
    host_osd_push(nullptr, 1000);
    EXPECT_EQ(read_lines(text_image(), 20), (Lines{"Kept"}));
}

TEST_F(HostOsd, DurationsOfZeroOrLessLastTwoSeconds)
{
    for (const int duration : {0, -5, 2000}) {
        at_ms(50000);
        host_osd_push("Hello", duration);
        at_ms(51999);
        EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1) << duration;
        at_ms(52000);
        EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0) << duration;
    }
    at_ms(50000);
    host_osd_push("Short", 1200);
    at_ms(51199);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    at_ms(51200);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(HostOsd, AMessageIsCutTo255CharactersAndReplacesThePrevious)
{
    host_osd_push(std::string(300, 'x').c_str(), 1500);
    ASSERT_EQ(s_pushes.size(), 1u);
    EXPECT_EQ(s_pushes[0], std::string(255, 'x') + " 1500");
    host_osd_push("Second", 1000);
    EXPECT_EQ(read_lines(text_image(), 20), (Lines{"Second"}));
}

TEST_F(HostOsd, ExpiryComparesTheSigned32BitDifference)
{
    // Pushed 256 ms before the 32-bit clock wraps, for 1000 ms: it expires at 0x2E8 after the wrap.
    at_ms(0xFFFFFF00u);
    host_osd_push("Wrapping", 1000);
    at_ms(0xFFFFFFF0u);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    at_ms(0x1000002E7ull);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    at_ms(0x1000002E8ull);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // The volume bar follows the same rule.
    at_ms(0x7FFFFF00u);
    host_osd_show_volume(50, 1000);
    at_ms(0x800002E7u);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 1);
    at_ms(0x800002E8u);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
}

// ---- Layout ----

TEST_F(HostOsd, ThirtyEightCharactersFitOneLine)
{
    const std::string line(38, 'W');
    host_osd_push(line.c_str(), 1000);
    Image image = text_image();
    EXPECT_EQ(image.w, 616);
    EXPECT_EQ(image.h, 24);
    EXPECT_EQ(read_lines(image, 20), (Lines{line}));
    // Background around the glyphs: the 4-pixel margin.
    EXPECT_EQ(image.at(0, 0), kBackground);
    EXPECT_EQ(image.at(3, 23), kBackground);

    host_osd_push((line + "W").c_str(), 1000);
    image = text_image();
    EXPECT_EQ(image.h, 44);
    EXPECT_EQ(read_lines(image, 20), (Lines{line, "W"}));

    // Up to 38 characters, blanks are kept as given.
    EXPECT_EQ(pushed_lines("  two  blanks"), (Lines{"  two  blanks"}));
}

TEST_F(HostOsd, LongWordsAreCutAndATooLongTextEndsInDots)
{
    EXPECT_EQ(pushed_lines(std::string(100, 'a')), (Lines{std::string(38, 'a'), std::string(38, 'a'), std::string(24, 'a')}));
    EXPECT_EQ(pushed_lines(std::string(120, 'b')),
              (Lines{std::string(38, 'b'), std::string(38, 'b'), std::string(35, 'b') + "..."}));
    // Blanks separate words; runs of them become one; leading ones go.
    EXPECT_EQ(pushed_lines("   alpha    beta " + std::string(36, 'c') + "   delta"),
              (Lines{"alpha beta", std::string(36, 'c'), "delta"}));
    // A word that does not fit starts the next line; the third line is cut to 35 and marked.
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                              "fifteen sixteen seventeen eighteen nineteen twenty";
    EXPECT_EQ(pushed_lines(words), (Lines{"one two three four five six seven", "eight nine ten eleven twelve thirteen",
                                          "fourteen fifteen sixteen seventeen..."}));
    // Blanks only: the empty image.
    host_osd_push(std::string(40, ' ').c_str(), 1000);
    const Image blank = text_image();
    EXPECT_EQ(blank.w, 8);
    EXPECT_EQ(blank.h, 24);
    EXPECT_EQ(blank.at(7, 23), kBackground);
}

TEST_F(HostOsd, LabelledTexts)
{
    // A 5-character label, ": " and 60 characters of short words.
    const std::string words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll";
    ASSERT_EQ(words.size(), 59u);
    EXPECT_EQ(pushed_lines("Slots: " + words + "m"), (Lines{"Slots:", "aaaa bbbb cccc dddd eeee ffff gggg", "hhhh iiii jjjj kkkk llllm"}));
    // Blanks after the colon are skipped; only blanks after it leave the label alone.
    EXPECT_EQ(pushed_lines("Slots:    short words " + std::string(30, 'z')),
              (Lines{"Slots:", "short words", std::string(30, 'z')}));
    EXPECT_EQ(pushed_lines(std::string(36, 'L') + ":     "), (Lines{std::string(36, 'L') + ":"}));
    // Words needing three lines: the whole text wraps from its first character instead.
    const std::string long_words = words + " " + words;
    EXPECT_EQ(pushed_lines("Slots: " + long_words),
              (Lines{"Slots: aaaa bbbb cccc dddd eeee ffff", "gggg hhhh iiii jjjj kkkk llll aaaa",
                     "bbbb cccc dddd eeee ffff gggg hhhh..."}));
    // A colon beyond index 37 makes no label: the 39-character word is cut after 38.
    EXPECT_EQ(pushed_lines(std::string(38, 'k') + ": tail"), (Lines{std::string(38, 'k'), ": tail"}));
    // The first ": " decides: at index 37 it still labels.
    EXPECT_EQ(pushed_lines(std::string(37, 'k') + ": tail"), (Lines{std::string(37, 'k') + ":", "tail"}));
}

TEST_F(HostOsd, BytesOutsidePrintableAsciiDrawAsQuestionMarks)
{
    EXPECT_EQ(pushed_lines("Caf\xC3\xA9 \x7F\x01~"), (Lines{"Caf?? ??~"}));
}

TEST_F(HostOsd, GlyphShapesAreTheFont8x8Set)
{
    // "A" and "0" of the font8x8 basic set, written out here: row bytes with bit 0 leftmost.
    const u8 a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    const u8 zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
    EXPECT_EQ(std::memcmp(font8x8_glyph('A'), a, 8), 0);
    EXPECT_EQ(std::memcmp(font8x8_glyph('0'), zero, 8), 0);
    EXPECT_NE(std::memcmp(font8x8_glyph('a'), a, 8), 0) << "lower case has its own shapes";
    host_osd_push("A", 1000);
    const Image image = text_image();
    // Row 0 of "A" is 0x0C: columns 2 and 3, each 2 pixels wide, from x = 4.
    for (int x = 4; x < 20; ++x) EXPECT_EQ(image.at(x, 4), x >= 8 && x < 12 ? kWhite : kBackground) << x;
}

// ---- Status and diagnostics ----

TEST_F(HostOsd, AMessageHidesTheStatusLineUntilItExpires)
{
    host_osd_set_status("FPS 60");
    EXPECT_EQ(read_lines(text_image(), 20), (Lines{"FPS 60"}));
    at_ms(20000);
    host_osd_push("Saved", 1000);
    EXPECT_EQ(read_lines(text_image(), 20), (Lines{"Saved"}));
    at_ms(21000);
    EXPECT_EQ(read_lines(text_image(), 20), (Lines{"FPS 60"}));
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(HostOsd, EveryStatusWithTextComposesAgain)
{
    host_osd_set_status("FPS 60");
    Image image = text_image();
    const_cast<u32 *>(image.pixels)[0] = 0x12345678u; // a mark that a new composition overwrites
    image = text_image();
    EXPECT_EQ(image.pixels[0], 0x12345678u) << "unchanged: handed out as it was";
    host_osd_set_status("FPS 60");
    image = text_image();
    EXPECT_EQ(image.pixels[0], kBackground);
}

TEST_F(HostOsd, DiagnosticsJoinTheSourceCutToLines)
{
    host_osd_set_diagnostics("GPU 4.1 ms", nullptr);
    Image image = text_image();
    EXPECT_EQ(image.h, 24);
    EXPECT_EQ(read_lines(image, 16), (Lines{"GPU 4.1 ms"}));

    // A long message is cut at 38 characters, not wrapped; both lines follow it.
    host_osd_set_diagnostics("line one", std::string(50, 'd').c_str());
    host_osd_push(std::string(60, 'm').c_str(), 1000);
    image = text_image();
    EXPECT_EQ(image.w, 616);
    EXPECT_EQ(image.h, 56);
    EXPECT_EQ(read_lines(image, 16), (Lines{std::string(38, 'm'), "line one", std::string(37, 'd')}));

    // Lines of the joined text are split at line breaks, at most three used.
    host_osd_push("first\nsecond", 1000);
    EXPECT_EQ(read_lines(text_image(), 16), (Lines{"first", "second", "line one"}));

    // A status line joins them too, and leaves them when it is cleared.
    at_ms(20000);
    host_osd_set_diagnostics("diag", nullptr);
    host_osd_set_status("FPS 59");
    EXPECT_EQ(read_lines(text_image(), 16), (Lines{"FPS 59", "diag"}));
    host_osd_set_status(nullptr);
    EXPECT_EQ(read_lines(text_image(), 16), (Lines{"diag"}));
}

TEST_F(HostOsd, TheJoinHolds116Characters)
{
    // 63 of the source, a break, 37, a break: 102; 14 of the second line fit.
    host_osd_set_diagnostics(std::string(37, 'p').c_str(), std::string(37, 'q').c_str());
    host_osd_push(std::string(80, 'm').c_str(), 1000);
    EXPECT_EQ(read_lines(text_image(), 16), (Lines{std::string(38, 'm'), std::string(37, 'p'), std::string(14, 'q')}));
    // A source of 63 characters with its own break: the breaks make more lines than three.
    host_osd_push((std::string(10, 'a') + "\n" + std::string(10, 'b')).c_str(), 1000);
    EXPECT_EQ(read_lines(text_image(), 16), (Lines{std::string(10, 'a'), std::string(10, 'b'), std::string(37, 'p')}));
}

TEST_F(HostOsd, SameDiagnosticsMarkNothingAndEmptyOnesRequestOneClearingPresent)
{
    host_osd_set_diagnostics("a", "b");
    Image image = text_image();
    const_cast<u32 *>(image.pixels)[0] = 0x12345678u;
    host_osd_set_diagnostics("a", "b");
    image = text_image();
    EXPECT_EQ(image.pixels[0], 0x12345678u) << "not composed again";
    // Cut lines equal to the stored ones count as the same.
    host_osd_set_diagnostics((std::string(37, 'x') + "1").c_str(), nullptr);
    image = text_image();
    const_cast<u32 *>(image.pixels)[0] = 0x12345678u;
    host_osd_set_diagnostics((std::string(37, 'x') + "2").c_str(), "");
    EXPECT_EQ(text_image().pixels[0], 0x12345678u);

    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_set_diagnostics(nullptr, nullptr);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_needs_present(), 1) << "one present to clear them";
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// ---- Volume ----

TEST_F(HostOsd, VolumeBarFrameAndFill)
{
    struct Case {
        int percent, rows;
    };
    // Rows (percent * 232 + 50) / 100: 3 % is 6.96 rows, rounded to 7.
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{3, 7}, Case{50, 116}, Case{100, 232}, Case{150, 232}, Case{-3, 0}}) {
        host_osd_show_volume(c.percent, 1000);
        const u32 *pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_volume_image(&pixels, &w, &h), 1);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool frame = x < 4 || x > 27 || y < 4 || y > 235;
                const bool filled = !frame && y >= 236 - c.rows;
                const u32 want = frame ? kFrame : filled ? kWhite : kBackground;
                ASSERT_EQ(pixels[y * 32 + x], want) << c.percent << " at " << x << "," << y;
            }
    }
}

TEST_F(HostOsd, MasterVolume)
{
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(150);
    EXPECT_EQ(host_volume_get(), 100);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0) << "setting shows nothing";
    host_volume_set(-7);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_set(98);
    at_ms(30000);
    EXPECT_EQ(host_volume_adjust(5), 100);
    EXPECT_EQ(host_volume_get(), 100);
    const u32 *pixels = nullptr;
    ASSERT_EQ(host_osd_volume_image(&pixels, nullptr, nullptr), 1);
    EXPECT_EQ(pixels[4 * 32 + 4], kWhite) << "full";
    at_ms(31999);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 1);
    at_ms(32000);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_volume_adjust(-5), 95);
    ASSERT_EQ(host_osd_volume_image(&pixels, nullptr, nullptr), 1);
    // 95 % fills (95 * 232 + 50) / 100 = 220 rows: from 16 to 235.
    EXPECT_EQ(pixels[15 * 32 + 10], kBackground);
    EXPECT_EQ(pixels[16 * 32 + 10], kWhite);
    host_volume_set(3);
    EXPECT_EQ(host_volume_adjust(-5), 0);
}

// ---- REC ----

TEST_F(HostOsd, RecMark)
{
    EXPECT_EQ(host_osd_rec_image(nullptr, nullptr, nullptr), 0);
    host_osd_set_rec(1);
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_rec_image(&pixels, &w, &h), 1);
    ASSERT_EQ(w, 72);
    ASSERT_EQ(h, 16);
    // The disc: red cells per row of 2 x 2 cells 4, 6, 8, 8, 8, 8, 6, 4, centred.
    const int cells[8] = {4, 6, 8, 8, 8, 8, 6, 4};
    for (int j = 0; j < 8; ++j) {
        const int first = (8 - cells[j]) / 2;
        for (int i = 0; i < 8; ++i) {
            const u32 want = i >= first && i < first + cells[j] ? kRed : 0u;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) EXPECT_EQ(pixels[(2 * j + dy) * 72 + 2 * i + dx], want) << i << "," << j;
        }
    }
    // Transparent between the disc and the letters; the letters in red from x = 24, 16 apart.
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 24; ++x) EXPECT_EQ(pixels[y * 72 + x], 0u);
    for (int n = 0; n < 3; ++n) {
        const u8 *glyph = font8x8_glyph(static_cast<unsigned char>("REC"[n]));
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(pixels[(2 * r) * 72 + 24 + 16 * n + 2 * c], (glyph[r] >> c & 1) ? kRed : 0u) << n;
    }
    // Hiding a shown mark asks for one clearing present.
    host_osd_set_rec(0);
    EXPECT_EQ(host_osd_rec_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_set_rec(0);
    EXPECT_EQ(host_osd_needs_present(), 0) << "hiding a hidden mark changes nothing";
}

// ---- Present protocol ----

TEST_F(HostOsd, AnExpiredMessageNeedsPresentsUntilOneIsDone)
{
    EXPECT_EQ(host_osd_needs_present(), 0);
    at_ms(1000);
    host_osd_push("Bye", 500);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 1) << "still shown";
    at_ms(1500);
    EXPECT_EQ(host_osd_needs_present(), 1) << "expired: one present to remove it";
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, PresentProtocolOrder)
{
    // The panels come first: a rewind panel or an open save-state panel need presents.
    fakes().rewind_needs_present = 1;
    EXPECT_EQ(host_osd_needs_present(), 1);
    fakes().rewind_needs_present = 0;
    fakes().panel_needs_present = 1;
    EXPECT_EQ(host_osd_needs_present(), 1);
    fakes().panel_needs_present = 0;
    EXPECT_EQ(host_osd_needs_present(), 0);

    // Each shown element needs presents while it lasts; a new one cancels a pending clear.
    at_ms(5000);
    host_osd_show_volume(40, 100);
    EXPECT_EQ(host_osd_needs_present(), 1);
    at_ms(5100);
    EXPECT_EQ(host_osd_needs_present(), 1) << "expired bar: a clearing present";
    host_osd_set_status("Status");
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 1);
    host_osd_set_status("");
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_set_rec(1);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 1);
    host_osd_set_rec(0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

} // namespace
