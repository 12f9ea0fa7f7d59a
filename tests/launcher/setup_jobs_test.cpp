// The setup jobs run on their worker: one job at a time, progress and the pulse while it runs, the
// result applied by the poll (disc, chained rebuild, restart, BIOS roll-back, the disc judged
// again), the worker's own failures, and a worker of an earlier job that delivers late. Also built
// with ThreadSanitizer ("tsan." entries).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_prep_job.h"
#include "tests/launcher/launcher_model_support.h"
#include "tests/launcher/setup_job_support.h"

using namespace launcher_test;

namespace {

// The verdict bios_check gives for a path that is not empty. SetUp puts it back to 1, so a changed
// answer does not leak into the next test.
int g_bios_usable_answer = 1;

// Stands in for the game's BIOS verifier. The return value stays 1 and the verdict travels in
// out->usable; no other field of out is written.
int bios_check(const char *path, TalvikLauncherCBiosVerify *out)
{
    // An empty path counts as usable whatever g_bios_usable_answer says, so a model without a BIOS
    // is not held up by it.
    out->usable = path[0] ? g_bios_usable_answer : 1;
    return 1;
}

// Gives the tests a setup-host game whose callbacks are fakes, and one disc file on disk. A test
// adjusts game_ and scripts the fakes first, then calls make(), starts a job and polls: the worker
// runs the scripted fake, and its result shows in the model after a poll. The fakes, the disc
// verifier and the BIOS answer are shared between tests, which is why they are reset here and
// again inside the tests that loop over cases.
class SetupJobs : public SetupJobFiles {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below already write into work_.
        SetupJobFiles::SetUp();
        disc_ = (work_ / "game.cue").string();
        write_file(disc_, "disc");
        g_bios_usable_answer = 1;
        reset_disc_verifier(1);
        game_ = ps1_game();
        game_.setup_host = 1;
        game_.disc_verify = fake_disc_verify;
        game_.bios_verify = bios_check;
        // The template argument is the job kind: script_job(0, ...) scripts this fake, and
        // job_calls() records its runs under the same number.
        game_.prepare_generate = fake_build<0>;
    }

    // A null image means the fixture's disc, while an empty string is passed on as it is and gives
    // a model without an image.
    Model make(const char *image = nullptr)
    {
        TalvikLauncherCSettings s{};
        return init_model(&s, &game_, image ? image : disc_.c_str());
    }

    // Starts the disc job on the chosen disc and polls it to its end.
    void run_disc_job(Model &m)
    {
        // An ASSERT that fails in here returns from this helper alone; the calling test carries on
        // with its own checks.
        launcher_model_start_prepare_disc(m.get(), disc_.c_str());
        ASSERT_TRUE(m->job.job_running);
        ASSERT_TRUE(poll_until_idle(m.get()));
    }

    TalvikLauncherCGameInfo game_{};
    std::string disc_;
};

// The first job is held inside its fake, so the second start is certain to meet a running job. The
// single recorded call at the end shows that the second start was neither run nor queued for
// later.
TEST_F(SetupJobs, ASecondStartWhileAJobRunsIsRefused)
{
    script_job(0, JobScript().held());
    Model m = make();
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    EXPECT_TRUE(m->job.job_running);
    EXPECT_STREQ(m->job.job_status, "Preparing disc image…");
    ASSERT_TRUE(wait_for_calls(1));
    release_all_calls();
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_EQ(job_calls().size(), 1u);
    EXPECT_STREQ(m->rom.rom_path, (disc_ + ".out").c_str());
    EXPECT_STREQ(m->job.job_status, "Disc ready.");
    EXPECT_TRUE(m->game.setup_generated);
}

