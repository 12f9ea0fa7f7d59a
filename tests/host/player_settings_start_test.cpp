// Steps 11 to 13 and 16 of start-up: settings.toml over the game's values, a broken settings file,
// the hotkey, projection-scale and start-disc rules, the memory-card folder of "--memcard-dir",
// the game options and game mode.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/game_config_start.h"
#include "host/player_settings_start.h"
#include "host/projection_scale_parse.h"
#include "host/startup_phases.h"
#include "mods/mod_runtime_state.h"
#include "start_config_fixture.h"

namespace {

using namespace start_config_test;
using host_test::ScopedEnv;

// Each helper runs one start-up phase on the fixture's start_ and returns its exit code with what
// it printed. The phases pass their results on through start_ and through globals, so a test must
// call them in start-up order.
class PlayerSettingsStart : public StartConfig {
protected:
    Printed load_game() { return capture([this] { return startup_load_game_config(start_); }); }
    Printed read_settings() { return capture([this] { return startup_read_player_settings(start_); }); }
    Printed create_memcard_dir() { return capture([this] { return startup_create_memcard_dir(start_); }); }
    Printed open_options_and_mods()
    {
        return capture([this] {
            // This phase returns nothing, so the 0 below only satisfies capture(); the code in the
            // result carries no information here, nor in apply_game_mode().
            startup_open_game_options_and_mods(start_);
            return 0;
        });
    }
    Printed apply_game_mode()
    {
        return capture([this] {
            startup_apply_game_mode(start_);
            return 0;
        });
    }

