// Composition of accented and inverted glyphs into the game's 4-bit font atlas. Glyph cells are
// drawn and read back as pictures: one text row per pixel row, '.' for an empty pixel and a
// hexadecimal digit for a palette index. The expected pictures are worked out by hand from the
// accent tables (m = cell width / 2, accent rows t - 3 and t - 2 over the letter's top row t).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/native_text.h"

namespace {

using QuillfernV4::native_font_compose;
using QuillfernV4::NativeFontAtlas;
using QuillfernV4::NativeGlyphMark;
using Picture = std::vector<std::string>;

NativeFontAtlas make_atlas(u32 width, u32 height, u32 cell_width, u32 cell_height)
{
    NativeFontAtlas atlas;
    atlas.width = width;
    atlas.height = height;
    atlas.cell_width = cell_width;
    atlas.cell_height = cell_height;
    atlas.pixels.assign(width * height / 2, 0);
    return atlas;
}

// Pixel p = y * width + x: byte p / 2, low nibble for even p.
u8 pixel(const NativeFontAtlas &atlas, u32 x, u32 y)
{
    const u32 p = y * atlas.width + x;
    return p % 2 == 0 ? atlas.pixels[p / 2] & 0x0F : atlas.pixels[p / 2] >> 4;
}

void set_pixel(NativeFontAtlas &atlas, u32 x, u32 y, u8 value)
{
    const u32 p = y * atlas.width + x;
    u8 &pair = atlas.pixels[p / 2];
    pair = p % 2 == 0 ? static_cast<u8>((pair & 0xF0) | value) : static_cast<u8>((pair & 0x0F) | (value << 4));
}

u32 cell_x(const NativeFontAtlas &atlas, u16 glyph)
{
    return glyph % (atlas.width / atlas.cell_width) * atlas.cell_width;
}

u32 cell_y(const NativeFontAtlas &atlas, u16 glyph)
{
    return glyph / (atlas.width / atlas.cell_width) * atlas.cell_height;
}

// Rows not given stay empty.
void draw(NativeFontAtlas &atlas, u16 glyph, const Picture &picture)
{
    for (u32 y = 0; y < picture.size(); ++y)
        for (u32 x = 0; x < picture[y].size(); ++x) {
            const char c = picture[y][x];
            const u8 value = c == '.' ? 0 : static_cast<u8>(std::stoi(std::string(1, c), nullptr, 16));
            set_pixel(atlas, cell_x(atlas, glyph) + x, cell_y(atlas, glyph) + y, value);
        }
}

Picture read(const NativeFontAtlas &atlas, u16 glyph)
{
    Picture picture;
    for (u32 y = 0; y < atlas.cell_height; ++y) {
        std::string row;
        for (u32 x = 0; x < atlas.cell_width; ++x) {
            const u8 value = pixel(atlas, cell_x(atlas, glyph) + x, cell_y(atlas, glyph) + y);
            row += value == 0 ? '.' : "0123456789ABCDEF"[value];
        }
        picture.push_back(row);
    }
    return picture;
}

// 32 x 24 pixels of 8 x 12 cells: glyphs 0-7.
NativeFontAtlas atlas_8x12()
{
    return make_atlas(32, 24, 8, 12);
}

// An "o" whose ink spans rows 5 to 9.
const Picture kLetterO = {
    "........", "........", "........", "........", "........", "..7777..",
    ".7....7.", ".7....7.", ".7....7.", "..7777..", "........", "........",
};

struct MarkCase {
    const char *name;
    NativeGlyphMark mark;
    std::string row2;
    std::string row3;
};

TEST(NativeFontCompose, AccentsFollowTheirPixelTables)
{
    const MarkCase cases[] = {
        {"acute", NativeGlyphMark::acute, "....77..", "...77..."},
        {"grave", NativeGlyphMark::grave, "..77....", "...77..."},
        {"circumflex", NativeGlyphMark::circumflex, "....77..", "...7..7."},
        {"tilde", NativeGlyphMark::tilde, "...77..7", "..7..77."},
        {"diaeresis", NativeGlyphMark::diaeresis, "..77..77", "........"},
        {"unknown mark", static_cast<NativeGlyphMark>(9), "..77..77", "........"},
    };
    for (const MarkCase &c : cases) {
        SCOPED_TRACE(c.name);
        NativeFontAtlas atlas = atlas_8x12();
        draw(atlas, 2, kLetterO);
        std::string error = "stale";
        ASSERT_TRUE(native_font_compose(atlas, 2, 5, c.mark, error, 0)) << error;
        EXPECT_EQ(error, "");
        Picture expected = kLetterO;
        expected[2] = c.row2;
        expected[3] = c.row3;
        EXPECT_EQ(read(atlas, 5), expected);
        EXPECT_EQ(read(atlas, 2), kLetterO);
    }
}

// A letter whose ink starts at row 1 moves down two rows so that its top is row 3; row 2 stays
// empty between the accent (rows 0 and 1) and the letter.
TEST(NativeFontCompose, MakesHeadroomByMovingTheLetterDown)
{
    NativeFontAtlas atlas = atlas_8x12();
    draw(atlas, 0, {"........", "..7777..", ".7....7.", ".7....7.", "..7777.."});
    std::string error;
    ASSERT_TRUE(native_font_compose(atlas, 0, 1, NativeGlyphMark::acute, error, 0)) << error;
    const Picture expected = {
        "....77..", "...77...", "........", "..7777..", ".7....7.", ".7....7.",
        "..7777..", "........", "........", "........", "........", "........",
    };
    EXPECT_EQ(read(atlas, 1), expected);

    // Ink from row 0 moves down three rows, even when that brings it to the bottom row.
    NativeFontAtlas tall = atlas_8x12();
    Picture bar(9, "...77...");
    draw(tall, 0, bar);
    ASSERT_TRUE(native_font_compose(tall, 0, 1, NativeGlyphMark::grave, error, 0)) << error;
    Picture moved = {"..77....", "...77...", "........"};
    moved.insert(moved.end(), 9, "...77...");
    EXPECT_EQ(read(tall, 1), moved);
}

// Only a letter that would lose ink off the bottom row is refused.
TEST(NativeFontCompose, RefusesALetterWithoutHeadroom)
{
    struct HeadroomCase {
        u32 top;
        u32 bottom;
        bool fits;
    };
    for (const HeadroomCase &c : {HeadroomCase{1, 11, false}, HeadroomCase{1, 10, false}, HeadroomCase{1, 9, true},
                                  HeadroomCase{0, 9, false}, HeadroomCase{0, 8, true}, HeadroomCase{2, 10, true}}) {
        SCOPED_TRACE(testing::Message() << "ink rows " << c.top << " to " << c.bottom);
        NativeFontAtlas atlas = atlas_8x12();
        Picture bar(c.bottom + 1, "...77...");
        for (u32 y = 0; y < c.top; ++y) bar[y] = "........";
        draw(atlas, 0, bar);
        const std::vector<u8> before = atlas.pixels;
        std::string error;
        EXPECT_EQ(native_font_compose(atlas, 0, 1, NativeGlyphMark::acute, error, 0), c.fits);
        EXPECT_EQ(error, c.fits ? "" : "No native-font headroom for accent");
        if (!c.fits) {
            EXPECT_EQ(atlas.pixels, before);
        } else {
            EXPECT_EQ(read(atlas, 1)[11], "...77..."); // every letter that fits ends on the bottom row
        }
    }
}

TEST(NativeFontCompose, RefusesAnOccupiedDestinationAndLeavesTheAtlasAlone)
{
    NativeFontAtlas atlas = atlas_8x12();
    draw(atlas, 2, kLetterO);
    set_pixel(atlas, cell_x(atlas, 5) + 7, cell_y(atlas, 5) + 11, 1);
    const std::vector<u8> before = atlas.pixels;
    std::string error;
    EXPECT_FALSE(native_font_compose(atlas, 2, 5, NativeGlyphMark::acute, error, 0));
    EXPECT_EQ(error, "Destination glyph cell is occupied");
    EXPECT_EQ(atlas.pixels, before);
}

// The mark takes the colour the source glyph uses most, the lowest index on a tie.
TEST(NativeFontCompose, MarkColourIsTheMostFrequentIndex)
{
    struct ColourCase {
        const char *name;
        Picture letter;
        char colour;
    };
    const ColourCase cases[] = {
        {"tie goes to the lower index", {"", "", "", "", "", "99933...", "3......."}, '3'},
        {"most frequent wins", {"", "", "", "", "", "99933...", "39......"}, '9'},
        {"single colour", {"", "", "", "", "", "F.......", "F......."}, 'F'},
    };
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.name);
        NativeFontAtlas atlas = atlas_8x12();
        draw(atlas, 0, c.letter);
        std::string error;
        ASSERT_TRUE(native_font_compose(atlas, 0, 1, NativeGlyphMark::acute, error, 0)) << error;
        const Picture result = read(atlas, 1);
        EXPECT_EQ(result[2], std::string("....") + c.colour + c.colour + "..");
        EXPECT_EQ(result[3], std::string("...") + c.colour + c.colour + "...");
    }
}

