// Internal-scale changes on the hidden window: dynamic resolution's levels, deferral and return to
// the ceiling; a step's picture (the displayed area's detail resampled, the rest of VRAM from the
// native snapshot) and its native words; refused and kept surfaces; live changes; the render
// thread's record; the internal-scale report and the timing line. The link wraps the GPU's display
// information and 24-bit question (each passing on to the real one unless a case sets it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/gl/gl_stream_check.h"
#include "tests/gl/gl_test_window.h"

extern "C" {
// Starts the renderer at a chosen scale, fills its surfaces with known texels, changes the scale
// and reads surfaces, native words and counters back. The GlDynres fixture holds the set-up:
// start() brings the pipeline up, show_display() fixes the displayed area, and write_pattern() and
// native_words() give the picture before and after. Many checks read the renderer's own s_
// variables, which outlive a case, so SetUp and TearDown put back the ones changed by hand. With
// the render thread running, a case must sync with it, stop it or hold the pipeline before reading
// those variables.
void __real_gpu_get_display_info(GpuDisplayInfo *info);
int __real_gpu_display_is_depth24(void);
}

namespace {
bool g_display_set = false;
GpuDisplayInfo g_display{};
int g_force_depth24 = 0;
int g_finish_calls = 0;
} // namespace

extern "C" {
// The whole struct is copied, so a field that show_display() leaves alone reads as zero here and
// not as the real GPU's value.
void __wrap_gpu_get_display_info(GpuDisplayInfo *info)
{
    if (g_display_set)
        *info = g_display;
    else
        __real_gpu_get_display_info(info);
}
// The override works one way only: it can claim a 24-bit display, while 0 hands the question to
// the real function.
int __wrap_gpu_display_is_depth24(void) { return g_force_depth24 ? 1 : __real_gpu_display_is_depth24(); }
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;

// Stands in for the driver's glFinish and only counts; while it is installed the GPU is not waited
// for.
void APIENTRY counting_finish(void) { ++g_finish_calls; }

// Flushes stdio before ending the capture, since text still in the buffer would miss the returned
// string. GoogleTest permits one stdout capture at a time, so calls must not be nested.
template <typename Fn> std::string printed(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The position and size are in native VRAM units. The display stays in force until the next call
// or until the fixture clears g_display_set, so a case may change it between two steps.
void show_display(int x, int y, int w, int h, int disabled = 0)
{
    g_display = GpuDisplayInfo{};
    g_display.display_x = x;
    g_display.display_y = y;
    g_display.width = w;
    g_display.height = h;
    g_display.screen_height = h;
    g_display.disabled = disabled;
    g_display_set = true;
}

// Asks the renderer and not dyn_stats_copy, because the current scale, allocated scale and pending
// step are filled in by the renderer.
GlDynresStats stats()
{
    GlDynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s;
}

// A texel of the picture written straight into the hi-res surface: every texel of a block differs,
// alpha included, so a resample that takes another sample shows.
u32 pattern(int x, int y)
{
    // Up to 4x the colour holds the full coordinates: x stays below 4096 and y below 2048, so
    // their high parts fit the two halves of blue. For example, pattern(1281, 2) has red 1, green
    // 2, blue 5 and alpha 0xFF, which is 0xFF050201.
    const u32 r = static_cast<u32>(x) & 0xFFu;
    const u32 g = static_cast<u32>(y) & 0xFFu;
    const u32 b = ((static_cast<u32>(x) >> 8) | ((static_cast<u32>(y) >> 8) << 4)) & 0xFFu;
    // Because 7 is odd this is a checkerboard of x + y. Samples at even offsets have alpha 0, so a
    // resample that lands one texel off in a single direction also flips alpha.
    const u32 a = ((x * 7 + y) & 1) ? 0xFFu : 0u;
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The scale must be the one the surface is in use at, since the upload covers kW x kH times that
// scale from the corner.
void write_pattern(int scale)
{
    const int w = kW * scale;
    const int h = kH * scale;
    std::vector<u32> texels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) texels[static_cast<size_t>(y) * w + x] = pattern(x, y);
    g_gl.BindTexture(GL_TEXTURE_2D, s_hr_tex);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // The upload goes past the renderer's own tracking. Without marking all of VRAM as changed, a
    // later pack could leave out the new texels. The corners are inclusive and in native units.
    gl_rect_grow(&s_pack_dirty, 0, 0, kW - 1, kH - 1);
}

// Every native word, packed from the hi-res surface as it is now.
std::vector<u16> native_words()
{
    // Marking everything forces a fresh pack, so the words reflect the surface now and not an
    // earlier pack.
    gl_rect_grow(&s_pack_dirty, 0, 0, kW - 1, kH - 1);
    std::vector<u16> words(static_cast<size_t>(kW) * kH);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, kW, kH, words.data()), 1);
    return words;
}

// Both vectors must hold the full kW x kH words. The result is the native row of the first
// difference, or -1 when they match, so a failure tells where in VRAM to look.
int first_differing_row(const std::vector<u16> &a, const std::vector<u16> &b)
{
    for (int y = 0; y < kH; ++y)
        if (!std::equal(a.begin() + y * kW, a.begin() + (y + 1) * kW, b.begin() + y * kW)) return y;
    return -1;
}

