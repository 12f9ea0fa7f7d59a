/* The replay session: records player 1's pad input into a replay file, or plays one back, one at a
 * time in the process, and the twelve replay slots beside the save states. The host calls
 * replay_session_boundary once per frame at the emulation boundary; everything else the session
 * needs goes through the host's callbacks (states/replay_host.h). Emulation thread. Plain C. */
#ifndef PSX_REPLAY_SESSION_H
#define PSX_REPLAY_SESSION_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* States: 0 idle, 1 recording armed (waiting for the anchor state), 2 recording, 3 playback waiting
 * for the anchor state to load, 4 playing. */
enum {
    REPLAY_STATE_IDLE = 0,
    REPLAY_STATE_ARMED = 1,
    REPLAY_STATE_RECORDING = 2,
    REPLAY_STATE_LOADING = 3,
    REPLAY_STATE_PLAYING = 4,
};

int replay_session_state(void);
/* The last playback's result: 0 none or incomplete, 1 in sync, 2 diverged, 3 stopped by input,
 * 4 failed. */
int replay_session_last_result(void);
/* Non-zero while the session supplies player 1's input (recording and playing). */
int replay_session_owns_p1(void);
/* The REC mark's blink: on while armed or recording and ticks_ms mod 1,000 is below 500. */
int replay_session_rec_visible(u64 ticks_ms);
/* Where the verdict file goes (null or empty: no verdict). */
void replay_session_set_verdict_path(const char *path);

/* ---- Slots 0..11 ("<folder>/<base>_slotNN.qfrnpl") ---- */
int replay_session_slot_path(int slot, char *out, size_t size);
int replay_session_slot_exists(int slot);
/* The lowest slot whose file does not exist, -1 when all twelve do. */
int replay_session_next_free_slot(void);
int replay_session_delete_slot(int slot);
/* 1 when the slot reads cleanly: its display name, and its 128 x 96 thumbnail when the file has one
 * of that size (else the buffer is left zeroed). */
int replay_session_slot_info(int slot, char *name, size_t name_size, u32 *thumb);
/* Rewrites the slot's display name (1 to 96 bytes, none below 0x20 or 0x7F); refused while a
 * recording or playback exists. */
int replay_session_rename_slot(int slot, const char *name);
/* Copies the slot's file into the export folder under a fresh name; 1 with the new path. */
int replay_session_export_slot(int slot, char *out, size_t size);
/* The export's file name for a display name: the middle dot becomes "-", other non-ASCII characters
 * and control bytes and the nine reserved characters "_", trailing spaces and dots go. */
void replay_session_export_file_name(const char *name, char *out, size_t size);
/* "x.qfrnpl" -> "x.partial.qfrnpl"; 0 when it does not fit. */
int replay_session_partial_path(const char *path, char *out, size_t size);
/* A fresh "<folder>/<name>-boot-<UTC time>[-n].qfrnpl" for a recording from boot. */
int replay_session_boot_path(const char *folder, const char *name, s64 now, char *out, size_t out_size);

/* ---- Recording and playback (1 when started) ---- */
int replay_session_record_to(const char *path);
int replay_session_record_power_on(const char *path);
/* The record hotkey: stops a recording, or starts one into the first free slot. */
int replay_session_toggle_record(void);
int replay_session_play_file(const char *path);
int replay_session_play_slot(int slot);
/* Once per frame with player 1's live word and sticks (LX in the low byte); non-zero when the
 * out values are this frame's player-1 input. */
int replay_session_boundary(u16 word, u32 *sticks, u16 *out_word, u32 *out_sticks);
/* Non-zero with the first digest mismatch's frame and part bits (bit 0 core, 1 av, 2 aux, 3 ext). */
int replay_session_first_divergence(u32 *frame, u32 *parts);
u32 replay_session_digests_checked(void);
/* Ends any recording (saved when a frame exists) or playback ("incomplete") at exit. */
void replay_session_shutdown(void);

/* Tests: the length limits (frames, runs of unchanged input); 0 puts back 1,000,000 and 65,536. */
void replay_session_set_limits_for_tests(u32 max_frames, u32 max_runs);

/* ---- Input routes, as host input asks them ---- */
/* Non-zero while an input route is armed or owns the ports, so a device refresh keeps them. */
int input_route_session_preserves_ports_on_refresh(void);
/* Non-zero while an input route is recording. */
int input_route_session_recording(void);
/* A disc change: the replay and input-route identities take the new disc's serial and image path. */
void replay_identity_follow_disc(const char *serial, const char *path);

PSX_EXTERN_C_END

#endif
