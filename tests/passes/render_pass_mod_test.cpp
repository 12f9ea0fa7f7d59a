// The render-pass mod interface over a real machine: stereo and local pairs with their refusals,
// failure reasons, budget, shedding and frame trace; RGBA capture pairs; local views; and what a
// guest draw function may ask while its pass runs. The GL side, the clocks and the frame trace are
// recording fakes (render_pass_mod_fakes.cpp). Cases that read the environment once run in a fresh
// process (threadsafe death tests).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/netplay_fake.h"
#include "core/exec_words.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "geometry/gte_projection.h"
#include "mods/mod_api.h"
#include "passes/render_pass.h"
#include "render_pass_mod_fakes.h"

namespace {

// What a guest draw function does for each eye, and what it saw.
struct EyeScript {
    int answer[2] = {1, 1};
    int read_device[2] = {0, 0};
    u64 cost_us[2] = {0, 0}; // performance ticks the eye takes
    std::vector<u32> eyes;   // the eye argument of every call
    u32 stereo_status_inside = 0;
    int nested_answer = -1;
    int arm_cycle_move = 0; // eye 0 arms the pending-cycles hook to move the cycle count once
};

// The pending-cycles hook the pair runs first and each eye transaction again (and stores may run):
// on its second call it moves the store count, or, once armed, the cycle count.
int g_hook_calls;
bool g_cycle_move_armed;
void store_moving_hook()
{
    if (++g_hook_calls == 2) ++g_guest_store_count;
}
void cycle_moving_hook()
{
    if (!g_cycle_move_armed) return;
    g_cycle_move_armed = false;
    psx_advance_cycles(100);
}

int draw_eye(CPUState *, void *user, u32 eye)
{
    EyeScript *s = static_cast<EyeScript *>(user);
    s->eyes.push_back(eye);
    psx_write_word(0x80001000u, 0xCAFE0000u | eye);
    mod_fakes().ticks += s->cost_us[eye & 1];
    if (s->read_device[eye & 1]) (void)psx_read_half(0x1F801C00u);
    if (s->arm_cycle_move && eye == 0) g_cycle_move_armed = true;
    return s->answer[eye & 1];
}

RenderPassRequest pair_request(u32 period = 2, u16 x = 0, u16 y = 0, u16 w = 320, u16 h = 240)
{
    return RenderPassRequest{sizeof(RenderPassRequest), period, x, y, w, h};
}

RenderStereoStats stereo()
{
    RenderStereoStats s;
    render_stereo_get_stats(&s);
    return s;
}

RenderPassStats pass_stats()
{
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
}

std::string text(const char *s) { return s ? s : "(null)"; }

class ModApi : public ::testing::Test {
protected:
    void SetUp() override { mod_fakes_boot(cpu_); }
    int stereo_pair(EyeScript &script, const RenderPassRequest &r = pair_request())
    {
        return psx_mod_render_stereo(&cpu_, &r, draw_eye, &script);
    }
    CPUState cpu_{};
};

// ---- Refusals ----

TEST_F(ModApi, StereoRequestsWithBadArgumentsOrStatusAreRefusedAndCounted)
{
    struct Case {
        const char *name;
        RenderPassRequest request;
        bool null_fn;
    };
    const Case cases[] = {
        {"period 0", pair_request(0), false},
        {"period 9", pair_request(9), false},
        {"x + w = 1025", pair_request(2, 1000, 0, 25, 16), false},
        {"y + h = 513", pair_request(2, 0, 500, 16, 13), false},
        {"w = 0", pair_request(2, 0, 0, 0, 16), false},
        {"struct size 15", RenderPassRequest{15, 2, 0, 0, 16, 16}, false},
        {"null fn", pair_request(), true},
    };
    u64 refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EyeScript script;
        EXPECT_EQ(psx_mod_render_stereo(&cpu_, &c.request, c.null_fn ? nullptr : draw_eye, &script), 0);
        ++refused;
        EXPECT_EQ(stereo().refused, refused);
        EXPECT_EQ(text(stereo().last_failure), "arguments");
        EXPECT_TRUE(script.eyes.empty());
    }
    EyeScript accepted_edge;
    const RenderPassRequest edge = pair_request(8, 1000, 500, 24, 12);
    EXPECT_EQ(psx_mod_render_stereo(&cpu_, &edge, draw_eye, &accepted_edge), 1) << "period 8 ending on 1024 x 512";

