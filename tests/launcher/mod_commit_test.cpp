// PLAY's mod commit with a fake mod provider whose slots the tests fill, leave null, make fail or
// make throw: the synchronous commit, the preparation before PLAY, the commit job's worker and its
// progress reports. Built twice: once more with ThreadSanitizer, which watches the job's worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher_model_support.h"

namespace {

using namespace launcher_test;

// What the fake provider answers and what it was asked.
struct Fake {
    // What the commit slots return: 1 counts as committed, 0 as a failure whose text is then
    // fetched from the error slot.
    int commit_answer = 1;
    // The tests use three answers: 1 means the path is ready and PLAY goes ahead at once, 0 means
    // a commit is needed and arms the job, and 4 stands for a provider error code.
    int prepare_answer = 0;
    u64 generation = 1;
    std::string error;
    // Makes the error slot return a null pointer, a separate case from the empty string that an
    // empty error gives.
    bool error_null = false;
    int throw_kind = 0; // where it is thrown: 0 nowhere; see Thrower
    int commits = 0, prepares = 0, generations = 0;
    // Filled in by fake_commit alone, so it tells which thread a commit without progress ran on.
    std::thread::id commit_thread;
    std::string committed_path;
    // Stays -1 until prepare is called, so a flag of 0 can be told from no call.
    int last_launch_flag = -1;
    float report_fraction = 0.5f;
    const char *report_text = "copying";
    // What the job's progress callback told the provider: 1 to go on, 0 to stop, -1 while no
    // report has been made.
    int report_answer = -1;
};
// Shared with the job's worker without a lock. Tests set it before run_job() and read it after
// that has joined the worker; touching it while the worker runs would be a data race.
Fake g_fake;

// What a slot throws: nothing, a standard exception with a message, one with an empty message, or
// an int.
enum Thrower { kNoThrow, kStdWithText, kStdEmpty, kInt };

// kNoThrow falls through and returns, so the slots that call this can also serve as ordinary ones.
// The int has no what() text, which forces the caught side onto its fixed message.
void maybe_throw(int kind)
{
    if (kind == kStdWithText) throw std::runtime_error("catalog is locked");
    if (kind == kStdEmpty) throw std::runtime_error("");
    if (kind == kInt) throw 7;
}

// A null path is recorded as "(null)", because assigning a null pointer to a std::string is
// undefined.
int fake_commit(void *, const char *path)
{
    ++g_fake.commits;
    g_fake.commit_thread = std::this_thread::get_id();
    g_fake.committed_path = path ? path : "(null)";
    return g_fake.commit_answer;
}
// Reports once and then returns commit_answer whatever the callback said. It does not obey a stop
// by itself, so a test of cancellation has to set the failing answer too.
int fake_commit_progress(void *, const char *path, TalvikModProgressFn progress, void *user)
{
    ++g_fake.commits;
    g_fake.committed_path = path ? path : "(null)";
    g_fake.report_answer = progress(user, g_fake.report_fraction, g_fake.report_text);
    return g_fake.commit_answer;
}
int throwing_commit(void *, const char *)
{
    maybe_throw(g_fake.throw_kind);
    return 1;
}
// The pointer stays valid until g_fake.error is assigned or g_fake is reset, so the code under
// test has to copy the text to keep it.
const char *fake_error(void *) { return g_fake.error_null ? nullptr : g_fake.error.c_str(); }
// Both path arguments are expected to hold the same text. The call is counted and its flag stored
// before the throw, so a throwing call still leaves its trace.
int fake_prepare(void *, const char *path, const char *again, int launch)
{
    ++g_fake.prepares;
    EXPECT_STREQ(path, again);
    g_fake.last_launch_flag = launch;
    maybe_throw(g_fake.throw_kind);
    return g_fake.prepare_answer;
}
// The count lets a test show that a second PLAY does not ask the provider again.
u64 fake_generation(void *)
{
    ++g_fake.generations;
    return g_fake.generation;
}
u64 throwing_generation(void *)
{
    maybe_throw(g_fake.throw_kind);
    return 0;
}

// A PS1 game with a disc chosen and no BIOS to check; the preparation is published as the frame
// loop publishes its own.
class ModCommit : public ModelFiles {
protected:
    // The zeroed provider gets just commit and error, so it commits synchronously until a test
    // sets async_commit. The game has no BIOS to apply, which keeps BIOS checks from deciding
    // whether PLAY succeeds.
    void SetUp() override
    {
        ModelFiles::SetUp();
        g_fake = Fake{};
        TalvikLauncherCGameInfo game = ps1_game();
        game.bios_applies = 0;
        model_ = init_model(nullptr, &game);
        model_->rom.rom_loaded = true;
        std::strcpy(model_->rom.rom_path, "/discs/cobalt.cue");
        provider_.commit = fake_commit;
        provider_.error = fake_error;
        model_->options.mod_provider = &provider_;
        // The global points into this fixture, so TearDown has to clear it before prep_ is
        // destroyed.
        s_launch_commit = &prep_;
    }
    // Unpublishes the preparation first, then joins. A std::thread destroyed while still joinable
    // terminates the program, so a test that gave up early must not leave its worker to the
    // destructor of prep_.
    void TearDown() override
    {
        s_launch_commit = nullptr;
        join_job();
        ModelFiles::TearDown();
    }
    // Adds the prepare and generation slots along with the flag. Tests that set async_commit alone
    // take the other route, in which PLAY arms the job without asking for a preparation.
    void make_async()
    {
        provider_.async_commit = 1;
        provider_.prepare = fake_prepare;
        provider_.generation = fake_generation;
    }
    // Starts an armed job as the frame loop does and waits (at most 5 s) for its worker to end.
    ::testing::AssertionResult run_job()
    {
        LauncherModCommitJob &job = prep_.job;
        // An armed job has both flags set: running from the moment PLAY asks for it, start_pending
        // until the loop starts its thread. Without this check the wait below could run on a job
        // nobody requested.
        if (!job.running || !job.start_pending) return ::testing::AssertionFailure() << "no job armed";
        job.start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls instead of joining at once, so that a worker still busy after 5 s is reported here
        // as a failure with a message.
        while (!job.done.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > until) return ::testing::AssertionFailure() << "the job hangs";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The done flag may be seen before the thread has quite ended. The join finishes it and
        // makes what the worker wrote to the job and to g_fake visible to the test thread.
        join_job();
        return ::testing::AssertionSuccess();
    }
    // Does nothing to a job that was armed but not started, whose thread is not joinable. Clearing
    // running lets the next PLAY or request arm a job again, which the tests that loop over cases
    // rely on.
    void join_job()
    {
        if (prep_.job.thread.joinable()) prep_.job.thread.join();
        prep_.job.running = false;
    }
    std::string status() { return model_->mods.mod_error; }
    // 0 means that no end was requested and the launcher stays open.
    int end() { return model_->views.exit_request; }

