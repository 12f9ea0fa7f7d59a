// The stream check with the high-resolution window forced at 4x: VRAM (the 1x surface) after the
// read-back must match the software renderer as the scale-1 rows do, lines included (drawn natively
// into the 1x surface while their quads go to the tiles), and the displayed picture read from the
// window's tile at 4x must match the one a full 4x surface gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gl/gl_stream_check.h"
#include "tests/gl/gl_test_window.h"

namespace {

constexpr u16 kGreyBackground = 0x2108;
constexpr int kScale = 4;

struct Row {
    const char *script;
    bool exact;                          // VRAM word for word; else within the tolerance
    stream_check::Tolerance tolerance;   // the scale-1 row's
    int display_budget;                  // output-scale pixels the two pictures may differ in
};

const std::string kGlScripts = PSX_SOURCE_DIR "/tests/gl/scripts/";
const std::string kGpuScripts = PSX_SOURCE_DIR "/tests/gpu/scripts/";

const Row kRows[] = {
    {"fill.gpu", true, {}, 0},
    {"fills_wrap.gpu", true, {}, 0},
    {"uploads.gpu", true, {}, 0},
    {"copies.gpu", true, {}, 0},
    {"flat_rects.gpu", true, {}, 0},
    {"tex_rects.gpu", true, {}, 0},
    {"tex_semi_mask.gpu", true, {}, 0},
    {"blend_pairs.gpu", true, {}, 0},
    // Triangles: GL's fill rule and float colours, as at scale 1; on the tile the same vertices
    // land on the same texels as on a full surface, up to the rounding of the tile's offset.
    {"flat_triangles.gpu", false, {kGreyBackground, 0, 2}, 64},
    {"gouraud.gpu", false, {kGreyBackground, 3, 2}, 64},
    {"lines.gpu", false, {kGreyBackground, 1, 4}, 64},
};

std::string path_of(const Row &row)
{
    return (std::string(row.script) == "fill.gpu" ? kGpuScripts : kGlScripts) + row.script;
}

// Output-scale pixels whose colour differs between the two pictures.
int differing(const std::vector<u32> &a, const std::vector<u32> &b)
{
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFFu) != (b[i] & 0xFFFFFFu);
    return n;
}

class GlHiwStream : public GlTest {};

TEST_F(GlHiwStream, WindowedVramMatchesTheSoftwareAndTheTilePictureMatchesAFullSurface)
{
    for (const Row &row : kRows) {
        const stream_check::Commands commands = stream_check::load(path_of(row));
        ASSERT_FALSE(commands.empty()) << row.script;
        const stream_check::Image software = stream_check::run_software(commands);
        const stream_check::DisplayRun windowed = stream_check::run_gl_display(commands, kScale, true, 0, 1024);
        const stream_check::DisplayRun full = stream_check::run_gl_display(commands, kScale, false, 0, 1024);
        if (row.exact) {
            const stream_check::Comparison c = stream_check::compare(windowed.image, software);
            EXPECT_EQ(c.count, 0u) << row.script << ": " << stream_check::describe(c);
        } else {
            const stream_check::ToleranceCheck t =
                stream_check::check_tolerance(windowed.image, software, row.tolerance);
            EXPECT_TRUE(t.within) << row.script << ": " << stream_check::describe(t);
        }
        const int d = differing(windowed.display, full.display);
        EXPECT_GE(d, 0) << row.script;
        EXPECT_LE(d, row.display_budget) << row.script << ": the tile's picture against the full surface's";
    }
}

} // namespace
