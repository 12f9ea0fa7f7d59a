// The host side of the disc changes that do not come from the game: each one ends with every record
// of the mounted disc naming the same image.
#include "disc/disc_change.h"

#include "config/user_settings.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/iso_reader_c.h"
#include "host/host_frame.h"
#include "host/session_services.h"
#include "netplay/psx_netplay.h"
#include "states/input_route_session.h"
#include "states/boot_state.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

namespace fs = std::filesystem;
using QuillfernV4::DiscIdentity;

fs::path g_restore_mount_image;
std::string g_restore_mount_serial;
bool s_replay_overlay_pinned = false;

namespace {

constexpr u8 kEventTrayOpen = 2;
constexpr u8 kEventTrayClose = 3;
constexpr u8 kEventDiscSelect = 4;
constexpr u32 kDiscInsertedOsdMs = 2500;
constexpr int kSourcePathBytes = 4096;

// A null or zero-sized buffer is skipped, so callers may pass on their optional reason buffers
// unchecked. Longer text is cut and still terminated.
void write_reason(char *buffer, size_t size, const char *text)
{
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

bool in_roster(int disc) { return disc >= 1 && static_cast<size_t>(disc) <= g_disc_metadata_roster.size(); }

// An empty g_program_discs sets no restriction, and every disc number passes.
bool booted_by_this_program(int disc)
{
    return g_program_discs.empty() ||
           std::find(g_program_discs.begin(), g_program_discs.end(), disc) != g_program_discs.end();
}

// The boot serial the route expects of disc n, empty when the list does not reach it.
std::string route_serial(int disc)
{
    return in_roster(disc) && static_cast<size_t>(disc) <= g_route_disc_serials.size() ? g_route_disc_serials[disc - 1]
                                                                                       : std::string{};
}

DiscIdentity identify(const fs::path &path, const std::string &expected_serial)
{
    return QuillfernV4::identify_disc(path, expected_serial, 0, false, false, nullptr);
}

// Save states written from now on name the disc now in the drive, and only its states load.
void states_follow_disc(const DiscIdentity &id) { boot_state_set_disc(id.serial.c_str(), id.toc_fingerprint.c_str()); }

// Where a save state's disc may be found: the session's own image for it, then the set's default.
std::vector<fs::path> mount_candidates(int disc)
{
    std::vector<fs::path> candidates;
    if (const auto found = g_session_disc_images.find(disc); found != g_session_disc_images.end())
        candidates.push_back(found->second);
    candidates.push_back(g_disc_metadata_roster[disc - 1]);
    return candidates;
}

// Prepares the drive to restore with the first candidate that is the disc; *any_mountable tells
// whether the reader could mount at least one of them.
bool begin_restore_mount(int disc, const std::string &serial, bool *any_mountable)
{
    for (const fs::path &candidate : mount_candidates(disc)) {
        const fs::path mount_path = QuillfernV4::resolve_disc_path(candidate).mount_path;
        const DiscIdentity id = identify(candidate, serial);
        if (!id.toc_mounted) continue;
        *any_mountable = true;
        // With no expected serial any image the reader mounts is accepted; otherwise the expected
        // serial must have been found on it.
        const bool is_the_disc = serial.empty() || (id.opened && id.iso_header_found && id.expected_serial_found);
        // The drive call stands last so that it runs only for an accepted image. If the drive
        // refuses, the next candidate is tried.
        if (mount_path.empty() || !is_the_disc || !cdrom_restore_mount_begin(mount_path.c_str())) continue;
        // Kept for psx_frontend_savestate_mount_result, which turns them into session records only
        // if the restore succeeds.
        g_restore_mount_image = mount_path;
        g_restore_mount_serial = id.serial;
        states_follow_disc(id);
        return true;
    }
    return false;
}

// The format must hold exactly three %s, for opening bracket, serial and closing bracket. With a
// serial the text reads "its image (SERIAL) was not found"; without one all three are empty and it
// reads "its image was not found".
void refuse_with_serial(char *reason, size_t size, const char *format, const std::string &serial)
{
    if (!reason || !size) return;
    const bool named = !serial.empty();
    std::snprintf(reason, size, format, named ? " (" : "", serial.c_str(), named ? ")" : "");
}

void release_replay_overlay_pin()
{
    // Does nothing while a replay is still active or when no pin is held. Clearing the flag gives
    // each pin a single release.
    if (replay_session_state() != 0 || !s_replay_overlay_pinned) return;
    s_replay_overlay_pinned = false;
    overlay_loader_tier_release(0);
}

// [disc] "selected" and "path" of settings.toml; a file that does not parse is left as it is.
void remember_disc_in_settings(const fs::path &settings_path, int disc, const char *path)
{
    if (settings_path.empty()) return;
    QuillfernV4::UserSettings settings;
    try {
        // The whole file is loaded and saved back so that the other settings survive. After an
        // exception or a failed parse nothing is written, as saving then would replace the
        // player's file with defaults.
        settings = QuillfernV4::load_user_settings(settings_path);
    } catch (const std::exception &) {
        return;
    }
    if (settings.parse_failed) return;
    settings.has_disc_selected = true;
    settings.disc_selected = disc;
    settings.has_disc_path = true;
    settings.disc_path = path;
    QuillfernV4::save_user_settings(settings_path, settings);
}

void store_in_context(DiscTrayHookContext &context, int disc, const char *path)
{
    if (context.disc_number) *context.disc_number = disc;
    if (context.disc_text) *context.disc_text = path;
    if (context.disc_path) *context.disc_path = path;
}

int select_disc_for_route(u8 disc, const char *path, char *error, int error_size)
{
    const DiscIdentity id = identify(path, route_serial(disc));
    // The drive decides first. If it refuses, the function leaves before the save-state and replay
    // records change, and they go on naming the old disc.
    if (!cdrom_route_apply_event(kEventDiscSelect, path, error, error_size)) return 0;
    states_follow_disc(id);
    savestate_note_disc_mounted(disc);
    replay_identity_follow_disc(id.serial.c_str(), path);
    return 1;
}

int apply_route_event(u8 type, u8 disc, const char *path, char *error, size_t error_size)
{
    // The drive takes an int size, so a larger buffer is clamped to INT_MAX, and a null buffer
    // counts as size 0.
    const int size = static_cast<int>(std::min<size_t>(error ? error_size : 0, INT_MAX));
    // Tray events carry no image, so disc and path are ignored for them.
    if (type == kEventTrayOpen || type == kEventTrayClose) return cdrom_route_apply_event(type, nullptr, error, size);
    if (type == kEventDiscSelect && path && path[0] && in_roster(disc))
        return select_disc_for_route(disc, path, error, size);
    write_reason(error, error_size, "unsupported event or disc index");
    return 0;
}

} // namespace

// First half of a save state's disc change. A return of 1 means the drive is prepared and
// psx_frontend_savestate_mount_result must follow to commit or drop the mount; on 0 the reason
// says why.
extern "C" int psx_frontend_savestate_mount_disc(int disc, char *reason, size_t reason_size)
{
    write_reason(reason, reason_size, "");
    // Cleared before any refusal, so that a later result call cannot commit the image of an
    // earlier attempt.
    g_restore_mount_image.clear();
    g_restore_mount_serial.clear();
    // This check must come before begin_restore_mount, whose candidate list indexes the roster
    // without a test of its own.
    if (!in_roster(disc) || !booted_by_this_program(disc)) {
        write_reason(reason, reason_size, "it is not a disc of this game");
        return 0;
    }
    if (psx_netplay_active()) {
        write_reason(reason, reason_size, "the disc cannot change during netplay");
        return 0;
    }
    if (replay_session_state() != 0) {
        write_reason(reason, reason_size, "the disc cannot change while a replay records or plays");
        return 0;
    }
    const std::string serial = route_serial(disc);
    bool any_mountable = false;
    if (begin_restore_mount(disc, serial, &any_mountable)) return 1;
    // any_mountable tells a wrong image from an absent one, so the player learns which of the two
    // to correct.
    refuse_with_serial(reason, reason_size,
                       any_mountable ? "the image at its path is not that disc%s%s%s" : "its image%s%s%s was not found",
                       serial);
    return 0;
}

extern "C" void psx_frontend_savestate_mount_result(int disc, int ok)
{
    // The drive is told the outcome in both cases; the session records follow only on success.
    cdrom_restore_mount_end(ok);
    // Without a mount in progress there is nothing to commit: a stray call must not blank the
    // session's image for the disc.
    if (ok && !g_restore_mount_image.empty()) {
        g_session_disc_images[disc] = g_restore_mount_image;
        replay_identity_follow_disc(g_restore_mount_serial.c_str(), g_restore_mount_image.c_str());
        std::printf("quillfern: disc %d mounted for a save state (%s)\n", disc, g_restore_mount_image.c_str());
        psx_savestate_menu_note_slots_changed();
    }
    // Emptied after success and failure alike, which makes a repeated call find nothing to commit.
    g_restore_mount_image.clear();
    g_restore_mount_serial.clear();
}

extern "C" void disc_tray_host_hook(void *context, int disc, const char *path)
{
    if (!path) return;
    // The replay has to end first: release_replay_overlay_pin returns without releasing while the
    // replay state is not 0.
    replay_session_shutdown();
    release_replay_overlay_pin();
    // No serial is expected, since the tray may bring in any disc.
    const DiscIdentity id = identify(path, "");
    states_follow_disc(id);
    replay_identity_follow_disc(id.serial.c_str(), path);
    if (context) {
        DiscTrayHookContext &host = *static_cast<DiscTrayHookContext *>(context);
        store_in_context(host, disc, path);
        remember_disc_in_settings(host.settings_path, disc, path);
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_push(text, kDiscInsertedOsdMs);
}

extern "C" int input_route_apply_event(u8 type, u8 disc, const char *path, char *error, size_t error_size)
{
    write_reason(error, error_size, "");
    // The drive is observed on both sides of the event, so the receipt shows what changed, also
    // for an event that was refused.
    CdromRouteObservation before = {};
    cdrom_route_observe(&before);
    const int result = apply_route_event(type, disc, path, error, error_size);
    CdromRouteObservation after = {};
    cdrom_route_observe(&after);
    // Starts as an empty string so that strlen has a terminated text even if no path is written.
    char source[kSourcePathBytes] = "";
    iso_source_bin_path(cdrom_route_media_handle(), source, sizeof source);
    // A failed receipt turns even an applied event into 0 and replaces the error text. A return of
    // 0 therefore does not prove that the drive is unchanged.
    if (!input_route_session_event_receipt(type, disc, result, s_frame_count, psx_cycle_count, &before, &after, source,
                                           std::strlen(source), error ? error : "")) {
        write_reason(error, error_size, "committed disc-event receipt write failed");
        return 0;
    }
    return result;
}
