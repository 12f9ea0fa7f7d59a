/* What the replay files and the replay session ask of the host: the host's replay callbacks,
 * implemented by the host shell (host/replay_host.cpp). The session never touches the rest of the
 * program but through these. Emulation thread. Plain C. */
#ifndef PSX_REPLAY_HOST_H
#define PSX_REPLAY_HOST_H

#include "core/psx_types.h"
#include "states/input_route_file.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* The game title the host shows, or NULL when it has none. */
const char *replay_host_game_title(void);
/* 50 under PAL video timing, else 60. */
s32 replay_host_frame_rate(void);
/* The replay slot folder and base name (beside the save states); false when there is none. */
int replay_host_slot_base(char *folder, size_t folder_size, char *base, size_t base_size);

/* Prints "replay_osd: <text>" on standard output and shows the text on the OSD. */
void replay_host_osd(const char *text, u32 milliseconds);
/* 1 when a recording may start; else 0 with the reason. */
int replay_host_can_record(char *reason, size_t size);
/* This build's identity for the current product (under the identity lock); 0 with the reason. */
int replay_host_identity(InputRouteMeta *meta, char *reason, size_t size);
/* Pins the overlay tier and asks for an anchor save state; 1 when asked. */
int replay_host_request_anchor(void);
/* 0 not ready, negative failed, positive taken (the blob passes to the caller, who frees it). */
int replay_host_take_anchor(u8 **blob, size_t *size);
/* Pins the overlay tier and asks for a quiet load of the blob; 1 when asked. */
int replay_host_load_anchor(const u8 *blob, size_t size);
/* 1 when the asked load completed, -1 when it failed, else 0. */
int replay_host_take_load_result(void);
/* The settings text: one key=value line per setting, in a fixed order. */
void replay_host_settings_capture(char *out, size_t size);
/* Saves the current settings text, selects the old low-RAM view and applies the text; the
 * settings that could not be made equal go to differences (joined by ", "). */
void replay_host_settings_apply(const char *text, char *differences, size_t size);
/* Applies the text saved by the last apply. */
void replay_host_settings_restore(void);
/* The save-state thumbnail of the current frame (128 x 96 ARGB); always 1. */
int replay_host_thumb(u32 *pixels);
/* Main RAM's first 2 MiB as the digests see it (the low-RAM view's first 16 bytes). */
const u8 *replay_host_ram(void);
u64 replay_host_cycle(void);
/* The four state digests; 0 when none can be taken. */
int replay_host_state_digest(u32 *core, u32 *av, u32 *aux, u32 *ext);
/* "<root>/replays": under the save-state root, else the state folder, else ".". */
const char *replay_host_export_dir(void);
/* The current disc serial, or "replay". */
const char *replay_host_disc_serial(void);
/* 1 only while the run's first frame is handled and PSX_LOAD_SLOT is not set. */
int replay_host_at_power_on(void);
/* Pins the overlay tier when not pinned yet. */
void replay_host_power_on_begin(void);
/* Both cards' raw images (card 1 first) and the mask of the present ones; always 1. */
int replay_host_cards_capture(u8 *images, u32 *mask);
/* The replay's cards stand in for the player's; 1 when installed. */
int replay_host_cards_install(const u8 *images, u32 mask);
void replay_host_cards_restore(void);
/* The product text: executable and BIOS hashes, codegen, renderer, platform. */
void replay_host_product(char *out, size_t size);

PSX_EXTERN_C_END

#endif
