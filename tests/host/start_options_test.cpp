// The command line of the game session and the start switches of the environment.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "host/run_modes.h"
#include "host/start_options.h"
#include "host/startup.h"
#include "netplay/psx_netplay_config.h"
#include "platform/interp_bios.h"
#include "platform/interp_rom.h"
#include "tests/support/netplay_profile.h"

namespace {

using entry_test::CapturedFd;
using host_test::ScopedEnv;
using host_test::TempDir;

// A command line and what the pass made of it.
struct Parsed {
    StartOptions options;
    PsxNetplayConfig netplay{};
    std::string err;
};

// Start-up options land in two places: the StartOptions and netplay records that parse() returns,
// and process-wide globals such as g_headless, g_verbose and s_start_interactive. The records are
// fresh for each call, but the globals outlive it, so they are reset on both sides of every test.
// A test that parses several times and then checks globals has to call start_globals_reset()
// itself in between.
class StartOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { start_globals_reset(); }
    void TearDown() override { start_globals_reset(); }

    // Runs the command-line pass alone on the given words. The environment switches are not part
    // of it: tests that need them call read_start_environment() on the returned options
    // afterwards, which is also the order a real start has to follow, because the environment step
    // looks at what the options asked for.
    Parsed parse(std::vector<std::string> args)
    {
        // The pass receives a full argv, so a program name has to stand first; without it the
        // first word of a test would sit in the program's place.
        args.insert(args.begin(), "Cobalt_Rails_Davorailed");
        std::vector<char *> argv;
        // These pointers refer to the strings' own buffers, so args must not grow or be reassigned
        // once this loop has run. The insertion above therefore comes first.
        for (std::string &arg : args) argv.push_back(arg.data());
        Parsed parsed;
        // The pass changes just the fields its options name, so the record needs its defaults
        // beforehand. A test can then tell an untouched field from one that an option set.
        psx_netplay_config_defaults(&parsed.netplay);
        CapturedFd err(2);
        parse_start_command_line((int)argv.size(), argv.data(), parsed.options, parsed.netplay);
        parsed.err = err.text();
        return parsed;
    }

    // The --launcher option sets this variable in the process environment. Starting each test with
    // it unset means that a later getenv() returning "1" can be credited to the parse and not to
    // the shell that ran the tests.
    ScopedEnv no_pregame_{"TALVIK_LAUNCHER_PREGAME", std::nullopt};
};

TEST_F(StartOptionsTest, RendererKeepsAnEarlierRequestForAnUnknownName)
{
    // A request of -1 means that no known renderer was named; 0, 1 and 2 stand for software,
    // opengl and vulkan. An unknown name leaves the request as it was, so "vulkan" followed by
    // "metal" stays at 2 and does not fall back to -1.
    EXPECT_EQ(parse({"--renderer", "metal"}).options.renderer_request, -1);
    EXPECT_EQ(parse({"--renderer", "vulkan", "--renderer", "metal"}).options.renderer_request, 2);
    EXPECT_EQ(parse({"--renderer", "software"}).options.renderer_request, 0);
    EXPECT_EQ(parse({"--renderer", "opengl"}).options.renderer_request, 1);
    // Names are matched with their case, so "OpenGL" is as unknown as "metal".
    EXPECT_EQ(parse({"--renderer", "OpenGL"}).options.renderer_request, -1);
}

TEST_F(StartOptionsTest, BiosFromOptionAndPositionalArguments)
{
    struct Case {
        std::vector<std::string> args;
        const char *bios;
        bool given;
        const char *stray; // the word after the BIOS that the fault names, or null
    };
    // The first positional word is the BIOS and a later one is stray, but an explicit --bios may
    // still replace a positional BIOS: "y.bin --bios x.bin" ends with x.bin. A --bios without a
    // value changes neither the path nor bios_given, so "a.bin --bios" keeps a.bin.
    const Case cases[] = {
        {{}, "bios/SCPH1001.BIN", false, nullptr},
        {{"--bios"}, "bios/SCPH1001.BIN", false, nullptr},
        {{"a.bin", "--bios"}, "a.bin", true, nullptr},
        {{"a.bin", "b.bin"}, "a.bin", true, "b.bin"},
        {{"--bios", "x.bin", "y.bin"}, "x.bin", true, "y.bin"},
        {{"y.bin", "--bios", "x.bin"}, "x.bin", true, nullptr},
        {{"-v", "--unknown", "a.bin"}, "a.bin", true, nullptr}, // the unknown options are faults
    };
    for (const Case &c : cases) {
        const Parsed parsed = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(parsed.options.bios_path, c.bios);
        EXPECT_EQ(parsed.options.bios_given, c.given);
        // Rows without a stray word do not check the fault, because some of them carry a different
        // one, such as the missing value of a lone --bios.
        if (c.stray) {
            EXPECT_EQ(parsed.options.fault, std::string("unexpected argument after the BIOS: ") + c.stray);
        }
        // The pass records its fault in the options and prints nothing.
        EXPECT_EQ(parsed.err, "") << "a fault is told once, by the refusal";
    }
}