    mod_fakes().unavailable[1] = 1;
    EyeScript script;
    EXPECT_EQ(stereo_pair(script), 0);
    EXPECT_EQ(text(stereo().last_failure), "status");
    EXPECT_EQ(stereo().refused, refused + 1);
    EXPECT_EQ(stereo().attempts, refused + 2);
    EXPECT_EQ(psx_mod_render_stereo_status(), 1u);
}

int draw_eye_then_nest(CPUState *cpu, void *user, u32 eye)
{
    EyeScript *s = static_cast<EyeScript *>(user);
    s->stereo_status_inside = psx_mod_render_stereo_status();
    EyeScript inner;
    const RenderPassRequest r = pair_request();
    s->nested_answer = psx_mod_render_stereo(cpu, &r, draw_eye, &inner);
    return draw_eye(cpu, user, eye);
}

TEST_F(ModApi, AStereoPairAskedForInsideItsOwnDrawFunctionIsRefusedUncounted)
{
    EyeScript script;
    const RenderPassRequest r = pair_request();
    EXPECT_EQ(psx_mod_render_stereo(&cpu_, &r, draw_eye_then_nest, &script), 1);
    EXPECT_EQ(script.nested_answer, 0);
    EXPECT_EQ(script.stereo_status_inside, 6u) << "busy while the pair runs";
    EXPECT_EQ(stereo().attempts, 1u);
    EXPECT_EQ(stereo().refused, 0u);
    EXPECT_EQ(psx_mod_render_stereo_status(), 0u) << "no longer busy after the pair";
}

// ---- Pairs ----

TEST_F(ModApi, AGoodPairRunsBothEyesAndIsPublishedWithItsAttemptAndCycle)
{
    EyeScript script;
    const u64 cycle = psx_get_cycle_count();
    EXPECT_EQ(stereo_pair(script), 1);
    EXPECT_EQ(script.eyes, (std::vector<u32>{0, 1}));
    EXPECT_EQ(psx_read_word(0x80001000u), 0u) << "the eyes' stores were rolled back";
    const RenderStereoStats s = stereo();
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, 1u);
    EXPECT_EQ(s.last_guest_cycle, cycle);
    EXPECT_EQ(s.last_eye, 1);
    EXPECT_EQ(mod_fakes().calls, (std::vector<std::string>{"stage_reset", "stereo_begin", "stereo_end 0 1",
                                                           "stereo_begin", "stereo_end 1 1",
                                                           "publish 1 " + std::to_string(cycle)}));
}

TEST_F(ModApi, ALocalPairRunsPairViewsWithoutShedding)
{
    netplay_fake_set_session(0, 0);
    psx_mod_stereo_set_budget_ms(0.001);
    EyeScript script;
    script.cost_us[0] = script.cost_us[1] = 5000;
    const RenderPassRequest r = pair_request();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(psx_mod_render_local_pair(&cpu_, &r, draw_eye, &script), 1);
        mod_fakes().host_ms += 16;
    }
    EXPECT_EQ(stereo().pairs, 3u);
    EXPECT_EQ(stereo().shed, 0u);
    EXPECT_EQ(mod_fakes().calls[1], "local_pair_begin");
}

