// The launcher's gates (finishing setup, the mod pages, PLAY, the netplay disc check) and the launch
// states that announce PLAY for a frame before it is performed.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "tests/launcher/launcher_model_support.h"

using namespace launcher_test;

namespace {

// Builds launcher models around a small disc image and a fake verifier, then changes single fields
// and asks the gate functions for their answer. The gates read the model's current state, so a
// test can flip a flag directly and ask again without a new init. make() sets up the global
// verifier first and creates the model after it, and the tests start from a model that passes. The
// launch states are tested apart, as a table of moves between 0 and 3 followed by a short run of
// polls.
class LaunchGates : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        // A real file is needed: launching also depends on the image being present, as the test
        // that removes it shows.
        write_file(work_ / "game.cue", "disc");
        disc_ = (work_ / "game.cue").string();
    }

    // A PS1 game on OpenBIOS whose verifier gives the verdict.
    Model make(int verdict, int netplay_ok = 1)
    {
        TalvikLauncherCGameInfo g = ps1_game();
        g.disc_verify = fake_disc_verify;
        // The verifier is one global shared by all models. It is reset first and the netplay
        // fields are set on top, before init_model reads the verdict.
        reset_disc_verifier(verdict);
        g_disc_verifier.verdict.netplay_disc_ok = netplay_ok;
        std::strcpy(g_disc_verifier.verdict.netplay_fp, "fp:cobalt");
        return init_model(nullptr, &g, disc_.c_str());
    }

    // Path of the disc image that make() hands to the model.
    std::string disc_;
};

TEST_F(LaunchGates, TheDiscVerdictDecides)
{
    // Verdict 2 is the middle case: it plays and finishes setup, but opens neither the mod pages
    // nor netplay. Verdicts 0 and 3 close all four.
    const struct {
        int verdict;
        bool launch, finish, mods, netplay;
    } cases[] = {
        {0, false, false, false, false},
        {1, true, true, true, true},
        {2, true, true, false, false},
        {3, false, false, false, false},
    };
    for (const auto &c : cases) {
        Model m = make(c.verdict);
        // With a usable BIOS a closed gate can only come from the verdict.
        ASSERT_TRUE(m->bios.bios_usable);
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.launch) << c.verdict;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.finish) << c.verdict;
        EXPECT_EQ(launcher_model_can_open_mods(m.get()), c.mods) << c.verdict;
        // Switched on only after the setup answer is taken, because finishing setup also asks for
        // the netplay check once netplay is available.
        m->options.netplay_available = true;
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.netplay) << c.verdict;
        if (c.verdict == 0 || c.verdict == 3) {
            // The BIOS is put in a state that needs preparing, yet must not be named as the
            // obstacle while the disc itself stops play.
            m->bios.bios_needs_prepare = true;
            std::strcpy(m->settings.bios_path, "/bios/retail.bin");
            EXPECT_FALSE(launcher_model_bios_blocks_play(m.get())) << "the disc problem is reported instead";
        }
    }
}

