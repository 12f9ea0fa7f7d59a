// Pass generations: the image budget and the plan's cap, planning on an injected clock and its
// budget share, opening and adding by anchor, matching a shown frame (and expiry), promotion,
// presents at their phases and dumps, on Mesa's llvmpipe under Xvfb where GL is needed. The link
// wraps the render-pass availability (ready), the guest cycle count, the window swap and the VR
// layer's session question.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "core/psx_video_timing.h"
#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_present.h"
#include "gl/gpu_gl_renderer.h"
#include "host/frame_pacing.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

namespace {

// The guest clock that the wrapped cycle query returns. A test sets it before opening a generation
// and again before matching a flip, and so decides how old the slot looks.
u64 s_cycle = 0;
int s_swaps = 0;
// Host time in ticks. The tests install this clock with a frequency of 1,000,000, so one tick is a
// microsecond and 1,000 ticks are a millisecond in the plan's diagnostics.
u64 s_now = 0;

// Each reading moves the clock on by one tick, so code that polls until a deadline gets there
// without real time passing. Expected times therefore need a few ticks of slack.
u64 fake_counter(void *) { return s_now++; }
// Microseconds are added to the ticks unscaled, which is right only while the clock's frequency is
// 1,000,000.
void fake_sleep(void *, u64 us) { s_now += us; }

} // namespace

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
u64 __wrap_psx_get_cycle_count(void) { return s_cycle; }
// Counts the swap instead of performing it, so the tests read the number of presents from s_swaps.
void __wrap_psx_sdl_gl_swap_window(SDL_Window *) { ++s_swaps; }
int __wrap_psx_openxr_session_active(void) { return 0; }
}

namespace {

// Red is in the lowest byte and alpha is full, the layout in which read_rgba returns a pixel, so
// painted and read colours compare directly.
u32 rgba(u8 r, u8 g, u8 b) { return r | static_cast<u32>(g) << 8 | static_cast<u32>(b) << 16 | 0xFF000000u; }

// Puts the shared blending and generation globals back to a start state. The diagnostic counters
// are not reset, which is why tests compare them with a reading taken beforehand. The host time
// s_now and the capture size are not touched either, so a test that depends on them sets them
// itself.
void reset_state()
{
    s_interp_on = s_interp_suspended = s_interp_valid = s_interp_hold = s_interp_blend_mode = 0;
    s_interp_source_hz = s_interp_target_hz = 0.0;
    s_interp_idle_ticks = s_interp_present_ticks = 0;
    s_interp_present_cost = 0.0;
    s_interp_vr_gate = 0;
    present_blend_history_reset();
    // This clears the bookkeeping of each slot but not its textures, which are held apart in
    // s_pgen_tex.
    for (GlPassGeneration &g : s_pgen) g = GlPassGeneration{};
    s_pgen_current = s_pgen_write = -1;
    s_pgen_intervals = 0;
    s_pgen_flip_shown = 0;
    s_pgen_cost = RenderPassCostModel{};
    s_pgen_cost_w = s_pgen_cost_h = 0;
    s_pass_allocs = s_pass_allocs_begin = 0;
    s_cycle = 0;
    s_swaps = 0;
}

// A schedule as blending leaves it after a 60 -> 144 phase begun at 100,000 on a 10^6 clock.
void schedule_60_to_144()
{
    s_interp_source_hz = 60.0;
    s_interp_target_hz = 144.0;
    // In ticks, 1,000,000 / 60 is 16,666.67 and 1,000,000 / 144 is 6,944.44. The next present is
    // thus at 106,944.44 and the window ends at 116,666.67, which leaves room for two presents, at
    // 6,944 and 13,889 ticks into it.
    s_interp_schedule = FrameInterpolationSchedule{116666.67, 106944.44, 100000.0, 116666.67, 6944.44, 0.0, 1.0};
}

// Planning is arithmetic on globals and the host clock, so this fixture starts no GL context. The
// wrapped availability answers ready in its place.
class PassPlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come before the schedule is set, because it zeroes the source and
        // target rates that the schedule helper fills in.
        reset_state();
        const PsxHostClock clock{fake_counter, 1000000, fake_sleep, nullptr};
        psx_host_clock_set(&clock);
        schedule_60_to_144();
    }
    void TearDown() override
    {
        psx_host_clock_set(nullptr);
        reset_state();
    }
    // One plan at a capture size after a guest frame interval, with a known cost of 100 ticks.
    u32 plan_at(int w, int h, u32 *wanted = nullptr)
    {
        s_interp_w = w;
        s_interp_h = h;
        s_pgen_cost = RenderPassCostModel{100.0, {100.0, 100.0, 100.0}, 3, 0, 0, 0, 0.0};
        // The cost is recorded for the same size as the capture, so that the plan meets a known
        // cost for the picture it is asked about.
        s_pgen_cost_w = w;
        s_pgen_cost_h = h;
        // Ten milliseconds idle against 0.1 ms per pass leaves time to spare, so in the size tests
        // the image cap decides the answer and not the time budget.
        s_interp_idle_ticks = 10000;
        // An interval must begin before each plan: a second plan within the same interval answers
        // 0.
        pass_gen_interval_begins();
        u32 phases[16] = {};
        return gl_renderer_pass_plan(1, 0, phases, 16, wanted);
    }
};