TEST_F(ModApi, AFailedPairNamesItsReasonAndKeepsThePreviousPairOnScreen)
{
    struct Case {
        const char *name;
        const char *reason;
        s32 failed_eye;
    };
    const Case cases[] = {
        {"eye 1 reads the SPU", "eye_abort", 1},
        {"eye 1 discards", "eye_refused_or_discarded", 1},
        {"the store count moves after eye 0", "checkpoint_changed", 1},
        {"eye 1 starts at another cycle", "eye_checkpoint_mismatch", 1},
        {"publication refused", "pair_publish", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mod_fakes_boot(cpu_);
        EyeScript good;
        ASSERT_EQ(stereo_pair(good), 1);
        const std::string name = c.name;
        EyeScript script;
        g_hook_calls = 0;
        g_cycle_move_armed = false;
        if (name == "eye 1 reads the SPU") script.read_device[1] = 1;
        if (name == "eye 1 discards") script.answer[1] = 0;
        if (name == "the store count moves after eye 0") g_overlay_flush_pending_cycles = store_moving_hook;
        if (name == "eye 1 starts at another cycle") {
            script.arm_cycle_move = 1;
            g_overlay_flush_pending_cycles = cycle_moving_hook;
        }
        if (name == "publication refused") mod_fakes().publish_ok = 0;
        const u64 publishes = mod_fakes().publishes;

        EXPECT_EQ(stereo_pair(script), 0);
        g_overlay_flush_pending_cycles = nullptr;
        const RenderStereoStats s = stereo();
        EXPECT_EQ(text(s.last_failure), c.reason);
        EXPECT_EQ(text(s.last_failed_reason), c.reason);
        EXPECT_EQ(s.failed, 1u);
        EXPECT_EQ(s.pairs, 1u);
        EXPECT_EQ(s.last_failed_attempt, 2u);
        EXPECT_EQ(s.retained_pair_id, 1u) << "the previous pair stays published";
        EXPECT_EQ(s.last_failed_eye, c.failed_eye);
        EXPECT_EQ(s.stale_frames, 1u);
        EXPECT_EQ(mod_fakes().publishes, publishes);
        EXPECT_EQ(mod_fakes().calls.back(), "stage_reset") << "the staged eyes are dropped";
    }
}

// ---- Budget and shedding ----

TEST_F(ModApi, TheBudgetComesFromThePeriodOrTheModAndAGeometryChangeResetsIt)
{
    ASSERT_EQ(g_psx_vblank_cycles, PSX_NTSC_VBLANK_CYCLES);
    EyeScript script;
    ASSERT_EQ(stereo_pair(script), 1);
    EXPECT_NEAR(stereo().budget_ms, 26.6666666, 1e-6) << "564,480 cycles x 2 / 33,868.8 x 0.8";
    EXPECT_EQ(stereo().budget_source, 0u);

    for (double refused : {0.0, 1000.0, -3.0}) {
        psx_mod_stereo_set_budget_ms(refused);
        ASSERT_EQ(stereo_pair(script), 1);
        EXPECT_EQ(stereo().budget_source, 0u) << refused;
    }
    psx_mod_stereo_set_budget_ms(9.5);
    ASSERT_EQ(stereo_pair(script), 1);
    EXPECT_EQ(stereo().budget_ms, 9.5);
    EXPECT_EQ(stereo().budget_source, 1u);
    EXPECT_EQ(stereo().budget_resets, 0u);

    ASSERT_EQ(stereo_pair(script, pair_request(2, 0, 0, 256, 240)), 1);
    EXPECT_EQ(stereo().budget_resets, 1u) << "a new width";
    ASSERT_EQ(stereo_pair(script, pair_request(1, 0, 0, 256, 240)), 1);
    EXPECT_EQ(stereo().budget_resets, 2u) << "a new period";
    EXPECT_EQ(stereo().budget_source, 1u);

    psx_mod_stereo_reset_budget();
    EXPECT_EQ(stereo().budget_resets, 3u);
    ASSERT_EQ(stereo_pair(script, pair_request(1, 0, 0, 256, 240)), 1);
    EXPECT_EQ(stereo().budget_source, 0u);
    EXPECT_NEAR(stereo().budget_ms, 13.3333333, 1e-6);
    EXPECT_EQ(stereo().budget_resets, 3u) << "the first pair after a reset adopts its geometry";
}

TEST_F(ModApi, AGeometryChangeForgetsThePolicysAverage)
{
    EyeScript slow;
    slow.cost_us[0] = slow.cost_us[1] = 10000;
    ASSERT_EQ(stereo_pair(slow), 1);
    EyeScript fast;
    fast.cost_us[0] = fast.cost_us[1] = 1000;
    ASSERT_EQ(stereo_pair(fast), 1);
    EXPECT_NEAR(stereo().avg_pair_ms, 18.2, 1e-9) << "20 x 0.9 + 2 x 0.1";
    ASSERT_EQ(stereo_pair(fast, pair_request(2, 0, 0, 256, 240)), 1);
    EXPECT_NEAR(stereo().avg_pair_ms, 2.0, 1e-9) << "measured afresh";
}

class ModApiFreshProcess : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Boots, runs one stereo pair of period 2 and exits 0 when budget and source are as expected.
[[noreturn]] void budget_child(double budget, u32 source)
{
    CPUState cpu{};
    mod_fakes_boot(cpu);
    EyeScript script;
    const RenderPassRequest r = pair_request(2);
    const int ok = psx_mod_render_stereo(&cpu, &r, draw_eye, &script);
    RenderStereoStats s;
    render_stereo_get_stats(&s);
    std::exit(ok == 1 && std::abs(s.budget_ms - budget) < 1e-6 && s.budget_source == source ? 0 : 1);
}

TEST_F(ModApiFreshProcess, TheEnvironmentBudgetIsTakenOnlyBelowOneSecond)
{
    const double from_period = 564480.0 * 2 / 33868.8 * 0.8;
    const struct {
        const char *value;
        double budget;
        u32 source;
    } cases[] = {{"1000", from_period, 0}, {"0", from_period, 0}, {"12.5x", from_period, 0}, {"12.5", 12.5, 2},
                 {"999.5", 999.5, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("PSX_STEREO_SHED_BUDGET_MS", c.value, 1);
        EXPECT_EXIT(budget_child(c.budget, c.source), testing::ExitedWithCode(0), "");
    }
    unsetenv("PSX_STEREO_SHED_BUDGET_MS");
}

TEST_F(ModApi, PairsOverBudgetAreShedAndTheNextRenderedPairEndsTheStreak)
{
    mod_fakes().trace_enabled = 1;
    EyeScript slow;
    slow.cost_us[0] = slow.cost_us[1] = 20000; // 40 ms a pair against 26.7
    ASSERT_EQ(stereo_pair(slow), 1);
    mod_fakes().trace.clear();

    const u64 streak_start = mod_fakes().host_ms + 16;
    for (u64 shed = 1; shed <= 8; ++shed) {
        mod_fakes().host_ms += 16;
        mod_fakes().trace.clear();
        EXPECT_EQ(stereo_pair(slow), 0);
        const RenderStereoStats s = stereo();
        EXPECT_EQ(s.shed, shed);
        EXPECT_EQ(s.stale_frames, shed);
        EXPECT_EQ(s.shed_streak, shed);
        EXPECT_EQ(s.shed_streak_ms, mod_fakes().host_ms - streak_start);
        EXPECT_EQ(s.shedding, 1u);
        EXPECT_EQ(s.failed, 0u) << "shedding is no failure";
        EXPECT_EQ(mod_fakes().trace,
                  (std::vector<std::string>{"open", "add 0 16000", "attempt " + std::to_string(shed + 1) + " 0 0",
                                            "attempt " + std::to_string(shed + 1) + " " + std::to_string(shed) + " " +
                                                std::to_string(s.shed_streak_ms),
                                            "flag 6", "commit"}));
    }
    EXPECT_EQ(slow.eyes.size(), 2u) << "shed frames run no eye";

    mod_fakes().host_ms += 16;
    testing::internal::CaptureStderr();
    EXPECT_EQ(stereo_pair(slow), 1) << "the probe pair after eight sheds";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: stereo shed streak ended after 8 skipped, 112 ms\n");
    EXPECT_EQ(stereo().shed_streak_max, 8u);
}

TEST_F(ModApi, TheTraceOfAPairTimesTheGuestBetweenAttemptsAndThePair)
{
    mod_fakes().trace_enabled = 1;
    EyeScript script;
    script.cost_us[0] = 3000;
    script.cost_us[1] = 4000;
    ASSERT_EQ(stereo_pair(script), 1);
    EXPECT_EQ(traced_adds(1), (std::vector<u64>{7000}));
    mod_fakes().host_ms += 20;
    mod_fakes().trace.clear();
    script.answer[1] = 0;
    ASSERT_EQ(stereo_pair(script), 0);
    EXPECT_EQ(traced_adds(0), (std::vector<u64>{20000}));
    EXPECT_EQ(mod_fakes().trace.front(), "open");
    EXPECT_EQ(mod_fakes().trace[mod_fakes().trace.size() - 2], "result 0 0 1 eye_refused_or_discarded");
    EXPECT_EQ(mod_fakes().trace.back(), "commit");
}

// ---- Capture pairs ----

struct CaptureUser {
    int calls = 0;
};
int draw_capture(CPUState *, void *user, u32)
{
    ++static_cast<CaptureUser *>(user)->calls;
    mod_fakes().ticks += 1000;
    return 1;
}

TEST_F(ModApi, ACapturePairNeedsRoomForBothImagesAndReadsThemBack)
{
    const RenderPassRequest r = pair_request(0, 0, 0, 8, 4);
    CaptureUser left, right;
    std::vector<u8> out(8 * 4 * 8 + 16, 0xEE);
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &r, draw_capture, &left, &right, out.data(), 8 * 4 * 8 - 1), 0);
    EXPECT_EQ(left.calls, 0);
    EXPECT_EQ(pass_stats().pass_attempts, 0u) << "a refused capture counts nothing";
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &r, draw_capture, &left, nullptr, out.data(), 8 * 4 * 8), 0);

    mod_fakes().calls.clear();
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &r, draw_capture, &left, &right, out.data(), 8 * 4 * 8), 1);
    EXPECT_EQ(left.calls, 1);
    EXPECT_EQ(right.calls, 1);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 128), std::vector<u8>(128, 0x11));
    EXPECT_EQ(std::vector<u8>(out.begin() + 128, out.begin() + 256), std::vector<u8>(128, 0x22));
    EXPECT_EQ(std::vector<u8>(out.begin() + 256, out.end()), std::vector<u8>(16, 0xEE));
    EXPECT_EQ(traced_adds(19), (std::vector<u64>{2000}));
    EXPECT_EQ(traced_adds(20), (std::vector<u64>{500}));
    EXPECT_EQ(traced_adds(18), (std::vector<u64>{2500}));
    EXPECT_EQ(mod_fakes().calls.front(), "stage_reset");
    EXPECT_EQ(mod_fakes().calls[mod_fakes().calls.size() - 2], "readback 8 4");
    EXPECT_EQ(mod_fakes().calls.back(), "stage_reset");
    EXPECT_EQ(stereo().attempts, 0u) << "captures are no stereo attempts";
    EXPECT_EQ(psx_mod_render_stereo_status(), 0u);

    mod_fakes().readback_ok = 0;
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &r, draw_capture, &left, &right, out.data(), 8 * 4 * 8), 0);
}

