// The live video settings: the record and its boot copy, live apply offline and in netplay with the
// settings file, the look applier, the widescreen projection and the mod and debug setters.
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "exec/fntrace.h"
#include "geometry/widescreen.h"
#include "geometry/ws_hud_transform.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "host/cadence_settings.h"
#include "host/game_config_state.h"
#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/present_cadence.h"
#include "host/projection_scale_parse.h"
#include "host/session_mods.h"
#include "host/window_fullscreen.h"
#include "mods/mod_runtime_state.h"
#include "platform/standin_calls.h"
#include "tests/host/enhancement_fixture.h"
#include "tests/host/host_test_util.h"

using enhancement_test::contains;
using enhancement_test::geometry_calls;
using enhancement_test::Printed;
using enhancement_test::printed_by;

namespace {

class LiveVideo : public enhancement_test::EnhancementTest {};

// ---- Setters ----

TEST_F(LiveVideo, FixedDisplayAspectMustBeAtLeastFourToThreeWithSidesBelowOneHundred)
{
    struct Case {
        int num, den;
        bool accepted;
    };
    // 4:3 is the inclusive lower bound, so 5:4 (1.25) falls short. The limit on the sides is
    // separate from the ratio: 99:1 passes, while 100:9, a much smaller ratio, is refused for its
    // 100. The zero denominator of 16:0 is refused too.
    for (const Case c : {Case{5, 4, false}, Case{4, 3, true}, Case{99, 1, true}, Case{100, 9, false},
                         Case{16, 0, false}, Case{21, 9, true}}) {
        // Set again for each case, since an accepted one leaves its own aspect and a cleared
        // adaptive flag behind. A refused case can then be recognised by 4:3 and adaptive 1 still
        // standing.
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = 1;
        const Printed printed = printed_by([c] { EXPECT_EQ(psx_mod_set_fixed_display_aspect(c.num, c.den), c.accepted); });
        const std::string ratio = std::to_string(c.num) + ":" + std::to_string(c.den);
        if (c.accepted) {
            EXPECT_EQ(printed.out, "quillfern: mod selected fixed display aspect " + ratio + "\n");
            EXPECT_EQ(g_video_aspect_num, c.num);
            // A fixed aspect and the adaptive view exclude each other, so accepting one switches
            // the other off.
            EXPECT_EQ(g_ws_adaptive_view, 0);
        } else {
            EXPECT_EQ(printed.err, "quillfern: mod rejected invalid display aspect " + ratio + "\n");
            EXPECT_EQ(g_video_aspect_num, 4) << ratio;
            EXPECT_EQ(g_ws_adaptive_view, 1);
        }
    }
}

TEST_F(LiveVideo, AdaptiveDisplayAspect)
{
    // 0:0 asks for no upper limit. It does not change the starting aspect, which the message still
    // gives as 4:3.
    Printed printed = printed_by([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod selected adaptive display aspect (initial 4:3, fit to window, no upper "
                           "aspect limit)\n");
    EXPECT_EQ(g_ws_adaptive_view, 1);
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(21, 9), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    // Zero stands for "no limit" just as a pair. A single zero is an invalid ratio, and the
    // refusal leaves the earlier 21:9 limit in place.
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 9), 0); });
    EXPECT_EQ(printed.err, "quillfern: mod rejected invalid adaptive display aspect 0:9\n");
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
}

