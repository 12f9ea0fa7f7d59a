// The disc tray: roster changes from every origin, with the rewind history, the save-state panel
// and the host hook kept in step, and the change log.
#include "ui/psx_disc_tray.h"

#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"

namespace {

PsxDiscTrayHostHook s_hook = nullptr;
void *s_hook_ctx = nullptr;
int s_episode_disc = 0;
bool s_attempted = false;
PsxDiscTrayChange s_log[PSX_DISC_TRAY_LOG_SIZE];
u64 s_log_total = 0;

struct Attempt {
    int before = 0;
    int after = 0;
    int result = PSX_DISC_TRAY_OK;
    int discarded = 0;
};

void append(int origin, int requested, const Attempt &attempt)
{
    PsxDiscTrayChange &record = s_log[s_log_total % PSX_DISC_TRAY_LOG_SIZE];
    record = {s_log_total, psx_get_cycle_count(), origin,           requested,
              attempt.before, attempt.after,       attempt.result, attempt.discarded};
    ++s_log_total;
}

// Mounts roster disc n (1..roster size): a failed open drops the rewind history (its snapshots
// belong to a disc that is gone); the same disc only tells the save-state panel; another disc also
// drops the history and calls the host hook.
void select_disc(int n, Attempt &attempt)
{
    if (!cdrom_disc_select(n)) {
        attempt.discarded = psx_rewind_discard_history();
        attempt.result = PSX_DISC_TRAY_OPEN_FAILED;
        return;
    }
    if (n != attempt.before) attempt.discarded = psx_rewind_discard_history();
    psx_savestate_menu_note_slots_changed();
    if (n != attempt.before && s_hook) s_hook(s_hook_ctx, n, cdrom_disc_roster_path(n));
    attempt.result = PSX_DISC_TRAY_OK;
}

// The roster checks shared by a requested change and the automatic one.
void change_to(int n, Attempt &attempt)
{
    attempt.before = psx_disc_tray_mounted_disc();
    // A negative number names no disc, as one above the roster does.
    if (n > psx_disc_tray_disc_count() || n < 0)
        attempt.result = PSX_DISC_TRAY_OUT_OF_RANGE;
    else if (psx_netplay_active())
        attempt.result = PSX_DISC_TRAY_NETPLAY;
    else if (n == 0)
        debug_force_cd_reinsert();
    else
        select_disc(n, attempt);
    attempt.after = psx_disc_tray_mounted_disc();
}

} // namespace

int psx_disc_tray_disc_count(void)
{
    const int count = cdrom_disc_roster_count();
    return count > 0 ? count : 0;
}

int psx_disc_tray_mounted_disc(void) { return psx_disc_tray_disc_count() > 0 ? cdrom_disc_selected() : 0; }

const char *psx_disc_tray_disc_path(int disc)
{
    return psx_disc_tray_disc_count() > 0 ? cdrom_disc_roster_path(disc) : nullptr;
}

int psx_disc_tray_cycle(int disc, int origin)
{
    Attempt attempt;
    if (psx_disc_tray_disc_count() > 0) {
        change_to(disc, attempt);
    } else if (disc != 0) {
        attempt.result = PSX_DISC_TRAY_NO_ROSTER;
    } else if (psx_netplay_active()) {
        attempt.result = PSX_DISC_TRAY_NETPLAY;
    } else {
        debug_force_cd_reinsert();
    }
    append(origin, disc, attempt);
    return attempt.result;
}

int psx_disc_tray_auto_poll(int wanted, int enabled)
{
    if (wanted != s_episode_disc) {
        s_episode_disc = wanted;
        s_attempted = false;
    }
    if (!enabled || wanted <= 0 || s_attempted) return -1;
    const bool roster = psx_disc_tray_disc_count() > 0;
    if (roster && wanted == psx_disc_tray_mounted_disc()) return -1;
    s_attempted = true;
    Attempt attempt;
    if (roster)
        change_to(wanted, attempt);
    else
        attempt.result = PSX_DISC_TRAY_NO_ROSTER;
    append(PSX_DISC_TRAY_FROM_AUTO, wanted, attempt);
    return attempt.result;
}

void psx_disc_tray_reset_session(void)
{
    s_episode_disc = 0;
    s_attempted = false;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void *context)
{
    s_hook = hook;
    s_hook_ctx = hook ? context : nullptr;
}

const char *psx_disc_tray_result_name(int result)
{
    switch (result) {
    case PSX_DISC_TRAY_OK: return "ok";
    case PSX_DISC_TRAY_NO_ROSTER: return "no_roster";
    case PSX_DISC_TRAY_OUT_OF_RANGE: return "out_of_range";
    case PSX_DISC_TRAY_NETPLAY: return "netplay";
    case PSX_DISC_TRAY_OPEN_FAILED: return "open_failed";
    default: return "unknown";
    }
}

const char *psx_disc_tray_origin_name(int origin)
{
    switch (origin) {
    case PSX_DISC_TRAY_FROM_MENU: return "menu";
    case PSX_DISC_TRAY_FROM_HOTKEY_REINSERT: return "hotkey_reinsert";
    case PSX_DISC_TRAY_FROM_DEBUG_SELECT: return "debug_select";
    case PSX_DISC_TRAY_FROM_DEBUG_REINSERT: return "debug_reinsert";
    case PSX_DISC_TRAY_FROM_DEBUG_MENU: return "debug_menu";
    case PSX_DISC_TRAY_FROM_AUTO: return "auto";
    default: return "unknown";
    }
}

u64 psx_disc_tray_log(const PsxDiscTrayChange **out)
{
    if (out) *out = s_log;
    return s_log_total;
}
