// The menu host: which provider is attached and when, what attaching and detaching install and
// remove, and every callback of the host table against a fake provider that records its calls and a
// netplay flag, mod runtime and built-in provider that the link wraps.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "host/menu_host.h"
#include "host/run_modes.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "input/host_players.h"
#include "launcher/talvik_launcher.h"
#include "launcher/talvik_launcher_mods.h"
#include "mods/mod_launcher_provider.h"
#include "tests/host/capture_fd.h"
#include "tests/host/menu_host_fixture.h"
#include "ui/host_overlay.h"
#include "ui/psx_runtime_menu.h"

namespace {

using menu_host_test::fake;
using menu_host_test::MenuHostTest;

TEST(MenuProviderRegistry, AbiTwoIsRefusedNullClearsAndDiscOpsAreKept)
{
    // Just the abi field is filled in. The registry takes a table whose callbacks are null, so a
    // registration says nothing about whether the provider can be used.
    PsxMenuProvider one{};
    one.abi = 1;
    PsxMenuProvider two{};
    two.abi = 2;
    ASSERT_EQ(psx_menu_set_provider(&one), 1);
    EXPECT_EQ(psx_menu_set_provider(&two), 0);
    EXPECT_EQ(psx_menu_provider(), &one) << "the earlier registration stays";
    // Clearing counts as a success and answers 1. It is needed here too, since the registry holds
    // the address of a local variable.
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    // The registry hands back the same address it was given, so any object will do as the disc
    // operations.
    int ops = 0;
    psx_menu_set_disc_ops(&ops);
    EXPECT_EQ(psx_menu_disc_ops(), &ops);
    psx_menu_set_disc_ops(nullptr);
    EXPECT_EQ(psx_menu_disc_ops(), nullptr);
}

// One start-up situation. The flag attached is the expected outcome, and the loop derives the
// answer, the call count and the state of both menus from it.
struct AttachCase {
    const char *name;
    int gl, vk, headless;
    const char *overlay_env; // null: unset
    bool attached;
};

TEST_F(MenuHostTest, AttachesOnlyWithOpenGlInAWindowUnlessTheOverlayIsSwitchedOff)
{
    // An empty PSX_OVERLAY leaves the menu on, while "0ff" switches it off just as "0" does, so
    // the value is not compared with "0" as a whole.
    const AttachCase cases[] = {
        {"opengl", 1, 0, 0, nullptr, true},
        {"opengl PSX_OVERLAY=1", 1, 0, 0, "1", true},
        {"opengl PSX_OVERLAY empty", 1, 0, 0, "", true},
        {"opengl PSX_OVERLAY=0", 1, 0, 0, "0", false},
        {"opengl PSX_OVERLAY=0ff", 1, 0, 0, "0ff", false},
        {"software", 0, 0, 0, nullptr, false},
        {"vulkan", 0, 1, 0, nullptr, false},
        {"headless opengl", 1, 0, 1, nullptr, false},
    };
    for (const AttachCase &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case resets for itself. Otherwise the attach
        // count and the fallback menu's state would carry over from the case before.
        reset_all();
        register_fake();
        g_gl_active = c.gl;
        g_vk_active = c.vk;
        g_headless = c.headless;
        if (c.overlay_env)
            setenv("PSX_OVERLAY", c.overlay_env, 1);
        else
            unsetenv("PSX_OVERLAY");
        EXPECT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/bin/game") == 1, c.attached);
        EXPECT_EQ(fake().attach_calls, c.attached ? 1 : 0);
        EXPECT_EQ(menu_host_attached() != nullptr, c.attached);
        EXPECT_EQ(psx_host_overlay_has_draw() == 1, c.attached);
        // Exactly one of the two menus serves: where the provider was attached the fallback must
        // refuse to open, and in the other cases it must open.
        EXPECT_EQ(psx_runtime_menu_open() == 1, !c.attached) << "the fallback menu serves without a provider";
        psx_runtime_menu_close();
        // Runs after refused attaches as well, where there is nothing to detach.
        menu_host_detach();
    }
    unsetenv("PSX_OVERLAY");
}

TEST_F(MenuHostTest, AProviderThatRefusesLeavesNothingInstalled)
{
    register_fake();
    // The provider is registered and the session would allow a menu, so the refusal comes from the
    // provider's own attach callback.
    fake().attach_answer = 0;
    EXPECT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/game"), 0);
    EXPECT_EQ(fake().attach_calls, 1);
    EXPECT_EQ(menu_host_attached(), nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    SDL_Event key = key_event(SDLK_a);
    // The fake answers 1 to an event by default, so a 0 here means the event never reached it. The
    // event count below confirms that.
    EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0) << "no input sink";
    EXPECT_EQ(fake().events, 0);
    EXPECT_EQ(psx_runtime_menu_open(), 1) << "the fallback menu stays enabled";
    psx_runtime_menu_close();
    menu_host_detach();
    EXPECT_EQ(fake().detach_calls, 0) << "nothing attached, nothing to detach";
}

TEST_F(MenuHostTest, AttachingInstallsTheSinkAndTheDrawAndSaysSo)
{
    register_fake();
    // The capture has to be in place before the attach, which is when the line is printed.
    entry_test::CapturedFd out(1);
    ASSERT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/bin/game"), 1);
    EXPECT_EQ(out.text(), "quillfern: in-game menu ready (fake-menu)\n");
    const PsxMenuHost *host = fake().host;
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host, menu_host_table());
    EXPECT_EQ(host->version, 1u);
    EXPECT_EQ(host->default_selection, 0) << "a registered provider";
    // The assets directory is built from the program's path: "/opt/game/bin/game" loses its last
    // part, and "/assets" is added to "/opt/game/bin".
    EXPECT_STREQ(host->assets_dir, "/opt/game/bin/assets");
    EXPECT_EQ(fake().ctx_seen, &fake()) << "the provider's own ctx is handed back";
    SDL_Event key = key_event(SDLK_a);
    EXPECT_EQ(psx_host_input_sink_dispatch(&key), 1) << "the fake consumes every event";
    EXPECT_EQ(fake().events, 1);
    psx_host_overlay_draw(640, 480);
    ASSERT_EQ(fake().draws.size(), 1u);
    EXPECT_EQ(fake().draws[0], std::make_pair(640, 480));
    // With the fallback still enabled, two menus could open in the same session.
    EXPECT_EQ(psx_runtime_menu_open(), 0) << "the fallback menu is switched off";
    menu_host_detach();
}

