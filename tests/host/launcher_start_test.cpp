// Start-up steps 15, 17 and 18 in-process, against a scripted launcher window (the link wraps
// talvik_launcher_run_window and qe_disc_verify): the disc check's line and exit code, whether the
// launcher runs, the settings block both ways, the launcher's results, and the retail BIOS search.
// SDL's video driver is chosen per test: "dummy" starts without a display, an unknown name fails.
#include <SDL.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "disc/crc32.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "host/launcher_handoff.h"
#include "host/replay_frame_host.h"
#include "host/retail_bios_search.h"
#include "host/startup_phases.h"
#include "input/controller_policy.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_start_entries.h"
#include "launcher/talvik_launcher.h"
#include "launcher/talvik_launcher_mods.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "bios_bytes.h"
#include "entry_test_util.h"
#include "start_config_fixture.h"

namespace {

using namespace start_config_test;

// What the scripted launcher answers and does, and what it was handed.
struct ScriptedLauncher {
    // A test that sets no result gets a failed window: the start goes on and nothing is taken back
    // or saved, which suits tests that look only at what was handed over.
    int result = TALVIK_LAUNCHER_WINDOW_FAILED;
    // Plays the user's part: it changes the caller's block while the window is "open".
    std::function<void(TalvikLauncherCSettings &)> edit;
    // Gets the mod provider during the window call; it is skipped if the start offers no provider.
    std::function<void(const TalvikLauncherCModProvider &)> use_mods;
    // Written to the result path on return; empty means that no disc was chosen.
    std::string chosen_disc;
    int calls = 0;
    std::string title;
    std::string initial_disc;
    // -1 means that the window has not run, as distinct from 0, setup not forced.
    int setup_forced = -1;
    // A copy made before edit runs, so it holds the start's values and not the scripted changes.
    TalvikLauncherCSettings handed{};
    bool offered_prepare_disc = false;
    bool offered_disc_verify = false;
    bool offered_memcard_inspect = false;
    // Kept so that a test can call the hook itself after the window has returned.
    TalvikNetplayViewHookFn lobby_view = nullptr;
    std::string prepare_disc_button;
    std::string system_name;
    int renderer_count = 0;
    std::vector<std::string> pick_patterns; // what the disc picker offers
    std::string session_saves; // the folder START FROM scans
};
// Global because the wrapped C function has no argument through which a test could pass its
// script; the fixture's reset() puts it back to the defaults.
ScriptedLauncher g_launcher;

// The script of the disc check. While scripted is false the wrapper calls the real check, so tests
// with real images need not set anything here.
struct ScriptedDiscCheck {
    bool scripted = false;
    int answer = 0;
    TalvikLauncherCDiscVerify record{};
    std::string path;
};
ScriptedDiscCheck g_disc_check;

} // namespace

// Records the call and returns, so the test process lives on and the exit code that the start
// gives afterwards can be checked. A null path is recorded as "null" to tell it from an empty
// text.
extern "C" void __wrap_psx_game_codegen_relaunch_or_exit(const char *disc_path)
{
    standin_record("psx_game_codegen_relaunch_or_exit", disc_path ? disc_path : "null");
}

// The linker's wrap option binds this name to the real function, while calls to qe_disc_verify
// from other objects go to the wrapper below.
extern "C" int __real_qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out);

// Stands in for the whole window. The order matters: first it notes what it was handed, then it
// lets the script change the block and use the mods, and last it writes the chosen disc and
// returns the scripted result.
extern "C" int __wrap_talvik_launcher_run_window(const char *title, TalvikLauncherCSettings *settings,
                                                 const TalvikLauncherCGameInfo *game, const char *,
                                                 const char *initial_disc, char *result_path, int result_path_size)
{
    ++g_launcher.calls;
    g_launcher.title = title;
    g_launcher.initial_disc = initial_disc ? initial_disc : "";
    g_launcher.setup_forced = game->setup_forced;
    g_launcher.handed = *settings;
    g_launcher.offered_prepare_disc = game->prepare_disc != nullptr;
    // Compares the function itself and not just for null, so offering some other check would not
    // pass.
    g_launcher.offered_disc_verify = game->disc_verify == qe_disc_verify;
    g_launcher.offered_memcard_inspect = game->memcard_inspect == qe_memcard_inspect;
    g_launcher.lobby_view = game->netplay_view_hook;
    g_launcher.prepare_disc_button = g_lnch_prepare_disc_button;
    g_launcher.system_name = game->system_name ? game->system_name : "";
    g_launcher.renderer_count = game->renderer_count;
    g_launcher.pick_patterns.clear();
    // Copied into strings of its own, so the test can read them after the start has returned,
    // whatever becomes of the caller's arrays.
    for (int i = 0; i < game->image_pick_count; ++i) g_launcher.pick_patterns.emplace_back(game->image_pick_patterns[i]);
    const char *saves = psx_start_from_session_saves();
    g_launcher.session_saves = saves ? saves : "";
    if (g_launcher.edit) g_launcher.edit(*settings);
    if (g_launcher.use_mods && game->mod_provider) g_launcher.use_mods(*game->mod_provider);
    std::snprintf(result_path, static_cast<size_t>(result_path_size), "%s", g_launcher.chosen_disc.c_str());
    return g_launcher.result;
}

