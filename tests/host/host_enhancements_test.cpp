// The session's host enhancements: the environment's resolution, supersampling and antialiasing
// switches with their messages, the renderer's scale limit and netplay's hold on it, the look with
// the mods' requests and the environment over the game's, the renderer switches in their order and
// the summary lines.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/host_enhancements.h"
#include "host/host_frame_services.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/session_mods.h"
#include "host/session_services.h"
#include "host/video_settings.h"
#include "platform/standin_calls.h"
#include "tests/host/enhancement_fixture.h"
#include "tests/host/host_test_util.h"

using enhancement_test::contains;
using enhancement_test::Printed;
using enhancement_test::printed_by;
using host_test::ScopedEnv;

namespace {

// The switches the step reads; each test starts with all of them unset.
constexpr const char *kSwitches[] = {
    "PSX_INTERNAL_RESOLUTION", "PSX_SUPERSAMPLE", "PSX_AA_MODE", "PSX_DYNRES", "PSX_DYNRES_MIN",
    "PSX_TEXTURE_FILTER", "PSX_PGXP_DEPTH", "PSX_PGXP_COLOR", "PSX_PGXP_SEAM", "PSX_FMV_CHROMA", "PSX_FMV_CROP",
    "PSX_TEXTURE_LOD", "PSX_ANISO", "PSX_ACCURATE_BLENDING", "PSX_DITHERING", "PSX_PGXP_DEPTH_THRESHOLD",
    "PSX_GL_TEXWIN_BATCH", "PSX_RENDER_THREAD", "PSX_PRESENT_THREAD", "PSX_PRESENT_THREAD_SLOTS", "PSX_FRAME_GEN",
    "PSX_FRAME_GEN_METHOD", "PSX_RENDER_THREAD_FRAMES", "PSX_SCANLINES", "PSX_SCANLINE_STRENGTH",
    "PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"};

// Fixture in which the step runs with none of the listed switches set, so a test sees just the
// variables it sets itself and the shell that starts the suite cannot change a result.
class HostEnhancements : public enhancement_test::EnhancementTest {
protected:
    void SetUp() override
    {
        EnhancementTest::SetUp();
        // An empty optional unsets the variable. The guards are stored in clean_, since as locals
        // they would end with SetUp, before the test body runs.
        for (const char *name : kSwitches) clean_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }

    // Runs the whole step once and hands back what it wrote to standard output and standard error.
    // State is not reset here, so a second call in the same test builds on the first one's
    // results.
    Printed apply(bool netplay = false)
    {
        return printed_by([netplay] { host_enhancements_apply(netplay); });
    }

    // The game asks for its own resolution (a request of code 0) at the given scale.
    static void title_scale(int scale)
    {
        // The scale alone would not be drawn: without a resolution request the step falls back to
        // native. The last two fields, 1 and 0, are that request and its code, and code 0 means
        // the game's own choice.
        g_title_scale = scale;
        enhancement_test::set_mod_requests("0,-1,-1,0,0,-1,-1,-1,0,0,0,0,1,0");
    }