TEST_F(LiveVideo, NativeVBlankRate)
{
    // The setters run from a plug-in's callback: the forced vsync is noted for its feature once.
    QuillfernV4::ModResolution::Plugin pacing;
    pacing.id = "pacing.plugin";
    pacing.package = "pacing.pack";
    pacing.feature = "uncapped";
    // The set of noted features outlives a single test, so an entry left from before would
    // suppress the message expected below. The key is package/feature; the plug-in's id plays no
    // part in it.
    QuillfernV4::vsync_forced_features().erase("pacing.pack/uncapped");
    // Points at a local object, so it has to be cleared before this test returns. The checks in
    // between are EXPECTs, which do not leave the function early and skip that.
    QuillfernV4::state().current_plugin = &pacing;
    g_video_vsync = 1;
    // A refused rate must change nothing: the stored rate stays 0 and vsync, set to 1 just above,
    // stays on.
    Printed printed = printed_by([] { EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0); });
    EXPECT_EQ(printed.err, "quillfern: mod rejected invalid native VBlank rate 59 FPS\n");
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_video_vsync, 1);

    printed = printed_by([] { EXPECT_EQ(psx_mod_set_native_vblank_rate(0), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod pacing.pack/uncapped forces vsync off but its manifest does not declare "
                           "[[feature]] vsync = \"off\"; the launcher can show that only from now on, not before the "
                           "first session\n"
                           "quillfern: mod selected uncapped native guest VBlank pacing\n");
    // Uncapped is requested as 0 but stored as 1, because a stored 0 is what the field holds
    // before a rate has been accepted.
    EXPECT_EQ(g_mod_native_vblank_rate, 1);
    // Both periods become zero, as there is no frame length to keep when pacing is uncapped.
    EXPECT_EQ(g_frame_period_ms, 0.0);
    EXPECT_EQ(g_guest_frame_period_ms, 0.0);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(QuillfernV4::vsync_forced_features().count("pacing.pack/uncapped"), 1u);

    // The uncapped call turned vsync off, so it is switched on again to show whether 60 FPS leaves
    // it alone. The printed period is 1000 / 60 = 16.6667 ms.
    g_video_vsync = 1;
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n");
    EXPECT_EQ(g_video_vsync, 1) << "60 FPS keeps vsync";
    // 120 FPS gives 1000 / 120 = 8.3333 ms and forces vsync off again. The manifest message does
    // not return, because the uncapped call already put this feature in the set.
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n");
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(printed.out.find("forces vsync off"), std::string::npos) << "once per feature";
    EXPECT_EQ(psx_mod_set_native_vblank_rate(1001), 0);
    // Drops the pointer to the local plug-in before it goes out of scope.
    QuillfernV4::state().current_plugin = nullptr;
}

TEST_F(LiveVideo, FrameInterpolationSetters)
{
    Printed printed = printed_by([] { EXPECT_EQ(psx_mod_set_frame_interpolation(0), 1); });
    EXPECT_EQ(printed.out, "quillfern: mod selected display-refresh presentation-only temporal blending; guest timing "
                           "remains stock (no motion vectors)\n");
    // Choosing interpolation also selects OpenGL as the renderer, so this setter changes more than
    // the interpolation flag.
    EXPECT_EQ(g_video_renderer, PSX_RENDERER_OPENGL);
    EXPECT_EQ(g_frame_interpolation, 1);
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_frame_interpolation(30), 0); });
    EXPECT_EQ(printed.err, "quillfern: mod rejected invalid interpolated frame rate 30 FPS\n");

    // Indexed by blend number, so the order here must match the values the setter takes.
    const char *const blends[] = {"linear crossfade", "motion-adaptive clarity",
                                  "hold (render passes supply in-between frames)"};
    for (unsigned blend = 0; blend < 3; ++blend) {
        printed = printed_by([blend] { EXPECT_EQ(psx_mod_set_frame_interpolation_blend(blend), 1); });
        EXPECT_EQ(printed.out, std::string("quillfern: frame-interpolation blend = ") + blends[blend] + "\n");
        EXPECT_EQ(g_frame_interpolation_blend, static_cast<int>(blend));
    }
    // The setter passes the blend on to the renderer as well as storing it. The last accepted call
    // was blend 2; the check stands before the refused 3.
    EXPECT_EQ(standin_calls_named("gl_renderer_set_interpolation_blend").back().args, "2");
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0); });
    EXPECT_EQ(printed.err, "quillfern: mod rejected invalid frame-interpolation blend 3\n");

    printed = printed_by([] { EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1); });
    EXPECT_EQ(printed.out, "quillfern: frame-interpolation source = guest frame flips\n");
    printed = printed_by([] { EXPECT_EQ(psx_mod_set_frame_interpolation_source(2), 0); });
    EXPECT_EQ(printed.err, "quillfern: mod rejected invalid frame-interpolation source 2\n");
    // The refused source 2 leaves the accepted 1 in place.
    EXPECT_EQ(g_frame_interpolation_source, 1);
}