// The scripted record is copied out whatever the answer is, so a test can pair a failing answer
// with a good record.
extern "C" int __wrap_qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    if (!g_disc_check.scripted) return __real_qe_disc_verify(path, out);
    g_disc_check.path = path;
    *out = g_disc_check.record;
    return g_disc_check.answer;
}

namespace {

using host_test::bytes_with_crc;
using host_test::kRetailBytes;

// Runs the launcher start against the scripted window, with its settings, cards and cfg files in
// the test's own program folder, SDL on the dummy driver and the process-wide state put back
// around each test.
class LauncherStart : public StartConfig {
protected:
    void SetUp() override
    {
        StartConfig::SetUp();
        // The variables are removed and not merely emptied, because an empty PSX_NO_LAUNCHER still
        // skips the launcher. Their values are kept in saved_env_ first.
        for (const char *name : {"SDL_VIDEODRIVER", "PSX_NO_LAUNCHER"}) {
            if (const char *value = std::getenv(name)) saved_env_.emplace_back(name, value);
            unsetenv(name);
        }
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The launcher start turns this off to leave SDL running, and the setting outlives a test,
        // so each test begins with it on.
        launcher_platform_set_quit_sdl(true);
        reset();
        fs::create_directories(bin_);
        start_.player.settings_path = bin_ / "settings.toml";
        start_.player.memcard_dir = bin_ / "cards";
        // The launcher has its own global copy of the settings path; it must name the same file as
        // the start's player settings.
        g_lnch_settings_path = start_.player.settings_path;
    }

    void TearDown() override
    {
        // Also drops the scripted functions, which may hold references to local variables of the
        // test that has just ended.
        reset();
        unsetenv("SDL_VIDEODRIVER");
        // A run that ends in play leaves SDL up. Without this the next test would find video
        // already started, and its choice of driver would have no effect.
        SDL_Quit();
        StartConfig::TearDown();
    }

    // Puts the process-wide state back to its defaults. It is also called inside a test that runs
    // several cases, since the call count and the script would otherwise carry over.
    void reset()
    {
        g_launcher = ScriptedLauncher{};
        g_disc_check = ScriptedDiscCheck{};
        launcher_handoff_reset();
        controller_policy_reset();
        g_launcher_record_replay = 0;
        s_bios_exe_dir.clear();
        psx_crash_trace_set_exit_origin("");
        // The retail BIOS tests empty this registry, so the built-in list is put back for
        // whichever test comes next.
        psx_bios_registry_reseed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    }

    // Runs the launcher step once and returns its code together with what it printed to both
    // streams.
    Printed run_launcher()
    {
        return capture([&] { return startup_run_launcher(start_); });
    }

