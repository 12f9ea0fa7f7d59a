// Step 10 of start-up: where game.toml is found, what an unreadable one does, and what its values
// become in the runtime state, in the order and with the lines the start-up prints.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/crash_trace.h"
#include "exec/draw_distance.h"
#include "exec/mod_immediate.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_backdrop.h"
#include "gpu/gpu_widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_cull_sites.h"
#include "gl/gpu_gl_renderer.h"
#include "core/idle_skip.h"
#include "host/game_config_start.h"
#include "host/startup_phases.h"
#include "platform/standin_calls.h"
#include "start_config_fixture.h"
#include "tests/support/sha256_hex.h"

namespace {

using namespace start_config_test;
using host_test::ScopedEnv;

// SLTI t0, t1, imm.
constexpr u32 slti(u32 imm) { return (0x0Au << 26) | (9u << 21) | (8u << 16) | imm; }

// Adds to the StartConfig fixture the one call that most tests here make. The tests write their
// game.toml or set options first, then run the step and look at the result, the printed text and
// the globals it wrote.
class GameConfigStart : public StartConfig {
protected:
    // Runs the step on the fixture's own start_, so a test can prepare start_.options before the
    // call and read start_.game after it. The step's answer comes back as code, beside what went
    // to the two output streams.
    Printed load() { return capture([this] { return startup_load_game_config(start_); }); }
};

// Compares by file identity and not by spelling, because the search may return the same file
// through a path written differently from the one the test built.
bool same_file(const fs::path &a, const fs::path &b)
{
    // The overload with an error code does not throw: if a path does not exist the answer is
    // false, and the test fails with its own message instead of an exception.
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Keeps the matching lines in printed order. Comparing the result with a whole vector therefore
// also checks how many such lines were printed, and an empty result proves that none was.
std::vector<std::string> lines_containing(const std::string &text, const std::string &needle)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(text))
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

// The refusal record as text to search in. The string is built from the local buffer before that
// goes out of scope, and a record longer than 4096 bytes would not fit here.
std::string refusal_json()
{
    char json[4096];
    psx_start_refusal_json(json, sizeof json);
    return json;
}

// ---- Locating game.toml ----

TEST_F(GameConfigStart, GameOptionAbsoluteIsUsedAsGivenRelativeIsResolvedBesideTheProgram)
{
    // This absolute path does not exist and still comes back unchanged, so no search takes place
    // for it; a missing file is left for the load to report.
    EXPECT_EQ(locate_game_config(argv0_.c_str(), std::string("/nowhere/x.toml")).path, "/nowhere/x.toml");

    // A relative path is resolved beside the program when a file is there, so the file has to be
    // created before the search. The last check below covers the case without one.
    host_test::write_file(bin_ / "cfg" / "x.toml", "");
    const fs::path found = locate_game_config(argv0_.c_str(), std::string("cfg/x.toml")).path;
    EXPECT_TRUE(same_file(found, bin_ / "cfg" / "x.toml")) << found;

    // Nothing found: kept as given, so that the load reports the path the player wrote.
    EXPECT_EQ(locate_game_config(argv0_.c_str(), std::string("cfg/missing.toml")).path, "cfg/missing.toml");
}

// Both candidates exist for the first checks, so these prove precedence and not mere discovery.
// Removing the program-named file afterwards shows that the game.toml one folder up is still the
// fallback.
TEST_F(GameConfigStart, ProgramNamedConfigBesideTheProgramWinsOverAnUpwardGameToml)
{
    host_test::write_file(dir_ / "game.toml", "");
    host_test::write_file(bin_ / "prog.game.toml", "");
    EXPECT_TRUE(same_file(locate_game_config(argv0_.c_str(), std::nullopt).path, bin_ / "prog.game.toml"));

    // ".exe" is dropped from the program's name.
    const std::string windows_name = (bin_ / "prog.exe").string();
    // The name looked for is prog.game.toml and not prog.exe.game.toml, so the same configuration
    // serves a program name with or without the suffix.
    EXPECT_TRUE(same_file(locate_game_config(windows_name.c_str(), std::nullopt).path, bin_ / "prog.game.toml"));

    fs::remove(bin_ / "prog.game.toml");
    EXPECT_TRUE(same_file(locate_game_config(argv0_.c_str(), std::nullopt).path, dir_ / "game.toml"));
}

// A missing configuration is a valid start: the step goes on, prints nothing and records no
// refusal. The two overlay numbers are the values in force before a game.toml changes them, the
// same pair that the overlay table below passes in.
TEST_F(GameConfigStart, NoGameTomlKeepsTheDefaultsWithoutError)
{
    const Printed printed = load();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "");
    EXPECT_FALSE(start_.game.loaded);
    EXPECT_TRUE(g_active_config_path.empty());
    EXPECT_EQ(g_overlay_region_floor, 0x98000u);
    EXPECT_EQ(g_text_image_lo, 0x10000u);
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
}