class GlDynres : public GlTest {
protected:
    // start() hands this memory to the backend. As a fixture member it outlasts TearDown, and with
    // it the renderer's use of it.
    std::vector<u16> vram = std::vector<u16>(static_cast<size_t>(kW) * kH, 0);

    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        g_display_set = false;
        g_force_depth24 = 0;
        s_pass_active = 0;
        dyn_stats_reset();
    }
    void TearDown() override
    {
        // The thread is stopped first, as the lines below change variables it may be using.
        gl_renderer_render_thread_stop();
        s_pass_active = 0;
        g_display_set = false;
        g_force_depth24 = 0;
        // The environment belongs to the process: left set, the variable would put later cases
        // into the high-resolution window mode.
        unsetenv("PSX_GL_HIRES_WINDOW");
        GlTest::TearDown();
    }

    // The renderer at the scale with dynamic resolution wanted (or not) before init, all of VRAM
    // the drawing area; what set-up printed.
    std::string start(int scale, bool dynamic = true)
    {
        // The wish and the scale must both be set before init, which takes the ceiling and the
        // surface size from them.
        gl_renderer_set_dynamic_resolution(dynamic ? 1 : 0);
        s_req_scale = scale;
        const gl_test::Started started = gl_test::init();
        EXPECT_EQ(started.result, 1) << started.out;
        GL_BACKEND.init(vram.data());
        // This area also decides what a step keeps. Unless a case narrows it, all of VRAM counts
        // as the drawing area and its detail is carried over.
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        GL_BACKEND.set_semi_transparency(0, 0);
        gl_renderer_flush_cpu_uploads();
        return started.out;
    }

    static constexpr int kWide = 424;
    // At 4x, a 320 x 240 display drawn through a wide surface of kWide columns.
    void start_with_wide_surface()
    {
        // The order matters: the renderer must be up and the display known before the wide surface
        // is configured, and slot 0 is then made the current target.
        start(4);
        show_display(0, 0, 320, 240);
        glb_wide_configure(kWide, 52);
        glb_wide_set_target(0);
    }
};

// ---- Levels ----

TEST_F(GlDynres, WantedBeforeInitItOffersLevelsUpToTheStartScale)
{
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1) << "before init only the wish is kept";
    const std::string out = start(4);
    EXPECT_EQ(gl_test::count_of(out, "quillfern: GL dynamic resolution: levels 1x..4x (surfaces allocated at the "
                                     "level, ceiling 4x)\n"),
              1)
        << out;
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    const GlDynresStats s = stats();
    EXPECT_EQ(s.current_scale, 4);
    EXPECT_EQ(s.allocated_scale, 4);
    EXPECT_EQ(s.pending_step, 0);
}

TEST_F(GlDynres, WithoutTheWishThereIsNoCeilingAndNoStep)
{
    const std::string out = start(4, false);
    EXPECT_EQ(out.find("dynamic resolution"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    // With no ceiling both calls answer 0 and nothing is left pending, so the start scale stays.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
    EXPECT_EQ(s_hr_scale, 4);
}

TEST_F(GlDynres, LevelsAreClampedAndTheCurrentLevelChangesNothing)
{
    start(4);
    show_display(0, 0, 320, 240);
    struct Case {
        int asked, reached;
    } const cases[] = {{0, 1}, {9, 4}, {-3, 1}, {2, 2}, {3, 3}};
    u64 steps = 0;
    // The order of the table matters. From 4x the levels reached are 1, 4, 1, 2 and 3, each
    // different from the one before, so each call adds exactly one step.
    for (const Case &c : cases) {
        EXPECT_EQ(gl_renderer_step_internal_scale_now(c.asked), 1) << c.asked;
        EXPECT_EQ(s_hr_scale, c.reached) << c.asked;
        EXPECT_EQ(s_out_scale, c.reached) << c.asked;
        ++steps;
        EXPECT_EQ(stats().steps, steps) << c.asked;
    }
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1) << "the current level";
    EXPECT_EQ(stats().steps, steps) << "nothing was done";
    // Half a hi-res texel in native units less 1/64: at 3x that is about 0.1667 - 0.0156 = 0.1510.
    // The comparison is exact, so the expression has to stay in float.
    EXPECT_EQ(s_shift_hr, 0.5f / 3.0f - 1.0f / 64.0f);
    EXPECT_EQ(stats().last_from, 2);
    EXPECT_EQ(stats().last_to, 3);
}

TEST_F(GlDynres, DuringARenderPassAStepWaitsForTheNextPresentAfterThePass)
{
    start(4);
    show_display(0, 0, 320, 240);
    // Set by hand with no real pass open. The step answers 0 as a refusal would; the deferral
    // counter and the pending level tell the two apart.
    s_pass_active = 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(stats().deferred_steps, 1u);
    EXPECT_EQ(stats().pending_step, 2);
    s_pass_active = 0;
    // Presenting is what applies a waiting level, so the flag has to be cleared first or the step
    // would have to wait again.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(stats().pending_step, 0);
    EXPECT_EQ(stats().steps, 1u);
}

TEST_F(GlDynres, ARequestedLevelIsAppliedAtTheNextPresent)
{
    start(4);
    show_display(0, 0, 320, 240);
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(stats().pending_step, 2);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 2);
    // Asking for the level in use succeeds but leaves nothing waiting, so the next present has no
    // work to do.
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    EXPECT_EQ(stats().pending_step, 0) << "the current level is no step";
}

TEST_F(GlDynres, TurningItOffStepsBackToTheCeilingAtTheNextPresent)
{
    start(4);
    show_display(0, 0, 320, 240);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // The answer is the ceiling, also when switching off. The scale itself is untouched here; the
    // way back to 4x is left to the next present.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(s_hr_scale, 2);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(s_alloc_scale, 4) << "the resources and the ceiling stay";
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0) << "off";
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4) << "on again with the ceiling there";
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
}

