// The rasteriser on targets wider than its span buffers (4,096 pixels), as wide surfaces and high
// internal scales give it: every pixel of a row that long is drawn as it would be in a short one.
// The asan.* copy of these tests runs the rasteriser under AddressSanitizer, which sees a write
// past the buffers even where the pixels would not show it.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

constexpr int kWide = 5000; // wider than the span buffers
constexpr int kRows = 4;
constexpr int kDirect15 = 2 << 7; // texture page: 15-bit texels at VRAM x 0, y 0

u16 rgb(int r, int g, int b)
{
    return (u16)(r | g << 5 | b << 10);
}

class WideRaster : public ::testing::Test {
protected:
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
    std::vector<u16> surface = std::vector<u16>((size_t)kWide * kRows, 0);
    RasterTarget target{surface.data(), kWide, kRows, 1, -1, 0, 0, kWide - 1, kRows - 1};

    void SetUp() override
    {
        sw_renderer_set_scale(1);
        sw_renderer_init(vram.data());
        g_semi_trans_enabled = 0;
        g_mask_set_bit = g_mask_check_bit = 0;
        g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
        g_texture_filter = 0;
        g_raw_texture = 1;
        g_mod_r = g_mod_g = g_mod_b = 16;
        // Texel (u, v) of the direct page: red and green u (green never 0, so no texel is
        // transparent), blue v, so a texel read from the wrong row or column shows.
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 256; ++u) vram[(size_t)v * 1024 + u] = rgb(u & 31, (u >> 5) + 1, v);
    }

    u16 at(int x, int y) const { return surface[(size_t)y * kWide + x]; }

    // Every pixel of the surface is `expect(x, y)` where the shape covers it and 0 elsewhere;
    // rows listed in full_rows are covered from column 0 to the right edge.
    template <class Expect>
    void expect_surface(Expect &&expect, int full_rows) const
    {
        for (int y = 0; y < kRows; ++y) {
            int drawn = 0;
            for (int x = 0; x < kWide; ++x) {
                if (at(x, y) == 0) continue;
                ++drawn;
                ASSERT_EQ(at(x, y), expect(x, y)) << "at " << x << "," << y;
            }
            if (y < full_rows) {
                EXPECT_EQ(drawn, kWide) << "row " << y;
            }
        }
    }

    // A triangle whose first row runs the whole width: (0, 0), (kWide, 0), (0, kRows).
    static TexVertex corner(int i, int u, int v, int r, int g, int b)
    {
        const int xs[3] = {0, kWide, 0}, ys[3] = {0, 0, kRows};
        return TexVertex{xs[i], ys[i], u, v, r, g, b};
    }
};

TEST_F(WideRaster, TexturedRectangleRowsKeepTheirTexels)
{
    raster_textured_rect(target, 0, 0, kWide, 2, 0, 0, 0, 0, kDirect15);
    expect_surface([&](int x, int y) { return vram[(size_t)y * 1024 + (x & 0xFF)]; }, 2);
}

TEST_F(WideRaster, TexturedTriangleRowsKeepTheirTexels)
{
    const TexVertex v[3] = {corner(0, 5, 2, 0, 0, 0), corner(1, 5, 2, 0, 0, 0), corner(2, 5, 2, 0, 0, 0)};
    const float q[3] = {1, 1, 1};
    raster_textured_triangle(target, v, q, 0, 0, kDirect15, 0);
    const u16 texel = vram[2 * 1024 + 5];
    expect_surface([&](int, int) { return texel; }, 1);
}

TEST_F(WideRaster, ShadedTexturedTriangleRowsKeepTheirColours)
{
    g_raw_texture = 0;
    const TexVertex v[3] = {corner(0, 5, 2, 8, 16, 24), corner(1, 5, 2, 8, 16, 24), corner(2, 5, 2, 8, 16, 24)};
    const float q[3] = {1, 1, 1};
    raster_shaded_textured_triangle(target, v, q, 0, 0, kDirect15, 0, 0);
    // Texel (5, 2) is red 5, green 1, blue 2, modulated by 8/16, 16/16 and 24/16.
    expect_surface([&](int, int) { return rgb(2, 1, 3); }, 1);
}

TEST_F(WideRaster, GouraudTriangleRowsKeepTheirColours)
{
    const u16 c = rgb(7, 9, 11);
    raster_gouraud_triangle(target, 0, 0, c, kWide, 0, c, 0, kRows, c);
    expect_surface([&](int, int) { return c; }, 1);
}

} // namespace
