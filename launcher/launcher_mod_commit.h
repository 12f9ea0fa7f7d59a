// The mod commit before a game starts: the preparation the launcher keeps for one run, the commit
// job that runs the provider's commit on a thread of its own, and the PLAY actions that use them.
// The frame loop owns the one preparation of a run, starts and joins the job's worker and shows
// its progress; the worker writes only the job's result, progress and done flag.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/talvik_launcher_mods.h"

// One commit run on its own thread.
struct LauncherModCommitJob {
    std::thread thread; // joinable from creation until the frame loop joins it
    std::atomic<bool> done{false};             // the worker's very last write
    std::atomic<bool> cancel_requested{false}; // set by the main thread; stops the progress callback
    std::mutex progress_lock;                  // guards progress_fraction and progress_text
    float progress_fraction = -1.0f;           // 0 to 1, below 0 while unknown
    char progress_text[1024] = {};
    bool running = false;       // armed or running, not yet joined
    bool start_pending = false; // armed, the thread not yet created
    bool succeeded = false;
    int (*commit_fn)(void *context, const char *rom_path) = nullptr;
    int (*commit_progress_fn)(void *context, const char *rom_path, TalvikModProgressFn progress,
                              void *user) = nullptr;
    const char *(*error_fn)(void *context) = nullptr;
    void *context = nullptr;
    std::string rom_path;
    char error[1024] = {};

    // Creates the worker; called once per armed job, never while thread is joinable. When no thread
    // can be created the job ends at once, failed, with the reason as its error.
    void start();
    // The worker's body: commits rom_path, writes succeeded and error, then sets done.
    void work();
    // The provider's progress callback (user: the job): stores the fraction (outside 0..1, NaN
    // included: -1) and the text (null: empty); 1 to go on, 0 once cancel_requested is set.
    static int report(void *user, float fraction, const char *text);
};

// The preparation of mods before PLAY, remembered for one provider, ROM path and catalog generation.
struct LauncherModPreparation {
    LauncherModCommitJob job;
    const TalvikLauncherCModProvider *provider = nullptr;
    std::string rom_path;
    u64 generation = 0;
    bool observed = false;
    bool launch_when_ready = false; // a successful job ends the launcher with play
    bool failed = false;            // the provider's preparation failed for provider and rom_path
    char error[1024] = {};
    bool close_when_done = false; // the window was asked to close while the job ran

    // error := text, or "The mod operation failed." when text is null or empty.
    void copy_error(const char *text);
    // Remembers provider, path and generation (observed, not failed); false with error set when the
    // path could not be stored.
    bool observe(const TalvikLauncherCModProvider *provider, const char *rom_path, u64 generation);
    // Asks the provider whether the path is prepared: 1 ready, 2 a commit job is armed, 3 failed.
    int request(const TalvikLauncherCModProvider *provider, const char *rom_path, bool launch);
};

// The running frame loop's preparation; null outside a launcher run.
extern LauncherModPreparation *s_launch_commit;

// The provider's error text into the mod status line (cut to 255 characters), or "The mod operation
// failed." without a provider, an error slot or a text.
void mod_note_error(LauncherModel *model);
// The PLAY action: true when the game starts now (the model's end action became play) or a commit
// job is armed or running; false on failure.
bool launch_play_now(LauncherModel *model);
// The synchronous commit without preparation (true with no model or no provider); false with the
// reason in the mod status line.
bool mod_commit_launch(LauncherModel *model);
