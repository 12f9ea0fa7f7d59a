// The setup wizard's build-tools step and what follows a BIOS change that needs work: the
// regeneration dispatch decides whether the BIOS is compiled on its own, the build tools must come
// first, the disc is generated again, or the wizard reopens; a path that cannot be used yet is
// rolled back.
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_prep_job.h"

namespace {

// Settles the tools step without starting a job. The old error is cleared so that it does not
// stand beside the new status.
void use_existing_toolchain(LauncherModel *m)
{
    m->prompts.toolchain_checked = true;
    m->prompts.toolchain_done = 1;
    lm_copy(m->job.job_status, "Using existing portable toolchain.");
    m->job.job_error[0] = '\0';
}

// Starts the build-tools job in mode (1 install, 2 update), or from the picked archive when
// downloads are off.
void start_toolchain_job(LauncherModel *m, s32 mode)
{
    const LauncherPrompts &p = m->prompts;
    const bool update = mode == 2;
    PrepJob job{};
    job.owner = m;
    job.kind = kPrepToolchain;
    job.callbacks.toolchain_ensure = m->game.toolchain_ensure;
    const char *status = update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…";
    // Automatic download wins even when an archive has been picked. The archive runs as mode 0 for
    // installs and updates alike, while the job title still follows the requested mode.
    if (p.toolchain_auto_download) {
        job.toolchain_mode = mode;
    } else if (p.toolchain_zip[0]) {
        job.toolchain_mode = 0;
        lm_copy(job.zip_path, p.toolchain_zip);
        status = "Installing toolchain from zip…";
    } else {
        // With neither source no job starts; only the error text changes, and the step stays as it
        // was.
        lm_copy(m->job.job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    lm_start_prep_job(m, job, update ? "Updating build tools…" : "Installing build tools…", status);
}

// toolchain_done is 0 when the tools are still to be fetched and 1 when the wizard may go on past
// them. The queued mark is dropped because the wizard now takes over the request.
void open_wizard_on(LauncherModel *m, s32 toolchain_done)
{
    m->prompts.setup_open = true;
    m->prompts.toolchain_done = toolchain_done;
    m->bios.bios_regen_queued = false;
}

// What a BIOS change leads to; runs only while no job runs.
void bios_regen_dispatch(LauncherModel *m)
{
    if (m->job.job_running) return;
    LauncherBiosState &b = m->bios;
    const LauncherGameProfile &g = m->game;
    // Without a setup host none of the work below can be started, so the BIOS change is undone and
    // the queued request is forgotten.
    if (!m->options.setup_host) {
        lm_restore_bios(m);
        b.bios_regen_queued = false;
        return;
    }
    // The wizard and both prompts close before any work starts. The branches that need the user
    // again reopen the wizard themselves.
    m->prompts.setup_open = false;
    b.bios_confirm_open = false;
    b.bios_play_prompt = false;
    // Compiling the BIOS on its own comes before the tools check and the disc, so a game with this
    // callback never reaches them while a BIOS path is set.
    if (g.bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (g.toolchain_flow) {
        // Asks the game again, since the tools may have become ready since the last check. The
        // answer can only set the mark, never clear it.
        if (g.toolchain_is_ready && g.toolchain_is_ready()) m->prompts.toolchain_checked = true;
        if (!m->prompts.toolchain_checked) {
            // A request made from the wizard, or a game that must be generated, keeps the new path
            // and waits at the tools step. Otherwise the change is rolled back and no wizard
            // opens.
            if (b.bios_regen_queued || g.generate_required) open_wizard_on(m, 0);
            else lm_restore_bios(m);
            return;
        }
    }
    if (m->rom.rom_loaded && m->rom.rom_path[0] && (g.prepare_generate || g.prepare_disc)) {
        // The setup files are written before the disc job starts.
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom.rom_path);
        return;
    }
    // No disc can be generated, so the path is rolled back and the wizard opens with the tools
    // step already done.
    lm_restore_bios(m);
    open_wizard_on(m, 1);
}

} // namespace

extern "C" {

bool launcher_model_can_advance_toolchain(const LauncherModel *m)
{
    if (!m || !m->game.toolchain_flow) return true;
    if (m->job.job_running) return false;
    const LauncherPrompts &p = m->prompts;
    // Tools that are present suffice unless an update is still undecided. In that case, as with
    // missing tools, the step needs a download or an archive to go on.
    if (p.toolchain_checked && (!p.toolchain_update || p.toolchain_update_skipped)) return true;
    return p.toolchain_auto_download || p.toolchain_zip[0];
}

void launcher_model_skip_toolchain_update(LauncherModel *m)
{
    if (!m || !m->game.toolchain_flow) return;
    LauncherPrompts &p = m->prompts;
    // Skipping makes sense only with tools already present and an update waiting; missing tools
    // cannot be skipped this way.
    if (!p.toolchain_checked || !p.toolchain_update) return;
    p.toolchain_update_skipped = true;
    p.toolchain_done = 1;
    lm_copy(m->job.job_status, "Keeping current toolchain — continue with BIOS and disc.");
    m->job.job_error[0] = '\0';
}

void launcher_model_start_ensure_toolchain(LauncherModel *m)
{
    if (!m || m->job.job_running) return;
    LauncherPrompts &p = m->prompts;
    const LauncherGameProfile &g = m->game;
    if (!g.toolchain_flow) {
        p.toolchain_checked = true;
        p.toolchain_done = 1;
        return;
    }
    const bool update = p.toolchain_update && !p.toolchain_update_skipped;
    // Tools already checked need no second look. A pending update passes both shortcuts and
    // reaches the job in mode 2.
    if (!update && p.toolchain_checked) {
        use_existing_toolchain(m);
        return;
    }
    if (!p.toolchain_checked && g.toolchain_is_ready && g.toolchain_is_ready() && !update) {
        use_existing_toolchain(m);
        return;
    }
    if (!g.toolchain_ensure) {
        lm_copy(m->job.job_error, "Toolchain install is not available in this build.");
        return;
    }
    start_toolchain_job(m, update ? 2 : 1);
}

void launcher_model_bios_confirm_accept(LauncherModel *m)
{
    if (!m || m->job.job_running) return;
    LauncherBiosState &b = m->bios;
    b.bios_confirm_open = false;
    // The old path must be saved before the pending one overwrites it, and the restore armed
    // before the dispatch, which may roll the change back at once.
    lm_copy(b.bios_previous_path, m->settings.bios_path);
    lm_copy(m->settings.bios_path, b.bios_pending_path);
    b.bios_restore_armed = true;
    launcher_model_refresh_bios_status(m);
    bios_regen_dispatch(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel *m)
{
    if (!m || !m->options.setup_host || !m->media.bios_applies || !m->settings.bios_path[0]) return;
    if (!m->bios.bios_needs_prepare || launcher_model_setup_bios_regen_blocker(m)) return;
    // Set before the dispatch, which closes the wizard and then reads this mark to decide whether
    // missing tools reopen it or undo the change.
    if (m->prompts.setup_open) m->bios.bios_regen_queued = true;
    bios_regen_dispatch(m);
}

void launcher_model_bios_play_generate(LauncherModel *m)
{
    if (!m || m->job.job_running) return;
    // Cleared here as well, because without a setup host the dispatch returns before it reaches
    // its own clearing.
    m->bios.bios_play_prompt = false;
    bios_regen_dispatch(m);
}

} // extern "C"