// The environment switches idle skipping without a game.toml too, over the defaults.
TEST_F(GameConfigStart, NoGameTomlStillTakesTheIdleSkipEnvironment)
{
    const std::pair<const char *, int> cases[] = {{"1", 1}, {"0", 0}};
    for (const auto &[value, enabled] : cases) {
        // The loop reuses one fixture, so what the previous turn left in the globals has to go
        // first; otherwise the second case could pass or fail on the first one's result.
        reset_start_state();
        ScopedEnv env("PSX_IDLE_SKIP", std::optional<std::string>(value));
        const Printed printed = load();
        EXPECT_EQ(printed.code, kStartGoesOn);
        EXPECT_FALSE(start_.game.loaded);
        EXPECT_EQ(lines_of(printed.out), std::vector<std::string>{std::string("quillfern: idle_skip ") +
                                                                   (enabled ? "enabled" : "disabled") +
                                                                   " (environment override)"});
        EXPECT_EQ(g_idle_skip_enabled, enabled);
        // PSX_IDLE_SKIP switches the basic skipping alone; the store-counter extension has its own
        // variable, PSX_IDLE_SKIP_EXT, and stays off.
        EXPECT_EQ(g_idle_skip_ext, 0);
    }
}

// A non-empty profile list together with self marks the program as a regional backend. For such a
// program a missing game.toml ends the run with 1, where an ordinary program would go on with its
// defaults.
TEST_F(GameConfigStart, RegionalBackendWithoutGameTomlEndsTheRun)
{
    QuillfernV4::regional::profiles.push_back({});
    QuillfernV4::regional::self = program_;
    write_game(); // beside the program, but the regional backend's own folder is what counts
    // One folder up is where the ordinary search would find the file, as the precedence test above
    // shows. Moving it there proves that the regional backend does not take part in that upward
    // search.
    fs::rename(bin_ / "game.toml", dir_ / "game.toml");
    const Printed printed = load();
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.err, "Missing regional backend game.toml\n");

    // The second half starts from fresh state, so the profile and self are set again. With
    // game.toml back in the program's folder the same start succeeds and that file becomes the
    // active one.
    reset_start_state();
    QuillfernV4::regional::profiles.push_back({});
    QuillfernV4::regional::self = program_;
    write_game();
    EXPECT_EQ(load().code, kStartGoesOn);
    EXPECT_TRUE(same_file(g_active_config_path, bin_ / "game.toml"));
}

// The table header lacks its closing bracket, so the parser fails on a file that does exist. The
// step must answer 1, name the path on the error stream and keep a refusal record, but leave the
// separate "start refused" line unprinted.
TEST_F(GameConfigStart, UnreadableGameTomlIsRecordedAsRefusalWithoutTheRefusalLine)
{
    const fs::path path = bin_ / "game.toml";
    host_test::write_file(path, "[game\nname = \"x\"\n");
    start_.options.game_config_path = path.string();
    const Printed printed = load();
    EXPECT_EQ(printed.code, 1);
    const std::string prefix = "quillfern: failed to load --game " + path.string() + ": ";
    // Searching backwards from position 0 can match nowhere but at the start, so this is a "begins
    // with" test. The parser's own message after the prefix is left open.
    EXPECT_EQ(printed.err.rfind(prefix, 0), 0u) << printed.err;
    EXPECT_EQ(printed.err.find("start refused"), std::string::npos) << printed.err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
    const std::string json = refusal_json();
    EXPECT_NE(json.find("\"title\": \"Configuration could not be read\""), std::string::npos) << json;
    // The record drops the folders: the file's own name stays between the two empty lines.
    EXPECT_NE(json.find("This program could not read its configuration file and cannot start.\\n\\ngame.toml\\n\\n"),
              std::string::npos)
        << json;
    // The exit origin is set as well, so that a crash trace can tell this deliberate end from
    // another kind of exit.
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
}

// ---- The disc set ----

TEST_F(GameConfigStart, ProgramOfAThreeDiscSetBootsItsOwnDisc)
{
    // program_discs counts from 1: the value 2 picks the second entry, two.cue, and not three.cue.
    write_game("discs = [\"one.cue\", \"two.cue\", \"three.cue\"]\nprogram_discs = [2]\n");
    const Printed printed = load();
    ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;
    EXPECT_EQ(lines_containing(printed.out, "-disc set"),
              std::vector<std::string>{"quillfern: program of a 3-disc set; this build boots 1 of them (first: set "
                                       "disc 2)"});
    // Three results follow from the one list: the default disc is the first disc this program
    // boots, the program's roster holds just that one, and the metadata roster still covers the
    // whole set of three.
    EXPECT_EQ(start_.default_disc_path.filename(), "two.cue");
    ASSERT_EQ(start_.game.program_roster.size(), 1u);
    EXPECT_EQ(g_disc_metadata_roster.size(), 3u);
}

// Without program_discs the program boots the whole set: the roster has both discs, the default is
// the first in the list, and the line about a partial set is not printed.
TEST_F(GameConfigStart, WholeSetWithoutProgramDiscsPrintsNoSetLine)
{
    write_game("discs = [\"one.cue\", \"two.cue\"]\n");
    const Printed printed = load();
    EXPECT_TRUE(lines_containing(printed.out, "-disc set").empty()) << printed.out;
    EXPECT_EQ(start_.default_disc_path.filename(), "one.cue");
    EXPECT_EQ(start_.game.program_roster.size(), 2u);
}