TEST_F(StartOptionsTest, PathArgumentsJoinWordsOfAnExistingPath)
{
    // A path with spaces may arrive unquoted and so be split into words. The pass glues following
    // words back on with single spaces when the first word alone is no existing path and the
    // longer text is one. What exists on disk thus decides how the same words are read, and the
    // test changes the disk between its parses.
    TempDir dir;
    const std::string my = (dir / "My").string();
    const std::string joined = my + " Game.cue";

    host_test::write_file(joined, "cue");
    // The first word "…/My" does not exist but "…/My Game.cue" does, so both words go to --disc.
    // The joined word must not be counted again as a positional BIOS, and the option after it must
    // still be seen.
    Parsed parsed = parse({"--disc", my, "Game.cue", "--no-launcher"});
    EXPECT_EQ(parsed.options.disc_path, joined);
    EXPECT_FALSE(parsed.options.bios_given);
    EXPECT_TRUE(parsed.options.no_launcher);

    // Neither "My" nor the joined path exists: the single word, and the rest is positional.
    std::filesystem::remove(joined);
    parsed = parse({"--disc", my, "Game.cue", "--no-launcher"});
    EXPECT_EQ(parsed.options.disc_path, my);
    EXPECT_EQ(parsed.options.bios_path, "Game.cue");
    EXPECT_TRUE(parsed.options.bios_given);

    // Only "My" exists, and a BIOS was given already: Game.cue is a stray word, a fault.
    host_test::write_file(my, "image");
    parsed = parse({"--bios", "b.bin", "--disc", my, "Game.cue"});
    EXPECT_EQ(parsed.options.disc_path, my);
    EXPECT_EQ(parsed.options.bios_path, "b.bin");
    EXPECT_EQ(parsed.options.fault, "unexpected argument after the BIOS: Game.cue");

    // Joining stops before an argument that begins with "--", even if the longer text would exist.
    host_test::write_file(my + " --x", "no");
    parsed = parse({"--game", my, "--x"});
    EXPECT_EQ(parsed.options.game_config_path, my);
}

TEST_F(StartOptionsTest, PathArgumentsOfEveryPathOption)
{
    TempDir dir;
    // The file is "a b c", while neither "a" nor "a b" exists. Joining must therefore go on past a
    // first failed attempt and take in a third word before it finds the file.
    const std::string base = (dir / "a b").string();
    host_test::write_file(base + " c", "x");
    // Three path options in a row also show that joining ends at the next option, so each one
    // collects exactly its own three words.
    const Parsed parsed =
        parse({"--bios", dir.path().string() + "/a", "b", "c", "--game", dir.path().string() + "/a", "b", "c",
               "--memcard-dir", dir.path().string() + "/a", "b", "c"});
    EXPECT_EQ(parsed.options.bios_path, base + " c");
    EXPECT_EQ(parsed.options.game_config_path, base + " c");
    EXPECT_EQ(parsed.options.memcard_dir, base + " c");
    EXPECT_EQ(parsed.err, "");
}

TEST_F(StartOptionsTest, AnExistenceCheckThatFailsCountsAsMissing)
{
    // A path longer than the system allows makes the check fail rather than answer.
    const std::string too_long(5000, 'x');
    const Parsed parsed = parse({"--disc", too_long, "more"});
    EXPECT_EQ(parsed.options.disc_path, too_long);
    EXPECT_EQ(parsed.options.bios_path, "more");
}

TEST_F(StartOptionsTest, ValueOptionStandingLastIsAFaultAndChangesNothing)
{
    // Each option is the last word, so there is nothing to take as its value. The option must
    // leave its target alone as well as report the fault. For --net-slot that includes
    // netplay.enabled, which the option would turn on if it had a value.
    for (const char *option : {"--game", "--disc", "--memcard-dir", "--window-title", "--replay", "--net-slot",
                               "--debug-port", "--renderer", "--bios"}) {
        const Parsed parsed = parse({option});
        SCOPED_TRACE(option);
        EXPECT_FALSE(parsed.options.game_config_path || parsed.options.disc_path || parsed.options.memcard_dir ||
                     parsed.options.window_title);
        EXPECT_EQ(parsed.netplay.enabled, 0);
        EXPECT_FALSE(parsed.options.bios_given);
        EXPECT_EQ(parsed.options.fault, std::string(option) + " needs a value");
        EXPECT_EQ(parsed.err, "");
    }
}

