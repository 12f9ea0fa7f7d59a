// The program itself, run as a child process: the lines at entry, buffering of its output, the
// regional dispatcher's first word, the mod plug-in audit mode and the boot-timing marks.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"

namespace fs = std::filesystem;

namespace {

using entry_test::run_program;
using entry_test::RunResult;
using host_test::TempDir;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The labels of the boot-timing lines, in order; every line must have the mark's format.
std::vector<std::string> boot_marks(const std::string &err)
{
    static const std::regex mark(R"(\[boot-timing\] \+[ 0-9]{4,}\.[0-9] ms  total [ 0-9]{4,}\.[0-9] ms  (.*))");
    std::vector<std::string> labels;
    for (const std::string &line : lines_of(err)) {
        if (line.rfind("[boot-timing]", 0) != 0) continue;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, mark)) << line;
        labels.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return labels;
}

// The built-in plug-ins the product links, as the audit lists them when no manifest declares them.
std::string undeclared_builtins()
{
    std::string lines;
    for (const char *id : {"psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.crt-filter", "psx.enhanced-audio",
                           "psx.fast-loading", "psx.hd-textures", "psx.image-filtering", "psx.internal-resolution",
                           "psx.pgxp", "psx.rewind"})
        lines += std::string("  UNDECLARED (can never run): ") + id + "\n";
    return lines;
}

class ProgramEntry : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string> &args, const entry_test::EnvList &env = {})
    {
        return run_program(entry_test::runtime_program(), args, scratch_.path(), env, scratch_.path());
    }

    // The program in a folder of its own, for a start that must find no BIOS: the settings other
    // tests' runs leave beside the built program may name one.
    RunResult run_alone(const std::vector<std::string> &args, const entry_test::EnvList &env = {})
    {
        const fs::path program = scratch_.path() / "alone" / "game";
        if (!fs::exists(program)) entry_test::place_program(program);
        return run_program(program, args, scratch_.path(), env, scratch_.path());
    }

    TempDir scratch_;
};

TEST_F(ProgramEntry, StandardErrorStartsWithEntryAndIdentity)
{
    const RunResult first = run({"--headless"});
    const std::vector<std::string> lines = lines_of(first.err);
    ASSERT_GE(lines.size(), 2u) << first.err;
    EXPECT_EQ(lines[0], "quillfern: main() entered");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("quillfern: execution=ENHANCED identity=[0-9a-f]{64}")))
        << lines[1];

    // The identity is the build's: the same in every run.
    const RunResult second = run({"--no-launcher"});
    ASSERT_GE(lines_of(second.err).size(), 2u);
    EXPECT_EQ(lines_of(second.err)[1], lines[1]);
}

TEST_F(ProgramEntry, OutputIsLineBufferedWhenRedirectedToFiles)
{
    // The preloaded library ends the process before the C library flushes its streams: only lines
    // that were written out as they ended can be in the files.
    const RunResult result = run({"--audit-mod-plugins", "nowhere"}, {{"LD_PRELOAD", PSX_EXIT_WITHOUT_FLUSH}});
    EXPECT_EQ(result.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n"
                          "  manifest error: nowhere: not a directory\n" +
                              undeclared_builtins() + "mod plugin audit: FAIL\n");
    EXPECT_EQ(result.err.rfind("quillfern: main() entered\n", 0), 0u) << result.err;

    const RunResult positional = run({"--headless", "a.bin", "b.bin"}, {{"LD_PRELOAD", PSX_EXIT_WITHOUT_FLUSH}});
    EXPECT_NE(positional.err.find("quillfern: unexpected argument after the BIOS: b.bin (see --help)\n"),
              std::string::npos)
        << positional.err;
}

// Without roots the audit reads the program's own mods folder (the built program's is in
// mods_audit_program_tests): a copy of the program in a folder without mods says where it looked.
TEST_F(ProgramEntry, AuditAloneAuditsTheProgramsOwnModsFolder)
{
    const fs::path program = scratch_.path() / "bin" / "game";
    entry_test::place_program(program);
    const RunResult bare = run_program(program, {"--audit-mod-plugins"}, scratch_.path());
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n"
                        "  manifest error: " + (scratch_.path() / "bin" / "mods" / "bundled").string() +
                            ": not a directory\n" + undeclared_builtins() + "mod plugin audit: FAIL\n");

    // The player's installed packages count as well.
    fs::create_directories(scratch_.path() / "bin" / "mods");
    fs::copy(PSX_BUNDLED_MODS_DIR, scratch_.path() / "bin" / "mods" / "bundled", fs::copy_options::recursive);
    host_test::write_file(scratch_.path() / "bin" / "mods" / "installed" / "extra" / "1.0.0" / "manifest.toml",
                          "format_version = 10\nid = \"extra\"\nversion = \"1.0.0\"\nname = \"Extra\"\n\n"
                          "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n\n"
                          "[[plugin]]\nfeature = \"f\"\nid = \"extra.plugin\"\n");
    const RunResult both = run_program(program, {"--audit-mod-plugins"}, scratch_.path());
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "mod plugin audit: 12 manifest(s), 12 declared id(s), 11 registered id(s)\n"
                        "mod plugin audit: PASS\n");
}