    // Freed with the test object, after TearDown. A ScopedEnv inside a test body is therefore
    // nested within these and ends before them.
    std::vector<std::unique_ptr<ScopedEnv>> clean_;
};

// The value is kept in thousandths and must lie between 1.0 and 4.0, with an optional x in either
// case. A refusal leaves the earlier value alone and quotes the text as given.
TEST_F(HostEnhancements, SupersampleValuesAcceptedAndRefused)
{
    struct Case {
        const char *text;
        int milli; // 0: refused
    };
    // "1.23456" gives 1234, so digits past the third are cut, not rounded to 1235. "1." needs no
    // digit after the point, "4.001" is just past the limit, and the row of nines would overflow a
    // 64-bit integer and has to be refused, not wrapped.
    const Case cases[] = {{"1.5x", 1500}, {"2", 2000},  {"4.0", 4000}, {"1.", 1000}, {"1.23456", 1234},
                          {"4.001", 0},   {"0.5", 0},   {".5", 0},     {"2.5y", 0},  {"", 0},
                          {"101", 0},     {"3X", 3000}, {"99999999999999999999", 0}};
    for (const Case &c : cases) {
        enhancement_test::reset_video_state();
        // 1250 is the result of no accepted row, so finding it afterwards proves the game's value
        // was kept and not parsed by chance.
        g_title_ss_milli = 1250;
        ScopedEnv env("PSX_SUPERSAMPLE", c.text);
        const Printed printed = apply();
        // The empty text is refused aloud as well, with nothing after the equals sign: a variable
        // that is set but empty does not count as unset.
        const std::string refusal =
            std::string("quillfern: PSX_SUPERSAMPLE=") + c.text + " not understood (1.0..4.0)\n";
        if (c.milli) {
            EXPECT_EQ(g_video_ss_milli, c.milli) << c.text;
            EXPECT_FALSE(contains(printed.out, "not understood")) << c.text;
        } else {
            EXPECT_EQ(g_video_ss_milli, 1250) << c.text << ": the game's value is kept";
            EXPECT_TRUE(contains(printed.out, refusal)) << c.text << "\n" << printed.out;
        }
    }
}

TEST_F(HostEnhancements, SupersamplingOnTheTargetIsAnnouncedOnlyWithoutAThreshold)
{
    ScopedEnv env("PSX_SUPERSAMPLE", "1.5");
    EXPECT_TRUE(contains(apply().out, "quillfern: supersample 1.5x on the internal-resolution target\n"));
    enhancement_test::reset_video_state();
    // With a line threshold set, whether supersampling applies depends on the target's lines, so
    // the step makes no promise about it, although the variable still asks for 1.5x.
    g_video_ss_disable_at_lines = 2160;
    EXPECT_FALSE(contains(apply().out, "supersample 1.5x"));
}

TEST_F(HostEnhancements, AntialiasingModeAndItsRefusal)
{
    // Starting from 1 makes both steps visible: fxaa_hq has to move it to 2, and the refused value
    // must then leave 2, not fall back to 1 or to off.
    g_video_post_aa = 1;
    {
        ScopedEnv env("PSX_AA_MODE", "fxaa_hq");
        apply();
        EXPECT_EQ(g_video_post_aa, 2);
    }
    ScopedEnv env("PSX_AA_MODE", "x");
    const Printed printed = apply();
    EXPECT_EQ(g_video_post_aa, 2) << "a refused value keeps the earlier one";
    EXPECT_TRUE(contains(printed.out, "quillfern: PSX_AA_MODE=x not understood (off, fxaa, fxaa_hq)\n"));
}

TEST_F(HostEnhancements, ResolutionOverridesAndTheirMessages)
{
    {
        // The capital P is accepted, and the message prints the setting's own spelling, 1080p, not
        // the text from the environment.
        ScopedEnv env("PSX_INTERNAL_RESOLUTION", "1080P");
        const Printed printed = apply();
        EXPECT_EQ(g_video_internal_res_env, 1080);
        // 1080 / 240 = 4.5 rounds up to 5, cut to the software renderer's 4 when measured.
        EXPECT_TRUE(contains(printed.out, "quillfern: internal resolution 1080p (reference 240 lines): 4x requested\n"))
            << printed.out;
    }
    {
        // A bare number is read as a count of lines, and 1 is refused as one, even though 1 is the
        // internal code for native. There is no reset since the block above, so 1080 is what must
        // survive.
        ScopedEnv env("PSX_INTERNAL_RESOLUTION", "1");
        const Printed printed = apply();
        EXPECT_EQ(g_video_internal_res_env, 1080) << "a refused value keeps the earlier one";
        EXPECT_TRUE(contains(printed.out, "quillfern: PSX_INTERNAL_RESOLUTION=1 not understood (native, 720p, 1080p, "
                                          "1440p, 4k, 5k, 8k, display, or lines)\n"));
    }
    {
        // The lower bound takes the same words as the resolution itself and is refused with the
        // same list of them.
        ScopedEnv env("PSX_DYNRES_MIN", "720p");
        apply();
        EXPECT_EQ(g_video_dynres_min_env, 720);
    }
    // Both variables are set for one run, to show that a refused minimum neither clears the
    // earlier 720 nor stops the switch beside it from being read.
    ScopedEnv env("PSX_DYNRES_MIN", "lots");
    ScopedEnv dynres("PSX_DYNRES", "yes");
    const Printed printed = apply();
    EXPECT_EQ(g_video_dynres_min_env, 720);
    EXPECT_EQ(g_video_dynres_env, 1);
    EXPECT_TRUE(contains(printed.out, "quillfern: PSX_DYNRES_MIN=lots not understood (native, 720p, 1080p, 1440p, 4k, "
                                      "5k, 8k, display, or lines)\n"));
}

TEST_F(HostEnhancements, DynamicResolutionSwitchNeedsAValueNotStartingWithZero)
{
    // The first character decides: "0yes" counts as off although more text follows. The result
    // stays -1, which differs from the 1 that "yes" gives and from a plain 0.
    for (const char *off : {"", "0", "0yes"}) {
        enhancement_test::reset_video_state();
        ScopedEnv env("PSX_DYNRES", off);
        apply();
        EXPECT_EQ(g_video_dynres_env, -1) << '"' << off << '"';
    }
}

TEST_F(HostEnhancements, ResolutionRequestOfTheModsOverTheGame)
{
    // The game asks for 720 lines and a scale of 2, but with no request from the mods neither is
    // used and the result is code 1, native.
    g_title_resolution = PsxTitleResolution{720, 0};
    g_title_scale = 2;
    apply();
    EXPECT_EQ(g_video_internal_res, 1) << "no request: native";
    EXPECT_EQ(g_video_dynres, 0);

    enhancement_test::reset_video_state();
    // Code -2 is the automatic resolution, and the second field switches dynamic resolution on. A
    // request of code 0 must bring both over from the game, not just the code.
    g_title_resolution = PsxTitleResolution{-2, 1};
    enhancement_test::set_mod_requests("0,-1,-1,0,0,-1,-1,-1,0,0,0,0,1,0");
    apply();
    EXPECT_EQ(g_video_internal_res, -2) << "a request of 0: the game's own";
    EXPECT_EQ(g_video_dynres, 1);

    enhancement_test::reset_video_state();
    // A fixed scale n is coded as -(100 + n), so -104 is 4x. It sets g_video_scale directly, with
    // no division by the reference lines.
    enhancement_test::set_mod_requests("0,-1,-1,0,0,-1,-1,-1,0,0,0,0,1,-104");
    const Printed printed = apply();
    EXPECT_EQ(g_video_internal_res, -104);
    EXPECT_EQ(g_video_scale, 4);
    EXPECT_TRUE(contains(printed.out, "quillfern: host enhancements: Internal Resolution 4x\n"));

    enhancement_test::reset_video_state();
    // 333 has no name in the request line, which prints a question mark, yet it is still a valid
    // line count: 333 / 240 = 1.39 rounds up to 2x.
    enhancement_test::set_mod_requests("0,-1,-1,0,0,-1,-1,-1,0,0,0,0,1,333");
    EXPECT_TRUE(contains(apply().out, "quillfern: host enhancements: Internal Resolution ?\n"));
    // The step runs a second time on the same requests, because each apply returns its own output
    // and the first was used up by the check above.
    EXPECT_TRUE(contains(apply().out, "quillfern: internal resolution 333 lines (reference 240 lines): 2x requested\n"));
}

// The game's own resolution waits for the internal-resolution mod's feature: without it one line
// names the feature to switch on; with it ("Game default") the game's resolution is drawn.
TEST_F(HostEnhancements, AGamesResolutionWithTheModsFeatureOffNamesTheFeature)
{
    const std::string waiting = " is off - switch on the feature \"internal-resolution\" of the mod "
                                "\"psx.enhancement.internal-resolution\" (mods/state.toml) to draw at it\n";
    // Codes 1 (native) and 0 give no line, since nothing is being held back. The other four would
    // draw differently once the feature is on, and each is named by its label.
    const struct {
        int code;
        const char *label; // nullptr: no line
    } cases[] = {{-102, "2x"}, {720, "720p"}, {333, "333 lines"}, {-2, "Auto"}, {1, nullptr}, {0, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        enhancement_test::reset_video_state();
        g_title_resolution = PsxTitleResolution{c.code, c.code == -2};
        const Printed printed = apply();
        EXPECT_EQ(g_video_internal_res, 1);
        const std::string line = c.label ? "quillfern: game.toml internal_resolution " + std::string(c.label) + waiting : "";
        // The short phrase is searched for as well as the full line, so a row without a label also
        // fails if the notice appears with some other wording.
        EXPECT_EQ(contains(printed.out, "is off - switch on the feature"), c.label != nullptr) << printed.out;
        EXPECT_TRUE(!c.label || contains(printed.out, line)) << printed.out;
    }

    enhancement_test::reset_video_state();
    g_title_resolution = PsxTitleResolution{-102, 0};
    // The title's scale is 1 on purpose: the 2x in the expected line can then come only from the
    // code -102, which shows that a resolution outranks the plain scale.
    title_scale(1);
    const Printed on = apply();
    EXPECT_EQ(g_video_internal_res, -102);
    EXPECT_FALSE(contains(on.out, "is off")) << on.out;
    EXPECT_TRUE(contains(on.out, "quillfern: internal resolution 2x (reference 240 lines): 2x requested\n")) << on.out;
}

TEST_F(HostEnhancements, SoftwareScaleAboveItsMaximumIsClamped)
{
    // The cut has to reach both the setting and the renderer. If they differed, code that reads
    // g_video_scale would work with 8 while the picture is drawn at 4.
    title_scale(8);
    const Printed printed = apply();
    EXPECT_TRUE(contains(printed.out, "quillfern: supersampling 8x clamped to 4x (software maximum)\n")) << printed.out;
    EXPECT_EQ(g_video_scale, 4);
    EXPECT_EQ(gr_scale(), 4);
}

TEST_F(HostEnhancements, NetplaySimulationOnTheSoftwareRendererRendersAtNativeScale)
{
    // Netplay on the software renderer draws at 1x, but the wish for 3x is kept in
    // g_video_requested_scale, and g_video_scale_applies drops to 0 to tell that the scale in use
    // is not the one asked for.
    title_scale(3);
    const Printed printed = apply(true);
    EXPECT_TRUE(contains(printed.out,
                         "quillfern: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"))
        << printed.out;
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(g_video_scale, 1);
    EXPECT_EQ(g_video_requested_scale, 3);
    EXPECT_EQ(g_video_scale_applies, 0);

    // The same scale without netplay is the counter-check: it shows that the clamp above came from
    // the netplay argument and not from the software limit, which 3x is under.
    enhancement_test::reset_video_state();
    title_scale(3);
    apply();
    EXPECT_EQ(gr_scale(), 3) << "offline the configured scale renders";
    EXPECT_EQ(g_video_scale_applies, 1);
}

TEST_F(HostEnhancements, NetplayOpenGlPresentWithCpuAuthorityKeepsItsScale)
{
    title_scale(2);
    // Presentation through OpenGL and the dual CPU authority are both switched on here. The scale
    // then stays at 2 in netplay, unlike in the test before, because it affects the presented
    // picture and not the simulation's raster.
    s_netplay_gl_present = 1;
    gl_renderer_set_cpu_auth_dual(1);
    const Printed printed = apply(true);
    EXPECT_TRUE(contains(printed.out, "quillfern: netplay GL present supersampling 2x (SW authority stays 1x)\n"));
    EXPECT_EQ(g_video_scale_applies, 1);
    EXPECT_EQ(gr_scale(), 2);
}

// The line names the filter the renderer applies: the software renderer filters "xbr" bilinearly,
// OpenGL edge-directed (its filter 3), and each says what it does with its other filters. OpenGL's
// lines wait for its start, which settles the scale.
TEST_F(HostEnhancements, TheSupersamplingLineNamesTheFilterTheRendererApplies)
{
    struct Case {
        int backend, filter;
        const char *name;
    };
    // Filter 3 appears for both renderers with different names, which is the heart of the table:
    // the line must tell what is drawn, not what was asked for.
    const Case cases[] = {{GR_SOFTWARE, 3, "bilinear"},    {GR_SOFTWARE, 1, "bilinear"}, {GR_OPENGL, 3, "edge-directed"},
                          {GR_OPENGL, 2, "stable"},        {GR_OPENGL, 1, "bilinear"},   {GR_OPENGL, 0, "nearest"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enhancement_test::reset_video_state();
        // The backend is chosen after the reset and before the step, which reads it to decide
        // whether to print now or wait. Its own output is captured and dropped to keep the test
        // log quiet.
        printed_by([&] { gr_set_backend(c.backend); });
        g_title_look.texture_filter = c.filter;
        g_title_look.smooth = 0;
        const std::string line = std::string("quillfern: supersampling 2x (antialiasing off, texture filter ") +
                                 c.name + ")\n";
        // At scale 1 the software renderer prints during the step because a filter is set, while
        // the OpenGL rows must stay silent until their scale is known.
        const bool printed_at_once = contains(apply().out, "quillfern: supersampling 1x");
        EXPECT_EQ(printed_at_once, c.backend == GR_SOFTWARE && c.filter != 0);
        // This call plays the part of the renderer's start reporting a settled scale of 2. It
        // prints for both backends, so one expected line serves all the rows.
        const Printed printed = printed_by([] { host_enhancements_report_resolution(2); });
        EXPECT_TRUE(contains(printed.out, line)) << printed.out;
    }
    // The backend is global and the last row leaves it on OpenGL, while other tests here count on
    // the software renderer's limit of 4x.
    printed_by([] { gr_set_backend(GR_SOFTWARE); });
}

TEST_F(HostEnhancements, TextureFilterAtScaleOneStillPrintsTheSupersamplingLine)
{
    g_title_look.texture_filter = 1;
    g_title_look.smooth = 0;
    EXPECT_TRUE(contains(apply().out, "quillfern: supersampling 1x (antialiasing off, texture filter bilinear)\n"));
    enhancement_test::reset_video_state();
    // With scale 1, no filter and no antialiasing there is nothing to report, so the line is left
    // out altogether.
    g_title_look.texture_filter = 0;
    EXPECT_FALSE(contains(apply().out, "quillfern: supersampling"));
}

TEST_F(HostEnhancements, WidescreenLineOnlyForAspectsOtherThanFourToThree)
{
    struct Case {
        int num, den;
        bool line;
    };
    // 8:6 is the same ratio as 4:3 (8 x 3 = 6 x 4 = 24) and must not count as widescreen, so the
    // numbers cannot be compared one by one.
    for (const Case c : {Case{16, 10, true}, Case{4, 3, false}, Case{8, 6, false}}) {
        enhancement_test::reset_video_state();
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        // Set beforehand so that both outcomes show: a wide aspect has to clear it until the game
        // is entered, and 4:3 has to leave it at 1.
        g_ws_engaged = 1;
        const Printed printed = apply();
        EXPECT_EQ(contains(printed.out, "quillfern: widescreen "), c.line) << c.num << ":" << c.den;
        EXPECT_EQ(g_ws_engaged, c.line ? 0 : 1) << "engages at game entry";
        // Both renderers are told the aspect whichever is in use, and as given, 8:6 unreduced.
        // Taking the first record relies on the records having been cleared since the round
        // before; at() throws if the call was never made.
        EXPECT_EQ(standin_calls_named("gl_renderer_set_display_aspect").at(0).args,
                  std::to_string(c.num) + ", " + std::to_string(c.den));
        EXPECT_EQ(standin_calls_named("vk_renderer_set_display_aspect").at(0).args,
                  std::to_string(c.num) + ", " + std::to_string(c.den));
    }
    enhancement_test::reset_video_state();
    g_video_aspect_num = 16;
    g_video_aspect_den = 10;
    EXPECT_TRUE(contains(apply().out, "quillfern: widescreen 16:10 (GTE X-squash + stretched present; engages at game "
                                      "entry)\n"));
    // The aspect is still 16:10 from the lines above. These three settings together replace the
    // text in brackets, from the squash and stretch to native-wide with its tags and HUD squash.
    g_ws_native_wide = 1;
    g_ws_anchor_addr = 0x80010000u;
    g_ws_hud_sprt = 1;
    EXPECT_TRUE(contains(apply().out, "quillfern: widescreen 16:10 (native-wide, present 1:1 + sprite tags + HUD "
                                      "squash; engages at game entry)\n"));
}

TEST_F(HostEnhancements, CrtRequestAndScreenKindLines)
{
    // The first field asks for the CRT filter and the second picks screen kind 3, trinitron. Each
    // has a line of its own, one for the request and one for the resulting model.
    enhancement_test::set_mod_requests("1,3,-1,0,0,-1,-1,-1,0,0,0,0,0,0");
    const Printed printed = apply();
    EXPECT_TRUE(contains(printed.out, "quillfern: host enhancements: CRT Filter\n")) << printed.out;
    EXPECT_TRUE(contains(printed.out, "quillfern: screen-colour model trinitron\n"));
    EXPECT_EQ(g_video_screen, 3);

    enhancement_test::reset_video_state();
    // Here the kind comes from the game, so the model line appears without a request line.
    g_title_look.screen_kind = 2;
    const Printed composite = apply();
    EXPECT_TRUE(contains(composite.out, "quillfern: screen-colour model composite\n"));
    EXPECT_FALSE(contains(composite.out, "host enhancements:")) << "no request, no request line";
}

TEST_F(HostEnhancements, RequestsListedInTheirOrderAndRewindDefaults)
{
    // Four requests at once, with 80 and 30 as rewind depth and interval. The names must come out
    // on one line in this fixed order, separated by single spaces.
    enhancement_test::set_mod_requests("1,-1,-1,0,1,-1,-1,-1,1,1,80,30,0,0");
    const Printed printed = apply();
    EXPECT_TRUE(contains(printed.out, "quillfern: host enhancements: CRT Filter Image Filtering Enhanced Audio Rewind\n"))
        << printed.out;
    EXPECT_EQ(g_rewind_enabled, 1);
    EXPECT_EQ(g_rewind_depth, 80);
    EXPECT_EQ(g_rewind_interval, 30);
    EXPECT_EQ(g_audio_spu_hq, 1);

    enhancement_test::reset_video_state();
    // Rewind is on before the step, so the 0 afterwards shows that a missing request switches it
    // off. Depth and interval then go to 50 and 15.
    g_rewind_enabled = 1;
    apply();
    EXPECT_EQ(g_rewind_enabled, 0);
    EXPECT_EQ(g_rewind_depth, 50);
    EXPECT_EQ(g_rewind_interval, 15);
}

TEST_F(HostEnhancements, EnvironmentWinsOverTheModsWhichWinOverTheGame)
{
    // Nearly every value differs from what the mods ask for below, so each check tells which side
    // won. The screen kind of 1 and the movie filter of 2 are the ones that must come through from
    // the game.
    g_title_look = PsxTitleLook{1, 0, 50, 1, 0, 2, 0};
    // The mods: scanlines on at 40 %, texture filter 1, smoothing off.
    enhancement_test::set_mod_requests("1,-1,1,40,1,0,1,-1,0,0,0,0,0,0");
    apply();
    EXPECT_EQ(g_video_scanlines, 1);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.4f);
    EXPECT_EQ(g_video_texfilter, 1);
    EXPECT_EQ(g_video_aa, 0);
    EXPECT_EQ(g_video_screen, 1) << "a screen kind of -1 keeps the game's";
    EXPECT_EQ(g_video_fmv_filter, 2);
    EXPECT_EQ(gr_texture_filter(), 1);

    // No reset comes before the second run: the mods' requests still stand, and the three
    // variables have to beat them. Each value differs from the mods' 1, on and 40 %.
    ScopedEnv filter("PSX_TEXTURE_FILTER", "0");
    ScopedEnv scanlines("PSX_SCANLINES", "0");
    ScopedEnv strength("PSX_SCANLINE_STRENGTH", "0.25");
    apply();
    EXPECT_EQ(g_video_texfilter, 0);
    EXPECT_EQ(gr_texture_filter(), 0);
    EXPECT_EQ(g_video_scanlines, 0);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f);
}

TEST_F(HostEnhancements, ModTextureFilterReachesTheRenderer)
{
    // This global is set directly instead of through the request string. The check reads the
    // renderer's own filter, which fails if the merged value stays in the settings and is never
    // passed on.
    g_mod_texfilter = 1;
    g_title_look.texture_filter = 0;
    apply();
    EXPECT_EQ(gr_texture_filter(), 1);
}

TEST_F(HostEnhancements, LiveAppliersAreInstalled)
{
    // Must come before apply, which installs the appliers for the session; until then a live
    // change finds nobody to carry it out and the call returns 0.
    EXPECT_EQ(psx_host_enh_apply_live(), 0) << "none before the session's set-up";
    apply();
    // The request changes after the step has run, and apply is not called again, so the new screen
    // kind can come only from the live applier.
    enhancement_test::set_mod_requests("1,3,-1,0,0,-1,-1,-1,0,0,0,0,0,0");
    EXPECT_EQ(psx_host_enh_apply_live(), 1);
    EXPECT_EQ(g_video_screen, 3) << "the host's look applier merged the request";
    // -7 is a marker the applier would not write by itself. The test asks just that it was
    // overwritten, not which value the renderer gave.
    g_video_res_live_capable = -7;
    psx_host_enh_apply_resolution_live();
    EXPECT_NE(g_video_res_live_capable, -7) << "the host's resolution applier ran";
}

TEST_F(HostEnhancements, RendererSwitchesInTheirOrderWithTheEnvironment)
{
    ScopedEnv depth("PSX_PGXP_DEPTH", "1");
    ScopedEnv aniso("PSX_ANISO", "8");
    ScopedEnv lod("PSX_TEXTURE_LOD", "1");
    ScopedEnv dithering("PSX_DITHERING", "2");
    ScopedEnv threshold("PSX_PGXP_DEPTH_THRESHOLD", "512.5");
    ScopedEnv batch("PSX_GL_TEXWIN_BATCH", "1");
    // Zero slots and -4 frames are out of range. The step does not keep them, and the checks below
    // find 3 and 2 instead.
    ScopedEnv slots("PSX_PRESENT_THREAD_SLOTS", "0");
    ScopedEnv frames("PSX_RENDER_THREAD_FRAMES", "-4");
    ScopedEnv method("PSX_FRAME_GEN_METHOD", "warp");
    ScopedEnv strength("PSX_SCANLINE_STRENGTH", "1.5");
    g_video_scanline_strength = 0.5f;
    const Printed printed = apply();
    std::vector<std::string> calls;
    // Filtering by prefix leaves the OpenGL setters alone, in call order, so calls to the other
    // renderer do not disturb the list.
    for (const StandinCall &call : standin_calls())
        if (call.name.starts_with("gl_renderer_set_")) calls.push_back(call.name + "(" + call.args + ")");
    // Comparing whole lists checks the order, the arguments and that no further setter is called.
    // Detail level and anisotropy travel in one call, (1, 8), and accurate blending is on although
    // its variable is unset.
    const std::vector<std::string> expected = {
        "gl_renderer_set_pgxp_depth(1)",          "gl_renderer_set_fmv_chroma_smoothing(0)",
        "gl_renderer_set_texture_lod(1, 8)",      "gl_renderer_set_accurate_blending(1)",
        "gl_renderer_set_dithering(2)",           "gl_renderer_set_pgxp_color_perspective(0)",
        "gl_renderer_set_pgxp_seam(0)",           "gl_renderer_set_pgxp_depth_threshold(512.5)",
        "gl_renderer_set_texture_window_batching(1)", "gl_renderer_set_display_aspect(4, 3)"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(g_present_thread_slots, 3);
    EXPECT_EQ(g_render_thread_frames, 2);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.5f) << "a strength above 1 is not kept";
    // This refusal goes to standard error, unlike the resolution, supersampling and antialiasing
    // ones, which go to standard output.
    EXPECT_TRUE(contains(printed.err, "quillfern: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"));
}

TEST_F(HostEnhancements, FrameGenerationMethodNames)
{
    {
        // Reprojection comes first so that the later 0 is a real change made by "redraw" and not
        // the value the test started with.
        ScopedEnv method("PSX_FRAME_GEN_METHOD", "reprojection");
        apply();
        EXPECT_EQ(g_frame_generation_method, 1);
    }
    ScopedEnv method("PSX_FRAME_GEN_METHOD", "redraw");
    apply();
    EXPECT_EQ(g_frame_generation_method, 0);
}

// The line reports the outcome after the mod, the environment, netplay and the player's own
// setting have been weighed, so each row changes one of these and expects the whole line.
TEST_F(HostEnhancements, GeometryLineFollowsWhatPreciseGeometryDecided)
{
    const std::string needs = " (needs an internal resolution of 2x or more to be visible)\n";
    struct Case {
        const char *what;
        bool mod;       // the PGXP mod asks for precise geometry with culling
        bool netplay;
        const char *env; // PSX_GEOMETRY_CORRECTION, null: unset
        std::string line; // empty: no geometry line
        bool player_off = false; // the player's settings turned geometry correction off
    };
    const Case cases[] = {
        {"mod", true, false, nullptr,
         "quillfern: geometry correction on, perspective texturing on, precise culling (PGXP mod)" + needs},
        {"mod in netplay: no culling", true, true, nullptr,
         "quillfern: geometry correction on, perspective texturing on (PGXP mod)" + needs},
        {"environment only", false, false, "1", "quillfern: geometry correction on, perspective texturing off" + needs},
        {"nothing asks", false, false, nullptr, ""},
        {"the player's choice outranks the mod", true, false, nullptr,
         "quillfern: geometry correction off, perspective texturing on (PGXP mod)\n", true},
    };
    for (const Case &c : cases) {
        enhancement_test::reset_video_state();
        // The mod's request is held in the PGXP session, apart from the video state. Without this
        // reset, the request of the first two rows would still stand in the environment-only row
        // and add "(PGXP mod)" to its line.
        psx_pgxp_session_reset();
        ScopedEnv geometry("PSX_GEOMETRY_CORRECTION", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        if (c.mod) pgxp_mod_request(1, 0, 1);
        // Just the mark that the player has chosen is set; the setting itself stays off. That is
        // enough to outrank the mod for geometry correction, while perspective texturing still
        // follows the mod.
        g_player_geometry_set = c.player_off;
        const Printed printed = apply(c.netplay);
        if (c.line.empty()) {
            EXPECT_FALSE(contains(printed.out, "geometry correction")) << c.what << ": " << printed.out;
        } else {
            // With correction off, the expected line ends right after "(PGXP mod)", so the hint
            // about needing 2x must be absent there: it makes sense only when there is a
            // correction to see.
            EXPECT_TRUE(contains(printed.out, c.line)) << c.what << ": " << printed.out;
        }
        if (c.env) {
            EXPECT_EQ(g_video_geometry_correction, 1) << "an honoured override becomes the setting";
        }
    }
    // The last row made a mod request, which would otherwise carry over into tests that run later
    // in the same process.
    psx_pgxp_session_reset();
}

} // namespace