TEST_F(StartOptionsTest, FaultsOfTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        const char *fault; // "" for none
    };
    // A word counts as a missing value only when it begins with two dashes: "--debug-port -1" is
    // accepted as a number, while "--renderer --headless" lacks its value. Numbers for the debug
    // port must be digits to the end, so "12ab" and the empty word are refused, unlike the netplay
    // numbers, which stop quietly at the first odd character.
    const Case cases[] = {
        {{"--headless", "--no-launcher", "--renderer", "vulkan"}, ""},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-v", "a.bin"}, "unknown option -v"},
        {{"-"}, "unknown option -"},
        {{"--Headless"}, "unknown option --Headless"},
        {{"--renderer", "metal"}, "--renderer metal: no such renderer (software, opengl or vulkan)"},
        {{"--renderer", "OpenGL"}, "--renderer OpenGL: no such renderer (software, opengl or vulkan)"},
        // A value option never takes the next option as its value.
        {{"--renderer", "--headless"}, "--renderer needs a value"},
        {{"--memcard-dir", "--headless"}, "--memcard-dir needs a value"},
        {{"--disc", "--no-launcher", "x.iso"}, "--disc needs a value"},
        {{"--debug-port", "-1"}, ""},
        {{"--debug-port", "4371"}, ""},
        {{"--debug-port", "abc"}, "--debug-port abc: not a number"},
        {{"--debug-port", "12ab"}, "--debug-port 12ab: not a number"},
        {{"--debug-port", ""}, "--debug-port : not a number"},
        {{"--bios", "a.bin", "stray"}, "unexpected argument after the BIOS: stray"},
        {{"a.bin", "stray"}, "unexpected argument after the BIOS: stray"},
        // The first fault counts.
        {{"--one", "--renderer", "x", "--disc"}, "unknown option --one"},
        {{"--headless", "--disc"}, "--disc needs a value"},
        // The regional dispatcher's own options were read before the pass.
        {{"--regional-probe", "--regional-select-only", "--regional-exec-probe", "--regional-ui-route-probe"}, ""},
        {{"--verbose", "--help", "-h"}, ""},
    };
    for (const Case &c : cases) {
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.options.fault, c.fault) << testing::PrintToString(c.args);
    }
}

// The usage text names only options the pass knows, and says which are not built yet.
TEST_F(StartOptionsTest, HelpNamesOnlyKnownOptionsAndWhatIsNotBuilt)
{
    // open_memstream() grows a heap buffer and stores its address and length here. Both are
    // dependable only after a flush or close, so the stream is closed before the string is built,
    // and the buffer is then the caller's to free.
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    print_start_usage(out, "prog");
    std::fclose(out);
    const std::string help(text, size);
    std::free(text);
    const std::regex option("--[a-z][a-z0-9-]*");
    int named = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        const std::string name = it->str();
        if (name == "--audit-mod-plugins") continue; // read before the pass
        ++named;
        // The extra word gives options that take a value something to consume. For a plain switch
        // it becomes the positional BIOS, which is no fault, so one call serves both kinds of
        // option.
        const Parsed parsed = parse({name, "value"});
        // rfind() with position 0 can match only at the very start and returns 0 just then. Other
        // faults are accepted here, for example "value" not being a number or a renderer.
        EXPECT_NE(parsed.options.fault.rfind("unknown option", 0), 0u) << name;
    }
    // The lower bound keeps the loop from passing on an empty text or a pattern that finds
    // nothing. It counts mentions, so an option named twice counts twice.
    EXPECT_GE(named, 25);
    // The heading splits the help in two: options that work stand before it and the netplay ones
    // after it. The trailing space in "--launcher " keeps the search from matching
    // --launcher-disc-check instead.
    const size_t not_built = help.find("not built yet");
    ASSERT_NE(not_built, std::string::npos) << help;
    EXPECT_GT(help.find("--netplay"), not_built);
    for (const char *built : {"--debug-port", "--launcher "}) EXPECT_LT(help.find(built), not_built) << built;
}

TEST_F(StartOptionsTest, VerboseFromTheSwitchOrTheEnvironment)
{
    ScopedEnv verbose("PSX_VERBOSE", std::nullopt);
    parse({"--headless"});
    EXPECT_EQ(g_verbose, 0);
    parse({"--verbose"});
    EXPECT_EQ(g_verbose, 1);
    for (const char *value : {"1", "yes", "0", ""}) {
        // The --verbose parse above left g_verbose at 1, and so may the previous value of this
        // loop. Without the reset, "0" and the empty value would seem to switch it on.
        start_globals_reset();
        ScopedEnv set("PSX_VERBOSE", value);
        StartOptions options;
        read_start_environment(options);
        // Only the first character decides: "1" and "yes" switch it on, "0" and the empty value do
        // not.
        EXPECT_EQ(g_verbose, value[0] && value[0] != '0' ? 1 : 0) << value;
    }
}

TEST_F(StartOptionsTest, MessageBoxesOnlyForStartsFromTheDesktop)
{
    // A display is pretended here, because a start without one gives up the launcher and its
    // message boxes, and then the first two rows could not expect 1.
    ScopedEnv display("DISPLAY", ":99");
    ScopedEnv no_launcher("PSX_NO_LAUNCHER", std::nullopt);
    ScopedEnv headless("PSX_HEADLESS", std::nullopt);
    ScopedEnv hidden("PSX_HIDDEN_WINDOW", std::nullopt);
    const struct {
        std::vector<std::string> args;
        int boxes;
    } cases[] = {{{}, 1},          {{"--launcher"}, 1},      {{"--no-launcher"}, 0},
                 {{"--headless"}, 0}, {{"--hidden-window"}, 0}, {{"--headless-opengl"}, 0}};
    for (const auto &c : cases) {
        start_globals_reset();
        Parsed parsed = parse(c.args);
        read_start_environment(parsed.options);
        EXPECT_EQ(s_start_message_boxes, c.boxes) << testing::PrintToString(c.args);
    }
    // The same start with no options at all, now refused its boxes by the environment switch
    // alone.
    start_globals_reset();
    ScopedEnv set("PSX_NO_LAUNCHER", "1");
    StartOptions options;
    read_start_environment(options);
    EXPECT_EQ(s_start_message_boxes, 0);
}