TEST_F(LiveVideo, HudSizeAndNativeWide)
{
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);
    // Refusals are tried from both states: 2 must not turn a 0 into 1, and -1 below must not
    // disturb a 1. A setter that clamped its argument or took it as a truth value would fail here.
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(ws_auto_ui_proportional, 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(-1), 0);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    // The flag is a process global, so it goes back to 0 for whatever runs next.
    gpu_ws_set_auto_ui_proportional(0);
    psx_ws_set_native_wide(5);
    // Native wide is an on/off flag: the 5 passed in reads back as 1.
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
}

TEST_F(LiveVideo, DebugFixedAspectAppliesAtOnce)
{
    // The wide projection needs a started game. Without one, a refresh falls back to plain 4:3 and
    // mode 0, and the rebuild checked below would not show.
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    g_ws_projection_mode = 0;
    EXPECT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
    // Both renderers are told the new aspect, whichever of them presents.
    EXPECT_EQ(standin_calls_named("gl_renderer_set_display_aspect").at(0).args, "16, 9");
    EXPECT_EQ(standin_calls_named("vk_renderer_set_display_aspect").at(0).args, "16, 9");
    EXPECT_EQ(g_ws_projection_mode, 1) << "the projection was rebuilt";
    // Empties the call log, so that the check after the refused 5:4 sees just what that call did.
    standin_calls_reset();
    EXPECT_EQ(psx_debug_display_aspect(5, 4, 0), 0);
    EXPECT_TRUE(standin_calls_named("gl_renderer_set_display_aspect").empty());
    // The last argument selects the adaptive view, and 0:0 then means no upper limit.
    EXPECT_EQ(psx_debug_display_aspect(0, 0, 1), 1);
    EXPECT_EQ(g_ws_adaptive_view, 1);
}

// ---- Projection ----

TEST_F(LiveVideo, ProjectionScaleParse)
{
    double value = 0.0;
    // Trailing blanks are accepted but other trailing text, as in 1.5x, is not. The upper bound is
    // inclusive: 8 passes and 8.01 fails. Zero and an empty string are refused as well.
    EXPECT_EQ(psx_projection_scale_parse("1.5  ", &value), 1);
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_EQ(psx_projection_scale_parse("8", &value), 1);
    for (const char *bad : {"0", "8.01", "1.5x", ""}) EXPECT_EQ(psx_projection_scale_parse(bad, &value), 0) << bad;
}

TEST_F(LiveVideo, FovScaleFromTheEnvironmentReachesTheGte)
{
    host_test::ScopedEnv env("PSX_GTE_FOV_SCALE", "1.25");
    // Parses straight into the global that the refresh reads. It is an ASSERT because the calls
    // expected below depend on the value having arrived.
    ASSERT_EQ(psx_projection_scale_parse(std::getenv("PSX_GTE_FOV_SCALE"), &g_fov_scale), 1);
    refresh_widescreen_projection();
    // The scale is handed over as a whole-number pair in thousandths: 1.25 becomes 1000 and 1.25 *
    // 1000 = 1250. A scale of exactly 1.0 is sent as 1,1 and not as 1000,1000.
    EXPECT_EQ(geometry_calls(), std::vector<std::string>{"gte_set_fov_scale 1000,1250"});
    geometry_calls().clear();
    g_fov_scale = 1.0;
    refresh_widescreen_projection();
    EXPECT_EQ(geometry_calls(), std::vector<std::string>{"gte_set_fov_scale 1,1"});
}