TEST_F(GlDynres, TurningItOnLaterNeedsScaleTwoAndNoWindowOrDualMode)
{
    start(1, false);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0) << "scale 1";
    // The second start needs a fresh init, because the scale is taken there. At 3x the switch can
    // then be made on the running renderer, and the answer is the new ceiling.
    gl_renderer_shutdown();
    start(3, false);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
}

// ---- The picture ----

TEST_F(GlDynres, AStepDownKeepsTheDisplayedDetailAndDoublesTheNativeSnapshotElsewhere)
{
    start(4);
    show_display(0, 0, 320, 240);
    GL_BACKEND.set_draw_area(16, 16, 300, 200); // inside the display: one rectangle
    write_pattern(4);
    const std::vector<u16> before = native_words();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().rects_kept, 1);
    const std::vector<u32> now = gl_test::read_rgba(s_hr_fbo, 0, 0, kW * 2, kH * 2);
    long wrong_display = 0;
    long wrong_rest = 0;
    for (int y = 0; y < kH * 2; ++y)
        for (int x = 0; x < kW * 2; ++x) {
            const int px = x / 2;
            const int py = y / 2;
            const bool displayed = px < 320 && py < 240;
            // Each native texel has 4 x 4 samples before and 2 x 2 after. Texel (5, 3) belongs to
            // native (2, 1): inside the display it must equal pattern(10, 6). Outside, all four
            // texels repeat the first sample, so (1001, 3) must equal pattern(2000, 4).
            const u32 want = displayed ? pattern(px * 4 + (x % 2) * 2, py * 4 + (y % 2) * 2) : pattern(px * 4, py * 4);
            if (now[static_cast<size_t>(y) * kW * 2 + x] != want) ++(displayed ? wrong_display : wrong_rest);
        }
    EXPECT_EQ(wrong_display, 0) << "the displayed area takes the samples at offsets 0 and 2";
    EXPECT_EQ(wrong_rest, 0) << "the rest is the native snapshot doubled";
    // Kept and doubled areas alike still hold the first sample of each native texel, so the step
    // must not change a native word.
    EXPECT_EQ(first_differing_row(native_words(), before), -1);
}

TEST_F(GlDynres, TheDrawingAreaOutsideTheDisplayIsKeptAsASecondRectangle)
{
    start(4);
    show_display(0, 0, 320, 240);
    // The corners are inclusive: 512 to 831 and 256 to 495 make 320 x 240, wholly clear of the
    // display, so it cannot be merged with it.
    GL_BACKEND.set_draw_area(512, 256, 831, 495);
    write_pattern(4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().rects_kept, 2);
    const std::vector<u32> now = gl_test::read_rgba(s_hr_fbo, 512 * 2, 256 * 2, 320 * 2, 240 * 2);
    long wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // The same sampling as for a display, shifted by the area's corner: the texel at (1,
            // 0) of the read block must equal pattern(2050, 1024).
            const u32 want = pattern((512 + x / 2) * 4 + (x % 2) * 2, (256 + y / 2) * 4 + (y % 2) * 2);
            wrong += now[static_cast<size_t>(y) * 640 + x] != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlDynres, ADisabledDisplayKeepsOnlyTheDrawingAreaAndAnInvalidOneNothing)
{
    start(4);
    show_display(0, 0, 320, 240, 1);
    GL_BACKEND.set_draw_area(0, 0, 99, 99);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().rects_kept, 1);
    // The left edge, 50, lies right of the right edge, 10, so the area is empty. The display is
    // still disabled, which leaves nothing to keep, and the step succeeds all the same.
    GL_BACKEND.set_draw_area(50, 0, 10, 99);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    EXPECT_EQ(stats().rects_kept, 0);
}

TEST_F(GlDynres, ARectangleBeyondTheGpuLimitIsDroppedButTheStepHappens)
{
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    start(4);
    show_display(0, 0, 800, 480);
    // The area is 324 columns wide and passes the display's right edge at 800, so it needs a
    // rectangle of its own. At 4x the two take 3200 + 1296 = 4496 texels side by side.
    GL_BACKEND.set_draw_area(700, 0, 1023, 100);
    write_pattern(4);
    const std::vector<u16> before = native_words();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().rects_kept, 1) << "800 x 4 and 324 x 4 side by side pass 4096: only the display is kept";
    show_display(0, 0, 1100, 480);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(stats().rects_kept, 1) << "the display is cut to 1024 columns; 2048 fit and the area inside it goes";
    show_display(0, 0, 320, 240);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    // The widths count at the scale being left, not the one being entered: 320 + 1024 = 1344 at 1x
    // fits, where the same sum at 4x would be 5376.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(stats().rects_kept, 2) << "320 x 1 and 1024 x 1 fit side by side";
    EXPECT_EQ(first_differing_row(native_words(), before), -1);
}

TEST_F(GlDynres, PackingGivesTheSameNativeWordsAfterEveryStep)
{
    start(4);
    show_display(0, 0, 320, 240);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    write_pattern(4);
    const std::vector<u16> before = native_words();
    // The path takes in an uneven ratio, 2x to 3x, and passes through 1x, where only one sample
    // per native texel is left. Going up again must rebuild the surface from that without changing
    // a word.
    for (const int level : {2, 3, 1, 4}) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1) << level;
        EXPECT_EQ(first_differing_row(native_words(), before), -1) << "after the step to " << level;
    }
    EXPECT_EQ(stats().steps, 4u);
}

