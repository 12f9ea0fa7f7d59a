// The widescreen surfaces on Mesa's llvmpipe under Xvfb: the table and its refusal, clears, the
// feedback rectangle, the redraw of batches into the current surface (fast mode skipping the
// canvas), full-width fills, the backdrop stretch, stale stencil, the read-outs and the aspect fit.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/ws_native_wide.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

// The widescreen machinery's backdrop answers are the cases' own (standin_answer_set), 0 without one.
extern "C" {
// The linker's wrap option sends calls to psx_ws_prim_in_backdrop here. The answer is looked up
// again on every call, so a case can change it between two checks, and it is parsed as a decimal
// integer.
int __wrap_psx_ws_prim_in_backdrop(void)
{
    const std::optional<std::string> answer = standin_answer("psx_ws_prim_in_backdrop");
    return answer ? std::atoi(answer->c_str()) : 0;
}
// Works as the wrapper above; the gate case sets it to "1" and then back to "0" within one run.
int __wrap_gpu_ws_nw_flat_backdrop_enabled(void)
{
    const std::optional<std::string> answer = standin_answer("gpu_ws_nw_flat_backdrop_enabled");
    return answer ? std::atoi(answer->c_str()) : 0;
}
}
#include "tests/gl/gl_test_window.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;
// 400 columns less two margins of 40 leave a canvas of 320. A VRAM column x drawn for a surface
// with base b lands at wide column x - b + 40, so the margins are columns 0 to 39 and 360 to 399.
constexpr int kWide = 400;
constexpr int kOff = 40;

// These four split a pixel as read_rgba returns it, with red in the lowest byte. The renderer's
// own read-outs use 0xAARRGGBB instead, so the read-out cases compare whole words and do not use
// these helpers.
u32 red_of(u32 p) { return p & 0xFFu; }
u32 green_of(u32 p) { return (p >> 8) & 0xFFu; }
u32 blue_of(u32 p) { return (p >> 16) & 0xFFu; }
u32 alpha_of(u32 p) { return p >> 24; }

// Fixture for the cases that draw. Each case calls start() with its scale, configures the wide
// surfaces through GL_BACKEND, draws, and reads back through wide_pixels(). The renderer's state
// is global, so whatever a case changes has to be put back in TearDown().
class GlWide : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip raised in the base SetUp ends only that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        // Queued flat vertices are dropped before the base class tears down, so that none of them
        // carry over into the next case.
        s_fb_n = 0;
        GlTest::TearDown();
        g_gl_wide_w = g_gl_wide_off = 0;
        g_gl_wide_cur = 0;
        s_gl_view_enabled = s_gl_view_shift = s_gl_view_pad_left = s_gl_view_pad_right = 0;
        s_wide_fast = 0;
        s_wide_refused_logged = 0;
        s_accurate_blend = 1;
        s_mask_set = s_mask_check = 0;
        // The resting value is 1, although start() sets 0 for the cases of this fixture; code
        // outside the fixture finds the stretch switched on again.
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        g_ws_tex_edge_pct = 0;
        s_bdg_applied = 0;
        g_ws_bd_phase_mode = 0;
        g_ws_bd_phase_thresh = 0;
        gl_renderer_set_ws_ablate(0);
        standin_calls_reset();
        // The buffer handed to start_drawing belongs to this fixture object and goes away with it,
        // so the global pointer must not outlive it.
        s_vram = nullptr;
    }

    // Has to come before any GL_BACKEND call of a case. It overwrites the stretch switch and the
    // gate threshold, so a case that wants other values sets them afterwards.
    void start(int scale)
    {
        ASSERT_TRUE(gl_test::start_drawing(cpu_.data(), kW, kH, scale));
        // Placement cases draw unstretched and the gate has no slack; the stretch and gate cases
        // set them themselves.
        g_ws_bd_stretch_on = 0;
        g_ws_bd_phase_thresh = 0;
    }

    // A wide surface's pixels at the output scale (rows of VRAM order), after the wide passes the
    // queue still holds are drawn, as every reader of the surfaces drains it first.
    std::vector<u32> wide_pixels(int base, int x, int y, int w, int h)
    {
        // This drains only the queue of wide passes. Flat geometry still waiting in a batch is not
        // covered, which is why the cases call flush_pending_batches() before reading.
        hiw_flush_queue();
        // The lookup does not create a surface and gives -1 for a base without one; returning
        // early then keeps -1 from being used as an index. The coordinates are output pixels, so
        // at scale 2 both position and size are doubled.
        const int slot = wide_slot_of_base(base);
        EXPECT_GE(slot, 0);
        if (slot < 0) return {};
        return gl_test::read_rgba(s_wide_fbo[slot], x, y, w, h);
    }

    // The 1024 x 512 words of VRAM on the CPU side. After gl_renderer_sync_cpu() a case can find
    // its drawing here.
    std::vector<u16> cpu_;
};

