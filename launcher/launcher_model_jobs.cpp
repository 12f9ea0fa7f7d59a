// The setup jobs as the model sees them: the starters of the disc, rebuild, FMV optimisation and
// BIOS jobs, and the per-frame poll that takes a finished job's result out of the job record and
// applies it (a disc job chains the rebuild, a build asks for the restart, a failure rolls a BIOS
// change back). Main thread only; the record is read only under its lock.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_prep_job.h"

namespace {

bool nonempty(const char *text) { return text && text[0]; }

// An empty text counts as missing, so a game that sets a status text to "" gets the built-in one.
const char *text_or(const char *text, const char *fallback) { return nonempty(text) ? text : fallback; }

// A finished job's result, copied out of the record.
struct PrepResult {
    s32 kind = 0;
    bool ok = false;
    char output[512] = {};
    char error[256] = {};
};

PrepJob job_on(LauncherModel *m, s32 kind, const char *input)
{
    PrepJob job{};
    job.owner = m;
    job.kind = kind;
    lm_copy(job.input_path, input);
    return job;
}

PrepJob build_job(LauncherModel *m, s32 kind, const char *input, TalvikBuildJobFn callback)
{
    PrepJob job = job_on(m, kind, input);
    job.callbacks.build = callback;
    return job;
}

void start_rebuild_job(LauncherModel *m)
{
    if (!m->rom.rom_path[0]) {
        lm_copy(m->job.job_error, "Select a ROM before rebuilding.");
        return;
    }
    const char *status = text_or(m->game.rebuild_running_text, "Building game…");
    lm_start_prep_job(m, build_job(m, kPrepRebuild, m->rom.rom_path, m->game.rebuild), nullptr, status);
}

// Forgets the BIOS path kept from before a change made on trial: the change stands.
void forget_bios(LauncherModel *m)
{
    LauncherBiosState &b = m->bios;
    if (!b.bios_restore_armed) return;
    b.bios_pending_path[0] = '\0';
    b.bios_restore_armed = false;
    b.bios_previous_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

// Called after a BIOS job and from fail_job. bios_regen_queued is cleared whether or not the
// wizard opens, so a queued request reopens it at most once; a game with generate_required gets it
// reopened after such a job without any queued request.
void reopen_wizard(LauncherModel *m)
{
    if (m->bios.bios_regen_queued || m->game.generate_required) {
        m->prompts.setup_open = true;
        m->prompts.toolchain_done = 1;
    }
    m->bios.bios_regen_queued = false;
}

// Common end of a failed BIOS, disc or build job: a BIOS change on trial is undone, and the
// worker's own error text wins over the fallback.
void fail_job(LauncherModel *m, const PrepResult &r, const char *fallback)
{
    lm_restore_bios(m);
    m->job.job_status[0] = '\0';
    lm_copy(m->job.job_error, text_or(r.error, fallback));
    reopen_wizard(m);
}

// A failed install does not go through fail_job: a BIOS change on trial stays armed and the
// wizard's flags stay as they were.
void apply_toolchain_result(LauncherModel *m, const PrepResult &r)
{
    LauncherJobState &j = m->job;
    j.job_title[0] = '\0';
    if (!r.ok) {
        j.job_status[0] = '\0';
        lm_copy(j.job_error, text_or(r.error, "Toolchain install failed."));
        return;
    }
    LauncherPrompts &p = m->prompts;
    p.toolchain_checked = true;
    p.toolchain_update = p.toolchain_update_skipped = false;
    p.toolchain_done = 1;
    lm_copy(j.job_status, "Build tools ready — continue with BIOS and disc.");
    j.job_error[0] = '\0';
}

void apply_bios_result(LauncherModel *m, const PrepResult &r)
{
    m->job.job_title[0] = '\0';
    if (!r.ok) {
        fail_job(m, r, "BIOS prepare failed.");
        return;
    }
    // Disarming the trial change here means that a later failed job finds nothing to restore and
    // keeps this BIOS.
    forget_bios(m);
    launcher_model_refresh_bios_status(m);
    m->job.job_error[0] = '\0';
    lm_copy(m->job.job_status, text_or(m->game.bios_prepare_done_text, "BIOS ready."));
    reopen_wizard(m);
}

// The disc is judged again after the job: a disc the code generator refused now shows as refused.
void verify_disc_again(LauncherModel *m)
{
    const s32 before = m->verdict.disc_verdict;
    if (lm_is_psx_profile(m)) lm_verify_disc(m);
    LauncherGameProfile &g = m->game;
    // The refusal flag needs verdict 3 now, and either the flag already set or a verdict that has
    // just become 3. Going from 0 to 3 sets it, 3 to 3 keeps its old value, and 3 to 1 clears it.
    g.setup_disc_refused = m->verdict.disc_verdict == 3 && (g.setup_disc_refused || before != 3);
}

void apply_disc_result(LauncherModel *m, const PrepResult &r)
{
    if (r.ok && r.output[0]) {
        launcher_model_set_rom(m, r.output);
        m->job.job_error[0] = '\0';
        if (m->game.rebuild_offered && m->game.rebuild) {
            // A chained rebuild leaves the BIOS change on trial and the regeneration queued. The
            // build's own result settles both, so a failed build can still bring the old BIOS
            // back.
            start_rebuild_job(m);
            return;
        }
        forget_bios(m);
        m->bios.bios_regen_queued = false;
        m->game.setup_generated = true;
        lm_copy(m->job.job_status, text_or(m->game.generate_done_text, "Disc ready."));
    } else {
        fail_job(m, r, "Disc prepare failed.");
    }
    verify_disc_again(m);
}

struct BuildTexts {
    const char *done, *restarting, *failed;
};

BuildTexts build_texts(const LauncherModel *m, s32 kind)
{
    const LauncherGameProfile &g = m->game;
    if (kind == kPrepPgo)
        return {text_or(g.pgo_done_text, "FMV optimize complete."), "FMV optimize complete — restarting…",
                "FMV optimize failed."};
    if (kind == kPrepFmvTiming)
        return {text_or(g.fmv_timing_done_text, "FMV timing applied."), "FMV timing applied — restarting…",
                "FMV timing apply failed."};
    return {text_or(g.rebuild_done_text, "Build complete."), "Build complete — restarting…", "Rebuild failed."};
}

void apply_build_result(LauncherModel *m, const PrepResult &r)
{
    const BuildTexts texts = build_texts(m, r.kind);
    if (!r.ok || !r.output[0]) {
        fail_job(m, r, texts.failed);
        return;
    }
    lm_copy(m->game.product_path, r.output);
    forget_bios(m);
    m->bios.bios_regen_queued = false;
    // forget_bios writes the sidecars only when a BIOS change was armed, so this call covers the
    // case without one. product_path has to be set before either, as the product folder is one of
    // the places written.
    lm_persist_setup_sidecars(m);
    m->game.setup_generated = true;
    lm_copy(m->job.job_status, texts.done);
    m->job.job_error[0] = '\0';
    if (!m->game.rebuild_restarts) return;
    lm_copy(m->job.job_status, texts.restarting);
    m->views.exit_request = 3;
}

// The build kinds share the default branch. A handler may start another job, so job_running must
// already be false when this is called.
void apply_result(LauncherModel *m, const PrepResult &r)
{
    switch (r.kind) {
    case kPrepToolchain: apply_toolchain_result(m, r); break;
    case kPrepBios: apply_bios_result(m, r); break;
    case kPrepDisc: apply_disc_result(m, r); break;
    default: apply_build_result(m, r); break;
    }
}

// The progress reported since the last poll, and the result once the worker is done (false while
// it runs or when the job is another model's).
bool take_job_update(LauncherModel *m, PrepResult &r)
{
    pthread_mutex_lock(&g_prep_lock);
    PrepJob &job = g_prep_job;
    const bool finished = job.owner == m && job.done;
    if (job.owner == m && job.progress_pending) {
        // A negative progress keeps the last figure and an empty text keeps the last status, so a
        // worker can report one without the other.
        if (job.progress >= 0.0f) m->job.job_progress = job.progress;
        if (job.progress_text[0]) lm_copy(m->job.job_status, job.progress_text);
        job.progress_pending = 0;
    }
    if (finished) {
        r.kind = job.kind;
        r.ok = job.ok != 0;
        lm_copy(r.output, job.output);
        lm_copy(r.error, job.error);
        // Clearing the owner makes the result count once: a later poll no longer matches the
        // record.
        job.owner = nullptr;
    }
    pthread_mutex_unlock(&g_prep_lock);
    return finished;
}

// The confirmation of an FMV optimisation build: one flag and one callback per build.
struct OptimiseBuild {
    bool LauncherPrompts::*prompt;
    TalvikBuildJobFn LauncherGameProfile::*callback;
    s32 kind;
    const char *title, *no_image, *running, *LauncherGameProfile::*running_text;
};

constexpr OptimiseBuild kPgoBuild{&LauncherPrompts::pgo_prompt, &LauncherGameProfile::pgo_optimize, kPrepPgo,
                                  "Optimize FMV Playback", "Select a disc image before optimizing FMV.",
                                  "Optimizing FMV (instrument → train → rebuild)…", &LauncherGameProfile::pgo_running_text};
constexpr OptimiseBuild kFmvTimingBuild{&LauncherPrompts::fmv_timing_prompt, &LauncherGameProfile::fmv_timing,
                                        kPrepFmvTiming, "Apply FMV Timing Opt",
                                        "Select a disc image before applying FMV timing.",
                                        "Regenerating sources and rebuilding…",
                                        &LauncherGameProfile::fmv_timing_running_text};

void request_optimise(LauncherModel *m, const OptimiseBuild &b)
{
    if (m && !m->job.job_running && m->game.*b.callback) m->prompts.*b.prompt = true;
}

void cancel_optimise(LauncherModel *m, const OptimiseBuild &b)
{
    if (m) m->prompts.*b.prompt = false;
}

// The conditions of the request are tested again, since a job may have started while the prompt
// was open. The prompt closes before the image check, so a missing image leaves an error text and
// no open prompt.
void accept_optimise(LauncherModel *m, const OptimiseBuild &b)
{
    if (!m || m->job.job_running || !(m->game.*b.callback)) return;
    m->prompts.*b.prompt = false;
    if (!m->rom.rom_path[0]) {
        lm_copy(m->job.job_error, b.no_image);
        return;
    }
    const char *status = text_or(m->game.*b.running_text, b.running);
    lm_start_prep_job(m, build_job(m, b.kind, m->rom.rom_path, m->game.*b.callback), b.title, status);
}

} // namespace

// Fills the model's job state and hands the record to prep_launch. One job runs per model at a
// time, so a second start returns false and changes nothing. A null title keeps the old one, while
// an empty title clears it.
bool lm_start_prep_job(LauncherModel *m, PrepJob job, const char *title, const char *status)
{
    LauncherJobState &j = m->job;
    if (j.job_running) return false;
    j.job_running = true;
    j.job_pulse = 0.0f;
    j.job_progress = -1.0f;
    j.job_error[0] = '\0';
    if (title) lm_copy(j.job_title, title);
    lm_copy(j.job_status, status);
    if (prep_launch(job)) return true;
    // A launch that failed must release job_running, or later starts would be refused and the poll
    // would wait for a result that never comes.
    j.job_running = false;
    j.job_status[0] = '\0';
    lm_copy(j.job_error, "Failed to start prepare thread.");
    return false;
}

// Disarms as it goes, so a second call does nothing. The old path is copied back before
// bios_previous_path is emptied, and the status refresh and the sidecars follow so that they work
// from the restored path.
void lm_restore_bios(LauncherModel *m)
{
    LauncherBiosState &b = m->bios;
    if (!b.bios_restore_armed) return;
    lm_copy(m->settings.bios_path, b.bios_previous_path);
    b.bios_pending_path[0] = '\0';
    b.bios_restore_armed = false;
    b.bios_previous_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

extern "C" {

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path)
{
    if (!m || m->job.job_running || !nonempty(path)) return;
    const LauncherGameProfile &g = m->game;
    if (!g.prepare_generate && !g.prepare_disc) return;
    // A copy, because path may point at the model's own rom_path, which launcher_model_set_rom
    // rewrites. It has the job's input size, so the comparison below uses the same text the job
    // gets.
    char input[sizeof g_prep_job.input_path];
    lm_copy(input, path);
    if (!m->rom.rom_loaded || std::strcmp(input, m->rom.rom_path) != 0) launcher_model_set_rom(m, input);
    lm_persist_setup_sidecars(m);
    PrepJob job = build_job(m, kPrepDisc, input, g.prepare_generate);
    job.callbacks.prepare_disc = g.prepare_disc;
    lm_start_prep_job(m, job, "", text_or(g.generate_running_text, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel *m)
{
    if (!m || m->job.job_running || !m->game.rebuild) return;
    if (m->rom.rom_path[0]) m->job.job_title[0] = '\0';
    start_rebuild_job(m);
}

void launcher_model_request_pgo_optimize(LauncherModel *m) { request_optimise(m, kPgoBuild); }
void launcher_model_pgo_confirm_cancel(LauncherModel *m) { cancel_optimise(m, kPgoBuild); }
void launcher_model_pgo_confirm_accept(LauncherModel *m) { accept_optimise(m, kPgoBuild); }
void launcher_model_request_fmv_timing_optimize(LauncherModel *m) { request_optimise(m, kFmvTimingBuild); }
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) { cancel_optimise(m, kFmvTimingBuild); }
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) { accept_optimise(m, kFmvTimingBuild); }

void launcher_model_begin_bios_prepare(LauncherModel *m)
{
    if (!m || m->job.job_running || !m->game.bios_prepare || !m->settings.bios_path[0]) return;
    PrepJob job = job_on(m, kPrepBios, m->settings.bios_path);
    job.callbacks.bios_prepare = m->game.bios_prepare;
    const char *status = text_or(m->game.bios_prepare_running_text, "Compiling your BIOS for this build…");
    lm_start_prep_job(m, job, launcher_model_bios_prepare_title(m), status);
}

// While the job runs, a call advances the pulse and takes over reported progress. The pulse grows
// by 0.02 a call and falls back to 0 once past 1, after about fifty calls.
void launcher_model_poll_prepare_disc(LauncherModel *m)
{
    if (!m || !m->job.job_running) return;
    LauncherJobState &j = m->job;
    j.job_pulse += 0.02f;
    if (j.job_pulse > 1.0f) j.job_pulse = 0.0f;
    PrepResult result;
    if (!take_job_update(m, result)) return;
    // Must be cleared before apply_result: a disc result may chain the rebuild, and
    // lm_start_prep_job refuses to start while it is set.
    j.job_running = false;
    j.job_progress = -1.0f;
    apply_result(m, result);
}

} // extern "C"