TEST_F(GlDynres, AfterAStepTheMaskStencilIsRebuiltWhenMaskCheckingIsOn)
{
    start(4);
    show_display(0, 0, 320, 240);
    write_pattern(4);
    GL_BACKEND.set_mask_bits(0, 1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_stencil_valid, 1);
    const std::vector<u8> st = gl_test::read_stencil(s_hr_fbo, 0, 0, 64, 64);
    const std::vector<u32> colour = gl_test::read_rgba(s_hr_fbo, 0, 0, 64, 64);
    // Bit 0 of the stencil must mirror the top bit of alpha at the same texel, which is the mask
    // bit that drawing tests against.
    for (size_t i = 0; i < st.size(); ++i) ASSERT_EQ(st[i] & 1, (colour[i] >> 31) & 1) << i;
    GL_BACKEND.set_mask_bits(0, 0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    // With checking off the rebuild is put off. The stale rectangle must then cover all of VRAM,
    // with inclusive corners, or a later rebuild would miss part of the new surface.
    EXPECT_EQ(s_stencil_valid, 0) << "rebuilt only when needed";
    EXPECT_EQ(s_stencil_stale.valid, 1);
    EXPECT_EQ(s_stencil_stale.x1, kW - 1);
    EXPECT_EQ(s_stencil_stale.y1, kH - 1);
}

TEST_F(GlDynres, AWideSurfaceIsReallocatedAtTheNewScaleWithItsContentRowsResampled)
{
    start_with_wide_surface();
    ASSERT_NE(s_wide_fbo[0], 0u);
    ASSERT_EQ(s_wide_as[0], 4);
    std::vector<u32> texels(static_cast<size_t>(kWide) * 4 * kH * 4);
    for (int y = 0; y < kH * 4; ++y)
        for (int x = 0; x < kWide * 4; ++x) texels[static_cast<size_t>(y) * kWide * 4 + x] = pattern(x, y);
    g_gl.BindTexture(GL_TEXTURE_2D, s_wide_tex[0]);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWide * 4, kH * 4, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // The upload above does not go through the renderer's row tracking, so the content rows are
    // set by hand. The end is exclusive: 16 to 256 is 240 rows.
    s_dyn_wide_y0[0] = 16;
    s_dyn_wide_y1[0] = 256;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_wide_as[0], 2);
    EXPECT_EQ(stats().wide_reallocs, 1u);
    EXPECT_EQ(g_gl_wide_cur, s_wide_fbo[0]) << "the current target follows its surface";
    // Only the content rows are compared: native row 16 is row 32 at 2x, and 240 rows become 480.
    // The row after it, the second sample of native row 16, must come from row 16 x 4 + 2 = 66 of
    // the old surface.
    const std::vector<u32> now = gl_test::read_rgba(s_wide_fbo[0], 0, 16 * 2, kWide * 2, 240 * 2);
    long wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < kWide * 2; ++x)
            wrong += now[static_cast<size_t>(y) * kWide * 2 + x] !=
                     pattern((x / 2) * 4 + (x % 2) * 2, (16 + y / 2) * 4 + (y % 2) * 2);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(s_wst_x0[0], 0);
    EXPECT_EQ(s_wst_y0[0], 0);
    EXPECT_GE(s_wst_x1[0], kWide);
    EXPECT_EQ(s_wst_y1[0], kH);
}

// ---- Surfaces set aside for a step back ----

bool texture_exists(GLuint tex)
{
    using IsTexture = GLboolean(APIENTRY *)(GLuint);
    // A missing entry point answers false, the same as a deleted texture, so the positive checks
    // fail if it cannot be loaded. The GL context has to be current.
    const auto is_texture = reinterpret_cast<IsTexture>(SDL_GL_GetProcAddress("glIsTexture"));
    return is_texture && is_texture(tex) == GL_TRUE;
}