// ---- The table ----

TEST_F(GlWide, ConfigureKeepsSurfacesForTheSameWidthAndFreesThemForANewOne)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    const int bases[4] = {0, 320, 640, 704};
    // Setting a target creates the surface on first use, and slots are taken in order, so slot i
    // must hold bases[i].
    for (const int base : bases) GL_BACKEND.wide_set_target(base);
    GLuint before[GL_WIDE_SLOTS];
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        before[i] = s_wide_fbo[i];
        EXPECT_NE(before[i], 0u);
        EXPECT_EQ(s_wide_base[i], bases[i]);
    }
    GL_BACKEND.wide_configure(kWide, 30); // same width, new offset: surfaces stay
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) EXPECT_EQ(s_wide_fbo[i], before[i]);
    EXPECT_EQ(g_gl_wide_off, 30);

    s_wide_refused_logged = 1;
    // A different width makes the existing surfaces useless, so each slot is emptied: framebuffer
    // 0 and base -1, which marks it free. The current target goes too, as it named one of them.
    GL_BACKEND.wide_configure(426, kOff);
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        EXPECT_EQ(s_wide_fbo[i], 0u);
        EXPECT_EQ(s_wide_base[i], -1);
    }
    EXPECT_EQ(g_gl_wide_cur, 0u);
    EXPECT_EQ(s_wide_refused_logged, 0) << "a new width may print the refusal again";

    // Width 0 switches the wide surfaces off, and the offset is stored as 0 despite the 40 passed
    // in.
    GL_BACKEND.wide_configure(0, kOff);
    EXPECT_EQ(g_gl_wide_w, 0);
    EXPECT_EQ(g_gl_wide_off, 0);
}

TEST_F(GlWide, AFifthBaseGetsNoSurfaceAndTheDrawGoesOnWithoutAWidePass)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    // Four bases fill the table, so 960 finds no free slot. The current target must become 0
    // rather than stay on the surface for 704, or later draws would land in the wrong picture.
    for (const int base : {0, 320, 640, 704}) GL_BACKEND.wide_set_target(base);
    GL_BACKEND.wide_set_target(960);
    EXPECT_EQ(g_gl_wide_cur, 0u);
    EXPECT_EQ(wide_slot_of_base(960), -1);
    GL_BACKEND.draw_flat_rect(970, 10, 20, 10, 0x001F);
    // Brings the drawn VRAM back into cpu_. The rectangle covers columns 970 to 989 and rows 10 to
    // 19, so (975, 12) lies inside it.
    gl_renderer_sync_cpu();
    EXPECT_EQ(cpu_[static_cast<size_t>(12) * kW + 975], 0x001F) << "the VRAM draw still happens";
}

TEST_F(GlWide, ASurfaceBeyondTheGpuLimitIsRefusedWithOneMessageUntilTheWidthChanges)
{
    // Set before start() so that the limit is in force when the renderer comes up. Scale 4 itself
    // still passes, as 1024 x 4 is exactly 4096.
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    start(4);
    ASSERT_EQ(s_out_scale, 4);
    // 1100 x 4 = 4400 columns exceed 4096, while the 512 x 4 = 2048 rows would fit.
    GL_BACKEND.wide_configure(1100, 80);
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(0);
    // A clear also asks for the surface of its base, so this is the third refusal in a row; the
    // exact comparison below proves that only the first one printed.
    GL_BACKEND.wide_clear(0, 0, 10, 0x7FFF);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_gl_wide_cur, 0u);
    const std::string line =
        "quillfern: GL native-wide surface 4400x2048 at 4x exceeds the GPU limit 4096; presenting 4:3\n";
    EXPECT_EQ(out, line);

    GL_BACKEND.wide_configure(1100, 60); // the same width: still quiet
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The new width re-arms the message, and 1200 x 4 = 4800 is still too wide.
    GL_BACKEND.wide_configure(1200, 80);
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4800x2048 at 4x exceeds the GPU limit 4096"), std::string::npos) << out;

    GL_BACKEND.wide_configure(1000, 80); // 4000 fits
    GL_BACKEND.wide_set_target(0);
    EXPECT_NE(g_gl_wide_cur, 0u);
}