// 256 MiB over three slots is 89,478,485 bytes each, or 22,369,621 pixels of four bytes. A 3840 x
// 2160 image has 8,294,400 pixels, so two fit; 640 x 480 would fit 72 times and is held to 17;
// 4096 x 2731 fits once, missing a second image by 2,731 pixels.
TEST(PassGenBudget, AQuarterGigabyteForThreeSlotsAtMost17Images)
{
    EXPECT_EQ(pass_gen_image_budget(3840, 2160), 2u);
    EXPECT_EQ(pass_gen_image_budget(640, 480), 17u);
    EXPECT_EQ(pass_gen_image_budget(4096, 2731), 1u);
}

// A slot's first image is the frame itself, so the passes planned are at most the image budget
// less one. The wanted count is reported before that cap and stays 2 at 4K, where one pass is
// planned.
TEST_F(PassPlan, TheCapIsOnePassAt4kAndNoneAboveElevenMillionPixels)
{
    u32 wanted = 0;
    EXPECT_EQ(plan_at(320, 240, &wanted), 2u) << "the presents at 0.417 and 0.833 of the window";
    EXPECT_EQ(wanted, 2u);
    EXPECT_EQ(plan_at(3840, 2160, &wanted), 1u);
    EXPECT_EQ(wanted, 2u);
    // Two images of this size take 22,364,160 pixels, just under a slot's 22,369,621. The size on
    // the next line needs 22,372,352 for two and so leaves no image for a pass.
    EXPECT_EQ(plan_at(3640, 3072), 1u) << "11,182,080 pixels: two images, one pass";
    EXPECT_EQ(plan_at(4096, 2731), 0u) << "11,186,176 pixels: one image";
}

TEST_F(PassPlan, PlanningTwiceWithoutAGuestFrameIntervalAnswers0)
{
    EXPECT_EQ(plan_at(320, 240), 2u);
    u32 phases[16] = {};
    // Starts at a value the plan would not give, which shows that a refused plan writes 0 here and
    // does not leave the variable alone.
    u32 wanted = 9;
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
}

