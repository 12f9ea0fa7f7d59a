// The software rasteriser and backend drawing into a VRAM image of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

class SwRenderer : public ::testing::Test {
protected:
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);

    void SetUp() override
    {
        gpu_display_reset(); // no interlaced row skipping left behind by an earlier test
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        sw_set_faithful_authority(0);
        // A progressive display, whatever a test before left: no rows are skipped.
        gpu_write_gp1(0x08000000u);
        // Nor drawing to the displayed area (it turns the row skipping off).
        gpu_write_gp0(0xE1000000u);
    }
    void TearDown() override { sw_renderer_set_scale(1); }

    u16 &at(int x, int y) { return vram[(size_t)(y & 511) * 1024 + (size_t)(x & 1023)]; }

    int count_nonzero_in_row(int y)
    {
        int n = 0;
        for (int x = 0; x < 1024; x++) n += at(x, y) != 0;
        return n;
    }

    // A 4-bit texture page at VRAM x 0, y 0 with its CLUT at (0, 256).
    void put_4bit_texel(int u, int v, int index)
    {
        u16 &word = at(u / 4, v);
        word = (u16)((word & ~(0xF << ((u & 3) * 4))) | (index << ((u & 3) * 4)));
    }
    static constexpr int kClutY = 256;
    void set_clut(int index, u16 colour) { at(index, kClutY) = colour; }
};

u16 rgb(int r, int g, int b)
{
    return (u16)(r | g << 5 | b << 10);
}

// ---- triangles ----

TEST_F(SwRenderer, RightTriangleCoversRowsZeroToThree)
{
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(count_nonzero_in_row(y), 4 - y) << "row " << y;
        for (int x = 0; x < 4 - y; x++) EXPECT_EQ(at(x, y), 0x7FFF);
    }
    EXPECT_EQ(count_nonzero_in_row(4), 0);
}

TEST_F(SwRenderer, TrianglesSharingAnEdgeWriteEachPixelOnce)
{
    // Additive blending: a pixel written twice would read 2.
    sw_set_semi_transparency(1, 1);
    sw_draw_flat_triangle(0, 0, 40, 3, 7, 30, rgb(1, 0, 0));
    sw_draw_flat_triangle(40, 3, 7, 30, 45, 33, rgb(1, 0, 0));
    int covered = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 50; x++) {
            EXPECT_LE(at(x, y) & 31, 1) << x << "," << y;
            covered += (at(x, y) & 31) == 1;
        }
    EXPECT_GT(covered, 500);
}

TEST_F(SwRenderer, FlatTriangleIsClippedToTheDrawArea)
{
    sw_set_draw_area(2, 1, 3, 2);
    sw_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1234);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            const bool inside = x >= 2 && x <= 3 && y >= 1 && y <= 2;
            EXPECT_EQ(at(x, y), inside ? 0x1234 : 0) << x << "," << y;
        }
}

TEST_F(SwRenderer, GouraudEndsAtItsVertexColours)
{
    sw_draw_gouraud_triangle(0, 0, rgb(0, 0, 0), 32, 0, rgb(31, 0, 0), 0, 32, rgb(0, 0, 31));
    EXPECT_EQ(at(0, 0), 0);
    const u16 mid = at(16, 0);
    EXPECT_EQ(mid & 31, 15);
    EXPECT_EQ(mid & 0x8000, 0);
    EXPECT_EQ((at(0, 31) >> 10) & 31, 30);
}

TEST_F(SwRenderer, MaskCheckProtectsMarkedPixelsEvenWithoutBlending)
{
    at(1, 1) = 0x8001;
    sw_set_mask_bits(0, 1);
    sw_draw_flat_rect(0, 0, 4, 4, 0x7C00);
    EXPECT_EQ(at(1, 1), 0x8001);
    EXPECT_EQ(at(2, 1), 0x7C00);
}

TEST_F(SwRenderer, MaskSetForcesBitFifteen)
{
    sw_set_mask_bits(1, 0);
    sw_draw_flat_rect(0, 0, 1, 1, 0x0001);
    EXPECT_EQ(at(0, 0), 0x8001);
}

// ---- blending ----

struct BlendCase {
    int mode, back, front, result;
};