// ---- Clears ----

TEST_F(GlWide, ClearingRowsPastTheBottomStopsAtRow511TimesTheScale)
{
    start(2);
    GL_BACKEND.wide_configure(kWide, kOff);
    // Twenty rows from 500 would end at 519 but are cut at 511, which at scale 2 gives output rows
    // 1000 to 1023. The colour 801Fh is full red with the mask bit: 31 x 8 = 248, and alpha 255
    // for bit 15.
    GL_BACKEND.wide_clear(0, 500, 20, 0x801F);
    const std::vector<u32> px = wide_pixels(0, 0, 0, kWide * 2, kH * 2);
    auto at = [&](int x, int row) { return px[static_cast<size_t>(row) * kWide * 2 + x]; };
    EXPECT_EQ(at(5, 999), 0u) << "row 499 untouched";
    for (const int row : {1000, 1011, 1023})
        for (const int x : {0, 399, 799}) {
            const u32 p = at(x, row);
            EXPECT_EQ(red_of(p), 248u) << row << "," << x;
            EXPECT_EQ(green_of(p), 0u);
            EXPECT_EQ(blue_of(p), 0u);
            EXPECT_EQ(alpha_of(p), 255u);
        }
    // Four stencil rows from 998: the first two belong to native row 499 and stay 0, the next two
    // to row 500 and hold 1, the mask bit of the clear colour.
    const std::vector<u8> st = gl_test::read_stencil(s_wide_fbo[wide_slot_of_base(0)], 0, 998, 1, 4);
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[1], 0);
    EXPECT_EQ(st[2], 1);
    EXPECT_EQ(st[3], 1);
}

TEST_F(GlWide, ClearColourFollowsTheColourBasis)
{
    start(1);
    // With accurate blending off a channel n becomes n / 31 of full scale instead of n x 8. Full
    // red then reads 255 rather than 248, and green 16 gives 16 x 255 / 31 = 131.6, rounded to
    // 132.
    s_accurate_blend = 0;
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_clear(0, 0, 4, 0x001F | (16 << 5));
    const u32 p = wide_pixels(0, 10, 1, 1, 1)[0];
    EXPECT_EQ(red_of(p), 255u);
    EXPECT_EQ(green_of(p), 132u); // 16 / 31
    EXPECT_EQ(alpha_of(p), 0u);   // bit 15 clear
}

TEST_F(GlWide, MarginClearsNeedAnOffsetAndTouchOnlyTheFlaggedSide)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, 0);
    // Both sides are flagged here, so only the zero offset can be the reason that nothing happens.
    GL_BACKEND.wide_clear_margins(0, 0, 10, 0x7FFF, 3);
    EXPECT_EQ(wide_slot_of_base(0), -1) << "no offset: nothing, not even a surface";

    GL_BACKEND.wide_configure(kWide, kOff);
    // Flag 1 selects the left margin, columns 0 to 39. The checks sit on its first and last
    // column, then on the first canvas column and the last column of the surface.
    GL_BACKEND.wide_clear_margins(0, 0, 10, 0x801F, 1);
    const std::vector<u32> row = wide_pixels(0, 0, 5, kWide, 1);
    EXPECT_EQ(red_of(row[0]), 248u);
    EXPECT_EQ(red_of(row[kOff - 1]), 248u);
    EXPECT_EQ(row[kOff], 0u) << "the canvas is left alone";
    EXPECT_EQ(row[kWide - 1], 0u) << "the right margin was not flagged";
}

// ---- Feedback ----