TEST_F(SetupJobs, ProgressReachesTheModelAtThePoll)
{
    // A negative fraction means that the report carries none, and an empty text means that the
    // status stays as it was. So {0.25, ""} moves the progress to 0.25 and leaves "Generate
    // running" in place.
    const struct {
        const char *what;
        float fraction;
        const char *text;
        float progress;
        const char *status;
    } cases[] = {
        {"text only", -1.0f, "Generating sources", -1.0f, "Generating sources"},
        {"fraction only", 0.25f, "", 0.25f, "Generate running"},
        {"both", 0.5f, "Compiling", 0.5f, "Compiling"},
    };
    game_.generate_running_text = "Generate running";
    for (const auto &c : cases) {
        // Calls of the previous case would otherwise still be counted, and wait_for_calls(1) could
        // return before this case's worker has reported.
        reset_fake_jobs();
        script_job(0, JobScript().reporting(c.fraction, c.text).held());
        Model m = make();
        launcher_model_start_prepare_disc(m.get(), disc_.c_str());
        // No poll has run yet, so the model still shows what the start put there: the running text
        // and -1 for an unknown fraction.
        EXPECT_STREQ(m->job.job_status, "Generate running") << c.what;
        EXPECT_EQ(m->job.job_progress, -1.0f) << c.what;
        ASSERT_TRUE(wait_for_calls(1)) << c.what;
        // One poll has to be enough to carry the report over. The job is still held, so the values
        // checked next come from the report and not from the job's end.
        launcher_model_poll_prepare_disc(m.get());
        EXPECT_TRUE(m->job.job_running) << c.what;
        EXPECT_EQ(m->job.job_progress, c.progress) << c.what;
        EXPECT_STREQ(m->job.job_status, c.status) << c.what;
        release_all_calls();
        ASSERT_TRUE(poll_until_idle(m.get())) << c.what;
        EXPECT_EQ(m->job.job_progress, -1.0f) << c.what;
    }
}

TEST_F(SetupJobs, ATextAloneKeepsTheKnownFraction)
{
    // The worker stops twice, once after each report, so the test needs two releases: the first
    // lets "Linking" out, the second lets the job end.
    script_job(0, JobScript().reporting(0.25f, "Compiling").held().then_reporting(-1.0f, "Linking"));
    Model m = make();
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    ASSERT_TRUE(wait_for_calls(1));
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_EQ(m->job.job_progress, 0.25f);
    release_one_call();
    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    // The release does not say when the second report has been made, so the test polls until the
    // text changes. The deadline keeps a lost report from hanging the test.
    while (std::strcmp(m->job.job_status, "Linking") != 0 && std::chrono::steady_clock::now() < deadline)
        launcher_model_poll_prepare_disc(m.get());
    EXPECT_STREQ(m->job.job_status, "Linking");
    EXPECT_EQ(m->job.job_progress, 0.25f);
    release_one_call();
    ASSERT_TRUE(poll_until_idle(m.get()));
}

// The pulse moves once per poll and not with time. Steps of 0.02 reach 1.0 after 50 polls; since
// 0.02 has no exact float form, the sum may cross the limit a poll earlier or later, which is why
// the count is checked as a range.
TEST_F(SetupJobs, ThePulseRisesByTwoHundredthsAndWraps)
{
    script_job(0, JobScript().held());
    Model m = make();
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    EXPECT_EQ(m->job.job_pulse, 0.0f);
    float last = 0.0f;
    int polls = 0;
    // The bound of 60 ends the loop if the pulse does not wrap, and the range check on polls then
    // fails.
    for (; polls < 60; ++polls) {
        launcher_model_poll_prepare_disc(m.get());
        // The exact comparison is intended: the wrap goes to zero itself and does not carry a
        // remainder over. The break skips the increment, so a wrap at the 50th poll leaves polls
        // at 49.
        if (m->job.job_pulse == 0.0f) break;
        EXPECT_NEAR(m->job.job_pulse, last + 0.02f, 1e-5f);
        last = m->job.job_pulse;
    }
    EXPECT_GT(last, 0.98f);
    EXPECT_GE(polls, 49);
    EXPECT_LE(polls, 51);
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_NEAR(m->job.job_pulse, 0.02f, 1e-6f);
}

TEST_F(SetupJobs, ADiscJobWithoutAnOutputFails)
{
    // An answer of 1 is not enough for success: without an output the job counts as failed. The
    // callback's own error is shown if it gave one, otherwise the general text.
    const struct {
        int answer;
        const char *error, *shown;
    } cases[] = {
        {1, "", "Disc prepare failed."},
        {1, "no sources came out", "no sources came out"},
        {0, "", "Disc prepare failed."},
        {0, "generator crashed", "generator crashed"},
    };
    for (const auto &c : cases) {
        reset_fake_jobs();
        script_job(0, JobScript().answering(c.answer).without_output().with_error(c.error));
        Model m = make();
        run_disc_job(m);
        EXPECT_STREQ(m->job.job_error, c.shown) << c.error;
        EXPECT_STREQ(m->job.job_status, "") << c.error;
        // The model keeps the disc it had; the ".out" path is taken over on success alone.
        EXPECT_STREQ(m->rom.rom_path, disc_.c_str()) << c.error;
        EXPECT_FALSE(m->game.setup_generated) << c.error;
    }
}

