// Disc changes that do not come from the game's own reads: a save state taken with another disc of
// the set, a disc inserted from the in-game tray, and a route's console events. Each keeps the
// session's records of the mounted disc in step: the drive, the replay and input-route identities,
// the save-state names, the player's settings and the on-screen display. Main thread only.
#ifndef PSX_DISC_CHANGE_H
#define PSX_DISC_CHANGE_H

#include "core/psx_types.h"

#include <stddef.h>

#ifdef __cplusplus
#include <filesystem>
#include <map>
#include <string>

// The image the player used for each disc of this session (1-based disc number); the host shell
// fills it at session start and a save-state disc mount updates it.
extern std::map<int, std::filesystem::path> g_session_disc_images;

// A save state's disc between psx_frontend_savestate_mount_disc (states/savestate.h) and
// psx_frontend_savestate_mount_result: its image and boot serial, empty outside that window.
extern std::filesystem::path g_restore_mount_image;
extern std::string g_restore_mount_serial;

// The replay holds a pin on the overlay tier (overlay hold 0).
extern bool s_replay_overlay_pinned;

// The host shell's record of the current disc, handed to the disc tray with the hook below: where
// the hook stores the disc number and path (any may be null), and the settings.toml it rewrites.
struct DiscTrayHookContext {
    int *disc_number = nullptr;
    std::string *disc_text = nullptr;
    std::filesystem::path *disc_path = nullptr;
    std::filesystem::path settings_path;
};
#endif

PSX_EXTERN_C_BEGIN

/* The disc tray's host hook, called after the tray mounted disc `disc` from the image at `path`;
 * `context` is a DiscTrayHookContext. */
void disc_tray_host_hook(void *context, int disc, const char *path);

/* A route's console event: type 2 tray open, 3 tray close, 4 disc select (disc 1..roster size,
 * with the image path). 1 applied; 0 refused or failed, the reason in error (cut to error_size).
 * Every event leaves a receipt with the input-route session. */
int input_route_apply_event(u8 type, u8 disc, const char *path, char *error, size_t error_size);

PSX_EXTERN_C_END

#endif