TEST_F(GlWide, FeedbackCopiesAnotherSurfaceKeepingTransparentTexelsAndModulating)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_clear(320, 0, 20, 0x0010);  // source: red 16
    GL_BACKEND.wide_clear(320, 20, 10, 0x0000); // source: transparent rows
    GL_BACKEND.wide_clear(0, 0, 40, 0x7C00);    // destination: blue
    GL_BACKEND.wide_set_target(0);

    // Source 320 at (320, 0) lands at wide x 40 of itself; destination (0, 0) at wide x 40.
    GL_BACKEND.wide_feedback_rect(320, 320, 0, 0, 0, 10, 30, 64, 128, 128, 0, -1);
    // The read starts at the canvas edge and is 10 pixels wide, so index 5 * 10 + 2 is row 5,
    // column 2. Row 5 takes source red 16, that is 128, and the factor 64 halves it because 128 is
    // neutral. Row 25 falls on the 0000h source rows.
    std::vector<u32> px = wide_pixels(0, kOff, 0, 10, 30);
    const u32 modulated = px[5 * 10 + 2];
    EXPECT_EQ(red_of(modulated), 64u); // 128/255 x 64/255 x 2
    EXPECT_EQ(blue_of(modulated), 0u);
    EXPECT_EQ(alpha_of(modulated), 255u);
    const u32 kept = px[25 * 10 + 2];
    EXPECT_EQ(blue_of(kept), 248u) << "0000h source texels leave the destination";
    EXPECT_EQ(red_of(kept), 0u);

    // The flag after the three factors selects raw copying: red stays 128 although the factor is
    // again 64.
    GL_BACKEND.wide_feedback_rect(320, 320, 0, 20, 0, 5, 5, 64, 128, 128, 1, -1);
    px = wide_pixels(0, kOff + 20, 2, 1, 1);
    EXPECT_EQ(red_of(px[0]), 128u) << "raw: the source colour unmodulated";
}

TEST_F(GlWide, FeedbackFromTheCurrentTargetDrawsNothing)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_clear(0, 0, 10, 0x001F);
    GL_BACKEND.wide_set_target(0);
    // Sampling a surface while drawing into it has undefined results in OpenGL, so source and
    // target being the same base has to be refused.
    GL_BACKEND.wide_feedback_rect(0, 0, 0, 100, 0, 10, 10, 128, 128, 128, 1, -1);
    EXPECT_EQ(wide_pixels(0, kOff + 105, 5, 1, 1)[0] & 0xFFFFFFu, 248u) << "still the clear colour";
    // This is the telling half. The source rows are red and the destination rows were never
    // cleared, so a copy would leave red at row 25; the first rectangle would have copied red onto
    // red.
    GL_BACKEND.wide_feedback_rect(0, 0, 0, 100, 20, 10, 10, 128, 128, 128, 1, -1);
    EXPECT_EQ(wide_pixels(0, kOff + 105, 25, 1, 1)[0], 0u);
}

// ---- The wide pass ----

TEST_F(GlWide, BatchesAreDrawnAgainShiftedByTheOffsetAndFastModeSkipsTheCanvas)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    // With base 320, column 330 lands at 330 - 320 + 40 = 50, and 315 lands at 35, which is inside
    // the left margin.
    GL_BACKEND.wide_set_target(320);
    GL_BACKEND.draw_flat_rect(330, 10, 8, 4, 0x03E0);
    GL_BACKEND.draw_flat_rect(315, 20, 10, 4, 0x001F); // crosses the canvas's left edge
    flush_pending_batches();
    std::vector<u32> row = wide_pixels(320, 0, 11, kWide, 1);
    EXPECT_EQ(green_of(row[kOff + 10]), 248u);
    EXPECT_EQ(row[kOff + 9], 0u);
    row = wide_pixels(320, 0, 21, kWide, 1);
    EXPECT_EQ(red_of(row[kOff - 5]), 248u) << "beyond the canvas: into the left margin";

    gl_renderer_set_wide_fast(1);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    // Columns 330 to 337 lie wholly within the canvas 320 to 639, so fast mode leaves the wide
    // surface untouched. The rectangle from 315 reaches outside and is therefore drawn.
    GL_BACKEND.draw_flat_rect(330, 40, 8, 4, 0x03E0);
    flush_pending_batches();
    EXPECT_EQ(wide_pixels(320, kOff + 12, 41, 1, 1)[0], 0u) << "inside the canvas: no wide pass";
    GL_BACKEND.draw_flat_rect(315, 50, 10, 4, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(red_of(wide_pixels(320, kOff - 5, 51, 1, 1)[0]), 248u) << "touching a margin: drawn";
}