    Model model_;
    TalvikLauncherCModProvider provider_{};
    LauncherModPreparation prep_;
};

TEST_F(ModCommit, AGameWithoutModsPlaysAtOnce)
{
    // A provider without a commit slot has to behave like no provider at all: PLAY succeeds, the
    // old message is wiped and no job is armed.
    for (bool no_provider : {true, false}) {
        std::strcpy(model_->mods.mod_error, "stale");
        model_->views.exit_request = 0;
        provider_.commit = nullptr;
        model_->options.mod_provider = no_provider ? nullptr : &provider_;
        EXPECT_TRUE(launch_play_now(model_.get())) << no_provider;
        EXPECT_EQ(end(), LAUNCHER_END_PLAY);
        EXPECT_EQ(status(), "");
        EXPECT_FALSE(prep_.job.running);
    }
}

TEST_F(ModCommit, ASynchronousCommitPlaysOrReportsTheProvidersErrorCut)
{
    // Longer than the model's message field, which keeps 255 characters, but short enough for the
    // preparation's own buffer, which must hold all 300.
    const std::string long_error(300, 'e');
    struct Case {
        int answer;
        const char *error; // null: the slot answers null
        bool error_slot;
        std::string status;
    } cases[] = {{1, "", true, ""},
                 {0, "disc image is read-only", true, "disc image is read-only"},
                 {0, "", true, "The mod operation failed."},
                 {0, nullptr, true, "The mod operation failed."},
                 {0, "unused", false, "The mod operation failed."},
                 {0, long_error.c_str(), true, long_error.substr(0, 255)}};
    for (const Case &c : cases) {
        // A fresh Fake for each row makes the commit count of 1 below belong to that row alone.
        g_fake = Fake{};
        g_fake.commit_answer = c.answer;
        g_fake.error = c.error ? c.error : "";
        g_fake.error_null = !c.error;
        // Without an error slot the text "unused" has no way out, so the fallback has to appear.
        provider_.error = c.error_slot ? fake_error : nullptr;
        model_->views.exit_request = 0;
        model_->views.view = LM_VIEW_DASHBOARD;
        std::strcpy(model_->mods.mod_error, "stale");
        const bool played = launch_play_now(model_.get());
        EXPECT_EQ(played, c.answer == 1);
        EXPECT_EQ(g_fake.commits, 1);
        EXPECT_EQ(g_fake.committed_path, "/discs/cobalt.cue");
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(end(), c.answer == 1 ? LAUNCHER_END_PLAY : 0);
        // A failed commit switches to the mods view, where its message belongs; a successful one
        // leaves the view as it was.
        EXPECT_EQ(model_->views.view, c.answer == 1 ? LM_VIEW_DASHBOARD : LM_VIEW_MODS);
        // Compares pointers, not texts: this picks the one row that was built from long_error.
        if (c.error == long_error.c_str()) {
            EXPECT_EQ(std::string(prep_.error), long_error);
        }
    }
}

TEST_F(ModCommit, NoteErrorWritesTheProvidersTextOrTheFallback)
{
    g_fake.error = "package missing";
    mod_note_error(model_.get());
    EXPECT_EQ(status(), "package missing");
    g_fake.error = "";
    mod_note_error(model_.get());
    EXPECT_EQ(status(), "The mod operation failed.");
    model_->options.mod_provider = nullptr;
    // The stale text proves that the fallback is written even when there is no provider to ask.
    std::strcpy(model_->mods.mod_error, "stale");
    mod_note_error(model_.get());
    EXPECT_EQ(status(), "The mod operation failed.");
}

TEST_F(ModCommit, WithoutTheLoopsPreparationPlayCommitsAndChecksTheBios)
{
    // With no published preparation there is nowhere to arm a job, so PLAY calls the provider's
    // commit directly and still takes its error text on failure.
    s_launch_commit = nullptr;
    EXPECT_TRUE(launch_play_now(model_.get()));
    EXPECT_EQ(g_fake.commits, 1);
    EXPECT_EQ(end(), LAUNCHER_END_PLAY);
    model_->views.exit_request = 0;
    g_fake.commit_answer = 0;
    g_fake.error = "locked";
    EXPECT_FALSE(launch_play_now(model_.get()));
    EXPECT_EQ(status(), "locked");
    // No model means nothing to commit, which counts as success.
    EXPECT_TRUE(mod_commit_launch(nullptr));
}

TEST_F(ModCommit, OverARunningGamePlayCommitsSynchronouslyEvenWhenTheProviderCommitsAsynchronously)
{
    make_async();
    // A running game overrides async_commit: the commit happens on the calling thread, as the
    // thread ids below show, and prepare is not asked.
    model_->game.in_game = true;
    EXPECT_TRUE(launch_play_now(model_.get()));
    EXPECT_EQ(g_fake.commits, 1);
    EXPECT_EQ(g_fake.commit_thread, std::this_thread::get_id());
    EXPECT_EQ(g_fake.prepares, 0);
    EXPECT_FALSE(prep_.job.running);
    EXPECT_EQ(end(), LAUNCHER_END_PLAY);
}

TEST_F(ModCommit, APreparedPathPlaysWithoutAJob)
{
    make_async();
    g_fake.prepare_answer = 1;
    std::strcpy(model_->mods.mod_error, "stale");
    EXPECT_TRUE(launch_play_now(model_.get()));
    EXPECT_EQ(g_fake.prepares, 1);
    // The flag tells the provider that the path is being prepared for a launch; request() with a
    // false last argument passes 0 instead.
    EXPECT_EQ(g_fake.last_launch_flag, 1);
    EXPECT_EQ(g_fake.commits, 0);
    EXPECT_FALSE(prep_.job.running);
    EXPECT_EQ(end(), LAUNCHER_END_PLAY);
    EXPECT_EQ(status(), "");
    // A ready answer also records which path and generation it was given for.
    EXPECT_TRUE(prep_.observed);
    EXPECT_EQ(prep_.rom_path, "/discs/cobalt.cue");
    EXPECT_EQ(prep_.generation, 1u);
}

TEST_F(ModCommit, ANeededCommitArmsTheJobAndPlayAgainStartsNothing)
{
    make_async();
    provider_.commit_with_progress = fake_commit_progress;
    // True here means that the press was accepted, not that the game starts: end() stays 0 until
    // the job has committed.
    EXPECT_TRUE(launch_play_now(model_.get()));
    LauncherModCommitJob &job = prep_.job;
    EXPECT_TRUE(job.running);
    EXPECT_TRUE(job.start_pending);
    EXPECT_TRUE(prep_.launch_when_ready);
    EXPECT_EQ(job.rom_path, "/discs/cobalt.cue");
    // The job carries its own copies of the provider's function pointers, both commit variants and
    // the error slot, for its worker to call.
    EXPECT_EQ(job.commit_fn, &fake_commit);
    EXPECT_EQ(job.commit_progress_fn, &fake_commit_progress);
    EXPECT_EQ(job.error_fn, &fake_error);
    EXPECT_EQ(end(), 0) << "the game starts when the job has committed";

    // The second press is accepted but stops before prepare and generation, so both counters stay
    // at 1 and the armed job is left alone.
    EXPECT_TRUE(launch_play_now(model_.get()));
    EXPECT_EQ(g_fake.prepares, 1) << "nothing new while a job runs";
    EXPECT_EQ(g_fake.generations, 1);
    ASSERT_TRUE(run_job());
    EXPECT_TRUE(job.succeeded);
    EXPECT_EQ(g_fake.commits, 1);
    EXPECT_EQ(g_fake.report_answer, 1);
}

TEST_F(ModCommit, WithoutPrepareSlotsPlayArmsTheJobDirectly)
{
    // fake_commit serves here, since there is no commit slot with progress for the worker to use.
    provider_.async_commit = 1;
    EXPECT_TRUE(launch_play_now(model_.get()));
    EXPECT_TRUE(prep_.job.running);
    EXPECT_TRUE(prep_.launch_when_ready);
    EXPECT_EQ(g_fake.commits, 0);
    ASSERT_TRUE(run_job());
    EXPECT_TRUE(prep_.job.succeeded);
    EXPECT_EQ(g_fake.committed_path, "/discs/cobalt.cue");
}

TEST_F(ModCommit, APrepareErrorCodeReportsTheProvidersErrorInTheModsView)
{
    make_async();
    // Neither ready (1) nor commit needed (0), so the answer is treated as an error. The empty
    // provider text brings the fallback message.
    g_fake.prepare_answer = 4;
    g_fake.error = "";
    EXPECT_FALSE(launch_play_now(model_.get()));
    EXPECT_EQ(status(), "The mod operation failed.");
    EXPECT_EQ(model_->views.view, LM_VIEW_MODS);
    EXPECT_FALSE(prep_.failed) << "an error code is not a throw";
    EXPECT_FALSE(prep_.job.running);
}

TEST_F(ModCommit, ThrowingPreparationCallbacksAreCaughtAndMarkThePreparationFailed)
{
    struct Case {
        bool from_generation;
        int kind;
        const char *status;
    } cases[] = {{false, kStdWithText, "catalog is locked"},
                 {false, kStdEmpty, "The mod operation failed."},
                 {false, kInt, "The mod preparation callback raised an exception."},
                 {true, kStdWithText, "catalog is locked"},
                 {true, kInt, "The mod preparation callback raised an exception."}};
    for (const Case &c : cases) {
        make_async();
        // Has to follow make_async(), which puts the ordinary generation slot back for each row.
        if (c.from_generation) provider_.generation = throwing_generation;
        g_fake = Fake{};
        g_fake.throw_kind = c.kind;
        // Cleared for each row; otherwise the mark left by the previous throw would satisfy the
        // check below.
        prep_.failed = false;
        model_->views.view = LM_VIEW_DASHBOARD;
        EXPECT_FALSE(launch_play_now(model_.get()));
        EXPECT_EQ(status(), c.status) << c.from_generation << " " << c.kind;
        EXPECT_TRUE(prep_.failed);
        EXPECT_EQ(model_->views.view, LM_VIEW_MODS);
        EXPECT_EQ(end(), 0);
    }
}

TEST_F(ModCommit, RequestAnswersReadyArmedOrFailed)
{
    make_async();
    g_fake.prepare_answer = 1;
    // The answers seen here are 1 for ready, 2 for a job armed and 3 for a request that could not
    // be taken.
    EXPECT_EQ(prep_.request(&provider_, "/discs/a.cue", false), 1);
    EXPECT_EQ(g_fake.last_launch_flag, 0);
    g_fake.prepare_answer = 0;
    EXPECT_EQ(prep_.request(&provider_, "/discs/a.cue", false), 2);
    EXPECT_FALSE(prep_.launch_when_ready);
    EXPECT_EQ(prep_.request(&provider_, "/discs/a.cue", true), 3) << "a job runs already";
    // The armed job was never started, so this just clears running. The 3 that follows then comes
    // from the missing commit slot and not from a busy job.
    join_job();
    provider_.commit = nullptr;
    EXPECT_EQ(prep_.request(&provider_, "/discs/a.cue", false), 3);
}

TEST_F(ModCommit, TheWorkersFailuresAndThrowsBecomeTheJobsError)
{
    // The job's error text keeps 1023 characters, so 77 of these 1100 are cut.
    const std::string long_error(1100, 'x');
    struct Case {
        int (*commit)(void *, const char *);
        int kind;
        std::string error;
        std::string want;
    } cases[] = {{fake_commit, kNoThrow, "", "The mod operation failed."},
                 {fake_commit, kNoThrow, "no space left", "no space left"},
                 {fake_commit, kNoThrow, long_error, long_error.substr(0, 1023)},
                 {throwing_commit, kStdWithText, "", "catalog is locked"},
                 {throwing_commit, kStdEmpty, "", "The mod operation failed."},
                 {throwing_commit, kInt, "", "The mod operation raised an exception."}};
    // An exception that left a std::thread's function would terminate the whole program, so the
    // worker has to turn the throwing rows into error texts as well.
    for (const Case &c : cases) {
        provider_.async_commit = 1;
        provider_.commit = c.commit;
        g_fake = Fake{};
        g_fake.commit_answer = 0;
        g_fake.throw_kind = c.kind;
        g_fake.error = c.error;
        ASSERT_TRUE(launch_play_now(model_.get()));
        ASSERT_TRUE(run_job());
        EXPECT_FALSE(prep_.job.succeeded);
        EXPECT_EQ(std::string(prep_.job.error), c.want);
    }
}

TEST_F(ModCommit, ReportKeepsOnlyFractionsInRangeAndStopsOnceCanceled)
{
    // report() is called directly here with no worker running, which makes the plain reads of the
    // job's fields legal.
    LauncherModCommitJob &job = prep_.job;
    struct Case {
        float fraction;
        const char *text;
        float stored;
        const char *stored_text;
    } cases[] = {{0.25f, "unpacking", 0.25f, "unpacking"}, {1.5f, "a", -1.0f, "a"},   {-0.2f, "b", -1.0f, "b"},
                 {NAN, "c", -1.0f, "c"},                   {0.0f, nullptr, 0.0f, ""}, {1.0f, "d", 1.0f, "d"}};
    // 0 and 1 belong to the range; 1.5, -0.2 and NaN are stored as -1. The text is taken even when
    // its fraction is rejected, and a null text becomes an empty one.
    for (const Case &c : cases) {
        EXPECT_EQ(LauncherModCommitJob::report(&job, c.fraction, c.text), 1);
        EXPECT_EQ(job.progress_fraction, c.stored) << c.fraction;
        EXPECT_STREQ(job.progress_text, c.stored_text);
    }
    const std::string long_text(2000, 't');
    LauncherModCommitJob::report(&job, 0.5f, long_text.c_str());
    EXPECT_EQ(std::string(job.progress_text), long_text.substr(0, 1023));
    // From here report() answers 0 and leaves the fraction at 0.5 instead of taking 0.75.
    job.cancel_requested = true;
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.75f, "later"), 0);
    EXPECT_EQ(job.progress_fraction, 0.5f) << "a canceled job changes nothing";
}