    std::string read(const fs::path &p) { return host_test::read_file(p); }
};

TEST_F(LauncherStart, DiscCheckLineAndExitCode)
{
    // The check passes with code 0 only if the answer, the verdict and the image flag are all 1
    // and the hand-off flag is 0. The line is printed in every case, so a failing check also shows
    // its values.
    start_.game.expected_serial = "SCUS-94900";
    start_.game.has_expected_crc = true;
    g_active_config_path = (bin_ / "game.toml").string();
    start_.options.disc_path = (dir_ / "disc.cue").string();
    const struct {
        int answer, verdict, image, handoff, code;
    } cases[] = {
        {1, 1, 1, 0, 0}, // the only passing case
        {1, 1, 1, 1, 1}, {1, 1, 0, 0, 1}, {1, 2, 1, 0, 1}, {0, 0, 0, 0, 1}, {-1, 1, 1, 0, 1},
    };
    for (const auto &c : cases) {
        g_disc_check.scripted = true;
        g_disc_check.answer = c.answer;
        // Cleared for each row, so nothing of the row before is left in the record; the serial is
        // then filled in again.
        g_disc_check.record = {};
        g_disc_check.record.verdict = c.verdict;
        g_disc_check.record.identified = c.image;
        g_disc_check.record.regional_pick = c.handoff;
        std::snprintf(g_disc_check.record.serial, sizeof g_disc_check.record.serial, "SCUS-94900");
        const Printed printed = capture([&] { return startup_launcher_disc_check(start_); });
        EXPECT_EQ(printed.code, c.code) << c.answer << c.verdict << c.image << c.handoff;
        // The line's names differ from the record's fields: "iso" shows identified and "handoff"
        // shows regional_pick. "crc_required=1" comes from the expected CRC set above.
        EXPECT_EQ(printed.out, "launcher-disc-check expected=SCUS-94900 serial=SCUS-94900 verdict=" +
                                   std::to_string(c.verdict) + " iso=" + std::to_string(c.image) +
                                   " handoff=" + std::to_string(c.handoff) + " crc_required=1 config=" +
                                   g_active_config_path + "\n");
        EXPECT_EQ(g_disc_check.path, (dir_ / "disc.cue").string());
    }
}

TEST_F(LauncherStart, DiscCheckSerialKeepsFifteenCharactersAndCutsAFullField)
{
    start_.game.expected_serial = "SCUS-94900";
    start_.options.disc_path = (dir_ / "disc.cue").string();
    const struct {
        std::string filled, printed;
    } cases[] = {
        {"SLUS-01234-ABCD", "SLUS-01234-ABCD"},   // exactly 15 characters
        {"SLUS-01234-ABCDE", "SLUS-01234-ABCD"},  // the checker filled all 16 bytes, no terminator
    };
    for (const auto &c : cases) {
        g_disc_check.scripted = true;
        g_disc_check.answer = 1;
        g_disc_check.record = {};
        // Copied without a terminator, which snprintf would add. With 15 characters the cleared
        // record supplies the zero byte; with 16 the field has none, and the reader must stop at
        // its end by itself.
        std::memcpy(g_disc_check.record.serial, c.filled.data(), c.filled.size());
        const Printed printed = capture([&] { return startup_launcher_disc_check(start_); });
        // The text after the serial is part of the search, so a serial with extra characters would
        // not match.
        EXPECT_NE(printed.out.find(" serial=" + c.printed + " verdict="), std::string::npos) << printed.out;
    }
}

TEST_F(LauncherStart, EmptyNoLauncherVariableSkipsIt)
{
    // Being set is what counts, not the value: an empty variable already skips the launcher.
    setenv("PSX_NO_LAUNCHER", "", 1);
    const Printed printed = run_launcher();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(g_launcher.calls, 0);
}

TEST_F(LauncherStart, RequestedLauncherRunsDespiteNoLauncherVariable)
{
    // An explicit request on the command line is stronger than the variable. The title is the one
    // for a game without a title.
    setenv("PSX_NO_LAUNCHER", "1", 1);
    start_.options.launcher_requested = true;
    const Printed printed = run_launcher();
    EXPECT_EQ(printed.code, kStartGoesOn) << "the scripted window failed: the start goes on";
    EXPECT_EQ(g_launcher.calls, 1);
    EXPECT_EQ(g_launcher.title, "PSX - Launcher");
    EXPECT_FALSE(launcher_platform_quit_sdl()) << "the launcher leaves SDL running for the game";
}

TEST_F(LauncherStart, SdlFailureGoesOnWithoutTheLauncher)
{
    // SDL knows no driver of this name, so its start fails before any window could open. This must
    // cost the player only the launcher, with a message on the error stream, and not the game.
    setenv("SDL_VIDEODRIVER", "no-such-video-driver", 1);
    const Printed printed = run_launcher();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(g_launcher.calls, 0);
    EXPECT_NE(printed.err.find("quillfern: launcher not shown: SDL could not start"), std::string::npos) << printed.err;
}

TEST_F(LauncherStart, BlockCarriesConvertedStartValues)
{
    // The same values as in the conversion tests, now through the whole step: width 1000 gives
    // scale 3, 21:9 gives code 2, vsync -1 gives code 3, 2.5 gives 25 tenths and dead zone 3277
    // gives 10 percent.
    g_video_win_w = 1000;
    g_video_aspect_num = 21;
    g_video_aspect_den = 9;
    g_video_vsync = -1;
    g_fast_forward_preference = 2.5;
    start_.player.p1_deadzone = 3277;
    start_.player.p1_device = "keyboard";
    start_.player.p2_device = "Xbox Pad";
    start_.game.title = "Cobalt Rails";
    run_launcher();
    ASSERT_EQ(g_launcher.calls, 1);
    const TalvikLauncherCSettings &b = g_launcher.handed;
    EXPECT_EQ(b.window_scale, 3);
    EXPECT_EQ(b.aspect, 2);
    EXPECT_EQ(b.widescreen, 0);
    EXPECT_EQ(b.vsync, 3);
    EXPECT_EQ(b.ff_speed, 25);
    EXPECT_EQ(b.deadzone[0], 10);
    EXPECT_EQ(b.input_source[0], TALVIK_SOURCE_KEYBOARD);
    // The source says only that it is a pad; the pad's name travels separately in pad_guid, so
    // that it can be given back later.
    EXPECT_EQ(b.input_source[1], TALVIK_SOURCE_GAMEPAD);
    EXPECT_STREQ(b.pad_guid[1], "Xbox Pad");
    // No card path is set, so both come from the memory-card folder.
    EXPECT_EQ(std::string(b.memcard_paths[0]), (bin_ / "cards" / "card1.mcd").string());
    EXPECT_EQ(std::string(b.memcard_paths[1]), (bin_ / "cards" / "card2.mcd").string());
    EXPECT_EQ(b.audio_freq, 44100);
    EXPECT_EQ(g_launcher.title, "Cobalt Rails - Launcher");
    EXPECT_EQ(g_launcher.session_saves, (bin_ / "cards").string()) << "START FROM scans the memory-card folder";
}

TEST_F(LauncherStart, PlayTakesTheBlockBackAndSavesIt)
{
    g_launcher.result = TALVIK_LAUNCHER_PLAY;
    // Values in the block's units, which the start converts back: 10 percent becomes 3276, vsync
    // code 4 becomes 2, 25 tenths become 2.5 and aspect code 1 becomes 16:9.
    g_launcher.edit = [](TalvikLauncherCSettings &b) {
        b.deadzone[0] = 10;
        b.vsync = 4;
        b.ff_speed = 25;
        b.aspect = 1;
        // A window size in pixels is taken as the width itself, so 1600 need not fit one of the
        // four scales.
        b.window_size = 1600;
        b.record_replay = 1;
        std::snprintf(b.netplay_name, sizeof b.netplay_name, "Ada");
        // An emptied path means that no BIOS was chosen: the start goes back to the default path
        // and does not count it as given. The file bios.cfg is still written, with just a line
        // end.
        b.bios_path[0] = '\0';
    };
    const Printed printed = run_launcher();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(start_.player.p1_deadzone, 3276);
    EXPECT_EQ(g_video_vsync, 2);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 2.5);
    EXPECT_EQ(g_video_aspect_num * 100 + g_video_aspect_den, 1609);
    EXPECT_EQ(g_video_win_w, 1600);
    EXPECT_EQ(g_launcher_record_replay, 1);
    EXPECT_EQ(start_.options.bios_path, "bios/openbios.bin") << "no BIOS chosen";
    EXPECT_FALSE(start_.options.bios_given);
    EXPECT_EQ(read(bin_ / "bios.cfg"), "\n") << "bios.cfg emptied";
    // Loads the file again, so the checks below cover what was written and not only the values in
    // memory.
    const QuillfernV4::UserSettings saved = QuillfernV4::load_user_settings(bin_ / "settings.toml");
    EXPECT_EQ(saved.player_name, "Ada");
    EXPECT_EQ(saved.pad_deadzone[0], 3276);
    EXPECT_EQ(saved.vsync, 2);
    EXPECT_EQ(saved.window_width, 1600);
    EXPECT_EQ(g_netplay_from_lobby, 0);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL stays up for the session";
}

