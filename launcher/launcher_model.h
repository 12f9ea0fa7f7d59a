/* The launcher's whole state as one flat record, and the launcher_model_ functions that fill and
 * change it. The record holds no heap memory and owns nothing: its pointer fields borrow the game
 * description's texts, lists, callbacks and disc roster, which must outlive it; the texts it makes
 * live in fixed arrays inside it (every copy cut at capacity - 1 and NUL-terminated), so a model
 * may be copied whole. Only the launcher's main thread touches a model; nothing here locks.
 * Every function takes the model first and does nothing (answering 0, false, -1 or an empty text)
 * for a null model, and a setting changes only when the game offers it. Plain C. */
#ifndef LAUNCHER_MODEL_H
#define LAUNCHER_MODEL_H

#include <stdbool.h>

#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

#define LM_BINDING_LABEL_CAP 32
#define LM_HOTKEYS 27
#define LM_START_ENTRIES 48
#define LM_PAD_LABEL_TABLES 2

/* Views of the launcher. */
enum {
    LM_VIEW_DASHBOARD = 0,
    LM_VIEW_SETTINGS = 1,
    LM_VIEW_CONTROLLER = 2,
    LM_VIEW_LOBBY_LIST = 3,
    LM_VIEW_MODS = 4,
    LM_VIEW_ASSIST = 5,
    LM_VIEW_CREDITS = 6,
    LM_VIEW_LOBBY_ROOM = 7,
    LM_VIEW_NETPLAY_MODE = 8,
    LM_VIEW_SIGN_IN = 9
};

/* One console family as the launcher serves it; the PS1 row's id is "psx". */
typedef struct LauncherSystemProfile {
    const char *id;
    const char *display_name;
    s32 max_players;
    s32 button_count;
    s32 key_slots;
    const s32 *pad_modes; /* the family's own pad modes; null: the PS1 rules apply */
    s32 pad_mode_count;
    s32 screen_kind_count; /* 0: four */
    bool has_ws_cells;
    bool cartridge; /* the image is a cartridge dump rather than a disc */
} LauncherSystemProfile;

/* One START FROM candidate (a save-state slot or a replay). */
typedef struct LauncherStartEntry {
    s32 kind; /* 1 save state, 2 replay */
    s32 slot;
    s32 disc;
    s32 build;
    s32 from_power_on;
    s32 partial;
    u32 frames;
    s64 mtime;
    char label[96];
    char path[512];
    char thumb_path[512];
    u32 thumb_offset;
    s32 thumb_w;
    s32 thumb_h;
} LauncherStartEntry;

typedef struct LauncherGameProfile {
    const char *title;
    const char *region_label;
    const char *system_name;
    const char *rom_cfg_name;
    bool widescreen_offered, msu1_offered;
    const char *msu1_patch_label;
    const char *msu1_patch_path;
    bool msu1_patch_offered;
    bool msu1_patch_done;
    bool sram_offered;
    const char *sram_path;
    bool solar_offered;
    bool in_game;
    bool open_launcher_hotkey_offered, integer_scale_offered, hdpack_offered;
    const char *password_text_path;
    const char *password_label;
    const char *password_save_path;
    const char *password_save_label;
    s32 password_save_size, password_save_offset;
    char password_text[128];
    bool zapper_offered, zapper_mouse, zapper_crosshair;
    u16 card_used_blocks[2];
    bool card_fresh[2];
    bool card_formatted[2];
    bool card_inspected[2];
    TalvikDiscVerifyFn disc_verify;
    TalvikMemcardInspectFn memcard_inspect;
    TalvikBiosVerifyFn bios_verify;
    TalvikBiosVerifyWithRomFn bios_verify_with_rom;
    void *bios_verify_ctx;
    bool persist_via_callbacks;
    TalvikPersistSetupFn persist_setup;
    TalvikPersistSetupDiscsFn persist_setup_discs;
    void *persist_ctx;
    TalvikPrepareDiscFn prepare_disc;
    TalvikBuildJobFn prepare_generate;
    TalvikBiosPrepareFn bios_prepare;
    const char *bios_prepare_title, *bios_prepare_note, *bios_prepare_button, *bios_prepare_running_text,
        *bios_prepare_done_text;
    TalvikBuildJobFn rebuild;
    TalvikBuildJobFn pgo_optimize;
    const char *pgo_running_text, *pgo_done_text;
    TalvikBuildJobFn fmv_timing;
    const char *fmv_timing_running_text, *fmv_timing_done_text;
    const char *generate_button_text, *generate_note, *generate_title, *generate_running_text, *generate_done_text,
        *rebuild_running_text, *rebuild_done_text;
    bool generate_offered, rebuild_offered, rebuild_restarts;
    bool generate_required;
    bool toolchain_flow;
    TalvikToolchainReadyFn toolchain_is_ready;
    TalvikToolchainEnsureFn toolchain_ensure;
    TalvikToolchainUpdateFn toolchain_update_available;
    bool setup_generated;
    bool setup_disc_refused;
    char product_path[512];
    bool regional_handoff;
    char user_dir[512];
} LauncherGameProfile;

