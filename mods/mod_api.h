/* What plug-ins and the game's generated code call to act on the console: guest memory and the mod
 * arenas, debug-server commands, their options and resources, the HD-texture session, the
 * widescreen machinery and the host-side settings a mod may own for a session. Emulation thread
 * unless stated. Every function clears its outputs first, refuses bad arguments with 0 (or -1
 * where stated) and no side effect, and never throws. Plain C. */
#ifndef PSX_MOD_API_H
#define PSX_MOD_API_H

#include "core/psx_types.h"
#include "input/controller_policy.h"

PSX_EXTERN_C_BEGIN

/* ---- Guest memory ----
 * Under a netplay own-view plan nothing a host-output hook does reaches the guest: inside such a
 * hook reads peek without device effects and writes and allocations do nothing; a plug-in with the
 * host-output role cannot write at all. */
u32 psx_mod_read_word(u32 address);
u16 psx_mod_read_half(u32 address);
u8 psx_mod_read_byte(u32 address);
void psx_mod_write_word(u32 address, u32 value);
void psx_mod_write_half(u32 address, u32 value);
void psx_mod_write_byte(u32 address, u32 value);
/* A write of code: the word is also marked as changed code, so no translation of it is trusted. */
void psx_mod_write_code_word(u32 address, u32 value);
/* Zero-filled bytes that are never freed (alignment 0 means 1, else a power of two up to 4096):
 * from the 1 MiB mod arena at 0x9F000000, or the 8 MiB GPU-DMA arena at 0x80800000; 0 when refused. */
u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment);
u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment);

/* ---- Commands the debug server runs (any thread; the callback runs outside the table's lock) ---- */
#define PSX_MOD_COMMANDS 16
#define PSX_MOD_COMMAND_NAME_BYTES 64
typedef int (*PsxModCommandCallback)(const char *arguments, char *reply, int reply_size);
/* 1 when stored; a registered name gets the new callback. */
int psx_mod_register_command(const char *name, PsxModCommandCallback callback);
/* The callback's result, or -1 (no such command, no reply buffer); the reply is always terminated. */
int psx_mod_run_command(const char *name, const char *arguments, char *reply, int reply_size);

/* ---- Options of the installed plan ---- */
/* 1 when the value and its NUL fit the buffer; else 0 with an empty buffer. */
int psx_mod_option_value(const char *package, const char *feature, const char *key, char *buffer, u32 size);
/* The running plug-in's own feature. */
int psx_mod_current_option_value(const char *key, char *buffer, u32 size);
/* 1 when a plug-in of the feature takes option changes in game. */
int psx_mod_option_live_capable(const char *package, const char *feature);
/* 1 when every plug-in of the feature is host-only. */
int psx_mod_option_live_host_only(const char *package, const char *feature);
/* 1 when a plug-in of the feature accepted the value (kept as a live override), 0 when refused
 * (the overrides stay as they were), -1 when netplay allows no live change of the feature. */
int psx_mod_set_option_live(const char *package, const char *feature, const char *key, const char *value);
/* Saves the player's selections to state.toml: 1 when saved. */
int psx_mod_save_selection(void);
/* The in-game menu's changes to the catalog, made as the launcher makes them: checked, saved to
 * state.toml and shown in the launcher's preview. 1 on success, 0 on failure or a missing text. */
int psx_mod_feature_set_option(const char *package, const char *feature, const char *key, const char *value);
int psx_mod_feature_enable(const char *package, const char *feature, int on);

/* ---- Resources of the running plug-in's feature ---- */
int psx_mod_current_resource_path(const char *resource, char *buffer, u32 size);
/* The loaded bytes, owned by the installed plan (valid until the plan is replaced). */
int psx_mod_current_resource_bytes(const char *resource, const u8 **bytes, u32 *length);

/* ---- Render passes ----
 * Whether a render pass or a local view could run now: 0 ready, else a render-pass status code. */
u32 psx_mod_render_pass_status(void);
u32 psx_mod_render_local_view_status(void);
/* The same for a stereo eye pair. */
u32 psx_mod_render_stereo_status(void);