TEST_F(PassPlan, TheBudgetShareIsTheEnvironmentsBetween5And100Else80)
{
    // Spare = 10,000 idle + 2,000 presenting - 2 x 500 (the present cost) = 11,000 ticks, and no
    // prior pass time: the budget is the share of 11 ms.
    const char *v = std::getenv("PSX_RENDER_PASS_BUDGET");
    // A missing variable or text that is not a number gives 0, which is outside 5 to 100 and so
    // selects the default share of 0.8. The expectation follows the variable, so the test holds
    // for whatever value the process was started with.
    const int n = v ? std::atoi(v) : 0;
    const double share = n >= 5 && n <= 100 ? n / 100.0 : 0.8;
    // Set before plan_at, which fills in the idle time and the cost but leaves these two values
    // alone.
    s_interp_present_ticks = 2000;
    s_interp_present_cost = 500.0;
    plan_at(320, 240);
    GlPassPlanDiag d{};
    gl_renderer_pass_plan_diag(&d);
    // With the default share this is 11.0 x 0.8 = 8.8 ms.
    EXPECT_DOUBLE_EQ(d.budget_ms, 11.0 * share);
    EXPECT_DOUBLE_EQ(d.idle_ms, 10.0);
    EXPECT_DOUBLE_EQ(d.present_ms, 2.0);
    EXPECT_DOUBLE_EQ(d.present_reserve_ms, 1.0);
    EXPECT_DOUBLE_EQ(d.spare_ms, 11.0);
    EXPECT_DOUBLE_EQ(d.cost_ms, 0.1);
    EXPECT_NEAR(d.frame_ms, 16.6667, 1e-3);
    EXPECT_EQ(d.wanted, 2u);
    EXPECT_EQ(d.planned, 2u);
}

// The model is written out here because plan_at would store one that is not due. The two differ in
// the sixth value, 1 here and 0 there. The old estimate is then dropped, so the plan allows one
// pass although two are wanted, and the reported cost is 0.
TEST_F(PassPlan, AModelDueForReWarmingPlansAgainWithoutAnEstimate)
{
    GlPassDiag before{};
    gl_renderer_pass_diag(&before);
    s_interp_w = 320;
    s_interp_h = 240;
    s_pgen_cost = RenderPassCostModel{100.0, {100.0, 100.0, 100.0}, 3, 0, 0, 1, 0.0};
    s_pgen_cost_w = 320;
    s_pgen_cost_h = 240;
    s_interp_idle_ticks = 10000;
    pass_gen_interval_begins();
    u32 phases[16] = {};
    u32 wanted = 0;
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 1u) << "an unknown cost affords one pass";
    EXPECT_EQ(wanted, 2u);
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.cost_rewarms, before.cost_rewarms + 1);
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    EXPECT_EQ(p.cost_ms, 0.0);
}

// The reset left the idle and presenting ticks at 0 and this test does not raise them, so there is
// no spare time. The wanted count is still worked out, which tells this refusal from a plan asked
// twice in an interval.
TEST_F(PassPlan, APlanWithoutBudgetIsAZeroCreditRefusal)
{
    s_interp_w = 320;
    s_interp_h = 240;
    pass_gen_interval_begins();
    GlPassPlanDiag before{};
    gl_renderer_pass_plan_diag(&before);
    u32 phases[16] = {};
    u32 wanted = 0;
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u) << "nothing idle, nothing spare";
    EXPECT_EQ(wanted, 2u);
    GlPassPlanDiag d{};
    gl_renderer_pass_plan_diag(&d);
    EXPECT_EQ(d.zero_credit_refusals, before.zero_credit_refusals + 1);
}

// ---- On the GL harness ----