TEST_F(GlWide, MirrorCentreOnlyEndsBeforeTheLastCanvasColumnPlusOne)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(320);
    EXPECT_EQ(mirror_x_center_only(320, 639), 0) << "fast mode off";
    gl_renderer_set_wide_fast(1);
    // The range is inclusive at both ends: 320 to 639 is the whole canvas, and one column more on
    // either side brings the wide pass back.
    EXPECT_EQ(mirror_x_center_only(320, 639), 1);
    EXPECT_EQ(mirror_x_center_only(320, 640), 0);
    EXPECT_EQ(mirror_x_center_only(319, 400), 0);
    GL_BACKEND.wide_set_view(1, 0, 0, 0);
    EXPECT_EQ(mirror_x_center_only(330, 400), 0) << "a local view never mirrors";
}

TEST_F(GlWide, AFlatRectangleCoveringTheCanvasIsDrawnOverTheWholeWideWidth)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    // Columns 0 to 319 span the full canvas, so the rectangle is treated as a screen fill and
    // widened to columns 0 to 399. Without that the margins would keep their old contents.
    GL_BACKEND.draw_flat_rect(0, 30, 320, 4, 0x7C00);
    GL_BACKEND.draw_flat_rect(10, 60, 100, 4, 0x7C00); // narrower: drawn where it lies
    flush_pending_batches();
    const std::vector<u32> fill = wide_pixels(0, 0, 31, kWide, 1);
    for (const int x : {0, 39, 40, 200, 359, 360, 399}) EXPECT_EQ(blue_of(fill[x]), 248u) << x;
    const std::vector<u32> part = wide_pixels(0, 0, 61, kWide, 1);
    // The narrower rectangle covers wide columns 50 to 149, so columns 49 and 150 must be empty.
    EXPECT_EQ(part[kOff + 9], 0u);
    EXPECT_EQ(blue_of(part[kOff + 10]), 248u);
    EXPECT_EQ(part[kOff + 110], 0u);
    EXPECT_EQ(part[0], 0u);
}

TEST_F(GlWide, LinesAtNativeScaleWithATargetJoinALineBatch)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_line(5, 100, 30, 100, 0x001F);
    EXPECT_EQ(s_fb_mode, GL_LINES);
    EXPECT_EQ(s_fb_n, 2);
    // One batch holds one kind of primitive. The triangle therefore sends off the two line
    // vertices and starts from zero, leaving 3 vertices and not 5.
    GL_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    EXPECT_EQ(s_fb_mode, GL_TRIANGLES);
    EXPECT_EQ(s_fb_n, 3) << "the triangle ended the line batch";
    flush_pending_batches();
    EXPECT_EQ(red_of(wide_pixels(0, kOff + 15, 100, 1, 1)[0]), 248u);
}

// ---- Backdrop stretch ----

