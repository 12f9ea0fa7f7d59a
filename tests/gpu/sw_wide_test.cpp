// Wide surfaces of the software renderer: where the wide pass puts each primitive, which surfaces
// exist and when they go, the backdrop stretch, the clears, feedback copies, tiles and read-out.
// Expected columns are worked out from the mapping column = (x + margin + shift - base) * scale.
// The asan.* copy of these tests runs the wide module under AddressSanitizer, which sees a clear
// or copy that strays past a surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "platform/standin_calls.h"

// The widescreen machinery's backdrop answers are the cases' own (standin_answer_set), 0 without one.
extern "C" {
// The `__wrap_` prefix is the spelling the linker's --wrap option looks for when it redirects
// calls to psx_ws_prim_in_backdrop, so the name has to stay exact and needs C linkage to escape
// mangling.
int __wrap_psx_ws_prim_in_backdrop(void)
{
    const std::optional<std::string> answer = standin_answer("psx_ws_prim_in_backdrop");
    // Answers are stored as text, so "1" tags a primitive as backdrop and "0" does not; atoi also
    // turns non-numeric text into 0.
    return answer ? std::atoi(answer->c_str()) : 0;
}
}

namespace {

constexpr int kWidth = 400;  // 320-wide picture plus two margins of 40
constexpr int kMargin = 40;
constexpr int kRows = 512;
constexpr int kDirect15 = 2 << 7; // texture page: 15-bit texels at VRAM (0, 0)
constexpr u16 kWhite = 0x7FFF;

// Red sits in the low five bits, green above it, blue on top, and bit 15 stays clear: rgb(8, 4, 2)
// is 0x0888. Channels are not masked, so an argument above 31 would spill into the next channel.
u16 rgb(int r, int g, int b)
{
    return (u16)(r | g << 5 | b << 10);
}

// Runs before and after each case because the wide state is global to the renderer. Width 0 frees
// the surfaces, as the zero_width case below checks, and the stretch goes back to switched on with
// the automatic factor, which the stretch cases take as their starting point.
void reset_wide_state(void)
{
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    standin_calls_reset();
}

// Base of the cases: it gives the renderer a blank VRAM, makes a surface current through target(),
// and reads pixels back straight from memory. VRAM is addressed in native pixels, the surface in
// scaled ones.
class SwWide : public ::testing::Test {
protected:
    std::vector<u16> vram = std::vector<u16>(1024 * kRows, 0);
    // Borrowed from the renderer, not owned. It stays valid across a change of margin, but a new
    // width or scale frees the memory behind it, so a case must fetch it again after such a
    // change.
    u16 *surface = nullptr;
    int scale = 1;

    void SetUp() override
    {
        gpu_display_reset();
        gpu_write_gp1(0x08000000u); // progressive: no rows skipped
        sw_renderer_set_scale(1);
        // The renderer draws straight into this vector, which is why the cases can check VRAM
        // without a copy step. The vector must not be resized while a case runs.
        sw_renderer_init(vram.data());
        sw_set_faithful_authority(0);
        reset_wide_state();
    }
    void TearDown() override
    {
        reset_wide_state();
        sw_renderer_set_scale(1);
    }

    // Scale, then the surface of `base` made current.
    void target(int base, int s = 1, int width = kWidth, int margin = kMargin)
    {
        // The scale is set before the surface is requested because changing it frees the surfaces
        // that exist. The local copy is what surface_w() uses, so a case that changes the
        // renderer's scale directly must not go on using at().
        scale = s;
        sw_renderer_set_scale(s);
        sw_wide_configure(width, margin);
        surface = sw_wide_set_target(base);
        ASSERT_NE(surface, nullptr);
    }

    // sw_wide_width() is the native width, so this is 400 at scale 1 and 800 at scale 2. It is
    // also the row stride that at() relies on.
    int surface_w() const { return scale * sw_wide_width(); }
    // Takes surface pixels, with margins and scale already included, and checks no bounds: native
    // (0, 0) of the base at scale 2 with a margin of 40 is at(80, 0).
    u16 &at(int col, int row) { return surface[(size_t)row * surface_w() + col]; }
    u16 &vram_at(int x, int y) { return vram[(size_t)y * 1024 + x]; }

    // The drawn columns of a surface row, as [first, last]; {-1, -1} when none.
    std::pair<int, int> drawn_columns(int row)
    {
        // A pixel counts as drawn when it is not 0, so cases must draw in a colour other than
        // 0x0000. Only the outermost columns are reported; a hole between them goes unnoticed.
        int first = -1, last = -1;
        for (int col = 0; col < surface_w(); col++) {
            if (at(col, row) == 0) continue;
            if (first < 0) first = col;
            last = col;
        }
        return {first, last};
    }

    bool surface_blank()
    {
        for (int row = 0; row < kRows * scale; row++)
            if (drawn_columns(row).first >= 0) return false;
        return true;
    }

