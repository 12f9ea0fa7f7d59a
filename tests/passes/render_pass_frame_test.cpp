// The hold blend's planner, frame driver and rate switch over a real machine: the GL planner, the
// blending setters and the mod option are recording fakes (render_pass_mod_fakes.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_api.h"
#include "passes/render_pass.h"
#include "passes/render_pass_frame.h"
#include "render_pass_mod_fakes.h"

namespace {

RenderPassStats pass_stats()
{
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
}

struct PassLog {
    std::vector<u32> alphas;
    u32 fail_alpha = 0; // the phase whose pass discards
};

// The phase is logged before the answer is given, so a phase that discards its pass still shows in
// the log. The default fail_alpha of 0 discards no pass drawn with a nonzero alpha.
int draw_pass(CPUState *, void *user, u32 alpha)
{
    PassLog *log = static_cast<PassLog *>(user);
    log->alphas.push_back(alpha);
    return alpha != log->fail_alpha;
}

// The plan serial shows in the attempt record of a pass refused for its alpha.
u64 plan_serial_now(CPUState &cpu)
{
    // Asking does not move the serial: an alpha of 0 is refused, and the tests below find exact
    // steps of 1 between two of these calls.
    const RenderPassRequest refused = {16, 0, 0, 0, 64, 64};
    PassLog log;
    psx_mod_render_pass(&cpu, &refused, draw_pass, &log);
    return pass_stats().last_failure.plan;
}

std::vector<std::string> calls_starting(const char *prefix)
{
    std::vector<std::string> found;
    for (const std::string &c : mod_fakes().calls)
        if (c.rfind(prefix, 0) == 0) found.push_back(c);
    return found;
}

class RenderPassFrame : public ::testing::Test {
protected:
    void SetUp() override { mod_fakes_boot(cpu_); }
    // Sets what the fake planner answers: the phases and, apart from them, how many passes were
    // wanted. At most 16 phases fit the fake's array. Entries past the new count keep their old
    // values, which the count hides.
    void plan_gives(std::vector<u32> phases, u32 wanted)
    {
        for (size_t i = 0; i < phases.size(); ++i) mod_fakes().plan_phases[i] = phases[i];
        mod_fakes().plan_count = static_cast<u32>(phases.size());
        mod_fakes().plan_wanted = wanted;
    }
    CPUState cpu_{};
};

// ---- Planner ----

TEST_F(RenderPassFrame, PlansOutsideTheirLimitsAnswerNothingAndCountNothing)
{
    // Two phases are on offer throughout, so a call that got past the checks would answer 2 and
    // leave a plan entry.
    plan_gives({0x4000, 0x8000}, 2);
    u32 phases[16];
    // Each row breaks one limit and keeps the others: period 0, period 9, lead 9, capacity 0, then
    // a null phase array.
    const struct {
        u32 period, lead, capacity;
        bool null_phases;
    } cases[] = {{0, 0, 16, false}, {9, 0, 16, false}, {2, 9, 16, false}, {2, 0, 0, false}, {2, 0, 16, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.lead) + " " + std::to_string(c.capacity));
        EXPECT_EQ(psx_mod_render_pass_plan(c.period, c.lead, c.null_phases ? nullptr : phases, c.capacity), 0u);
    }
    mod_fakes().unavailable[0] = 1;
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 16), 0u) << "status 1";
    const RenderPassStats s = pass_stats();
    EXPECT_EQ(s.plans + s.planned + s.wanted + s.refused, 0u);
    EXPECT_TRUE(calls_starting("plan").empty());
    mod_fakes().unavailable[0] = 0;
    EXPECT_EQ(psx_mod_render_pass_plan(8, 8, phases, 16), 2u) << "period 8 and lead 8 are taken";
}