// Returns the aspect and configure calls logged since the last look and empties the log, so two
// calls in a row give an empty second result. The field-of-view calls are dropped because a
// refresh can send one even when the aspect is unchanged.
std::vector<std::string> configure_calls()
{
    std::vector<std::string> calls;
    for (const std::string &call : geometry_calls())
        if (!call.starts_with("gte_set_fov_scale")) calls.push_back(call);
    geometry_calls().clear();
    return calls;
}

TEST_F(LiveVideo, ProjectionFallsBackAtTheBiosAndReengagesWhenTheGameStarts)
{
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    // Gives the anchor and HUD arguments recognisable values. The logged gpu_ws_configure
    // arguments are numerator, denominator, anchor, HUD flag and projection mode, so 16,9,7,1,1 is
    // 16:9 with anchor 7, the HUD flag on and mode 1.
    g_ws_anchor_addr = 7;
    g_ws_hud_sprt = 1;
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    refresh_widescreen_projection();
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 16,9", "gpu_ws_configure 16,9,7,1,1"}));
    refresh_widescreen_projection();
    EXPECT_TRUE(configure_calls().empty()) << "an unchanged mode and aspect reconfigure nothing";

    fntrace_restore_game_started(0);
    refresh_widescreen_projection();
    // The refresh clears the engaged flag itself once the game is no longer started. The HUD flag
    // and mode go out as 0, while the anchor 7 is still passed on.
    EXPECT_EQ(g_ws_engaged, 0);
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 4,3", "gpu_ws_configure 4,3,7,0,0"}));
    refresh_widescreen_projection();
    EXPECT_TRUE(configure_calls().empty()) << "the BIOS keeps plain 4:3";

    fntrace_restore_game_started(1);
    // No setter runs here. The fallback left the chosen 16:9 in its globals, so a refresh alone
    // engages again and sends the same calls as at the start.
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 16,9", "gpu_ws_configure 16,9,7,1,1"}));
}

TEST_F(LiveVideo, ProjectionModes)
{
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_projection_mode, 0);
    // Plain 4:3 is mode 0, yet the first refresh still configures both sides once.
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 4,3", "gpu_ws_configure 4,3,0,0,0"}));

    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    // The setter refreshes the projection itself; mode 2 is in effect with no separate call. In
    // this mode the GTE keeps 4:3 and just the GPU side learns the wide aspect.
    psx_ws_set_native_wide(1);
    EXPECT_EQ(g_ws_projection_mode, 2);
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 4,3", "gpu_ws_configure 16,9,0,0,2"}));
    refresh_widescreen_projection();
    EXPECT_TRUE(configure_calls().empty());

    // The mode stays 2 and only the numerator changes, so this shows that the aspect is compared
    // as well as the mode.
    g_video_aspect_num = 21;
    refresh_widescreen_projection();
    EXPECT_EQ(configure_calls(),
              (std::vector<std::string>{"gte_set_display_aspect 4,3", "gpu_ws_configure 21,9,0,0,2"}))
        << "a changed aspect reconfigures mode 2";
}