class PassGen : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function only, so the derived one must check
        // for it before it uses GL.
        if (IsSkipped()) return;
        reset_state();
        cpu_.assign(1024u * 512u, 0);
        // The window gets the size of the picture the tests use, and gets it before the renderer
        // starts.
        SDL_SetWindowSize(gl_test::window(), 64, 48);
        const gl_test::Started started = gl_test::init();
        ASSERT_EQ(started.result, 1) << started.out;
        GL_BACKEND.init(cpu_.data());
    }
    void TearDown() override
    {
        psx_host_clock_set(nullptr);
        // The framebuffer belongs to the context, so it is deleted before the base TearDown. After
        // a skipped test there may be no context, hence the check.
        if (s_ctx && probe_fbo_) g_gl.DeleteFramebuffers(1, &probe_fbo_);
        probe_fbo_ = 0;
        GlTest::TearDown();
        reset_state();
        // cpu_ is destroyed with the fixture, so the global VRAM pointer must not go on pointing
        // into it.
        s_vram = nullptr;
    }
    // The whole hi-res picture in one colour.
    void paint(u32 colour)
    {
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
        // A clear is limited by the scissor, so one left on by the renderer would paint part of
        // the picture only.
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ClearColor((colour & 0xFF) / 255.0f, (colour >> 8 & 0xFF) / 255.0f, (colour >> 16 & 0xFF) / 255.0f, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
    }
    // Reads one pixel of a generation's image through a framebuffer that is made on first use and
    // then given a new attachment each time. One pixel is enough because paint fills the picture
    // evenly.
    u32 image_colour(int slot, int image)
    {
        if (!probe_fbo_) g_gl.GenFramebuffers(1, &probe_fbo_);
        gl_bind_fb(GL_FRAMEBUFFER, probe_fbo_);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][image], 0);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        return gl_test::read_rgba(probe_fbo_, 4, 4, 1, 1)[0];
    }
    // A generation of the 64 x 48 picture at the origin, opened at the current cycle.
    int open_generation(int period = 1)
    {
        // The four numbers are x, y, width and height. The last 0 means the normal picture and not
        // the wide surface.
        const GlPassCapture area{0, 0, 64, 48, 0};
        GlPassBeginDiag diag{};
        EXPECT_EQ(pass_gen_open(&area, &area, 64, 48, period, &diag), 1) << (diag.reason ? diag.reason : "");
        return s_pgen_write;
    }
    // Captures the picture as it is now, so a test paints first and adds afterwards.
    void add(u32 anchor)
    {
        const GlPassCapture area{0, 0, 64, 48, 0};
        pass_gen_add(&area, anchor);
    }
    // Blending as a present of the 64 x 48 picture leaves it.
    void blending_on()
    {
        s_interp_on = 1;
        s_interp_valid = 2;
        s_interp_w = 64;
        s_interp_h = 48;
        s_interp_source_path = 0;
    }

    std::vector<u16> cpu_;
    GLuint probe_fbo_ = 0;
};

// The list goes from {0, 0x8000} to {0, 0x4000, 0x8000} and then gets 0xC000 at its end. The
// second addition lands in the middle, so its image has to move along with its anchor. Giving each
// anchor its own colour shows whether the two stay paired.
TEST_F(PassGen, AnchorsAddedOutOfOrderAreKeptAscendingWithTheirImages)
{
    paint(rgba(10, 10, 10));
    const int slot = open_generation();
    ASSERT_GE(slot, 0);
    const u32 anchors[3] = {0x8000, 0x4000, 0xC000};
    const u32 colours[3] = {rgba(80, 0, 0), rgba(40, 0, 0), rgba(120, 0, 0)};
    for (int i = 0; i < 3; ++i) {
        paint(colours[i]);
        add(anchors[i]);
    }
    const GlPassGeneration &g = s_pgen[slot];
    ASSERT_EQ(g.count, 4u);
    EXPECT_EQ(std::vector<u32>(g.anchors, g.anchors + 4), (std::vector<u32>{0, 0x4000, 0x8000, 0xC000}));
    EXPECT_EQ(image_colour(slot, 0), rgba(10, 10, 10));
    EXPECT_EQ(image_colour(slot, 1), rgba(40, 0, 0));
    EXPECT_EQ(image_colour(slot, 2), rgba(80, 0, 0));
    EXPECT_EQ(image_colour(slot, 3), rgba(120, 0, 0));
    u64 bytes = 0;
    EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_EQ(bytes, 4u * 64u * 48u * 4u);
    EXPECT_EQ(s_pass_allocs, 4) << "each creation counts";
}

