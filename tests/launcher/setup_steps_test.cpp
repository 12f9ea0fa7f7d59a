// The build-tools step of the setup wizard and the BIOS regeneration dispatch with the flows that
// lead into it.
#include <string>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "tests/launcher/launcher_model_support.h"
#include "tests/launcher/setup_job_support.h"

using namespace launcher_test;

namespace {

// Exercises the launcher model without drawing: first the step that provides the build tools, then
// what follows when a player accepts another BIOS. Each test adjusts the shared game description,
// makes a model from it, calls model functions and reads back the job, prompt, BIOS and settings
// fields. The jobs are answered by scripted fakes. A held script keeps its job running until
// release_all_calls, after which poll_until_idle lets the model take in the result.
int g_tools_ready;
// The callback takes no argument, so its answer has to come from a global; a test may change it
// after the model has been made.
int tools_ready() { return g_tools_ready; }

class SetupSteps : public SetupJobFiles {
protected:
    // The base fixture goes first because the disc file is written into its work_ folder. The
    // ready flag is put back to 0 since it is a global and would otherwise carry over from an
    // earlier test.
    void SetUp() override
    {
        SetupJobFiles::SetUp();
        disc_ = (work_ / "game.cue").string();
        write_file(disc_, "disc");
        g_tools_ready = 0;
        reset_disc_verifier(1);
        game_ = ps1_game();
        game_.setup_host = 1;
        game_.disc_verify = fake_disc_verify;
        game_.toolchain_flow = 1;
        game_.toolchain_is_ready = tools_ready;
        game_.toolchain_ensure = fake_toolchain;
    }

    // Starts from zeroed settings, so no BIOS path or choice is stored beforehand. Without an
    // argument the image is the disc file written by SetUp.
    Model make(const char *image = nullptr)
    {
        TalvikLauncherCSettings s{};
        return init_model(&s, &game_, image ? image : disc_.c_str());
    }

    TalvikLauncherCGameInfo game_{};
    std::string disc_;
};

TEST_F(SetupSteps, WithoutAutomaticDownloadAZipMustBePicked)
{
    Model m = make();
    // The tools are not ready and no zip is named, so turning the download off leaves no source at
    // all: the start ends in an error text and the fake is not called.
    m->prompts.toolchain_auto_download = false;
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job.job_running);
    EXPECT_STREQ(m->job.job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    EXPECT_TRUE(job_calls().empty());
}

TEST_F(SetupSteps, ReadyToolsAreUsedAsTheyAre)
{
    Model m = make();
    // The flag changes only after the model exists and toolchain_done is cleared next, so the
    // start has to ask the callback again to find the tools.
    g_tools_ready = 1;
    m->prompts.toolchain_done = 0;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job.job_running);
    EXPECT_STREQ(m->job.job_status, "Using existing portable toolchain.");
    EXPECT_EQ(m->prompts.toolchain_done, 1);
    EXPECT_TRUE(m->prompts.toolchain_checked);
    EXPECT_TRUE(job_calls().empty());
}

TEST_F(SetupSteps, TheBuildToolsJobInstallsUpdatesOrUnpacks)
{
    // Each row gives the choices and the mode the callback must receive: 1 for a first download, 2
    // for an update, 0 for a zip. The third row has the download off and a path, so it expects
    // mode 0 with that path as the archive.
    const struct {
        bool auto_download, update;
        const char *zip;
        int mode;
        const char *title, *status;
    } cases[] = {
        {true, false, "", 1, "Installing build tools…", "Downloading portable cmake/clang…"},
        {true, true, "", 2, "Updating build tools…", "Downloading toolchain update…"},
        {false, false, "/tmp/cmake-clang-v1.zip", 0, "Installing build tools…", "Installing toolchain from zip…"},
    };
    for (const auto &c : cases) {
        // Clears what the previous row recorded; without it the check for exactly one call would
        // fail from the second row on.
        reset_fake_jobs();
        // Held, so that title, status and the blocked advance can be read while the job is still
        // running.
        script_job(2, JobScript().held());
        Model m = make();
        m->prompts.toolchain_done = 0;
        m->prompts.toolchain_auto_download = c.auto_download;
        lm_copy(m->prompts.toolchain_zip, c.zip);
        m->prompts.toolchain_checked = c.update;
        m->prompts.toolchain_update = c.update;
        EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get())) << c.status;
        launcher_model_start_ensure_toolchain(m.get());
        EXPECT_TRUE(m->job.job_running) << c.status;
        EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get())) << c.status;
        EXPECT_STREQ(m->job.job_title, c.title);
        EXPECT_STREQ(m->job.job_status, c.status);
        // Must come before the polling, which would otherwise wait on a job that is still held.
        release_all_calls();
        ASSERT_TRUE(poll_until_idle(m.get()));
        ASSERT_EQ(job_calls().size(), 1u);
        EXPECT_EQ(job_calls()[0].mode, c.mode) << c.status;
        // An empty zip text must reach the callback as no archive given, so the first two rows
        // expect false here.
        EXPECT_EQ(job_calls()[0].archive_given, c.zip[0] != 0) << c.status;
        EXPECT_EQ(job_calls()[0].archive, c.zip);
        EXPECT_STREQ(m->job.job_status, "Build tools ready — continue with BIOS and disc.");
        EXPECT_STREQ(m->job.job_title, "");
        EXPECT_EQ(m->prompts.toolchain_done, 1);
        EXPECT_TRUE(m->prompts.toolchain_checked);
        EXPECT_FALSE(m->prompts.toolchain_update);
    }
}