// Cleared top rows drop what the source glyph carries there (its own accent) before the new mark
// is drawn over the letter below.
TEST(NativeFontCompose, ClearsTheTopRowsFirst)
{
    NativeFontAtlas atlas = atlas_8x12();
    Picture accented = kLetterO;
    accented[1] = "...5....";
    accented[2] = "..5.....";
    draw(atlas, 2, accented);
    std::string error;
    ASSERT_TRUE(native_font_compose(atlas, 2, 3, NativeGlyphMark::circumflex, error, 3)) << error;
    Picture expected = kLetterO;
    expected[2] = "....77..";
    expected[3] = "...7..7.";
    EXPECT_EQ(read(atlas, 3), expected);

    // Ink only in the cleared rows leaves a blank glyph.
    NativeFontAtlas only_accent = atlas_8x12();
    draw(only_accent, 0, {"...5....", "..5....."});
    EXPECT_FALSE(native_font_compose(only_accent, 0, 1, NativeGlyphMark::acute, error, 2));
    EXPECT_EQ(error, "Source font glyph is blank");
}

TEST(NativeFontCompose, CedillaHangsBelowTheLetter)
{
    // A "c" whose ink spans rows 4 to 8: the cedilla takes rows 9 to 11 under column m = 4.
    NativeFontAtlas atlas = atlas_8x12();
    const Picture letter_c = {"........", "........", "........", "........", "..7777..", ".7......",
                              ".7......", ".7......", "..7777.."};
    draw(atlas, 0, letter_c);
    std::string error;
    ASSERT_TRUE(native_font_compose(atlas, 0, 1, NativeGlyphMark::cedilla, error, 0)) << error;
    Picture expected = letter_c;
    expected.insert(expected.end(), {"....7...", ".....7..", "...77..."});
    EXPECT_EQ(read(atlas, 1), expected);

    // The "o" ends on row 9: three free rows are not left.
    NativeFontAtlas low = atlas_8x12();
    draw(low, 0, kLetterO);
    const std::vector<u8> before = low.pixels;
    EXPECT_FALSE(native_font_compose(low, 0, 1, NativeGlyphMark::cedilla, error, 0));
    EXPECT_EQ(error, "No native-font room for cedilla");
    EXPECT_EQ(low.pixels, before);

    // A cell narrower than 8 has no room either.
    NativeFontAtlas narrow = make_atlas(14, 12, 7, 12);
    draw(narrow, 0, {"", "", "", "..7"});
    EXPECT_FALSE(native_font_compose(narrow, 0, 1, NativeGlyphMark::cedilla, error, 0));
    EXPECT_EQ(error, "No native-font room for cedilla");
}