TEST_F(ProgramEntry, AuditTakesRootsUpToTheNextOption)
{
    const RunResult result = run({"--audit-mod-plugins", "a", "b", "--headless", "c"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n"
                          "  manifest error: a: not a directory\n"
                          "  manifest error: b: not a directory\n" +
                              undeclared_builtins() + "mod plugin audit: FAIL\n");
}

TEST_F(ProgramEntry, AuditOfACleanRootPassesAndNothingElseRuns)
{
    fs::create_directories(scratch_ / "mods");
    const RunResult result = run({"--audit-mod-plugins", (scratch_ / "mods").string(), PSX_BUNDLED_MODS_DIR},
                                 {{"PSX_LAUNCHER_BOOT_TIMING", "1"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "mod plugin audit: 11 manifest(s), 11 declared id(s), 11 registered id(s)\n"
                          "mod plugin audit: PASS\n");
    EXPECT_EQ(boot_marks(result.err), std::vector<std::string>{"host:main_enter"});
}

TEST_F(ProgramEntry, BootTimingMarksWithoutLauncher)
{
    const std::vector<std::string> expected = {"host:main_enter", "host:crash_handlers", "host:game_config_done",
                                               "host:pre_overlay_worker"};
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--no-launcher"}, std::vector<std::string>{"--headless"}}) {
        // No BIOS is given, so the start is refused at the BIOS choice; without a display its
        // prompt opens no box.
        const RunResult result = run_alone(args, {{"PSX_LAUNCHER_BOOT_TIMING", "1"}, {"DISPLAY", std::nullopt},
                                                  {"WAYLAND_DISPLAY", std::nullopt}});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("quillfern: start refused (no_bios)\n"), std::string::npos) << result.err;
        EXPECT_EQ(boot_marks(result.err), expected) << result.err;
    }
    const RunResult quiet = run_alone({"--headless"});
    EXPECT_TRUE(boot_marks(quiet.err).empty()) << quiet.err;
}

TEST_F(ProgramEntry, LauncherWindowFailureGoesOnLikeNoLauncher)
{
    // SDL's dummy video driver has no OpenGL, so the launcher window cannot open: the launcher's
    // own marks stop at the platform's start, and the start goes on to the same disc and BIOS
    // prompts as without it. A display is named (one nobody serves: the dummy driver never asks),
    // since a start without one does not try the launcher at all.
    const std::vector<std::string> expected = {
        "host:main_enter",         "host:crash_handlers",     "host:game_config_done",
        "host:pre_overlay_worker", "host:before_sdl_init",    "host:after_sdl_init",
        "host:setup_checks_done",  "host:before_run_window",  "tvui:run_window:enter",
        "tvui:platform_open:begin", "host:after_run_window"};
    const entry_test::EnvList env = {{"PSX_LAUNCHER_BOOT_TIMING", "1"}, {"SDL_VIDEODRIVER", "dummy"},
                                     {"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", std::nullopt}};
    const RunResult launched = run_alone({}, env);
    const RunResult without = run_alone({"--no-launcher"}, env);
    EXPECT_EQ(boot_marks(launched.err), expected) << launched.err;
    EXPECT_EQ(launched.status, without.status);
    EXPECT_NE(launched.err.find("quillfern: start refused (no_bios)\n"), std::string::npos) << launched.err;
    EXPECT_EQ(launched.out, without.out);
}

TEST_F(ProgramEntry, LauncherDiscCheckWithoutDiscOrGameToml)
{
    const RunResult result = run({"--launcher-disc-check"});
    EXPECT_EQ(result.status, 1);
    // The BIOS phase line of a run that never reached a game follows at exit.
    EXPECT_EQ(result.out, "launcher-disc-check expected= serial= verdict=0 iso=0 handoff=0 crc_required=0 config=\n"
                          "quillfern: bios phase: end=exit_no_game_entry frame=0 disp_interp=0 kernel=0 shell=0 "
                          "shell_tail=0 other=0 shell_pcs=0 shell_rom=none\n");
}

TEST_F(ProgramEntry, ConfigurationFailuresEndTheRunWithTheirCodes)
{
    const fs::path broken = scratch_ / "broken" / "game.toml";
    host_test::write_file(broken, "[game\n");
    const RunResult unreadable = run({"--headless", "--game", broken.string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("quillfern: failed to load --game " + broken.string() + ": "), std::string::npos)
        << unreadable.err;
    EXPECT_EQ(unreadable.err.find("start refused"), std::string::npos) << unreadable.err;

    const fs::path game = scratch_ / "game" / "game.toml";
    entry_test::write_game_toml(game);
    const RunResult relocation = run({"--headless", "--game", game.string()}, {{"PSX_TAS_RESUME_DISC_RELOCATION", ""}});
    EXPECT_EQ(relocation.status, 2);
    EXPECT_NE(relocation.err.find("tas-stateio: disc resource relocation rejected\n"), std::string::npos)
        << relocation.err;

    host_test::write_file(scratch_ / "file", "");
    const RunResult memcard = run({"--headless", "--memcard-dir", (scratch_ / "file" / "cards").string()});
    EXPECT_EQ(memcard.status, 1);
    EXPECT_NE(memcard.err.find("quillfern: start refused (memcard_dir)\n"), std::string::npos) << memcard.err;

    // A game.toml without any disc to hand ends at the disc choice.
    const RunResult loaded = run({"--headless", "--game", game.string()});
    EXPECT_EQ(loaded.status, 1) << loaded.err;
    EXPECT_NE(loaded.err.find("quillfern: start refused (no_disc)\n"), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.out.find("quillfern: loaded game config " + game.string() + " (Test Game, SLUS-00001)\n"),
              std::string::npos)
        << loaded.out;
}

class RegionalProgram : public ProgramEntry {
protected:
    void SetUp() override
    {
        entry_test::place_program(program_);
        ASSERT_TRUE(entry_test::make_iso(disc_, "SLES_123.45"));
    }

    void write_catalog(const std::string &backend)
    {
        host_test::write_file(pkg_ / "regional-launch.toml",
                              "[[profile]]\nid = \"SLES-12345\"\nsha256 = \"" + entry_test::sha256sum(disc_) +
                                  "\"\nsize = " + std::to_string(fs::file_size(disc_)) + "\nbackend = \"" + backend +
                                  "\"\n");
    }

    RunResult run_packaged(const std::vector<std::string> &args)
    {
        return run_program(program_, args, scratch_.path(), {}, scratch_.path());
    }

    const fs::path pkg_ = scratch_ / "pkg";
    const fs::path program_ = pkg_ / "bin" / "Cobalt_Rails_Davorailed";
    const fs::path disc_ = scratch_ / "disc.iso";
};

TEST_F(RegionalProgram, DispatcherEndsTheRunBeforeEntry)
{
    write_catalog("bin/Cobalt_Rails_Davorailed");
    const RunResult probe = run_packaged({"--regional-probe", "--disc", disc_.string()});
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "regional profile=SLES-12345 backend=Cobalt_Rails_Davorailed\n");
    EXPECT_EQ(probe.err, "");

    const RunResult entered = run_packaged({"--regional-exec-probe", "--disc", disc_.string()});
    EXPECT_EQ(entered.status, 0);
    EXPECT_EQ(entered.out, "regional entered=SLES-12345\n");

    const RunResult no_disc = run_packaged({"--regional-probe"});
    EXPECT_EQ(no_disc.status, 1);
    EXPECT_EQ(no_disc.out, "");
    EXPECT_EQ(no_disc.err, "");
}

TEST_F(RegionalProgram, UndeclaredExecutableEndsTheRun)
{
    write_catalog("bin/other_backend");
    const RunResult result = run_packaged({"--headless"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "regional launcher: Executable not declared in regional catalog\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(RegionalProgram, OwnDiscGoesOnToTheNormalStart)
{
    write_catalog("bin/Cobalt_Rails_Davorailed");
    entry_test::write_game_toml(pkg_ / "bin" / "game.toml");
    // The normal start reaches the disc choice, which checks the disc against game.toml's serial.
    const RunResult result = run_packaged({"--headless", "--disc", disc_.string()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("quillfern: start refused (wrong_disc)\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("quillfern: main() entered\n", 0), 0u) << result.err;
    EXPECT_TRUE(fs::is_regular_file(pkg_ / "europe-selection.toml"));
}

} // namespace