// The limit is four VBlanks times the period, and reaching it exactly still matches. At period 1
// an age of 4 VBlanks is kept and one cycle more expires; at period 2 an age of 8 is kept. State 0
// is a slot given up and 1 an open one.
TEST_F(PassGen, AnOpenSlotExpiresWhenTheGuestClockRunsBackOrMoreThanFourPeriodsPass)
{
    struct Case {
        const char *name;
        u64 open_at, flip_at;
        int period;
        bool expires;
    };
    const u64 vb = g_psx_vblank_cycles;
    const Case cases[] = {
        {"a flip two VBlanks later matches", 10 * vb, 12 * vb, 1, false},
        {"the clock ran back", 10 * vb, 10 * vb - 1, 1, true},
        {"more than four VBlanks at period 1", 10 * vb, 14 * vb + 1, 1, true},
        {"exactly four VBlanks", 10 * vb, 14 * vb, 1, false},
        {"period 2 allows eight", 10 * vb, 18 * vb, 2, false},
    };
    for (const Case &c : cases) {
        reset_state();
        s_cycle = c.open_at;
        const int slot = open_generation(c.period);
        s_cycle = c.flip_at;
        pass_gen_match_flip(0, 0, 0, 64, 48);
        EXPECT_EQ(s_pgen[slot].state, c.expires ? 0 : 1) << c.name;
        EXPECT_EQ(s_pgen_promote, c.expires ? -1 : slot) << c.name;
    }
}

// If the flip was not shown, image 0 is captured again at promotion and takes the colour painted
// after opening. If it was shown, image 0 keeps the picture from the opening. The promotion itself
// happens when the next interval begins, not at the match.
TEST_F(PassGen, PromotionRecapturesImage0WhenTheFlipWasNotShown)
{
    for (const int shown : {0, 1}) {
        reset_state();
        // This has to follow the reset, which sets the flag back to 0.
        gl_renderer_pass_set_flip_shown(shown);
        paint(rgba(30, 30, 30));
        const int slot = open_generation();
        paint(rgba(200, 100, 50));
        // A shown flip wants a moved origin, an unshown one the same.
        pass_gen_match_flip(shown ? 0 : 0, shown ? 240 : 0, 0, 64, 48);
        ASSERT_EQ(s_pgen_promote, slot) << "shown " << shown;
        GlPassDiag before{};
        gl_renderer_pass_diag(&before);
        // The base of 1000 and the end of 2000 are what the promoted generation takes over as its
        // base and its interval of 1,000 ticks.
        s_interp_schedule = FrameInterpolationSchedule{0.0, 0.0, 1000.0, 2000.0, 100.0, 0.0, 1.0};
        pass_gen_interval_begins();
        EXPECT_EQ(s_pgen_current, slot);
        EXPECT_EQ(s_pgen[slot].published, 1);
        EXPECT_DOUBLE_EQ(s_pgen[slot].base, 1000.0);
        EXPECT_DOUBLE_EQ(s_pgen[slot].interval, 1000.0);
        EXPECT_EQ(image_colour(slot, 0), shown ? rgba(30, 30, 30) : rgba(200, 100, 50)) << "shown " << shown;
        GlPassDiag d{};
        gl_renderer_pass_diag(&d);
        EXPECT_EQ(d.promotions, before.promotions + 1);
        EXPECT_EQ(d.frame_images, 1u);
    }
}