TEST_F(LauncherStart, PlayWithAChosenBiosAndDisc)
{
    const fs::path bios = dir_ / "mine.bin";
    // The chosen BIOS and disc exist as files, though their contents are mere placeholders.
    host_test::write_file(bios, "bios");
    const fs::path disc = dir_ / "game.cue";
    host_test::write_file(disc, "cue");
    g_launcher.result = TALVIK_LAUNCHER_PLAY;
    g_launcher.chosen_disc = disc.string();
    g_launcher.edit = [&](TalvikLauncherCSettings &b) { std::snprintf(b.bios_path, sizeof b.bios_path, "%s", bios.c_str()); };
    run_launcher();
    // The chosen BIOS counts as given, as if named at the start, while the chosen disc replaces
    // the default disc. Each is remembered in a cfg file of its own, as a path and a line end.
    EXPECT_TRUE(start_.options.bios_given);
    EXPECT_EQ(start_.options.bios_path, bios.string());
    EXPECT_EQ(read(bin_ / "bios.cfg"), bios.string() + "\n");
    EXPECT_EQ(start_.default_disc_path, disc);
    EXPECT_EQ(read(bin_ / "disc.cfg"), disc.string() + "\n");
}

TEST_F(LauncherStart, NetplayLaunchIsAnnouncedAndTakenOver)
{
    g_launcher.result = TALVIK_LAUNCHER_PLAY;
    g_launcher.edit = [](TalvikLauncherCSettings &b) {
        b.netplay_launch.launch = 1;
        // Slot 2 alone would ask for 3 seats, but the host does not spectate, so the limit brings
        // it to 2: the line therefore reads slot=2 slots=2.
        b.netplay_launch.slot = 2;
        b.netplay_launch.seat_mask = 0x5;
        b.netplay_launch.session_id = 7;
        std::snprintf(b.netplay_launch.bind, sizeof b.netplay_launch.bind, "0.0.0.0:9000");
        std::snprintf(b.netplay_launch.peer, sizeof b.netplay_launch.peer, "1.2.3.4:9000");
    };
    const Printed printed = run_launcher();
    EXPECT_NE(printed.out.find("quillfern: launcher netplay slot=2 slots=2 mask=0x5 bind=0.0.0.0:9000 "
                               "peer=1.2.3.4:9000 session=7\n"),
              std::string::npos)
        << printed.out;
    // The announcement is not all: the start's own netplay configuration must be switched on with
    // the same seat count.
    EXPECT_EQ(start_.netplay.enabled, 1);
    EXPECT_EQ(start_.netplay.slots, 2);
    EXPECT_EQ(g_netplay_from_lobby, 1) << "no lobby hand-off in progress";
}