// ---- The overlay region ----

TEST(OverlayRegion, FloorFromTextEndConfigAndEnvironment)
{
    // One row of input and expected result. The floor comes from the environment if usable, else
    // from the configuration, else from the end of the text, which is the load address without its
    // segment bits plus the text size.
    struct Case {
        u32 load, text;
        bool has_floor;
        u32 floor;
        const char *env;
        u32 want_floor, want_lo;
    };
    // For example, load 0x80010000 with text 0x80000 becomes 0x10000 + 0x80000 = 0x90000. A
    // configured 0x80100000 turns into 0x100000, and "0x120000" in the environment beats both. The
    // environment value "0x8000" falls to the same mask as a configured one, so the text end
    // stands.
    const Case cases[] = {
        // 0x10000 is not above 0x10000: text_image_lo keeps its value.
        {0x80010000, 0x80000, false, 0, nullptr, 0x90000, 0x10000},
        {0x80020000, 0x1000, false, 0, nullptr, 0x21000, 0x20000},
        // No bit of 0x1FFF0000 set: the configured floor is ignored.
        {0x80010000, 0x80000, true, 0x8000, nullptr, 0x90000, 0x10000},
        {0x80010000, 0x80000, true, 0x80100000, nullptr, 0x100000, 0x10000},
        {0x80010000, 0x80000, false, 0, "0x120000", 0x120000, 0x10000},
        {0x80010000, 0x80000, true, 0x80100000, "0x120000", 0x120000, 0x10000},
        {0x80010000, 0x80000, false, 0, "0x8000", 0x90000, 0x10000},
        {0x80010000, 0x80000, false, 0, "", 0x90000, 0x10000},
        // A text end at or below 0x10000 keeps the floor in force.
        {0x80000000, 0x8000, false, 0, nullptr, 0x98000, 0x10000},
    };
    for (const Case &c : cases) {
        QuillfernV4::RuntimeConfig rc;
        rc.has_overlay_region_floor = c.has_floor;
        rc.overlay_region_floor = c.floor;
        // The last argument is the region already in force, floor then start of text. It supplies
        // the answer wherever a row gives no usable new value, as in the last row, whose text ends
        // at 0x8000 and so keeps 0x98000.
        const OverlayRegion region = overlay_region_for(c.load, c.text, rc, c.env, {0x98000, 0x10000});
        EXPECT_EQ(region.floor, c.want_floor) << std::hex << c.load << " " << c.text << " " << (c.env ? c.env : "-");
        EXPECT_EQ(region.text_lo, c.want_lo) << std::hex << c.load << " " << c.text;
    }
    // A load address of exactly 0x10000 leaves whatever start of the text image is in force.
    const OverlayRegion kept = overlay_region_for(0x80010000, 0x80000, {}, nullptr, {0x98000, 0x4000});
    EXPECT_EQ(kept.text_lo, 0x4000u);
}

TEST_F(GameConfigStart, OverlayFloorLineAndEnvironmentOverride)
{
    // The second argument is the text size in hexadecimal. With the game loaded at 0x80010000 the
    // text ends at 0x90000, which is the floor the line must report.
    write_game({}, "80000");
    Printed printed = load();
    EXPECT_EQ(lines_containing(printed.out, "overlay_region_floor"),
              std::vector<std::string>{"quillfern: overlay_region_floor = 0x90000 (game text end), text_image_lo = "
                                       "0x10000"});
    EXPECT_EQ(g_overlay_region_floor, 0x90000u);

    reset_start_state();
    // The variable replaces the number in the line and in the global; the rest of the line,
    // including the words in parentheses, stays the same in both runs.
    ScopedEnv floor("PSX_OVERLAY_REGION_FLOOR", "0x120000");
    printed = load();
    EXPECT_EQ(lines_containing(printed.out, "overlay_region_floor"),
              std::vector<std::string>{"quillfern: overlay_region_floor = 0x120000 (game text end), text_image_lo = "
                                       "0x10000"});
    EXPECT_EQ(g_overlay_region_floor, 0x120000u);
}

// ---- Video defaults and the guest cycle scale ----