// Without a display a start that could show the launcher goes on without it, with one line; a start
// that shows none anyway, asks only for the help or the disc check, or has a display, keeps its
// options and says nothing.
TEST_F(StartOptionsTest, AStartWithoutADisplayGoesOnWithoutTheLauncher)
{
    ScopedEnv no_launcher("PSX_NO_LAUNCHER", std::nullopt);
    ScopedEnv headless("PSX_HEADLESS", std::nullopt);
    ScopedEnv hidden("PSX_HIDDEN_WINDOW", std::nullopt);
    const std::string line =
        "quillfern: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting without the launcher\n";
    const struct {
        std::optional<std::string> display, wayland;
        std::vector<std::string> args;
        bool said;
    } cases[] = {
        {std::nullopt, std::nullopt, {}, true},
        {std::nullopt, std::nullopt, {"--launcher"}, true},
        {"", "", {}, true},
        {std::nullopt, std::nullopt, {"--no-launcher"}, false},
        {std::nullopt, std::nullopt, {"--headless"}, false},
        {std::nullopt, std::nullopt, {"--help"}, false},
        {std::nullopt, std::nullopt, {"--launcher-disc-check"}, false},
        {":0", std::nullopt, {}, false},
        {std::nullopt, "wayland-0", {"--launcher"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " DISPLAY=" + c.display.value_or("(unset)") +
                     " WAYLAND_DISPLAY=" + c.wayland.value_or("(unset)"));
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        start_globals_reset();
        Parsed parsed = parse(c.args);
        // Kept before the environment step runs, since that step clears launcher_requested when it
        // goes on without the launcher. Silent rows must come out with the value they went in
        // with.
        const bool asked = parsed.options.launcher_requested;
        std::string err;
        {
            // The capture covers just the environment step; parse() has already captured its own
            // output separately.
            CapturedFd captured(2);
            read_start_environment(parsed.options);
            err = captured.text();
        }
        EXPECT_EQ(err, c.said ? line : "");
        if (c.said) {
            EXPECT_TRUE(parsed.options.no_launcher);
            EXPECT_FALSE(parsed.options.launcher_requested);
            EXPECT_EQ(s_start_message_boxes, 0);
        } else {
            EXPECT_EQ(parsed.options.launcher_requested, asked);
        }
    }
}

TEST_F(StartOptionsTest, NetplayOptions)
{
    const std::string hundred(100, 'b');
    // Numbers are read leniently: "3x" gives 3 and "abc" gives 0, replacing the default delay of
    // 2. The session id is unsigned, so -1 wraps to 0xFFFFFFFF. Addresses are cut to 63 characters
    // plus the terminator. Netplay ends up enabled although --netplay itself is not among the
    // words.
    const Parsed parsed = parse({"--net-slot", "3x", "--net-bind", hundred, "--net-peer", "10.0.0.2:7000",
                                 "--net-delay", "abc", "--net-input-player", "1", "--net-session-id", "-1"});
    EXPECT_EQ(parsed.netplay.enabled, 1);
    EXPECT_EQ(parsed.netplay.slot, 3);
    EXPECT_EQ(std::string(parsed.netplay.bind), hundred.substr(0, 63));
    EXPECT_EQ(std::string(parsed.netplay.peer), "10.0.0.2:7000");
    EXPECT_EQ(parsed.netplay.delay, 0);
    EXPECT_EQ(parsed.netplay.input_player, 1);
    EXPECT_EQ(parsed.netplay.session_id, 0xFFFFFFFFu);

    EXPECT_EQ(parse({"--netplay"}).netplay.enabled, 1);
    EXPECT_EQ(parse({"--net-slot", " +7"}).netplay.slot, 7);
    // A number too large for the field stops at the largest signed 32-bit value instead of
    // wrapping to some other slot.
    EXPECT_EQ(parse({"--net-slot", "99999999999"}).netplay.slot, 2147483647);
}

TEST_F(StartOptionsTest, OptionsWinOverTheNetplayEnvironment)
{
    ScopedEnv slot("PSX_NET_SLOT", "1");
    ScopedEnv bind("PSX_NET_BIND", "1.2.3.4:5");
    ScopedEnv netplay("PSX_NETPLAY", "0");
    HostStartup start;
    // The three sources must be applied as defaults, then environment, then options. Slot 0 from
    // the option beats 1 from the environment, and giving --net-slot enables netplay even against
    // PSX_NETPLAY=0. The bind address comes from the environment because no option names it, and
    // the delay stays at its default of 2.
    std::vector<std::string> args = {"prog", "--net-slot", "0"};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    start.argc = (int)argv.size();
    start.argv = argv.data();
    read_start_command_line(start);
    EXPECT_EQ(start.netplay.slot, 0);
    EXPECT_EQ(start.netplay.enabled, 1);
    EXPECT_STREQ(start.netplay.bind, "1.2.3.4:5");
    EXPECT_EQ(start.netplay.delay, 2);
}

TEST_F(StartOptionsTest, LauncherAndHeadlessFlags)
{
    const Parsed launcher = parse({"--launcher"});
    EXPECT_TRUE(launcher.options.launcher_requested);
    ASSERT_NE(std::getenv("TALVIK_LAUNCHER_PREGAME"), nullptr);
    EXPECT_STREQ(std::getenv("TALVIK_LAUNCHER_PREGAME"), "1");

    // A lobby query needs the launcher, so the option asks for it without --launcher being given.
    EXPECT_TRUE(parse({"--netplay-query", "lobby"}).options.launcher_requested);
    EXPECT_TRUE(parse({"--launcher-disc-check"}).options.launcher_disc_check);
    EXPECT_EQ(parse({"--game-mode"}).options.game_mode_request, 1);
    // Of two opposing switches the later one wins.
    EXPECT_EQ(parse({"--game-mode", "--no-game-mode"}).options.game_mode_request, 0);

    start_globals_reset();
    // Hidden and headless are separate states: --hidden-window sets one and leaves the other at 0,
    // yet both kinds of start turn the launcher off. The resets between these blocks keep one
    // switch from showing up in the next block's checks.
    EXPECT_TRUE(parse({"--hidden-window"}).options.no_launcher);
    EXPECT_EQ(g_hidden_window, 1);
    EXPECT_EQ(g_headless, 0);

    start_globals_reset();
    EXPECT_TRUE(parse({"--headless-opengl"}).options.no_launcher);
    EXPECT_EQ(g_headless, 1);
    EXPECT_EQ(g_headless_opengl, 1);

    start_globals_reset();
    const Parsed replay = parse({"--replay", "r.bin", "--replay-verdict", "v.json", "--replay-fast", "--debug-port",
                                 "4370", "--window-title", "T"});
    EXPECT_EQ(g_replay_cli_path, "r.bin");
    EXPECT_EQ(g_replay_cli_verdict, "v.json");
    EXPECT_EQ(g_replay_cli_fast, 1);
    EXPECT_EQ(replay.options.window_title, "T");
    // None of the values was left over: a word that its option had failed to take would have
    // become the positional BIOS.
    EXPECT_FALSE(replay.options.bios_given);
}

TEST_F(StartOptionsTest, HeadlessFromTheEnvironmentTestsOnlyTheFirstCharacter)
{
    // Without a display the environment step sets no_launcher by itself, which would spoil the
    // check that no_launcher follows the headless switch alone.
    ScopedEnv display("DISPLAY", ":99");
    struct Case {
        const char *value; // null: unset
        int headless;
    };
    // The value is not read as a word: "false" turns headless on because it does not begin with 0,
    // and "0yes" leaves it off.
    for (const Case c : {Case{nullptr, 0}, Case{"", 0}, Case{"0", 0}, Case{"0yes", 0}, Case{"false", 1},
                         Case{"1", 1}}) {
        start_globals_reset();
        ScopedEnv headless("PSX_HEADLESS", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        ScopedEnv no_launcher("PSX_NO_LAUNCHER", std::nullopt);
        StartOptions options;
        read_start_environment(options);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(g_headless, c.headless);
        EXPECT_EQ(options.no_launcher, c.headless == 1);
        EXPECT_EQ(s_start_interactive, c.headless ? 0 : 1);
    }
}

TEST_F(StartOptionsTest, HiddenWindowFromTheEnvironmentLeavesNoLauncherClear)
{
    ScopedEnv hidden("PSX_HIDDEN_WINDOW", "1");
    ScopedEnv headless("PSX_HEADLESS", std::nullopt);
    StartOptions options;
    read_start_environment(options);
    EXPECT_EQ(g_hidden_window, 1);
    // This differs from the --hidden-window option, which does set no_launcher. The start is kept
    // from being interactive by g_hidden_window instead.
    EXPECT_FALSE(options.no_launcher);
    EXPECT_EQ(s_start_interactive, 0);
}

TEST_F(StartOptionsTest, InteractiveStart)
{
    ScopedEnv no_launcher("PSX_NO_LAUNCHER", std::nullopt);
    // The first argument is the explicit launcher request. It outweighs the other two and
    // PSX_NO_LAUNCHER, while either of the others is enough to end an interactive start that
    // nobody asked for. A headless or hidden start outweighs even the request.
    EXPECT_TRUE(start_is_interactive(false, false, false));
    EXPECT_FALSE(start_is_interactive(false, false, true));
    EXPECT_FALSE(start_is_interactive(false, true, false));
    EXPECT_TRUE(start_is_interactive(true, true, true));
    {
        ScopedEnv empty("PSX_NO_LAUNCHER", "");
        // Here the variable's presence alone counts, so the empty value declines the launcher too.
        // PSX_HEADLESS, by contrast, is ignored when empty.
        EXPECT_FALSE(start_is_interactive(false, false, false));
        EXPECT_TRUE(start_is_interactive(true, false, false));
    }
    g_headless = 1;
    EXPECT_FALSE(start_is_interactive(true, false, false)); // "--launcher" with "--headless"
    // Cleared so that the last check rests on the hidden window alone.
    g_headless = 0;
    g_hidden_window = 1;
    EXPECT_FALSE(start_is_interactive(true, false, false));
}

TEST_F(StartOptionsTest, LauncherWithHeadlessIsNotInteractive)
{
    ScopedEnv no_launcher("PSX_NO_LAUNCHER", std::nullopt);
    ScopedEnv headless("PSX_HEADLESS", std::nullopt);
    Parsed parsed = parse({"--launcher", "--headless"});
    read_start_environment(parsed.options);
    // The request itself stays recorded; only the resulting state says that nothing interactive
    // will open.
    EXPECT_TRUE(parsed.options.launcher_requested);
    EXPECT_EQ(s_start_interactive, 0);
}

TEST_F(StartOptionsTest, UnsignedEnvironmentLookup)
{
    const char *name = "PSX_START_OPTIONS_TEST_NUMBER";
    struct Case {
        const char *value;
        u32 expected;
    };
    // The base is taken from the prefix as in C: "0x1F" is 31 and "010" is octal 8. The fallback
    // of 77 serves an unset or empty variable. Text that is no number gives 0 and not the
    // fallback.
    for (const Case c : {Case{nullptr, 77}, Case{"", 77}, Case{"12", 12}, Case{"0x1F", 31}, Case{"010", 8},
                         Case{"junk", 0}}) {
        ScopedEnv env(name, c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(start_env_unsigned(name, 77), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(NetplayConfig, DefaultsAndEnvironment)
{
    PsxNetplayConfig config;
    // Filling the record with a non-zero pattern first makes a field that the defaults forgot
    // stand out, where a zeroed record would hide it.
    std::memset(&config, 0x5A, sizeof config);
    psx_netplay_config_defaults(&config);
    EXPECT_EQ(config.enabled, 0);
    EXPECT_EQ(config.slots, 2);
    EXPECT_EQ(config.input_player, -1);
    EXPECT_EQ(config.delay, 2);
    EXPECT_EQ(config.prediction, 4);
    EXPECT_EQ(config.session_id, 1u);
    EXPECT_STREQ(config.bind, "0.0.0.0:7777");
    EXPECT_STREQ(config.peer, "");
    EXPECT_EQ(config.seat_map[8], 0);

    ScopedEnv netplay("PSX_NETPLAY", "yes");
    ScopedEnv transport("PSX_NET_TRANSPORT", "LAN");
    ScopedEnv mode("PSX_NET_MODE", "rb");
    ScopedEnv card("PSX_NET_GUEST_MEMCARD", "0");
    ScopedEnv spectates("PSX_NET_HOST_SPECTATES", "on");
    ScopedEnv peer("PSX_NET_PEER", std::string(80, 'p'));
    // An empty value counts as not given, so the delay keeps its default of 2; reading it as a
    // number would have made it 0.
    ScopedEnv delay("PSX_NET_DELAY", "");
    // Set beforehand so that the "0" above is seen to clear the field, not merely to leave it at
    // its default.
    config.guest_memcard = 1;
    psx_netplay_apply_env(&config);
    EXPECT_EQ(config.enabled, 1);
    EXPECT_EQ(config.transport, 2);
    EXPECT_EQ(config.mode, 1);
    EXPECT_EQ(config.guest_memcard, 0);
    EXPECT_EQ(config.host_spectates, 1);
    EXPECT_EQ(std::string(config.peer), std::string(63, 'p'));
    EXPECT_EQ(config.delay, 2);

    // Both calls must accept a null record and do nothing; the test passes if they return.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

// The record's fields written out (its padding is not part of it).
std::string config_text(const PsxNetplayConfig &c)
{
    std::ostringstream out;
    // A field added to the record has to be added here as well, or the row test below cannot
    // notice that a variable changed it.
    out << c.enabled << ' ' << c.slot << ' ' << c.handoff_flag << ' ' << c.handoff_value << ' ' << c.host_spectates
        << ' ' << c.seat_map_valid << ' ';
    for (s32 seat : c.seat_map) out << seat << ',';
    out << ' ' << c.slots << ' ' << c.seat_count << ' ' << c.seat_mask << ' ' << c.input_player << ' ' << c.delay << ' '
        << c.prediction << ' ' << c.handoff_flag2 << ' ' << c.lobby_join << ' ' << c.lobby_join_flag << ' '
        << c.force_turn << ' ' << c.transport << ' ' << c.mode << ' ' << c.guest_memcard << " fp=" << c.content_fp
        << " id=" << c.session_id << " bind=" << c.bind << " peer=" << c.peer;
    return out.str();
}

// Each row: one variable's value and the fields it leaves on a record that starts from the defaults.
TEST(NetplayConfig, EnvironmentRowsReadTheirValuesAsTheTableSays)
{
    struct Case {
        const char *variable;
        std::string value;
        std::function<void(PsxNetplayConfig &)> expect; // the defaults changed as the row says
    };
    // Numbers stop at the first character that does not fit and are not held to a range: "12abc"
    // is 12, -3 slots stay -3, and "x" turns the input player from -1 into 0. The largest session
    // id needs an unsigned read. Words match in the listed spellings only: "ice" and "ICE" work
    // but "Ice" does not, and "RB" leaves the mode at its default.
    const std::vector<Case> cases = {
        {"PSX_NETPLAY", "0", [](PsxNetplayConfig &) {}},
        {"PSX_NETPLAY", "00", [](PsxNetplayConfig &) {}},
        {"PSX_NETPLAY", "1x", [](PsxNetplayConfig &c) { c.enabled = 1; }},
        {"PSX_NET_SLOT", "12abc", [](PsxNetplayConfig &c) { c.slot = 12; }},
        {"PSX_NET_SLOTS", "-3", [](PsxNetplayConfig &c) { c.slots = -3; }},
        {"PSX_NET_INPUT_PLAYER", "x", [](PsxNetplayConfig &c) { c.input_player = 0; }},
        {"PSX_NET_PREDICTION", " 9", [](PsxNetplayConfig &c) { c.prediction = 9; }},
        {"PSX_NET_SESSION_ID", "4294967295", [](PsxNetplayConfig &c) { c.session_id = 4294967295u; }},
        {"PSX_NET_BIND", std::string(100, 'b'), [](PsxNetplayConfig &c) {
             std::memset(c.bind, 'b', 63);
             c.bind[63] = '\0';
         }},
        {"PSX_NET_TRANSPORT", "Ice", [](PsxNetplayConfig &) {}},
        {"PSX_NET_TRANSPORT", "ice", [](PsxNetplayConfig &c) { c.transport = 1; }},
        {"PSX_NET_TRANSPORT", "ICE", [](PsxNetplayConfig &c) { c.transport = 1; }},
        {"PSX_NET_TRANSPORT", "lan", [](PsxNetplayConfig &c) { c.transport = 2; }},
        {"PSX_NET_FORCE_TURN", "0", [](PsxNetplayConfig &) {}},
        {"PSX_NET_FORCE_TURN", "y", [](PsxNetplayConfig &c) { c.force_turn = 1; }},
        {"PSX_NET_MODE", "RB", [](PsxNetplayConfig &) {}},
        {"PSX_NET_MODE", "rollback", [](PsxNetplayConfig &c) { c.mode = 1; }},
        {"PSX_NET_MODE", "delay-sync", [](PsxNetplayConfig &) {}},
        {"PSX_NET_GUEST_MEMCARD", "1", [](PsxNetplayConfig &c) { c.guest_memcard = 1; }},
        {"PSX_NET_HOST_SPECTATES", "0", [](PsxNetplayConfig &) {}},
    };
    for (const Case &c : cases) {
        ScopedEnv env(c.variable, c.value);
        PsxNetplayConfig expected;
        psx_netplay_config_defaults(&expected);
        c.expect(expected);
        PsxNetplayConfig config;
        psx_netplay_config_defaults(&config);
        psx_netplay_apply_env(&config);
        // Comparing whole records also catches a variable that changes a field its row does not
        // mention.
        EXPECT_EQ(config_text(config), config_text(expected)) << c.variable << "=" << c.value;
    }
}

// A title profile without rollback support keeps every session in delay mode, whatever was asked.
TEST(NetplayConfig, RollbackAskedUnderAProfileWithoutItEndsInDelayMode)
{
    ZIDOviNetplayProfile profile = testsupport::netplay_profile();
    profile.rollback = 0;
    testsupport::register_netplay_profile(&profile);
    ScopedEnv mode("PSX_NET_MODE", "rollback");
    PsxNetplayConfig config;
    psx_netplay_config_defaults(&config);
    // Rollback is set in the record as well as asked for in the environment, so the expected 0
    // means that applying the environment actively takes the mode back and does not just ignore
    // the request.
    config.mode = 1;
    psx_netplay_apply_env(&config);
    EXPECT_EQ(config.mode, 0);
    // Removing the profile restores the plain behaviour for the counter-check and keeps the
    // profile from reaching later tests.
    psx_mod_netplay_reset_for_tests();
    psx_netplay_apply_env(&config);
    EXPECT_EQ(config.mode, 1) << "without the profile the same request is taken";
}

} // namespace

// The program itself refusing what a user may get wrong first: each case ends with status 1, and of
// the lines on standard error after the two of the entry, exactly one names the culprit; any other
// is the refusal's own line.
class CommandLineRefusal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string rom(PSX_INTERP_ROM_BYTES, '\0');
        interp_rom_image(reinterpret_cast<u8 *>(rom.data()));
        host_test::write_file(rom_, rom);
        host_test::write_file(short_, std::string(1000, 'b'));
        // The good image is already on disk at this point. Flipping bits in one byte always
        // changes a CRC-32, so this copy passes the size check and can fail only on its contents.
        rom[100] ^= 0x5A; // the right size, another CRC-32
        host_test::write_file(wrong_crc_, rom);
        // A folder whose name looks like an image file, so that existence alone cannot pass for a
        // usable BIOS.
        std::filesystem::create_directories(folder_);
        // A program folder of its own: the files other tests' runs leave beside the built program
        // (settings, cards) must not change what this one refuses.
        entry_test::place_program(program_);
    }

    entry_test::RunResult run(const std::vector<std::string> &args)
    {
        // Headless comes first in every run so that no window opens. It also keeps the "no
        // display" line off standard error, which would otherwise break the count of lines, since
        // both display variables are unset for the child.
        std::vector<std::string> all = {"--headless"};
        all.insert(all.end(), args.begin(), args.end());
        return entry_test::run_program(program_, all, dir_.path(),
                                       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, dir_.path());
    }

    // Every path under the test's folder but the program's own last-run report, which every
    // ending rewrites, and the files the run's output goes to.
    std::vector<std::string> tree() const
    {
        static const std::set<std::string> kSkipped = {"psx_last_run_report.json", "child.out", "child.err"};
        std::vector<std::string> paths;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (!kSkipped.contains(entry.path().filename().string())) paths.push_back(entry.path().string());
        // The directory iterator promises no order, so the paths are sorted before two listings
        // are compared.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The paths below are built from this folder in their initialisers, and members are
    // initialised in the order of their declaration, so it has to stay first.
    TempDir dir_;
    const std::string rom_ = (dir_ / "rom.bin").string();
    const std::string short_ = (dir_ / "short.bin").string();
    const std::string wrong_crc_ = (dir_ / "wrong_crc.bin").string();
    const std::string folder_ = (dir_ / "folder.bin").string();
    const std::filesystem::path program_ = dir_ / "program" / entry_test::runtime_program().filename();
    const std::string missing_ = (dir_ / "missing.bin").string();
};

TEST_F(CommandLineRefusal, EachMistakeEndsWithOneAndOneLineThatNamesIt)
{
    const std::string replay = (dir_ / "missing.rpl").string();
    struct Case {
        std::vector<std::string> args;
        std::string culprit;
        bool command_line = false; // refused by the command line's pass: nothing is created
    };
    // The rows follow the start step by step. Each BIOS mistake needs an otherwise good command
    // line, the missing replay needs a BIOS that passes, and the row with just a good BIOS gets as
    // far as the empty drive. Rows marked true must be refused before anything is written.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus", true},
        {{"--bios", rom_, "--disc"}, "--disc needs a value", true},
        {{"--renderer", "metal"}, "--renderer metal", true},
        {{"--bios", missing_}, missing_},
        {{"--bios", folder_}, folder_},
        {{"--bios", short_}, short_},
        {{"--bios", wrong_crc_}, wrong_crc_},
        {{"--bios", rom_, "--replay", replay}, replay},
        {{"--bios", rom_}, "no disc in the drive"},
        {{"--bios", rom_, "--memcard-dir", "--headless"}, "--memcard-dir needs a value", true},
        {{"--bios", rom_, "--debug-port", "abc"}, "--debug-port abc: not a number", true},
        {{"--bios", rom_, "stray"}, "unexpected argument after the BIOS: stray", true},
        {{rom_, "--no-launcher", "stray"}, "unexpected argument after the BIOS: stray", true},
    };
    static const std::regex refusal("quillfern: start refused \\([a-z_]+\\)");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Taken anew for each row, because an earlier row that got past the command line may have
        // left files behind.
        const std::vector<std::string> before = tree();
        const entry_test::RunResult result = run(c.args);
        if (c.command_line) {
            EXPECT_EQ(tree(), before) << "a refused command line creates nothing";
        }
        EXPECT_EQ(result.status, 1) << result.err;
        std::vector<std::string> lines;
        std::istringstream err(result.err);
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        // Two lines from the entry and at least one naming the culprit. The loop below starts at
        // the third line, so a shorter output has to end the test here.
        ASSERT_GE(lines.size(), 3u) << result.err;
        int naming = 0;
        for (size_t i = 2; i < lines.size(); ++i) {
            if (lines[i].find(c.culprit) != std::string::npos)
                ++naming;
            else
                EXPECT_TRUE(std::regex_match(lines[i], refusal)) << lines[i];
        }
        EXPECT_EQ(naming, 1) << result.err;
    }
}

// A BIOS that is missing or cannot be used tells the player which image this build runs on, and
// promises no picker that does not exist.
TEST_F(CommandLineRefusal, ABiosRefusalNamesThisBuildsImage)
{
    // The first set gives no BIOS at all, so the run is left with the default path and must still
    // be refused with the same hint as a missing, short or unreadable one.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--bios", missing_}, {"--bios", short_}, {"--bios", folder_}}) {
        const entry_test::RunResult result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(std::string("this build's own image, ") + interp_bios_rom_path()), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("next window"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("README"), std::string::npos) << result.err;
    }
}