TEST_F(SwRenderer, BlendModesPerChannel)
{
    const BlendCase cases[] = {
        {0, 10, 21, 15}, {1, 20, 20, 31}, {1, 3, 4, 7},   {2, 10, 20, 0},
        {2, 20, 5, 15},  {3, 30, 8, 31},  {3, 10, 8, 12},
    };
    for (const BlendCase &c : cases) {
        at(0, 0) = rgb(c.back, c.back, c.back);
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(0, 0, 1, 1, rgb(c.front, c.front, c.front));
        EXPECT_EQ(at(0, 0), rgb(c.result, c.result, c.result)) << "mode " << c.mode;
    }
}

TEST_F(SwRenderer, BlendedFlatPixelHasBitFifteenClear)
{
    sw_set_semi_transparency(1, 0);
    sw_draw_flat_rect(0, 0, 1, 1, 0x8000 | rgb(4, 4, 4));
    EXPECT_EQ(at(0, 0), rgb(2, 2, 2));
    sw_set_semi_transparency(0, 0);
    sw_draw_flat_rect(1, 0, 1, 1, 0x8000 | rgb(4, 4, 4));
    EXPECT_EQ(at(1, 0), 0x8000 | rgb(4, 4, 4));
}

// ---- textures ----

TEST_F(SwRenderer, ClutEntryZeroIsTransparentAnd8000IsBlack)
{
    put_4bit_texel(0, 0, 1);
    put_4bit_texel(1, 0, 2);
    set_clut(0, 0x0000);
    set_clut(1, 0x0000);
    set_clut(2, 0x8000);
    at(100, 100) = rgb(9, 9, 9);
    at(101, 100) = rgb(9, 9, 9);
    sw_draw_textured_rect(100, 100, 2, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(100, 100), rgb(9, 9, 9));
    EXPECT_EQ(at(101, 100), 0x8000);
    // With semi-transparency the 0x8000 texel blends (mode 1 adds black).
    at(101, 100) = rgb(9, 9, 9);
    sw_set_semi_transparency(1, 1);
    sw_draw_textured_rect(100, 100, 2, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(101, 100), 0x8000 | rgb(9, 9, 9));
}

TEST_F(SwRenderer, TexelWithoutBitFifteenIsNotBlended)
{
    put_4bit_texel(0, 0, 3);
    set_clut(3, rgb(4, 4, 4));
    at(100, 100) = rgb(9, 9, 9);
    sw_set_semi_transparency(1, 1);
    sw_draw_textured_rect(100, 100, 1, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(100, 100), rgb(4, 4, 4));
}

TEST_F(SwRenderer, ModulationOf128LeavesTexelsUnchangedAndSaturates)
{
    put_4bit_texel(0, 0, 1);
    set_clut(1, rgb(31, 7, 1));
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(50, 50, 1, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(50, 50), rgb(31, 7, 1));
    sw_set_color_modulation(255, 64, 0, 0);
    sw_draw_textured_rect(51, 50, 1, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(51, 50), rgb(31, 3, 0));
    sw_set_color_modulation(0, 0, 0, 1);
    sw_draw_textured_rect(52, 50, 1, 1, 0, 0, 0, kClutY, 0);
    EXPECT_EQ(at(52, 50), rgb(31, 7, 1));
}

TEST_F(SwRenderer, EightBitAndDirectTexels)
{
    at(64 + 1, 0) = 0x0503; // 8-bit texels 2 and 3 hold indexes 3 and 5
    at(3, kClutY) = rgb(3, 0, 0);
    at(5, kClutY) = rgb(5, 0, 0);
    const u16 page8 = 1 | (1 << 7);
    sw_draw_textured_rect(10, 10, 2, 1, 2, 0, 0, kClutY, page8);
    EXPECT_EQ(at(10, 10), rgb(3, 0, 0));
    EXPECT_EQ(at(11, 10), rgb(5, 0, 0));
    at(128 + 4, 0) = rgb(1, 2, 3);
    for (int depth : {2, 3}) {
        const u16 page = (u16)(2 | depth << 7);
        sw_draw_textured_rect(20 + depth, 10, 1, 1, 4, 0, 0, 0, page);
        EXPECT_EQ(at(20 + depth, 10), rgb(1, 2, 3)) << "depth " << depth;
    }
}

TEST_F(SwRenderer, IndexAndClutAddressingWrapAtTheRightEdge)
{
    // 8-bit page 15 starts at x 960: u 200 reads word (960 + 100) & 1023 = 36, low byte.
    at(36, 0) = 0x0007;
    // CLUT at x 1020: index 7 is entry (1020 + 7) & 1023 = 3.
    at(3, kClutY) = rgb(5, 6, 7);
    const u16 page = 15 | (1 << 7);
    sw_draw_textured_rect(40, 40, 1, 1, 200, 0, 1020, kClutY, page);
    EXPECT_EQ(at(40, 40), rgb(5, 6, 7));
}