TEST_F(SetupJobs, TheDiscCallbackIsUsedWithoutAGenerator)
{
    // SetUp installs a generator, which would be chosen, so it has to be cleared for prepare_disc
    // to be reached.
    game_.prepare_generate = nullptr;
    game_.prepare_disc = fake_prepare_disc;
    Model m = make();
    run_disc_job(m);
    ASSERT_EQ(job_calls().size(), 1u);
    EXPECT_EQ(job_calls()[0].input, disc_);
    EXPECT_STREQ(m->rom.rom_path, (disc_ + ".out").c_str());
    EXPECT_STREQ(m->job.job_status, "Disc ready.");
}

TEST_F(SetupJobs, AWorkerWithoutItsCallbackReportsIt)
{
    // Indexed by job kind, 0 to 5, so the order of the texts matters.
    const char *texts[] = {"No prepare callback.",      "No rebuild callback.",
                           "No toolchain ensure callback.", "No PGO optimize callback.",
                           "No FMV timing optimize callback.", "No BIOS prepare callback."};
    Model m = make();
    for (int kind = 0; kind < 6; ++kind) {
        // The test fills the shared job record by hand and runs the worker's function on its own
        // thread. The model does have a generator, yet kind 0 reports a missing callback: the
        // worker takes its callbacks from the record, which is blank here.
        pthread_mutex_lock(&g_prep_lock);
        g_prep_job = PrepJob{};
        g_prep_job.owner = m.get();
        g_prep_job.kind = kind;
        // The record and the call carry the same generation, for example 1002 for kind 2, so the
        // worker counts as the one the record belongs to and its result is stored.
        g_prep_job.generation = 1000 + static_cast<u64>(kind);
        pthread_mutex_unlock(&g_prep_lock);
        EXPECT_EQ(prep_thread_main(&g_prep_job, 1000 + static_cast<u64>(kind)), 0);
        pthread_mutex_lock(&g_prep_lock);
        // A missing callback still completes the job: done is set with ok at 0, so a poll would
        // find an ended job and not wait on it.
        EXPECT_EQ(g_prep_job.done, 1) << kind;
        EXPECT_EQ(g_prep_job.ok, 0) << kind;
        EXPECT_STREQ(g_prep_job.error, texts[kind]) << kind;
        g_prep_job = PrepJob{};
        pthread_mutex_unlock(&g_prep_lock);
    }
}

TEST_F(SetupJobs, ADiscJobChainsTheRebuild)
{
    const struct {
        const char *running_text, *shown;
    } cases[] = {{"Building…", "Building…"}, {nullptr, "Building game…"}};
    for (const auto &c : cases) {
        reset_fake_jobs();
        game_.rebuild = fake_build<1>;
        game_.rebuild_offered = 1;
        game_.rebuild_running_text = c.running_text;
        // Only the rebuild is held. The disc job runs through, and the test can look at the model
        // while the second job of the chain is under way.
        script_job(1, JobScript().with_output((product_ / "Cobalt").string()).held());
        Model m = make();
        // A title left from before the start is cleared by it. The next test sets its title after
        // the start and finds it kept, so the chained start leaves the title alone.
        lm_copy(m->job.job_title, "Generate");
        launcher_model_start_prepare_disc(m.get(), disc_.c_str());
        // The rebuild is started by the poll that applies the disc result, so waiting without
        // polling would not get to the second call.
        ASSERT_TRUE(poll_until_calls(m.get(), 2));
        EXPECT_TRUE(m->job.job_running);
        EXPECT_STREQ(m->job.job_status, c.shown);
        EXPECT_STREQ(m->job.job_title, "");
        EXPECT_STREQ(m->rom.rom_path, (disc_ + ".out").c_str());
        EXPECT_EQ(job_calls()[1].kind, 1);
        // The rebuild works on the output of the disc job, game.cue.out, and not on the disc the
        // player chose.
        EXPECT_EQ(job_calls()[1].input, disc_ + ".out");
        release_all_calls();
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_STREQ(m->game.product_path, (product_ / "Cobalt").c_str());
        EXPECT_STREQ(m->job.job_status, "Build complete.");
        EXPECT_EQ(m->views.exit_request, 0);
    }
}