TEST_F(MenuHostTest, TheBuiltInProviderIsChosenWithoutARegistrationAndANullNameReadsProvider)
{
    // Nothing is registered in this test, so the host has to fall back to the built-in provider,
    // which the wrapped function answers with the fake's table.
    use_fake_as_built_in();
    fake().table.name = nullptr;
    entry_test::CapturedFd out(1);
    ASSERT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/game"), 1);
    EXPECT_EQ(out.text(), "quillfern: in-game menu ready (provider)\n");
    // A registered provider reads 0 here, so a provider can tell from this field that it was
    // picked by default.
    EXPECT_EQ(fake().host->default_selection, 1);
    menu_host_detach();
}

TEST_F(MenuHostTest, DetachingUndoesEverythingBeforeTheProviderIsToldAndForgetsItAfter)
{
    register_fake();
    ASSERT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/game"), 1);
    const PsxMenuHost *host = fake().host;
    // The pause wish and the UI capture are both raised first. Without that, the zeros seen during
    // the detach would prove nothing.
    ASSERT_EQ(host->set_paused(1), 1);
    psx_host_set_ui_capture(1);
    // The hook runs inside the provider's detach callback and records what is still installed at
    // that moment. The recorded numbers start at -1, so a 0 can only come from the hook having
    // run.
    fake().on_detach = [] {
        SDL_Event key = key_event(SDLK_a);
        fake().detach_saw_sink = psx_host_input_sink_dispatch(&key);
        fake().detach_saw_draw = psx_host_overlay_has_draw();
        fake().detach_saw_capture = psx_host_ui_capture_active();
        fake().detach_saw_wish = menu_host_pause_wanted();
        fake().detach_saw_attached = menu_host_attached() != nullptr;
    };
    menu_host_detach();
    EXPECT_EQ(fake().detach_calls, 1);
    EXPECT_EQ(fake().detach_saw_sink, 0);
    EXPECT_EQ(fake().detach_saw_draw, 0);
    EXPECT_EQ(fake().detach_saw_capture, 0);
    EXPECT_EQ(fake().detach_saw_wish, 0);
    EXPECT_TRUE(fake().detach_saw_attached) << "the provider is forgotten only after its detach";
    EXPECT_EQ(menu_host_attached(), nullptr);
    menu_host_detach();
    EXPECT_EQ(fake().detach_calls, 1) << "a second detach has nothing to do";
}

