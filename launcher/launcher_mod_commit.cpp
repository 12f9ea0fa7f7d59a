/*
 * Carries a PLAY press from the ROM patch step through the mod provider's commit to the end action
 * that starts the game. launch_play_now clears the last failure, then either commits on the
 * calling thread or goes through observe and request to an armed job. Arming fills the job's
 * fields but creates no thread: start must follow, and work then runs the commit and publishes its
 * result through done. The preparation behind s_launch_commit is the shared state; without one,
 * the commit runs directly. Failure texts end up in the model's mod status line.
 */
#include "launcher/launcher_mod_commit.h"

#include <cstring>
#include <exception>
#include <system_error>

#include "core/psx_text.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model_features.h"

namespace {

constexpr const char kModFailed[] = "The mod operation failed.";
constexpr const char kWorkerThrew[] = "The mod operation raised an exception.";
// Stands in for thrown values that are not a std::exception and so bring no what() text;
// kWorkerThrew does the same on the worker.
constexpr const char kCallbackThrew[] = "The mod preparation callback raised an exception.";

const char *provider_error(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->error ? provider->error(provider->context) : nullptr;
}

// The status line is shorter than the preparation's and the job's texts: they are cut.
void set_status(LauncherModel *model, const char *text) { psx_copy_text(model->mods.mod_error, sizeof model->mods.mod_error, text); }

void play(LauncherModel *model)
{
    model->mods.mod_error[0] = '\0';
    model->views.exit_request = LAUNCHER_END_PLAY;
}

// Why a provider callback on this thread threw; rethrown from inside a catch block.
void note_callback_exception(LauncherModPreparation &prep)
{
    try {
        // A bare throw needs an exception in flight: called outside a catch block, it would
        // terminate the program.
        throw;
    } catch (const std::exception &e) {
        prep.copy_error(e.what());
    } catch (...) {
        prep.copy_error(kCallbackThrew);
    }
}

// Arms the job for the provider's commit of rom_path: 2, or 3 with the job's error set when the
// path could not be stored.
int arm_job(LauncherModPreparation &prep, const TalvikLauncherCModProvider *provider, const char *rom_path)
{
    LauncherModCommitJob &job = prep.job;
    // The path copy is the step that can run out of memory, so it comes first: on failure the job
    // has not been marked running and its callbacks are unchanged.
    try {
        job.rom_path = rom_path ? rom_path : "";
    } catch (const std::exception &e) {
        psx_copy_text(job.error, sizeof job.error, e.what()[0] ? e.what() : kModFailed);
        return 3;
    }
    job.context = provider->context;
    job.commit_fn = provider->commit;
    job.commit_progress_fn = provider->commit_with_progress;
    job.error_fn = provider->error;
    job.cancel_requested.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(job.progress_lock);
        job.progress_text[0] = '\0';
        job.progress_fraction = -1.0f;
    }
    job.error[0] = '\0';
    job.succeeded = false;
    job.done.store(false, std::memory_order_release);
    job.running = true;
    job.start_pending = true;
    return 2;
}

void report_failure(LauncherModel *model, const LauncherModPreparation &prep)
{
    // The preparation's text wins. When arm_job could not store the path, it wrote only job.error,
    // and prep.error is still empty from the start of the attempt.
    set_status(model, prep.error[0] ? prep.error : prep.job.error);
    launcher_model_set_view(model, LM_VIEW_MODS);
}

bool play_result(const LauncherModel *model)
{
    if (model->views.exit_request == LAUNCHER_END_PLAY) return true;
    // arm_job sets running before any thread exists, so a job still waiting for start() counts as
    // well.
    return s_launch_commit && s_launch_commit->job.running;
}

// PLAY through the preparation and the commit job: 1 play now, 2 a job is armed, 3 failed.
int prepare_for_play(LauncherModPreparation &prep, const TalvikLauncherCModProvider *provider, const char *path)
{
    // Without both slots there is nothing to ask about readiness, so the commit job is armed
    // straight away and set to launch when it succeeds.
    if (!provider->prepare || !provider->generation) {
        prep.launch_when_ready = true;
        return arm_job(prep, provider, path);
    }
    u64 generation = 0;
    try {
        generation = provider->generation(provider->context);
    } catch (...) {
        note_callback_exception(prep);
        prep.failed = true;
        return 3;
    }
    if (!prep.observe(provider, path, generation)) return 3;
    return prep.request(provider, path, true);
}

} // namespace

void LauncherModPreparation::copy_error(const char *text) { psx_copy_text(error, sizeof error, text && text[0] ? text : kModFailed); }

bool LauncherModPreparation::observe(const TalvikLauncherCModProvider *provider_, const char *rom_path_, u64 generation_)
{
    // The copy that can throw precedes the other assignments, so a failure leaves the remembered
    // provider, generation and flags as they were.
    try {
        rom_path = rom_path_ ? rom_path_ : "";
    } catch (const std::exception &e) {
        copy_error(e.what());
        return false;
    }
    provider = provider_;
    generation = generation_;
    observed = true;
    failed = false;
    return true;
}