typedef struct LauncherPakState {
    s32 pak_port_count;
    TalvikPakInspectFn pak_inspect;
    TalvikLauncherCPakInfo pak_info[TALVIK_LAUNCHER_PAK_PORTS];
    bool pak_info_valid[TALVIK_LAUNCHER_PAK_PORTS];
} LauncherPakState;

typedef struct LauncherOptionLists {
    const char *const *audio_devices;
    s32 audio_device_count;
    const char *const *renderer_labels;
    s32 renderer_count;
    const char *const *renderer_ids;
    const char *renderer_note;
    const char *const *resolution_labels;
    const s32 *resolution_values;
    s32 resolution_count;
    const char *resolution_note;
    bool render_pipeline_offered;
    bool linear_filter_hidden;
    bool bindings_card_hidden;
    bool mouse_offered, gyro_offered, scaling_filter_offered, affine_filter_offered, frame_blend_offered,
        run_ahead_offered, record_replay_offered;
    bool start_from_offered;
    bool shader_offered;
    bool netplay_available;
    bool netplay_hook_called;
    TalvikNetplayViewHookFn netplay_view_hook;
    const char *const *netplay_regions;
    s32 netplay_region_count;
    bool setup_host;
    const TalvikLauncherCNetplayCallbacks *netplay;
    const struct TalvikLauncherCModProvider *mod_provider;
} LauncherOptionLists;

typedef struct LauncherModsView {
    s32 mod_selected_feature;
    s32 mod_selected_package;
    bool mods_show_packages;
    char mod_search[96];
    char mod_error[256];
} LauncherModsView;

typedef struct LauncherRomPatch {
    bool rom_patch_offered;
    const char *rom_patch_note;
    const char *rom_patch_cache_dir;
    const char *rom_patch_expected_sha1;
    char rom_patch_status[256];
    char patched_rom_path[512];
    char patched_rom_sha1[41];
} LauncherRomPatch;

typedef struct LauncherDisplayOptions {
    const char *const *view_mode_labels;
    s32 view_mode_count;
    bool view_mode_experimental;
    const char *view_mode_row_label;
    const char *view_mode_tooltip;
    bool adaptive_view_offered;
    const char *const *display_layout_labels;
    s32 display_layout_count;
    bool assist_tools_offered;
    const char *assist_tools_note;
    bool virtual_stylus_offered;
    bool bindings_reset_offered;
    const char *const *assist_labels;
    s32 assist_count;
    s32 assist_pad_button;
    const char *credits_text;
    s32 ff_speed_min, ff_speed_max;
    s32 ff_speed_scale;
    s32 assist_key_defaults[TALVIK_LAUNCHER_SHORTCUTS];
    s32 assist_pad_defaults[TALVIK_LAUNCHER_SHORTCUTS];
} LauncherDisplayOptions;

typedef struct LauncherMediaRequirements {
    s32 max_players;
    u32 rom_crc32;
    s32 rom_crc32_known;
    const u8 (*rom_sha256_list)[32];
    u64 rom_sha256_count;
    const char *const *rom_sha1_list;
    u64 rom_sha1_count;
    const TalvikLauncherCRomFingerprint *rom_fingerprints;
    s32 rom_fingerprint_count;
    const char *rom_wrong_note;
    TalvikRomIdentifyFn rom_identify;
    void *rom_identify_ctx;
    bool pad_modes_offered, analog_offered;
    s32 default_pad_mode;
    bool controller_panel_hidden;
    s32 aspect_flags;
    bool window_size_offered, renderer_choice_offered, supersampling_offered, aa_offered, texture_filter_offered;
    const char *const *texture_filter_labels;
    const s32 *texture_filter_values;
    s32 texture_filter_count;
    bool fmv_filter_offered, screen_kind_offered, scanlines_offered;
    const char *const *image_pick_patterns;
    s32 image_pick_count;
    const char *image_pick_label;
    bool frame_interp_offered, spu_hq_offered, rewind_offered, vsync_offered, skip_fmv_offered;
    bool bios_applies;
    const char *bios_expected_label;
    const char *const *bios_pick_patterns;
    s32 bios_pick_count;
    const char *bios_pick_label;
    bool deadzone_offered, identity_offered;
    const char *identity_note;
    const char *media_noun;
    const char *const *languages;
    s32 language_count;
    const LauncherSystemProfile *system;
} LauncherMediaRequirements;

