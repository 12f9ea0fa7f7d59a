// The setup host's hook-up to the launcher on a fixture project named by the game's project-root
// variable: the fields it fills with and without a build folder, forced setup and the generate
// stamp, the loop-breaker note, the disc roster read from game.toml and the refused-disc check.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_host_fixture.h"
#include "host/start_refusal.h"
#include "launcher/quillfern_codegen_host_apply.h"
#include "launcher/quillfern_codegen_host_rebuild.h"
#include "launcher/quillfern_codegen_host_toolchain.h"

namespace {

using namespace setup_host_test;

// Calls quillfern_codegen_host_apply and the functions behind it, then checks the game info, the
// globals and the stderr text they leave. The Apply fixture names its project through environment
// variables and gives the game a disc check of its own, inner_verify. Applying saves that check in
// g_inner_disc_verify and puts host_disc_verify in its place, which calls it and then compares the
// disc with the refused one. The roster, the refused disc and the saved check are process-wide, so
// they have to be reset between tests.
int s_inner_calls = 0;
// What inner_verify returns: 1 plays a check that accepts the disc, 0 one that rejects it.
int s_inner_answer = 1;

// Answers alike for every path. The result is filled in even when the answer is 0, so a rejection
// shows only in the return value. The verdict of 1 set here is what host_disc_verify replaces with
// 3 for a refused disc.
int inner_verify(const char *, TalvikLauncherCDiscVerify *out)
{
    ++s_inner_calls;
    if (out != nullptr) {
        std::snprintf(out->serial, sizeof out->serial, "SLUS-09017");
        std::snprintf(out->expected_serial, sizeof out->expected_serial, "SLUS-09017");
        out->verdict = 1;
        out->track_count = 2;
    }
    return s_inner_answer;
}

// The whole text expected when the game's dispatch source exists but the BIOS backends do not. The
// file named after "contains:" is the one the test writes, so the two have to change together.
constexpr const char *kBackendNote =
    "A Generate completed here recently, yet the launcher still cannot find the BIOS backends under "
    "quillfern/generated/. generated/ contains: SLUS_090.17_dispatch.c. Running Generate again will very likely "
    "loop — Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS to work "
    "from. Select the PlayStation BIOS dump this port requires (named in the README; it must be exactly 512 KB) in "
    "the launcher, then run Generate again.";

// Adds to the base fixture the three environment variables that kGameConfig names and a game info
// for the call to fill.
class Apply : public SetupHost {
protected:
    void SetUp() override
    {
        // Runs first because it clears the host's globals and writes the project that the
        // variables below point to.
        SetupHost::SetUp();
        set("COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string());
        set("COBALT_RAILS_TALVIK_BUILD_DIR", "");
        set("COBALT_RAILS_TALVIK_FORCE_SETUP", "");
        g_inner_disc_verify = nullptr;
        s_inner_calls = 0;
        s_inner_answer = 1;
        // Starts from null and zero, so a field that a test expects to be empty was really left
        // alone by the call.
        game_ = {};
        game_.disc_verify = inner_verify;
    }
    void TearDown() override
    {
        g_inner_disc_verify = nullptr;
        psx_start_note_launcher("disc", nullptr);
        SetupHost::TearDown();
    }
    // Writes the current Unix time minus age, in seconds, so a positive age lies in the past. At
    // time 1000, stamp(60) writes 940 and stamp(-60) writes 1060, a stamp from the future.
    void stamp(long long age)
    {
        host_test::write_file(root_ / ".quillfern_last_generate",
                              std::to_string(static_cast<long long>(std::time(nullptr)) - age) + "\n");
    }
    // Loads the given text as game.toml and returns the disc paths found. On the way it checks
    // that entries are numbered from 1 without gaps and carry no label. The paths are copied into
    // strings, so the next load cannot change a list already returned.
    std::vector<std::string> roster(const std::string &toml)
    {
        host_test::write_file(root_ / "game.toml", toml);
        // The loader takes the file's path from this global, so it has to be set before the call.
        std::snprintf(g_game_toml, sizeof g_game_toml, "%s", (root_ / "game.toml").c_str());
        load_game_toml_disc_roster();
        std::vector<std::string> paths;
        for (int i = 0; i < g_num_discs; ++i) {
            EXPECT_EQ(g_disc_roster[i].number, i + 1);
            EXPECT_EQ(g_disc_roster[i].label, nullptr);
            paths.emplace_back(g_disc_roster[i].default_path);
        }
        return paths;
    }
    std::string launcher_status()
    {
        char json[2048];
        psx_start_launcher_status_json(json, sizeof json);
        return json;
    }

    TalvikLauncherCGameInfo game_;
};

// With all sources present, setup is neither forced nor required, yet Generate and rebuild are
// still offered. The ten-second-old stamp is removed, since a complete project has no loop to warn
// about.
TEST_F(Apply, ACompleteProjectGetsEveryFieldAndLosesItsStamp)
{
    generate_sources();
    stamp(10);
    EXPECT_EQ(quillfern_codegen_host_apply(&game_, &kGameConfig), 0);
    EXPECT_EQ(g_ready, 1);
    EXPECT_EQ(game_.setup_host, 1);
    EXPECT_EQ(game_.setup_forced, 0);
    EXPECT_EQ(game_.generate_required, 0);
    EXPECT_EQ(game_.persist_setup, host_persist_setup);
    EXPECT_EQ(game_.persist_ctx, nullptr);
    // The fixture's game.toml has only an empty [game] section, so the disc-set fields stay null
    // and zero.
    EXPECT_EQ(game_.discs, nullptr);
    EXPECT_EQ(game_.disc_count, 0);
    EXPECT_EQ(game_.persist_setup_discs, nullptr);
    EXPECT_EQ(game_.disc_verify, host_disc_verify);
    EXPECT_EQ(g_inner_disc_verify, inner_verify);
    EXPECT_EQ(game_.generate_offered, 1);
    EXPECT_STREQ(game_.generate_title, "Generate BIOS + game C & rebuild");
    EXPECT_STREQ(game_.generate_running_text, "Generating BIOS + game sources…");
    EXPECT_STREQ(game_.generate_done_text, "Sources ready — building…");
    EXPECT_EQ(game_.prepare_generate, host_prepare_generate);
    EXPECT_STREQ(game_.generate_button_text, "Generate & rebuild…");
    EXPECT_STREQ(game_.generate_note, "Uses your disc with the local quillfern SDK to regenerate generated/, then runs "
                                      "cmake --build and restarts.");
    EXPECT_EQ(game_.rebuild, host_rebuild_game);
    EXPECT_EQ(game_.rebuild_offered, 1);
    EXPECT_EQ(game_.rebuild_restarts, 1);
    EXPECT_STREQ(game_.rebuild_running_text, "Building…");
    EXPECT_STREQ(game_.rebuild_done_text, "Build complete — restarting…");
    EXPECT_EQ(game_.pgo_optimize, host_pgo_optimize);
    EXPECT_STREQ(game_.pgo_running_text, "Optimizing FMV (instrument → train → rebuild)…");
    EXPECT_STREQ(game_.pgo_done_text, "FMV optimize complete — restarting…");
    EXPECT_EQ(game_.toolchain_flow, 1);
    EXPECT_EQ(game_.toolchain_is_ready, host_toolchain_is_ready);
    EXPECT_EQ(game_.toolchain_ensure, host_ensure_toolchain_with_progress);
    EXPECT_EQ(game_.toolchain_update_available, host_toolchain_update_available);
    EXPECT_EQ(game_.toolchain_repair_note, host_toolchain_repair_note);
    EXPECT_EQ(game_.fmv_timing, nullptr);
    EXPECT_FALSE(fs::exists(root_ / ".quillfern_last_generate"));

    // Applying again wraps the game's check once.
    EXPECT_EQ(quillfern_codegen_host_apply(&game_, &kGameConfig), 0);
    EXPECT_EQ(game_.disc_verify, host_disc_verify);
    // If the second call saved host_disc_verify as the inner check, that function would call
    // itself without end.
    EXPECT_EQ(g_inner_disc_verify, inner_verify);
}

// A build folder name of 1200 characters cannot be resolved. Generate then stays on offer with
// texts that ask for a manual rebuild, while the rebuild, FMV optimize and toolchain fields, which
// need a build folder, stay empty.
TEST_F(Apply, WithoutABuildFolderOnlySourcesAreOffered)
{
    generate_sources();
    set("COBALT_RAILS_TALVIK_BUILD_DIR", std::string(1200, 'b'));
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    EXPECT_EQ(game_.generate_offered, 1);
    EXPECT_STREQ(game_.generate_button_text, "Generate sources…");
    EXPECT_STREQ(game_.generate_note, "Regenerates generated/ with the local quillfern SDK. Build dir could not be "
                                      "resolved — rebuild manually, then relaunch.");
    EXPECT_STREQ(game_.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
    EXPECT_EQ(game_.rebuild, nullptr);
    EXPECT_EQ(game_.rebuild_offered, 0);
    EXPECT_EQ(game_.pgo_optimize, nullptr);
    EXPECT_EQ(game_.toolchain_flow, 0);

    // An empty help text is not the same as none: it replaces the built-in note, whereas the null
    // in kGameConfig lets the built-in one through.
    CodegenHostConfig helped = kGameConfig;
    helped.help_no_build_dir = "";
    // Cleared so that the note left by the first call cannot pass for the second call's result.
    game_ = {};
    quillfern_codegen_host_apply(&game_, &helped);
    EXPECT_STREQ(game_.generate_note, "");
}

// The sources are complete here, so the variable alone turns on setup_forced and
// generate_required. Under forced setup the stamp stays, unlike in the plain case above. The value
// "0" counts as off, just like an empty one.
TEST_F(Apply, ForcedSetupKeepsTheStampAndMissingProjectsOnlySetTheFlags)
{
    generate_sources();
    stamp(10);
    set("COBALT_RAILS_TALVIK_FORCE_SETUP", "1");
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    EXPECT_EQ(game_.setup_forced, 1);
    EXPECT_EQ(game_.generate_required, 1);
    EXPECT_TRUE(fs::exists(root_ / ".quillfern_last_generate"));

    set("COBALT_RAILS_TALVIK_FORCE_SETUP", "0");
    game_ = {};
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    EXPECT_EQ(game_.setup_forced, 0);

    // Without game.toml nothing is offered and no flag is set.
    fs::remove(root_ / "game.toml");
    set("COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string());
    game_ = {};
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    // This flag is 1 even when no project was found. It is g_ready at 0 that tells the two cases
    // apart.
    EXPECT_EQ(game_.setup_host, 1);
    EXPECT_EQ(game_.generate_offered, 0);
    EXPECT_EQ(game_.setup_forced, 0);
    EXPECT_EQ(g_ready, 0);
}

// Only the game's dispatch source exists, so setup is forced by the missing backends although the
// variable is empty. Together with a stamp one minute old this means a Generate ran and did not
// help, which is when the note replaces the usual text.
TEST_F(Apply, AFreshStampWithSourcesStillMissingGivesTheLoopBreakerNote)
{
    host_test::write_file(root_ / "generated" / "SLUS_090.17_dispatch.c", "");
    stamp(60);
    // The note also goes to stderr with a prefix, so the stream is captured both to check it and
    // to keep it out of the test's output.
    testing::internal::CaptureStderr();
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(game_.setup_forced, 1);
    EXPECT_EQ(game_.generate_required, 1);
    EXPECT_STREQ(game_.generate_note, kBackendNote);
    EXPECT_NE(err.find(std::string("quillfern-codegen: ") + kBackendNote + "\n"), std::string::npos);
    // The stamp survives as long as sources are missing, so the next start can give the note
    // again.
    EXPECT_TRUE(fs::exists(root_ / ".quillfern_last_generate"));

    // Forced setup asks for no note.
    set("COBALT_RAILS_TALVIK_FORCE_SETUP", "yes");
    game_ = {};
    testing::internal::CaptureStderr();
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(game_.generate_note, "Uses your disc with the local quillfern SDK to regenerate generated/, then runs "
                                      "cmake --build and restarts.");
}

// The note is given for ages from the present up to 21600 seconds, which is six hours. One second
// more is too old, and a stamp 60 seconds in the future is refused as well.
TEST_F(Apply, TheNoteNeedsARecentPastStampAndNamesWhatIsMissing)
{
    testing::internal::CaptureStderr();
    for (long long age : {21601LL, -60LL}) {
        stamp(age);
        EXPECT_EQ(host_loop_breaker_note(), nullptr) << age;
    }
    host_test::write_file(root_ / ".quillfern_last_generate", "0\n");
    EXPECT_EQ(host_loop_breaker_note(), nullptr);
    stamp(21600);
    // Checked with ASSERT because building a std::string from a null pointer is undefined
    // behavior.
    ASSERT_NE(host_loop_breaker_note(), nullptr);
    EXPECT_EQ(std::string(host_loop_breaker_note()),
              "A Generate completed here recently, yet the launcher still cannot find "
              "generated/SLUS_090.17_dispatch.c and the BIOS backends under quillfern/generated/. generated/ contains: "
              "no *_dispatch.c at all. Running Generate again will very likely loop — please report this to the port "
              "maintainer: the project's boot-EXE names disagree.");
    host_test::write_file(root_ / "generated" / "SLUS_093.42_dispatch.c", "");
    // A name that is only the suffix, with nothing before it, is not listed: the text expected
    // below names just the SLUS_093.42 file.
    host_test::write_file(root_ / "generated" / "_dispatch.c", "");
    generate_sources();
    // Everything but the game's own dispatch source is now in place, so the note has to name that
    // file and leave the backends out.
    fs::remove(root_ / "generated" / "SLUS_090.17_dispatch.c");
    ASSERT_NE(host_loop_breaker_note(), nullptr);
    EXPECT_NE(std::string(g_loop_breaker_note)
                  .find("cannot find generated/SLUS_090.17_dispatch.c. generated/ contains: SLUS_093.42_dispatch.c. "),
              std::string::npos)
        << g_loop_breaker_note;
    generate_sources();
    // The stamp is still recent, but with nothing missing there is no note.
    EXPECT_EQ(host_loop_breaker_note(), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(Apply, TheRosterComesFromTheGameSectionsDiscsArray)
{
    const std::string root = root_.string();
    struct Case {
        const char *name;
        std::string toml;
        std::vector<std::string> paths;
    };
    // The rows show how the array is read. Quoted text is taken as it stands, so a doubled
    // backslash stays doubled. A path starting with a slash, a backslash or a drive letter is
    // kept, and others are joined to the project root. A single disc gives an empty roster. A
    // quote left open loses only that entry, and reading goes on with the next line. The long
    // row's path has 1024 characters and is skipped without ending the list.
    const Case cases[] = {
        {"array over several lines",
         "# top\n[game]\nname = \"x\"\n  discs = [\n  \"/d/one.bin\", # first\n\t\"C:\\\\two.bin\"\n]\n\"/d/after.bin\"\n",
         {"/d/one.bin", "C:\\\\two.bin"}},
        {"one disc", "[game]\ndiscs = [\"/d/one.bin\"]\n", {}},
        {"relative paths", "[game]\ndiscs=[\"one.bin\", \"sub/two.bin\", \"\\\\share\\\\three.bin\"]\n",
         {root + "/one.bin", root + "/sub/two.bin", "\\\\share\\\\three.bin"}},
        {"sub-table closes the section", "[game]\n[game.extra]\ndiscs = [\"/a\", \"/b\"]\n", {}},
        {"other section", "[other]\ndiscs = [\"/a\", \"/b\"]\n[game]\nname = \"x\"\n", {}},
        {"open path dropped", "[game]\ndiscs = [\"/a\", \"/b\n\"/c\"]\n", {"/a", "/c"}},
        {"discsx is another key", "[game]\ndiscsx = [\"/a\", \"/b\"]\n", {}},
        {"at most eight",
         "[game]\ndiscs = [\"/1\",\"/2\",\"/3\",\"/4\",\"/5\",\"/6\",\"/7\",\"/8\",\"/9\"]\n",
         {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}},
        {"too long a path skipped", "[game]\ndiscs = [\"/" + std::string(1023, 'x') + "\", \"/a\", \"/b\"]\n",
         {"/a", "/b"}},
    };
    for (const Case &c : cases) EXPECT_EQ(roster(c.toml), c.paths) << c.name;

    // The last row left two discs in the roster, so a count of 0 shows that a load without a path
    // empties it.
    g_game_toml[0] = '\0';
    load_game_toml_disc_roster();
    EXPECT_EQ(g_num_discs, 0);
}

// Two relative paths are enough for the roster to be filled, and with it comes the callback that
// stores a whole disc set.
TEST_F(Apply, AMultiDiscGameGetsItsRosterAndTheDiscSetCallback)
{
    generate_sources();
    host_test::write_file(root_ / "game.toml", "[game]\ndiscs = [\"disc1.bin\", \"disc2.bin\"]\n");
    quillfern_codegen_host_apply(&game_, &kGameConfig);
    ASSERT_EQ(game_.disc_count, 2);
    // The game info points at the global array itself, so a later roster load changes what it
    // shows.
    EXPECT_EQ(game_.discs, g_disc_roster);
    EXPECT_EQ(game_.persist_setup_discs, host_persist_setup_discs);
    EXPECT_EQ(std::string(game_.discs[1].default_path), (root_ / "disc2.bin").string());
}

// Backslashes and slashes compare as equal, so both spellings name the same disc. The call still
// returns the inner check's 1, and only the verdict becomes 3. A different disc that passes the
// inner check clears the memory, while a rejected one leaves it.
TEST_F(Apply, TheRefusedDiscIsReportedWhateverItsSlashes)
{
    g_inner_disc_verify = inner_verify;
    std::snprintf(g_refused_disc, sizeof g_refused_disc, "/games/cobalt/disc.cue");
    TalvikLauncherCDiscVerify result = {};
    EXPECT_EQ(host_disc_verify("\\games/cobalt\\disc.cue", &result), 1);
    EXPECT_EQ(result.verdict, 3);
    // The note carries the serials and the track count that inner_verify filled in, with the
    // replaced verdict.
    EXPECT_NE(launcher_status().find("verdict=refused serial=SLUS-09017 expected=SLUS-09017 tracks=2; setup refused "
                                     "the selected disc"),
              std::string::npos)
        << launcher_status();
    EXPECT_STREQ(g_refused_disc, "/games/cobalt/disc.cue");

    // A rejecting check leaves the memory alone; the case of a letter counts.
    s_inner_answer = 0;
    result = {};
    EXPECT_EQ(host_disc_verify("/games/other.cue", &result), 0);
    EXPECT_STREQ(g_refused_disc, "/games/cobalt/disc.cue");
    s_inner_answer = 1;
    result = {};
    EXPECT_EQ(host_disc_verify("/games/cobalt/Disc.cue", &result), 1);
    EXPECT_EQ(result.verdict, 1);
    EXPECT_STREQ(g_refused_disc, "");

    // Without a game's own check there is nothing to ask, so the answer is 0 even for an ordinary
    // path.
    g_inner_disc_verify = nullptr;
    EXPECT_EQ(host_disc_verify("/games/cobalt/disc.cue", &result), 0);
}

} // namespace