std::vector<float> read_depth(GLuint fbo, int x, int y, int w, int h)
{
    std::vector<float> values(static_cast<size_t>(w) * h);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    g_gl.ReadPixels(x, y, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    return values;
}

// Depth 0.25, stencil 0x55 and colour 0x11223344 over a whole surface.
void dirty_surface(GLuint fbo)
{
    using ClearDepth = void(APIENTRY *)(GLdouble);
    // The return type must be void for the ASSERT below, which on failure leaves this helper only
    // and not the calling case.
    const auto clear_depth = reinterpret_cast<ClearDepth>(SDL_GL_GetProcAddress("glClearDepth"));
    ASSERT_NE(clear_depth, nullptr);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    // A clear obeys the scissor box and the stencil write mask. Either one left over from drawing
    // would spare part of the surface.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(0x55);
    clear_depth(0.25);
    // Red is the lowest byte when a texel is read as a u32, so the components go in from 0x44 up
    // to 0x11.
    g_gl.ClearColor(0x44 / 255.0f, 0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Clear values are state of the whole context. Left dirty, they would be used by any later
    // clear that does not set its own.
    g_gl.ClearStencil(0);
    clear_depth(1.0);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// One budget and its outcome. The flag covers the hi-res and the wide surface alike, as both are
// either kept for the way back or freed.
struct SpareCase {
    const char *name;
    u64 budget_mib; // 0 = no budget
    bool set_aside; // the 4x surfaces outlive the step to 2x
};

TEST_F(GlDynres, AStepBackTakesTheSurfacesTheStepBeforeSetAsideWhenTheBudgetAllows)
{
    // 4x and 2x together take (16 + 4) x 4 MiB = 80 MiB.
    const SpareCase cases[] = {{"no budget", 0, true}, {"both fit", 80, true}, {"only one fits", 79, false}};
    for (const SpareCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(4);
        // Set after start(), so it does not limit the first allocation. Wide surfaces exist too
        // when 80 MiB is said to suffice, so only the hi-res pair is weighed.
        s_vram_budget = c.budget_mib * 1024ull * 1024ull;
        show_display(0, 0, 320, 240);
        glb_wide_configure(424, 52);
        glb_wide_set_target(0);
        write_pattern(4);
        const std::vector<u16> before = native_words();
        const GLuint hr_4x = s_hr_tex;
        const GLuint wide_4x = s_wide_tex[0];
        ASSERT_NE(wide_4x, 0u);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        EXPECT_EQ(texture_exists(hr_4x), c.set_aside);
        EXPECT_EQ(texture_exists(wide_4x), c.set_aside);
        // Taken between the steps, so the difference counts only framebuffers made on the way
        // back: none when the old wide surface is reused, one when it is built anew.
        const u64 creates = s_cw_fbo_creates;
        ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
        EXPECT_EQ(s_hr_tex == hr_4x, c.set_aside);
        EXPECT_EQ(s_cw_fbo_creates - creates, c.set_aside ? 0u : 1u) << "a wide surface made anew";
        EXPECT_EQ(s_hr_alloc, 4);
        // Both steps count as a change of surface, including one that merely takes back a surface
        // set aside.
        EXPECT_EQ(stats().hr_reallocs, 2u);
        EXPECT_EQ(first_differing_row(native_words(), before), -1);
        // SetUp runs once for the whole table, so each round must undo its own start and zero the
        // counters, or the next round's totals would be off.
        glb_wide_configure(0, 0);
        gl_renderer_shutdown();
        dyn_stats_reset();
    }
}

TEST_F(GlDynres, TurnedOffAndBackAtTheCeilingItKeepsNoSurfaceAside)
{
    start(4);
    show_display(0, 0, 320, 240);
    glb_wide_configure(424, 52);
    glb_wide_set_target(0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const GLuint hr_2x = s_hr_tex;
    const GLuint wide_2x = s_wide_tex[0];
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_TRUE(texture_exists(hr_2x)) << "still on: set aside for the next step down";
    EXPECT_TRUE(texture_exists(wide_2x));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    gl_renderer_set_dynamic_resolution(0);
    // The names are read again, because the surfaces in use after this second step down are the
    // ones that must be gone at the end.
    const GLuint hr_2x_again = s_hr_tex;
    const GLuint wide_2x_again = s_wide_tex[0];
    // This present steps back to 4x with the feature already off. No step down can follow, so the
    // 2x surfaces are freed and not set aside as they were above.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ASSERT_EQ(s_hr_scale, 4);
    EXPECT_FALSE(texture_exists(hr_2x_again));
    EXPECT_FALSE(texture_exists(wide_2x_again));
    glb_wide_configure(0, 0);
}

TEST_F(GlDynres, ASurfaceTakenBackStartsAsANewOneWould)
{
    start_with_wide_surface();
    write_pattern(4);
    const std::vector<u16> before = native_words();
    dirty_surface(s_hr_fbo);
    // Only the colour is put back, so the hi-res surface goes aside with a dirty depth and
    // stencil. The wide surface below stays dirty in colour as well.
    write_pattern(4);
    dirty_surface(s_wide_fbo[0]);
    s_dyn_wide_y0[0] = 16;
    s_dyn_wide_y1[0] = 256;
    const GLuint hr_4x = s_hr_tex;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    ASSERT_EQ(s_hr_tex, hr_4x) << "the 4x surface was taken back";
    const std::vector<float> depth = read_depth(s_hr_fbo, 0, 0, kW * 4, kH * 4);
    // A reused surface must look freshly cleared, with depth 1.0 and stencil 0 throughout. A
    // leftover 0.25 or 0x55 would upset later depth or mask tests.
    EXPECT_EQ(std::count(depth.begin(), depth.end(), 1.0f), static_cast<long>(depth.size()));
    const std::vector<u8> stencil = gl_test::read_stencil(s_hr_fbo, 0, 0, kW * 4, kH * 4);
    EXPECT_EQ(std::count(stencil.begin(), stencil.end(), u8{0}), static_cast<long>(stencil.size()));
    EXPECT_EQ(first_differing_row(native_words(), before), -1);
    // Outside the content rows the wide surface is as new: all zero.
    const std::vector<u32> outside = gl_test::read_rgba(s_wide_fbo[0], 0, 256 * 4, kWide * 4, (kH - 256) * 4);
    EXPECT_EQ(std::count(outside.begin(), outside.end(), 0u), static_cast<long>(outside.size()));
    // The content was one flat colour, so resampling down and up cannot alter it, and an exact
    // comparison is possible.
    const std::vector<u32> inside = gl_test::read_rgba(s_wide_fbo[0], 0, 16 * 4, kWide * 4, 240 * 4);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), 0x11223344u), static_cast<long>(inside.size()))
        << "the content rows came back through 2x";
    const std::vector<u8> wide_stencil = gl_test::read_stencil(s_wide_fbo[0], 0, 0, kWide * 4, kH * 4);
    EXPECT_EQ(std::count(wide_stencil.begin(), wide_stencil.end(), u8{0}), static_cast<long>(wide_stencil.size()));
    glb_wide_configure(0, 0);
}

// ---- Surfaces that cannot be had ----

TEST_F(GlDynres, AStepUpWhoseSurfaceCannotBeHadIsRefused)
{
    start(4);
    show_display(0, 0, 320, 240);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // Set after the step down, which still needs its 2x surface. From here on a surface of 3x or
    // more cannot be had.
    gl_test_fail_hires_from(3);
    int result = -1;
    const std::string out = printed([&] { result = gl_renderer_step_internal_scale_now(4); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "quillfern: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n");
    EXPECT_EQ(s_hr_scale, 2);
    // Scale and allocation both have to stay at 2x: a refused step leaves the old surface in use.
    EXPECT_EQ(s_hr_alloc, 2);
    EXPECT_EQ(stats().refused_steps, 1u);
}

TEST_F(GlDynres, AStepDownWhoseSurfaceCannotBeHadUsesTheLargerOne)
{
    start(4);
    show_display(0, 0, 320, 240);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    write_pattern(4);
    const std::vector<u16> before = native_words();
    gl_test_fail_hires_from(2);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_hr_scale, 2);
    // The scale in use and the scale the surface was made for may differ. Drawing then fills only
    // the 2x part of the 4x surface, so code that needs the real size must go by s_hr_alloc.
    EXPECT_EQ(s_hr_alloc, 4) << "the 4x surface stays";
    EXPECT_EQ(stats().hr_reallocs, 0u);
    // Texel (640, 480) at 2x is native (320, 240), the first one past the display's corner, so the
    // doubled native snapshot is expected. The texel three to its right must equal pattern(1284,
    // 960).
    const std::vector<u32> now = gl_test::read_rgba(s_hr_fbo, 640, 480, 64, 64); // outside the display
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(now[static_cast<size_t>(y) * 64 + x], pattern((320 + x / 2) * 4, (240 + y / 2) * 4)) << x << "," << y;
    EXPECT_EQ(first_differing_row(native_words(), before), -1);
}

TEST_F(GlDynres, StepsAreRefusedAndCountedWithoutALivePipeline)
{
    // No start() was made, so dyn_apply itself has to notice the missing pipeline and count the
    // refusal.
    EXPECT_EQ(dyn_apply(2), 0);
    EXPECT_EQ(stats().refused_steps, 1u);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
}

// ---- Live changes ----

TEST_F(GlDynres, ALiveChangeIsRefusedWhereTheScaleCannotChange)
{
    EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 0) << "no context";
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
    // The mode is chosen during init, so the variable must be set before start() and removed
    // before the next one.
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    start(2, false);
    ASSERT_EQ(s_hiw, 1);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0) << "high-resolution window";
    gl_renderer_shutdown();
    unsetenv("PSX_GL_HIRES_WINDOW");
    gl_renderer_set_cpu_auth_dual(1);
    start(2, false);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0) << "dual mode";
    gl_renderer_shutdown();
    gl_renderer_set_cpu_auth_dual(0);
    // With both modes off the same scale is capable, which shows that the refusals above came from
    // the modes. The render pass is then the only obstacle left.
    start(2, false);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
    s_pass_active = 1;
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 0) << "render pass";
    s_pass_active = 0;
    EXPECT_EQ(s_hr_scale, 2);
}