TEST_F(LaunchGates, AVanishedDiscCannotLaunch)
{
    Model m = make(1);
    ASSERT_TRUE(launcher_model_can_launch(m.get()));
    fs::remove(disc_);
    // Setting the same path again makes the model look at the file anew; the size text then turns
    // to "--".
    launcher_model_set_rom(m.get(), disc_.c_str());
    ASSERT_STREQ(m->rom.rom_size_text, "--");
    // The fake verifier does not look at the file, so the refusal below comes from the missing
    // image and not from the verdict.
    ASSERT_EQ(m->verdict.disc_verdict, 1) << "the verifier still says ok";
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

TEST_F(LaunchGates, NetplayDiscCheck)
{
    // Verdict 1 with a failed netplay check: the two results are separate, and only the netplay
    // gates, including setup when netplay is available, heed the second.
    Model failed = make(1, 0);
    EXPECT_TRUE(launcher_model_can_finish_setup(failed.get())) << "without netplay it does not matter";
    failed->options.netplay_available = true;
    EXPECT_FALSE(launcher_model_can_finish_setup(failed.get())) << "verdict ok, netplay check failed";
    EXPECT_FALSE(launcher_model_netplay_disc_ok(failed.get()));
    EXPECT_TRUE(launcher_model_can_launch(failed.get())) << "playing alone is still fine";

    Model ok = make(1, 1);
    ok->options.netplay_available = true;
    EXPECT_TRUE(launcher_model_can_finish_setup(ok.get()));
    EXPECT_TRUE(launcher_model_netplay_disc_ok(ok.get()));
    // The check result is still ok here; emptying the fingerprint alone closes the gate.
    ok->verdict.netplay_fp[0] = '\0';
    EXPECT_FALSE(launcher_model_netplay_disc_ok(ok.get())) << "a session needs the disc's fingerprint";
    ok->options.netplay_available = false;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(ok.get()));

    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    other->options.netplay_available = true;
    EXPECT_TRUE(launcher_model_netplay_disc_ok(other.get())) << "only discs are checked";
}

TEST_F(LaunchGates, FinishingSetupNeedsAllSixAndThenRecordsTheSetup)
{
    write_file(work_ / "disc2.cue", "disc 2");
    // Static, so the lambdas below can use it without a capture; a capturing lambda would not
    // convert to the plain function pointer in the table.
    static const TalvikLauncherCDisc discs[] = {{1, nullptr, "/missing/d1.cue"}, {2, nullptr, "/missing/d2.cue"}};
    const struct {
        const char *what;
        void (*change)(LauncherModel &);
    } failing[] = {
        {"a job runs", [](LauncherModel &m) { m.job.job_running = true; }},
        {"no image", [](LauncherModel &m) { launcher_model_set_rom(&m, nullptr); }},
        {"BIOS not usable", [](LauncherModel &m) { m.bios.bios_usable = false; }},
        {"a disc missing",
         [](LauncherModel &m) {
             // Two discs are listed but only the first gets a path, so the set is incomplete
             // although the chosen image is fine.
             m.roster.discs = discs;
             m.roster.disc_count = 2;
             std::strcpy(m.roster.disc_paths[0], m.rom.rom_path);
         }},
        {"not generated", [](LauncherModel &m) { m.game.generate_required = true; }},
        {"disc refused", [](LauncherModel &m) { m.verdict.disc_verdict = 3; }},
    };
    for (const auto &c : failing) {
        // A fresh model for each row keeps the failures apart: one change alone must close the
        // gate.
        Model m = make(1);
        m->prompts.setup_open = true;
        c.change(*m.get());
        EXPECT_FALSE(launcher_model_can_finish_setup(m.get())) << c.what;
        // Called although the gate is closed: finish_setup must check it itself, leaving the setup
        // open and writing no disc.cfg.
        launcher_model_finish_setup(m.get());
        EXPECT_TRUE(m->prompts.setup_open) << c.what;
        EXPECT_FALSE(fs::exists(work_ / "disc.cfg")) << c.what;
    }

    Model m = make(1);
    m->prompts.setup_open = true;
    m->roster.discs = discs;
    m->roster.disc_count = 2;
    std::strcpy(m->roster.disc_paths[0], disc_.c_str());
    std::strcpy(m->roster.disc_paths[1], (work_ / "disc2.cue").c_str());
    // generate_required alone refuses, as in the table above; together with setup_generated it
    // passes.
    m->game.generate_required = true;
    m->game.setup_generated = true;
    // Old texts are planted so that clearing them on success can be seen.
    std::strcpy(m->job.job_status, "Generated.");
    std::strcpy(m->job.job_error, "An old failure.");
    ASSERT_TRUE(launcher_model_can_finish_setup(m.get()));
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(m->prompts.setup_open);
    EXPECT_STREQ(m->job.job_status, "");
    EXPECT_STREQ(m->job.job_error, "");
    // One path per line in roster order, with a newline after the last one too.
    EXPECT_EQ(read_file(work_ / "disc.cfg"), disc_ + "\n" + (work_ / "disc2.cue").string() + "\n");
}

