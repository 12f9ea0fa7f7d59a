// The BIOS the game plays with: the game's checker judges the chosen file (an empty path asks about
// the OpenBIOS image the build carries), and a retail BIOS that must first be prepared or compiled
// in goes through a confirmation outside the setup wizard, or is tried at once inside it.
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

constexpr const char *kUsingOpenBios = "Using OpenBIOS.";
constexpr const char *kCheckFailed = "BIOS verification failed.";

bool nonempty(const char *text) { return text && text[0]; }

// Yields an empty string, not null, while no image is loaded, so the path handed to the checker is
// a valid C string either way.
const char *chosen_image(const LauncherModel *m) { return m->rom.rom_loaded ? m->rom.rom_path : ""; }

// Asks the game's checker about a BIOS path (empty: OpenBIOS) into a zeroed verdict; false when the
// game has no checker, else *ok says whether it answered.
bool ask_checker(const LauncherModel *m, const char *path, TalvikLauncherCBiosVerify &verdict, bool &ok)
{
    const LauncherGameProfile &g = m->game;
    // Zeroing first means that a checker which fails, or fills in only some fields, leaves no
    // flags from an earlier question in a reused verdict.
    verdict = TalvikLauncherCBiosVerify{};
    // The checker that also sees the chosen image wins when a game supplies both; the path-only
    // one is just the fallback.
    if (g.bios_verify_with_rom) ok = g.bios_verify_with_rom(g.bios_verify_ctx, path, chosen_image(m), &verdict) != 0;
    else if (g.bios_verify) ok = g.bios_verify(path, &verdict) != 0;
    else return false;
    // The message is later read as a C string, so its last byte is forced to zero in case the
    // checker filled the whole buffer.
    verdict.message[sizeof verdict.message - 1] = '\0';
    return true;
}

// The canonical form of a BIOS path (as given when the system cannot make one), cut to the
// settings' capacity; empty for null.
void canonical_bios_path(const char *path, char out[TALVIK_LAUNCHER_PATH_CAP])
{
    // The output is emptied before the path is read, so the two must not be the same buffer.
    out[0] = '\0';
    if (!nonempty(path)) return;
    // With a null second argument realpath allocates the result, which has to be freed here. It
    // returns null when the file does not exist, for example; the path is then kept as given, and
    // freeing null is harmless.
    char *resolved = ::realpath(path, nullptr);
    lm_copy(out, TALVIK_LAUNCHER_PATH_CAP, resolved ? resolved : path);
    std::free(resolved);
}

// Relies on the caller having reset the state: on a failed check only the status text is written,
// so the BIOS stays not usable.
void adopt_openbios_answer(LauncherBiosState &b, const LauncherModel *m, bool ok,
                           const TalvikLauncherCBiosVerify &answer)
{
    if (!ok) {
        lm_copy(b.bios_status, kCheckFailed);
        return;
    }
    b.bios_builtin = answer.builtin != 0;
    b.bios_wrong_dump = answer.wrong_dump != 0;
    // The bundled image is never sent to preparation, whatever the checker put in that field.
    b.bios_needs_prepare = false;
    b.bios_usable = answer.usable || answer.builtin;
    // The checker's own words come first. The stock text is used only for a usable image in a game
    // with no expected BIOS label; otherwise the status stays empty.
    if (answer.message[0]) lm_copy(b.bios_status, answer.message);
    else if (b.bios_usable && !nonempty(m->media.bios_expected_label)) lm_copy(b.bios_status, kUsingOpenBios);
}

// Unlike the answer for the empty path, this one keeps needs_prepare and copies the message even
// when it is empty, which the wizard trial later checks for.
void adopt_file_answer(LauncherBiosState &b, bool ok, const TalvikLauncherCBiosVerify &answer)
{
    if (!ok) {
        lm_copy(b.bios_status, kCheckFailed);
        return;
    }
    b.bios_builtin = answer.builtin != 0;
    b.bios_usable = answer.usable || answer.builtin;
    b.bios_wrong_dump = answer.wrong_dump != 0;
    b.bios_needs_prepare = answer.needs_prepare != 0;
    lm_copy(b.bios_status, answer.message);
}

// Without a checker a chosen file only has to open.
void judge_without_checker(LauncherBiosState &b, const char *path)
{
    b.bios_usable = lm_file_opens(path);
    if (!b.bios_usable) lm_copy(b.bios_status, "BIOS file not found.");
}