TEST_F(GlDynres, ALiveChangeFitsTheLimitAndMayPassTheStartScale)
{
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    start(2, false);
    show_display(0, 0, 320, 240);
    // The limit of 4096 over 1024 columns gives 4. The wanted scale, the allocation and the render
    // thread's copy of the scale must all follow, although the start was at 2x.
    EXPECT_EQ(gl_renderer_set_internal_scale_live(40), 4) << "40 is 32, then fitted to 4096";
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(s_req_scale, 4);
    EXPECT_EQ(s_rthm_scale, 4);
    EXPECT_EQ(s_alloc_scale, 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0) << "dynamic resolution stays off";
    EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
    EXPECT_EQ(s_hr_scale, 1);
}

TEST_F(GlDynres, AFailedLiveChangePutsThePreviousCeilingBack)
{
    start(2);
    show_display(0, 0, 320, 240);
    // A live change to 4x has to lift the ceiling of 2x to be possible at all. When the surface
    // then fails, a ceiling left at 4x would offer levels that were never reached.
    gl_test_fail_hires_from(3);
    int result = -1;
    printed([&] { result = gl_renderer_set_internal_scale_live(4); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s_alloc_scale, 2);
    EXPECT_EQ(s_hr_scale, 2);
}

// ---- The render thread ----

class GlDynresThreaded : public GlDynres {
protected:
    void TearDown() override
    {
        // The thread goes before the backend is switched, so that it is not still running commands
        // while the software backend takes over.
        gl_renderer_render_thread_stop();
        printed([] { gr_set_backend(GR_SOFTWARE); });
        GlDynres::TearDown();
    }

    void start_threaded(int scale)
    {
        // Takes the way through the public calls and not start(): the context first, then the
        // backend, then the GPU state, and last the thread, which needs all three. VRAM here is
        // the GPU's own and not the fixture's vector.
        gl_renderer_set_dynamic_resolution(1);
        s_req_scale = scale;
        int ok = 0;
        printed([&] {
            ok = gl_renderer_init_context(gl_test::window());
            gr_set_backend(GR_OPENGL);
        });
        ASSERT_EQ(ok, 1);
        gpu_init();
        int on = 0;
        printed([&] { on = gl_renderer_render_thread_start(2); });
        ASSERT_EQ(on, 1);
    }

    // Counts committed records, which tells a step handed to the render thread, one more, from a
    // step run directly, none.
    static u64 records()
    {
        RtStats st{};
        rt_get_stats(&st);
        return st.records_committed;
    }
};

TEST_F(GlDynresThreaded, ALevelIsRecordedOnceAndReadersSeeItOnItsWay)
{
    start_threaded(4);
    show_display(0, 0, 320, 240);
    const u64 before = records();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(records(), before + 1);
    // The repeat is compared with the level last recorded and not with s_hr_scale, which the
    // render thread may not have changed yet. Otherwise each call before the change would add
    // another record.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    EXPECT_EQ(records(), before + 1) << "already on its way";
    EXPECT_FALSE(rt_held());
    // Read before any sync: the level on its way is reported as current, so a caller does not ask
    // for it again.
    const GlDynresStats s = stats();
    EXPECT_EQ(s.current_scale, 2);
    EXPECT_EQ(s.allocated_scale, 4);
    EXPECT_EQ(s.pending_step, 0);
    // The variable below belongs to the render thread until this returns; reading it sooner would
    // be a race.
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_hr_scale, 2) << "the render thread applied it";
    EXPECT_EQ(stats().steps, 1u);
}