// The refused counter rises by one per call, not per pass: three wanted and none planned give
// refused 1 and wanted 3. Such a call does not count in plans, though both calls here reached the
// planner.
TEST_F(RenderPassFrame, WantedButUnplannedPassesCountARefusal)
{
    u32 phases[16];
    plan_gives({}, 0);
    EXPECT_EQ(psx_mod_render_pass_plan(2, 1, phases, 16), 0u);
    EXPECT_EQ(pass_stats().refused, 0u) << "nothing wanted";
    plan_gives({}, 3);
    EXPECT_EQ(psx_mod_render_pass_plan(2, 1, phases, 16), 0u);
    const RenderPassStats s = pass_stats();
    EXPECT_EQ(s.refused, 1u);
    EXPECT_EQ(s.wanted, 3u);
    EXPECT_EQ(s.plans, 0u);
    EXPECT_EQ(calls_starting("plan"), (std::vector<std::string>{"plan 2 1", "plan 2 1"}));
}

TEST_F(RenderPassFrame, APlanRaisesTheSerialAndOpensAGenerationForTheNextPassOnly)
{
    const u64 serial = plan_serial_now(cpu_);
    plan_gives({0x5555, 0xAAAA}, 4);
    u32 phases[16] = {};
    ASSERT_EQ(psx_mod_render_pass_plan(3, 1, phases, 16), 2u);
    EXPECT_EQ(phases[0], 0x5555u);
    EXPECT_EQ(phases[1], 0xAAAAu);
    RenderPassStats s = pass_stats();
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 2u);
    EXPECT_EQ(s.wanted, 4u);
    EXPECT_EQ(plan_serial_now(cpu_), serial + 1);

    // A fresh plan, because the serial query above sent a refused pass after the first one. The
    // two passes below then follow their plan directly.
    ASSERT_EQ(psx_mod_render_pass_plan(3, 1, phases, 16), 2u);
    PassLog log;
    for (u32 phase : {0x5555u, 0xAAAAu}) {
        const RenderPassRequest r = {16, phase, 0, 0, 64, 64};
        EXPECT_EQ(psx_mod_render_pass(&cpu_, &r, draw_pass, &log), 1);
    }
    // The first number is the open-generation flag, the second the period: the first pass after
    // the plan gets 1, the next gets 0, and both carry period 3.
    EXPECT_EQ(calls_starting("pass_begin"), (std::vector<std::string>{"pass_begin 1 3", "pass_begin 0 3"}));

    plan_gives({}, 1);
    mod_fakes().calls.clear();
    ASSERT_EQ(psx_mod_render_pass_plan(3, 1, phases, 16), 0u);
    const RenderPassRequest r = {16, 0x8000, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass(&cpu_, &r, draw_pass, &log), 1);
    EXPECT_EQ(calls_starting("pass_begin"), (std::vector<std::string>{"pass_begin 0 3"}))
        << "a failed plan opens nothing";
}

int draw_eye(CPUState *, void *, u32) { return 1; }

TEST_F(RenderPassFrame, EveryPairAndCaptureRaisesThePlanSerial)
{
    const u64 serial = plan_serial_now(cpu_);
    const RenderPassRequest pair = {16, 2, 0, 0, 8, 4};
    ASSERT_EQ(psx_mod_render_stereo(&cpu_, &pair, draw_eye, nullptr), 1);
    EXPECT_EQ(plan_serial_now(cpu_), serial + 1);
    // This stays 0 for the rest of the test: the local pair fails with it, while the capture below
    // still answers 1, so a capture does not depend on a publish.
    mod_fakes().publish_ok = 0;
    ASSERT_EQ(psx_mod_render_local_pair(&cpu_, &pair, draw_eye, nullptr), 0);
    EXPECT_EQ(plan_serial_now(cpu_), serial + 2) << "a failed pair too";
    // Room for both images: 8 by 4 pixels at 4 bytes each is 128 bytes, and twice that is 256.
    u8 out[8 * 4 * 8];
    int left = 0, right = 0;
    ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &pair, draw_eye, &left, &right, out, sizeof out), 1);
    EXPECT_EQ(plan_serial_now(cpu_), serial + 3);
    const RenderPassRequest refused = {16, 0, 0, 0, 8, 4};
    ASSERT_EQ(psx_mod_render_stereo(&cpu_, &refused, draw_eye, nullptr), 0);
    EXPECT_EQ(plan_serial_now(cpu_), serial + 3) << "a refused pair does not";
}

