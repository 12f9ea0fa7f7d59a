// The setup jobs' record and their worker thread. One record serves every job and at most one job
// runs: the main thread fills the record when a job starts and takes its result out when it polls,
// the worker calls one game-info callback and publishes what it answered. Only the launcher model's
// job functions and their tests use this.
#pragma once

#include <pthread.h>

#include "launcher/launcher_model.h"

enum {
    kPrepDisc = 0,
    kPrepRebuild = 1,
    kPrepToolchain = 2,
    kPrepPgo = 3,
    kPrepFmvTiming = 4,
    kPrepBios = 5,
};

// The callbacks the worker may call: the starter takes them from the game so that the worker never
// reads the model.
struct PrepCallbacks {
    TalvikBuildJobFn build;          // kinds 0 (generate), 1, 3 and 4
    TalvikPrepareDiscFn prepare_disc; // kind 0 when the game does not generate
    TalvikToolchainEnsureFn toolchain_ensure;
    TalvikBiosPrepareFn bios_prepare;
};

struct PrepJob {
    LauncherModel *owner; // null once the poll has taken the result
    char input_path[512];
    char output[512];
    char error[256];
    char progress_text[256];
    char zip_path[512];
    float progress; // -1 while unknown
    s32 kind;
    s32 toolchain_mode; // 0 install from zip_path, 1 download and install, 2 download an update
    s32 ok;
    s32 done;
    s32 progress_pending;
    // Numbers the jobs: a worker left from an earlier job (of a model long gone) finds another number
    // here and publishes nothing.
    u64 generation;
    PrepCallbacks callbacks;
};

// Guards every field of g_prep_job while a worker may run.
extern pthread_mutex_t g_prep_lock;
extern PrepJob g_prep_job;

// The progress callback handed to the game's callbacks, on the worker thread; context is the
// worker's ticket (null: ignored). fraction below 0 keeps the progress unknown; a null or empty
// text keeps the last line.
void prep_progress_cb(void *context, float fraction, const char *text);

// The worker's body for the job numbered generation: calls the kind's callback and publishes the
// result in job (nothing when the record has moved on to another job). Answers 0.
int prep_thread_main(PrepJob *job, u64 generation);

// Starts the job that the record describes (owner, kind, input, mode, zip path and callbacks filled
// in): numbers it, resets its result and creates the detached worker. False when no thread could
// be created.
bool prep_launch(const PrepJob &job);

// Tests: thread creation fails while set.
void prep_fail_thread_start_for_tests(bool fail);
// Tests: waits until no worker thread is left, at most timeout_ms; false when one still runs.
bool prep_wait_workers_idle_for_tests(int timeout_ms);

// ---- the model's side (main thread) ----

// Starts a job for the model: refused (false) while one runs; else the model shows it as running
// with title (null: the title stays as it is) and status, and a thread that cannot be created is
// reported in job_error.
bool lm_start_prep_job(LauncherModel *model, PrepJob job, const char *title, const char *status);
// Puts back the BIOS path from before a change made on trial, when one is kept.
void lm_restore_bios(LauncherModel *model);