    // The game (with extra) loaded, then settings.toml read.
    Printed start_with(const std::string &game_extra, const std::string &settings)
    {
        // The game must be loaded before the settings are read, since the settings go over its
        // values. Only the output of the second phase is returned, so a test that compares printed
        // text sees nothing the game load printed.
        write_game(game_extra);
        const Printed game = load_game();
        EXPECT_EQ(game.code, kStartGoesOn) << game.err;
        write_settings(settings);
        return read_settings();
    }
};

const char *const kBrokenHead = "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it "
                                "were ignored this run (renderer, BIOS/disc paths, everything). ";
// Standard error has the warning on one line: its paragraphs joined, a path closed with a full stop.
const char *const kBrokenTail = ". Fix the syntax error and restore the file, or set your options again from the "
                                "launcher (a fresh settings.toml will be written).\n";

// ---- A broken settings file ----

TEST_F(PlayerSettingsStart, BrokenSettingsAreMovedAsideAndTheDefaultsUsed)
{
    // A syntax error, and a known section that is not a table: both are the same broken file.
    for (const std::string text : {"[video\nrenderer = \"software\"\n", "video = 3\n"}) {
        // Both rounds run inside one test, so the start-up state is reset by hand and headless
        // mode is set again afterwards.
        reset_start_state();
        g_headless = 1;
        const fs::path settings = write_settings(text);
        const fs::path bad = bin_ / "settings.toml.bad";
        // A .bad file from an earlier start must not block the move: afterwards settings.toml.bad
        // has to hold this round's text.
        host_test::write_file(bad, "an older broken file");
        const Printed printed = read_settings();
        EXPECT_EQ(printed.code, kStartGoesOn);
        EXPECT_FALSE(fs::exists(settings)) << text;
        EXPECT_EQ(host_test::read_file(bad), text);
        EXPECT_EQ(printed.err, std::string(kBrokenHead) + "The broken file was preserved as: " + bad.string() +
                                   kBrokenTail);
        // The second text names no renderer at all, so in that round the software renderer is a
        // default and not something read from the file.
        EXPECT_EQ(g_video_renderer, PSX_RENDERER_SOFTWARE);
    }
}

TEST_F(PlayerSettingsStart, BrokenSettingsThatCannotBeMovedAreNamedWhereTheyAre)
{
    const fs::path settings = write_settings("[video\n");
    // A folder in the way that cannot be removed: the rename fails.
    host_test::write_file(bin_ / "settings.toml.bad" / "keep", "");
    const Printed printed = read_settings();
    // When the move fails, the file stays and the message changes from "preserved as" with the
    // .bad path to "left at" with the original path.
    EXPECT_TRUE(fs::exists(settings));
    EXPECT_EQ(printed.err, std::string(kBrokenHead) + "The broken file was left at: " + settings.string() + kBrokenTail);
}

// Each broken start keeps its file: the newest is ".bad", the earlier ones ".bad.1" to ".bad.4",
// and a sixth broken start lets only the oldest go.
TEST_F(PlayerSettingsStart, BrokenSettingsOfEveryStartSurviveUpToFiveCopies)
{
    const fs::path bad = bin_ / "settings.toml.bad";
    // Maps an age to a file: 0 is settings.toml.bad itself and 3 is settings.toml.bad.3.
    const auto copy = [&](int age) { return age == 0 ? bad : fs::path(bad.string() + "." + std::to_string(age)); };
    for (int start = 1; start <= 6; ++start) {
        // The start's number goes into the text so that the kept copies can be told apart by
        // content.
        write_settings("[video\n# broken start " + std::to_string(start) + "\n");
        const Printed printed = read_settings();
        EXPECT_EQ(printed.err, std::string(kBrokenHead) + "The broken file was preserved as: " + bad.string() +
                                   kBrokenTail)
            << start;
        EXPECT_FALSE(fs::exists(bin_ / "settings.toml")) << start;
        // After two starts there has been one shift: the second file is in .bad and the first has
        // moved to .bad.1.
        if (start == 2) {
            EXPECT_EQ(host_test::read_file(copy(0)), "[video\n# broken start 2\n");
            EXPECT_EQ(host_test::read_file(copy(1)), "[video\n# broken start 1\n");
        }
    }
    // After six starts age 0 holds start 6 and age 4 holds start 2, because 6 - 4 = 2. Start 1 has
    // dropped off the end, and no .bad.5 may appear.
    for (int age = 0; age < 5; ++age)
        EXPECT_EQ(host_test::read_file(copy(age)), "[video\n# broken start " + std::to_string(6 - age) + "\n") << age;
    EXPECT_FALSE(fs::exists(copy(5)));
}

// The text begins with the bracket that closes the reason, as in "(not a regular file), so ALL
// settings". Here the path ends the line without a full stop, unlike in the broken-file message.
const char *const kUnreadableTail = "), so ALL settings in it were ignored this run (renderer, BIOS/disc paths, "
                                    "everything). It was left at: ";

// Something named settings.toml that is no file to read is no syntax error: it is named for what
// it is and stays where it is.
TEST_F(PlayerSettingsStart, SettingsThatAreNoFileAreNamedAndLeftInPlace)
{
    const fs::path settings = bin_ / "settings.toml";
    struct Case {
        const char *what;
        void (*make)(const fs::path &);
        std::string reason;
    };
    // Opening a fifo that has no writer blocks a plain read, and /dev/zero never ends, so the kind
    // of file has to be checked before reading. Otherwise these cases would hang the test instead
    // of failing it.
    const Case cases[] = {
        {"folder", [](const fs::path &p) { fs::create_directories(p / "inside"); }, "not a regular file"},
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"device", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"too large",
         [](const fs::path &p) {
             host_test::write_file(p, "");
             // 16u << 20 is 16777216, the limit named in the message, so this file is exactly one
             // byte too long. Resizing gives it that length without writing the contents out.
             fs::resize_file(p, (16u << 20) + 1);
         },
         "larger than 16777216 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_start_state();
        g_headless = 1;
        // This test does not use write_settings(), so the folder is made here before a case puts
        // something in it.
        fs::create_directories(bin_);
        c.make(settings);
        // symlink_status looks at the link itself and not at the device behind it, so the later
        // comparison notices if the link was replaced or followed.
        const fs::file_type type = fs::symlink_status(settings).type();
        const Printed printed = read_settings();
        EXPECT_EQ(printed.code, kStartGoesOn);
        EXPECT_EQ(printed.err, "Settings file ignored: settings.toml could not be read (" + c.reason + kUnreadableTail +
                                   settings.string() + "\n");
        EXPECT_EQ(fs::symlink_status(settings).type(), type) << "left where it is";
        EXPECT_FALSE(fs::exists(bin_ / "settings.toml.bad"));
        // The next case needs the name free. remove_all also handles the folder with something
        // inside, and removes the link without touching the device it points to.
        fs::remove_all(settings);
    }
}

// As "nobody", a settings.toml of root's with mode 0600 cannot be read: said, and left alone.
TEST_F(PlayerSettingsStart, UnreadableSettingsAreNamedAndLeftAlone)
{
    // Only root can switch a child to another user, and root itself could read the file whatever
    // its mode says.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const fs::path settings = write_settings("[video]\nrenderer = \"software\"\n");
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    // The child must be able to enter the folders and write its report there, so that the mode of
    // settings.toml is the only thing in its way.
    for (const fs::path &dir : {dir_.path(), bin_}) fs::permissions(dir, fs::perms::all);
    const fs::path report = dir_ / "child.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and group id are dropped before the user id, because after setuid the process no
        // longer has the right to change them. _exit ends the child without running the parent's
        // exit handlers or the rest of the tests, and codes 3, 4 and 5 tell which step failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const Printed printed = read_settings();
        // An expectation that failed in the child would not reach the parent's results, so the
        // child writes what it captured to a file and the parent does the comparing.
        FILE *out = std::fopen(report.c_str(), "wb");
        if (!out) ::_exit(4);
        std::fputs(printed.err.c_str(), out);
        ::_exit(std::fclose(out) == 0 && printed.code == kStartGoesOn ? 0 : 5);
    }
    int status = -1;
    // The status is taken apart in order: the child was waited for, it ended by itself and not by
    // a signal, and its code was 0. Only then is the report worth reading.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(host_test::read_file(report), "Settings file ignored: settings.toml could not be read (Permission denied" +
                                                std::string(kUnreadableTail) + settings.string() + "\n");
    EXPECT_EQ(host_test::read_file(settings), "[video]\nrenderer = \"software\"\n");
    EXPECT_FALSE(fs::exists(bin_ / "settings.toml.bad"));
}