// ---- Frame driver ----

TEST_F(RenderPassFrame, AFrameRunsEveryPlannedPhaseAndCountsTheKeptOnes)
{
    plan_gives({0x4000, 0x8000, 0xC000}, 3);
    PassLog log;
    // The middle one of three planned phases discards its pass, so the answer is 2, the passes
    // kept, while the log holds all three.
    log.fail_alpha = 0x8000;
    const RenderPassFrameRequest r = {20, 2, 1, 16, 8, 256, 224};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, &r, draw_pass, &log), 2u);
    EXPECT_EQ(log.alphas, (std::vector<u32>{0x4000, 0x8000, 0xC000})) << "a failed phase stops no other";
    EXPECT_EQ(calls_starting("plan"), (std::vector<std::string>{"plan 2 1"}));
    EXPECT_EQ(pass_stats().passes, 2u);
}

// Each row spoils one field, and the three calls after the loop pair a good request with a null
// function or CPU, or pass no request. No plan entry may appear, so the checks must come before
// the planner is asked.
TEST_F(RenderPassFrame, AFrameRequestThatIsNotWholeIsNotPlanned)
{
    plan_gives({0x8000}, 1);
    PassLog log;
    const struct {
        const char *name;
        RenderPassFrameRequest request;
    } cases[] = {{"struct size 19", {19, 2, 0, 0, 0, 64, 64}},
                 {"period 0", {20, 0, 0, 0, 0, 64, 64}},
                 {"w 0", {20, 2, 0, 0, 0, 0, 64}},
                 {"h 0", {20, 2, 0, 0, 0, 64, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, &c.request, draw_pass, &log), 0u);
    }
    const RenderPassFrameRequest good = {20, 2, 0, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, &good, nullptr, &log), 0u);
    EXPECT_EQ(psx_mod_render_pass_frame(nullptr, &good, draw_pass, &log), 0u);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu_, nullptr, draw_pass, &log), 0u);
    EXPECT_TRUE(calls_starting("plan").empty());
    EXPECT_TRUE(log.alphas.empty());
}

TEST_F(RenderPassFrame, RefusedPassesSwitchBlendingToClarityOnceAndBackToHoldOnce)
{
    plan_gives({0x8000}, 1);
    PassLog log;
    const RenderPassFrameRequest r = {20, 2, 0, 0, 0, 64, 64};
    // Restart from "no crossfade" whatever earlier tests left.
    ASSERT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0), 1);
    // Status 2 alone asks for blend 1; 0 and 1 both go with blend 2. The setter is due only when
    // the wanted blend changes: frames 0, 2, 5 and 6 switch, and frame 4 does not, because going
    // from 0 to 1 keeps blend 2.
    const struct {
        int gl_status;
        const char *blend; // the switch this frame makes, or null
    } frames[] = {{2, "blend 1"}, {2, nullptr},     {0, "blend 2"}, {0, nullptr},
                  {1, nullptr},   {2, "blend 1"}, {1, "blend 2"}, {1, nullptr}};
    int frame = 0;
    for (const auto &f : frames) {
        SCOPED_TRACE(frame++);
        mod_fakes().unavailable[0] = f.gl_status;
        mod_fakes().calls.clear();
        psx_mod_render_pass_frame(&cpu_, &r, draw_pass, &log);
        const std::vector<std::string> blends = calls_starting("blend");
        EXPECT_EQ(blends, f.blend ? std::vector<std::string>{f.blend} : std::vector<std::string>{});
    }
}

