// A script run in-process with a wide surface as the target of its frame buffer: the surface holds
// the picture in its middle and the geometry beyond 4:3 in its margins, and VRAM is what the run
// without a wide surface leaves, byte for byte. The surface is also written out as a PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "tools/gpu_script_support/script.h"

namespace {

constexpr int kWidth = 400, kMargin = 40, kRows = 512;
constexpr u16 kBlue = 0x4000, kGreen = 0x03E0, kRed = 0x001F;

struct SceneRun {
    std::vector<u16> vram;
    std::vector<u16> surface; // kWidth x kRows, empty without a wide surface
};

u16 vram_pixel(u32 host)
{
    const u32 r = (host >> 16) & 0xFF, g = (host >> 8) & 0xFF, b = host & 0xFF;
    return (u16)((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

SceneRun run_scene(bool wide)
{
    std::vector<gpu_script::Command> commands;
    std::string error;
    EXPECT_TRUE(gpu_script::read_script(std::string(GPU_WIDE_SCRIPTS_DIR) + "/scene.gpu", &commands, &error))
        << error;
    gr_set_backend(GR_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    gr_wide_configure(wide ? kWidth : 0, wide ? kMargin : 0);
    if (wide) gr_wide_set_target(0);
    gpu_script::run(commands);
    SceneRun out;
    out.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * kRows);
    if (wide) {
        std::vector<u32> host((size_t)kWidth * kRows);
        int w = 0, h = 0;
        EXPECT_EQ(gr_wide_dump_full(host.data(), (int)host.size(), &w, &h, 0), kWidth * kRows);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kRows);
        for (u32 p : host) out.surface.push_back(vram_pixel(p));
        std::vector<u8> rgb;
        for (u32 p : host) rgb.insert(rgb.end(), {(u8)(p >> 16), (u8)(p >> 8), (u8)p});
        FILE *png = std::fopen("wide_scene.png", "wb");
        EXPECT_NE(png, nullptr);
        if (png) {
            EXPECT_EQ(png_write_channels(png, rgb.data(), kWidth, kRows, 3), 1);
            std::fclose(png);
        }
    }
    gr_wide_configure(0, 0);
    return out;
}

TEST(WideGolden, SceneFillsTheMarginsAndLeavesVramAsItWas)
{
    const SceneRun plain = run_scene(false);
    const SceneRun wide = run_scene(true);
    ASSERT_EQ(wide.vram, plain.vram);
    auto surface = [&](int col, int row) { return wide.surface[(size_t)row * kWidth + col]; };
    // The picture in the middle: every pixel of the 320 x 240 frame buffer, 40 columns in.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(surface(x + kMargin, y), plain.vram[(size_t)y * 1024 + x]) << x << "," << y;
    EXPECT_EQ(plain.vram[0], kBlue);
    EXPECT_EQ(plain.vram[40 * 1024 + 319], kGreen);
    EXPECT_EQ(plain.vram[40 * 1024 + 320], 0);
    // The backdrop covers the whole picture and so the whole surface width.
    for (int col : {0, 39, 360, 399}) EXPECT_EQ(surface(col, 0), kBlue) << col;
    // Triangle row 40 spans x -40 .. 359: the surface's full width.
    for (int col : {0, 39, 360, 399}) EXPECT_EQ(surface(col, 40), kGreen) << col;
    // Row 100: x -40 .. 119 (the long edge steps 4 columns a row from 360).
    EXPECT_EQ(surface(0, 100), kGreen);
    EXPECT_EQ(surface(159, 100), kGreen);
    EXPECT_EQ(surface(160, 100), kBlue);
    // The line x -30 .. 350 at row 200: columns 10 .. 390.
    EXPECT_EQ(surface(9, 200), kBlue);
    EXPECT_EQ(surface(10, 200), kRed);
    EXPECT_EQ(surface(390, 200), kRed);
    EXPECT_EQ(surface(391, 200), kBlue);
    // Below the draw area nothing is drawn.
    EXPECT_EQ(surface(0, 240), 0);
    // The PNG holds the surface: its header names 400 x 512.
    FILE *png = std::fopen("wide_scene.png", "rb");
    ASSERT_NE(png, nullptr);
    u8 header[24] = {};
    EXPECT_EQ(std::fread(header, 1, sizeof header, png), sizeof header);
    std::fclose(png);
    EXPECT_EQ(header[1], 'P');
    EXPECT_EQ((header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19]), kWidth);
    EXPECT_EQ((header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23]), kRows);
}

} // namespace