    // Texel u of the direct page's row 0 is rgb(u + 1, 1, 0): never transparent, each distinct.
    void put_texture_row()
    {
        // Red runs from 1 to 30 and so fits its five bits, and the constant green keeps a texel
        // easy to tell from background. A texel of 0x0000 would be skipped as transparent and
        // break the column checks.
        for (int u = 0; u < 30; u++) vram_at(u, 0) = rgb(u + 1, 1, 0);
    }
};

// ---- mapping ----

struct MappingCase {
    const char *name;
    // base is the VRAM x where the picture's buffer starts, and shift counts native pixels. It
    // takes effect only with view_on set, which view_off_drops_shift checks by passing 5 and still
    // expecting column 40.
    int scale, base, view_on, shift;
    // In surface pixels. For view_shift: (0 + 40 + 5 - 0) * 2 = 90.
    int first_col; // of the vertex at the buffer's column 0
};

class SwWideMapping : public SwWide, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(SwWideMapping, FlatTriangleVertexLandsOnShiftedColumn)
{
    const MappingCase c = GetParam();
    target(c.base, c.scale);
    sw_wide_set_view(c.view_on, c.shift, 0, 0);
    // The corner lies exactly on the base, so x - base is 0 and the first column shows margin,
    // shift and scale alone. Base 320 must therefore give the same column 40 as base 0.
    sw_draw_flat_triangle(c.base, 0, c.base + 4, 0, c.base, 4, kWhite);
    // Row 0 of the triangle is 4 pixels wide natively, 4 * s on the surface; rows map to y * s.
    EXPECT_EQ(drawn_columns(0), std::make_pair(c.first_col, c.first_col + 4 * c.scale - 1));
    // The last covered row still starts at the same column and the next one is empty: the bottom
    // edge is exclusive, so four native rows fill exactly 4 * s surface rows.
    EXPECT_EQ(drawn_columns(4 * c.scale - 1).first, c.first_col);
    EXPECT_EQ(drawn_columns(4 * c.scale).first, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwWideMapping,
    ::testing::Values(MappingCase{"scale1", 1, 0, 0, 0, 40}, MappingCase{"scale2", 2, 0, 0, 0, 80},
                      MappingCase{"base320", 1, 320, 0, 0, 40},
                      MappingCase{"view_shift", 2, 0, 1, 5, 90},
                      MappingCase{"view_off_drops_shift", 1, 0, 0, 5, 40}),
    [](const auto &info) { return std::string(info.param.name); });

struct PreciseCase {
    const char *name;
    int scale;
    const char *backdrop; // what the backdrop query answers: precise triangles never stretch
    // At scale 2 the unrounded native corner (1, 2) would land on column 82, row 4. The precise
    // corner gives 3 + 80 = 83 and row 5, so these numbers tell the two sources of coordinates
    // apart.
    int first_col, first_row;
};

class SwWidePrecise : public SwWide, public ::testing::WithParamInterface<PreciseCase> {};

TEST_P(SwWidePrecise, PreciseVerticesAreRoundedAndShifted)
{
    const PreciseCase c = GetParam();
    target(0, c.scale);
    // Stretching would move the vertices away from the expected columns, so the case answering "1"
    // gives the same result as the one answering "0" only if the precise path ignores the tag.
    standin_answer_set("psx_ws_prim_in_backdrop", c.backdrop);
    // Native (1, 2) (9, 2) (1, 10); precise (1.5, 2.5) (9.5, 2.5) (1.5, 10.5).
    sw_set_precise_triangle(1, 0x18000, 0x28000, 0x98000, 0x28000, 0x18000, 0xA8000);
    sw_draw_flat_triangle(1, 2, 9, 2, 1, 10, kWhite);
    // x: round(1.5 s) + s * 40, width round(9.5 s) - round(1.5 s); y: round(2.5 s).
    const int width = c.scale == 1 ? 8 : 16;
    EXPECT_EQ(drawn_columns(c.first_row), std::make_pair(c.first_col, c.first_col + width - 1));
    EXPECT_EQ(drawn_columns(c.first_row - 1).first, -1);
    // Precise coordinates serve a single triangle. Were the flag left set, the next triangle would
    // be drawn at these stale positions.
    EXPECT_EQ(g_precise_valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwWidePrecise,
                         ::testing::Values(PreciseCase{"scale1", 1, "0", 42, 3},
                                           PreciseCase{"scale2", 2, "0", 83, 5},
                                           PreciseCase{"scale2_backdrop", 2, "1", 83, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- surfaces ----

TEST_F(SwWide, FifthBaseGetsNoSurfaceAndDrawsInVramOnly)
{
    target(0);
    // Together with base 0 these make four surfaces, the most the renderer keeps at once.
    for (int base : {320, 640, 960}) ASSERT_NE(sw_wide_set_target(base), nullptr);
    EXPECT_EQ(sw_wide_set_target(100), nullptr);
    // The refused request also drops the previous target. Otherwise the rectangle below would be
    // drawn into the surface of base 960.
    EXPECT_EQ(g_wide_cur, nullptr);
    sw_draw_flat_rect(100, 0, 10, 1, kWhite);
    EXPECT_EQ(vram_at(100, 0), kWhite);
    std::vector<u32> row(kWidth);
    EXPECT_EQ(sw_render_wide_display(row.data(), kWidth * 4, 100, 0, 1), 0);
    // The four surfaces must still exist and be blank, read out as opaque black, so the failed
    // request neither evicted one nor let the VRAM rectangle reach it.
    for (int base : {0, 320, 640, 960}) {
        ASSERT_EQ(sw_render_wide_display(row.data(), kWidth * 4, base, 0, 1), kWidth);
        for (u32 p : row) ASSERT_EQ(p, 0xFF000000u) << "base " << base;
    }
}

TEST_F(SwWide, NewMarginAloneKeepsThePixels)
{
    target(0);
    sw_draw_flat_rect(0, 0, 1, 1, kWhite);
    ASSERT_EQ(at(40, 0), kWhite);
    sw_wide_configure(kWidth, 20);
    // Same width means same memory, so `surface` may still be used through at() afterwards. The
    // old pixel stays at column 40 although x 0 now maps to column 20.
    EXPECT_EQ(g_wide_cur, surface);
    std::vector<u32> row(kWidth);
    ASSERT_EQ(sw_render_wide_display(row.data(), kWidth * 4, 0, 0, 1), kWidth);
    EXPECT_EQ(row[40], 0xFFFFFFFFu);
    // The new margin applies to the next draw.
    sw_draw_flat_rect(0, 1, 1, 1, kWhite);
    EXPECT_EQ(at(20, 1), kWhite);
}

struct FreeCase {
    const char *name;
    // The single call under test. It runs while two surfaces exist and base 0 is current.
    std::function<void()> change;
    // What sw_wide_width() reports afterwards. A rejected width leaves 0, which means no surfaces
    // at all, and not the previous width.
    int width_after;
};

class SwWideFree : public SwWide, public ::testing::WithParamInterface<FreeCase> {};

TEST_P(SwWideFree, ChangeFreesEverySurface)
{
    const FreeCase c = GetParam();
    target(320);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    c.change();
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(sw_wide_width(), c.width_after);
    // Far larger than any surface here could need, 4915200 pixels against 800 * 1024 = 819200, so
    // a dump that returns 0 does so because the surface is gone and not for lack of room.
    std::vector<u32> out((size_t)4 * 600 * 4 * kRows);
    // Values no dump would produce, to show that a failed one leaves the caller's size variables
    // alone.
    int w = -7, h = -7;
    for (int base : {0, 320}) {
        EXPECT_EQ(sw_render_wide_display(out.data(), 4 * 600 * 4, base, 0, 1), 0) << base;
        EXPECT_EQ(sw_wide_dump_full(out.data(), (int)out.size(), &w, &h, base), 0) << base;
    }
    EXPECT_EQ(w, -7);
    // Drawing without a target touches VRAM only.
    sw_draw_flat_rect(0, 0, 4, 4, kWhite);
    EXPECT_EQ(vram_at(3, 3), kWhite);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwWideFree,
    ::testing::Values(FreeCase{"new_width", [] { sw_wide_configure(500, kMargin); }, 500},
                      FreeCase{"zero_width", [] { sw_wide_configure(0, kMargin); }, 0},
                      FreeCase{"negative_width", [] { sw_wide_configure(-1, kMargin); }, 0},
                      // So wide that the pixel count of a scaled surface would overflow.
                      FreeCase{"too_wide", [] { sw_wide_configure(1 << 20, kMargin); }, 0},
                      FreeCase{"scale_change", [] { sw_renderer_set_scale(2); }, kWidth}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SwWide, NoWidthNoSurface)
{
    EXPECT_EQ(sw_wide_set_target(0), nullptr);
    // The clear happens while the width is still 0. If it had made a surface, the read-out after
    // the width is configured would find it and return a row.
    sw_wide_clear(0, 0, 512, kWhite);
    sw_wide_configure(kWidth, kMargin);
    std::vector<u32> row(kWidth);
    EXPECT_EQ(sw_render_wide_display(row.data(), kWidth * 4, 0, 0, 1), 0);
}

// ---- the wide pass ----

TEST_F(SwWide, FlatRectCoveringThePictureFillsTheWholeSurfaceWidth)
{
    // The rectangle spans 312 to 652 and so covers the picture, 320 to 640, on both sides. Such a
    // full-screen fill is widened into the margins; mapped plainly it would start at column 32.
    target(320);
    sw_draw_flat_rect(320 - 8, 10, 340, 2, kWhite);
    EXPECT_EQ(drawn_columns(10), std::make_pair(0, kWidth - 1));
    EXPECT_EQ(drawn_columns(11), std::make_pair(0, kWidth - 1));
    EXPECT_EQ(drawn_columns(12).first, -1);
    // One column short of the right edge: drawn shifted, (312 - 320 + 40) = 32 onwards.
    sw_draw_flat_rect(320 - 8, 20, 327, 1, kWhite);
    EXPECT_EQ(drawn_columns(20), std::make_pair(32, 32 + 327 - 1));
}

TEST_F(SwWide, WidePassClipFollowsPadsAndDrawArea)
{
    target(0, 2);
    // The pads are native pixels kept free at the left and right of the surface, 10 and 20 here,
    // and they scale with it.
    sw_wide_set_view(1, 0, 10, 20);
    // Only the rows of the draw area bind the wide pass. Its x range 0 to 319 would be columns 80
    // to 719, yet the fill below reaches 20 to 759.
    sw_set_draw_area(0, 4, 319, 5);
    sw_draw_flat_rect(-8, 0, 340, 10, kWhite);
    // x from 2 * 10 to 2 * (400 - 20) - 1; y from 2 * 4 to 2 * 6 - 1.
    EXPECT_EQ(drawn_columns(8), std::make_pair(20, 759));
    EXPECT_EQ(drawn_columns(11), std::make_pair(20, 759));
    EXPECT_EQ(drawn_columns(7).first, -1);
    EXPECT_EQ(drawn_columns(12).first, -1);
}

TEST_F(SwWide, InterlacedRowsAreSkippedOnTheSurface)
{
    gpu_write_gp1(0x08000024u); // 480 lines interlaced: rows of parity 0 are skipped
    ASSERT_EQ(gpu_raster_skipped_row(), 0);
    target(0, 2);
    sw_draw_flat_rect(0, 10, 4, 4, kWhite);
    // Row 20 is even and must vanish, row 21 is odd and must appear, doubled onto surface rows 42
    // and 43.
    sw_draw_line(0, 20, 3, 20, kWhite);
    sw_draw_line(0, 21, 3, 21, kWhite);
    // Parity is judged on the native row, so both surface rows of a pair share one fate: 20 and 21
    // (native 10) are skipped, 22 and 23 (native 11) are drawn.
    for (int row = 20; row < 28; row++) // native rows 10..13: 11 and 13 drawn
        EXPECT_EQ(drawn_columns(row).first, ((row / 2) & 1) ? 80 : -1) << row;
    EXPECT_EQ(drawn_columns(40).first, -1);
    EXPECT_EQ(drawn_columns(42), std::make_pair(80, 87));
    EXPECT_EQ(drawn_columns(43), std::make_pair(80, 87));
}

TEST_F(SwWide, LinePointsBeyondTheDrawAreaLandInTheMargins)
{
    target(0);
    sw_set_draw_area(0, 0, 319, 239);
    sw_draw_line(330, 5, 335, 5, kWhite); // right of the picture
    sw_draw_line(-5, 6, -1, 6, kWhite);   // left of it
    sw_draw_line(0, 250, 3, 250, kWhite); // below the draw area
    EXPECT_EQ(vram_at(319, 5), 0);
    // 330 + 40 = 370: x beyond the draw area is kept on the surface, while y 250 below it is still
    // clipped.
    EXPECT_EQ(drawn_columns(5), std::make_pair(370, 375));
    EXPECT_EQ(drawn_columns(6), std::make_pair(35, 39));
    EXPECT_EQ(drawn_columns(250).first, -1);
}

TEST_F(SwWide, LineBlocksAreScaled)
{
    target(0, 2);
    // A line from a point to itself still draws that point, here as a 2 by 2 block starting at
    // column (10 + 40) * 2 = 100.
    sw_draw_line(10, 10, 10, 10, kWhite);
    EXPECT_EQ(drawn_columns(20), std::make_pair(100, 101));
    EXPECT_EQ(drawn_columns(21), std::make_pair(100, 101));
    EXPECT_EQ(drawn_columns(22).first, -1);
}

// ---- backdrop stretch ----

TEST_F(SwWide, AutomaticStretchMovesThePictureEdgeToTheSurfaceEdge)
{
    target(320);
    standin_answer_set("psx_ws_prim_in_backdrop", "1");
    // k = 400 / 320 = 1.25 around c = 320 + 160: 480 stays, 640 (the picture's right edge)
    // moves to 680. A view shift of -20 keeps the edge on the surface: column 680 - 320 + 20.
    sw_wide_set_view(1, -20, 0, 0);
    // Without the stretch the row would end at column 339, so the 40 extra columns come from the
    // factor alone.
    sw_draw_flat_triangle(480, 0, 640, 0, 480, 8, kWhite);
    EXPECT_EQ(drawn_columns(0), std::make_pair(180, 379));
}

struct StretchCase {
    const char *name;
    // pct 0 selects the automatic factor, surface width over 320; another value is the factor in
    // percent, 110 giving 1.1. With `on` at 0 the factor has no effect.
    int on, pct;
    const char *backdrop;
    int first, last; // columns of the triangle's row 0
};

class SwWideStretch : public SwWide, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(SwWideStretch, TriangleStretchDependsOnSwitchFactorAndTag)
{
    const StretchCase c = GetParam();
    target(0);
    g_ws_bd_stretch_on = c.on;
    g_ws_bd_stretch_pct = c.pct;
    standin_answer_set("psx_ws_prim_in_backdrop", c.backdrop);
    // The left edge lies on the centre of the stretch, 160, and so stays at column 200 in all
    // cases; only the right edge at 300 shows which factor was used. It is exclusive: 335 + 40 =
    // 375 makes 374 the last column.
    sw_draw_flat_triangle(160, 0, 300, 0, 160, 8, kWhite);
    EXPECT_EQ(drawn_columns(0), std::make_pair(c.first, c.last));
}

// Unstretched 200 .. 339; 1.25: 300 -> 160 + 175 = 335; 1.1: 300 -> 160 + 154 = 314.
INSTANTIATE_TEST_SUITE_P(Cases, SwWideStretch,
                         ::testing::Values(StretchCase{"automatic", 1, 0, "1", 200, 374},
                                           StretchCase{"percent_110", 1, 110, "1", 200, 353},
                                           StretchCase{"switched_off", 0, 0, "1", 200, 339},
                                           StretchCase{"not_a_backdrop", 1, 0, "0", 200, 339}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SwWide, StretchedRectRoundsEachEdgeHalfAwayFromZero)
{
    target(0);
    standin_answer_set("psx_ws_prim_in_backdrop", "1");
    // 162 -> 160 + 2.5 -> 163, 164 -> 165: width 2 (not round(2 * 1.25) = 3).
    sw_draw_flat_rect(162, 0, 2, 1, kWhite);
    EXPECT_EQ(drawn_columns(0), std::make_pair(203, 204));
    // Left of the centre: -2 -> 160 - 202.5 -> -43 and 2 -> 160 - 197.5 -> -38 (half away from
    // zero, not up), then shifted by 10 + 40.
    sw_wide_set_view(1, 10, 0, 0);
    sw_draw_flat_rect(-2, 1, 4, 1, kWhite);
    // Edges at -43 and -38 plus 50 give 7 up to but not including 12. Rounding halves upwards
    // would give -42 and -37, columns 8 to 12.
    EXPECT_EQ(drawn_columns(1), std::make_pair(7, 11));
}

TEST_F(SwWide, LinesAreNeverStretched)
{
    target(0);
    standin_answer_set("psx_ws_prim_in_backdrop", "1");
    // Stretched, x 300 would move to 335 and column 375; it has to stay at 300 + 40.
    sw_draw_line(300, 5, 300, 5, kWhite);
    EXPECT_EQ(drawn_columns(5), std::make_pair(340, 340));
}

// Texels 0..15 over 20 pixels: u = 16 * l / 20.
const int kStretchedTexels[20] = {0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 12, 13, 14, 15};

TEST_F(SwWide, StretchedTexturedRectTakesTheScaledPath)
{
    put_texture_row();
    target(0);
    standin_answer_set("psx_ws_prim_in_backdrop", "1");
    // Raw mode keeps colour modulation out of the result, so surface pixels can be compared with
    // the texels exactly.
    g_raw_texture = 1;
    // 160 stays, 176 -> 180: 20 pixels from column 200.
    sw_draw_textured_rect(160, 0, 16, 1, 0, 0, 0, 0, kDirect15);
    // Same rectangle one row lower through the scaled entry point. Both must give identical
    // columns and texels, since stretching turns the plain rectangle into a scaled one.
    sw_draw_textured_rect_scaled(160, 1, 16, 1, 0, 0, 16, 1, 0, 0, kDirect15);
    for (int row = 0; row < 2; row++) {
        EXPECT_EQ(drawn_columns(row), std::make_pair(200, 219)) << row;
        for (int l = 0; l < 20; l++)
            EXPECT_EQ(at(200 + l, row), rgb(kStretchedTexels[l] + 1, 1, 0)) << row << "," << l;
    }
}

TEST_F(SwWide, UnstretchedTexturedRectRepeatsTexelsAtScale)
{
    put_texture_row();
    target(0, 2);
    g_raw_texture = 1;
    sw_draw_textured_rect(0, 5, 4, 1, 0, 0, 0, 0, kDirect15);
    EXPECT_EQ(drawn_columns(10), std::make_pair(80, 87));
    EXPECT_EQ(at(80, 10), rgb(1, 1, 0));
    // Second column and second row of the first block still show texel 0. Column 87 is the last of
    // four such blocks and shows texel 3, whose red is 4.
    EXPECT_EQ(at(81, 11), rgb(1, 1, 0));
    EXPECT_EQ(at(87, 11), rgb(4, 1, 0));
    EXPECT_EQ(drawn_columns(12).first, -1);
}

TEST_F(SwWide, StretchToNothingDrawsNothing)
{
    put_texture_row();
    target(0);
    standin_answer_set("psx_ws_prim_in_backdrop", "1");
    // The right edge becomes 160 + 0.16, which rounds to 160, so the width is 0 and the texel step
    // has nothing to be divided over.
    g_ws_bd_stretch_pct = 1; // k = 0.01: 160..176 becomes 160..160
    g_raw_texture = 1;
    sw_draw_textured_rect(160, 0, 16, 1, 0, 0, 0, 0, kDirect15);
    sw_draw_textured_rect_scaled(160, 1, 16, 1, 0, 0, 16, 1, 0, 0, kDirect15);
    // Height 0 instead of width 0: the stretch leaves y alone, so this is an empty rectangle from
    // the start.
    sw_draw_textured_rect(160, 2, 16, 0, 0, 0, 0, 0, kDirect15);
    EXPECT_TRUE(surface_blank());
    EXPECT_EQ(vram_at(160, 0), rgb(1, 1, 0)); // VRAM is drawn as always
}

// ---- clears ----

TEST_F(SwWide, MarginClearWithoutMarginDoesNothing)
{
    target(0, 1, kWidth, 0);
    sw_wide_clear_margins(0, 0, 512, kWhite, 3);
    EXPECT_TRUE(surface_blank());
    // Nor does it make a surface for a base without one.
    sw_wide_clear_margins(320, 0, 512, kWhite, 3);
    std::vector<u32> row(kWidth);
    EXPECT_EQ(sw_render_wide_display(row.data(), kWidth * 4, 320, 0, 1), 0);
}

struct MarginCase {
    // Bit 0 selects the left margin and bit 1 the right one.
    int flags;
    bool left, right;
};

class SwWideMargins : public SwWide, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(SwWideMargins, FlagsChooseTheMargins)
{
    const MarginCase c = GetParam();
    target(0, 2);
    // Native rows 10 and 11 become surface rows 20 to 23. The margins are columns 0 to 79 and 720
    // to 799, and the checks probe both ends of each plus the picture columns next to them.
    sw_wide_clear_margins(0, 10, 2, 0x7C00, c.flags);
    for (int row : {19, 24}) EXPECT_EQ(drawn_columns(row).first, -1) << row;
    for (int row = 20; row < 24; row++) {
        EXPECT_EQ(at(0, row), c.left ? 0x7C00 : 0) << row;
        EXPECT_EQ(at(79, row), c.left ? 0x7C00 : 0) << row;
        EXPECT_EQ(at(80, row), 0) << row;
        EXPECT_EQ(at(719, row), 0) << row;
        EXPECT_EQ(at(720, row), c.right ? 0x7C00 : 0) << row;
        EXPECT_EQ(at(799, row), c.right ? 0x7C00 : 0) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwWideMargins,
                         ::testing::Values(MarginCase{1, true, false}, MarginCase{2, false, true},
                                           MarginCase{3, true, true}));

TEST_F(SwWide, ClearsIgnoreClipAndMaskAndStopAtTheLastRow)
{
    target(0, 2);
    sw_set_draw_area(100, 100, 110, 110);
    // With mask setting and testing on, a drawn primitive would leave the pixel below alone
    // because of its bit 15, and would set that bit in whatever it writes. A clear must do
    // neither.
    sw_set_mask_bits(1, 1);
    at(5, 1020) = 0x8000;
    sw_wide_clear(0, 500, 100, 0x001F);           // rows 1000 .. 1023, not beyond
    // Starting at -3, five rows reach native row 1. The part above the surface is cut off rather
    // than moved down, which leaves surface rows 0 to 3.
    sw_wide_clear_margins(0, -3, 5, 0x03E0, 1);   // rows 0 .. 3
    EXPECT_EQ(drawn_columns(999).first, -1);
    EXPECT_EQ(drawn_columns(1000), std::make_pair(0, 799));
    EXPECT_EQ(drawn_columns(1023), std::make_pair(0, 799));
    EXPECT_EQ(at(5, 1020), 0x001F);
    EXPECT_EQ(drawn_columns(3), std::make_pair(0, 79));
    EXPECT_EQ(drawn_columns(4).first, -1);
}

TEST_F(SwWide, ClearMakesTheSurfaceItFills)
{
    sw_wide_configure(kWidth, kMargin);
    // Unlike the margin clear, the full clear creates the surface for a base that has none,
    // provided a width is configured.
    sw_wide_clear(640, 0, 1, 0x001F);
    std::vector<u32> row(kWidth);
    ASSERT_EQ(sw_render_wide_display(row.data(), kWidth * 4, 640, 0, 1), kWidth);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(g_wide_cur, nullptr); // a clear makes nothing current
}

// ---- feedback ----

class SwWideFeedback : public SwWide {
protected:
    u16 *source = nullptr;

    // Source surface of base 0 holding, from column 42 of row 3: 0x0000, red 31, rgb(8, 4, 2).
    // The destination (base 320, current) holds 0x1234 at columns 50..52 of row 5.
    void SetUp() override
    {
        SwWide::SetUp();
        target(0);
        source = surface;
        at(43, 3) = 0x001F;
        at(44, 3) = rgb(8, 4, 2);
        // From here on at() addresses the destination. The source surface of base 0 stays alive,
        // since changing the target frees nothing.
        surface = sw_wide_set_target(320);
        ASSERT_NE(surface, nullptr);
        for (int col = 50; col < 53; col++) at(col, 5) = 0x1234;
    }

    // Source VRAM x 2 (column 42), destination VRAM x 330 (column 50).
    void feedback(int w, int h, int r, int raw, int semi_mode)
    {
        // Green and blue stay at 128, the neutral factor, so a case varies red alone. A semi_mode
        // of -1 means no blending.
        sw_wide_feedback_rect(0, 2, 3, 330, 5, w, h, r, 128, 128, raw, semi_mode);
    }
};

TEST_F(SwWideFeedback, TransparentPixelsStayAndOthersArriveWithBit15)
{
    feedback(3, 1, 128, 0, -1);
    EXPECT_EQ(at(50, 5), 0x1234);
    EXPECT_EQ(at(51, 5), 0x801F);
    EXPECT_EQ(at(52, 5), 0x8000 | rgb(8, 4, 2));
    EXPECT_EQ(at(53, 5), 0);
}

TEST_F(SwWideFeedback, ModulationRawAndBlending)
{
    feedback(3, 1, 64, 0, -1); // red 31 * 8 >> 4 = 15, 8 * 8 >> 4 = 4
    EXPECT_EQ(at(51, 5), 0x8000 | rgb(15, 0, 0));
    EXPECT_EQ(at(52, 5), 0x8000 | rgb(4, 4, 2));
    feedback(3, 1, 64, 1, -1); // raw: the source pixel itself
    EXPECT_EQ(at(51, 5), 0x801F);
    // The destination gets a little green so that a blend shows: red 31 added to it gives rgb(31,
    // 1, 0), whereas a plain copy would lose the green.
    at(51, 5) = rgb(0, 1, 0);
    feedback(2, 1, 128, 0, 1); // additive, although the source pixel's bit 15 is clear
    EXPECT_EQ(at(51, 5), 0x8000 | rgb(31, 1, 0));
    at(51, 5) = rgb(0, 1, 0);
    feedback(2, 1, 128, 0, 7); // a mode beyond 0..3 writes the source colour
    EXPECT_EQ(at(51, 5), 0x801F);
}

TEST_F(SwWideFeedback, SemiTransparencyStateIsRestored)
{
    for (int enabled : {0, 1}) {
        sw_set_semi_transparency(enabled, 2);
        // The mode passed is the opposite of the state set before, so the copy has to switch
        // blending on or off internally and then put back both the flag and mode 2.
        feedback(3, 1, 128, 0, enabled ? -1 : 0);
        EXPECT_EQ(g_semi_trans_enabled, enabled);
        EXPECT_EQ(g_semi_trans_mode, 2);
    }
}

TEST_F(SwWideFeedback, MaskTestAppliesToTheDestination)
{
    at(51, 5) = 0x8001;
    // Tests the mask without setting it. Column 51 has bit 15 set and is protected; column 52
    // holds 0x1234, whose bit 15 is clear, and is overwritten.
    sw_set_mask_bits(0, 1);
    feedback(3, 1, 128, 0, -1);
    EXPECT_EQ(at(51, 5), 0x8001);
    EXPECT_EQ(at(52, 5), 0x8000 | rgb(8, 4, 2));
}

TEST_F(SwWideFeedback, NothingHappensWithoutSomethingToCopy)
{
    const std::vector<u16> before(surface, surface + (size_t)kWidth * kRows);
    feedback(0, 1, 128, 0, -1);
    feedback(3, 0, 128, 0, -1);
    feedback(-3, 1, 128, 0, -1);
    sw_wide_feedback_rect(640, 2, 3, 330, 5, 3, 1, 128, 128, 128, 0, -1); // no such source
    surface = sw_wide_set_target(0);
    // A surface is never copied onto itself. Had it been, red 31 from column 43 of row 3 would
    // appear at column 43 of row 5.
    sw_wide_feedback_rect(0, 2, 3, 2, 5, 3, 1, 128, 128, 128, 0, -1); // source is current
    EXPECT_EQ(at(43, 5), 0);
    surface = sw_wide_set_target(320);
    // Compares the whole destination, so a stray write anywhere in it would fail the case, not
    // just one near the marked pixels.
    EXPECT_EQ(std::vector<u16>(surface, surface + (size_t)kWidth * kRows), before);
}

TEST_F(SwWideFeedback, CopyStaysInsideBothSurfaces)
{
    // From near the source's right edge into near the destination's bottom right corner.
    sw_wide_feedback_rect(0, kWidth - kMargin - 2, 3, 320 + kWidth - kMargin - 2, kRows - 2, 8, 8,
                          128, 128, 128, 0, -1);
    // The opposite corner: source and destination both start at column -4 and row -4, so the first
    // four columns and rows of the 8 by 8 copy lie outside.
    sw_wide_feedback_rect(0, -kMargin - 4, -4, 320 - kMargin - 4, -4, 8, 8, 128, 128, 128, 0, -1);
    EXPECT_EQ(at(50, 5), 0x1234);
}

// ---- tiles ----

struct TileCase {
    const char *name;
    // The band is 240 rows high from band_top: a tile at y 230 is cut after row 239, and one at y
    // 95 with the band starting at 100 loses its first five rows.
    int band_top, y;
    // Inclusive, and first_row above last_row stands for nothing drawn, as in "outside".
    int first_row, last_row; // surface rows drawn
};

class SwWideTile : public SwWide, public ::testing::WithParamInterface<TileCase> {};

TEST_P(SwWideTile, OneSpriteIntoTheSurfaceClippedToItsBand)
{
    const TileCase c = GetParam();
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) vram_at(u, v) = rgb(u + 1, v + 1, 0);
    // Taken after the texture is in place. A tile goes to the surface alone, unlike the other
    // primitives here, which draw in VRAM too.
    const std::vector<u16> vram_before = vram;
    target(0);
    sw_wide_emit_tile(c.band_top, 10, c.y, 0, 0, 0x10000, 0x10000, 0xABCD0000u | kDirect15,
                      0x102030, 1, 5, 1);
    EXPECT_EQ(vram, vram_before);
    // Looks one row past the tile on either side. Column 50 is x 10 plus the margin, and 16 pixels
    // end at column 65.
    for (int row = c.y - 1; row <= c.y + 16; row++) {
        const bool drawn = row >= c.first_row && row <= c.last_row;
        EXPECT_EQ(drawn_columns(row), drawn ? std::make_pair(50, 65) : std::make_pair(-1, -1)) << row;
    }
    if (c.first_row <= c.last_row) {
        // Raw texels; the semi-transparency they carry (none: bit 15 clear) blends nothing.
        EXPECT_EQ(at(50, c.first_row), rgb(1, c.first_row - c.y + 1, 0));
    }
    // The tile leaves its drawing state behind, even when the band clips it away. Red is the low
    // byte of 0x102030 and each channel loses three bits: 0x30 >> 3 = 6, 0x20 >> 3 = 4, 0x10 >> 3
    // = 2.
    EXPECT_EQ(g_mod_r, 6);
    EXPECT_EQ(g_mod_g, 4);
    EXPECT_EQ(g_mod_b, 2);
    EXPECT_EQ(g_raw_texture, 1);
    EXPECT_EQ(g_semi_trans_enabled, 1);
    EXPECT_EQ(g_semi_trans_mode, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwWideTile,
                         ::testing::Values(TileCase{"inside", 0, 100, 100, 115},
                                           TileCase{"band_bottom", 0, 230, 230, 239},
                                           TileCase{"band_top", 100, 95, 100, 110},
                                           TileCase{"outside", 240, 100, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SwWide, TileWithoutTargetDoesNothing)
{
    // Gives the state a known value, 128 >> 3 = 16. A tile that got past the missing target would
    // change g_mod_r to 6 and switch raw mode on.
    sw_set_color_modulation(128, 128, 128, 0);
    sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, kDirect15, 0x102030, 1, 1, 1);
    EXPECT_EQ(g_mod_r, 16);
    EXPECT_EQ(g_raw_texture, 0);
}

// ---- read-out ----

TEST_F(SwWide, ReadOutExpandsChannelsAndClampsRows)
{
    target(0);
    at(0, 510) = rgb(1, 2, 3);
    at(1, 510) = 0x801F;
    at(0, 511) = kWhite;
    at(0, 0) = rgb(16, 0, 31);
    constexpr int kPitchPixels = kWidth + 8;
    constexpr int kOutRows = 4;
    std::vector<u32> out((size_t)kPitchPixels * kOutRows, 0xDEADBEEFu);
    // The pitch is in bytes and wider than a row, and the result counts the pixels written without
    // that padding. Rows 512 and 513 do not exist, so row 511 is repeated for them.
    ASSERT_EQ(sw_render_wide_display(out.data(), kPitchPixels * 4, 0, 510, kOutRows), kOutRows * kWidth);
    EXPECT_EQ(out[0], 0xFF081018u);                    // (c << 3) | (c >> 2): 8, 16, 24
    EXPECT_EQ(out[1], 0xFFFF0000u);                    // the mask bit is dropped
    EXPECT_EQ(out[kWidth], 0xDEADBEEFu);               // padding beyond the row stays
    for (int i = 1; i < kOutRows; i++) EXPECT_EQ(out[(size_t)i * kPitchPixels], 0xFFFFFFFFu) << i; // row 511
    ASSERT_EQ(sw_render_wide_display(out.data(), kPitchPixels * 4, 0, -2, 1), kWidth);
    EXPECT_EQ(out[0], 0xFF8400FFu);                    // row 0: red 16 -> 132, blue 31 -> 255
    EXPECT_EQ(sw_render_wide_display(out.data(), kPitchPixels * 4, 0, 0, 0), 0);
}

TEST_F(SwWide, DumpNeedsRoomForTheWholeSurface)
{
    target(0, 2);
    at(799, 1023) = kWhite;
    // The room is counted in pixels, not bytes: 800 * 1024 = 819200.
    const int pixels = 2 * kWidth * 2 * kRows;
    std::vector<u32> out((size_t)pixels, 0xDEADBEEFu);
    int w = -7, h = -7;
    // One pixel too few refuses the dump as a whole; neither the size variables nor the buffer may
    // be touched.
    EXPECT_EQ(sw_wide_dump_full(out.data(), pixels - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
    EXPECT_EQ(sw_wide_dump_full(out.data(), pixels, &w, &h, 320), 0); // no such surface
    ASSERT_EQ(sw_wide_dump_full(out.data(), pixels, &w, &h, 0), pixels);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[(size_t)pixels - 1], 0xFFFFFFFFu);
    // The size pointers are optional; without them the return value still gives the pixel count.
    EXPECT_EQ(sw_wide_dump_full(out.data(), pixels, nullptr, nullptr, 0), pixels);
}

} // namespace