TEST(NativeFontCompose, InvertedTurnsTheGlyphHalfARound)
{
    NativeFontAtlas atlas = atlas_8x12();
    const Picture letter_l = {"12......", "........", ".7......", ".7......", ".7......", ".7......",
                              ".7......", ".7......", ".7......", ".7777..."};
    draw(atlas, 0, letter_l);
    std::string error;
    ASSERT_TRUE(native_font_compose(atlas, 0, 1, NativeGlyphMark::inverted, error, 0)) << error;
    const Picture expected = {"........", "........", "...7777.", "......7.", "......7.", "......7.",
                              "......7.", "......7.", "......7.", "......7.", "........", "......21"};
    EXPECT_EQ(read(atlas, 1), expected);
    // Glyph 1's bottom-right pixels (14, 11) and (15, 11) share byte (11 * 32 + 14) / 2: the even
    // pixel in the low nibble.
    EXPECT_EQ(atlas.pixels[183], 0x12);

    // Turning needs no room: a 4 x 4 cell is enough, where an accent is refused.
    NativeFontAtlas small = make_atlas(8, 4, 4, 4);
    draw(small, 0, {"1...", "22.."});
    ASSERT_TRUE(native_font_compose(small, 0, 1, NativeGlyphMark::inverted, error, 0)) << error;
    EXPECT_EQ(read(small, 1), Picture({"....", "....", "..22", "...1"}));
}