TEST_F(PlayerSettingsStart, NoSettingsFileIsNoWarning)
{
    const Printed printed = read_settings();
    EXPECT_EQ(printed.err, "");
    // The path is set even when there is no file, and names the place beside the program where one
    // would be.
    EXPECT_EQ(g_lnch_settings_path, bin_ / "settings.toml");
    EXPECT_FALSE(fs::exists(bin_ / "settings.toml.bad"));
}

// ---- Hotkeys ----

TEST(HotkeyPadCheck, KeptOrReplacedByThePadsDefault)
{
    struct Case {
        int stored;
        HotkeyPad pad;
        int direct_shortcut, direct_button;
        bool select;
        int want;
    };
    // The rewind rows walk the edges of what is accepted: 0, 1, 26, 100, 111 and 1001 are kept,
    // while -1, 27, 50, 99, 112 and 1000 are replaced. With select shortcuts on, the replacement
    // is 1272 for rewind, 2040 for the save-state menu and 1528 for fast-forward. The toggle has
    // no default, so it becomes 0, and rewind also becomes 0 when select shortcuts are off.
    const Case cases[] = {
        {50, kHotkeyRewind, -1, -1, true, 1272},
        {0, kHotkeyRewind, -1, -1, true, 0},
        {1000, kHotkeyRewind, -1, -1, true, 1272},
        {1001, kHotkeyRewind, -1, -1, true, 1001},
        {1, kHotkeyRewind, -1, -1, true, 1},
        {26, kHotkeyRewind, -1, -1, true, 26},
        {27, kHotkeyRewind, -1, -1, true, 1272},
        {99, kHotkeyRewind, -1, -1, true, 1272},
        {100, kHotkeyRewind, -1, -1, true, 100},
        {111, kHotkeyRewind, -1, -1, true, 111},
        {112, kHotkeyRewind, -1, -1, true, 1272},
        {-1, kHotkeyRewind, -1, -1, true, 1272},
        {50, kHotkeySaveStateMenu, -1, -1, true, 2040},
        {50, kHotkeyFastForward, -1, -1, true, 1528},
        {27, kHotkeyFastForwardToggle, -1, -1, true, 0},
        {27, kHotkeyFastForwardToggle, 3, 9, true, 0},
        {50, kHotkeyRewind, -1, -1, false, 0},
        // The game's direct shortcut gives its own pad's default, whatever the select shortcuts say.
        {50, kHotkeyRewind, 0, 9, false, 1512},
        {50, kHotkeyFastForward, 0, 9, true, 1528},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checked_hotkey_pad(c.stored, c.pad, c.direct_shortcut, c.direct_button, c.select), c.want)
            << c.stored << " pad " << c.pad << " direct " << c.direct_shortcut << " select " << c.select;
    }
}