TEST_F(MenuHostTest, PauseWishesAreRefusedOnlyToHoldDuringNetplay)
{
    attach_fake();
    const PsxMenuHost *host = fake().host;
    EXPECT_EQ(host->set_paused(1), 1);
    EXPECT_EQ(menu_host_pause_wanted(), 1);
    menu_host_test::set_netplay(true);
    // Changing the flag alters just the wrapped function's answer. The host's mirrors are
    // refreshed before the host table is asked again.
    menu_host_refresh_mirrors();
    EXPECT_EQ(host->netplay_active(), 1);
    EXPECT_EQ(host->set_paused(1), 0);
    EXPECT_EQ(host->set_paused(0), 1);
    EXPECT_EQ(menu_host_pause_wanted(), 0) << "releasing clears the wish during netplay too";
    // The wish was cleared a moment ago, so this checks that a refused hold does not leave a new
    // one behind.
    EXPECT_EQ(host->set_paused(1), 0);
    EXPECT_EQ(menu_host_pause_wanted(), 0);
}

TEST_F(MenuHostTest, ExitRequestsStoreTheirKindPlusOneAndUnknownKindsQuit)
{
    attach_fake();
    const PsxMenuHost *host = fake().host;
    // Pairs of the kind asked for and the value stored. Kind 2 is stored as 3, while 7, -1 and 3
    // lie outside 0 to 2 and are stored as 1, the same as kind 0. The requests follow one another
    // without a reset, so each one replaces the last.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}, {-1, 1}, {3, 1}};
    for (const auto &[kind, stored] : cases) {
        host->request_exit(kind);
        MenuHostPosts posts{};
        menu_host_peek_posts(&posts);
        EXPECT_EQ(posts.exit, stored) << "kind " << kind;
    }
    host->reload_bindings();
    MenuHostPosts posts{};
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.reload_bindings, 1);
}

TEST_F(MenuHostTest, DiscInsertsAreCheckedAgainstTheRosterAndNetplay)
{
    // The roster is in place before the attach, and the host reports it without a further refresh.
    set_roster(2);
    attach_fake();
    const PsxMenuHost *host = fake().host;
    EXPECT_EQ(host->disc_count(), 2);
    EXPECT_EQ(host->disc_mounted(), 1);
    EXPECT_STREQ(host->disc_path(2), "/discs/disc2.cue");
    // Disc numbers start at 1. With two discs, 1 and 2 are valid, while 0 and 3 fall just outside
    // on either side and answer -1.
    EXPECT_EQ(host->disc_insert(0), -1);
    EXPECT_EQ(host->disc_insert(3), -1);
    MenuHostPosts posts{};
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.disc, 0) << "nothing posted for a disc that does not exist";
    menu_host_test::set_netplay(true);
    menu_host_refresh_mirrors();
    // Disc 2 exists, so the answer 3 comes from netplay alone. A caller can tell it from the -1 of
    // a bad number, and neither of them posts anything.
    EXPECT_EQ(host->disc_insert(2), 3);
    EXPECT_EQ(host->disc_insert(0), -1) << "the range is checked first";
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.disc, 0);
    menu_host_test::set_netplay(false);
    menu_host_refresh_mirrors();
    EXPECT_EQ(host->disc_insert(2), 0);
    menu_host_peek_posts(&posts);
    // The post holds the disc's own number, so 0 can stand for no request.
    EXPECT_EQ(posts.disc, 2);
}

