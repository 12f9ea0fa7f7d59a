// The setup jobs' worker: a detached thread per job that calls one game-info callback. It works on
// copies of the job's inputs and buffers of its own, so that the record is touched only under the
// lock, and a worker whose job was replaced meanwhile (its model gone) publishes nothing.
#include "launcher/launcher_prep_job.h"

#include <cstdint>
#include <cstring>

#include "launcher/launcher_model_internal.h"

pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;
PrepJob g_prep_job;

namespace {

pthread_cond_t s_worker_ended = PTHREAD_COND_INITIALIZER;
int s_live_workers;    // under g_prep_lock
// Raised before use, so the first job is number 1 and the record's initial 0 belongs to no job.
u64 s_last_generation; // under g_prep_lock
bool s_fail_thread_start;

// What a worker hands its callbacks as the progress context.
struct PrepTicket {
    PrepJob *job;
    u64 generation;
};

struct PrepInputs {
    bool current = false;
    bool owned = false;
    s32 kind = 0;
    s32 toolchain_mode = 0;
    char input_path[512] = {};
    char zip_path[512] = {};
    PrepCallbacks callbacks{};
};

struct Locked {
    Locked() { pthread_mutex_lock(&g_prep_lock); }
    ~Locked() { pthread_mutex_unlock(&g_prep_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

PrepInputs take_inputs(PrepJob *job, u64 generation)
{
    Locked lock;
    PrepInputs in;
    // A worker can get here after another job has taken over the record. It then leaves with the
    // empty defaults and never sees the newer job's paths.
    in.current = job->generation == generation;
    if (!in.current) return in;
    in.owned = job->owner != nullptr;
    in.kind = job->kind;
    in.toolchain_mode = job->toolchain_mode;
    lm_copy(in.input_path, job->input_path);
    lm_copy(in.zip_path, job->zip_path);
    in.callbacks = job->callbacks;
    return in;
}

const char *missing_callback_text(s32 kind)
{
    switch (kind) {
    case kPrepDisc: return "No prepare callback.";
    case kPrepRebuild: return "No rebuild callback.";
    case kPrepToolchain: return "No toolchain ensure callback.";
    case kPrepPgo: return "No PGO optimize callback.";
    case kPrepFmvTiming: return "No FMV timing optimize callback.";
    default: return "No BIOS prepare callback.";
    }
}

// Calls the kind's callback; -1 when it is missing.
int call_callback(const PrepInputs &in, PrepTicket *ticket, char (&output)[512], char (&error)[256])
{
    const PrepCallbacks &cb = in.callbacks;
    const int out_size = static_cast<int>(sizeof output), err_size = static_cast<int>(sizeof error);
    switch (in.kind) {
    case kPrepDisc:
        // Comparing with 0 folds a nonzero answer to 1, which keeps a callback's own -1 apart from
        // the -1 that means no callback: a build answering -1 counts as success here.
        if (cb.build) return cb.build(in.input_path, output, out_size, error, err_size, prep_progress_cb, ticket) != 0;
        if (cb.prepare_disc) return cb.prepare_disc(in.input_path, output, out_size, error, err_size) != 0;
        return -1;
    case kPrepRebuild:
    case kPrepPgo:
    case kPrepFmvTiming:
        if (!cb.build) return -1;
        return cb.build(in.input_path, output, out_size, error, err_size, prep_progress_cb, ticket) != 0;
    case kPrepToolchain:
        if (!cb.toolchain_ensure) return -1;
        return cb.toolchain_ensure(in.toolchain_mode, in.zip_path[0] ? in.zip_path : nullptr, error, err_size,
                                   prep_progress_cb, ticket) != 0;
    case kPrepBios:
        if (!cb.bios_prepare) return -1;
        return cb.bios_prepare(in.input_path, error, err_size, prep_progress_cb, ticket) != 0;
    default: return -1;
    }
}

void *prep_thread_entry(void *arg)
{
    // The generation travels inside the pointer argument, so nothing is allocated for the thread.
    // This call must return before the lock below is taken, since it locks the same non-recursive
    // mutex itself.
    prep_thread_main(&g_prep_job, static_cast<u64>(reinterpret_cast<uintptr_t>(arg)));
    Locked lock;
    --s_live_workers;
    pthread_cond_broadcast(&s_worker_ended);
    return nullptr;
}

} // namespace

void prep_progress_cb(void *context, float fraction, const char *text)
{
    const PrepTicket *ticket = static_cast<const PrepTicket *>(context);
    if (!ticket || !ticket->job) return;
    PrepJob *job = ticket->job;
    Locked lock;
    // Progress from a replaced job stops here; otherwise an old worker would overwrite the new
    // job's progress.
    if (job->generation != ticket->generation) return;
    job->progress = fraction;
    if (text && text[0]) lm_copy(job->progress_text, text);
    job->progress_pending = 1;
}

int prep_thread_main(PrepJob *job, u64 generation)
{
    if (!job) return 0;
    const PrepInputs in = take_inputs(job, generation);
    if (!in.current) return 0;
    PrepTicket ticket{job, generation};
    char output[512] = {};
    char error[256] = {};
    // The lock is free during the callback, whose progress reports take it themselves; holding it
    // here would deadlock. A record without an owner calls nothing and ends like a missing
    // callback.
    const int answer = in.owned ? call_callback(in, &ticket, output, error) : -1;
    output[sizeof output - 1] = '\0';
    error[sizeof error - 1] = '\0';
    // 1 is success, 0 a failure reported by the callback, -1 a call that was never made.
    const bool ok = answer > 0;
    if (answer < 0) lm_copy(error, missing_callback_text(in.kind));
    if (ok && (in.kind == kPrepToolchain || in.kind == kPrepBios)) lm_copy(output, "ok");
    Locked lock;
    if (job->generation != generation) return 0;
    lm_copy(job->output, output);
    lm_copy(job->error, error);
    job->ok = ok ? 1 : 0;
    // Set under the same lock as the results, so whoever sees done under the lock sees them
    // complete.
    job->done = 1;
    return 0;
}

bool prep_launch(const PrepJob &job)
{
    u64 generation = 0;
    {
        // The number and the count are settled before the thread exists: a worker that starts at
        // once finds its generation in the record and its own place in the count.
        Locked lock;
        g_prep_job = job;
        g_prep_job.generation = generation = ++s_last_generation;
        g_prep_job.progress = -1.0f;
        g_prep_job.output[0] = g_prep_job.error[0] = g_prep_job.progress_text[0] = '\0';
        g_prep_job.ok = g_prep_job.done = g_prep_job.progress_pending = 0;
        ++s_live_workers;
    }
    pthread_t thread;
    void *arg = reinterpret_cast<void *>(static_cast<uintptr_t>(generation));
    if (!s_fail_thread_start && pthread_create(&thread, nullptr, prep_thread_entry, arg) == 0) {
        pthread_detach(thread);
        return true;
    }
    // The count raised above is taken back, as no thread will do it. The record keeps the new job
    // with done at 0, so the caller has to act on the false answer.
    Locked lock;
    --s_live_workers;
    pthread_cond_broadcast(&s_worker_ended);
    return false;
}

void prep_fail_thread_start_for_tests(bool fail) { s_fail_thread_start = fail; }

bool prep_wait_workers_idle_for_tests(int timeout_ms)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    // With 1500 ms, 1 s and 500000000 ns are added; if the clock stood at 700000000 ns, the sum of
    // 1200000000 carries into one more second and 200000000 ns.
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    Locked lock;
    // The loop absorbs wakeups that leave workers running. After a timeout the count is still read
    // once more, so a worker that ended just then counts as gone.
    while (s_live_workers > 0)
        if (pthread_cond_timedwait(&s_worker_ended, &g_prep_lock, &deadline) != 0) break;
    return s_live_workers == 0;
}