TEST_F(LaunchGates, PlayNeedsThePatchTheBiosAndNoJob)
{
    // The first row changes nothing and must launch, which shows that the false rows fail through
    // their own change. An enabled patch needs a path, and an unusable BIOS matters only while
    // bios_applies is set.
    const struct {
        const char *what;
        void (*change)(LauncherModel &);
        bool launch;
    } cases[] = {
        {"as chosen", [](LauncherModel &) {}, true},
        {"patch on without a file",
         [](LauncherModel &m) { m.patch.rom_patch_offered = true, m.settings.rom_patch_enabled = 1; }, false},
        {"patch on with a file",
         [](LauncherModel &m) {
             // No file is created at this path; a filled-in path is enough for this gate.
             m.patch.rom_patch_offered = true, m.settings.rom_patch_enabled = 1;
             std::strcpy(m.settings.rom_patch_path, "/patches/fix.ips");
         },
         true},
        {"patch file but switched off", [](LauncherModel &m) { m.patch.rom_patch_offered = true; }, true},
        {"BIOS not usable", [](LauncherModel &m) { m.bios.bios_usable = false; }, false},
        {"BIOS not needed", [](LauncherModel &m) { m.bios.bios_usable = false, m.media.bios_applies = false; }, true},
        {"a job runs", [](LauncherModel &m) { m.job.job_running = true; }, false},
    };
    for (const auto &c : cases) {
        Model m = make(1);
        c.change(*m.get());
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.launch) << c.what;
    }
}

TEST_F(LaunchGates, CartridgesMustBeVerifiedWhenTheGameExpectsOne)
{
    write_file(work_ / "game.sfc", "123456789");
    const std::string cart = (work_ / "game.sfc").string();
    TalvikLauncherCGameInfo g = cart_game();
    Model any = init_model(nullptr, &g, cart.c_str());
    // State 2 is reached without an expected checksum; the mismatch further down gives 4.
    EXPECT_EQ(any->rom.rom_state, 2);
    EXPECT_TRUE(launcher_model_can_launch(any.get())) << "no expectation: any image plays";
    EXPECT_TRUE(launcher_model_can_open_mods(any.get()));
    EXPECT_TRUE(launcher_model_can_finish_setup(any.get()));

    g.rom_crc32_known = 1;
    // The CRC-32 of the nine bytes "123456789", so this expectation matches the file written
    // above.
    g.rom_crc32 = 0xCBF43926u;
    // The temporary model lives until the end of the statement, so the raw pointer stays valid
    // during the call.
    EXPECT_TRUE(launcher_model_can_launch(init_model(nullptr, &g, cart.c_str()).get()));
    // The file is unchanged; only the expected checksum now differs.
    g.rom_crc32 = 0x1234ABCDu;
    Model wrong = init_model(nullptr, &g, cart.c_str());
    EXPECT_EQ(wrong->rom.rom_state, 4);
    EXPECT_FALSE(launcher_model_can_launch(wrong.get()));
}

TEST_F(LaunchGates, ModPagesAndARefusedDisc)
{
    Model m = make(1);
    EXPECT_TRUE(launcher_model_can_open_mods(m.get()));
    m->job.job_running = true;
    EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
    // Cleared again so that the next refusal can come only from the regional handoff.
    m->job.job_running = false;
    m->game.regional_handoff = true;
    EXPECT_FALSE(launcher_model_can_open_mods(m.get())) << "the regional dispatcher took the disc";

    Model refused = make(3);
    // Two conditions are needed, verdict 3 and the setup flag. The three checks try the verdict
    // alone, both together, and the flag alone.
    EXPECT_FALSE(launcher_model_disc_refused_by_setup(refused.get()));
    refused->game.setup_disc_refused = true;
    EXPECT_TRUE(launcher_model_disc_refused_by_setup(refused.get()));
    refused->verdict.disc_verdict = 1;
    EXPECT_FALSE(launcher_model_disc_refused_by_setup(refused.get()));
}