/* ---- The disc ----
 * Sectors appended behind the stock disc, audio tracks, file replacement and disc requests are
 * taken only while the plug-ins activate; reads see the mounted disc through the installed plan. */
/* Appends sector_count Mode 2 sectors without sync and header (2,336 bytes each, subheader halves
 * equal) from the running plug-in's resource at offset, behind the disc; *first_lba its first LBA. */
int psx_mod_append_disc_extent(const char *resource, u64 offset, u32 sector_count, u32 *first_lba);

/* One appended audio track: 2,352-byte sectors of a resource of the running plug-in (resource
 * set, track 0), or audio track `track` (from 1) of the disc image (resource null, offset and
 * sector_count 0). */
typedef struct ZIDOviCddaTrack {
    const char *resource;
    u64 offset;
    u32 sector_count;
    u32 track;
} ZIDOviCddaTrack;
/* Appends count (1..98) tracks; all of them or none. The audio view then shows a data track 1 and
 * these as tracks 2 onwards, the first from LBA 150. */
int psx_mod_append_cdda_tracks(const ZIDOviCddaTrack *tracks, u32 count, u32 *first_lbas, u32 *sector_counts);
/* Puts size bytes (1..737,280,000) in place of the disc file at path: new sectors behind the disc,
 * the file's directory record pointed at them. */
int psx_mod_replace_disc_file(const char *path, const void *content, u32 size, u32 *first_lba);
/* Reads a file of the mounted disc; a null buffer with capacity 0 asks for the size only. */
int psx_mod_read_disc_file(const char *path, void *buffer, u32 capacity, u32 *size);
int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size);
/* The mounted disc's number from 1 in a game of several discs, else 0. */
int psx_mod_mounted_disc(void);
/* Asked once per guest frame after the game started: the disc wanted (from 1), *request set
 * non-zero to ask for it. Null removes it, at any time. */
typedef int (*PsxModDiscRequestProvider)(int *request);
void psx_mod_set_disc_request_provider(PsxModDiscRequestProvider provider);

/* ---- HD textures ---- */
/* The pack folder is the running plug-in's resource path. */
int psx_mod_set_hd_texture_pack(const char *resource, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack(void);

/* ---- Display and widescreen ---- */
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_set_widescreen_view_anchor(int manual, int anchor);
void psx_mod_tag_hud_primitive(u32 packet, u32 role);
void psx_mod_anchor_hud_primitive(u32 packet, u32 anchor);
void psx_mod_anchor_hud_primitive_projected(u32 packet, u32 anchor);
void psx_mod_tag_world_primitive(u32 packet, u32 flag);
void psx_mod_tag_screen_mask_quad(u32 packet);
float psx_mod_tag_radial_screen_mask_quad(u32 packet, float value);
void psx_mod_tag_feedback_rect(u32 packet);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(s32 x, s32 y);
void psx_mod_set_adaptive_backdrop_preload(int on);
int psx_mod_display_width(void);
int psx_mod_display_height(void);

/* ---- Host-side settings a mod owns for the session ----
 * Counts, players and indices are unsigned: a negative value from C code is a huge one, refused. */
void psx_mod_set_texture_filter(u32 filter);
/* 1 stored or ignored (netplay re-simulation, another port), 0 refused. */
int psx_mod_set_host_rumble(u32 player, int on, u32 strength);
int psx_mod_set_auto_skip_fmv(int value);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(u32 wall_multiplier, u32 release_frames);
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
int psx_mod_set_controller_mode_override(u32 player, u32 mode);
int psx_mod_set_controller_presentation_policy(u32 player, PsxControllerPolicyFn policy, u32 initial_mode,
                                               int configuration_capable);

/* ---- Other ---- */
/* 1 once the game proper has started. */
int psx_mod_game_started(void);
/* The little-endian value of count (1, 2 or 4) bytes of RAM at address AND (RAM size - 1); the
 * guest-cycle-scale gate's reader. */
u32 gcs_gate_read_ram(u32 address, u32 count);
/* The host forced vsync off for the running plug-in: says so once per feature unless its manifest
 * declares it. */
void mod_runtime_note_vsync_forced_off(void);

PSX_EXTERN_C_END

#endif