TEST_F(SwRenderer, TextureWindow)
{
    sw_set_texture_window(0xFFFFF);
    int mx, my, ox, oy;
    sw_get_texture_window(&mx, &my, &ox, &oy);
    EXPECT_EQ(mx, 31);
    EXPECT_EQ(my, 31);
    EXPECT_EQ(ox, 31);
    EXPECT_EQ(oy, 31);
    // Mask 1 in x with offset 1: u bit 3 is forced on (u = (u & ~8) | 8).
    const u16 page15 = 2 << 7;
    at(8, 0) = rgb(8, 0, 0);
    at(0, 0) = rgb(1, 0, 0);
    sw_set_texture_window(1 | (1 << 10));
    sw_draw_textured_rect(10, 20, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(at(10, 20), rgb(8, 0, 0));
    // Mask 0 leaves coordinates alone whatever the offsets.
    sw_set_texture_window(31 << 10 | 31 << 15);
    sw_draw_textured_rect(11, 20, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(at(11, 20), rgb(1, 0, 0));
}

// Offset bits outside the mask do not reach the coordinate: u = (u & ~(mask x 8)) |
// ((offset & mask) x 8). Mask x 6 with offset x 11 (only bit 1 in common) maps u to
// (u & ~0x30) | 0x10; mask y 3 with offset y 21 maps v to (v & ~0x18) | 0x08. Every pixel of a
// 64 x 32 rectangle is checked.
TEST_F(SwRenderer, TextureWindowUsesOnlyTheOffsetBitsUnderTheMask)
{
    const u16 page15 = 2 << 7;
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 64; u++) at(u, v) = rgb(u & 31, (u >> 5) + 1, v);
    sw_set_texture_window(6 | 3 << 5 | 11 << 10 | 21 << 15);
    sw_draw_textured_rect(100, 100, 64, 32, 0, 0, 0, 0, page15);
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 64; u++) {
            const int wu = (u & ~0x30) | 0x10, wv = (v & ~0x18) | 0x08;
            ASSERT_EQ(at(100 + u, 100 + v), rgb(wu & 31, (wu >> 5) + 1, wv)) << "u " << u << " v " << v;
        }
    sw_set_texture_window(0);
}

// The edges start at x + (2^32 - 2048) / 2^32: a pixel is covered from the column the edge
// passes, rounded up. Triangle (0,0) (4,0) (3,4): the long edge (0,0)-(3,4) is at 0.75 y, so its
// rows start at 0, 1, 2, 3; the edge (4,0)-(3,4) ends every row at 4. Truncated edges would start
// the rows at 0, 0, 1, 2 and end them at 4, 3, 3, 3.
TEST_F(SwRenderer, EdgesStartAtTheColumnTheyPassRoundedUp)
{
    sw_draw_flat_triangle(0, 0, 4, 0, 3, 4, 0x7FFF);
    const char *rows[] = {"XXXX..", ".XXX..", "..XX..", "...X..", "......"};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(at(x, y), rows[y][x] == 'X' ? 0x7FFF : 0) << x << "," << y;
}

// Gouraud colours truncate toward zero on the edges and across the span. Triangle (0,0) red 0,
// (5,0) red 31, (0,4) red 21, green 1 everywhere. Long edge red 21y/4: 0, 5, 10, 15 (5.25, 10.5,
// 15.75 truncated); short edge 31 - 10y/4: 31, 29, 26, 24 (28.5 and 23.5 truncated toward zero,
// not down); each row then left + trunc((right - left) x / width).
TEST_F(SwRenderer, GouraudTruncatesEdgeAndSpanColours)
{
    sw_draw_gouraud_triangle(0, 0, rgb(0, 1, 0), 5, 0, rgb(31, 1, 0), 0, 4, rgb(21, 1, 0));
    const std::vector<std::vector<int>> reds = {{0, 6, 12, 18, 24}, {5, 11, 17, 23}, {10, 15, 20}, {15, 19}, {}};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            const u16 expected = x < (int)reds[y].size() ? rgb(reds[y][x], 1, 0) : 0;
            EXPECT_EQ(at(x, y), expected) << x << "," << y;
        }
}