TEST_F(GameConfigStart, AutomaticResolutionTurnsDynamicResolutionOnAndWidthZeroKeepsTheWidth)
{
    QuillfernV4::RuntimeConfig rc;
    // The value -2 stands for the automatic resolution and is stored as it is. It overrides the
    // explicit false below: automatic resolution needs dynamic resolution, so both the video
    // setting and the title's own default end up as 1.
    rc.internal_resolution = -2;
    rc.dynamic_resolution = false;
    rc.window_width = 0;
    // A width other than zero is put in beforehand, so that keeping it can be told from writing
    // the configured 0 over it.
    g_video_win_w = 1024;
    apply_game_video_defaults(rc);
    EXPECT_EQ(g_video_dynres, 1);
    EXPECT_EQ(g_title_resolution.dynamic, 1);
    EXPECT_EQ(g_video_internal_res, -2);
    EXPECT_EQ(g_video_win_w, 1024);

    // With a fixed resolution the configured false for dynamic resolution takes effect again,
    // which also shows that the earlier 1 does not stick. A width above zero now replaces the
    // 1024.
    rc.internal_resolution = 1;
    rc.window_width = 1280;
    apply_game_video_defaults(rc);
    EXPECT_EQ(g_video_dynres, 0);
    EXPECT_EQ(g_video_win_w, 1280);

    // The same through a file: "auto" is the automatic resolution.
    write_game("[video]\ninternal_resolution = \"auto\"\ndynamic_resolution = false\n");
    ASSERT_EQ(load().code, kStartGoesOn);
    EXPECT_EQ(g_video_dynres, 1);
}