TEST_F(GlDynresThreaded, WithATwentyFourBitDisplayTheStepRunsDirectly)
{
    start_threaded(4);
    show_display(0, 0, 320, 240);
    g_force_depth24 = 1;
    const u64 before = records();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    EXPECT_EQ(records(), before);
    // The calling thread has taken the pipeline over, so the step is done when the call returns
    // and s_hr_scale can be read without a sync. The acquire event names the reason.
    EXPECT_TRUE(rt_held());
    RtAcquireEvent e{};
    ASSERT_EQ(rt_acquire_events(&e, 1), 1);
    EXPECT_STREQ(e.name, "depth24");
    EXPECT_EQ(s_hr_scale, 3);
}

// A script in frames with a step after some of them, run directly or through the render thread:
// the CPU copy, the hi-res surface and the rectangles the last step kept.
struct StepRun {
    stream_check::Image vram;
    std::vector<u32> surface;
    s32 rects = -1;
};

StepRun run_with_steps(const stream_check::Commands &commands, bool threaded)
{
    gl_renderer_set_dynamic_resolution(1);
    s_req_scale = 4;
    int ok = 0;
    printed([&] {
        ok = gl_renderer_init_context(gl_test::window());
        gr_set_backend(GR_OPENGL);
    });
    EXPECT_EQ(ok, 1);
    gpu_init();
    if (threaded) printed([] { EXPECT_EQ(gl_renderer_render_thread_start(3), 1); });
    // A level of 0 means no step after that frame, so some frames are drawn at a scale already
    // settled.
    const int levels[] = {2, 0, 3, 1, 0, 4, 2};
    // At least one command per frame, or a script of fewer than seven would give 0 and the loop
    // would not end. With 100 commands the frames hold 14, the eighth holds the last 2, and the
    // level table starts over at 2x.
    const size_t k = std::max<size_t>(1, commands.size() / 7);
    int frame = 0;
    for (size_t at = 0; at < commands.size(); at += k, ++frame) {
        const size_t end = std::min(commands.size(), at + k);
        gpu_script::run(stream_check::Commands(commands.begin() + static_cast<long>(at),
                                               commands.begin() + static_cast<long>(end)));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        // The step falls between the present and the frame boundary in both runs, so the same
        // commands are drawn at the same scale whether or not a thread is running.
        if (levels[frame % 7]) gl_renderer_step_internal_scale_now(levels[frame % 7]);
        gl_renderer_render_thread_frame_boundary();
    }
    // Brings the drawn picture back into the CPU copy, which is read next.
    gl_renderer_sync_cpu();
    StepRun run;
    run.vram.assign(gpu_get_vram(), gpu_get_vram() + static_cast<size_t>(kW) * kH);
    // The surface and its scale are read on this thread, so the render thread must have finished
    // and let go of the context.
    gl_renderer_render_thread_stop();
    run.surface = gl_test::read_rgba(s_hr_fbo, 0, 0, kW * s_hr_scale, kH * s_hr_scale);
    run.rects = stats().rects_kept;
    // Ends the run's pipeline so that the second run starts from a fresh init and takes nothing
    // over from the first.
    gl_renderer_shutdown();
    printed([] { gr_set_backend(GR_SOFTWARE); });
    return run;
}

TEST_F(GlDynres, StepsRecordedForTheRenderThreadGiveWhatDirectStepsGive)
{
    for (const char *name : {"flat_triangles", "gouraud", "tex_triangles", "copies"}) {
        const stream_check::Commands commands =
            stream_check::load(std::string(PSX_SOURCE_DIR) + "/tests/gl/scripts/" + name + ".gpu");
        const StepRun direct = run_with_steps(commands, false);
        const StepRun threaded = run_with_steps(commands, true);
        const stream_check::Comparison diff = stream_check::compare(threaded.vram, direct.vram);
        EXPECT_EQ(diff.count, 0u) << name << ": " << stream_check::describe(diff);
        // The size is checked on its own, as it tells a different final scale from different
        // texels.
        EXPECT_EQ(threaded.surface.size(), direct.surface.size()) << name;
        EXPECT_TRUE(threaded.surface == direct.surface) << name << ": the hi-res surfaces differ";
        EXPECT_EQ(threaded.rects, direct.rects) << name;
    }
}

// ---- The report ----

TEST_F(GlDynres, TheReportHasTwentyOneWordsInOrder)
{
    // Readers may take the report as 21 plain words, so these offsets are fixed: a field inserted
    // or moved stops the build here.
    static_assert(sizeof(GlScaleInfo) == 21 * sizeof(s32));
    static_assert(offsetof(GlScaleInfo, max_scale) == 2 * sizeof(s32));
    static_assert(offsetof(GlScaleInfo, fbo_w) == 7 * sizeof(s32));
    static_assert(offsetof(GlScaleInfo, windowed) == 12 * sizeof(s32));
    static_assert(offsetof(GlScaleInfo, hires_window_mib) == 19 * sizeof(s32));
    static_assert(offsetof(GlScaleInfo, alloc_scale) == 20 * sizeof(s32));
    GlScaleInfo info;
    // The filler makes a word that was never written show up as 0x55555555, also when the call
    // fails.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(gl_renderer_scale_info(&info), 0) << "no pipeline";
    EXPECT_EQ(info.output_scale, 0);
    EXPECT_EQ(info.fbo_w, 0);
    EXPECT_EQ(info.hr_scale, 0);
    EXPECT_EQ(info.alloc_scale, 0);
    EXPECT_EQ(info.window_w, 0) << "zeroed first";
}