// The shaded-textured colour is interpolated as a float on the edges too and truncated only at
// the pixel. Same triangle and colours as above over texels of 16 (which modulation leaves as the
// colour itself): long edge 5.25, 10.5, 15.75; short edge 28.5, 26, 23.5; row 1 is
// 5.25 + 23.25 x / 4 = 5.25, 11.06, 16.88, 22.69, so 5, 11, 16, 22 (edge-truncated ints would
// give 5, 11, 17, 23).
TEST_F(SwRenderer, ShadedTexturedColourTruncatesOnlyAtThePixel)
{
    const u16 page15 = 2 << 7;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) at(u, v) = rgb(16, 16, 16);
    const int x0 = 100, y0 = 100;
    sw_draw_shaded_textured_triangle(x0, y0, 0, 0, 0x000800, x0 + 5, y0, 0, 0, 0x0008F8, x0, y0 + 4, 0, 0,
                                     0x0008A8, 0, 0, page15, 0);
    const std::vector<std::vector<int>> reds = {{0, 6, 12, 18, 24}, {5, 11, 16, 22}, {10, 15, 20}, {15, 19}, {}};
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            const u16 expected = x < (int)reds[y].size() ? rgb(reds[y][x], 1, 0) : 0;
            EXPECT_EQ(at(x0 + x, y0 + y), expected) << x << "," << y;
        }
}

TEST_F(SwRenderer, ScaledRectangleRunsTexelsBackwards)
{
    const u16 page15 = 2 << 7;
    for (int u = 0; u < 4; u++) at(u, 0) = rgb(u + 1, 0, 0);
    sw_draw_textured_rect_scaled(0, 10, 4, 1, 4, 0, 0, 1, 0, 0, page15);
    // u = 4 + (0 - 4) * l / 4: 4, 3, 2, 1.
    EXPECT_EQ(at(0, 10), 0); // texel 4 is 0: transparent
    EXPECT_EQ(at(1, 10), rgb(4, 0, 0));
    EXPECT_EQ(at(3, 10), rgb(2, 0, 0));
}

TEST_F(SwRenderer, TexturedTriangleMapsItsCorners)
{
    const u16 page15 = 2 << 7;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) at(u, v) = rgb(u + 1, v + 1, 0);
    sw_draw_textured_triangle(100, 100, 0, 0, 108, 100, 8, 0, 100, 108, 0, 8, 0, 0, page15);
    EXPECT_EQ(at(100, 100), rgb(1, 1, 0));
    EXPECT_EQ(at(103, 102), rgb(4, 3, 0));
    EXPECT_EQ(at(100, 108), 0);
}

TEST_F(SwRenderer, CollinearTexturedTriangleDrawsNothingButConsumesPreciseData)
{
    sw_renderer_set_scale(2);
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 2 << 7);
    // The next flat triangle uses its integer vertices in the shadow.
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    EXPECT_EQ(shadow[0], 0x7FFF);
    EXPECT_EQ(shadow[7], 0x7FFF);
}

TEST_F(SwRenderer, ShadedTexturedTriangleModulatesByVertexColour)
{
    const u16 page15 = 2 << 7;
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) at(u, v) = rgb(16, 16, 16);
    // 24-bit colour 0x404040 is 8 in 5-bit units: texel 16 * 8 >> 4 = 8.
    sw_draw_shaded_textured_triangle(200, 200, 0, 0, 0x404040, 216, 200, 15, 0, 0x404040, 200,
                                     216, 0, 15, 0x404040, 0, 0, page15, 0);
    EXPECT_EQ(at(201, 201), rgb(8, 8, 8));
    sw_draw_shaded_textured_triangle(300, 200, 0, 0, 0x404040, 316, 200, 15, 0, 0x404040, 300,
                                     216, 0, 15, 0x404040, 0, 0, page15, 1);
    EXPECT_EQ(at(301, 201), rgb(16, 16, 16));
}