TEST_F(PlayerSettingsStart, HotkeysFromSettingsGoThroughTheCheck)
{
    // One file covers both outcomes: 50 becomes rewind's default 1272, 1001 and 0 are kept, and 27
    // on the toggle becomes 0. The speed is rounded to one decimal, so 2.26 gives 2.3.
    const Printed printed = start_with(
        "", "[hotkeys]\nrewind_pad = 50\nsave_state_menu_pad = 1001\nfast_forward_pad = 0\nfast_forward_toggle_pad = "
            "27\nfast_forward_speed = 2.26\nfast_forward_mode = \"toggle\"\n");
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 1001);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 0);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 2.3);
    EXPECT_EQ(g_fast_forward_toggle_mode, 1);
}

// ---- Projection scale ----

TEST(ProjectionScale, SettingsValueAndEnvironmentText)
{
    EXPECT_TRUE(settings_fov_scale_usable(8.0));
    EXPECT_TRUE(settings_fov_scale_usable(0.25));
    // The range excludes 0 and includes 8. NaN needs its own row because it compares false with
    // everything, so a check that only refused values <= 0 or > 8 would let it through.
    for (const double bad : {8.01, 0.0, -1.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(settings_fov_scale_usable(bad));

    double value = 0;
    EXPECT_EQ(psx_projection_scale_parse("8", &value), 1);
    EXPECT_DOUBLE_EQ(value, 8.0);
    // A space after the number is allowed, while one before it, as in " 2" below, is refused.
    EXPECT_EQ(psx_projection_scale_parse("1.5 ", &value), 1);
    EXPECT_DOUBLE_EQ(value, 1.5);
    // The C library's strtod reads "nan", "inf" and "0x2" as numbers and turns "1e400" into
    // infinity, so refusing them takes more than a successful conversion. "2x" fails for the text
    // left over and "" for having no number.
    for (const char *bad : {"8.01", "0", "-2", "nan", "inf", "0x2", "", "2x", " 2", "1e400"})
        EXPECT_EQ(psx_projection_scale_parse(bad, &value), 0) << bad;
    EXPECT_EQ(psx_projection_scale_parse(nullptr, &value), 0);
}

TEST_F(PlayerSettingsStart, FovScaleFromSettingsThenTheEnvironmentWins)
{
    // The value is written without a decimal point, which makes it a TOML integer; it must be
    // accepted like 8.0, and 8 is the top of the range.
    Printed printed = start_with("", "[video]\nfov_scale = 8\n");
    EXPECT_EQ(printed.err, "");
    EXPECT_DOUBLE_EQ(g_fov_scale, 8.0);

    // TOML has a nan literal, so all three lines parse and the range rule is what refuses them.
    // The scale is then 1.0, not the nearest allowed value.
    const std::pair<const char *, const char *> rejected[] = {{"8.01", "8.01"}, {"0", "0"}, {"nan", "nan"}};
    for (const auto &[written, shown] : rejected) {
        reset_start_state();
        g_headless = 1;
        printed = start_with("", std::string("[video]\nfov_scale = ") + written + "\n");
        EXPECT_EQ(printed.err, std::string("quillfern: settings.toml [video] fov_scale ") + shown +
                                   " ignored (must be > 0 and <= 8)\n");
        EXPECT_DOUBLE_EQ(g_fov_scale, 1.0);
    }

    reset_start_state();
    g_headless = 1;
    {
        // The variable is set before the phases run and is limited to this block, so that the case
        // below starts with a setting of its own.
        ScopedEnv env("PSX_GTE_FOV_SCALE", "2.5");
        printed = start_with("", "[video]\nfov_scale = 4\n");
        EXPECT_DOUBLE_EQ(g_fov_scale, 2.5);
    }
    reset_start_state();
    g_headless = 1;
    ScopedEnv env("PSX_GTE_FOV_SCALE", "wide");
    printed = start_with("", "[video]\nfov_scale = 4\n");
    EXPECT_EQ(printed.err, "quillfern: PSX_GTE_FOV_SCALE=\"wide\" ignored (must be a number > 0 and <= 8)\n");
    // An environment value that cannot be used is reported and skipped, so the 4 from the settings
    // file stands; it does not fall back to 1.0.
    EXPECT_DOUBLE_EQ(g_fov_scale, 4.0);
}

// ---- Start disc and renderer ----

TEST(StartDisc, ChosenFromTheRosterSelectedAndTheDefaultDisc)
{
    const std::vector<fs::path> two = {"/discs/a.cue", "/discs/b.cue"};
    // The arguments are the roster, the selected number, whether the disc came from the command
    // line, and the current number with its default disc. Selecting 5 from a roster of two is
    // clamped to 2, and the default disc then follows to b.
    StartDisc chosen = choose_start_disc(two, 5, false, {1, "/discs/a.cue"});
    EXPECT_EQ(chosen.number, 2);
    EXPECT_EQ(chosen.default_disc.stem(), "b");

    // The default already names the selected disc (by upper-cased stem): it stays.
    chosen = choose_start_disc(two, 2, false, {1, "/elsewhere/B.CUE"});
    EXPECT_EQ(chosen.number, 2);
    EXPECT_EQ(chosen.default_disc, "/elsewhere/B.CUE");

    // Without [disc] selected, the default disc's place on the roster.
    chosen = choose_start_disc(two, 0, false, {1, "/discs/b.cue"});
    EXPECT_EQ(chosen.number, 2);
    EXPECT_EQ(chosen.default_disc, "/discs/b.cue");

    // A disc from the command line keeps the default; the number is still clamped.
    chosen = choose_start_disc(two, 5, true, {1, "/discs/a.cue"});
    EXPECT_EQ(chosen.number, 2);
    EXPECT_EQ(chosen.default_disc, "/discs/a.cue");

    // An empty roster changes nothing; a roster of one only clamps.
    chosen = choose_start_disc({}, 5, false, {1, "/discs/a.cue"});
    EXPECT_EQ(chosen.number, 1);
    chosen = choose_start_disc({"/discs/a.cue"}, 0, false, {1, "/x/y.cue"});
    EXPECT_EQ(chosen.number, 1);
    EXPECT_EQ(chosen.default_disc, "/x/y.cue");
}

TEST_F(PlayerSettingsStart, SelectedDiscFiveOfTwoStartsDiscTwo)
{
    // The same clamping seen through the real phases: the roster comes from the game's file, the
    // selection from settings.toml, and both the number and the default disc must end up on the
    // second entry.
    start_with("discs = [\"a.cue\", \"b.cue\"]\n", "[disc]\nselected = 5\n");
    EXPECT_EQ(start_.player.start_disc, 2);
    EXPECT_EQ(start_.default_disc_path.stem(), "b");
}

TEST_F(PlayerSettingsStart, VulkanOnlyWhenTheGameOffersIt)
{
    // The request is not an error: a note goes to standard output, nothing stops, and OpenGL is
    // used in place of Vulkan.
    Printed printed = start_with("", "[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(printed.out, "quillfern: settings requested Vulkan, but this game does not offer Vulkan in the "
                           "launcher; using OpenGL.\n");
    EXPECT_EQ(g_video_renderer, PSX_RENDERER_OPENGL);

    reset_start_state();
    g_headless = 1;
    printed = start_with("[video]\noffer_vulkan = true\n", "[video]\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(g_video_renderer, PSX_RENDERER_VULKAN);
}

// ---- Rules after the table ----

TEST_F(PlayerSettingsStart, LegacyBootLinesAreReportedAndNoted)
{
    Printed printed = start_with("", "[video]\nfast_boot = true\n");
    EXPECT_EQ(printed.out, "quillfern: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. "
                           "The two lines are ignored and the game's own values are used. To choose a value yourself, "
                           "save the settings once in the launcher and add the line again.\n");
    const std::vector<StandinCall> noted = standin_calls_named("psx_crash_trace_note_settings");
    ASSERT_EQ(noted.size(), 1u);
    // Only the arguments after the first are compared here. The last one is 1 when the two lines
    // were ignored, and 0 in the case below, where the file has settings_format = 2.
    EXPECT_EQ(noted[0].args.substr(noted[0].args.find(", ")), ", 2, 1");

    reset_start_state();
    g_headless = 1;
    printed = start_with("", "settings_format = 2\n[video]\nfast_boot = true\n");
    EXPECT_EQ(printed.out, "");
    EXPECT_TRUE(start_.player.fast_boot);
    // Reading entry 0 works only because reset_start_state() has dropped the call recorded by the
    // first half; that one ended in 1.
    EXPECT_EQ(standin_calls_named("psx_crash_trace_note_settings").at(0).args, "2, 2, 0");
}

TEST_F(PlayerSettingsStart, ModeLockResetsThePadModesAndTwoDigitalPadsForceDigital)
{
    // Mode 2 is digital and 1 is analog. With the lock on, the player's analog choice for pad 1
    // gives way to the game's digital, both pads are then digital, and that forces digital pads
    // and drops the multitap's analog setting.
    start_with("players = 2\n[controller]\nlock_mode = true\ndefault_mode = \"digital\"\n",
               "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n");
    EXPECT_EQ(start_.player.p1_mode, 2);
    EXPECT_EQ(start_.player.p2_mode, 2);
    EXPECT_EQ(g_controller_mode_locked, 1);
    EXPECT_EQ(g_force_digital_pads, 1);
    EXPECT_FALSE(start_.player.multitap_analog);

    reset_start_state();
    g_headless = 1;
    // Without the lock the player's choice for pad 1 is kept, so the pads are no longer both
    // digital and nothing is forced.
    start_with("[controller]\ndefault_mode = \"digital\"\n", "[controller]\np1_mode = \"analog\"\n");
    EXPECT_EQ(start_.player.p1_mode, 1);
    EXPECT_EQ(g_controller_mode_locked, 0);
    EXPECT_EQ(g_force_digital_pads, 0);
}

TEST_F(PlayerSettingsStart, OfflinePadCountIsTakenFromTheGameAgain)
{
    write_game("players = 2\n");
    ASSERT_EQ(load_game().code, kStartGoesOn);
    // The count is disturbed between the two phases, so the 2 afterwards shows that reading the
    // settings copied it from the game once more.
    g_offline_pad_count = 1;
    read_settings();
    EXPECT_EQ(g_offline_pad_count, 2);
}

TEST_F(PlayerSettingsStart, ModeOwnedFmvSkipAndTurboLoadsAreDropped)
{
    // The switch is on before the start, so the 0 at the end means it was actively turned off and
    // not merely left alone.
    g_turbo_loads_enabled = 1;
    const Printed printed = start_with("", "[video]\nauto_skip_fmv = true\nturbo_loads = true\n");
    EXPECT_EQ(printed.out,
              "quillfern: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
              "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n"
              "quillfern: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
              "quillfern: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
}

TEST_F(PlayerSettingsStart, PresentationEnvironmentRunsLast)
{
    // Both variables must be set before the phases run. The file asks for vsync on and the
    // environment for 0, so the final 0 proves that the environment is applied after the settings.
    ScopedEnv vsync("PSX_VSYNC", "0");
    ScopedEnv smooth("PSX_SMOOTH_60FPS", "1");
    start_with("", "[video]\nvsync = \"on\"\n");
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(g_smooth_60fps, 1);
}

// ---- The memory-card folder ----

TEST_F(PlayerSettingsStart, MemcardDirThatCannotBeCreatedRefusesTheStart)
{
    // A regular file stands where the parent folder should be, so creating the folder fails for
    // any user, root included.
    host_test::write_file(dir_ / "file", "");
    const fs::path wanted = dir_ / "file" / "cards";
    start_.options.memcard_dir = wanted.string();
    const Printed printed = create_memcard_dir();
    EXPECT_EQ(printed.code, 1);
    const std::string prefix = "quillfern: cannot create --memcard-dir " + wanted.string() + ": ";
    // rfind with position 0 is a "starts with" test. The system's own error text follows the
    // prefix, and its wording is left unchecked.
    EXPECT_EQ(printed.err.rfind(prefix, 0), 0u) << printed.err;
    EXPECT_NE(printed.err.find("quillfern: start refused (memcard_dir)\n"), std::string::npos) << printed.err;
    // The same refusal is checked in three places: the line on standard error, the kind kept for
    // the program, and the JSON with the title and text. A null kind stops the test here, before
    // it is compared as a string.
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "memcard_dir");
    char json[4096];
    psx_start_refusal_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"title\": \"Save folder could not be created\""), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("The folder for memory cards could not be created, so the game cannot start."),
              std::string::npos)
        << json;
}

TEST_F(PlayerSettingsStart, MemcardDirIsCreatedBesideTheProgramAndClearsTheCards)
{
    // A card path is set beforehand to show that the folder from the option replaces it; the path
    // must be empty afterwards. The relative "saves/../cards" is taken from the program's folder
    // and tidied to "cards".
    start_.player.card1 = "/old/card1.mcd";
    start_.options.memcard_dir = "saves/../cards";
    const Printed printed = create_memcard_dir();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_TRUE(fs::is_directory(bin_ / "cards"));
    EXPECT_EQ(start_.player.memcard_dir, bin_ / "cards");
    EXPECT_EQ(printed.out, "quillfern: CLI writable-state directory = " + (bin_ / "cards").string() + "\n");
    EXPECT_TRUE(start_.player.card1.empty());
}

TEST_F(PlayerSettingsStart, MemcardFolderWithoutTheOptionSettingsThenGameThenProgram)
{
    EXPECT_EQ(create_memcard_dir().code, kStartGoesOn);
    EXPECT_EQ(start_.player.memcard_dir, bin_);

    // The first call left the program's folder in the player's value, which would win over the
    // game's. It is cleared so that the game's folder can be seen to come second.
    start_.player.memcard_dir.clear();
    start_.game.memcard_dir = "/game/cards";
    create_memcard_dir();
    EXPECT_EQ(start_.player.memcard_dir, "/game/cards");

    start_.player.memcard_dir = "/player/cards";
    create_memcard_dir();
    EXPECT_EQ(start_.player.memcard_dir, "/player/cards");
}

// ---- Game options and mods ----

TEST_F(PlayerSettingsStart, GameOptionsWithoutOptionsPrintNothing)
{
    write_game();
    ASSERT_EQ(load_game().code, kStartGoesOn);
    create_memcard_dir();
    EXPECT_EQ(open_options_and_mods().out, "");
    // A file that holds only a comment must be as silent as having no file at all.
    host_test::write_file(bin_ / "game_options.toml", "# nothing yet\n");
    EXPECT_EQ(open_options_and_mods().out, "");
}

TEST_F(PlayerSettingsStart, TwoGameOptionsArmTheirPersistence)
{
    write_game();
    ASSERT_EQ(load_game().code, kStartGoesOn);
    create_memcard_dir();
    // The second option leaves out min and max, which is allowed. Both are counted in the "2
    // field(s)" of the message, and the saved values go to a file named after the game's serial.
    host_test::write_file(bin_ / "game_options.toml",
                          "[[option]]\nname = \"speed\"\naddr = \"80100000\"\nsize = 1\nmin = 0\nmax = 3\n"
                          "[[option]]\nname = \"volume\"\naddr = \"80100002\"\nsize = 2\n");
    const Printed printed = open_options_and_mods();
    EXPECT_EQ(printed.out, "quillfern: game options persistence armed (2 field(s)) -> " +
                               (bin_ / "SLUS-00001.options").string() + "\n");
    // The mods are opened in the same phase, with their root also beside the program.
    EXPECT_EQ(QuillfernV4::mod_runtime_root(), bin_ / "mods");
    EXPECT_TRUE(QuillfernV4::state().initialized);
}

TEST_F(PlayerSettingsStart, BadGameOptionsAreReportedAndTheStartGoesOn)
{
    write_game();
    ASSERT_EQ(load_game().code, kStartGoesOn);
    create_memcard_dir();
    // A size of 3 is refused, while the test above uses 1 and 2. Only the start of the message is
    // compared, since the reason that follows is free to change.
    host_test::write_file(bin_ / "game_options.toml", "[[option]]\nname = \"x\"\naddr = \"80100000\"\nsize = 3\n");
    const Printed printed = open_options_and_mods();
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err.rfind("quillfern: game_options.toml ignored: ", 0), 0u) << printed.err;
}