TEST_F(LauncherStart, PadModeRulesWhenTakenBack)
{
    // Three different modes make the source visible: the game's default is 2, the block says 1 and
    // the mod's override is 3.
    start_.game.p1_mode = 2;
    start_.game.p2_mode = 2;
    g_launcher.result = TALVIK_LAUNCHER_PLAY;
    g_launcher.edit = [](TalvikLauncherCSettings &b) {
        b.pad_mode[0] = 1;
        b.pad_mode[1] = 1;
    };
    // Only the first player gets an override, so one run shows two rules: the override wins for
    // player one, and the lock for player two.
    g_mod_controller_mode_override[0] = 3;
    g_controller_mode_locked = 1;
    run_launcher();
    EXPECT_EQ(start_.player.p1_mode, 3) << "the mod's override first";
    EXPECT_EQ(start_.player.p2_mode, 2) << "then the game's default while the mode is locked";

    // -1 means no override. With the lock off too, nothing stands above the launcher's choice of
    // 1, not even the game's default of 2.
    g_mod_controller_mode_override[0] = -1;
    g_controller_mode_locked = 0;
    run_launcher();
    EXPECT_EQ(start_.player.p1_mode, 1) << "else the block's mode";
}

TEST_F(LauncherStart, MultitapAnalogWrittenToGameTomlOnlyWithPadsNotForcedDigital)
{
    start_.game.loaded = true;
    // A fresh file for each of the three runs, so a key written by an earlier run cannot be found
    // by a later check.
    start_.game.config_path = write_game();
    // The value is written even when the player quits instead of starting the game.
    g_launcher.result = TALVIK_LAUNCHER_QUIT;
    g_launcher.edit = [](TalvikLauncherCSettings &b) { b.multitap_analog = 0; };
    run_launcher();
    EXPECT_NE(read(start_.game.config_path).find("multitap_analog = false"), std::string::npos);

    start_.game.config_path = write_game();
    // Forced digital pads keep the key out of the file although the block asks for 1 here.
    g_force_digital_pads = 1;
    g_launcher.edit = [](TalvikLauncherCSettings &b) { b.multitap_analog = 1; };
    run_launcher();
    EXPECT_EQ(read(start_.game.config_path).find("multitap_analog"), std::string::npos);

    start_.game.loaded = false;
    start_.game.config_path = write_game();
    // Switched off again, so the last run can fail to write for one reason only: no loaded game
    // configuration.
    g_force_digital_pads = 0;
    run_launcher();
    EXPECT_EQ(read(start_.game.config_path).find("multitap_analog"), std::string::npos) << "no game.toml in use";
}

TEST_F(LauncherStart, ResultsEndOrContinueTheRun)
{
    // Each row gives a result and the code, line, exit origin and saving that must follow. Of
    // these five only quit saves the settings, and an unknown result such as 9 is treated like a
    // failed window: the start goes on.
    const struct {
        int result;
        int code;
        const char *line;
        const char *origin;
        bool saved;
    } cases[] = {
        {TALVIK_LAUNCHER_QUIT, 0, "quillfern: launcher closed; exiting.\n", "launcher_closed", true},
        {TALVIK_LAUNCHER_WINDOW_FAILED, kStartGoesOn, "", "", false},
        {TALVIK_LAUNCHER_RELAUNCH, 1, "quillfern: relaunch after generate/rebuild\n", "setup_relaunch", false},
        {TALVIK_LAUNCHER_ABORT, 1, "", "", false},
        {9, kStartGoesOn, "", "", false},
    };
    for (const auto &c : cases) {
        // Removes the traces of the row before; otherwise a file saved by the quit row would look
        // like one saved by the next.
        fs::remove(bin_ / "settings.toml");
        psx_crash_trace_set_exit_origin("");
        standin_calls_reset();
        g_launcher.result = c.result;
        g_launcher.chosen_disc = "/chosen.cue";
        const Printed printed = run_launcher();
        EXPECT_EQ(printed.code, c.code) << c.result;
        EXPECT_EQ(printed.out, c.line) << c.result;
        EXPECT_STREQ(psx_crash_trace_exit_origin(), c.origin) << c.result;
        EXPECT_EQ(fs::exists(bin_ / "settings.toml"), c.saved) << c.result;
    }
    const std::vector<StandinCall> relaunch = standin_calls_named("psx_game_codegen_relaunch_or_exit");
    EXPECT_TRUE(relaunch.empty()) << "only the relaunch result relaunches";
}