TEST_F(MenuHostTest, ModChangesDuringNetplayPostOnlyOptionsOfHostOnlyFeatures)
{
    attach_fake();
    const PsxMenuHost *host = fake().host;
    // Both answers are set to 1 at first, so that the refusals below come from the null arguments
    // and not from the mod runtime.
    menu_host_test::mods().host_only = 1;
    menu_host_test::mods().live_capable = 1;
    // A null package, feature or value is refused without a post. A null option is different: it
    // is valid and stands for switching the feature itself.
    EXPECT_EQ(host->mod_set(nullptr, "f", "o", "v"), 0);
    EXPECT_EQ(host->mod_set("p", nullptr, "o", "v"), 0);
    EXPECT_EQ(host->mod_set("p", "f", "o", nullptr), 0);
    MenuHostPosts posts{};
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.mod_changes, 0);
    EXPECT_EQ(host->mod_set("p", "f", nullptr, "true"), 0) << "offline enable posts, answers 0";
    EXPECT_EQ(host->mod_set("p", "f", "o", "3"), 1) << "offline option answers live_capable";
    menu_host_peek_posts(&posts);
    // Reading the posts does not use them up, so the count keeps growing through the test: 2 here,
    // and 3 after the one option accepted during netplay.
    EXPECT_EQ(posts.mod_changes, 2);

    menu_host_test::set_netplay(true);
    menu_host_refresh_mirrors();
    EXPECT_EQ(host->mod_set("p", "f", nullptr, "true"), 0);
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.mod_changes, 2) << "an enable is never posted during netplay";
    menu_host_test::mods().live_capable = 0;
    // The answer tells whether the option can change live, not whether it was posted. This call
    // and the refused one below both answer 0, and the count alone tells them apart.
    EXPECT_EQ(host->mod_set("p", "f", "o", "4"), 0) << "posted; answers live_capable (0)";
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.mod_changes, 3);
    menu_host_test::mods().host_only = 0;
    EXPECT_EQ(host->mod_set("p", "f", "o", "5"), 0);
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.mod_changes, 3) << "an option of a shared feature is not posted during netplay";
}

// The session: OpenGL, render thread off, internal resolution code 2, supersampling 1000, scale 3,
// windowed. Boot and applied values are recorded at attach.
void set_session_video()
{
    g_video_renderer = PSX_RENDERER_OPENGL;
    g_frame_generation = 0;
    g_video_dynres = 0;
    g_video_internal_res = 2;
    g_video_scale = 3;
    g_render_thread = 0;
    g_present_thread = 0;
    g_video_ss_milli = 1000;
    s_window_fullscreen.mode = 0;
}

// One change to the session's video settings and the restart bits it must answer. The change is a
// plain function pointer, which a lambda without captures converts to.
struct RestartCase {
    const char *name;
    void (*change)(PsxHostVideoSettings &);
    bool netplay;
    unsigned bits;
};

TEST_F(MenuHostTest, RestartBitsOfVideoRequests)
{
    // Bits of separate causes are combined: supersampling asks for 0x02, and netplay adds
    // 0x80000000, giving 0x80000002. A renderer change during netplay stays at 0x01 and a
    // fullscreen change at 0, so netplay does not add the high bit to every request.
    const RestartCase cases[] = {
        {"fullscreen only", [](PsxHostVideoSettings &v) { v.fullscreen = 1; }, false, 0u},
        {"OpenGL to software", [](PsxHostVideoSettings &v) { v.renderer = 0; }, false, 0x01u},
        {"render thread", [](PsxHostVideoSettings &v) { v.render_thread = 1; }, false, 0x04u},
        {"present thread", [](PsxHostVideoSettings &v) { v.present_thread = 1; }, false, 0x04u},
        {"supersampling", [](PsxHostVideoSettings &v) { v.supersampling_milli = 2000; }, false, 0x02u},
        {"internal resolution", [](PsxHostVideoSettings &v) { v.internal_resolution = 4; }, false, 0x02u},
        {"frame generation offline", [](PsxHostVideoSettings &v) { v.frame_generation = 1; }, false, 0u},
        {"frame generation in netplay", [](PsxHostVideoSettings &v) { v.frame_generation = 1; }, true, 0x80000000u},
        {"fullscreen in netplay", [](PsxHostVideoSettings &v) { v.fullscreen = 2; }, true, 0u},
        {"supersampling in netplay", [](PsxHostVideoSettings &v) { v.supersampling_milli = 2000; }, true,
         0x80000002u},
        {"renderer in netplay", [](PsxHostVideoSettings &v) { v.renderer = 0; }, true, 0x01u},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        set_session_video();
        // Set before the attach, which takes the netplay state in, so no refresh is needed
        // afterwards.
        menu_host_test::set_netplay(c.netplay);
        attach_fake();
        PsxHostVideoSettings v{};
        // Each request starts from the current settings, so the single field altered by the case
        // is the one difference that can raise a bit.
        fake().host->video_get(&v);
        EXPECT_EQ(v.renderer, PSX_RENDERER_OPENGL);
        EXPECT_EQ(v.internal_resolution, 2);
        EXPECT_EQ(v.scale, 3);
        c.change(v);
        EXPECT_EQ(fake().host->video_apply(&v), c.bits);
        MenuHostPosts posts{};
        menu_host_peek_posts(&posts);
        // A request is posted whatever its bits are, even when they are 0.
        EXPECT_EQ(posts.video_pending, 1);
        menu_host_detach();
    }
    // The last case has been detached, but the fake still holds the pointer to the host table,
    // which answers a null request with no bits.
    EXPECT_EQ(fake().host->video_apply(nullptr), 0u);
}

