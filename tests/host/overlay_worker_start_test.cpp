// The shell's hand-over to the pre-overlay worker: what the worker takes from game.toml, the
// command line and the program's folder; the worker run from start-up on a fake program tree; a
// failure reaching the start refusal; and whole runs of the program with and without the overlay
// tier.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_store.h"
#include "exec/overlay_loader_state.h"
#include "host/startup_phases.h"
#include "mods/host_launch_timing.h"
#include "start_config_fixture.h"

namespace {

using namespace start_config_test;

// The fixture unsets these in the test process, and the whole-program runs pass them to the child
// with no value. A variable missing from this list could leak in from the developer's shell and
// change what the worker picks.
const char *const kOverlayVariables[] = {"PSX_OVERLAY_CAPTURES",          "PSX_OVERLAY_CAPTURE_ROOT",
                                         "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                                         "PSX_OVERLAY_AUTOCOMPILE_OFF",   "PSX_OVERLAY_AUTOCOMPILE_CWD",
                                         "PSX_OVERLAY_BACKEND"};

// The game's files live in a project folder of their own, apart from the program's folder, so that
// the worker's two anchors (project root and program folder) can be told apart.
class OverlayWorkerStart : public StartConfig {
protected:
    void SetUp() override
    {
        StartConfig::SetUp();
        for (const char *name : kOverlayVariables) unsetenv(name);
        reset_overlay_tier();
        fs::create_directories(bin_);
    }

    void TearDown() override
    {
        // The join comes first: a failed ASSERT can leave a test early, and a worker still running
        // would use the fixture and the overlay state while they are being reset.
        start_.overlay_worker.join();
        reset_overlay_tier();
        StartConfig::TearDown();
    }

    // The overlay modules keep their state for the whole process. Clearing the timing ring as well
    // lets worker_timings count the records of the current test alone.
    static void reset_overlay_tier()
    {
        autocompile_reset();
        overlay_backend_reset();
        overlay_capture_reset();
        overlay_loader_reset_state();
        QuillfernV4::host_launch_timing_ring().reset();
    }

    // A game.toml in the project folder with the game id and the [runtime] keys given; "--game"
    // names it.
    fs::path write_project_game(const std::string &id, const std::string &runtime)
    {
        const fs::path path = project_ / "game.toml";
        host_test::write_file(project_ / "licenses" / "quillfern-LICENSE", "");
        // The caller's keys are appended last so that they land in the [runtime] table. The text
        // must consist of complete TOML lines; an empty text leaves the table empty.
        host_test::write_file(path, "[game]\nname = \"Test Game\"\nid = \"" + id +
                                        "\"\nexe = \"game.exe\"\nload_address = \"80010000\"\n"
                                        "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                                        "\n[davorailer]\nseeds = \"seeds.txt\"\n\n[runtime]\n" + runtime);
        start_.options.game_config_path = path.string();
        return path;
    }

    // Steps 10 and 14 as main runs them, then the join that precedes the disc choice.
    Printed start_and_join()
    {
        // The join has to stay inside capture: the worker prints from its own thread, and waiting
        // for it here is what puts its lines into the result.
        return capture([this] {
            // A config that fails to load returns its own code at once, and no worker is started.
            if (const int code = startup_load_game_config(start_); code != kStartGoesOn) return code;
            if (startup_overlay_tier_enabled(start_))
                start_.overlay_worker.start([this] { pre_overlay_worker(start_); });
            // This also runs when the tier is off and no worker was started; the join then lets
            // start-up go on. After a worker failure it returns the refusal's code, 1.
            return join_pre_overlay_worker_for_session(start_);
        });
    }

    // The launch-timing records of the worker's stage.
    static std::vector<HostLaunchTimingRecord> worker_timings()
    {
        // The buffer has as many records as the ring has slots, so the snapshot cannot be cut
        // short.
        HostLaunchTimingRecord records[QuillfernV4::HostLaunchTimingRing::kSlots];
        const u32 count = host_launch_timing_snapshot(records, QuillfernV4::HostLaunchTimingRing::kSlots, nullptr,
                                                      nullptr);
        std::vector<HostLaunchTimingRecord> worker;
        // Other start-up stages may share the ring, so the records are filtered by stage.
        for (u32 i = 0; i < count; ++i)
            if (records[i].stage == static_cast<u32>(QuillfernV4::HostLaunchStage::overlay_worker))
                worker.push_back(records[i]);
        return worker;
    }