TEST_F(GameConfigStart, GuestCycleScaleLineAndEnvironment)
{
    struct Case {
        s32 configured;
        const char *env;
        u32 want_scale;
        const char *want_err;
    };
    // A scale of 1 is the normal speed and prints nothing. The environment counts if its value is
    // positive: "2" replaces 1, while "0" and "-2" leave the configured 3 and its line as they
    // were.
    const Case cases[] = {
        {1, nullptr, 1, ""},
        {3, nullptr, 3,
         "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
        {3, "0", 3,
         "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
        {3, "-2", 3,
         "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
        {1, "2", 2,
         "[timing] guest_cycle_scale 2 (instructions charge 1/2 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n"},
    };
    for (const Case &c : cases) {
        reset_start_state();
        // Passing nullopt leaves the variable unset for the row, so a value in the shell that runs
        // the tests cannot change the result.
        ScopedEnv env("PSX_GUEST_CYCLE_SCALE", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        QuillfernV4::RuntimeConfig rc;
        rc.guest_cycle_scale = c.configured;
        // capture expects a callable that answers with a code; the function under test has none to
        // give here, hence the 0.
        const Printed printed = capture([&rc] {
            apply_game_guest_cycle_scale(rc);
            return 0;
        });
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.want_scale) << c.configured << " " << (c.env ? c.env : "-");
        EXPECT_EQ(printed.err, c.want_err);
    }
}

TEST_F(GameConfigStart, GuestCycleScaleLineNamesTheGates)
{
    // Both kinds of gate are set at once, to fix their order in the line: they stand between the
    // factor and the explanation, separated by commas.
    QuillfernV4::RuntimeConfig rc;
    rc.guest_cycle_scale = 2;
    rc.guest_cycle_scale_gated = true;
    rc.guest_cycle_scale_gate.push_back({0x80001000, 4, 0xFFFFFFFF, 1});
    const Printed printed = capture([&rc] {
        apply_game_guest_cycle_scale(rc);
        return 0;
    });
    EXPECT_EQ(printed.err, "[timing] guest_cycle_scale 2, RAM gate, mod gate (instructions charge 1/2 of their guest "
                           "cycles; VBlank/timers/CD/SPU/DMA unchanged)\n");
}

// ---- Environment switches and report lines ----

TEST_F(GameConfigStart, EmptyTasRelocationVariableEndsTheRunWithTwo)
{
    write_game();
    // Set but empty is not the same as unset: the variable asks for a relocation without naming a
    // file, so the run ends with 2. The "loaded game config" line is the last one of a good load,
    // so its absence shows that the step stopped before its end.
    ScopedEnv relocation("PSX_TAS_RESUME_DISC_RELOCATION", "");
    const Printed printed = load();
    EXPECT_EQ(printed.code, 2);
    EXPECT_NE(printed.err.find("tas-stateio: disc resource relocation rejected\n"), std::string::npos) << printed.err;
    EXPECT_EQ(printed.out.find("loaded game config"), std::string::npos);
}

TEST_F(GameConfigStart, TasRelocationWithEveryPreconditionIsStillProvedByItsFile)
{
    write_game("discs = [\"one.cue\"]\n");
    ScopedEnv relocation("PSX_TAS_RESUME_DISC_RELOCATION", (dir_ / "relocation.txt").string());
    ScopedEnv state("PSX_TAS_RESUME_STATE", "state.bin");
    ScopedEnv compatible("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1");
    ScopedEnv route("PSX_INPUT_ROUTE_FILE", std::nullopt);
    start_.options.disc_path = (bin_ / "one.cue").string();
    EXPECT_EQ(load().code, 2);
    // The digests of the game.toml and of the input route come first; with no route named there is
    // no route digest, and nothing reaches the relocation file.
    EXPECT_TRUE(standin_calls_named("psx_tas_disc_relocation::load").empty());
}

// The digest of a cue sheet covers the sheet's own bytes and every BINARY track it names: SHA-256
// over the sheet's digest in hex, then a line feed and each track's digest in hex.
TEST(TasDiscAssetDigest, OnlyAWholeImageDigestProvesADisc)
{
    // The process id in the folder's name keeps test processes that run at the same time from
    // deleting or overwriting each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tas_asset_digest_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Four raw sectors of 2352 bytes, the sector size that the sheet's MODE2/2352 track declares,
    // so sheet and track agree.
    const std::string track(2352 * 4, '\x5A');
    host_test::write_file(dir / "game.cue", sheet);
    host_test::write_file(dir / "game.bin", track);
    host_test::write_file(dir / "game.iso", track);
    using testsupport::sha256_hex;
    const std::string cue_digest = sha256_hex(sha256_hex(sheet) + "\n" + sha256_hex(track));
    EXPECT_EQ(tas_disc_asset_digest_hex(dir / "game.cue"), cue_digest);
    EXPECT_EQ(tas_disc_asset_digest_hex(dir / "game.iso"), "") << "a single image's digest proves nothing";
    EXPECT_EQ(tas_disc_asset_digest_hex(dir / "missing.cue"), "");
    fs::remove_all(dir);
}

TEST_F(GameConfigStart, IdleSkipLines)
{
    struct Case {
        const char *runtime;
        const char *env;
        const char *env_ext;
        std::vector<std::string> want;
    };
    // The environment beats the file and adds a suffix that says so. The second line, about store
    // counters, appears only in rows where skipping itself is on: the last row asks for them with
    // skipping off and gets one line. The site count is the length of the configured list, two in
    // the row with two addresses.
    const std::vector<Case> cases = {
        {"", nullptr, nullptr, {"quillfern: idle_skip disabled"}},
        {"idle_skip = true\n", nullptr, nullptr, {"quillfern: idle_skip enabled"}},
        {"", "1", nullptr, {"quillfern: idle_skip enabled (environment override)"}},
        {"idle_skip = true\n", "0", nullptr, {"quillfern: idle_skip disabled (environment override)"}},
        {"idle_skip = true\nidle_skip_store_counters = true\n",
         nullptr,
         nullptr,
         {"quillfern: idle_skip enabled",
          "quillfern: idle_skip store-counter loops on, 0 audited site(s) -- none listed, so nothing is skipped"}},
        {"idle_skip = true\nidle_skip_store_counter_sites = [\"80012340\", \"80012350\"]\n",
         nullptr,
         "1",
         {"quillfern: idle_skip enabled",
          "quillfern: idle_skip store-counter loops on (environment override), 2 audited site(s)"}},
        {"idle_skip_store_counters = true\n", nullptr, nullptr, {"quillfern: idle_skip disabled"}},
    };
    for (const Case &c : cases) {
        reset_start_state();
        write_game(std::string("[runtime]\n") + c.runtime);
        ScopedEnv env("PSX_IDLE_SKIP", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        ScopedEnv ext("PSX_IDLE_SKIP_EXT", c.env_ext ? std::optional<std::string>(c.env_ext) : std::nullopt);
        const Printed printed = load();
        ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;
        // The needle is in both kinds of line, and the comparison is with the complete list, so an
        // extra or a missing line fails the row as much as a wrong one.
        EXPECT_EQ(lines_containing(printed.out, "idle_skip"), c.want) << c.runtime;
    }
}

TEST_F(GameConfigStart, TurboLoadsDeprecationInItsThreeFormsAndLoadedLineLast)
{
    const std::string tail = " is DEPRECATED and ignored; load acceleration is off unless the player enables the "
                             "\"Fast Loading (host pacing)\" mod. Remove the key from game.toml.";
    // It is the presence of a key that counts, not its value: false is reported just like true.
    // When both keys are there they share one line, with the names joined by a slash.
    const std::pair<std::string, std::string> cases[] = {
        {"turbo_loads = true\n", "turbo_loads"},
        {"offer_turbo_loads = false\n", "offer_turbo_loads"},
        {"turbo_loads = false\noffer_turbo_loads = true\n", "turbo_loads / offer_turbo_loads"},
    };
    for (const auto &[keys, named] : cases) {
        reset_start_state();
        const fs::path path = write_game("[runtime]\n" + keys);
        const Printed printed = load();
        ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;
        EXPECT_EQ(lines_containing(printed.out, "DEPRECATED"),
                  std::vector<std::string>{"quillfern: game.toml [runtime] " + named + tail});
        // The loaded line has to be the last of the output, since it tells the reader that the
        // whole step is done; anything printed after it would break this check.
        const std::vector<std::string> lines = lines_of(printed.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "quillfern: loaded game config " + path.string() + " (Test Game, SLUS-00001)");
    }
    reset_start_state();
    write_game();
    EXPECT_TRUE(lines_containing(load().out, "DEPRECATED").empty());
}

TEST_F(GameConfigStart, PlayersAndKeptValues)
{
    // players comes before the [controller] header because a TOML key belongs to the table opened
    // last; after that header it would be read as a controller setting.
    write_game("players = 4\n[controller]\nlock_mode = true\ndefault_mode = \"digital\"\n");
    ASSERT_EQ(load().code, kStartGoesOn);
    // The file asks for four players, but the offline pad count stops at 2. The one default_mode
    // "digital" gives mode 2 to both players, and the 180 ms audio buffer comes from the defaults,
    // as this file does not set it.
    EXPECT_EQ(g_offline_pad_count, 2);
    EXPECT_TRUE(start_.game.loaded);
    EXPECT_EQ(start_.game.title, "Test Game");
    EXPECT_EQ(start_.game.serial, "SLUS-00001");
    EXPECT_EQ(start_.game.entry_pc, 0x80010000u);
    EXPECT_TRUE(start_.game.lock_mode);
    EXPECT_EQ(start_.game.p1_mode, 2);
    EXPECT_EQ(start_.game.p2_mode, 2);
    EXPECT_EQ(start_.game.audio_buffer_ms, 180);
}

// ---- Widescreen and mod site tables ----

TEST_F(GameConfigStart, WidescreenSettersInTheTablesOrderWithParallelLists)
{
    QuillfernV4::GameConfig cfg;
    cfg.widescreen_sprite_anchor_addr = 0x80012345;
    cfg.widescreen_auto_ui_proportional = true;
    cfg.widescreen_nw_full_mirror = true;
    cfg.widescreen_nw_flat_backdrop = true;
    // Each entry is an address, the expected instruction word and the result to give. The setter
    // takes them as three parallel arrays, so the two entries differ in every part to show up any
    // mix-up of order.
    cfg.widescreen_cull_keep = {{0x80010000, 0x1111, 1}, {0x80010010, 0x2222, 0}};
    cfg.widescreen_cull_screen_w_imms = {};
    cfg.widescreen_cull_screen_h_imms = {};
    apply_game_widescreen_tables(cfg);

    // The full sequence of recorded calls, compared as a whole: a setter that is added, dropped or
    // moved in the tables makes this test fail, and the list has to change with it.
    const std::vector<std::string> order = {
        "gpu_ws_set_auto_ui_squash",          "gpu_ws_set_auto_ui_in_place",
        "gpu_ws_set_auto_ui_proportional",    "gpu_ws_set_full_2d",
        "gpu_ws_bg2d_configure",              "gpu_ws_set_gte_game_mode",
        "gpu_pgxp_rederive_enable", // the precise-NCLIP switch asks PGXP to decide anew
        "gpu_ws_set_nw_hud_corners",          "gpu_ws_set_nw_left_hud_packet_range",
        "gpu_ws_set_nw_textured_edges",
        "gl_renderer_set_wide_fast",          "gpu_ws_set_signed_x_bound_sites",
        "gpu_ws_set_clear_reveal",            "gpu_ws_set_explicit_cull_sites",
        "gpu_ws_set_slti_lower_cull_sites",   "gpu_ws_set_bias_lower_cull_sites",
        "gpu_ws_set_negsub_cull_sites",       "gpu_ws_set_vxrange_cull_sites",
        "gpu_ws_set_depth_cull_sites",        "gpu_ws_set_plane_nx_sites",
        "gpu_ws_set_xclip_load_sites",        "gpu_ws_set_branch_cull_sites",
        "gpu_ws_set_clip_edge_x_load_sites",  "gpu_ws_set_cull_keep_sites",
        "gpu_ws_set_sxy_cull_sites",          "gpu_ws_set_packed_x_sites",
        "gpu_ws_set_masked_reject_sites",     "gpu_ws_set_cull_scale_sites",
        "gpu_ws_set_angle_sites",             "gpu_ws_set_aspect_cone",
        "gpu_ws_set_cull_screen_x_sites",
    };
    // Neither list of immediates nor backdrop sites: those two setters are not called.
    EXPECT_EQ(recorded_names(), order);
    EXPECT_EQ(g_ws_anchor_addr, 0x80012345u);
    EXPECT_EQ(g_ws_auto_ui_proportional_cfg, 1);
    // The backdrop options are kept by the widescreen layer itself.
    EXPECT_EQ(ws_nw_backdrop, 0);
    EXPECT_EQ(ws_nw_flat_backdrop, 1);
    EXPECT_EQ(ws_nw_phase_backdrop, 0);
    // The backdrop options are globals that outlive this test, so they go back to their initial
    // values as soon as they have been checked.
    ws_backdrop_reset();
    EXPECT_EQ(standin_calls_named("gl_renderer_set_wide_fast").at(0).args, "0");
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    EXPECT_EQ(standin_calls_named("gpu_ws_set_cull_keep_sites").at(0).args,
              "[0x80010000,0x80010010]/2, [0x00001111,0x00002222]/2, [0x00000001,0x00000000]/2");
    // Cuts out the text after the last comma, which is the final argument: the clip edge width.
    // With no width configured and an empty list of screen widths it falls back to 320.
    EXPECT_EQ(standin_calls_named("gpu_ws_set_clip_edge_x_load_sites").at(0).args.substr(
                  standin_calls_named("gpu_ws_set_clip_edge_x_load_sites").at(0).args.rfind(", ") + 2),
              "320");
    // What the setters stored: the keep sites answer with their own results once widening applies.
    gpu_ws_set_margin_override(40);
    // Starts at 7, which neither site gives, so the checks prove that the result was written: 1 by
    // the first site, then 0 by the second.
    u32 result = 7;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80010000u, 0x1111, 0, &result), 1);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80010010u, 0x2222, 1, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320u);
    // Takes the margin override back, so that widening is not left switched on for the tests that
    // run after this one.
    gpu_ws_set_margin_override(-1);
}

TEST_F(GameConfigStart, AspectConeAndAngleSitesReachTheirTables)
{
    QuillfernV4::GameConfig cfg;
    cfg.widescreen_cull_aspect_cone_sites = {{0x80030000u, 0x0085102Au, 724, 4, 5, 6, 7, true}};
    cfg.widescreen_cull_angle = {{0x80030010u, 0x24020200u}};
    apply_game_widescreen_tables(cfg);
    GpuWsAspectConeSiteDebug site{};
    // The site was stored as 0x80030000 and is found by 0x00030000, so the lookup ignores the
    // segment bits, while the entry still reports the address as configured.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00030000u, &site), 1);
    EXPECT_EQ(site.address, 0x80030000u);
    EXPECT_EQ(psx_ws_angle_site(0x80030010u, 0x24020200u, nullptr), 1);
    // The address alone is not enough: the instruction word differs by one from the configured
    // one, so the site does not apply. This keeps a site from acting on other code loaded at the
    // same address.
    EXPECT_EQ(psx_ws_angle_site(0x80030010u, 0x24020201u, nullptr), 0);
}

TEST_F(GameConfigStart, WidescreenGuardsGateAndSwitchesReachTheSharedSettings)
{
    QuillfernV4::GameConfig cfg;
    cfg.widescreen_precise_nclip = true;
    cfg.widescreen_gameplay_state_addr = 0x800F0000u;
    cfg.widescreen_gameplay_state_values = {2, 5};
    // Above the upper limit on purpose: 300 is stored as 256. The activation guard of 12 is within
    // its range and is kept.
    cfg.widescreen_cull_guard_pixels = 300;
    cfg.widescreen_cull_activation_guard_pixels = 12;
    cfg.widescreen_cull_auto_screen_x = true;
    cfg.widescreen_cull_auto_backdrop = false;
    apply_game_widescreen_tables(cfg);

    EXPECT_EQ(ws_precise_nclip_cfg, 1);
    // Turning precise NCLIP on makes PGXP decide anew exactly once.
    EXPECT_EQ(standin_calls_named("gpu_pgxp_rederive_enable").size(), 1u);
    EXPECT_EQ(ws_gameplay_state_addr, 0x800F0000u);
    ASSERT_EQ(ws_gameplay_state_value_count, 2);
    EXPECT_EQ(ws_gameplay_state_values[1], 5u);
    EXPECT_EQ(ws_cull_guard_pixels, 256);
    EXPECT_EQ(ws_activation_guard_pixels, 12);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(ws_auto_backdrop_on_cfg, 0);
    // These settings are shared by the process, so they are put back for the tests that follow.
    gpu_ws_config_reset();
}

TEST_F(GameConfigStart, ImmediatesAndBackdropSitesAreHandedOverOnlyWhenListed)
{
    QuillfernV4::GameConfig cfg;
    cfg.widescreen_cull_screen_w_imms = {};
    // One list is empty and the other is not, which is enough for the setter to be called. It must
    // then replace the heights and leave the widths alone.
    cfg.widescreen_cull_screen_h_imms = {0xF0};
    cfg.widescreen_backdrop_x_sites = {0x80020000};
    apply_game_widescreen_tables(cfg);
    const std::vector<std::string> names = recorded_names();
    ASSERT_GE(names.size(), 1u);
    EXPECT_EQ(names.back(), "gpu_ws_set_cull_imms");
    // Skips the first argument, the empty width list, and compares what follows: one height, 0xF0,
    // with its count.
    EXPECT_EQ(standin_calls_named("gpu_ws_set_cull_imms").at(0).args.substr(
                  standin_calls_named("gpu_ws_set_cull_imms").at(0).args.find(", ") + 2),
              "[0x000000F0]/1");
    ASSERT_EQ(ws_backdrop_site_n, 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80020000u), 1);
    ws_backdrop_reset();
    // The empty width list kept the default widths; the height list was replaced.
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    // A function counts as having a screen cull when it compares with both a known height and a
    // known width. The new height 0xF0 (240) with the default width 320 passes; 224 no longer
    // does, since the configured list replaced the default heights.
    const u32 height_and_width[2] = {slti(0xF0), slti(320)};
    EXPECT_EQ(psx_ws_func_has_screen_cull(height_and_width, 2), 1);
    const u32 old_height_and_width[2] = {slti(224), slti(320)};
    EXPECT_EQ(psx_ws_func_has_screen_cull(old_height_and_width, 2), 0);
}