TEST_F(SwRenderer, BilinearGivesTransparentNeighboursNoWeight)
{
    const u16 page15 = 2 << 7;
    at(0, 0) = rgb(20, 0, 0); // every neighbour of texel (0, 0) is 0: transparent
    sw_set_texture_filter(1);
    ASSERT_EQ(sw_texture_filter(), 1);
    // A window that changes nothing here keeps the neighbours from being clamped to the texel.
    sw_set_texture_window(16 << 5);
    // The sample lands just left of and above the texel centre: the neighbours are u 255, v 255,
    // and with any weight they would darken the 20 to 19.
    sw_draw_textured_rect(0, 100, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(at(0, 100), rgb(20, 0, 0));
    // A transparent main texel makes the pixel transparent.
    at(6, 0) = rgb(31, 0, 0);
    sw_draw_textured_rect(1, 100, 1, 1, 5, 0, 0, 0, page15);
    EXPECT_EQ(at(1, 100), 0);
    sw_set_texture_filter(0);
}

TEST_F(SwRenderer, BilinearBlendsOpaqueNeighbours)
{
    const u16 page15 = 2 << 7;
    at(0, 0) = rgb(20, 0, 0);
    for (int u : {255, 0})
        for (int v : {255, 0})
            if (u || v) at(u, v) = rgb(0, 0, 0) | 0x8000;
    sw_set_texture_filter(1);
    sw_set_texture_window(16 << 5);
    sw_draw_textured_rect(0, 100, 1, 1, 0, 0, 0, 0, page15);
    EXPECT_EQ(at(0, 100) & 31, 19);
    // Bit 15 follows the weights: the masked neighbours hold far less than half.
    EXPECT_EQ(at(0, 100) & 0x8000, 0);
    sw_set_texture_filter(0);
}

// A 16-texel ramp along u at the top of a 15-bit page, drawn over a 16-wide triangle.
class SwPerspective : public SwRenderer {
protected:
    void SetUp() override
    {
        SwRenderer::SetUp();
        for (int u = 0; u < 16; u++) at(u, 0) = rgb(u + 1, 0, 0);
    }
    u16 draw_and_read(bool perspective, float q1)
    {
        std::fill(vram.begin() + 1024 * 100, vram.begin() + 1024 * 120, 0);
        if (perspective) sw_set_perspective_triangle(1, 1.0f, q1, 1.0f);
        sw_draw_textured_triangle(0, 100, 0, 0, 16, 100, 16, 0, 0, 116, 0, 0, 0, 0, 2 << 7);
        return at(8, 100);
    }
};

TEST_F(SwPerspective, WeightsBendTheTextureMapping)
{
    const u16 affine = draw_and_read(false, 1.0f);
    EXPECT_EQ(affine, rgb(9, 0, 0));
    // The right vertex far away: halfway across the screen is much less than halfway in u.
    const u16 bent = draw_and_read(true, 0.25f);
    EXPECT_LT(bent & 31, affine & 31);
}

TEST_F(SwPerspective, HugePerspectiveCoordinatesStaySafe)
{
    // Weights so uneven that u/q leaves the range of an int at some pixels.
    sw_set_perspective_triangle(1, 1.0f, 1e-30f, 1.0f);
    sw_draw_textured_triangle(0, 100, 0, 0, 16, 100, 255, 0, 0, 116, 0, 0, 0, 0, 2 << 7);
    EXPECT_NE(at(0, 100), 0);
}

TEST_F(SwPerspective, VanishingWeightsFallBackToAffine)
{
    const u16 affine = draw_and_read(false, 1.0f);
    sw_set_perspective_triangle(1, 1e-14f, 1e-14f, 1e-14f);
    sw_draw_textured_triangle(0, 100, 0, 0, 16, 100, 16, 0, 0, 116, 0, 0, 0, 0, 2 << 7);
    EXPECT_EQ(at(8, 100), affine);
}

// Weights that leave q at every pixel at or below 1e-12 give the affine mapping at every pixel,
// also when they differ from vertex to vertex; the same weights 10^12 times larger bend it.
TEST_F(SwPerspective, TinyUnequalWeightsFallBackToAffineEverywhere)
{
    auto draw = [&](bool perspective, float scale) {
        std::fill(vram.begin() + 1024 * 100, vram.begin() + 1024 * 120, 0);
        if (perspective) sw_set_perspective_triangle(1, 1e-13f * scale, 2.5e-14f * scale, 1e-13f * scale);
        sw_draw_textured_triangle(0, 100, 0, 0, 16, 100, 16, 0, 0, 116, 0, 0, 0, 0, 2 << 7);
        return std::vector<u16>(vram.begin() + 1024 * 100, vram.begin() + 1024 * 117);
    };
    const std::vector<u16> affine = draw(false, 1);
    EXPECT_TRUE(draw(true, 1) == affine);
    EXPECT_FALSE(draw(true, 1e12f) == affine) << "the weights are unequal enough to bend the mapping";
}

TEST_F(SwRenderer, FaithfulModeSuppressesFilteringAndPerspective)
{
    sw_set_faithful_authority(1);
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 0.5f, 1, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    sw_set_texture_filter(0);
    sw_set_perspective_triangle(1, 1, 1, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
}

// ---- scale and shadow ----

TEST_F(SwRenderer, ScaleIsClampedAndSizesTheShadow)
{
    sw_renderer_set_scale(9);
    EXPECT_EQ(sw_renderer_scale(), 4);
    int w = 0, h = 0;
    EXPECT_NE(sw_renderer_shadow(&w, &h), nullptr);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 2048);
    for (int s : {0, -3}) {
        sw_renderer_set_scale(s);
        EXPECT_EQ(sw_renderer_scale(), 1);
        EXPECT_EQ(sw_renderer_shadow(&w, &h), nullptr);
        EXPECT_EQ(w, 1024);
    }
}

TEST_F(SwRenderer, PreciseVertexLandsOnItsShadowColumn)
{
    sw_renderer_set_scale(2);
    // x = 1.5 in 16.16 fixed point: 3 at scale 2. A tall thin triangle starting there.
    sw_set_precise_triangle(1, 0x00018000, 0, 0x00088000, 0, 0x00018000, 0x00080000);
    sw_draw_flat_triangle(1, 0, 8, 0, 1, 8, 0x7FFF);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    EXPECT_EQ(shadow[2], 0);
    EXPECT_EQ(shadow[3], 0x7FFF);
    // The native pass used the integer vertices.
    EXPECT_EQ(at(1, 0), 0x7FFF);
}

TEST_F(SwRenderer, SkippedRowsAtScaleTwo)
{
    sw_renderer_set_scale(2);
    // Interlaced 480-line output with the display at y 1: native rows of parity 1 are skipped.
    gpu_write_gp1(0x08000024u);
    gpu_write_gp1(0x05000000u | (1u << 10));
    ASSERT_EQ(gpu_raster_skipped_row(), 1);
    sw_draw_flat_rect(0, 0, 3, 3, 0x7FFF);
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x05000000u);
    EXPECT_EQ(at(0, 0), 0x7FFF);
    EXPECT_EQ(at(0, 1), 0);
    EXPECT_EQ(at(0, 2), 0x7FFF);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    const u16 expected[6] = {0x7FFF, 0x7FFF, 0, 0, 0x7FFF, 0x7FFF};
    for (int row = 0; row < 6; row++) EXPECT_EQ(shadow[(size_t)row * w], expected[row]) << row;
}