TEST_F(RenderPassFrame, TheBlendSwitchComesBeforeTheRequestChecks)
{
    // Puts the driver back on blend 2, so that the first bad request below, with status 0, has no
    // switch to make.
    ASSERT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0), 1);
    mod_fakes().calls.clear();
    const RenderPassFrameRequest bad = {19, 2, 0, 0, 0, 64, 64};
    PassLog log;
    psx_mod_render_pass_frame(&cpu_, &bad, draw_pass, &log);
    EXPECT_TRUE(calls_starting("blend").empty());
    mod_fakes().unavailable[0] = 2;
    psx_mod_render_pass_frame(&cpu_, &bad, draw_pass, &log);
    EXPECT_EQ(calls_starting("blend"), (std::vector<std::string>{"blend 1"})) << "the switch comes before the checks";
}

// ---- Rate switch ----

TEST_F(RenderPassFrame, TheRateComesFromTheOptionsDigitsAlone)
{
    // The option must be digits from start to end: 120x gives 0, not 120. A number too large for
    // 32 bits stops at 4294967295, as 99999999999 shows; its 12 bytes with the terminator still
    // fit the 16-byte buffer.
    const struct {
        const char *option;
        const char *rate;
    } cases[] = {{"120", "rate 120"}, {"120x", "rate 0"}, {"", "rate 0"},       {"display", "rate 0"},
                 {"x120", "rate 0"},  {nullptr, "rate 0"}, {"1000", "rate 1000"}, {"99999999999", "rate 4294967295"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option ? c.option : "(not found)");
        mod_fakes().calls.clear();
        mod_fakes().option = c.option;
        EXPECT_EQ(psx_mod_activate_render_pass_rate("game", "video", "rate", 1), 1);
        EXPECT_EQ(mod_fakes().calls,
                  (std::vector<std::string>{"option rate 16", "source 1", "flip 1", "blend 2", c.rate}));
    }
    mod_fakes().calls.clear();
    // A null second argument skips the option lookup, and the rate is then 0. The fake answers 0
    // to flip 0 and the switch still goes on, so that answer is not taken as a refusal.
    EXPECT_EQ(psx_mod_activate_render_pass_rate("game", nullptr, "rate", 0), 1);
    EXPECT_EQ(mod_fakes().calls, (std::vector<std::string>{"source 1", "flip 0", "blend 2", "rate 0"}));
    mod_fakes().rate_ok = 0;
    EXPECT_EQ(psx_mod_activate_render_pass_rate("game", nullptr, "rate", 0), 0) << "the rate setter's answer";
}

TEST_F(RenderPassFrame, TheSwitchStopsAtTheFirstRefusal)
{
    mod_fakes().option = "120";
    // The fake would take a flip of 2, yet no flip entry appears: the value is refused before its
    // setter is called, but after the source has been set.
    EXPECT_EQ(psx_mod_activate_render_pass_rate("game", "video", "rate", 2), 0);
    EXPECT_EQ(mod_fakes().calls, (std::vector<std::string>{"option rate 16", "source 1"}));
    mod_fakes().calls.clear();
    mod_fakes().source_ok = 0;
    EXPECT_EQ(psx_mod_activate_render_pass_rate("game", "video", "rate", 1), 0);
    EXPECT_EQ(mod_fakes().calls, (std::vector<std::string>{"option rate 16", "source 1"}));
    mod_fakes().calls.clear();
    mod_fakes().source_ok = 1;
    // A refused blend ends the switch before the rate setter is reached, and no further call takes
    // back the source or the flip.
    mod_fakes().blend_ok = 0;
    EXPECT_EQ(psx_mod_activate_render_pass_rate("game", "video", "rate", 1), 0);
    EXPECT_EQ(mod_fakes().calls, (std::vector<std::string>{"option rate 16", "source 1", "flip 1", "blend 2"}));
}

} // namespace