TEST_F(GameConfigStart, ClampAndImmediateSitesReachTheModSiteTables)
{
    QuillfernV4::GameConfig cfg;
    cfg.draw_distance_clamps = {{0x80030000u, 0x24020005u, 2, 900}};
    // Site of selector 7 with two replacement values, 9 and 11, for the immediate 5 in the word
    // 0x24020005.
    cfg.mod_immediate_sites = {{0x80030010u, 0x24020005u, 7, {9, 11}}};
    apply_game_widescreen_tables(cfg);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 1);
    const PSXDrawDistanceClampSite *clamp = psx_draw_distance_clamp_find(0x80030000u, 0x24020005u);
    ASSERT_NE(clamp, nullptr);
    EXPECT_EQ(clamp->max, 900u);
    EXPECT_EQ(psx_mod_immediate_site_count(), 1);

    // The order matters: a session is opened, then an activation, and the selector is set inside
    // that activation. The patch is asked for after the activation has ended, when the choice is
    // in force.
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(7, 2), 1);
    psx_mod_immediate_end_activation();
    // Choice 2 is the second value, so choices count from 1: the low 16 bits change from 5 to 11
    // (0x000B), and the upper half of the instruction stays.
    EXPECT_EQ(psx_mod_immediate_patch(0x80030010u, 0x24020005u), 0x2402000Bu);

    // The reset clears the choice made above, and the two empty tables remove the sites, so that
    // later tests do not find them still registered.
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