TEST_F(SwRenderer, TexturedRectangleRepeatsTexelsAtScaleThree)
{
    sw_renderer_set_scale(3);
    at(0, 0) = rgb(1, 0, 0);
    at(1, 0) = rgb(2, 0, 0);
    sw_draw_textured_rect(10, 10, 2, 1, 0, 0, 0, 0, 2 << 7);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    for (int r = 30; r < 33; r++) {
        for (int c = 30; c < 33; c++) EXPECT_EQ(shadow[(size_t)r * w + c], rgb(1, 0, 0));
        for (int c = 33; c < 36; c++) EXPECT_EQ(shadow[(size_t)r * w + c], rgb(2, 0, 0));
    }
}

TEST_F(SwRenderer, DrawAreaIsClampedToVram)
{
    sw_set_draw_area(-5, -5, 2000, 900);
    int l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 511);
}

// ---- lines ----

TEST_F(SwRenderer, LinesIncludeBothEndPoints)
{
    sw_draw_line(0, 5, 3, 5, 0x1111);
    EXPECT_EQ(count_nonzero_in_row(5), 4);
    sw_draw_line(0, 10, 3, 13, 0x2222);
    for (int i = 0; i < 4; i++) EXPECT_EQ(at(i, 10 + i), 0x2222);
    EXPECT_EQ(count_nonzero_in_row(11), 1);
}

TEST_F(SwRenderer, ShadedLineSteps)
{
    sw_draw_shaded_line(0, 0, rgb(0, 0, 0), 2, 0, rgb(31, 0, 0));
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(1, 0), rgb(15, 0, 0));
    EXPECT_EQ(at(2, 0), rgb(31, 0, 0));
}

