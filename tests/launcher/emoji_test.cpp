// Emoji scanning over UTF-8 text, and flags drawn from a flag sheet the test writes itself.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "gl/png_writer.h"
#include "launcher/talvik_emoji.h"

namespace {

// UTF-8 of one code point.
std::string u8of(u32 cp)
{
    // The number of bytes follows from the size of the code point, with six bits in each byte
    // after the first. 0x1F44D takes the last branch and gives F0 9F 91 8D. Surrogates and values
    // above 0x10FFFF are not refused, so callers must pass real code points.
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes: 0x2764 gives E2 9D A4, and the selector 0xFE0F and the joiner 0x200D are of
        // this size too, which matters for the lengths expected below.
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string text_of(std::initializer_list<u32> cps)
{
    std::string out;
    for (u32 cp : cps) out += u8of(cp);
    return out;
}

// start and length count bytes, not code points, and mean nothing in a case where found is false.
struct ScanCase {
    const char *name;
    std::string text;
    bool found;
    size_t start;
    size_t length;
};

TEST(EmojiScan, FindsWholeSequences)
{
    // A tag letter is 0xE0000 plus its ASCII code, so 0xE0067 is g. The tags spell gbeng after a
    // black flag and the cancel tag closes them: seven code points of four bytes, 28 in all.
    const u32 tag_g = 0xE0067, tag_b = 0xE0062, tag_e = 0xE0065, tag_n = 0xE006E, cancel = 0xE007F;
    // Lengths are sums of UTF-8 sizes: the family is three faces of 4 bytes and two joiners of 3,
    // so 18; keycap one is 1 + 3 + 3 = 7. A joiner or a run of tags that isn't completed is left
    // out, so just the 4 bytes before it count. Regional indicators go in pairs, so of three the
    // first two make 8 bytes. Bytes that don't decode are stepped over one by one, which puts the
    // emoji after FF C3 at offset 2.
    const ScanCase cases[] = {
        {"thumbs up, skin tone", "hi" + text_of({0x1F44D, 0x1F3FD}), true, 2, 8},
        {"text-default heart alone", text_of({0x2764}), false, 0, 0},
        {"heart with selector", text_of({0x2764, 0xFE0F}), true, 0, 6},
        {"keycap one", text_of({'1', 0xFE0F, 0x20E3}), true, 0, 7},
        {"keycap without selector", text_of({'#', 0x20E3}), true, 0, 4},
        {"digit alone", "1", false, 0, 0},
        {"family", text_of({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), true, 0, 18},
        {"joiner then letter", text_of({0x1F468, 0x200D, 'a'}), true, 0, 4},
        {"joiner at the end", text_of({0x1F468, 0x200D}), true, 0, 4},
        {"England", text_of({0x1F3F4, tag_g, tag_b, tag_e, tag_n, tag_g, cancel}), true, 0, 28},
        {"tags not closed", text_of({0x1F3F4, tag_g, tag_b, tag_e, tag_n, tag_g}), true, 0, 4},
        {"lone regional indicator", text_of({0x1F1EF}), true, 0, 4},
        {"flag", "a " + text_of({0x1F1EF, 0x1F1F5}), true, 2, 8},
        {"three indicators", text_of({0x1F1EF, 0x1F1F5, 0x1F1FA}), true, 0, 8},
        {"modifier alone takes no second modifier", text_of({0x1F3FB, 0x1F3FC}), true, 0, 4},
        {"text symbol with selector and tone", text_of({0x261D, 0xFE0F, 0x1F3FB}), true, 0, 10},
        {"plain text", "plain text", false, 0, 0},
        {"bad bytes before an emoji", "\xFF\xC3" + text_of({0x1F600}), true, 2, 4},
        {"cut-off four-byte sequence", "\xF0\x9F\x98", false, 0, 0},
        {"overlong slash is not rejected, just not emoji", "\xC0\xAF" + text_of({0x2B50}), true, 2, 3},
    };
    for (const ScanCase &c : cases) {
        // No case expects 99, so a scan that reports success without writing its results is
        // caught.
        size_t start = 99, length = 99;
        const bool found = talvik_emoji_scan(c.text.data(), c.text.size(), 0, &start, &length);
        EXPECT_EQ(found, c.found) << c.name;
        // A mismatch in found has been reported by now, and the offsets mean something only when
        // both sides say true.
        if (!found || !c.found) continue;
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
}

TEST(EmojiScan, StartOffsetAndNullPointers)
{
    const std::string text = text_of({0x1F600}) + "ab" + text_of({0x1F601});
    size_t start = 0, length = 0;
    // The text is 4 + 2 + 4 bytes. Offset 1 lies inside the first emoji, whose three remaining
    // bytes don't form a character, so the scan passes them and "ab" and stops at 6.
    ASSERT_TRUE(talvik_emoji_scan(text.data(), text.size(), 1, &start, &length));
    EXPECT_EQ(start, 6u);
    EXPECT_EQ(length, 4u);
    // An offset equal to the size leaves nothing to scan, which is a plain false.
    EXPECT_FALSE(talvik_emoji_scan(text.data(), text.size(), text.size(), &start, &length));
    EXPECT_FALSE(talvik_emoji_scan(nullptr, 4, 0, &start, &length));
    EXPECT_FALSE(talvik_emoji_scan(text.data(), text.size(), 0, nullptr, &length));
}

TEST(EmojiFlags, CodesAndBackEnds)
{
    char a = 0, b = 0;
    // Regional indicators run from 0x1F1E6 for A, so 0x1F1EF is A + 9 = J and 0x1F1F5 is A + 15 =
    // P.
    const std::string jp = text_of({0x1F1EF, 0x1F1F5});
    EXPECT_TRUE(talvik_emoji_flags_code(jp.data(), jp.size(), &a, &b));
    EXPECT_EQ(a, 'J');
    EXPECT_EQ(b, 'P');
    const std::string lone = text_of({0x1F1EF});
    EXPECT_FALSE(talvik_emoji_flags_code(lone.data(), lone.size(), &a, &b));
    // The size is that of a flag, 8 bytes, but the second code point is no regional indicator, so
    // size alone must not decide.
    const std::string mixed = text_of({0x1F1EF, 0x1F600});
    EXPECT_FALSE(talvik_emoji_flags_code(mixed.data(), mixed.size(), &a, &b));

    // The image starts as 1 x 1 so that the checks show a failed render clearing it, not leaving
    // old values behind.
    EmojiImage image{1, 1, nullptr};
    EXPECT_FALSE(talvik_emoji_render(lone.data(), lone.size(), 16, &image));
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(talvik_emoji_render(jp.data(), jp.size(), 0, &image));
    EXPECT_FALSE(talvik_emoji_render(nullptr, 8, 16, &image));

    // These answers belong to a build without a system emoji back end; there a flag sheet is the
    // one source of pictures, which the tests below rely on.
    EXPECT_STREQ(talvik_emoji_backend_name(), "none");
    EXPECT_FALSE(talvik_emoji_backend_available());
    EXPECT_STREQ(talvik_emoji_freetype_name(), "none");
    EXPECT_FALSE(talvik_emoji_render_win32(jp.data(), jp.size(), 16, &image));
    EXPECT_FALSE(talvik_emoji_render_freetype(jp.data(), jp.size(), 16, &image));
    talvik_emoji_free(nullptr);
}

// Sheets go into the test's own folder, dir_. Once loaded, a sheet stays with the emoji module
// until another load succeeds, so each test loads its own before it asks about cells.
class EmojiSheet : public binding_files::FolderTest {
protected:
    // A sheet of width x height, transparent but for the cells given with their colour.
    struct Cell {
        // The row is the first letter of the country code and the column the second, both counted
        // from A = 0.
        int row;
        int column;
        u8 rgba[4];
    };
    std::string write_sheet(int width, int height, std::initializer_list<Cell> cells, const char *name = "flags.png")
    {
        std::vector<u8> pixels(std::size_t(width) * height * 4, 0);
        // Integer division: 520 x 390 gives cells of 20 x 15. A width of 13 gives cells of width
        // 0, so nothing would be painted.
        const int cw = width / 26, ch = height / 26;
        // The offset counts whole rows of pixels first, then pixels, then four bytes each. For row
        // 9, column 15 of the 520 x 390 sheet the first pixel is 9 x 15 x 520 + 15 x 20 = 70500,
        // at byte 282000.
        for (const Cell &c : cells)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    std::memcpy(&pixels[((std::size_t(c.row) * ch + y) * width + std::size_t(c.column) * cw + x) * 4],
                                c.rgba, 4);
        const std::string path = (dir_ / name).string();
        FILE *file = std::fopen(path.c_str(), "wb");
        // A fatal assertion can't be used in a function that returns a value, so the checks here
        // report and go on.
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(png_write_channels(file, pixels.data(), u32(width), height, 4), 1);
        std::fclose(file);
        return path;
    }
};

TEST_F(EmojiSheet, FlagsComeFromTheirCells)
{
    // J = 9, P = 15: cell row 9, column 15 of a 520 x 390 sheet, cells of 20 x 15.
    const std::string path = write_sheet(520, 390, {{9, 15, {200, 100, 50, 255}}});
    ASSERT_TRUE(talvik_emoji_flags_load(path.c_str()));
    EXPECT_TRUE(talvik_emoji_flags_available());
    EXPECT_TRUE(talvik_emoji_flags_has('j', 'P'));
    EXPECT_TRUE(talvik_emoji_flags_has('J', 'p'));
    // The swapped pair is row 15, column 9, which is fully transparent and counts as having no
    // flag.
    EXPECT_FALSE(talvik_emoji_flags_has('P', 'J'));
    EXPECT_FALSE(talvik_emoji_flags_has('1', 'P'));

    const std::string jp = text_of({0x1F1EF, 0x1F1F5});
    EmojiImage image{};
    // Height 15 is the cell's own height, so the picture is a copy without scaling and each pixel
    // can be compared exactly.
    ASSERT_TRUE(talvik_emoji_render(jp.data(), jp.size(), 15, &image));
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.height, 15);
    // The fatal form stops at the first wrong pixel instead of reporting up to 300 of them.
    for (int i = 0; i < 20 * 15; ++i)
        ASSERT_EQ(std::vector<u8>(image.pixels + 4 * i, image.pixels + 4 * i + 4),
                  (std::vector<u8>{200, 100, 50, 255}));
    // Freeing also clears the fields, so the same image can be passed to the next render.
    talvik_emoji_free(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);

    // Twice the height, twice the width (floor(20 x 30 / 15 + 0.5) = 40).
    ASSERT_TRUE(talvik_emoji_flags_render('J', 'P', 30, &image));
    EXPECT_EQ(image.width, 40);
    talvik_emoji_free(&image);

    const std::string us = text_of({0x1F1FA, 0x1F1F8});
    // The sheet is loaded, but the U S cell is clear, so the render fails instead of giving an
    // empty picture.
    EXPECT_FALSE(talvik_emoji_render(us.data(), us.size(), 15, &image));
}

TEST_F(EmojiSheet, TransparentHalfWeighsOnlyInAlpha)
{
    // Cell A A: its left half (columns 0-9) clear, its right half opaque red. At height 1 the one
    // pixel (width floor(20 / 15 + 0.5) = 1) covers 300 pixels, 150 of them red: t = 150, so red
    // stays 255 and alpha is 150 / 300 x 255 + 0.5 = 128.
    std::vector<u8> pixels(520 * 390 * 4, 0);
    // write_sheet fills whole cells, so the half cell is painted by hand. Cell A A lies at the
    // sheet's origin, hence rows 0-14 without an offset.
    for (int y = 0; y < 15; ++y)
        for (int x = 10; x < 20; ++x) {
            u8 *p = &pixels[(std::size_t(y) * 520 + x) * 4];
            // The clear half is black underneath. If its colour counted equally, red would come
            // out near 255 x 150 / 300, about 127, instead of 255.
            p[0] = 255;
            p[3] = 255;
        }
    const std::string path = (dir_ / "half.png").string();
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(png_write_channels(file, pixels.data(), 520, 390, 4), 1);
    std::fclose(file);
    ASSERT_TRUE(talvik_emoji_flags_load(path.c_str()));
    EmojiImage image{};
    ASSERT_TRUE(talvik_emoji_flags_render('a', 'a', 1, &image));
    ASSERT_EQ(image.width, 1);
    EXPECT_EQ(std::vector<u8>(image.pixels, image.pixels + 4), (std::vector<u8>{255, 0, 0, 128}));
    talvik_emoji_free(&image);
}

TEST_F(EmojiSheet, SheetsOfOtherSidesAndOtherFilesAreRefused)
{
    // Row 1, column 2 is B C, the flag that is looked up again after all the refusals.
    const std::string good = write_sheet(520, 390, {{1, 2, {1, 2, 3, 255}}});
    ASSERT_TRUE(talvik_emoji_flags_load(good.c_str()));
    // 500 is no multiple of 26, while the height 390 is, so the width alone must cause the
    // refusal. In the next line the width 13 is less than one pixel per cell.
    EXPECT_FALSE(talvik_emoji_flags_load(write_sheet(500, 390, {}, "narrow.png").c_str()));
    EXPECT_FALSE(talvik_emoji_flags_load(write_sheet(13, 26, {}, "small.png").c_str()));
    binding_files::spit(dir_ / "text.png", "not a picture");
    EXPECT_FALSE(talvik_emoji_flags_load((dir_ / "text.png").string().c_str()));
    // A path that exists but is a folder has to be refused like a missing file.
    EXPECT_FALSE(talvik_emoji_flags_load(dir_.string().c_str()));
    EXPECT_FALSE(talvik_emoji_flags_load((dir_ / "missing.png").string().c_str()));
    EXPECT_FALSE(talvik_emoji_flags_load(nullptr));
    // The sheet loaded before stays.
    EXPECT_TRUE(talvik_emoji_flags_has('B', 'C'));
}

} // namespace