TEST_F(PassGen, PresentsAtTheirPhasesCountBlendedAndLatePresentsAndAnUnselectablePhaseExpiresTheSlot)
{
    blending_on();
    const int slot = open_generation();
    add(0x8000);
    // The slot is made current and published by hand, so the presents can be tested without a flip
    // match or a promotion.
    s_pgen_current = slot;
    s_pgen[slot].published = 1;
    s_pgen[slot].base = 1000.0;
    s_pgen[slot].interval = 1000.0;
    GlPassDiag b{};
    gl_renderer_pass_diag(&b);
    // The phase is (1250 - 1000) / 1000 = 0.25, which falls between anchor 0 and anchor 0x8000, so
    // the present blends two images. The one at 2020 has phase 1.02, past the end of the interval,
    // and counts as late but not as blended.
    EXPECT_EQ(pass_gen_present(1250), 1) << "between images 0 and 1";
    EXPECT_EQ(pass_gen_present(2020), 1) << "1.02 intervals in";
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.pass_presents, b.pass_presents + 2);
    EXPECT_EQ(d.blended_presents, b.blended_presents + 1);
    EXPECT_EQ(d.late_presents, b.late_presents + 1);
    EXPECT_EQ(s_swaps, 2);

    // (6000 - 1000) / 1000 is 5. The present reports 0 and frees the slot, so later presents do
    // not ask it again.
    EXPECT_EQ(pass_gen_present(6000), 0) << "phase 5 cannot be selected";
    EXPECT_EQ(s_pgen[slot].state, 0);
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.expired, b.expired + 1);

    // The interval's presents fall back to plain blending.
    const PsxHostClock clock{fake_counter, 1000000, fake_sleep, nullptr};
    s_now = 1;
    psx_host_clock_set(&clock);
    s_interp_source_hz = 60.0;
    s_interp_target_hz = 144.0;
    s_interp_schedule = FrameInterpolationSchedule{};
    s_swaps = 0;
    interp_present_source_interval();
    EXPECT_EQ(s_swaps, 2);
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.pass_presents, b.pass_presents + 2) << "plain blends";
}

TEST_F(PassGen, PresentsFallingDueWhilePassesRunAreServedFromTheGenerationAndCountedEarly)
{
    blending_on();
    const int slot = open_generation();
    add(0x8000);
    s_pgen_current = slot;
    s_pgen[slot].published = 1;
    s_pgen[slot].base = 1000.0;
    s_pgen[slot].interval = 1000.0;
    s_interp_source_hz = 60.0;
    const PsxHostClock clock{fake_counter, 1000000, fake_sleep, nullptr};
    psx_host_clock_set(&clock);
    GlPassDiag before{};
    gl_renderer_pass_diag(&before);

    s_pass_active = 1;
    // 1,100 is 50 ticks past and 1,200 is 50 ticks ahead, which leaves room for the tick that each
    // clock reading adds.
    s_now = 1150;
    s_interp_schedule = FrameInterpolationSchedule{2000.0, 1100.0, 1000.0, 2000.0, 100.0, 0.0, 1.0};
    gl_renderer_pass_service_presents();
    EXPECT_EQ(s_swaps, 0) << "not while a pass is open";
    s_pass_active = 0;

    gl_renderer_pass_service_presents();
    EXPECT_EQ(s_swaps, 1) << "the present due at 1,100; the next, 1,200, is not due yet";
    EXPECT_DOUBLE_EQ(s_interp_schedule.next, 1200.0);
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.early_presents, before.early_presents + 1);
    EXPECT_EQ(d.pass_presents, before.pass_presents + 1);

    // 1,200, 1,300 and 1,400 are all due by now. One present is made for the latest and the
    // schedule moves on to 1,500, so a delay does not cause a burst of presents.
    s_now = 1450;
    gl_renderer_pass_service_presents();
    EXPECT_EQ(s_swaps, 2) << "the missed 1,200 and 1,300 are skipped for 1,400";
    EXPECT_DOUBLE_EQ(s_interp_schedule.next, 1500.0);
}

