// The internal resolution: which request is in force, the scale rule worked out by hand, and the
// live change with the renderer accepting or refusing it, and the mod host's applier.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/dynres.h"
#include "host/enhancement_services.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/video_settings.h"
#include "platform/standin_calls.h"
#include "tests/host/enhancement_fixture.h"

using enhancement_test::contains;
using enhancement_test::Printed;
using enhancement_test::printed_by;

namespace {

class InternalResolution : public enhancement_test::EnhancementTest {};

int s_display_rows = 0;
int display_rows(SDL_Window *) { return s_display_rows; }

TEST_F(InternalResolution, CodeInForceIsEnvironmentThenModsThenSetting)
{
    g_video_internal_res = -2;
    EXPECT_EQ(effective_internal_resolution(), -1) << "automatic counts as match display";
    psx_mod_set_internal_resolution(720);
    EXPECT_EQ(effective_internal_resolution(), 720);
    g_video_internal_res_env = -103;
    EXPECT_EQ(effective_internal_resolution(), -103);
    g_video_internal_res_env = 0;
    psx_mod_internal_resolution_reset();
    g_video_internal_res = 0;
    EXPECT_EQ(effective_internal_resolution(), 0);
}

TEST_F(InternalResolution, ScaleRuleWorkedOutByHand)
{
    struct Case {
        const char *what;
        PsxScaleRuleInput in;
        int scale;
    };
    // code, display lines, primary lines, supersampling, off-at lines, match cap, reference, renderer
    const Case cases[] = {
        {"1080 lines, OpenGL: ceil(1080/240) = 5", {1080, 0, 0, 1000, 0, 0, 240, 1}, 5},
        {"1080 lines, software: 4 at most", {1080, 0, 0, 1000, 0, 0, 240, 0}, 4},
        {"display 2160 at 1.5x: ceil(3240/240) = 14", {-1, 2160, 2160, 1500, 0, 0, 240, 1}, 14},
        {"display 2160, supersampling off from 2160 lines: 9", {-1, 2160, 2160, 1500, 2160, 0, 240, 1}, 9},
        {"the threshold looks at the primary display", {-1, 2160, 1080, 1500, 2160, 0, 240, 1}, 14},
        {"fixed 8x on Vulkan: 4", {-108, 0, 0, 1000, 0, 0, 240, 2}, 4},
        {"fixed 8x on OpenGL ignores supersampling", {-108, 0, 0, 4000, 0, 0, 240, 1}, 8},
        {"match with a 720-line cap: 3 at most", {-1, 2160, 2160, 1000, 0, 720, 240, 1}, 3},
        {"automatic is match", {-2, 2160, 2160, 1000, 0, 720, 240, 1}, 3},
        {"a cap at or below the reference gives 1", {-1, 2160, 2160, 1000, 0, 240, 240, 1}, 1},
        {"a cap of 1 gives 1", {-1, 2160, 2160, 1000, 0, 1, 240, 1}, 1},
        {"native", {1, 2160, 0, 4000, 0, 0, 240, 1}, 1},
        {"target at the reference stays 1", {240, 0, 0, 1000, 0, 0, 240, 1}, 1},
        {"reference 0 counts as 240", {480, 0, 0, 1000, 0, 0, 0, 1}, 2},
        {"8640 lines at 4x: capped at 34560 target lines", {8640, 0, 0, 4000, 0, 0, 240, 1}, 32},
        {"supersampling above 4x counts as 4x", {480, 0, 0, 9000, 0, 0, 240, 1}, 8},
        {"unknown display: 1", {-1, 0, 0, 1500, 0, 0, 240, 1}, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(psx_internal_scale_for(&c.in), c.scale) << c.what;
}

TEST_F(InternalResolution, ApplyUsesTheCodeInForceAndLeavesTheScaleWithoutOne)
{
    g_video_scale = 3;
    apply_internal_resolution(2160);
    EXPECT_EQ(g_video_scale, 3) << "nothing set: the scale stays";

    g_video_renderer = PSX_RENDERER_OPENGL;
    g_video_internal_res = -1;
    g_video_ss_milli = 1500;
    g_video_ss_disable_at_lines = 2160;
    s_display_rows = 2160;
    internal_resolution_set_display_lines_source(display_rows);
    apply_internal_resolution(2160);
    EXPECT_EQ(g_video_scale, 9) << "the primary display has 2160 rows: no supersampling";
    s_display_rows = 1440;
    apply_internal_resolution(2160);
    EXPECT_EQ(g_video_scale, 14);
}

class LiveChange : public InternalResolution {
protected:
    void SetUp() override
    {
        InternalResolution::SetUp();
        g_gl_active = 1;
        g_video_renderer = PSX_RENDERER_OPENGL;
        g_video_scale = 3;
        s_display_rows = 1080;
        internal_resolution_set_display_lines_source(display_rows);
        standin_answer_set("gl_renderer_internal_scale_live_capable", "1");
    }
};

TEST_F(LiveChange, RefusedByTheRendererKeepsTheScaleAndReportsTheFailure)
{
    const Printed printed = printed_by([] { EXPECT_EQ(video_resolution_apply_live(1080, 0, 0), 0); });
    EXPECT_EQ(printed.out, "quillfern: internal resolution change needs a relaunch (live change unavailable)\n");
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(standin_calls_named("gl_renderer_set_internal_scale_live").at(0).args, "5");
    int code = 99, ss = 0, capable = 0, failed = 0;
    psx_video_resolution_applied(&code, &ss, &capable, &failed);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(capable, 1);
    EXPECT_EQ(code, 0) << "nothing was applied";
    EXPECT_TRUE(contains(printed.out, "needs a relaunch")) << "no dynamic-resolution set-up line";
}

TEST_F(LiveChange, WithoutLiveCapabilityNothingIsAsked)
{
    g_video_scale_applies = 0;
    const Printed printed = printed_by([] { EXPECT_EQ(video_resolution_apply_live(1080, 0, 0), 0); });
    EXPECT_TRUE(contains(printed.out, "needs a relaunch"));
    EXPECT_TRUE(standin_calls_named("gl_renderer_set_internal_scale_live").empty());
    EXPECT_EQ(g_video_res_live_capable, 0);
    EXPECT_EQ(g_video_scale, 3);
}

TEST_F(LiveChange, AcceptedRecordsWhatWasAppliedAndSetsUpDynamicResolution)
{
    dynres_set_enabled(1);
    standin_answer_set("gl_renderer_set_internal_scale_live", "5");
    const Printed printed = printed_by([] { EXPECT_EQ(video_resolution_apply_live(1080, 0, 2000), 1); });
    EXPECT_EQ(printed.out, "quillfern: internal scale 5x (live)\n");
    EXPECT_EQ(g_video_scale, 5);
    EXPECT_EQ(g_video_ss_milli, 2000);
    EXPECT_EQ(standin_calls_named("gl_renderer_set_internal_scale_live").at(0).args, "9")
        << "ceil(1080 x 2 / 240) = 9";
    int code = 0, ss = 0, failed = 1;
    psx_video_resolution_applied(&code, &ss, nullptr, &failed);
    EXPECT_EQ(code, 1080);
    EXPECT_EQ(ss, 2000);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(dynres_enabled(), 0) << "not requested: off";
}

TEST_F(LiveChange, DynamicResolutionIsMarkedOnWhenTheRendererHasACeiling)
{
    standin_answer_set("gl_renderer_set_internal_scale_live", "4");
    standin_answer_set("gl_renderer_dynamic_resolution_ceiling", "4");
    g_video_dynres_min = 960; // floor = ceiling: set up inert, then marked on
    const std::string on_line = "quillfern: dynamic resolution ";
    auto setups_in = [&](const std::string &out) {
        size_t n = 0;
        for (size_t at = out.find(on_line); at != std::string::npos; at = out.find(on_line, at + 1)) ++n;
        return n;
    };
    Printed printed = printed_by([] { EXPECT_EQ(video_resolution_apply_live(-2, 1, 5000), 1); });
    EXPECT_EQ(g_video_ss_milli, 1000) << "5000 is out of range and keeps the current value";
    EXPECT_EQ(dynres_enabled(), 1);
    EXPECT_EQ(setups_in(printed.out), 2u) << "the live change's own set-up, then the one that turns it on";
    int code = 0;
    psx_video_resolution_applied(&code, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, -2);
    // Already running: the controllers are kept.
    g_video_dynres_min = 240;
    printed = printed_by([] { EXPECT_EQ(video_resolution_apply_live(-2, 1, 0), 1); });
    EXPECT_EQ(setups_in(printed.out), 1u) << "only the live change's own set-up";
}

// The renderer is told whether dynamic levels are wanted before it takes the new scale: "auto"
// asked of a session that started at a fixed scale, and a fixed scale after "auto".
TEST_F(LiveChange, TheRendererIsToldWhetherDynamicLevelsAreWantedBeforeTheScale)
{
    standin_answer_set("gl_renderer_set_internal_scale_live", "4");
    for (const auto &[code, dynamic, scale] : {std::tuple{-2, 1, "5"}, std::tuple{720, 0, "3"}}) {
        SCOPED_TRACE(code);
        const size_t before = standin_calls().size();
        printed_by([code = code, dynamic = dynamic] { EXPECT_EQ(video_resolution_apply_live(code, dynamic, 0), 1); });
        const std::vector<StandinCall> calls = standin_calls();
        std::vector<std::string> order;
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].name == "gl_renderer_set_dynamic_resolution" ||
                calls[i].name == "gl_renderer_set_internal_scale_live")
                order.push_back(calls[i].name + "(" + calls[i].args + ")");
        const std::vector<std::string> wanted = {
            "gl_renderer_set_dynamic_resolution(" + std::to_string(dynamic) + ")",
            std::string("gl_renderer_set_internal_scale_live(") + scale + ")"};
        EXPECT_EQ(order, wanted);
    }
}

TEST_F(LiveChange, TitleScaleWhenNothingIsSet)
{
    g_title_scale = 2;
    standin_answer_set("gl_renderer_set_internal_scale_live", "2");
    EXPECT_EQ(video_resolution_apply_live(0, 0, 0), 1);
    EXPECT_EQ(standin_calls_named("gl_renderer_set_internal_scale_live").at(0).args, "2");
}

TEST_F(LiveChange, ModHostWithoutARequestReturnsToNativeWithoutDynamicResolution)
{
    g_video_internal_res = -2;
    g_video_dynres = 1;
    dynres_set_enabled(1);
    standin_answer_set("gl_renderer_set_internal_scale_live", "1");
    EXPECT_EQ(host_resolution_apply_live(), 1);
    EXPECT_EQ(g_video_internal_res, 1);
    EXPECT_EQ(g_video_dynres, 0);
    EXPECT_EQ(dynres_enabled(), 0);

    enhancement_test::set_mod_requests("0,-1,-1,0,0,-1,-1,-1,0,0,0,0,1,0");
    g_title_resolution = PsxTitleResolution{720, 0};
    host_resolution_apply_live();
    EXPECT_EQ(g_video_internal_res, 720) << "a request of 0: the game's own";
}

TEST_F(LiveChange, ModHostDoesNothingInNetplayOrWithoutLiveCapability)
{
    enhancement_test::set_netplay_active(true);
    g_video_internal_res = 720;
    EXPECT_EQ(host_resolution_apply_live(), 0);
    EXPECT_EQ(g_video_internal_res, 720);
    enhancement_test::set_netplay_active(false);
    standin_answer_set("gl_renderer_internal_scale_live_capable", "0");
    EXPECT_EQ(host_resolution_apply_live(), 0);
    EXPECT_EQ(g_video_internal_res, 720);
}

TEST_F(InternalResolution, InfoReportsTheCodeInForceWithoutAWindow)
{
    g_video_internal_res = -2;
    g_video_ref_lines = 224;
    g_video_requested_scale = 3;
    int code = 0, ref = 0, requested = 0, hidpi = 1, w = 1, h = 1, pw = 1, ph = 1;
    psx_video_resolution_info(&code, &ref, &requested, &hidpi, &w, &h, &pw, &ph);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ref, 224);
    EXPECT_EQ(requested, 3);
    EXPECT_EQ(hidpi, 0);
    EXPECT_EQ(w + h + pw + ph, 0);
    psx_video_resolution_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(InternalResolution, LabelsComeFromThePresetTable)
{
    EXPECT_STREQ(psx_ir_label(-101), "1x (Native)");
    EXPECT_STREQ(psx_ir_label(2160), "4K");
    EXPECT_STREQ(psx_ir_label(-1), "Match display");
    EXPECT_EQ(psx_ir_label(333), nullptr);
}

} // namespace