// The 0x02 bit needs a value that differs from both the applied and the shown one. Asking for
// 1,500 raises nothing while either of them is 1,500. Asking for 2,000 at the end, with 1,500
// shown and 1,000 applied, raises it.
TEST_F(MenuHostTest, ResolutionRestartsCompareWithWhatWasAppliedAndWhatIsShown)
{
    set_session_video();
    attach_fake();
    const PsxMenuHost *host = fake().host;
    PsxHostVideoSettings v{};
    host->video_get(&v);
    // The renderer already runs at 1,500 (applied live): asking for it is no restart.
    psx_video_resolution_store_applied(2, 1500);
    v.supersampling_milli = 1500;
    EXPECT_EQ(host->video_apply(&v), 0u);
    // Shown 1,500 now, applied 1,500: a request of 1,500 with another renderer restarts only for it.
    g_video_ss_milli = 1500;
    // video_get reports 1,500 as the shown value only after the mirrors have taken over the
    // global.
    menu_host_refresh_mirrors();
    host->video_get(&v);
    v.renderer = 0;
    EXPECT_EQ(host->video_apply(&v), 0x01u);
    // Shown 1,500 but the renderer runs at 1,000: unchanged supersampling asks for no restart.
    psx_video_resolution_store_applied(2, 1000);
    // The settings are read afresh because v still asks for renderer 0, which would raise 0x01
    // again. The request posted above has not changed what video_get reports.
    host->video_get(&v);
    EXPECT_EQ(host->video_apply(&v), 0u);
    v.supersampling_milli = 2000;
    EXPECT_EQ(host->video_apply(&v), 0x02u);
}