// Image 0 and the first 16 additions make 17, and the last four additions change nothing. The
// largest anchor, 20 x 0x0C00 = 0xF000, is still below 0x10000. At 4K a slot holds two images, so
// reserving 3 is refused with the name of the cap.
TEST_F(PassGen, ASlotFullToTheBudgetTakesNoMoreImages)
{
    const int slot = open_generation();
    for (u32 i = 1; i <= 20; ++i) add(i * 0x0C00);
    EXPECT_EQ(s_pgen[slot].count, 17u);
    GlPassBeginDiag diag{};
    EXPECT_EQ(pass_gen_reserve(slot, 3, 3840, 2160, &diag), 0);
    EXPECT_STREQ(diag.resource, "generation_slot_cap");
}

// Adds a temporary captures folder for each test, so dumps are written to disk and can be read
// back.
class PassGenDump : public PassGen {
protected:
    void SetUp() override
    {
        PassGen::SetUp();
        if (IsSkipped()) return;
        char templ[] = "/tmp/qf_pgen_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        present_shot_set_captures_dir(root_.c_str());
        // Made in advance because listing a folder that does not exist would throw, and the
        // refusal test lists it when nothing was written.
        ASSERT_EQ(mkdir((root_ + "/gens").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // Disarmed so that dumps still owed by this test are not written during a later one.
        gl_renderer_pass_dump_arm(nullptr, 0);
        present_shot_set_captures_dir("captures");
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
        PassGen::TearDown();
    }
    // Takes a generation of two images along the normal route: open, add, match a flip, then begin
    // an interval, which promotes it and makes it eligible for a dump.
    void promote_one(u32 anchor)
    {
        paint(rgba(60, 120, 180));
        const int slot = open_generation();
        add(anchor);
        pass_gen_match_flip(0, 0, 0, 64, 48);
        ASSERT_EQ(s_pgen_promote, slot);
        s_interp_schedule = FrameInterpolationSchedule{0.0, 0.0, 1000.0, 2000.0, 100.0, 0.0, 1.0};
        pass_gen_interval_begins();
    }
    // The files written, sorted.
    std::vector<std::string> files()
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(root_ + "/gens"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string root_;
};

// Two generations are promoted with one dump armed, so the two files must be images 0 and 1 of the
// first. Anchor 0x8000 is written as 32768 in the name; a file with 16384 would belong to the
// second generation.
TEST_F(PassGenDump, AsManyGenerationsAsArmedAreWrittenAsDecodablePngFiles)
{
    gl_renderer_pass_dump_arm("gens", 1);
    promote_one(0x8000);
    promote_one(0x4000);
    // The dump counter runs on across the process: the names share it, then image and anchor.
    const std::vector<std::string> names = files();
    ASSERT_EQ(names.size(), 2u) << "one dump was armed";
    const std::regex first("g[0-9]{3}_00_a00000\\.png"), second("g[0-9]{3}_01_a32768\\.png");
    EXPECT_TRUE(std::regex_match(names[0], first)) << names[0];
    EXPECT_TRUE(std::regex_match(names[1], second)) << names[1];
    EXPECT_EQ(names[0].substr(0, 4), names[1].substr(0, 4));
    int w = 0, h = 0, n = 0;
    // Three channels are requested whatever the file holds, so the first three bytes are the red,
    // green and blue of the top left pixel.
    unsigned char *pixels = stbi_load((root_ + "/gens/" + names[1]).c_str(), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(pixels[0], 60);
    EXPECT_EQ(pixels[1], 120);
    EXPECT_EQ(pixels[2], 180);
    stbi_image_free(pixels);
}

// Refused are an absolute path, even one that leads into the captures folder, a path that climbs
// out at once, and one that climbs out after a valid first part. A generation is promoted each
// time, so an empty folder is the result of the refusal.
TEST_F(PassGenDump, AFolderOutsideTheCapturesFolderIsRefused)
{
    for (const std::string &dir : {root_ + "/gens", std::string("../gens"), std::string("gens/../../x")}) {
        gl_renderer_pass_dump_arm(dir.c_str(), 3);
        promote_one(0x8000);
        EXPECT_TRUE(files().empty()) << dir;
    }
}

} // namespace