typedef struct LauncherRomReport {
    bool rom_loaded;
    char rom_path[512];
    char rom_sha1[41];
    char rom_file_name[128];
    char rom_size_text[48];
    bool rom_crc_match, rom_sha256_match, rom_sha1_match;
    s32 rom_state; /* 0 none, 1 verified, 2 not verified, 3 wrong, 4 not recognized, 5 archive, 6 unreadable */
    char rom_sha256[65];
    char rom_crc32[9];
    char rom_identified_as[128];
    char rom_detail[1024];
} LauncherRomReport;

typedef struct LauncherDiscRoster {
    const TalvikLauncherCDisc *discs;
    s32 disc_count;
    s32 disc_selected;
    char disc_paths[TALVIK_LAUNCHER_MAX_DISCS][512];
    char disc_label_buf[TALVIK_LAUNCHER_MAX_DISCS][32];
} LauncherDiscRoster;

typedef struct LauncherDiscVerdict {
    char disc_serial[16];
    char disc_region[8];
    bool disc_identified;
    s32 disc_verdict;
    s32 disc_track_count;
    s32 netplay_disc_ok;
    char netplay_fp[65];
    char disc_message[160];
    s32 serial_match;
    char expected_serial[96];
    bool disc_locked;
    const char *disc_artwork;
    bool quick_controls;
    char disc_note_shown[256];
    s32 disc_note_reveal;
} LauncherDiscVerdict;

typedef struct LauncherViewState {
    bool defaults_available;
    bool settings_compact;
    s32 view;
    s32 exit_request; /* 0 not yet, 1 play, 2 leave, 3 restart after a build */
    s32 config_player;
    s32 player_tab, card_tab;
} LauncherViewState;

typedef struct LauncherStartFrom {
    LauncherStartEntry start_entries[LM_START_ENTRIES];
    s32 start_count;
    s32 start_selected;
    s32 start_extra[4];
} LauncherStartFrom;

typedef struct LauncherPrompts {
    bool skip_launcher_prompt, pgo_prompt, fmv_timing_prompt;
    bool setup_open;
    s32 toolchain_done;
    bool toolchain_auto_download;
    bool toolchain_checked;
    bool toolchain_update, toolchain_update_skipped;
    char toolchain_version[64];
    char toolchain_latest[64];
    char toolchain_zip[512];
} LauncherPrompts;

typedef struct LauncherBiosState {
    bool bios_usable;
    bool bios_wrong_dump;
    bool bios_needs_prepare;
    bool bundled_bios_offered;
    char bios_status[256];
    bool bios_builtin;
    bool bios_rejected;
    bool bios_confirm_open;
    char bios_pending_path[512];
    bool bios_regen_queued;
    bool bios_restore_armed;
    char bios_previous_path[512];
    bool bios_play_prompt;
} LauncherBiosState;

typedef struct LauncherJobState {
    bool job_running;
    s32 launch_state;
    float job_pulse;
    float job_progress;
    char job_title[128];
    char job_status[256];
    char job_error[256];
} LauncherJobState;

typedef struct LauncherNetplayState {
    u8 np_dialogs[2048]; /* the lobby screens' dialogs and their working fields */
    bool np_lan_room;
    s32 np_selected_lobby;
    char np_name[64];
    char np_lobby_url[256];
    char np_room_title[96];
    char np_port[16];
    char np_host_address[64];
    char np_preferred_address[64];
    s32 np_address_count;
    char np_addresses[8][128];
    char np_lan_address[96];
    bool np_list_requested;
    char np_direct_address[64];
    char np_direct_port[16];
    s32 np_input_delay;
    bool np_manual_delay;
    s32 np_input_prediction;
    bool np_manual_prediction;
    char np_public_address[64];
    bool np_public_address_asked;
    bool np_match_switches[2];
    char np_match_relay[200];
    bool np_rollback;
    s32 np_room_max_players;
    s32 np_room_size;
} LauncherNetplayState;