TEST(LauncherLaunchStates, Transitions)
{
    enum Call { Request, Due, FinishLaunched, FinishFailed };
    // A request moves only 0 to 1. Each due poll advances one step, 1 to 2 and then 2 to 3, and
    // answers true only on the second. A pending exit request holds state 2 but does not stop 1
    // from reaching 2. Finishing goes to 3 on success and 0 on failure, whatever the state was.
    const struct {
        int from, exit_request;
        Call call;
        int to;
        bool answer;
    } cases[] = {
        {0, 0, Request, 1, false},       {1, 0, Request, 1, false},       {2, 0, Request, 2, false},
        {3, 0, Request, 3, false},       {0, 0, Due, 0, false},           {1, 0, Due, 2, false},
        {2, 0, Due, 3, true},            {2, 1, Due, 2, false},           {2, 2, Due, 2, false},
        {3, 0, Due, 3, false},           {1, 1, Due, 2, false},           {0, 0, FinishLaunched, 3, false},
        {2, 0, FinishLaunched, 3, false}, {3, 0, FinishFailed, 0, false}, {1, 0, FinishFailed, 0, false},
    };
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    for (const auto &c : cases) {
        // One model serves all rows, so both inputs are overwritten before each call.
        m->job.launch_state = c.from;
        m->views.exit_request = c.exit_request;
        // Stays false for the calls that return nothing, as their rows expect.
        bool answer = false;
        switch (c.call) {
        case Request: launcher_model_launch_request(m.get()); break;
        case Due: answer = launcher_model_launch_due(m.get()); break;
        case FinishLaunched: launcher_model_launch_finish(m.get(), true); break;
        case FinishFailed: launcher_model_launch_finish(m.get(), false); break;
        }
        EXPECT_EQ(m->job.launch_state, c.to) << c.from << " call " << c.call;
        EXPECT_EQ(answer, c.answer) << c.from << " call " << c.call;
        // Announced means any state but 0, so it still holds in state 3 after a successful finish.
        EXPECT_EQ(launcher_model_launch_announced(m.get()), c.to != 0);
    }

    m->job.launch_state = 0;
    m->views.exit_request = 0;
    launcher_model_launch_request(m.get());
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->job.launch_state, 1) << "requesting twice before the run polls";
    std::vector<bool> polls;
    // From state 1 the polls go 1 to 2 (false), 2 to 3 (true), then stay at 3 (false), so one
    // request starts the game once.
    for (int frame = 0; frame < 3; ++frame) polls.push_back(launcher_model_launch_due(m.get()));
    EXPECT_EQ(polls, (std::vector<bool>{false, true, false})) << "announced for one frame, then due once";

    EXPECT_FALSE(launcher_model_launch_announced(nullptr));
    EXPECT_FALSE(launcher_model_launch_due(nullptr));
    // The calls without a result only have to return on a null model; the questions must answer
    // false.
    launcher_model_launch_request(nullptr);
    launcher_model_launch_finish(nullptr, true);
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_FALSE(launcher_model_can_finish_setup(nullptr));
    EXPECT_FALSE(launcher_model_can_open_mods(nullptr));
    EXPECT_FALSE(launcher_model_netplay_disc_ok(nullptr));
    EXPECT_FALSE(launcher_model_can_start_bios_regen(nullptr));
    EXPECT_FALSE(launcher_model_disc_refused_by_setup(nullptr));
    launcher_model_finish_setup(nullptr);
}

} // namespace