TEST_F(LiveVideo, SplitScreenDoublesTheAspectForHalfWidthViews)
{
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_netplay_local_viewport = 1;
    g_netplay_local_viewport_projection = 1;
    enhancement_test::set_netplay_active(true);
    // Leaves the display off, which is the state the first refresh is checked in. With the display
    // off, recently drawn halves do not yet double the aspect.
    gpu_reset_state(1);
    split_recent_left_age = split_recent_right_age = 0; // both halves drawn in the last frame
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_projection_mode, 1) << "the viewport's own projection";
    EXPECT_EQ(g_ws_projection_num, 16) << "the display is off: the aspect stays as it is";

    gpu_write_gp1(0x03000000u); // display on
    refresh_widescreen_projection();
    // Each player sees a half-width view, so the full frame needs twice the width for 16:9 per
    // half: 16 * 2 = 32 over an unchanged 9. The mode stays 1.
    EXPECT_EQ(configure_calls().back(), "gpu_ws_configure 32,9,0,0,1") << "two half-width 16:9 views";

    g_netplay_local_viewport_projection = 0;
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_projection_mode, 2) << "without its own projection a split frame presents native wide";
    // The split is judged by how recently each half was drawn. At age 9 the frame counts as a
    // whole one again, so the projection returns to mode 1 with the undoubled 16, although the
    // viewport's own projection is still off.
    split_recent_left_age = split_recent_right_age = 9; // neither half drawn for nine frames
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_projection_mode, 1);
    EXPECT_EQ(g_ws_projection_num, 16);
    // Leaves the GPU in its reset state, since its display was switched on here.
    gpu_reset_state(1);
}

// ---- Record, live apply and settings file ----

TEST_F(LiveVideo, BootSettingsAreRecordedOnTheFirstRead)
{
    g_video_scale = 2;
    g_video_internal_res = 1080;
    g_video_ss_milli = 1500;
    PsxHostVideoSettings first{};
    // This read takes the boot copy, so the values must be set before it. Globals changed
    // afterwards no longer reach the recorded fields.
    psx_video_current(&first);
    EXPECT_EQ(first.scale, 2);
    EXPECT_EQ(first.internal_resolution, 1080);
    g_video_scale = 4;
    g_video_dynres = 1;
    PsxHostVideoSettings later{};
    psx_video_current(&later);
    EXPECT_EQ(later.scale, 2) << "the boot scale";
    // Unlike the scale, the resolution follows the running state: with dynamic resolution switched
    // on it reads -2 and no longer 1080.
    EXPECT_EQ(later.internal_resolution, -2);
    int code = 0, ss = 0;
    // The applied values still come from the record: 1080 and 1500, despite the changes since.
    // Outputs the caller does not want may be null, and so may the record pointer passed to
    // psx_video_current below.
    psx_video_resolution_applied(&code, &ss, nullptr, nullptr);
    EXPECT_EQ(code, 1080);
    EXPECT_EQ(ss, 1500);
    psx_video_current(nullptr);
}

// Adds what a live apply acts on: a hidden SDL window for the fullscreen change and a settings
// path inside a temporary directory, so saving does not touch a real settings file. The file
// itself is written by the tests that need one.
class LiveApply : public LiveVideo {
protected:
    void SetUp() override
    {
        LiveVideo::SetUp();
        g_lnch_settings_path = dir_ / "settings.toml";
        // A failed ASSERT ends SetUp here with no window created; TearDown still runs, which is
        // why it tests the pointer first.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("live video", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the window goes before the video subsystem it belongs to, and
        // the base fixture comes last.
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        LiveVideo::TearDown();
    }

    // Starts a request from the running settings, so a test changes just the fields it is about. A
    // zeroed request could differ in others and add restart bits or saved keys.
    static PsxHostVideoSettings current()
    {
        PsxHostVideoSettings settings{};
        psx_video_current(&settings);
        return settings;
    }

    host_test::TempDir dir_;
};

TEST_F(LiveApply, NetplayAppliesFullscreenAtOnceAndRefusesAResolutionChange)
{
    enhancement_test::set_netplay_active(true);
    g_video_internal_res = 720;
    host_test::write_file(g_lnch_settings_path, "[video]\nwindow_width = 1600\n");
    PsxHostVideoSettings next = current();
    next.fullscreen = PSX_FULLSCREEN_DESKTOP;
    // Fullscreen needs neither a restart nor the other player's agreement, so it applies during
    // netplay and the result is 0.
    EXPECT_EQ(psx_video_apply_live(&next), 0);
    EXPECT_EQ(s_window_fullscreen.mode, PSX_FULLSCREEN_DESKTOP);

    next = current();
    next.internal_resolution = 1080;
    EXPECT_EQ(psx_video_apply_live(&next), PSX_VIDEO_NETPLAY_REFUSED);
    EXPECT_EQ(g_video_internal_res, 720);
    EXPECT_TRUE(standin_calls_named("gl_renderer_set_internal_scale_live").empty());
    // Checked after both requests: neither the accepted fullscreen change nor the refused
    // resolution reached the file.
    EXPECT_EQ(host_test::read_file(g_lnch_settings_path), "[video]\nwindow_width = 1600\n") << "nothing saved";
    EXPECT_EQ(psx_video_apply_live(nullptr), 0);
}

