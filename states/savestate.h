/* Save states: twelve numbered slots (0-11) and the quick slot (12) in files, in-memory blobs and
 * replay anchors. Requests are only recorded; the work happens in savestate_poll, which the
 * interrupt check calls at safe points while a request waits. Plain C. */
#ifndef PSX_SAVESTATE_H
#define PSX_SAVESTATE_H

#include <stddef.h>

#include "core/cpu_state.h"
#include "core/interrupt_delivery.h"

PSX_EXTERN_C_BEGIN

#define SAVESTATE_QUICK_SLOT 12
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_MAGIC 0x48545350u /* "PSTH" */
#define SAVESTATE_THUMB_FILE_BYTES (12u + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H)

/* ---- Configuration ---- */
void savestate_configure(const char *root_dir, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum);
/* Null or empty: valid, no mods token; 64 lower-case hexadecimal digits: valid with "_mods_<digest>";
 * anything else invalid. A change cancels every pending request. Returns the validity. */
int savestate_set_content_scope(const char *digest);
/* The disc number in state file names: "_discN" for N above 0, none for 0 (negative counts as 0). */
void savestate_set_disc_scope(int disc);
int savestate_disc_scope(void);
void savestate_set_disc_roster(const int *discs, int count);
void savestate_note_disc_mounted(int disc);
void savestate_set_title_blocked(int flag);
int savestate_title_blocked(void);
const char *savestate_dir(void);
const char *savestate_root_dir(void);
const char *savestate_bios_token(void);
u32 savestate_openbios_wordsum(void);
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc);

/* ---- Slots ---- */
int savestate_slot_path(int slot, char *buffer, size_t size);
int savestate_slot_disc(int slot);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, long long *out_time);
/* The current disc's ".pst" (1 byte to 16 MiB) in a new buffer the caller frees. */
int savestate_read_slot(int slot, u8 **out, size_t *out_len);
int savestate_write_slot(int slot, const u8 *data, size_t len);
int savestate_slot_compatible(int slot, char *reason, size_t reason_size);
void savestate_render_thumb(u32 *pixels);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, u32 *pixels, int width, int height);

/* ---- Requests (1 when recorded) ---- */
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const u8 *blob, size_t len);
int savestate_request_load_blob_quiet(const u8 *blob, size_t len);
int savestate_request_anchor(void);
/* 0 nothing ready; -1 once after a failure; 1 once with the anchor blob, which passes to the caller. */
int savestate_take_anchor(u8 **out, size_t *out_len);

/* ---- Results ---- */
/* Nonzero while a save or load waits for a safe point. */
int savestate_pending(void);
/* Its word g_psx_savestate_pending is the machine's (core/interrupt_delivery.h). */
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
u32 savestate_last_save_pc(void);
/* Why the last save or load that failed did so, in words for the player (plain ASCII; empty while
 * a request waits and after one that went through, or when nothing can be said). */
const char *savestate_failure_reason(void);
typedef struct SaveStateStatus {
    u32 generation;
    s32 pending;
    s32 last_ok;
    s32 last_op; /* 1 = load */
    s32 last_slot;
} SaveStateStatus;
void savestate_get_status(SaveStateStatus *out);
/* JSON members without the braces; returns the length written (cut to the buffer). */
int savestate_status_json(char *buffer, size_t size);

/* The boundary poll: performs a waiting save or load. A successful load does not return (the
 * guest resumes at the restored pc). */
void savestate_poll(CPUState *cpu, u32 pc);
void psx_rewind_poll(CPUState *cpu, u32 pc);
/* The first acceptable resume pc among the candidates (0 when none). */
u32 savestate_resolve_resume_pc(const CPUState *cpu, u32 hint);
int savestate_resume_pc_ok(u32 pc);

/* Tests: every request, result and configuration back to the start, and the clock the save
 * deferral measures (null: the monotonic clock), in ms. */
void savestate_reset_for_tests(void);
void savestate_set_clock_for_tests(double (*now_ms)(void));

/* Non-zero while the save-state menu is open. */
int savestate_menu_open(void);
/* The slot files changed: the save-state panel rescans its slot list. */
void psx_savestate_menu_note_slots_changed(void);
/* Non-zero while the rewind view is open. */
int psx_rewind_is_open(void);
/* Whether the input that closed the save-state menu is still held; clears both deadlines below
 * when nothing is. */
int savestate_input_guard_active(void);
/* The save-state input guard's deadlines in SDL millisecond ticks (0 = none): input stays guarded
 * until the inner one, and while the menu's input is held, until the outer one. */
extern u64 g_savestate_input_guard_min_until;
extern u64 g_savestate_input_guard_max_until;

/* ---- What this module calls in its neighbours ---- */
/* The host frontend. */
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char *message);
void psx_frontend_on_savestate_loaded(void);
/* Mounting the disc a state was taken on (nonzero when mounted; reason says why not). */
int psx_frontend_savestate_mount_disc(int disc, char *reason, size_t reason_size);
void psx_frontend_savestate_mount_result(int disc, int ok);
/* Rewind's history, dropped when another disc goes in. */
int psx_rewind_discard_history(void);
/* The CD-ROM's post-load boost. */
void cdrom_accelerate_after_savestate(void);
/* Texture-pack residency ("PHDR"): 1 with a heap blob the caller frees, 0 when nothing to save. */
int gpu_hd_textures_residency_save(u8 **out, size_t *out_len);
int gpu_hd_textures_residency_load(const u8 *blob, size_t len);
/* Netplay: this side hosts the session (the title profile's save-state answer: netplay/mod_netplay.h). */
int psx_netplay_is_host(void);

PSX_EXTERN_C_END

#endif