// ---- Local views ----

int draw_local_view(CPUState *, void *user, u32 alpha)
{
    *static_cast<u32 *>(user) = alpha;
    return 1;
}

TEST_F(ModApi, ALocalViewChecksItsRectangleAndRunsWithAlphaZero)
{
    u32 seen_alpha = 0xFFFF;
    const RenderPassRequest too_wide = {16, 0x8000, 1000, 0, 25, 16};
    ASSERT_EQ(psx_mod_render_local_view(&cpu_, &too_wide, draw_local_view, &seen_alpha), 0);
    RenderPassStats s = pass_stats();
    EXPECT_EQ(s.local_attempts, 1u);
    EXPECT_EQ(s.argument_refused, 1u);
    EXPECT_EQ(text(s.last_failure.reason), "arguments");
    EXPECT_EQ(s.last_failure.status, 4u) << "no netplay session: not allowed now";
    EXPECT_EQ(s.pass_attempts, 0u) << "no transaction ran";

    netplay_fake_set_session(1, 0);
    const RenderPassRequest good = {16, 0x8000, 320, 0, 320, 240};
    mod_fakes().calls.clear();
    EXPECT_EQ(psx_mod_render_local_view(&cpu_, &good, draw_local_view, &seen_alpha), 1);
    EXPECT_EQ(seen_alpha, 0u);
    EXPECT_EQ(mod_fakes().calls.front(), "local_view_begin 320 0 320 240");
    s = pass_stats();
    EXPECT_EQ(s.local_views, 1u);
    EXPECT_EQ(s.local_attempts, 2u);

    ASSERT_EQ(psx_mod_render_local_view(&cpu_, &too_wide, draw_local_view, &seen_alpha), 0);
    s = pass_stats();
    EXPECT_EQ(s.last_failure.status, 0u) << "the status now";
    EXPECT_EQ(s.last_failure.attempt, 1u) << "the record of the last transaction, not cleared";
    EXPECT_EQ(s.last_failure.w, 320u);
}