// Inside the wizard a BIOS that needs work is adopted on trial; the path it replaces is kept (once
// per trial) so that a failed job can put it back.
void try_in_wizard(LauncherModel *m, const char *path)
{
    LauncherBiosState &b = m->bios;
    // If A is set and the user tries B and then C, both needing work, the second call finds the
    // flag armed and the kept path remains A rather than B.
    if (!b.bios_restore_armed) lm_copy(b.bios_previous_path, m->settings.bios_path);
    lm_copy(m->settings.bios_path, path);
    b.bios_restore_armed = true;
    // The refresh clears the status, so the text the request just put there is saved first and put
    // back only if the refresh leaves nothing to show.
    char shown[sizeof b.bios_status];
    lm_copy(shown, b.bios_status);
    launcher_model_refresh_bios_status(m);
    if (!b.bios_status[0]) lm_copy(b.bios_status, shown);
}

bool setup_bios_path_needs_prepare(const LauncherModel *m)
{
    return m->options.setup_host && m->media.bios_applies && m->settings.bios_path[0] && m->bios.bios_needs_prepare;
}

bool image_missing(const LauncherModel *m)
{
    // A loaded image whose size text is still "--" counts as missing too.
    return !m->rom.rom_loaded || std::strcmp(m->rom.rom_size_text, "--") == 0;
}

bool disc_unchecked_or_refused(const LauncherModel *m)
{
    // Only PSX profiles are held to the disc verdict; for others this is false whatever the
    // verdict holds.
    return lm_is_psx_profile(m) && (m->verdict.disc_verdict == 0 || m->verdict.disc_verdict == 3);
}

} // namespace