int LauncherModPreparation::request(const TalvikLauncherCModProvider *provider_, const char *rom_path_, bool launch)
{
    error[0] = '\0';
    if (!provider_ || !provider_->prepare) {
        copy_error(nullptr);
        return 3;
    }
    int answer = 0;
    try {
        answer = provider_->prepare(provider_->context, rom_path_, rom_path_, launch ? 1 : 0);
    } catch (...) {
        note_callback_exception(*this);
        failed = true;
        return 3;
    }
    if (answer == 1) return 1;
    // 1 means ready and 0 means a commit is still needed; any other answer is a refusal. Fetching
    // the refusal's text calls the provider again, which may throw too, and then the general text
    // is used.
    if (answer != 0) {
        try {
            copy_error(provider_error(provider_));
        } catch (...) {
            copy_error(nullptr);
        }
        return 3;
    }
    launch_when_ready = launch;
    // A job in progress must not be armed again: arm_job would overwrite the path and callbacks
    // its worker is reading.
    if (!provider_->commit || job.running) {
        copy_error(nullptr);
        return 3;
    }
    return arm_job(*this, provider_, rom_path_);
}

void LauncherModCommitJob::start()
{
    start_pending = false;
    try {
        thread = std::thread(&LauncherModCommitJob::work, this);
    } catch (const std::system_error &e) {
        psx_copy_text(error, sizeof error, e.what()[0] ? e.what() : kModFailed);
        succeeded = false;
        // No worker exists to set done, so it is set here; otherwise whoever polls the flag would
        // wait forever.
        done.store(true, std::memory_order_release);
    }
}

void LauncherModCommitJob::work()
{
    try {
        int result = 0;
        if (commit_progress_fn)
            result = commit_progress_fn(context, rom_path.c_str(), &LauncherModCommitJob::report, this);
        else if (commit_fn)
            result = commit_fn(context, rom_path.c_str());
        succeeded = result != 0;
        if (!succeeded) {
            const char *text = error_fn ? error_fn(context) : nullptr;
            psx_copy_text(error, sizeof error, text && text[0] ? text : kModFailed);
        }
    } catch (const std::exception &e) {
        succeeded = false;
        psx_copy_text(error, sizeof error, e.what()[0] ? e.what() : kModFailed);
    } catch (...) {
        succeeded = false;
        psx_copy_text(error, sizeof error, kWorkerThrew);
    }
    // The release store publishes succeeded and error, which are plain fields: a thread that reads
    // done as true with acquire order also sees their final values.
    done.store(true, std::memory_order_release);
}

int LauncherModCommitJob::report(void *user, float fraction, const char *text)
{
    auto *job = static_cast<LauncherModCommitJob *>(user);
    // Cancellation is tested before the lock, so a cancelled job keeps its last progress, and
    // again on return, so a request that arrives during the update stops the commit at this call
    // rather than the next.
    if (!job || job->cancel_requested.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(job->progress_lock);
    // Written so that a NaN fails the test too.
    job->progress_fraction = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    psx_copy_text(job->progress_text, sizeof job->progress_text, text);
    return job->cancel_requested.load(std::memory_order_acquire) ? 0 : 1;
}

void mod_note_error(LauncherModel *model)
{
    if (!model) return;
    const char *text = provider_error(model->options.mod_provider);
    set_status(model, text && text[0] ? text : kModFailed);
}

bool mod_commit_launch(LauncherModel *model)
{
    if (!model) return true;
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    if (provider && provider->commit && !provider->commit(provider->context, launcher_model_effective_rom_path(model))) {
        mod_note_error(model);
        return false;
    }
    const LauncherGameProfile &game = model->game;
    // The BIOS is looked at only once the commit has succeeded or was not needed, and its status
    // is refreshed first so that the test does not use an old result.
    if (model->media.bios_applies && (game.bios_verify || game.bios_verify_with_rom)) {
        launcher_model_refresh_bios_status(model);
        if (!model->bios.bios_usable) {
            set_status(model, model->bios.bios_status);
            return false;
        }
    }
    return true;
}

bool launch_play_now(LauncherModel *model)
{
    if (!model) return false;
    if (!launcher_model_prepare_rom_patch(model)) {
        if (model->patch.rom_patch_offered && model->settings.rom_patch_enabled)
            launcher_model_set_view(model, LM_VIEW_MODS);
        return false;
    }
    if (!s_launch_commit) {
        if (mod_commit_launch(model)) model->views.exit_request = LAUNCHER_END_PLAY;
        return play_result(model);
    }
    LauncherModPreparation &prep = *s_launch_commit;
    const char *path = launcher_model_effective_rom_path(model);
    if (!path) path = "";
    // A second PLAY during a job changes nothing: it returns before the error and failed flag are
    // reset and arms no second job.
    if (prep.job.running) return play_result(model);
    prep.failed = false;
    prep.error[0] = '\0';
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    if (!provider || !provider->commit) {
        play(model);
        return true;
    }
    // Starts as failed, so a refused commit on this thread reaches report_failure by the same
    // route as a failed preparation.
    int outcome = 3;
    if (model->game.in_game || provider->async_commit == 0) {
        if (provider->commit(provider->context, path)) {
            play(model);
            return true;
        }
        prep.copy_error(provider_error(provider));
    } else {
        outcome = prepare_for_play(prep, provider, path);
        if (outcome == 1) {
            play(model);
            return true;
        }
    }
    if (outcome == 3) report_failure(model, prep);
    return play_result(model);
}