TEST_F(SwRenderer, LinePointFillsItsShadowBlock)
{
    sw_renderer_set_scale(2);
    sw_draw_line(10, 10, 10, 10, 0x3333);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    for (int r = 20; r < 22; r++)
        for (int c = 20; c < 22; c++) EXPECT_EQ(shadow[(size_t)r * w + c], 0x3333);
    EXPECT_EQ(shadow[(size_t)22 * w + 20], 0);
}

// ---- VRAM operations ----

TEST_F(SwRenderer, FillWrapsAndIgnoresDrawAreaAndMask)
{
    sw_set_draw_area(0, 0, 10, 10);
    sw_set_mask_bits(1, 1);
    at(1021, 3) = 0x8000;
    sw_fill_rect(1020, 3, 8, 1, 0x0042);
    for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) EXPECT_EQ(at(x, 3), 0x0042) << x;
    EXPECT_EQ(at(4, 3), 0);
}

TEST_F(SwRenderer, CopyKeepsMaskedDestinationsInVramAndShadow)
{
    sw_renderer_set_scale(2);
    at(0, 0) = 0x0011;
    at(1, 0) = 0x0022;
    sw_vram_write(11, 0, 0x8000);
    sw_set_mask_bits(0, 1);
    sw_copy_rect(0, 0, 10, 0, 2, 1);
    EXPECT_EQ(at(10, 0), 0x0011);
    EXPECT_EQ(at(11, 0), 0x8000);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    EXPECT_EQ(shadow[22], 0x8000);
}

TEST_F(SwRenderer, CopyOntoItselfShiftedReadsTheOldRow)
{
    for (int x = 0; x < 4; x++) at(x, 0) = (u16)(x + 1);
    sw_copy_rect(0, 0, 1, 0, 4, 1);
    EXPECT_EQ(at(1, 0), 1);
    EXPECT_EQ(at(2, 0), 2);
    EXPECT_EQ(at(4, 0), 4);
}

TEST_F(SwRenderer, SinglePixelWriteFillsItsShadowBlock)
{
    sw_renderer_set_scale(2);
    sw_vram_write(3, 4, 0x1234);
    EXPECT_EQ(sw_vram_read(3, 4), 0x1234);
    int w, h;
    const u16 *shadow = sw_renderer_shadow(&w, &h);
    for (int r = 8; r < 10; r++)
        for (int c = 6; c < 8; c++) EXPECT_EQ(shadow[(size_t)r * w + c], 0x1234);
}

TEST_F(SwRenderer, DisplayReadOutExpandsChannels)
{
    at(0, 0) = 0x7FFF;
    at(1, 0) = 0x8000;
    at(2, 0) = 0x001F;
    u32 out[3] = {};
    EXPECT_EQ(sw_render_display(out, sizeof out, 0, 0, 3, 1), 3);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF000000u);
    EXPECT_EQ(out[2], 0xFFFF0000u);
    u32 hires[3] = {};
    EXPECT_EQ(sw_render_display_hires(hires, sizeof hires, 0, 0, 3, 1), 3);
    EXPECT_EQ(hires[2], out[2]);
}

TEST_F(SwRenderer, TransferInWrapsAndMarksItsRows)
{
    // 16 wide and 8 high from (1016, 508): columns 1016-1023 and 0-7, rows 508-511 and 0-3.
    std::vector<u16> block(16 * 8, 0x0101);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(1016, 508, 16, 8, block.data());
    EXPECT_EQ(at(1023, 511), 0x0101);
    EXPECT_EQ(at(7, 3), 0x0101);
    EXPECT_EQ(at(8, 3), 0);
    EXPECT_EQ(at(7, 4), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 8);
    const u64 *mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], 0xFull);
    EXPECT_EQ(mask[7], 0xFull << 60);
    std::vector<u16> back(16 * 8, 0);
    sw_vram_transfer_out(1016, 508, 16, 8, back.data());
    EXPECT_EQ(back, block);
    // 16 x 16 from the same corner runs on to row 11.
    std::vector<u16> square(16 * 16, 0x0202);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(1016, 508, 16, 16, square.data());
    EXPECT_EQ(at(7, 11), 0x0202);
    EXPECT_EQ(at(7, 12), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 16);
    EXPECT_EQ(gpu_vram_dirty_mask()[0], 0xFFFull);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(SwRenderer, DrawingMarksOnlyRowsItWrote)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_draw_flat_triangle(0, 100, 4, 100, 0, 104, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    gpu_vram_dirty_set_tracking(0);
}

} // namespace