TEST_F(SetupJobs, AChainedRebuildKeepsTheTitle)
{
    game_.rebuild = fake_build<1>;
    game_.rebuild_offered = 1;
    script_job(1, JobScript().held());
    Model m = make();
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    // Set while the disc job is current, and therefore after the start that clears the title.
    lm_copy(m->job.job_title, "Setting up");
    ASSERT_TRUE(poll_until_calls(m.get(), 2));
    EXPECT_TRUE(m->job.job_running);
    EXPECT_STREQ(m->job.job_title, "Setting up");
}

TEST_F(SetupJobs, ABuildThatRestartsAsksForTheRestart)
{
    game_.rebuild = fake_build<1>;
    game_.rebuild_restarts = 1;
    const std::string product = (product_ / "Cobalt").string();
    script_job(1, JobScript().with_output(product));
    Model m = make();
    launcher_model_start_rebuild(m.get());
    EXPECT_TRUE(m->job.job_running);
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_STREQ(m->game.product_path, product.c_str());
    EXPECT_STREQ(m->job.job_status, "Build complete — restarting…");
    // With rebuild_restarts set, a finished build raises the exit request to 3; the chained
    // rebuild above, without it, leaves 0.
    EXPECT_EQ(m->views.exit_request, 3);
    EXPECT_TRUE(m->game.setup_generated);
    // The image's path is written beside the built product, where the restarted program can find
    // it. It has no ".out" because no disc job ran before this build.
    EXPECT_EQ(read_file(product_ / "rom.cfg"), disc_ + "\n");
    ASSERT_EQ(job_calls().size(), 1u);
    EXPECT_EQ(job_calls()[0].input, disc_);
}

TEST_F(SetupJobs, AFailedBuildReportsAndReopensTheWizard)
{
    // generate_required alone decides whether the wizard comes back; the error text does not
    // matter. The third case answers 1 without an output and fails like the others.
    const struct {
        int answer;
        const char *error, *shown;
        bool generate_required;
    } cases[] = {
        {0, "cmake failed", "cmake failed", true},
        {0, "", "Rebuild failed.", false},
        {1, "", "Rebuild failed.", true},
    };
    game_.rebuild = fake_build<1>;
    game_.rebuild_restarts = 1;
    for (const auto &c : cases) {
        reset_fake_jobs();
        game_.generate_required = c.generate_required;
        script_job(1, JobScript().answering(c.answer).without_output().with_error(c.error));
        Model m = make();
        // Closed by hand, so that an open wizard afterwards can come from the failure alone.
        m->prompts.setup_open = false;
        launcher_model_start_rebuild(m.get());
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_STREQ(m->job.job_error, c.shown);
        EXPECT_STREQ(m->job.job_status, "");
        EXPECT_EQ(m->views.exit_request, 0);
        EXPECT_STREQ(m->game.product_path, "");
        EXPECT_EQ(m->prompts.setup_open, c.generate_required) << c.shown;
    }
}

TEST_F(SetupJobs, TheOptimisationBuildsNeedAnImage)
{
    game_.rebuild = fake_build<1>;
    game_.pgo_optimize = fake_build<3>;
    game_.fmv_timing = fake_build<4>;
    Model m = make("");
    launcher_model_start_rebuild(m.get());
    EXPECT_FALSE(m->job.job_running);
    EXPECT_STREQ(m->job.job_error, "Select a ROM before rebuilding.");
    // The request opens the prompt even without an image. The image is checked on acceptance,
    // which closes the prompt and then refuses with an error.
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_TRUE(m->prompts.pgo_prompt);
    launcher_model_pgo_confirm_accept(m.get());
    EXPECT_FALSE(m->prompts.pgo_prompt);
    EXPECT_FALSE(m->job.job_running);
    EXPECT_STREQ(m->job.job_error, "Select a disc image before optimizing FMV.");
    launcher_model_request_fmv_timing_optimize(m.get());
    launcher_model_fmv_timing_confirm_accept(m.get());
    EXPECT_STREQ(m->job.job_error, "Select a disc image before applying FMV timing.");
    EXPECT_TRUE(job_calls().empty());
}