// Takes the sources away one at a time. The configured 400 wins while it is not zero, then the
// first listed screen width, 512, and with neither the width is 320.
TEST(ClipEdgeWidth, ConfiguredThenFirstScreenWidthThen320)
{
    QuillfernV4::GameConfig cfg;
    cfg.widescreen_cull_clip_edge_width = 400;
    cfg.widescreen_cull_screen_w_imms = {512};
    EXPECT_EQ(clip_edge_width_for(cfg), 400u);
    cfg.widescreen_cull_clip_edge_width = 0;
    EXPECT_EQ(clip_edge_width_for(cfg), 512u);
    cfg.widescreen_cull_screen_w_imms = {};
    EXPECT_EQ(clip_edge_width_for(cfg), 320u);
}

// ---- Hotkey defaults ----

TEST_F(GameConfigStart, DirectShortcutSetsItsHotkeyToTheButtonChord)
{
    QuillfernV4::RuntimeConfig rc;
    rc.select_shortcuts = true;
    rc.direct_shortcut = "rewind";
    rc.direct_shortcut_button = "leftshoulder";
    apply_game_hotkey_defaults(rc);
    // A pad hotkey is stored as 1000 plus a mask of buttons. leftshoulder is button 9, so the
    // chord is 1000 + 512 = 1512; button "a" below is number 0 and gives 1000 + 1 = 1001.
    EXPECT_EQ(g_hotkey_pad_rewind, 1000 + (1 << 9));
    EXPECT_EQ(g_hotkey_pad_rewind, 1512);
    EXPECT_EQ(g_title_direct_shortcut, 0);
    EXPECT_EQ(g_title_direct_button, 9);
    // The shortcuts that direct_shortcut does not name keep their defaults. By the same encoding
    // 1528 is 1000 + 528, the chord of buttons 4 and 9.
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);

    // Puts the rewind chord and the title's choice back to their defaults, so that the second
    // shortcut is judged on its own.
    host_settings_reset();
    rc.direct_shortcut = "fast_forward_toggle";
    rc.direct_shortcut_button = "a";
    apply_game_hotkey_defaults(rc);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 1001);
    EXPECT_EQ(g_title_direct_shortcut, 3);
}