TEST_F(GlDynres, WithALimitOf8192TheReportOffersTheWindowsReach)
{
    setenv("PSX_GL_MAX_DIM", "8192", 1);
    setenv("PSX_GL_VRAM_BUDGET_MB", "0", 1);
    start(2);
    GlScaleInfo info;
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    int win_w = 0, win_h = 0;
    SDL_GetWindowSizeInPixels(gl_test::window(), &win_w, &win_h);
    // The framebuffer is 1024 x 2 by 512 x 2. The highest scale is 16, although a surface of all
    // 1024 columns would reach the limit of 8192 at 8x. The window's size is asked from SDL, as
    // its pixels may differ from the size requested.
    const s32 want[21] = {2, 2, 16, 8192, 0, 0, 0, 2048, 1024, win_w, win_h, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    s32 got[21];
    std::memcpy(got, &info, sizeof got);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(got[i], want[i]) << "word " << i;
}

TEST_F(GlDynres, TheReportDescribesTheHighResolutionWindow)
{
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    start(4, false);
    ASSERT_EQ(s_hiw, 1);
    // The window is placed by what is presented, so its position and size can be checked only
    // after a present.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.windowed, 1);
    EXPECT_EQ(info.hr_scale, 1);
    EXPECT_EQ(info.output_scale, 4);
    EXPECT_EQ(info.hires_window_tiles, 1);
    EXPECT_EQ(info.hires_window_x, 0);
    EXPECT_EQ(info.hires_window_w, 320);
    EXPECT_EQ(info.hires_fbo_w, 320 * 4);
    EXPECT_EQ(info.hires_fbo_h, 512 * 4);
    // The product is 20971520 bytes, which gives 20 MiB. VRAM itself stays at 1x in this mode,
    // while the output scale is 4.
    EXPECT_EQ(info.hires_window_mib, 320 * 16 * 4096 / (1024 * 1024));
}

// ---- The ledger ----

u64 g_fake_ticks = 0;
// Each reading is 10 later than the last, so two readings around a swap are at least 10 apart
// however fast the real swap is.
u64 fake_counter() { return g_fake_ticks += 10; }

TEST_F(GlDynres, SwapsAddToTheLedgerOnlyWhileDynamicResolutionIsOn)
{
    start(2);
    gl_swap_set_clock(fake_counter, 1000);
    u64 before[GL_HOST_LEDGER_WORDS];
    gl_renderer_host_ledger(before);
    gl_swap_now();
    u64 after[GL_HOST_LEDGER_WORDS];
    gl_renderer_host_ledger(after);
    EXPECT_EQ(after[GL_LEDGER_SWAPS], before[GL_LEDGER_SWAPS] + 1);
    EXPECT_GE(after[GL_LEDGER_SWAP], before[GL_LEDGER_SWAP] + 10) << "the counter ticks around the swap";
    gl_renderer_set_dynamic_resolution(0);
    // The clock still runs for this swap, so unchanged totals show that the ledger is skipped and
    // not that no time passed.
    gl_swap_now();
    u64 off[GL_HOST_LEDGER_WORDS];
    gl_renderer_host_ledger(off);
    // The real clock is put back before the last checks, since the fake one would otherwise stay
    // in place for later cases.
    gl_swap_set_clock(nullptr, 0);
    EXPECT_EQ(off[GL_LEDGER_SWAPS], after[GL_LEDGER_SWAPS]);
    EXPECT_EQ(off[GL_LEDGER_SWAP], after[GL_LEDGER_SWAP]);
}

// ---- Timing ----

TEST_F(GlDynres, TheTimingLineAndGpuFinishesOnlyWhenAskedFor)
{
    const char *v = std::getenv("PSX_DYNRES_TIMING");
    // Unset, empty or starting with 0 means off. The case adapts to the environment it is run in,
    // so either setting has its own expectation below.
    const bool timed = v && v[0] && v[0] != '0';
    start(4);
    show_display(0, 0, 320, 240);
    PFNGLFINISHPROC real_finish = g_gl.Finish;
    // Installed after start(), so that finishes during set-up are not counted, and taken out again
    // before the first check.
    g_gl.Finish = counting_finish;
    g_finish_calls = 0;
    const std::string out = printed([] { gl_renderer_step_internal_scale_now(2); });
    g_gl.Finish = real_finish;
    EXPECT_EQ(s_hr_scale, 2);
    // Searching backwards from position 0 can match only at the start, so the line has to come
    // first in the output.
    const bool line = out.rfind("quillfern: dynamic resolution 4x -> 2x in ", 0) == 0 &&
                      out.find(" ms (drain ") != std::string::npos && out.find(", 1x+rects ") != std::string::npos &&
                      out.find(", reseed ") != std::string::npos && out.find(", rects back ") != std::string::npos &&
                      out.find(", wide ") != std::string::npos;
    EXPECT_EQ(line, timed) << out;
    if (timed)
        EXPECT_GE(g_finish_calls, 5);
    else
        EXPECT_EQ(g_finish_calls, 0);
}

} // namespace