// ---- Inside a guest draw function ----

GteRenderPose good_pose()
{
    GteRenderPose pose{};
    pose.enabled = 176;
    for (int i = 0; i < 3; ++i) pose.rotation[i][i] = 4096;
    pose.view_offset[0] = -65536;
    pose.view_offset[2] = 65536;
    pose.reference_h = 65535;
    return pose;
}

bool same_pose(const GteRenderPose &a, const GteRenderPose &b)
{
    return a.enabled == b.enabled && std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 &&
           std::memcmp(a.view_offset, b.view_offset, sizeof a.view_offset) == 0 &&
           a.projection_enabled == b.projection_enabled && a.reference_h == b.reference_h && a.focal_x == b.focal_x &&
           a.focal_y == b.focal_y && a.centre_x == b.centre_x && a.centre_y == b.centre_y &&
           a.projective == b.projective && std::memcmp(a.matrix, b.matrix, sizeof a.matrix) == 0 &&
           std::memcmp(a.translation, b.translation, sizeof a.translation) == 0;
}

struct ViewProbe {
    GteRenderPose pose{};
    int answer = -1;
    GteRenderPose during{};
};

int draw_view(CPUState *, void *user, u32)
{
    ViewProbe *p = static_cast<ViewProbe *>(user);
    p->answer = psx_mod_render_view(&p->pose);
    gte_render_pose_get(&p->during);
    return 1;
}