TEST_F(GlWide, BackdropStretchFactorsAndTheTexturedEdgeGate)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(320);
    // The first four fields are inputs, the last two the expected results. A percentage of 0 means
    // the ratio of surface to canvas, 400 / 320 = 1.25; the centre is 320 + 160 = 480. Gate 2
    // makes the factor negative, and a non-zero edge percentage then replaces the general one: 200
    // gives -2.0.
    struct Case {
        int on, pct, edge, gate;
        float factor, centre;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 1.0f, 0.0f},        {0, 0, 0, 1, 1.0f, 0.0f},         {1, 0, 0, 1, 1.25f, 480.0f},
        {1, 150, 0, 1, 1.5f, 480.0f},    {1, 0, 0, 2, -1.25f, 480.0f},     {1, 150, 0, 2, -1.5f, 480.0f},
        {1, 150, 200, 2, -2.0f, 480.0f}, {1, 100, 0, 1, 1.0f, 480.0f},
    };
    for (const Case &c : cases) {
        g_ws_bd_stretch_on = c.on;
        g_ws_bd_stretch_pct = c.pct;
        g_ws_tex_edge_pct = c.edge;
        s_bdg_applied = 0;
        // Starting from -1 shows whether the call recorded anything. At 100 percent the centre is
        // still worked out as 480, but a factor of 1 changes nothing and must leave the record
        // alone.
        s_bdg_cur = s_bdg_base = s_bdg_w = s_bdg_off = -1;
        float f = 0.0f, centre = -1.0f;
        wide_bd_scale(c.gate, &f, &centre);
        EXPECT_FLOAT_EQ(f, c.factor) << c.on << " " << c.pct << " " << c.edge << " " << c.gate;
        EXPECT_FLOAT_EQ(centre, c.centre);
        const bool applied = c.factor != 1.0f;
        EXPECT_EQ(s_bdg_applied, applied ? 1 : 0);
        // The last stretch applied is recorded for the debug server; one that changes nothing is not.
        EXPECT_EQ(s_bdg_cur, applied ? static_cast<s32>(g_gl_wide_cur) : -1);
        EXPECT_EQ(s_bdg_base, applied ? 320 : -1);
        EXPECT_EQ(s_bdg_w, applied ? kWide : -1);
        EXPECT_EQ(s_bdg_off, applied ? kOff : -1);
    }
    // A negative factor stretches only beyond the band centre +- (W / 2) / s.
    EXPECT_FLOAT_EQ(wide_stretch_x(480.0f + 150.0f, -1.25f, 480.0f), 630.0f);
    // The band reaches 200 / 1.25 = 160 to each side. An offset of 150 stays put; an offset of 170
    // is 10 beyond, and only those 10 are scaled, to 12.5. Scaling from the band's edge keeps the
    // mapping continuous there.
    EXPECT_FLOAT_EQ(wide_stretch_x(480.0f + 170.0f, -1.25f, 480.0f), 480.0f + 160.0f + 12.5f);
    EXPECT_FLOAT_EQ(wide_stretch_x(480.0f - 170.0f, -1.25f, 480.0f), 480.0f - 160.0f - 12.5f);
    // A positive factor scales the whole distance from the centre: 20 x 1.25 = 25, hence 505.
    EXPECT_FLOAT_EQ(wide_stretch_x(500.0f, 1.25f, 480.0f), 505.0f);
}

TEST_F(GlWide, TheBackdropGateFollowsTheFlatModeThePhaseAnswerOrTheCanvasBand)
{
    start(1);
    const int inside[3] = {330, 400, 600};
    // The first corner lies 20 columns left of the canvas, which starts at 320. This set fails the
    // band test with no slack and passes it with a threshold of exactly 20.
    const int across[3] = {300, 400, 600};
    EXPECT_EQ(bd_prim_gate(inside, 3, 0), 0) << "no wide surface";
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(320);
    EXPECT_EQ(bd_prim_gate(inside, 3, 0), 0) << "stretching off";
    g_ws_bd_stretch_on = 1;
    EXPECT_EQ(bd_prim_gate(inside, 3, 0), 1);
    EXPECT_EQ(bd_prim_gate(across, 3, 1), 0);
    g_ws_bd_phase_thresh = 20;
    EXPECT_EQ(bd_prim_gate(across, 3, 1), 1) << "within the threshold";
    g_ws_bd_phase_thresh = 0;
    standin_answer_set("gpu_ws_nw_flat_backdrop_enabled", "1");
    EXPECT_EQ(bd_prim_gate(across, 3, 0), 1) << "flat backdrop: every untextured primitive";
    // The flat mode covers only untextured primitives (last argument 0). A textured one falls
    // through to the band test, which this set fails again now that the threshold is 0.
    EXPECT_EQ(bd_prim_gate(across, 3, 1), 0);
    standin_answer_set("gpu_ws_nw_flat_backdrop_enabled", "0");
    g_ws_bd_phase_mode = 1;
    // The answer is handed on unchanged, and 2 is the gate value for which wide_bd_scale returns a
    // negative factor. The answer 0 below also overrides the band test for a set that would pass
    // it.
    standin_answer_set("psx_ws_prim_in_backdrop", "2");
    EXPECT_EQ(bd_prim_gate(across, 3, 1), 2) << "phase mode: the phase answer";
    standin_answer_set("psx_ws_prim_in_backdrop", "0");
    EXPECT_EQ(bd_prim_gate(inside, 3, 1), 0);
    g_ws_bd_phase_mode = 0;
}