// With an odd cell width, neighbouring cells share bytes: composition writes only its own nibbles
// (high ones on glyph 1's left edge, low ones on glyph 2's right edge) and is not put off by a
// neighbour's pixel in a shared byte.
TEST(NativeFontCompose, KeepsTheNeighboursNibbles)
{
    NativeFontAtlas atlas = make_atlas(36, 24, 9, 12); // glyphs 0-7, 9 pixels wide
    for (u32 y = 0; y < 12; ++y) {
        set_pixel(atlas, 8, y, 0xF);  // glyph 0's last column: low nibbles beside glyph 1's first
        set_pixel(atlas, 27, y, 0xE); // glyph 3's first column: high nibbles beside glyph 2's last
    }
    const Picture letter = {"", "", "", "", "", "...444...", "...4.4...", "...444..."};
    draw(atlas, 4, letter);
    Picture expected;
    for (u32 y = 0; y < 12; ++y) expected.push_back(y < letter.size() && !letter[y].empty() ? letter[y] : ".........");
    expected[2] = "..44..44.";
    for (const u16 destination : {u16{1}, u16{2}}) {
        SCOPED_TRACE(destination);
        std::string error;
        ASSERT_TRUE(native_font_compose(atlas, 4, destination, NativeGlyphMark::diaeresis, error, 0)) << error;
        EXPECT_EQ(read(atlas, destination), expected);
    }
    for (u32 y = 0; y < 12; ++y) {
        EXPECT_EQ(pixel(atlas, 8, y), 0xF) << y;
        EXPECT_EQ(pixel(atlas, 27, y), 0xE) << y;
    }
}

struct RefusalCase {
    const char *name;
    NativeFontAtlas atlas;
    u16 source;
    u16 destination;
    u32 cleared_top_rows;
    bool ink; // a pixel on the source glyph's bottom row, so that only the case's own fault is left
    std::string error;
};

NativeFontAtlas resized(NativeFontAtlas atlas, std::size_t bytes)
{
    atlas.pixels.resize(bytes);
    return atlas;
}

NativeFontAtlas with_sizes(u32 width, u32 height, u32 cell_width, u32 cell_height, std::size_t bytes)
{
    NativeFontAtlas atlas;
    atlas.width = width;
    atlas.height = height;
    atlas.cell_width = cell_width;
    atlas.cell_height = cell_height;
    atlas.pixels.assign(bytes, 0);
    return atlas;
}

TEST(NativeFontCompose, RefusesBadAtlasesCellsAndGlyphs)
{
    const std::string invalid = "Invalid native font atlas";
    const std::string outside = "Glyph cell outside native atlas";
    const std::string small = "Native cell too small for an accent";
    const RefusalCase cases[] = {
        {"width 0", with_sizes(0, 24, 8, 12, 0), 0, 1, 0, false, invalid},
        {"height 0", with_sizes(32, 0, 8, 12, 0), 0, 1, 0, false, invalid},
        {"cell width 0", with_sizes(32, 24, 0, 12, 384), 0, 1, 0, false, invalid},
        {"cell height 0", with_sizes(32, 24, 8, 0, 384), 0, 1, 0, false, invalid},
        {"odd width", with_sizes(27, 12, 9, 12, 162), 0, 1, 0, false, invalid},
        {"width not whole cells", with_sizes(30, 24, 8, 12, 360), 0, 1, 0, false, invalid},
        {"height not whole cells", with_sizes(32, 20, 8, 12, 320), 0, 1, 0, false, invalid},
        {"cell width 65", with_sizes(130, 12, 65, 12, 780), 0, 1, 0, false, invalid},
        {"cell height 65", with_sizes(16, 130, 8, 65, 1040), 0, 1, 0, false, invalid},
        {"one byte short", resized(atlas_8x12(), 383), 0, 1, 0, false, invalid},
        {"one byte over", resized(atlas_8x12(), 385), 0, 1, 0, false, invalid},
        {"size beyond 32 bits, no pixels", with_sizes(65536, 65536, 64, 64, 0), 0, 1, 0, false, invalid},
        {"same glyph", atlas_8x12(), 2, 2, 0, true, outside},
        {"source past the last glyph", atlas_8x12(), 8, 1, 0, false, outside},
        {"destination past the last glyph", atlas_8x12(), 0, 8, 0, true, outside},
        {"all rows cleared", atlas_8x12(), 0, 1, 12, true, outside},
        {"blank source", atlas_8x12(), 0, 1, 0, false, "Source font glyph is blank"},
        {"cell 7 wide", make_atlas(14, 12, 7, 12), 0, 1, 0, true, small},
        {"cell 11 high", make_atlas(16, 22, 8, 11), 0, 1, 0, true, small},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        NativeFontAtlas atlas = c.atlas;
        if (c.ink) set_pixel(atlas, cell_x(atlas, c.source), cell_y(atlas, c.source) + atlas.cell_height - 1, 3);
        const std::vector<u8> before = atlas.pixels;
        std::string error = "stale";
        EXPECT_FALSE(native_font_compose(atlas, c.source, c.destination, NativeGlyphMark::acute, error,
                                         c.cleared_top_rows));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(atlas.pixels, before);
    }
}

} // namespace