extern "C" {

// Rebuilds the BIOS state from the stored path alone, so a rejection or message left by a refused
// request disappears here. The pending path, the trial and the open prompts are untouched.
void launcher_model_refresh_bios_status(LauncherModel *m)
{
    if (!m) return;
    LauncherBiosState &b = m->bios;
    b.bios_status[0] = '\0';
    b.bios_builtin = b.bios_rejected = false;
    b.bios_usable = b.bios_wrong_dump = b.bios_needs_prepare = false;
    // Offered unless a checker that actually answered says otherwise; a missing or failing checker
    // does not withdraw it.
    b.bundled_bios_offered = true;
    if (!m->media.bios_applies) {
        b.bios_usable = true;
        return;
    }
    const char *path = m->settings.bios_path;
    TalvikLauncherCBiosVerify answer{};
    bool ok = false;
    // The empty path is asked about first even when a file is chosen, because whether the bundled
    // image is offered depends on that answer.
    if (!ask_checker(m, "", answer, ok)) {
        if (path[0]) {
            judge_without_checker(b, path);
        } else {
            b.bios_usable = true;
            lm_copy(b.bios_status, kUsingOpenBios);
        }
        return;
    }
    if (ok) b.bundled_bios_offered = answer.usable || answer.builtin;
    if (!path[0]) {
        adopt_openbios_answer(b, m, ok, answer);
        return;
    }
    // The return value can be ignored: the first question already showed that a checker exists.
    // Both the verdict and ok are overwritten.
    ask_checker(m, path, answer, ok);
    adopt_file_answer(b, ok, answer);
}

// Stores the path without judging it first, so a path that needs confirmation should come through
// the request function. It also ends a wizard trial: once disarmed, the earlier path is no longer
// marked for restoring.
void launcher_model_set_bios_path(LauncherModel *m, const char *path)
{
    if (!m) return;
    canonical_bios_path(path, m->settings.bios_path);
    m->bios.bios_pending_path[0] = '\0';
    m->bios.bios_restore_armed = false;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path)
{
    if (!m) return;
    char requested[TALVIK_LAUNCHER_PATH_CAP];
    canonical_bios_path(path, requested);
    // Choosing the BIOS already in the settings does nothing, not even a refresh, so an existing
    // status or prompt stays as it is.
    if (std::strcmp(requested, m->settings.bios_path) == 0) return;
    TalvikLauncherCBiosVerify answer{};
    bool ok = false;
    // Without a checker there is nothing to confirm, and returning to the bundled image never
    // needs confirmation, so both are stored at once.
    if (!ask_checker(m, requested, answer, ok) || !requested[0]) {
        launcher_model_set_bios_path(m, requested);
        return;
    }
    if (!ok) {
        // A checker that could not answer is treated as needing preparation, so the choice goes to
        // the confirmation or trial instead of being refused outright.
        answer = TalvikLauncherCBiosVerify{};
        lm_copy(answer.message, kCheckFailed);
        answer.needs_prepare = 1;
    }
    LauncherBiosState &b = m->bios;
    if (answer.usable && !answer.needs_prepare) {
        launcher_model_set_bios_path(m, requested);
    } else if (!answer.needs_prepare) {
        // A refused file leaves the settings alone; only the message and the rejected flag change,
        // and both last until the next refresh.
        lm_copy(b.bios_status, answer.message[0] ? answer.message : "That file is not a usable BIOS.");
        b.bios_rejected = true;
    } else {
        lm_copy(b.bios_pending_path, requested);
        lm_copy(b.bios_status, answer.message[0] ? answer.message
                                                 : "This retail BIOS is not compiled into the current build. "
                                                   "Generate & rebuild to add it (or Use OpenBIOS).");
        if (m->prompts.setup_open) try_in_wizard(m, requested);
        else b.bios_confirm_open = true;
    }
}

// Drops the pending choice, reopens the wizard if a regeneration had been queued, and refreshes
// last so the status describes the stored path again.
void launcher_model_bios_confirm_cancel(LauncherModel *m)
{
    if (!m) return;
    LauncherBiosState &b = m->bios;
    b.bios_confirm_open = false;
    b.bios_pending_path[0] = '\0';
    if (b.bios_regen_queued) {
        b.bios_regen_queued = false;
        m->prompts.setup_open = true;
    }
    launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_applies(const LauncherModel *m) { return m && m->media.bios_applies && !m->bios.bios_builtin; }

bool launcher_model_bundled_bios_offered(const LauncherModel *m) { return m && m->bios.bundled_bios_offered; }

bool launcher_model_bios_missing(const LauncherModel *m)
{
    return m && m->media.bios_applies && !m->bios.bios_builtin && !m->bios.bios_usable;
}

// Generation is held up only when there is no way forward: no bundled image to fall back on, and a
// chosen BIOS that is neither usable nor preparable.
bool launcher_model_setup_bios_blocks_generate(const LauncherModel *m)
{
    return m && m->media.bios_applies && !m->bios.bundled_bios_offered && !m->bios.bios_usable &&
           !m->bios.bios_needs_prepare;
}

bool launcher_model_bios_blocks_play(const LauncherModel *m)
{
    if (!m || !m->media.bios_applies) return false;
    // While a job runs or the disc itself is not ready, the BIOS is not reported as the obstacle.
    if (m->job.job_running || image_missing(m) || disc_unchecked_or_refused(m)) return false;
    if (!m->settings.bios_path[0]) return false;
    // When the game names an expected BIOS label, an unusable file alone does not block here; only
    // one that needs preparing does.
    return m->bios.bios_needs_prepare || (!nonempty(m->media.bios_expected_label) && !m->bios.bios_usable);
}

void launcher_model_bios_play_prompt(LauncherModel *m)
{
    if (m) m->bios.bios_play_prompt = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m)
{
    if (!m) return;
    m->bios.bios_play_prompt = false;
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel *m)
{
    if (m) m->bios.bios_play_prompt = false;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel *m)
{
    if (!m || !m->options.setup_host || m->game.generate_required) return false;
    // Either hook is enough, provided generation is not mandatory for the game.
    return m->game.prepare_generate ? true : m->game.prepare_disc != nullptr;
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel *m) { return m && setup_bios_path_needs_prepare(m); }

bool launcher_model_bios_prepare_available(const LauncherModel *m)
{
    return m && m->options.setup_host && m->game.bios_prepare;
}

const char *launcher_model_bios_prepare_title(const LauncherModel *m)
{
    return m && nonempty(m->game.bios_prepare_title) ? m->game.bios_prepare_title : "Prepare this BIOS";
}

const char *launcher_model_bios_prepare_note(const LauncherModel *m)
{
    return m && nonempty(m->game.bios_prepare_note)
               ? m->game.bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char *launcher_model_bios_prepare_button(const LauncherModel *m)
{
    return m && nonempty(m->game.bios_prepare_button) ? m->game.bios_prepare_button : "Prepare BIOS";
}

// Null means either that no regeneration is needed or that nothing stands in its way, so callers
// must tell the two apart with launcher_model_setup_needs_bios_regen. The first obstacle found is
// the one reported.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m)
{
    if (!m || !setup_bios_path_needs_prepare(m)) return nullptr;
    if (m->job.job_running) return "Wait for the current job to finish";
    // A dedicated prepare hook works without a disc, so the generate and disc checks below are
    // skipped.
    if (m->game.bios_prepare) return nullptr;
    if (!m->game.prepare_generate && !m->game.prepare_disc) return "Generate is unavailable (project/SDK not found)";
    if (image_missing(m)) return "Select a disc image first";
    // With a set of three discs and two ready this blocks; a count of one or less skips the check.
    if (m->roster.disc_count > 1 && launcher_model_discs_ready_count(m) < m->roster.disc_count)
        return "Locate every disc of the set first";
    if (disc_unchecked_or_refused(m)) return "Disc image not accepted";
    return nullptr;
}

} // extern "C"