TEST_F(MenuHostTest, LauncherSettingsDeriveTheFullscreenModeFromTheCurrentOne)
{
    TalvikLauncherCSettings s{};
    PsxHostVideoSettings current{}, out{};
    current.renderer = 1;
    current.internal_resolution = 5;
    current.scale = 2;
    current.supersampling_milli = 1250;
    // Numbers other than 0 and 1 are given on purpose: 7 and -1 must both come out as 1.
    s.renderer = 0;
    s.frame_generation = 7;
    s.render_thread = -1;
    s.present_thread = 0;
    // Each row holds the current mode, the launcher's choice and the result. Choosing 0 gives 0.
    // Choosing 1 keeps a mode that is already fullscreen, so 2 stays 2, and turns mode 0 into 1.
    const std::tuple<int, int, int> cases[] = {{2, 1, 2}, {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {0, 0, 0}};
    for (const auto &[mode, asked, derived] : cases) {
        current.fullscreen = mode;
        s.fullscreen = asked;
        menu_host_video_from_launcher(&current, &s, &out);
        EXPECT_EQ(out.fullscreen, derived) << "mode " << mode << " asked " << asked;
    }
    EXPECT_EQ(out.renderer, 0);
    EXPECT_EQ(out.frame_generation, 1);
    EXPECT_EQ(out.render_thread, 1);
    EXPECT_EQ(out.present_thread, 0);
    // These three values come from the current settings, not from the launcher's record.
    EXPECT_EQ(out.internal_resolution, 5);
    EXPECT_EQ(out.scale, 2);
    EXPECT_EQ(out.supersampling_milli, 1250);
}

TEST_F(MenuHostTest, LauncherSettingsApplyPostsTheRecordAndAnswersItsRestartBits)
{
    set_session_video();
    s_window_fullscreen.mode = 2;
    attach_fake();
    const PsxMenuHost *host = fake().host;
    TalvikLauncherCSettings s{};
    host->launcher_settings_get(&s);
    // The session runs in mode 2 and the launcher asks for 1. The mode derived from the two is
    // again 2, which is why the next call finds no difference.
    s.fullscreen = 1;
    EXPECT_EQ(host->launcher_settings_apply(&s), 0u) << "fullscreen stays exclusive: no change at all";
    s.render_thread = 1;
    EXPECT_EQ(host->launcher_settings_apply(&s), 0x04u);
    MenuHostPosts posts{};
    menu_host_peek_posts(&posts);
    // The launcher's record has a pending flag of its own, apart from the one video_apply sets.
    EXPECT_EQ(posts.launcher_pending, 1);
    EXPECT_EQ(host->launcher_settings_apply(nullptr), 0u);
}

TEST_F(MenuHostTest, LauncherSettingsGetWritesOnlyTheHostsFields)
{
    set_session_video();
    s_window_fullscreen.mode = 2;
    g_frame_generation = 1;
    g_render_thread = 1;
    g_present_thread = 0;
    g_players[0].device = kPlayerDeviceGamepad;
    g_players[1].device = kPlayerDeviceGuncon;
    attach_fake();
    TalvikLauncherCSettings s;
    // The record is filled with a pattern so that a write to a field outside the expected list
    // shows up in the comparison below.
    std::memset(&s, 0x5A, sizeof s);
    TalvikLauncherCSettings expected = s;
    // The mode is reported as it is, so exclusive fullscreen reads 2 and is not reduced to an on
    // or off value.
    expected.fullscreen = 2;
    expected.frame_generation = 1;
    expected.renderer = 1;
    expected.render_thread = 1;
    expected.present_thread = 0;
    // The launcher numbers its input sources in its own way: the gamepad reads 2 and the GunCon 4,
    // while the pad mode is 1 for both players.
    expected.input_source[0] = 2;
    expected.input_source[1] = 4;
    expected.pad_mode[0] = 1;
    expected.pad_mode[1] = 1;
    fake().host->launcher_settings_get(&s);
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0) << "every other byte as the caller left it";
    // A null record has no result to compare. The call just has to return.
    fake().host->launcher_settings_get(nullptr);
}

TEST_F(MenuHostTest, TheGameDescriptionOfALauncherOpenedFromTheGame)
{
    attach_fake();
    TalvikLauncherCGameInfo info{};
    fake().host->launcher_game_info(&info);
    EXPECT_STREQ(info.title, "Cobalt Test");
    EXPECT_STREQ(info.system_name, "PLAYSTATION");
    EXPECT_STREQ(info.system_id, "psx");
    EXPECT_STREQ(info.media_noun, "Disc");
    // Both files are looked for beside the program: the last part of "/opt/game/bin/game" is
    // replaced by the file's name.
    EXPECT_STREQ(info.config_ini_path, "/opt/game/bin/config.ini");
    EXPECT_STREQ(info.keybinds_path, "/opt/game/bin/keybinds.ini");
    // Two renderers are offered although a third label is filled in, so a reader must go by the
    // count and not by the labels.
    ASSERT_EQ(info.renderer_count, 2);
    EXPECT_STREQ(info.renderer_labels[0], "Software");
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL");
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    EXPECT_EQ(info.assist_count, 4) << "the start-up launcher's fixed PS1 values";
    EXPECT_EQ(info.ff_speed_min, 10);
    EXPECT_EQ(info.ff_speed_max, 50);
    ASSERT_NE(info.mod_provider, nullptr);
    const TalvikLauncherCModProvider &mods = *info.mod_provider;
    const TalvikLauncherCModProvider &runtime = *QuillfernV4::mod_runtime_launcher_provider();
    // Compared with the mod runtime's own count instead of a fixed number, so the check holds
    // however many features the runtime reports.
    EXPECT_EQ(mods.feature_count(mods.context), runtime.feature_count(runtime.context) + 2)
        << "the player settings follow the mods";
    TalvikLauncherCModFeature last{};
    // Indexes start at 0, so count - 1 is the last feature, the second of the two added after the
    // mods.
    ASSERT_EQ(mods.feature_get(mods.context, mods.feature_count(mods.context) - 1, &last), 1);
    EXPECT_STREQ(last.package_id, "psx.runtime.settings");
    EXPECT_STREQ(last.id, "display");
    fake().host->launcher_game_info(nullptr);
}

} // namespace