TEST_F(LauncherStart, QuitShutsSdlDown)
{
    // Unlike play, which leaves SDL up for the session, quit ends the run, so video must no longer
    // be started.
    g_launcher.result = TALVIK_LAUNCHER_QUIT;
    run_launcher();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// The disc and memory-card checks come with a disc roster; the lobby-view notification with a
// netplay profile that has a loading feature, and it switches the mods' lobby view.
TEST_F(LauncherStart, CallbacksFollowTheRosterAndTheNetplayProfile)
{
    // A profile without a loading feature brings no lobby-view hook; the copy below differs from
    // it just in the three loading fields, so those decide.
    ZIDOviNetplayProfile plain{};
    plain.id = "title";
    plain.version = "1";
    ZIDOviNetplayProfile loading = plain;
    loading.loading_package = "title.loading";
    loading.loading_feature = "loader";
    loading.loading_plugin = "title_loader";
    // The disc checks come with or without a roster: a disc of the command line or the picker needs
    // them as much as one of game.toml.
    const struct {
        bool roster;
        const ZIDOviNetplayProfile *profile;
        bool disc_checks, lobby_view;
    } cases[] = {{false, nullptr, true, false}, {true, nullptr, true, false}, {true, &plain, true, false},
                 {false, &loading, true, true}};
    for (const auto &c : cases) {
        // Profiles are registered for the whole process, so the one of the row before has to go
        // before a row without a profile can be checked.
        psx_mod_netplay_reset_for_tests();
        if (c.profile) {
            ASSERT_EQ(psx_mod_register_netplay_profile(c.profile), 1);
        }
        start_.game.program_roster.clear();
        if (c.roster) start_.game.program_roster.push_back(dir_ / "disc1.cue");
        run_launcher();
        EXPECT_EQ(g_launcher.offered_disc_verify, c.disc_checks) << c.roster;
        EXPECT_EQ(g_launcher.offered_memcard_inspect, c.disc_checks) << c.roster;
        // An assertion, not a mere expectation, because the hook is called through this pointer a
        // few lines down.
        ASSERT_EQ(g_launcher.lobby_view != nullptr, c.lobby_view) << c.profile;
        if (!c.lobby_view) continue;
        // The hook works after the window has returned: 1 switches the mods' lobby view on and 0
        // switches it off.
        g_launcher.lobby_view(1);
        EXPECT_TRUE(QuillfernV4::mod_runtime_netplay_lobby_view());
        g_launcher.lobby_view(0);
        EXPECT_FALSE(QuillfernV4::mod_runtime_netplay_lobby_view());
    }
    // The last row has registered a profile, which must not reach the tests that follow.
    psx_mod_netplay_reset_for_tests();
}

TEST_F(LauncherStart, DiscPreparationOnlyFromTheProgramFolderOrInstallRoot)
{
    const fs::path root = dir_ / "install";
    start_.game.install_root = root;
    const struct {
        fs::path tool;
        bool offered;
    } cases[] = {
        {dir_ / "tools" / "prepare_disc.py", false}, // a folder above the program: never looked at
        {bin_ / "tools" / "prepare_disc.py", true},
        {root / "tools" / "prepare_disc.py", true},
    };
    for (const auto &c : cases) {
        // All three places are cleared first, so a row has exactly one tool and the result tells
        // which place was searched.
        fs::remove_all(dir_ / "tools");
        fs::remove_all(bin_ / "tools");
        fs::remove_all(root);
        host_test::write_file(c.tool, "print('x')\n");
        run_launcher();
        // The callback, the button's text and the tool's path must agree: without a tool all three
        // are empty.
        EXPECT_EQ(g_launcher.offered_prepare_disc, c.offered) << c.tool;
        EXPECT_EQ(g_launcher.prepare_disc_button, c.offered ? "Convert 2448-byte dump\u2026" : "") << c.tool;
        EXPECT_EQ(g_lnch_prepare_disc_tool, c.offered ? c.tool : fs::path()) << "the tool the conversion runs";
    }
    EXPECT_EQ(g_launcher.system_name, "PLAYSTATION");
    EXPECT_EQ(g_launcher.renderer_count, 2) << "no Vulkan offered";
    // Compared as an ordered list, so the order of the patterns counts as well as the set.
    EXPECT_EQ(g_launcher.pick_patterns, (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.chd"}))
        << "the disc picker offers the images the game reads";
}

TEST_F(LauncherStart, RelaunchGetsTheChosenDiscElseTheInitialOne)
{
    g_launcher.result = TALVIK_LAUNCHER_RELAUNCH;
    g_launcher.chosen_disc = "/chosen.cue";
    run_launcher();
    g_launcher.chosen_disc.clear();
    run_launcher();
    const std::vector<StandinCall> calls = standin_calls_named("psx_game_codegen_relaunch_or_exit");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, "/chosen.cue");
    EXPECT_EQ(calls[1].args, "") << "no initial disc either: an empty text";
}

// The disc the launcher opens with, and whether it forces setup: the default disc when it is valid,
// else the remembered disc.cfg (as the session's own choice falls back to it), never in place of a
// --disc; a BIOS is at hand in every case, so only the disc decides.
TEST_F(LauncherStart, TheRememberedDiscStandsInForAMissingDefaultDisc)
{
    const fs::path remembered = bin_ / "remembered.iso";
    const fs::path other = bin_ / "other.iso";
    // Real images are needed because the disc check is not scripted here: whether a disc is valid
    // decides which one the launcher opens with.
    ASSERT_TRUE(entry_test::make_iso(remembered, "SLUS_123.45"));
    ASSERT_TRUE(entry_test::make_iso(other, "SLUS_123.45"));
    struct Case {
        const char *what;
        fs::path default_disc;
        std::optional<std::string> disc_option;
        std::string disc_cfg;
        // Empty means that the launcher opens without a disc, and then setup must be forced.
        fs::path opened;
    };
    const Case cases[] = {
        {"no default disc", {}, std::nullopt, remembered.string(), remembered},
        {"the default disc is missing", bin_ / "disc1.bin", std::nullopt, remembered.string(), remembered},
        {"a valid default disc wins", other, std::nullopt, remembered.string(), other},
        {"disc.cfg names a missing disc", {}, std::nullopt, (bin_ / "gone.iso").string(), {}},
        {"no disc.cfg", {}, std::nullopt, "", {}},
        {"a missing --disc is not replaced", {}, (bin_ / "named.iso").string(), remembered.string(), {}},
        {"a valid --disc opens the launcher", remembered, other.string(), remembered.string(), other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the call count back to 0, on which the check for exactly one call below depends.
        reset();
        // An earlier case may have left its own disc.cfg, so the file is removed and written again
        // only if the case has one.
        fs::remove(bin_ / "disc.cfg");
        if (!c.disc_cfg.empty()) host_test::write_file(bin_ / "disc.cfg", c.disc_cfg + "\n");
        start_.default_disc_path = c.default_disc;
        start_.options.disc_path = c.disc_option;
        start_.options.bios_given = true;
        start_.options.bios_path = (bin_ / "bios.bin").string();
        g_launcher.result = TALVIK_LAUNCHER_QUIT;
        run_launcher();
        ASSERT_EQ(g_launcher.calls, 1);
        EXPECT_EQ(g_launcher.initial_disc, c.opened.string());
        // Setup is forced exactly when no disc could be opened.
        EXPECT_EQ(g_launcher.setup_forced, c.opened.empty() ? 1 : 0);
    }
}

TEST_F(LauncherStart, SeedShowsTheFileValuesOverTheEffectiveOnes)
{
    // Bloom is in the file and has another value in memory, so the file must win. The
    // field-of-view scale is not in the file, so the value in memory is shown.
    write_settings("[video]\nbloom = 1.5\n");
    g_video_bloom = 0.25f;
    g_fov_scale = 0.1;
    start_.player.fast_boot = true;
    startup_seed_launcher_settings(start_);
    EXPECT_EQ(s_player_settings_path, bin_ / "settings.toml");
    EXPECT_EQ(s_player_setting_values.at("video.bloom"), "1.5") << "the file's own text";
    // 17 significant digits are enough to read a double back unchanged, which is why 0.1 shows its
    // rounding error here.
    EXPECT_EQ(s_player_setting_values.at("video.fov_scale"), "0.10000000000000001") << "17 significant digits";
    EXPECT_EQ(s_player_setting_values.at("video.fast_boot"), "true");
    EXPECT_EQ(s_player_setting_values.at("memcard.dir"), (bin_ / "cards").string());
    // A key added to or removed from either table changes this sum, which has to be adjusted with
    // it.
    EXPECT_EQ(s_player_setting_values.size(), 7u + 29u) << "every key of both tables";
}

TEST_F(LauncherStart, PlayerSettingChangedInTheLauncherOutlivesItsSave)
{
    // Both results save the settings, but only play carries the change into the running session.
    for (const int result : {TALVIK_LAUNCHER_QUIT, TALVIK_LAUNCHER_PLAY}) {
        write_settings("settings_format = 2\n[video]\nbloom = 0.5\n");
        startup_seed_launcher_settings(start_);
        // Set after the seeding, so the session's 0.0, the file's 0.5 and the launcher's 1.75 can
        // all be told apart.
        g_video_bloom = 0.0f;
        g_launcher.result = result;
        int changed = 0;
        g_launcher.use_mods = [&](const TalvikLauncherCModProvider &mods) {
            // The option goes through the mod provider and not through the settings block. It must
            // therefore still be in the file after the launcher step has saved that block over it.
            changed = mods.feature_set_option(mods.context, "psx.runtime.settings", "display", "video.bloom", "1.75");
        };
        run_launcher();
        EXPECT_EQ(changed, 1) << result;
        const QuillfernV4::UserSettings saved = QuillfernV4::load_user_settings(bin_ / "settings.toml");
        EXPECT_EQ(saved.extra_player_settings.at("video.bloom"), "1.75") << result;
        // 1.75 has an exact float value, so comparing for equality is sound.
        EXPECT_EQ(g_video_bloom, result == TALVIK_LAUNCHER_PLAY ? 1.75f : 0.0f) << "the session takes it";
    }
}

// Searches for a retail BIOS with no BIOS registered, using made-up bytes with the expected
// checksum in place of a real dump.
class RetailBiosSearch : public LauncherStart {
protected:
    void SetUp() override
    {
        LauncherStart::SetUp();
        // Has to come after the base set-up, whose reset() fills the registry with the built-in
        // list.
        psx_bios_registry_reseed(nullptr, 0);
    }

    // Searches with no BIOS named; the code is 1 if a path was found and 0 if not, the reverse of
    // an exit code.
    Printed search() { return capture([&] { return launcher_bios_path("", argv0_.c_str()).empty() ? 0 : 1; }); }

    const std::string retail_ = bytes_with_crc(retail_bios_expected_crc32());
};

TEST_F(RetailBiosSearch, FirmwareFolderAboveTheProgramIsAdoptedOnce)
{
    // The firmware folder lies beside the program's folder and not in it, so the search has to go
    // up one level.
    const fs::path dump = dir_ / "firmware" / "scph1001.bin";
    fs::create_directories(dump.parent_path());
    host_test::write_file(dump, retail_);
    // Makes sure that the made-up bytes really have the expected checksum; otherwise a failed
    // search would say nothing about the search.
    ASSERT_EQ(crc32_compute(retail_.data(), retail_.size()), retail_bios_expected_crc32());

    const Printed first = search();
    EXPECT_EQ(first.code, 1);
    EXPECT_EQ(first.err, "quillfern: setup adopted retail BIOS " + dump.string() + "\n");
    EXPECT_EQ(read(bin_ / "bios.cfg"), dump.string() + "\n");

    // The first search wrote the path to bios.cfg, and the second one takes it from there. The
    // missing message is the sign that nothing was adopted again.
    const Printed second = search();
    EXPECT_EQ(second.code, 1) << "bios.cfg names it";
    EXPECT_EQ(second.err, "") << "no second search";
    EXPECT_EQ(launcher_bios_path("", argv0_.c_str()), dump);
}

TEST_F(RetailBiosSearch, EmptyBiosCfgStopsTheSearch)
{
    fs::create_directories(dir_ / "firmware");
    host_test::write_file(dir_ / "firmware" / "scph1001.bin", retail_);
    // An empty bios.cfg is not the same as none: a valid dump lies in the firmware folder, and
    // still it is not adopted.
    host_test::write_file(bin_ / "bios.cfg", "");
    const Printed printed = search();
    EXPECT_EQ(printed.code, 0);
    EXPECT_EQ(printed.err, "");
}

TEST_F(RetailBiosSearch, OnlyTheExpectedDumpIsAccepted)
{
    fs::create_directories(bin_ / "bios");
    std::string wrong_crc = retail_;
    // One flipped bit keeps the size and changes the checksum, so only the CRC-32 can turn this
    // file down.
    wrong_crc[0] ^= 1;
    host_test::write_file(bin_ / "bios" / "SCPH1001.BIN", wrong_crc);
    host_test::write_file(bin_ / "scph-1001.bin", retail_ + "x");
    // A folder with an accepted file name must be passed over, not opened as a dump.
    fs::create_directories(bin_ / "system" / "SCPH-1001.BIN");
    EXPECT_EQ(search().code, 0) << "wrong CRC-32, wrong size, a folder";
    // A search without a result must not write bios.cfg, since an existing empty one would stop
    // later searches.
    EXPECT_FALSE(fs::exists(bin_ / "bios.cfg"));

    // The three wrong candidates are still there, so the search has to go on past them to reach
    // this one.
    fs::create_directories(bin_ / "quillfern-v4" / "bios");
    host_test::write_file(bin_ / "quillfern-v4" / "bios" / "SCPH-1001.BIN", retail_);
    const Printed printed = search();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "quillfern: setup adopted retail BIOS " + (bin_ / "quillfern-v4/bios/SCPH-1001.BIN").string() +
                               "\n");
}

TEST_F(RetailBiosSearch, GivenBiosWinsOverTheSearch)
{
    fs::create_directories(dir_ / "firmware");
    host_test::write_file(dir_ / "firmware" / "scph1001.bin", retail_);
    const fs::path given = dir_ / "given.bin";
    // One byte is no valid dump, yet the path is returned: a BIOS that was named is not measured
    // against the expected retail dump. The valid dump in the firmware folder is left alone, so no
    // message appears.
    host_test::write_file(given, "x");
    const Printed printed = capture([&] { return launcher_bios_path(given.string(), argv0_.c_str()) == given ? 1 : 0; });
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "");
}

} // namespace