TEST_F(GameConfigStart, UnknownDirectShortcutIsReportedAndIgnored)
{
    // One unknown half is enough to drop the pair: first a known shortcut with an unknown button,
    // then the reverse. The rewind chord stays at its default 1272, which is 1000 + 16 + 256, and
    // -1 records that no direct shortcut was chosen.
    const std::pair<const char *, const char *> cases[] = {{"rewind", "nosuchbutton"}, {"pause", "a"}};
    for (const auto &[name, button] : cases) {
        host_settings_reset();
        QuillfernV4::RuntimeConfig rc;
        rc.select_shortcuts = true;
        rc.direct_shortcut = name;
        rc.direct_shortcut_button = button;
        const Printed printed = capture([&rc] {
            apply_game_hotkey_defaults(rc);
            return 0;
        });
        EXPECT_EQ(printed.err, std::string("quillfern: [controller] direct_shortcut '") + name + "' / button '" +
                                   button + "' not recognised; ignored\n");
        EXPECT_EQ(g_hotkey_pad_rewind, 1272);
        EXPECT_EQ(g_title_direct_shortcut, -1);
    }
}

TEST_F(GameConfigStart, SelectShortcutsOffClearsThreeHotkeys)
{
    QuillfernV4::RuntimeConfig rc;
    rc.select_shortcuts = false;
    // The toggle gets a value of its own first, because clearing must not reach it: the three
    // shortcuts checked as 0 below go, and this 5 has to survive.
    g_hotkey_pad_fast_forward_toggle = 5;
    apply_game_hotkey_defaults(rc);
    EXPECT_EQ(g_title_select_shortcuts, 0);
    EXPECT_EQ(g_hotkey_pad_rewind, 0);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 0);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 0);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 5);
}

} // namespace