TEST_F(SetupJobs, TheOptimisationBuildsRunOnTheImage)
{
    const struct {
        void (*request)(LauncherModel *);
        void (*accept)(LauncherModel *);
        int kind;
        const char *title, *running, *done;
    } cases[] = {
        {launcher_model_request_pgo_optimize, launcher_model_pgo_confirm_accept, 3, "Optimize FMV Playback",
         "Optimizing FMV (instrument → train → rebuild)…", "FMV optimize complete — restarting…"},
        {launcher_model_request_fmv_timing_optimize, launcher_model_fmv_timing_confirm_accept, 4,
         "Apply FMV Timing Opt", "Regenerating sources and rebuilding…", "FMV timing applied — restarting…"},
    };
    game_.pgo_optimize = fake_build<3>;
    game_.fmv_timing = fake_build<4>;
    game_.rebuild_restarts = 1;
    for (const auto &c : cases) {
        reset_fake_jobs();
        script_job(c.kind, JobScript().held());
        Model m = make();
        c.request(m.get());
        c.accept(m.get());
        EXPECT_FALSE(m->prompts.pgo_prompt || m->prompts.fmv_timing_prompt);
        EXPECT_STREQ(m->job.job_title, c.title);
        EXPECT_STREQ(m->job.job_status, c.running);
        release_all_calls();
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_STREQ(m->job.job_status, c.done);
        EXPECT_EQ(m->views.exit_request, 3);
        // A fake that is given no output of its own answers with its input plus ".out", and the
        // model takes that as the product.
        EXPECT_STREQ(m->game.product_path, (disc_ + ".out").c_str());
        ASSERT_EQ(job_calls().size(), 1u);
        EXPECT_EQ(job_calls()[0].kind, c.kind);
    }
}

// A retail BIOS accepted in the confirmation is compiled in; a failure puts the earlier one back.
TEST_F(SetupJobs, ABiosJobAfterTheConfirmationKeepsOrRestoresTheBios)
{
    const struct {
        int answer;
        const char *done_text, *status, *error;
        bool keeps_new;
    } cases[] = {
        {1, nullptr, "BIOS ready.", "", true},
        {1, "Compiled.", "Compiled.", "", true},
        {0, nullptr, "", "BIOS prepare failed.", false},
    };
    write_file(work_ / "old.bin", "old");
    write_file(work_ / "retail.bin", "retail");
    const std::string old_bios = (work_ / "old.bin").string(), retail = (work_ / "retail.bin").string();
    game_.bios_prepare = fake_bios_prepare;
    for (const auto &c : cases) {
        reset_fake_jobs();
        game_.bios_prepare_done_text = c.done_text;
        script_job(5, JobScript().answering(c.answer).held());
        Model m = make();
        // These three lines build the state of an open confirmation: the earlier BIOS in the
        // settings, the new one pending.
        lm_copy(m->settings.bios_path, old_bios.c_str());
        lm_copy(m->bios.bios_pending_path, retail.c_str());
        m->bios.bios_confirm_open = true;
        launcher_model_bios_confirm_accept(m.get());
        EXPECT_FALSE(m->bios.bios_confirm_open);
        EXPECT_TRUE(m->job.job_running);
        EXPECT_STREQ(m->job.job_title, "Prepare this BIOS");
        EXPECT_STREQ(m->job.job_status, "Compiling your BIOS for this build…");
        // The new BIOS is already in the settings while the job runs. A failure therefore has to
        // put the earlier path back, in the model and in bios.cfg.
        EXPECT_STREQ(m->settings.bios_path, retail.c_str());
        release_all_calls();
        ASSERT_TRUE(poll_until_idle(m.get()));
        ASSERT_EQ(job_calls().size(), 1u);
        EXPECT_EQ(job_calls()[0].input, retail);
        EXPECT_STREQ(m->settings.bios_path, c.keeps_new ? retail.c_str() : old_bios.c_str());
        EXPECT_STREQ(m->job.job_status, c.status);
        EXPECT_STREQ(m->job.job_error, c.error);
        EXPECT_STREQ(m->job.job_title, "");
        // Both outcomes disarm the roll-back and forget the stored paths, so a later job cannot
        // restore a BIOS from this one.
        EXPECT_FALSE(m->bios.bios_restore_armed);
        EXPECT_STREQ(m->bios.bios_previous_path, "");
        EXPECT_STREQ(m->bios.bios_pending_path, "");
        EXPECT_EQ(read_file(work_ / "bios.cfg"), (c.keeps_new ? retail : old_bios) + "\n");
    }
}