TEST_F(ModApi, AViewIsTakenOnlyInsideAPassAndWithinItsLimits)
{
    GteRenderPose before;
    gte_render_pose_get(&before);
    const GteRenderPose pose = good_pose();
    EXPECT_EQ(psx_mod_render_view(&pose), 0) << "outside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);

    struct Case {
        const char *name;
        void (*spoil)(GteRenderPose &);
        int accepted;
    };
    const Case cases[] = {
        {"good", [](GteRenderPose &) {}, 1},
        {"size 175", [](GteRenderPose &p) { p.enabled = 175; }, 0},
        {"rotation -4096", [](GteRenderPose &p) { p.rotation[2][1] = -4096; }, 1},
        {"rotation 4097", [](GteRenderPose &p) { p.rotation[1][2] = 4097; }, 0},
        {"distance 65536", [](GteRenderPose &p) { p.reference_h = 65536; }, 0},
        {"offset 65537", [](GteRenderPose &p) { p.view_offset[1] = 65537; }, 0},
        {"projective flag 2", [](GteRenderPose &p) { p.projection_enabled = 2; }, 0},
        {"projective without focal", [](GteRenderPose &p) { p.projection_enabled = 1; }, 0},
        {"projective", [](GteRenderPose &p) { p.projection_enabled = 1, p.focal_x = 1, p.focal_y = 1; }, 1},
        {"float flag 2", [](GteRenderPose &p) { p.projective = 2; }, 0},
        {"float 1.001", [](GteRenderPose &p) { p.projective = 1, p.matrix[0][0] = 1.001; }, 1},
        {"float 1.002", [](GteRenderPose &p) { p.projective = 1, p.matrix[2][2] = 1.002; }, 0},
        {"float offset NaN", [](GteRenderPose &p) { p.projective = 1, p.translation[1] = std::nan(""); }, 0},
        {"float offset 65537", [](GteRenderPose &p) { p.projective = 1, p.translation[0] = 65537.0; }, 0},
        {"unchecked float entries", [](GteRenderPose &p) { p.matrix[0][0] = 5.0; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewProbe probe;
        probe.pose = good_pose();
        c.spoil(probe.pose);
        const RenderPassRequest r = {16, 0x8000, 0, 0, 64, 64};
        ASSERT_EQ(psx_mod_render_pass(&cpu_, &r, draw_view, &probe), 1);
        EXPECT_EQ(probe.answer, c.accepted);
        EXPECT_TRUE(same_pose(probe.during, c.accepted ? probe.pose : before));
    }
    GteRenderPose after;
    gte_render_pose_get(&after);
    EXPECT_TRUE(same_pose(after, before)) << "the pass puts the pose back";
}

struct StageProbe {
    int offset_answer = -1;
    int x = 0, y = 0, z = 0;
    int note_answer = -1;
};

int draw_stages(CPUState *, void *user, u32 eye)
{
    StageProbe *p = static_cast<StageProbe *>(user);
    p->offset_answer = psx_mod_render_view_offset(7, -8, 9);
    gte_render_view_get(&p->x, &p->y, &p->z);
    psx_mod_frame_trace_stage_end(22);  // never begun
    psx_mod_frame_trace_stage_begin(29); // past the last stage
    psx_mod_frame_trace_stage_end(29);
    psx_mod_frame_trace_stage_begin(21 + eye);
    mod_fakes().ticks += 300;
    psx_mod_frame_trace_stage_end(21 + eye);
    psx_mod_frame_trace_stage_end(21 + eye); // already closed
    psx_mod_frame_trace_stage_begin(28);    // closed by the end of the guest call
    p->note_answer = psx_mod_frame_trace_note("scene");
    return 1;
}

TEST_F(ModApi, StagesAreTimedOnlyInsideATracedEyeAndOnlyWhenBegun)
{
    mod_fakes().trace_enabled = 1;
    StageProbe probe;
    const RenderPassRequest r = pair_request();
    ASSERT_EQ(psx_mod_render_stereo(&cpu_, &r, draw_stages, &probe), 1);
    EXPECT_EQ(traced_adds(21), (std::vector<u64>{300}));
    EXPECT_EQ(traced_adds(22), (std::vector<u64>{300}));
    EXPECT_TRUE(traced_adds(28).empty());
    EXPECT_TRUE(traced_adds(29).empty());
    EXPECT_EQ(probe.offset_answer, 1);
    EXPECT_EQ(probe.x, 7);
    EXPECT_EQ(probe.y, -8);
    EXPECT_EQ(probe.z, 9);
    EXPECT_EQ(probe.note_answer, 1);
    EXPECT_EQ(stereo().eye_view[1][1], -8) << "the eye's view is noted after its call";

    mod_fakes().trace.clear();
    psx_mod_frame_trace_stage_begin(23);
    mod_fakes().ticks += 50;
    psx_mod_frame_trace_stage_end(23);
    EXPECT_TRUE(traced_adds(23).empty()) << "outside an eye";

    mod_fakes().trace.clear();
    const RenderPassRequest pass = {16, 0x8000, 0, 0, 64, 64};
    ASSERT_EQ(psx_mod_render_pass(&cpu_, &pass, draw_stages, &probe), 1);
    EXPECT_TRUE(traced_adds(21).empty()) << "a pass is no traced eye";
}

struct SpanProbe {
    int refused = -1;
    int returned = -1;
};

// Two NOPs at 0x80010000 run to 0x80010008; a span that ends where it starts is refused.
int draw_span(CPUState *cpu, void *user, u32)
{
    SpanProbe *p = static_cast<SpanProbe *>(user);
    p->refused = psx_mod_run_guest_span(cpu, 0x80010000u, 0x80010000u);
    p->returned = psx_mod_run_guest_span(cpu, 0x80010000u, 0x80010008u);
    return 1;
}

TEST_F(ModApi, AGuestSpanRunsOnlyInsideAPassAndIsCounted)
{
    EXPECT_EQ(psx_mod_run_guest_span(&cpu_, 0x80010000u, 0x80010008u), 0);
    EXPECT_EQ(pass_stats().span_failures, 0u) << "outside a pass nothing is counted";
    psx_write_word(0x80010000u, 0);
    psx_write_word(0x80010004u, 0);
    SpanProbe probe;
    const RenderPassRequest pass = {16, 0x8000, 0, 0, 64, 64};
    ASSERT_EQ(psx_mod_render_pass(&cpu_, &pass, draw_span, &probe), 1);
    EXPECT_EQ(probe.refused, 0);
    EXPECT_EQ(probe.returned, 1);
    EXPECT_EQ(pass_stats().span_failures, 1u);
    EXPECT_EQ(pass_stats().spans, 1u);
}

// ---- Setters ----

TEST_F(ModApi, SettersCheckTheirValuesBeforeTheGlSide)
{
    mod_fakes().calls.clear();
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
    EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
    EXPECT_EQ(psx_mod_set_local_pair_presentation(5), 1);
    EXPECT_EQ(mod_fakes().calls,
              (std::vector<std::string>{"flip 1", "stereo_presentation 1", "local_pair_presentation 1"}));

    netplay_fake_set_session(1, 0);
    EXPECT_EQ(psx_mod_render_pass_status(), 4u) << "netplay without permission";
    EXPECT_EQ(psx_mod_set_render_pass_netplay(1), 1);
    EXPECT_EQ(render_pass_netplay_enabled(), 1);
    EXPECT_EQ(psx_mod_render_pass_status(), 0u);
    EXPECT_EQ(psx_mod_render_local_view_status(), 0u);
}

} // namespace