TEST_F(LiveApply, OfflineSavesTheVideoKeysAndKeepsTheRest)
{
    host_test::write_file(g_lnch_settings_path, "[video]\nwindow_width = 1600\n");
    PsxHostVideoSettings next = current();
    next.fullscreen = PSX_FULLSCREEN_DESKTOP;
    next.renderer = PSX_RENDERER_VULKAN;
    next.render_thread = 1;
    next.present_thread = 1;
    next.frame_generation = 1;
    const int bits = psx_video_apply_live(&next);
    // The result combines one bit per kind of restart. Both thread settings share a bit, and frame
    // generation adds none.
    EXPECT_EQ(bits, PSX_VIDEO_RESTART_RENDERER | PSX_VIDEO_RESTART_THREADS);
    EXPECT_EQ(s_window_fullscreen.mode, PSX_FULLSCREEN_DESKTOP);
    EXPECT_EQ(g_frame_generation, 0) << "frame generation changes live only with OpenGL";
    const QuillfernV4::UserSettings saved = QuillfernV4::load_user_settings(g_lnch_settings_path);
    // The file uses its own codes, 1 for desktop fullscreen and 2 for Vulkan. Each has_ flag shows
    // that the key was really written and is not a default.
    EXPECT_TRUE(saved.has_fullscreen && saved.fullscreen == 1);
    EXPECT_TRUE(saved.has_renderer && saved.renderer == 2);
    EXPECT_TRUE(saved.has_render_thread && saved.render_thread);
    EXPECT_TRUE(saved.has_present_thread && saved.present_thread);
    // The file takes the requested value even though the running one stayed 0 under Vulkan.
    EXPECT_TRUE(saved.has_frame_generation && saved.frame_generation);
    EXPECT_TRUE(saved.has_window_width && saved.window_width == 1600) << "the other keys stay";
}

TEST_F(LiveApply, OfflineResolutionChangeGoesLiveAndTheBootRecordCarriesTheAppliedValues)
{
    g_gl_active = 1;
    g_video_renderer = PSX_RENDERER_OPENGL;
    standin_answer_set("gl_renderer_internal_scale_live_capable", "1");
    standin_answer_set("gl_renderer_set_internal_scale_live", "4");
    PsxHostVideoSettings next = current();
    next.internal_resolution = 1080;
    next.supersampling_milli = 1500;
    // Starts at -1 so that the expected 0 can come only from the call.
    int restart = -1;
    printed_by([&next, &restart] { restart = psx_video_apply_live(&next); });
    EXPECT_EQ(g_video_internal_res, 1080);
    EXPECT_EQ(g_video_scale, 4);
    // The running record compared with the request carries the applied resolution and
    // supersampling, so the change that went live asks for no restart.
    EXPECT_EQ(restart, 0);

    next = current();
    next.frame_generation = 1;
    psx_video_apply_live(&next);
    EXPECT_EQ(g_frame_generation, 1) << "OpenGL presents: frame generation changes live";
}