TEST_F(SetupSteps, AFailedBuildToolsJobKeepsTheStep)
{
    // An answer of 0 is a failure. The running status is emptied so that only the error remains,
    // and toolchain_done stays 0, which keeps the player on this step.
    script_job(2, JobScript().answering(0));
    Model m = make();
    m->prompts.toolchain_done = 0;
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_STREQ(m->job.job_error, "Toolchain install failed.");
    EXPECT_STREQ(m->job.job_status, "");
    EXPECT_EQ(m->prompts.toolchain_done, 0);
}

TEST_F(SetupSteps, AnUpdateMayBeSkipped)
{
    Model m = make();
    m->prompts.toolchain_checked = true;
    m->prompts.toolchain_update = true;
    // With no download and no zip the pending update blocks the step; skipping it is then what
    // lets the player go on.
    m->prompts.toolchain_auto_download = false;
    m->prompts.toolchain_done = 0;
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_TRUE(m->prompts.toolchain_update_skipped);
    EXPECT_EQ(m->prompts.toolchain_done, 1);
    EXPECT_STREQ(m->job.job_status, "Keeping current toolchain — continue with BIOS and disc.");
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    // The ready callback still answers 0 here, yet after the skip a start takes the existing tools
    // and runs no job.
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job.job_status, "Using existing portable toolchain.");
    EXPECT_FALSE(m->job.job_running);
}

TEST_F(SetupSteps, WithoutTheToolsFlowTheStepIsDone)
{
    // With the flow off, the step can be passed even though toolchain_done is 0, and a start just
    // marks it done.
    game_.toolchain_flow = 0;
    Model m = make();
    m->prompts.toolchain_done = 0;
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_EQ(m->prompts.toolchain_done, 1);
    EXPECT_FALSE(m->job.job_running);
    game_.toolchain_flow = 1;
    // The flow is on but has no callback to run, which must end in an error text instead of a call
    // through a null pointer.
    game_.toolchain_ensure = nullptr;
    Model n = make();
    launcher_model_start_ensure_toolchain(n.get());
    EXPECT_STREQ(n->job.job_error, "Toolchain install is not available in this build.");
}

// ---- the BIOS regeneration dispatch ----

class BiosRegen : public SetupSteps {
protected:
    // Both BIOS files really exist, so a path going back to old_ is not caused by a missing retail
    // file.
    void SetUp() override
    {
        SetupSteps::SetUp();
        write_file(work_ / "old.bin", "old");
        write_file(work_ / "retail.bin", "retail");
        old_ = (work_ / "old.bin").string();
        retail_ = (work_ / "retail.bin").string();
    }

    // A model whose player accepted a retail BIOS in place of old_.
    void accept_retail(Model &m)
    {
        // Sets up by hand the state of an open confirmation: the old path is in use and the retail
        // path is pending. Accepting then makes the swap and starts the dispatch under test.
        lm_copy(m->settings.bios_path, old_.c_str());
        lm_copy(m->bios.bios_pending_path, retail_.c_str());
        m->bios.bios_confirm_open = true;
        launcher_model_bios_confirm_accept(m.get());
    }

    std::string old_, retail_;
};

