// Fake game callbacks for the setup jobs. Each callback records what it was asked, reports the
// progress its script names and, when the script holds it, waits until the test has released as
// many calls as its own number (a bounded wait: a call still held after five seconds fails). The
// fixture releases everything and waits for the workers to end before the next test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_prep_job.h"
#include "tests/launcher/launcher_model_support.h"

namespace launcher_test {

constexpr auto kJobWait = std::chrono::seconds(5);

struct JobScript {
    int answer = 1;
    std::string output; // empty: the input path with ".out" appended
    bool no_output = false;
    std::string error;
    std::vector<std::pair<float, std::string>> progress;
    int storm = 0; // further reports with fraction i / storm and a text of their own
    bool hold = false;
    // Reported once the held call is released; the call is then held once more (single calls only).
    std::vector<std::pair<float, std::string>> late_progress;

    JobScript &answering(int value) { answer = value; return *this; }
    JobScript &with_output(std::string text) { output = std::move(text); return *this; }
    JobScript &without_output() { no_output = true; return *this; }
    JobScript &with_error(std::string text) { error = std::move(text); return *this; }
    JobScript &reporting(float fraction, std::string text) { progress.emplace_back(fraction, std::move(text)); return *this; }
    JobScript &storming(int reports) { storm = reports; return *this; }
    JobScript &held() { hold = true; return *this; }
    JobScript &then_reporting(float fraction, std::string text) { late_progress.emplace_back(fraction, std::move(text)); return *this; }
};

struct JobCall {
    int kind;
    std::string input;
    int mode;
    bool archive_given;
    std::string archive;
};

struct FakeJobs {
    std::mutex mu;
    std::condition_variable cv;
    JobScript scripts[6];
    std::vector<JobCall> calls;
    int released = 0;
    bool release_all = false;
};
inline FakeJobs g_jobs;

inline void reset_fake_jobs()
{
    std::lock_guard<std::mutex> lock(g_jobs.mu);
    for (JobScript &s : g_jobs.scripts) s = JobScript{};
    g_jobs.calls.clear();
    g_jobs.released = 0;
    g_jobs.release_all = false;
}

inline void script_job(int kind, const JobScript &script)
{
    std::lock_guard<std::mutex> lock(g_jobs.mu);
    g_jobs.scripts[kind] = script;
}

inline void release_one_call()
{
    std::lock_guard<std::mutex> lock(g_jobs.mu);
    ++g_jobs.released;
    g_jobs.cv.notify_all();
}

inline void release_all_calls()
{
    std::lock_guard<std::mutex> lock(g_jobs.mu);
    g_jobs.release_all = true;
    g_jobs.cv.notify_all();
}

inline bool wait_for_calls(size_t count)
{
    std::unique_lock<std::mutex> lock(g_jobs.mu);
    return g_jobs.cv.wait_for(lock, kJobWait, [&] { return g_jobs.calls.size() >= count; });
}

inline std::vector<JobCall> job_calls()
{
    std::lock_guard<std::mutex> lock(g_jobs.mu);
    return g_jobs.calls;
}

inline bool wait_for_release(size_t number)
{
    std::unique_lock<std::mutex> lock(g_jobs.mu);
    return g_jobs.cv.wait_for(lock, kJobWait,
                              [&] { return g_jobs.release_all || static_cast<size_t>(g_jobs.released) >= number; });
}

// Reports the script's progress, then records the call (a test that saw the call sees the progress
// at its next poll), waits while held; answers the script.
inline int run_fake_job(int kind, const std::string &input, int mode, const char *archive, TalvikProgressFn progress,
                        void *context, std::string &output, std::string &error)
{
    JobScript script;
    {
        std::lock_guard<std::mutex> lock(g_jobs.mu);
        script = g_jobs.scripts[kind];
    }
    for (const auto &[fraction, text] : script.progress) progress(context, fraction, text.empty() ? nullptr : text.c_str());
    for (int i = 1; i <= script.storm; ++i)
        progress(context, static_cast<float>(i) / static_cast<float>(script.storm), ("step " + std::to_string(i)).c_str());
    size_t number = 0;
    {
        std::lock_guard<std::mutex> lock(g_jobs.mu);
        g_jobs.calls.push_back(JobCall{kind, input, mode, archive != nullptr, archive ? archive : ""});
        number = g_jobs.calls.size();
        g_jobs.cv.notify_all();
    }
    if (script.hold && !wait_for_release(number)) {
        error = "held too long";
        return 0;
    }
    if (!script.late_progress.empty()) {
        for (const auto &[fraction, text] : script.late_progress) progress(context, fraction, text.c_str());
        if (!wait_for_release(number + 1)) {
            error = "held too long";
            return 0;
        }
    }
    if (!script.no_output) output = script.output.empty() ? input + ".out" : script.output;
    error = script.error;
    return script.answer;
}

inline void copy_out(const std::string &text, char *buffer, int size)
{
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
}

template <int Kind>
int fake_build(const char *image, char *out, int out_size, char *err, int err_size, TalvikProgressFn progress, void *ctx)
{
    std::string output, error;
    const int answer = run_fake_job(Kind, image, -1, nullptr, progress, ctx, output, error);
    copy_out(output, out, out_size);
    copy_out(error, err, err_size);
    return answer;
}

inline void no_progress(void *, float, const char *) {}

inline int fake_prepare_disc(const char *input, char *out, int out_size, char *err, int err_size)
{
    std::string output, error;
    const int answer = run_fake_job(0, input, -1, nullptr, no_progress, nullptr, output, error);
    copy_out(output, out, out_size);
    copy_out(error, err, err_size);
    return answer;
}

inline int fake_toolchain(int mode, const char *archive, char *err, int err_size, TalvikProgressFn progress, void *ctx)
{
    std::string output, error;
    const int answer = run_fake_job(2, "", mode, archive, progress, ctx, output, error);
    copy_out(error, err, err_size);
    return answer;
}

inline int fake_bios_prepare(const char *path, char *err, int err_size, TalvikProgressFn progress, void *ctx)
{
    std::string output, error;
    const int answer = run_fake_job(5, path, -1, nullptr, progress, ctx, output, error);
    copy_out(error, err, err_size);
    return answer;
}

// Polls once per millisecond until the model's job has ended; false after five seconds.
inline bool poll_until_idle(LauncherModel *m)
{
    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    for (;;) {
        launcher_model_poll_prepare_disc(m);
        if (!m->job.job_running) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Polls until the fakes have been called count times (the poll starts a chained job); false after
// five seconds.
inline bool poll_until_calls(LauncherModel *m, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kJobWait;
    for (;;) {
        launcher_model_poll_prepare_disc(m);
        if (job_calls().size() >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Every test of a setup job starts with fresh fakes and ends with no worker left behind.
class SetupJobFiles : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        reset_fake_jobs();
        prep_fail_thread_start_for_tests(false);
    }
    void TearDown() override
    {
        release_all_calls();
        prep_fail_thread_start_for_tests(false);
        EXPECT_TRUE(prep_wait_workers_idle_for_tests(5000));
        ModelFiles::TearDown();
    }
};

} // namespace launcher_test