    fs::path toolchain() const { return bin_ / "overlay_toolchain"; }

    // Initialised from dir_, which belongs to the base class and so is already constructed.
    const fs::path project_ = dir_ / "project";
};

// One row of the table below. The rows fill the fields by position, so a field added or moved here
// must be added or moved in every row.
struct InputsCase {
    const char *what;
    // The id as written in game.toml; game_id below is what the worker should make of it.
    const char *id;
    const char *runtime;
    // Expected; the program folder, the project root and the game.toml path are the same for all.
    const char *game_id;
    bool history;
    const char *persist_dir;
    std::vector<u32> native_block;
    const char *backend_request;
    // False both when the key is missing and when it is set to an empty string, so the worker need
    // not tell the two apart.
    bool gcc_command_given;
    const char *gcc_command;
    bool tcc_command_given;
    const char *tcc_command;
};

TEST_F(OverlayWorkerStart, InputsComeFromGameTomlTheCommandLineAndTheProgramsFolder)
{
    // The first id shows the cleaning: in "SLUS_000.01/../x" the dot and the four characters of
    // "/../" each become an underscore, giving "SLUS_000_01____x". The id names a folder in the
    // capture path, so separators must not survive. A hyphen is kept, and an empty id becomes
    // "UNKNOWN". The block addresses are hexadecimal strings without a prefix: "80012340" is read
    // as 0x80012340.
    const InputsCase cases[] = {
        {"every overlay key", "SLUS_000.01/../x",
         "overlay_cache = true\noverlay_backend = \"tcc\"\noverlay_autocompile_cmd = \"make gcc\"\n"
         "overlay_autocompile_cmd_tcc = \"make tcc\"\noverlay_capture_history = true\n"
         "overlay_capture_persist_dir = \"caps/history\"\noverlay_native_block = [\"80012340\", \"801F0000\"]\n",
         "SLUS_000_01____x", true, "caps/history", {0x80012340u, 0x801F0000u}, "tcc", true, "make gcc", true,
         "make tcc"},
        {"the tier alone", "SLUS-00001", "overlay_cache = true\n", "SLUS-00001", false, "", {}, "", false, "", false,
         ""},
        {"empty commands count as none", "",
         "overlay_cache = true\noverlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"\"\n", "UNKNOWN",
         false, "", {}, "", false, "", false, ""},
    };
    for (const InputsCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Both resets are needed between rows: a key left over from the first row, such as the tcc
        // request, would otherwise appear in the second, which expects an empty one.
        reset_start_state();
        start_.game = GameStartValues{};
        const fs::path game = write_project_game(c.id, c.runtime);
        ASSERT_EQ(capture([this] { return startup_load_game_config(start_); }).code, kStartGoesOn);
        ASSERT_TRUE(startup_overlay_tier_enabled(start_));
        const PreOverlayInputs in = pre_overlay_inputs(start_);
        // The program folder and the project root differ here, so swapping the two anchors would
        // be caught.
        EXPECT_EQ(in.program_dir, bin_);
        EXPECT_EQ(in.project_root, project_);
        EXPECT_EQ(in.game_toml_path, game.string());
        EXPECT_EQ(in.game_id, c.game_id);
        EXPECT_EQ(in.history, c.history);
        EXPECT_EQ(in.persist_dir, c.persist_dir);
        EXPECT_EQ(in.native_block, c.native_block);
        EXPECT_EQ(in.backend_request, c.backend_request);
        EXPECT_EQ(in.gcc_command_given, c.gcc_command_given);
        EXPECT_EQ(in.gcc_command, c.gcc_command);
        EXPECT_EQ(in.tcc_command_given, c.tcc_command_given);
        EXPECT_EQ(in.tcc_command, c.tcc_command);
        EXPECT_EQ(in.config_hash, start_.game.codegen_hash);
        // Without this check the comparison above would also pass if both hashes had been left at
        // zero.
        EXPECT_NE(in.config_hash, 0u);
    }
}

TEST_F(OverlayWorkerStart, TheWorkerPreparesCaptureLoaderAndCompilerFromTheStartValues)
{
    // The root is relative and is expected to resolve under dir_; the store then sits in a
    // subfolder named after the game id.
    host_test::write_file(dir_ / ".quillfern.env", "PSX_OVERLAY_CAPTURE_ROOT=captures\n");
    // With a gcc command and gcc on PATH the auto rule would take gcc: the request decides.
    write_project_game("SLUS-00001", "overlay_cache = true\noverlay_backend = \"tcc\"\n"
                                     "overlay_autocompile_cmd = \"true gcc\"\noverlay_autocompile_cmd_tcc = \"true tcc\"\n");
    const Printed printed = start_and_join();
    ASSERT_EQ(printed.code, kStartGoesOn) << printed.err;

    // The store follows the capture root, while the cache stays in the program's folder.
    const fs::path store = dir_ / "captures" / "SLUS-00001" / "overlay_captures.json";
    const fs::path cache = bin_ / "cache";
    EXPECT_STREQ(overlay_capture_path(), store.c_str());
    EXPECT_STREQ(overlay_loader_cache_dir(), cache.c_str());
    EXPECT_STREQ(overlay_loader_game_id(), "SLUS-00001");
    EXPECT_EQ(overlay_loader_config_hash(), start_.game.codegen_hash);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
    EXPECT_EQ(autocompile_configured(), 1);
    // The command follows the chosen backend, so the gcc one is left unused. Both commands begin
    // with the shell's "true", which does nothing and succeeds, so running one would be harmless.
    EXPECT_STREQ(autocompile_command(), "true tcc");
    // Both lines are searched for as one string, which also fixes their order and that nothing is
    // printed between them.
    EXPECT_NE(printed.out.find("quillfern: additive overlay capture store = " + store.string() + " (+ .d history)\n"
                               "quillfern: overlay autocompile enabled (tcc); cache=" + cache.string() +
                               "; captures=" + store.string() + "\n"),
              std::string::npos)
        << printed.out;
    const std::vector<HostLaunchTimingRecord> timings = worker_timings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].ok, 1u);
}

