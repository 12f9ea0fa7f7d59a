// Stretched textured rectangles pick, for column l of w and row j of h, texel
// u0 + (u1 - u0) * l / w and v0 + (v1 - v0) * j / h, each product taken in 64 bits and the quotient
// truncated toward zero, then reduced to 0..255. The rasteriser steps the quotient instead of
// dividing per pixel; these tables hold it to the division over many stretches, both directions,
// clipped starts and every internal scale from 1 to 4.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

// A 15-bit texture page at VRAM x 512 whose every texel names its own coordinates: u in bits
// 1-8, v modulo 64 in bits 9-14, bit 0 set so that no texel is transparent.
constexpr int kPageX = 512;
constexpr u16 kPage = 0x100 | kPageX / 64;
constexpr int kRow = 300; // drawn rows, below the texture

u16 texel_of(int u, int v) { return (u16)((v & 0x3F) << 9 | (u & 0xFF) << 1 | 1); }
int u_of(u16 pixel) { return (pixel >> 1) & 0xFF; }
int v_of(u16 pixel) { return (pixel >> 9) & 0x3F; }

// The division the rule names.
int divided(int t0, int t1, int l, int w) { return (int)((t0 + (s64)(t1 - t0) * l / w) & 0xFF); }

class StretchedSprite : public ::testing::TestWithParam<int> {
protected:
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
    int scale = 1;

    void SetUp() override
    {
        scale = GetParam();
        // The rasteriser asks the GPU which interlaced rows to skip: start from a GPU at power-on
        // so that a display mode left by an earlier case cannot hide rows.
        gpu_init();
        sw_renderer_set_scale(scale);
        sw_renderer_init(vram.data());
        sw_set_faithful_authority(0);
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_color_modulation(16, 16, 16, 1);
        for (int v = 0; v < 256; v++)
            for (int u = 0; u < 256; u++) vram[(size_t)v * 1024 + kPageX + u] = texel_of(u, v);
    }
    void TearDown() override
    {
        sw_set_color_modulation(16, 16, 16, 0);
        sw_renderer_set_scale(1);
    }

    // The pixel at column x, row y of the native image, or of the hi-res shadow at scale > 1.
    u16 drawn(int x, int y)
    {
        if (scale == 1) return vram[(size_t)y * 1024 + (size_t)x];
        int width = 0, height = 0;
        const u16 *shadow = sw_renderer_shadow(&width, &height);
        return shadow[(size_t)y * (size_t)width + (size_t)x];
    }
};

TEST_P(StretchedSprite, ColumnsTakeTheTruncatedQuotient)
{
    const int starts[] = {0, 7, 100, 255};
    const int ends[] = {0, 1, 37, 128, 255, 300};
    const int lefts[] = {40, -13}; // the second one starts 13 columns in, clipped by the image
    for (int u0 : starts)
        for (int u1 : ends)
            for (int x : lefts)
                for (int w = 1; w <= 320; w++) {
                    sw_draw_textured_rect_scaled(x, kRow, w, 1, u0, 5, u1, 5, 0, 0, kPage);
                    const int first_l = x < 0 ? -x * scale : 0;
                    for (int l = first_l; l < w * scale; l++) {
                        const u16 pixel = drawn(x * scale + l, kRow * scale);
                        ASSERT_EQ(u_of(pixel), divided(u0, u1, l, w * scale))
                            << "u0 " << u0 << " u1 " << u1 << " x " << x << " w " << w << " column " << l;
                        ASSERT_EQ(v_of(pixel), 5);
                    }
                }
}

TEST_P(StretchedSprite, RowsTakeTheTruncatedQuotient)
{
    const int starts[] = {0, 9, 63};
    const int ends[] = {0, 2, 50, 63, 200};
    for (int v0 : starts)
        for (int v1 : ends)
            for (int h = 1; h <= 120; h++) {
                sw_draw_textured_rect_scaled(20, 260, 1, h, 33, v0, 33, v1, 0, 0, kPage);
                for (int j = 0; j < h * scale; j++) {
                    const u16 pixel = drawn(20 * scale, 260 * scale + j);
                    ASSERT_EQ(v_of(pixel), divided(v0, v1, j, h * scale) & 0x3F)
                        << "v0 " << v0 << " v1 " << v1 << " h " << h << " row " << j;
                    ASSERT_EQ(u_of(pixel), 33);
                }
            }
}

// A draw area whose left edge cuts into the rectangle: the first visible column keeps its own
// texel, and every row of a tall rectangle repeats the same columns.
TEST_P(StretchedSprite, ClippedColumnsKeepTheirTexels)
{
    sw_set_draw_area(57, 0, 1023, 511);
    sw_draw_textured_rect_scaled(50, kRow, 25, 3, 200, 8, 10, 8, 0, 0, kPage);
    const int first = 57 * scale;
    for (int row = 0; row < 3 * scale; row++)
        for (int x = first; x < 75 * scale; x++) {
            const int l = x - 50 * scale;
            ASSERT_EQ(u_of(drawn(x, kRow * scale + row)), divided(200, 10, l, 25 * scale)) << "column " << l;
        }
    EXPECT_EQ(drawn(first - 1, kRow * scale), 0) << "left of the draw area";
}

INSTANTIATE_TEST_SUITE_P(Scales, StretchedSprite, ::testing::Values(1, 2, 3, 4));

} // namespace