// A menu change of the render thread touches its value only: the player's comments, a key and a
// table of their own and the spacing stay byte for byte.
TEST_F(LiveApply, ARenderThreadChangeKeepsEveryOtherByteOfTheSettingsFile)
{
    // The file is built from the running settings, so its renderer and fullscreen values already
    // agree with the request and render_thread is the one difference to save.
    const PsxHostVideoSettings now = current();
    const char *renderer = now.renderer == PSX_RENDERER_OPENGL   ? "opengl"
                           : now.renderer == PSX_RENDERER_VULKAN ? "vulkan"
                                                                 : "software";
    // Builds both the file before and the file expected after from one template, so the two differ
    // in a single word. The uneven spacing, the end-of-line comments and the unknown key and table
    // are there to catch a writer that reformats.
    const auto file = [&](const char *render_thread) {
        return std::string("# my notes: the render thread stutters on this laptop\n"
                           "settings_format = 2\n"
                           "\n"
                           "[video]\n"
                           "renderer = \"") +
               renderer + "\"   # picked by hand\n" + "fullscreen=" + std::to_string(now.fullscreen) + "\n" +
               "render_thread = " + render_thread + "   # try it again later\n" +
               "present_thread = false\n" + "frame_generation = false\n" + "my_own_key = \"kept\"\n" + "\n" +
               "# settings of another tool\n" + "[my_tool]\n" + "colour = \"teal\"\n";
    };
    host_test::write_file(g_lnch_settings_path, file("false"));
    PsxHostVideoSettings next = now;
    next.render_thread = 1;
    EXPECT_EQ(psx_video_apply_live(&next), PSX_VIDEO_RESTART_THREADS);
    EXPECT_EQ(host_test::read_file(g_lnch_settings_path), file("true"));
}

// A menu change on a file the player keeps short adds the changed key alone, in the file's own
// spacing, and leaves every other byte: no format line, no keys the player did not change.
TEST_F(LiveApply, AChangeOnAShortFileAddsOnlyTheChangedKeyInTheFilesSpacing)
{
    const struct {
        const char *name, *before, *after;
    } cases[] = {
        {"no blanks around =", "[video]\nwindow_width=1600\n", "[video]\nwindow_width=1600\nrender_thread=true\n"},
        {"keys lined up", "[video]\nwindow_width      = 1600\nauto_skip_fmv     = true\n",
         "[video]\nwindow_width      = 1600\nauto_skip_fmv     = true\nrender_thread     = true\n"},
        {"indented, tabs", "[video]\n\twindow_width\t=\t1600 # wide\n",
         "[video]\n\twindow_width\t=\t1600 # wide\n\trender_thread\t=\ttrue\n"},
        {"no [video] yet", "# mine\n", "# mine\n\n[video]\nrender_thread = true\n"},
        {"a later format", "settings_format = 3\n\n[video]\nrender_thread = false\n",
         "settings_format = 3\n\n[video]\nrender_thread = true\n"},
        {"no format line", "[video]\nrender_thread=false\n", "[video]\nrender_thread=true\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host_test::write_file(g_lnch_settings_path, c.before);
        PsxHostVideoSettings next = current();
        // A running value of 1 would make the request no change at all. It stays 0 from round to
        // round because the render thread takes effect after a restart, so each case asks for the
        // same change again.
        ASSERT_EQ(next.render_thread, 0);
        next.render_thread = 1;
        EXPECT_EQ(psx_video_apply_live(&next), PSX_VIDEO_RESTART_THREADS);
        EXPECT_EQ(host_test::read_file(g_lnch_settings_path), c.after);
    }
}

TEST_F(LiveApply, SettingsFileThatCannotBeReadIsLeftAlone)
{
    // Two ways to be unusable: the first parses but video is a number and not a table, the second
    // is broken syntax. Neither may be overwritten, as that would lose what the player wrote.
    for (const char *text : {"video = 3\n", "[video\nbroken"}) {
        host_test::write_file(g_lnch_settings_path, text);
        PsxHostVideoSettings next = current();
        next.fullscreen = PSX_FULLSCREEN_DESKTOP;
        psx_video_apply_live(&next);
        EXPECT_EQ(host_test::read_file(g_lnch_settings_path), text);
        // Returns the window to windowed mode directly, without the settings file, so the next
        // text is again tried with a real fullscreen change.
        psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, PSX_WINDOWED);
    }
}