TEST_F(OverlayWorkerStart, AMissingBundledCompilerRefusesTheStart)
{
    // compiler.txt names the compiler relative to the toolchain folder. bin/gcc is deliberately
    // not created, so the worker finds a toolchain whose compiler is missing.
    host_test::write_file(toolchain() / "compiler.txt", "bin/gcc\n");
    write_project_game("SLUS-00001", "overlay_cache = true\n");
    const Printed printed = start_and_join();
    EXPECT_EQ(printed.code, 1);
    const std::string why = "bundled overlay compiler is missing: " + (toolchain() / "bin/gcc").string();
    EXPECT_NE(printed.err.find("quillfern: overlay cache init failed: " + why + "\n"), std::string::npos) << printed.err;
    // The failure happens on the worker's thread; the refusal recorded here shows that it reached
    // start-up through the join.
    EXPECT_STREQ(psx_start_refusal_kind(), "overlay_cache");
    const std::vector<HostLaunchTimingRecord> timings = worker_timings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].ok, 0u) << "the stage is timed but not marked successful";
}

TEST_F(OverlayWorkerStart, WithoutTheOverlayTierNoWorkerStarts)
{
    // A backend is requested although the tier is off, to show that the request alone has no
    // effect: the active backend stays on auto.
    write_project_game("SLUS-00001", "overlay_cache = false\noverlay_backend = \"tcc\"\n");
    const Printed printed = start_and_join();
    EXPECT_EQ(printed.code, kStartGoesOn);
    EXPECT_FALSE(start_.overlay_worker.started());
    EXPECT_EQ(printed.out.find("overlay capture store"), std::string::npos) << printed.out;
    // Still empty, as the reset in SetUp left it, because no worker ran to set the folder.
    EXPECT_STREQ(overlay_loader_cache_dir(), "");
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_AUTO);
    EXPECT_TRUE(worker_timings().empty());
}