typedef struct LauncherSeats {
    s32 seat_pad_id[TALVIK_LAUNCHER_MAX_PLAYERS];
    char seat_pad_name[TALVIK_LAUNCHER_MAX_PLAYERS][64];
} LauncherSeats;

typedef struct LauncherCaptureState {
    bool capturing;
    s32 capture_slot;
    s32 capture_stage;
    bool capture_pad;
    bool map_all;
    bool map_all_pad;
    s32 map_all_index;
    bool capture_wait_release;
    bool camera_capturing;
    s32 camera_slot;
    bool assist_capturing;
    bool hotkey_capturing;
    s32 hotkey_slot, hotkey_stage;
} LauncherCaptureState;

/* Display texts of the bindings: per player a primary and an alternate key table, then the pad
 * and camera tables. */
typedef struct LauncherBindingLabels {
    char key_labels[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
    char alt_key_labels[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
    char pad_labels[TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
    char camera_labels[TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
} LauncherBindingLabels;

typedef struct LauncherModel {
    LauncherGameProfile game;
    LauncherPakState paks;
    LauncherOptionLists options;
    LauncherModsView mods;
    LauncherRomPatch patch;
    LauncherDisplayOptions display;
    LauncherMediaRequirements media;
    LauncherRomReport rom;
    LauncherDiscRoster roster;
    LauncherDiscVerdict verdict;
    TalvikLauncherCSettings settings;
    TalvikLauncherCSettings defaults;
    LauncherViewState views;
    LauncherStartFrom start;
    LauncherPrompts prompts;
    LauncherBiosState bios;
    LauncherJobState job;
    LauncherNetplayState np;
    bool restore_defaults_prompt;
    LauncherSeats seats;
    LauncherCaptureState capture;
    LauncherBindingLabels labels;
    char hotkey_labels[LM_HOTKEYS][260];
} LauncherModel;

/* The built-in console families. */
extern const LauncherSystemProfile kSystemProfilePsx;

/* Fills the whole record from the settings and the game description (both read only, both may be
 * null) and selects the initial image (null or empty: none given). */
void launcher_model_init(LauncherModel *model, const TalvikLauncherCSettings *settings,
                         const TalvikLauncherCGameInfo *game, const char *initial_path);

/* Copies the settings out (when out is not null), then records the chosen cartridge image for the
 * next run; nothing else changes. */
void launcher_model_commit(LauncherModel *model, TalvikLauncherCSettings *out);

/* Selects an image: its path, whether one is loaded, its file name and its size text ("--" for a
 * missing or empty file). */
void launcher_model_set_rom(LauncherModel *model, const char *path);

/* Asks the game's BIOS check about the settings' BIOS path and keeps its verdict. */
void launcher_model_refresh_bios_status(LauncherModel *model);

/* Views: switching follows lobby views with the game's hook (1 on entering, 0 back on the
 * dashboard); views above 9 are ignored. */
void launcher_model_set_view(LauncherModel *model, int view);
/* "Dashboard" ... "Lobby" for 0..7, "?" otherwise. */
const char *launcher_view_name(int view);
/* The controller page of a player (clamped to 0..7); the model must not be null. */
void launcher_model_open_config(LauncherModel *model, int player);

bool launcher_model_can_restore_defaults(const LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
/* Copies the game's defaults over the settings, keeping the replay-recording switch. */
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);

/* The folder of the game's config.ini (with its trailing separator), empty without one. */
const char *launcher_model_user_dir(const LauncherModel *model);

/* The label of a roster disc: its own, or "Disc %d" with its number (position + 1 when the number
 * is 0 or less). The text lives in the model until the same disc's label is asked again. */
const char *launcher_model_disc_label(LauncherModel *model, int disc);

/* Seats: sets a player's input source (kind 0..4) and, for a gamepad, binds the device. */
void launcher_model_set_source(LauncherModel *model, int player, int kind, int device_index, const char *device_name,
                               const char *device_guid);
/* The pad mode that a player's source implies (keyboard: D-Pad, gamepad: Analog; NeGcon stays). */
void apply_default_pad_mode_for_source(LauncherModel *model, int player);
/* Exchanges players 1 and 2: sources, dead zones, pad modes, devices; bindings and pad slots stay. */
void swap_seats_0_1(LauncherModel *model);

PSX_EXTERN_C_END

#endif