TEST_F(GlWide, AblationSkipsClearsAndWideDrawsOrOnlyTheDraws)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    // Each level is flushed and read before the next one is set, so every draw is settled under
    // the level it was issued with.
    gl_renderer_set_ws_ablate(1);
    GL_BACKEND.wide_clear(0, 0, 10, 0x001F);
    GL_BACKEND.draw_flat_rect(10, 20, 10, 10, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(wide_pixels(0, 0, 5, 1, 1)[0], 0u) << "no clear";
    EXPECT_EQ(wide_pixels(0, kOff + 15, 25, 1, 1)[0], 0u) << "no wide pass";
    // Level 2 keeps the clears, so the same two calls now turn row 5 red while row 25 stays empty.
    gl_renderer_set_ws_ablate(2);
    GL_BACKEND.wide_clear(0, 0, 10, 0x001F);
    GL_BACKEND.draw_flat_rect(10, 20, 10, 10, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(red_of(wide_pixels(0, 0, 5, 1, 1)[0]), 248u) << "clears still happen";
    EXPECT_EQ(wide_pixels(0, kOff + 15, 25, 1, 1)[0], 0u) << "the pass is set up but not drawn";
    gl_renderer_set_ws_ablate(0);
    GL_BACKEND.draw_flat_rect(10, 20, 10, 10, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(red_of(wide_pixels(0, kOff + 15, 25, 1, 1)[0]), 248u);
}

// ---- Stale stencil ----

TEST_F(GlWide, UnmaskedDrawsGrowTheStaleRectangleAndMaskCheckedOnesRebuildIt)
{
    start(2);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    const int slot = wide_slot_of_base(0);
    GL_BACKEND.draw_flat_rect(100, 50, 10, 10, 0x001F);
    flush_pending_batches();
    // The stale rectangle is kept in native columns and rows of the wide surface, whatever the
    // scale. Columns 100 to 110 shift by 40 to 140 and 150, then grow by 2 below and 3 above to
    // 138 and 153; rows 50 to 60 become 48 to 63.
    EXPECT_EQ(s_wst_x0[slot], kOff + 100 - 2);
    EXPECT_EQ(s_wst_x1[slot], kOff + 110 + 3);
    EXPECT_EQ(s_wst_y0[slot], 48);
    EXPECT_EQ(s_wst_y1[slot], 63);

    const u64 rebuilds = s_wst_rebuilds;
    // The mask check reads the stencil, so stale parts have to be rebuilt before the draw. A
    // rectangle counts as empty when its start is not below its end, and it is still empty after
    // the checked draw.
    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.draw_flat_rect(200, 50, 10, 10, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(s_wst_rebuilds, rebuilds + 1);
    EXPECT_GE(s_wst_x0[slot], s_wst_x1[slot]) << "rebuilt: empty";
    GL_BACKEND.set_mask_bits(0, 0);
}

TEST_F(GlWide, FastRebuildDoesTheMarginsAndDefersTheCanvas)
{
    start(2);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    const int slot = wide_slot_of_base(0);
    // Columns 10 to 100 straddle the margin's edge at 40. The fast rebuild handles the 30 margin
    // columns over 20 rows, 600 pixels, and leaves 40 to 100 marked stale; the full rebuild then
    // finishes those.
    wide_stale_grow(slot, 10, 0, 100, 20);
    const u64 rebuilds = s_wst_rebuilds, deferred = s_wst_deferred, px = s_wst_px;
    wst_rebuild(slot, 1);
    EXPECT_EQ(s_wst_rebuilds, rebuilds + 1);
    EXPECT_EQ(s_wst_px, px + 30u * 20u);
    EXPECT_EQ(s_wst_deferred, deferred + 1);
    EXPECT_EQ(s_wst_x0[slot], kOff);
    EXPECT_EQ(s_wst_x1[slot], 100);
    wst_rebuild(slot, 0);
    EXPECT_GE(s_wst_x0[slot], s_wst_x1[slot]);

    // Columns 0 to 20 lie entirely in the margin, so the fast rebuild has nothing to defer and
    // empties the rectangle.
    wide_stale_grow(slot, 0, 0, 20, 10); // margin only: emptied
    wst_rebuild(slot, 1);
    EXPECT_GE(s_wst_x0[slot], s_wst_x1[slot]);
}

// ---- Read-outs ----

TEST_F(GlWide, WideReadOutGivesRowsTimesTheScaleOpaque)
{
    start(2);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_clear(0, 10, 2, 0x001F);
    std::vector<u32> out(static_cast<size_t>(kWide) * 2 * 4, 0);
    EXPECT_EQ(GL_BACKEND.render_wide_display(out.data(), kWide * 2 * 4, 320, 10, 2), 0) << "unknown base";
    // The result is a pixel count: two rows at scale 2 are four output rows of 800, so 3200. A
    // base without a surface gives 0.
    EXPECT_EQ(GL_BACKEND.render_wide_display(out.data(), kWide * 2 * 4, 0, 10, 2), kWide * 2 * 4);
    for (const u32 p : {out[0], out.back()}) EXPECT_EQ(p, 0xFFF80000u); // BGRA words: 0xAARRGGBB
    GL_BACKEND.wide_clear(0, 0, 1, 0x0000);
    EXPECT_EQ(GL_BACKEND.render_wide_display(out.data(), kWide * 2 * 4, 0, 0, 1), kWide * 2 * 2);
    EXPECT_EQ(out[0], 0xFF000000u) << "alpha forced to 0xFF";
}

TEST_F(GlWide, DumpWithTooSmallACapacityReadsWholeRowsFromTheTop)
{
    start(1);
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_clear(0, 0, 1, 0x801F);
    GL_BACKEND.wide_clear(0, 1, 1, 0x83E0);
    std::vector<u32> out(static_cast<size_t>(kWide) * 3, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GL_BACKEND.wide_dump_full(out.data(), kWide * 2 + 7, &w, &h, 320), 0) << "unknown base";
    // A capacity of 807 holds two whole rows of 400; the 7 pixels over are not used for a partial
    // row. The reported height is the rows delivered, not the surface's 512.
    EXPECT_EQ(GL_BACKEND.wide_dump_full(out.data(), kWide * 2 + 7, &w, &h, 0), kWide * 2);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(out[0], 0xFFF80000u) << "VRAM row 0 first";
    EXPECT_EQ(out[kWide], 0xFF00F800u);
    EXPECT_EQ(out[2 * kWide], 0u) << "nothing past the rows that fit";
}

// ---- Counters and the aspect fit ----

TEST_F(GlWide, TriangleRecoveryCountsOnlyWithATarget)
{
    start(1);
    // The counter is never reset here, so the checks compare against its value at the start of the
    // case.
    const u64 before = gl_renderer_wide_triangle_recovery_count();
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before) << "no target";
    GL_BACKEND.wide_configure(kWide, kOff);
    GL_BACKEND.wide_set_target(0);
    gl_renderer_note_wide_triangle_recovery(0);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before);
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before + 1);
}