// ---- Whole runs of the program ----

class OverlayWorkerProgram : public ::testing::Test {
protected:
    void SetUp() override { entry_test::place_program(program_); }

    // Runs the real program as a child process with the given [runtime] keys. No disc is passed,
    // so a run that gets past the overlay join ends with the no_disc refusal.
    entry_test::RunResult run_with_game(const std::string &runtime)
    {
        entry_test::write_game_toml(game_, "\n[runtime]\n" + runtime);
        entry_test::EnvList env;
        // An entry without a value stands for a variable that the child must not see.
        for (const char *name : kOverlayVariables) env.emplace_back(name, std::nullopt);
        return entry_test::run_program(program_, {"--headless", "--game", game_.string()}, scratch_.path(), env,
                                       scratch_.path());
    }

    // Must be declared before the paths below, which are built from it: members are initialised in
    // order of declaration.
    host_test::TempDir scratch_;
    const fs::path bin_ = scratch_ / "bin";
    const fs::path program_ = bin_ / "Cobalt_Rails_Davorailed";
    const fs::path game_ = scratch_ / "game" / "game.toml";
};

TEST_F(OverlayWorkerProgram, TheWorkersLinesAndThenTheStartGoesOnToTheDiscChoice)
{
    const entry_test::RunResult result =
        run_with_game("overlay_cache = true\noverlay_backend = \"tcc\"\noverlay_autocompile_cmd = \"true gcc\"\n"
                      "overlay_autocompile_cmd_tcc = \"true tcc\"\n");
    // Status 1 is expected even though the worker succeeds; the no_disc refusal is the sign that
    // start-up went on past the join.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("quillfern: start refused (no_disc)\n"), std::string::npos) << result.err;
    // With no capture root set, the store lies directly in the program's folder, with no subfolder
    // for the game id.
    const fs::path store = bin_ / "overlay_captures.json";
    EXPECT_NE(result.out.find("quillfern: additive overlay capture store = " + store.string() + " (+ .d history)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("quillfern: overlay autocompile enabled (tcc); cache=" + (bin_ / "cache").string() +
                              "; captures=" + store.string() + "\n"),
              std::string::npos)
        << result.out;
}

TEST_F(OverlayWorkerProgram, AMissingBundledCompilerEndsTheRunWithTheOverlayCacheRefusal)
{
    host_test::write_file(bin_ / "overlay_toolchain" / "compiler.txt", "bin/gcc\n");
    const entry_test::RunResult result = run_with_game("overlay_cache = true\n");
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string why =
        "bundled overlay compiler is missing: " + (bin_ / "overlay_toolchain" / "bin/gcc").string();
    // The reason and the refusal are matched as one string, so they must be neighbouring lines in
    // this order.
    EXPECT_NE(result.err.find("quillfern: overlay cache init failed: " + why + "\n"
                              "quillfern: start refused (overlay_cache)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("no_disc"), std::string::npos) << "the run ends at the join";
}

TEST_F(OverlayWorkerProgram, WithoutTheOverlayTierTheRunSaysNothingOfIt)
{
    // The same broken toolchain that ends the run above. With the tier off it must go unnoticed,
    // and the run gets as far as the missing disc.
    host_test::write_file(bin_ / "overlay_toolchain" / "compiler.txt", "bin/gcc\n");
    const entry_test::RunResult result = run_with_game("overlay_cache = false\n");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("quillfern: start refused (no_disc)\n"), std::string::npos) << result.err;
    // Both streams are searched, since the worker's progress goes to stdout and its failure to
    // stderr.
    for (const std::string &text : {result.out, result.err}) {
        EXPECT_EQ(text.find("overlay capture"), std::string::npos) << text;
        EXPECT_EQ(text.find("overlay autocompile"), std::string::npos) << text;
        EXPECT_EQ(text.find("overlay cache init"), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(bin_ / "overlay_captures.json"));
}

} // namespace