// ---- Look ----

TEST_F(LiveVideo, LookApplierMergesTheModsOverTheGame)
{
    g_title_look = PsxTitleLook{1, 1, 50, 1, 1, 2, 0};
    // In a request 0 is a choice and -1 means none. Here the mods ask for screen 2, scanlines off
    // and FMV filter 3, and these win over the game's look.
    enhancement_test::set_mod_requests("1,2,0,0,1,0,-1,3,0,0,0,0,0,0");
    g_video_scanline_strength = 0.5f;
    // A value of 0 means that a mod has chosen the texture filter, while -1 below means none has.
    // The setting still becomes 1 in this round, but the renderer keeps the 0 set on the next
    // line.
    g_mod_texfilter = 0;
    gr_set_texture_filter(0);
    host_look_apply_live();
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(g_video_scanlines, 0);
    EXPECT_EQ(g_video_aa, 0);
    EXPECT_EQ(g_video_texfilter, 1);
    EXPECT_EQ(gr_texture_filter(), 0) << "a mod texture filter keeps the renderer's";
    EXPECT_EQ(g_video_fmv_filter, 3);
    EXPECT_TRUE(standin_calls_named("gl_renderer_set_fmv_filter").empty()) << "OpenGL does not present";

    enhancement_test::set_mod_requests("1,-1,1,150,0,-1,-1,-1,0,0,0,0,0,0");
    g_mod_texfilter = -1;
    g_gl_active = 1;
    host_look_apply_live();
    EXPECT_EQ(g_video_scanlines, 1);
    // An out-of-range strength is ignored and not clamped: the earlier 0.5 stays, where clamping
    // would have given 1.0.
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.5f) << "150 % is out of range";
    EXPECT_EQ(gr_texture_filter(), 1);
    // This time the mods leave the FMV filter at -1, so the game's 2 applies. It reaches the
    // renderer now that OpenGL is active.
    EXPECT_EQ(standin_calls_named("gl_renderer_set_fmv_filter").back().args, "2");
}

// ---- Netplay split view ----

TEST_F(LiveVideo, NetplayLocalViewportAspectChoices)
{
    // Asking for the view while viewport mode is off still makes the call, with zeros, so a view
    // set earlier would be cleared.
    apply_netplay_local_viewport_aspect(1);
    EXPECT_EQ(standin_calls_named("gpu_ws_set_netplay_local_viewport").back().args, "0, 0") << "no viewport mode";

    g_netplay_local_viewport = 1;
    // Choice 3 is the adaptive view: it starts from a numerator of 16 and may widen up to 21.
    g_netplay_local_viewport_aspect = 3;
    standin_answer_set("psx_netplay_local_port", "1");
    printed_by([] { apply_netplay_local_viewport_aspect(1); });
    EXPECT_EQ(standin_calls_named("gpu_ws_set_netplay_local_viewport").back().args, "1, 1");
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_ws_adaptive_view, 1);
    EXPECT_EQ(g_ws_adaptive_max_num, 21);

    g_netplay_local_viewport_aspect = 4;
    printed_by([] { apply_netplay_local_viewport_aspect(1); });
    EXPECT_EQ(g_video_aspect_num, 16) << "16:9 unless the aspect already is 21:9";
    // The same choice keeps a 21 that is already set, so its result depends on the aspect in
    // effect before the call.
    g_video_aspect_num = 21;
    printed_by([] { apply_netplay_local_viewport_aspect(1); });
    EXPECT_EQ(g_video_aspect_num, 21);
    // Passing 0 switches the view off even though viewport mode is still on.
    apply_netplay_local_viewport_aspect(0);
    EXPECT_EQ(standin_calls_named("gpu_ws_set_netplay_local_viewport").back().args, "0, 0");
}

} // namespace
