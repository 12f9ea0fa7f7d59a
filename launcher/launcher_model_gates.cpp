// What the launcher's buttons may do now (finish setup, open the mods, play, netplay with this disc,
// regenerate for a BIOS), and the launch states that let the screens show a pending launch for a
// frame before the main loop performs it.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// A request moves Idle to Requested, the first launcher_model_launch_due poll moves that to
// Announced and answers false, and the next moves it to Due and answers true. The poll in between
// gives the screens their frame.
enum { kLaunchIdle = 0, kLaunchRequested = 1, kLaunchAnnounced = 2, kLaunchDue = 3 };

bool image_chosen(const LauncherModel *m) { return m->rom.rom_loaded && m->rom.rom_path[0]; }

// 0 is what clear_verdict leaves when nothing has judged the disc, and 3 is the verdict the
// refusal checks below look for. Other values pass here, while the mods and netplay gates insist
// on exactly 1.
bool disc_playable(const LauncherModel *m) { return m->verdict.disc_verdict != 0 && m->verdict.disc_verdict != 3; }

bool setup_may_finish(const LauncherModel *m)
{
    if (m->job.job_running || !image_chosen(m)) return false;
    if (m->media.bios_applies && !m->bios.bios_usable) return false;
    // A set must be complete before setup ends: with three discs in the roster and two that open,
    // this still answers false.
    if (m->roster.disc_count > 1 && launcher_model_discs_ready_count(m) != m->roster.disc_count) return false;
    if (m->game.generate_required && !m->game.setup_generated) return false;
    if (!lm_is_psx_profile(m)) return true;
    if (!disc_playable(m)) return false;
    return !m->options.netplay_available || m->verdict.netplay_disc_ok != 0;
}

bool patch_ready(const LauncherModel *m)
{
    // An enabled patch without a path blocks the launch; a patch that is not offered or not
    // enabled has no say.
    return !m->patch.rom_patch_offered || !m->settings.rom_patch_enabled || m->settings.rom_patch_path[0];
}

} // namespace

extern "C" {

bool launcher_model_can_finish_setup(const LauncherModel *m) { return m && setup_may_finish(m); }

void launcher_model_finish_setup(LauncherModel *m)
{
    if (!m || !setup_may_finish(m)) return;
    lm_persist_setup_sidecars(m);
    m->prompts.setup_open = false;
    m->job.job_status[0] = '\0';
    m->job.job_error[0] = '\0';
}

bool launcher_model_can_open_mods(const LauncherModel *m)
{
    if (!m || m->game.regional_handoff || m->job.job_running) return false;
    if (!lm_is_psx_profile(m)) return true;
    return image_chosen(m) && m->verdict.disc_verdict == 1;
}

bool launcher_model_can_launch(const LauncherModel *m)
{
    // launcher_model_set_rom writes "--" when the file could not be opened or was empty, so a path
    // alone is not enough to launch.
    if (!m || !m->rom.rom_loaded || std::strcmp(m->rom.rom_size_text, "--") == 0) return false;
    if (!patch_ready(m)) return false;
    if (lm_is_psx_profile(m) ? !disc_playable(m) : !lm_cart_image_verified_enough(m)) return false;
    if (m->media.bios_applies && !m->bios.bios_usable) return false;
    return !m->job.job_running;
}

bool launcher_model_netplay_disc_ok(const LauncherModel *m)
{
    if (!m || !m->options.netplay_available) return false;
    if (!lm_is_psx_profile(m)) return true;
    return m->rom.rom_loaded && m->verdict.disc_verdict == 1 && m->verdict.netplay_disc_ok != 0 &&
           m->verdict.netplay_fp[0];
}

bool launcher_model_can_start_bios_regen(const LauncherModel *m)
{
    return m && m->options.setup_host && m->media.bios_applies && m->settings.bios_path[0] &&
           m->bios.bios_needs_prepare && !launcher_model_setup_bios_regen_blocker(m);
}

bool launcher_model_disc_refused_by_setup(const LauncherModel *m)
{
    return m && m->rom.rom_loaded && m->game.setup_disc_refused && m->verdict.disc_verdict == 3;
}

void launcher_model_launch_request(LauncherModel *m)
{
    if (m && m->job.launch_state == kLaunchIdle) m->job.launch_state = kLaunchRequested;
}

bool launcher_model_launch_announced(const LauncherModel *m) { return m && m->job.launch_state != kLaunchIdle; }

bool launcher_model_launch_due(LauncherModel *m)
{
    if (!m) return false;
    s32 &state = m->job.launch_state;
    if (state == kLaunchRequested) {
        state = kLaunchAnnounced;
        return false;
    }
    // A pending exit request holds the launch at Announced without dropping it. Once Due is set,
    // later polls answer false, so the main loop gets one true for each request.
    if (state != kLaunchAnnounced || m->views.exit_request != 0) return false;
    state = kLaunchDue;
    return true;
}

void launcher_model_launch_finish(LauncherModel *m, bool launched)
{
    // Going back to Idle after a failed launch lets launcher_model_launch_request work again,
    // since it ignores requests made in other states.
    if (m) m->job.launch_state = launched ? kLaunchDue : kLaunchIdle;
}

} // extern "C"