TEST_F(BiosRegen, OutsideASetupHostTheBiosIsRestored)
{
    Model m = make();
    // Changed on the finished model. Nothing can be regenerated then, so the old path returns and
    // both the queued and the armed flag end up cleared.
    m->options.setup_host = false;
    m->bios.bios_regen_queued = true;
    accept_retail(m);
    EXPECT_STREQ(m->settings.bios_path, old_.c_str());
    EXPECT_FALSE(m->bios.bios_restore_armed);
    EXPECT_FALSE(m->bios.bios_regen_queued);
    EXPECT_FALSE(m->job.job_running);
}

TEST_F(BiosRegen, ToolsNotReadyOpenTheBuildToolsStep)
{
    // Generation is required but g_tools_ready is still 0, so the wizard opens on the tools step
    // and the retail path is kept for later.
    game_.generate_required = 1;
    game_.prepare_generate = fake_build<0>;
    Model m = make();
    accept_retail(m);
    EXPECT_TRUE(m->prompts.setup_open);
    EXPECT_EQ(m->prompts.toolchain_done, 0);
    EXPECT_STREQ(m->settings.bios_path, retail_.c_str());
    EXPECT_FALSE(m->job.job_running);
    // Same state, but generation is no longer required: the wizard stays shut and the old path
    // returns.
    game_.generate_required = 0;
    Model n = make();
    accept_retail(n);
    EXPECT_FALSE(n->prompts.setup_open);
    EXPECT_STREQ(n->settings.bios_path, old_.c_str());
}

TEST_F(BiosRegen, WithAnImageTheDiscIsGeneratedAgain)
{
    game_.prepare_generate = fake_build<0>;
    g_tools_ready = 1;
    script_job(0, JobScript().held());
    Model m = make();
    accept_retail(m);
    EXPECT_TRUE(m->job.job_running);
    EXPECT_FALSE(m->bios.bios_confirm_open);
    // Read while the job is held, which shows that both paths are written out before the job ends.
    EXPECT_EQ(read_file(work_ / "bios.cfg"), retail_ + "\n");
    EXPECT_EQ(read_file(work_ / "rom.cfg"), disc_ + "\n");
    // The running flag alone does not say that the fake has recorded its call, so the call is
    // awaited before its input is read.
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(job_calls()[0].input, disc_);
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_STREQ(m->settings.bios_path, retail_.c_str());
    EXPECT_FALSE(m->bios.bios_restore_armed);
}

TEST_F(BiosRegen, WithoutAnyJobTheWizardReopensOnTheBiosStep)
{
    // The tools are ready, but this fixture names no generate or BIOS job, so the wizard opens
    // past the tools step and the old path comes back.
    g_tools_ready = 1;
    Model m = make();
    m->bios.bios_regen_queued = true;
    accept_retail(m);
    EXPECT_TRUE(m->prompts.setup_open);
    EXPECT_EQ(m->prompts.toolchain_done, 1);
    EXPECT_FALSE(m->bios.bios_regen_queued);
    EXPECT_STREQ(m->settings.bios_path, old_.c_str());
}

TEST_F(BiosRegen, TheWizardQueuesAndThePlayPromptDispatches)
{
    game_.bios_prepare = fake_bios_prepare;
    script_job(5, JobScript().held());
    Model m = make();
    lm_copy(m->settings.bios_path, retail_.c_str());
    m->bios.bios_needs_prepare = true;
    m->prompts.setup_open = true;
    // From inside the wizard the request is queued, the wizard closes and the BIOS job starts at
    // once.
    launcher_model_setup_start_bios_regen(m.get());
    EXPECT_TRUE(m->bios.bios_regen_queued);
    EXPECT_FALSE(m->prompts.setup_open);
    EXPECT_TRUE(m->job.job_running);
    m->bios.bios_play_prompt = true;
    // While a job runs the prompt's button must do nothing: the prompt stays open and the call
    // count below remains 1.
    launcher_model_bios_play_generate(m.get());
    EXPECT_TRUE(m->bios.bios_play_prompt);
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(m.get()));
    // The end of the job uses up the queued request and brings the wizard back.
    EXPECT_TRUE(m->prompts.setup_open);
    EXPECT_FALSE(m->bios.bios_regen_queued);
    EXPECT_EQ(job_calls().size(), 1u);
    // The same call as before, now with no job running, closes the prompt and starts one.
    launcher_model_bios_play_generate(m.get());
    EXPECT_FALSE(m->bios.bios_play_prompt);
    EXPECT_TRUE(m->job.job_running);
}

} // namespace