// Needs no GL context: it sets the renderer's globals by hand, which is why it saves them first
// and restores them at the end.
TEST(GlWideFit, TheAspectFollowsTheWidestSurfaceTheGpuTakes)
{
    const s32 raster = s_raster_ok, limit = s_gl_max_dim, out = s_out_scale, alloc = s_alloc_scale;
    s_raster_ok = 1;
    s_out_scale = 4;
    s_alloc_scale = 0;
    struct Case {
        // The result is 1 when the aspect was reduced. The limit divided by scale 4 gives the
        // widest native surface; a 640-wide picture is 480 high and needs 480 x 16 / 9, rounded up
        // to 854 columns. A limit of 3200 allows 800, and the aspect becomes 799:480.
        int limit, width, num, den, result, out_num, out_den;
    };
    const Case cases[] = {
        {3200, 640, 16, 9, 1, 799, 480}, // N 800 < 854
        {3416, 640, 16, 9, 0, 16, 9},    // N 854: fits
        {2400, 640, 16, 9, 1, 4, 3},     // N 600: not even the picture
        {0, 640, 16, 9, 0, 16, 9},       // no limit known
        {3200, 0, 16, 9, 0, 16, 9},      // no width
        {3200, 640, 4, 3, 0, 4, 3},      // 4:3 needs no more than the picture
    };
    for (const Case &c : cases) {
        s_gl_max_dim = c.limit;
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(c.width, &num, &den), c.result) << c.limit << " " << c.width;
        EXPECT_EQ(num, c.out_num) << c.limit;
        EXPECT_EQ(den, c.out_den) << c.limit;
    }
    int num = 16;
    // A missing denominator pointer is answered with 0, meaning no change.
    EXPECT_EQ(gl_renderer_fit_wide_aspect(640, &num, nullptr), 0);
    s_raster_ok = raster;
    s_gl_max_dim = limit;
    s_out_scale = out;
    s_alloc_scale = alloc;
}

} // namespace