TEST_F(ModCommit, ACanceledJobsProgressCallbackAnswersStopToTheWorker)
{
    provider_.async_commit = 1;
    provider_.commit_with_progress = fake_commit_progress;
    ASSERT_TRUE(launch_play_now(model_.get()));
    // Set after arming and before the start, so it also shows that starting the job does not wipe
    // a cancel request.
    prep_.job.cancel_requested = true;
    g_fake.commit_answer = 0;
    ASSERT_TRUE(run_job());
    EXPECT_EQ(g_fake.report_answer, 0);
}

TEST_F(ModCommit, CopyErrorAndObserveKeepBoundedTexts)
{
    prep_.copy_error(nullptr);
    EXPECT_STREQ(prep_.error, "The mod operation failed.");
    prep_.copy_error("");
    EXPECT_STREQ(prep_.error, "The mod operation failed.");
    const std::string long_error(1500, 'q');
    prep_.copy_error(long_error.c_str());
    EXPECT_EQ(std::string(prep_.error), long_error.substr(0, 1023));
    // Set beforehand so that the check below can see observe() clear it. The null path is stored
    // as an empty string.
    prep_.failed = true;
    EXPECT_TRUE(prep_.observe(&provider_, nullptr, 9));
    EXPECT_EQ(prep_.rom_path, "");
    EXPECT_TRUE(prep_.observed);
    EXPECT_FALSE(prep_.failed);
    EXPECT_EQ(prep_.generation, 9u);
}

} // namespace