// V0 is the verdict before the job's disc is judged again, V1 the one after.
TEST_F(SetupJobs, TheDiscIsJudgedAgainAfterTheJob)
{
    // A verdict that turns into 3 sets the refusal (1 to 3), an unchanged 3 leaves the flag as it
    // was, and a 1 clears it (3 to 1).
    const struct {
        int before, after;
        bool refused_before, refused;
    } cases[] = {
        {1, 3, false, true},
        {3, 3, false, false},
        {3, 3, true, true},
        {3, 1, true, false},
    };
    for (const auto &c : cases) {
        reset_fake_jobs();
        // The job fails on purpose: the disc is judged again after a failure too.
        script_job(0, JobScript().answering(0).with_error("refused"));
        reset_disc_verifier(c.before);
        Model m = make();
        m->game.setup_disc_refused = c.refused_before;
        // Resetting after make() also drops the paths judged while the model was built, so the
        // single path counted at the end is the judgement after the job.
        reset_disc_verifier(c.after);
        launcher_model_start_prepare_disc(m.get(), disc_.c_str());
        ASSERT_TRUE(poll_until_idle(m.get()));
        EXPECT_EQ(m->verdict.disc_verdict, c.after);
        EXPECT_EQ(m->game.setup_disc_refused, c.refused) << c.before << "->" << c.after << " " << c.refused_before;
        EXPECT_EQ(g_disc_verifier.paths.size(), 1u);
    }
}

TEST_F(SetupJobs, AThreadThatCannotStartIsReported)
{
    Model m = make();
    prep_fail_thread_start_for_tests(true);
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    EXPECT_FALSE(m->job.job_running);
    EXPECT_STREQ(m->job.job_status, "");
    EXPECT_STREQ(m->job.job_error, "Failed to start prepare thread.");
    // The switch is global and outlasts the model, so it is turned off before the next start. That
    // start must then work and clear the old error.
    prep_fail_thread_start_for_tests(false);
    run_disc_job(m);
    EXPECT_STREQ(m->job.job_error, "");
}

// A worker whose model is gone and whose record now serves another job delivers nothing.
TEST_F(SetupJobs, ALateWorkerOfAnEarlierJobIsIgnored)
{
    script_job(0, JobScript().held());
    const std::string second = (work_ / "second.cue").string();
    write_file(second, "disc");
    {
        // The inner scope destroys the first model while its worker is still held inside the fake.
        Model first = make();
        launcher_model_start_prepare_disc(first.get(), disc_.c_str());
        ASSERT_TRUE(wait_for_calls(1));
    }
    Model m = make(second.c_str());
    launcher_model_start_prepare_disc(m.get(), second.c_str());
    // Two calls mean that both workers are inside the fake at once, the earlier one with no model
    // left to deliver to.
    ASSERT_TRUE(wait_for_calls(2));
    // This has to free the earlier worker; if it freed the second, the job would end and the check
    // after the loop would fail.
    release_one_call();
    // That nothing arrives cannot be waited for, so 50 polls with a pause of a millisecond give
    // the late worker time to deliver by mistake.
    for (int i = 0; i < 50; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(m->job.job_running);
    release_one_call();
    ASSERT_TRUE(poll_until_idle(m.get()));
    EXPECT_STREQ(m->rom.rom_path, (second + ".out").c_str());
}

TEST_F(SetupJobs, AStormOfProgressWhileThePollRuns)
{
    script_job(0, JobScript().storming(10000));
    Model m = make();
    launcher_model_start_prepare_disc(m.get(), disc_.c_str());
    // The reports rise, so what the polls show never falls.
    float seen = -1.0f;
    int falls = 0;
    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    while (m->job.job_running && std::chrono::steady_clock::now() < deadline) {
        launcher_model_poll_prepare_disc(m.get());
        // The end of the job puts the progress back to -1, which would count as a fall if it were
        // compared.
        if (!m->job.job_running) break;
        if (m->job.job_progress < seen) ++falls;
        seen = m->job.job_progress;
    }
    ASSERT_FALSE(m->job.job_running);
    EXPECT_EQ(falls, 0);
    EXPECT_STREQ(m->job.job_status, "Disc ready.");
}

TEST_F(SetupJobs, NullModelsAreIgnored)
{
    launcher_model_start_prepare_disc(nullptr, "x");
    launcher_model_start_rebuild(nullptr);
    launcher_model_pgo_confirm_accept(nullptr);
    launcher_model_fmv_timing_confirm_accept(nullptr);
    launcher_model_begin_bios_prepare(nullptr);
    launcher_model_poll_prepare_disc(nullptr);
    // The worker's progress callback takes a null as well, although it is not called through a
    // model here.
    prep_progress_cb(nullptr, 0.5f, "x");
    EXPECT_TRUE(job_calls().empty());
}

} // namespace