TEST(GameOptionsFile, SerialStaysInsideTheFolder)
{
    EXPECT_EQ(game_options_file_name("SLUS-00001"), "SLUS-00001.options");
    EXPECT_EQ(game_options_file_name(""), "game.options");
    // Each slash becomes an underscore, so the result is a single file name and cannot lead out of
    // the folder. The two dots stay, because without a separator after them they are ordinary
    // characters.
    EXPECT_EQ(game_options_file_name("../x/y"), ".._x_y.options");
}

// ---- Game mode ----

TEST_F(PlayerSettingsStart, GameModeWithADiscSetUpSkipsTheLauncher)
{
    // Game mode does nothing in a headless run, so headless has to be switched off before the
    // phase can have any effect.
    g_headless = 0;
    ScopedEnv mode("PSX_GAME_MODE", "1");
    // A disc named on the command line counts as set up, and the launcher is skipped for it.
    start_.options.disc_path = "/somewhere/disc.cue";
    const Printed printed = apply_game_mode();
    EXPECT_EQ(printed.out, "quillfern: game mode (PSX_GAME_MODE): fullscreen, no launcher\n");
    EXPECT_TRUE(start_.options.no_launcher);
    EXPECT_EQ(g_fullscreen, 1);
}

TEST_F(PlayerSettingsStart, GameModeWithoutADiscShowsTheLauncherFirst)
{
    g_headless = 0;
    ScopedEnv mode("PSX_GAME_MODE", "1");
    // A default disc path is set, but no such file exists, so it does not count as a disc. The
    // launcher comes first and the window is not made fullscreen by this phase.
    start_.default_disc_path = dir_ / "missing.cue";
    const Printed printed = apply_game_mode();
    EXPECT_EQ(printed.out, "quillfern: game mode (PSX_GAME_MODE): fullscreen, launcher first (no disc set up yet)\n");
    EXPECT_FALSE(start_.options.no_launcher);
    EXPECT_EQ(g_fullscreen, 0);
}

TEST_F(PlayerSettingsStart, GameModeNeverAppliesHeadlessOrHidden)
{
    ScopedEnv mode("PSX_GAME_MODE", "1");
    start_.options.disc_path = "/somewhere/disc.cue";
    // The fixture's headless mode is still on here. Below it is switched off and the hidden window
    // switched on, so each of the two is shown to block game mode by itself, even with a disc
    // given.
    EXPECT_EQ(apply_game_mode().out, "");
    g_headless = 0;
    g_hidden_window = 1;
    EXPECT_EQ(apply_game_mode().out, "");
    EXPECT_EQ(g_fullscreen, 0);
    EXPECT_FALSE(start_.options.no_launcher);
}

} // namespace
