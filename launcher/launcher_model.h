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

struct LauncherModel;

/* One of a console family's own pad modes and the number of inputs that mode binds. */
typedef struct LauncherPadModeEntry {
    s32 mode;
    s32 button_count;
} LauncherPadModeEntry;

/* One input of a console family's pad: its name and the launcher's input index. */
typedef struct LauncherPadButton {
    const char *name;
    s32 index;
} LauncherPadButton;

/* Whether a card's used-block mask means something for this family (model, card 0 or 1). */
typedef bool (*LauncherMemcardCheckFn)(const struct LauncherModel *model, int card);

/* One console family as the launcher serves it; the PS1 row's id is "psx". */
typedef struct LauncherSystemProfile {
    const char *id;
    const char *display_name;
    s32 max_players;
    s32 button_count;
    s32 key_slots;
    const LauncherPadModeEntry *pad_modes; /* the family's own pad modes; null: the PS1 rules apply */
    s32 pad_mode_count;
    s32 screen_kind_count; /* 0: four */
    bool has_ws_cells;
    bool cartridge; /* the image is a cartridge dump rather than a disc */
    /* The dashboard: player tabs, and the memory cards as tabs when card_tab_mode is 2 (card_tab_count
     * of them: 1 or 2, anything else counts as 2). */
    bool tabbed_dashboard;
    s32 card_tab_mode;
    s32 card_tab_count;
    LauncherMemcardCheckFn memcard_check; /* null: none */
    /* The binding card: the inputs' names (button_count rows; null: the launcher's generic names),
     * whether the family's binding store also keeps gamepad bindings, and the grid the card lays
     * the inputs out in (grid_order holds rows x columns input indices row by row, null: in index
     * order; a grid whose size is not the player's input count is not used). */
    const LauncherPadButton *buttons;
    bool gamepad_store;
    s32 grid_rows, grid_columns;
    const s32 *grid_order;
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
    const char *const *netplay_view_names;
    s32 netplay_view_count; /* 0 without netplay or without names */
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
    /* The keyboard left the page downwards this frame: the footer takes it. */
    bool footer_focus;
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
    /* What the launcher's top bar and footer change on the netplay pages. */
    s32 lobby_scope; /* 1 LAN / Direct IP, 2 the online lobby server, 0 none chosen */
    char netplay_status[160];
    char player_name_edit[64];
    char player_name_error[128];
    bool player_name_modal_open;
    bool host_on_lan;
    char host_lobby_password[64];
    bool host_modal_open, network_settings_open, direct_join_open, automatch_pick_open;
    /* The password prompt of a locked lobby and the moderation list window. */
    bool join_lobby_open, blocklist_open;
    char join_password[64];
    bool lobby_settings_open, lobby_mods_open;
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
    bool capture_escaped; /* the last key or pad capture was ended by Escape */
} LauncherCaptureState;

/* Display texts of the bindings: per player a primary and an alternate key table, then per player
 * a pad table, then the camera table. */
typedef struct LauncherBindingLabels {
    char key_labels[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
    char alt_key_labels[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
    char pad_labels[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS][LM_BINDING_LABEL_CAP];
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
/* The PS1's 24 inputs by index, the PS1 profile's button table. */
#define LM_PSX_PAD_BUTTONS 24
extern const LauncherPadButton kPsxPadButtons[LM_PSX_PAD_BUTTONS];

/* Fills the whole record from the settings and the game description (both read only, both may be
 * null) and selects the initial image (null or empty: none given). */
void launcher_model_init(LauncherModel *model, const TalvikLauncherCSettings *settings,
                         const TalvikLauncherCGameInfo *game, const char *initial_path);

/* Copies the settings out (when out is not null), then records the chosen cartridge image for the
 * next run; nothing else changes. */
void launcher_model_commit(LauncherModel *model, TalvikLauncherCSettings *out);

/* ---- image and disc selection ----
 * Selecting an image fills the ROM report (its path, file name and size text, "--" for a missing
 * or empty file), picks the roster slot it belongs to, and judges it: a disc through the game's
 * disc verifier, a cartridge by its CRC-32, SHA-256 and SHA-1 against the dumps the game accepts.
 * A locked disc can only be selected again (which verifies it again); null selects nothing. */
void launcher_model_set_rom(LauncherModel *model, const char *path);
/* Makes a roster disc the selected one and selects its image; a save-state start entry of another
 * disc is dropped. Ignored for an invalid index or the disc already selected. */
void launcher_model_select_disc(LauncherModel *model, int disc);
/* Selects a START FROM entry (a save state switches to its disc) and switches replay recording
 * off; an entry that is not offered clears the selection (-1). */
void launcher_model_select_start(LauncherModel *model, int index);
/* Records the image of one roster disc (null: none, the default path applies again). */
void launcher_model_set_disc_path(LauncherModel *model, int disc, const char *path);
/* Fills the slots whose image is missing with the anchor disc's siblings ("Disc 1" -> "Disc 2",
 * "cd1" -> "cd2") that exist; answers how many were filled. */
int launcher_model_autofill_sibling_discs(LauncherModel *model);
int launcher_model_disc_count(const LauncherModel *model);
/* -1 without discs, else the selection clamped to the roster. */
int launcher_model_disc_selected(const LauncherModel *model);
/* The roster number, or position + 1 when that is 0 or less; 0 for an invalid index. */
int launcher_model_disc_number(const LauncherModel *model, int disc);
/* The slot's chosen image, else its default path; empty for an invalid index. */
const char *launcher_model_disc_path(const LauncherModel *model, int disc);
/* The default path's last component, as a picker's suggested file name; empty without one. */
const char *launcher_model_disc_suggested_name(const LauncherModel *model, int disc);
/* 1 when the slot's image opens for reading. */
int launcher_model_disc_ready(const LauncherModel *model, int disc);
int launcher_model_discs_ready_count(const LauncherModel *model);
const char *launcher_model_rom_path(const LauncherModel *model);
/* The patched image when one was made, else the chosen one. */
const char *launcher_model_effective_rom_path(const LauncherModel *model);
bool launcher_model_rom_verified(const LauncherModel *model);
/* Whether the game states any expectation of the image (a CRC-32, digests, an accepted dump). */
bool launcher_model_rom_has_fingerprint(const LauncherModel *model);
/* The image's state line ("Disc verified", "No ROM loaded", ...); answers the whole line's length,
 * which may exceed what fitted. */
int launcher_model_rom_headline(const LauncherModel *model, char *buffer, int size);
/* The multi-line report of the image (headline, file, digests, identity, requirement, detail);
 * answers its length, 0 for a null or empty buffer. */
int launcher_model_rom_report(const LauncherModel *model, char *buffer, int size);
/* A serial was found and it is not another build's. */
bool launcher_model_disc_serial_ok(const LauncherModel *model);
/* The loaded disc was refused because it belongs to another build. */
bool launcher_model_disc_serial_refused(const LauncherModel *model);
/* The note shown under the disc (another build's serial, or why the disc does not suit netplay);
 * *is_serial_note (may be null) says whether it is the serial note. Answers buffer. */
const char *launcher_model_disc_note(const LauncherModel *model, char *buffer, int size, bool *is_serial_note);
/* 1 on the two calls after a new serial note appears (the screens reveal it), 0 afterwards. */
int launcher_model_disc_note_reveal(LauncherModel *model);
/* The scroll change that brings an item into view with the margin around it: positive scrolls
 * down, negative up, 0 when it is visible. */
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin);

/* ---- BIOS status and its confirmation ----
 * The game's BIOS checker decides what a file means (an empty path asks about the OpenBIOS image
 * the build carries); these keep its answer, the status line and the confirmation dialog that a
 * BIOS needing preparation requires. */
void launcher_model_refresh_bios_status(LauncherModel *model);
/* Adopts a BIOS path at once (made canonical; null or empty: OpenBIOS) and records the sidecars. */
void launcher_model_set_bios_path(LauncherModel *model, const char *path);
/* Asks for a BIOS path: adopted when usable, refused when not, and when it needs preparation the
 * confirmation opens (outside the setup wizard) or the path is tried at once (inside it). */
void launcher_model_request_bios_path(LauncherModel *model, const char *path);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
bool launcher_model_bios_applies(const LauncherModel *model);
bool launcher_model_bundled_bios_offered(const LauncherModel *model);
bool launcher_model_bios_missing(const LauncherModel *model);
bool launcher_model_setup_bios_blocks_generate(const LauncherModel *model);
bool launcher_model_bios_blocks_play(const LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
bool launcher_model_setup_media_confirm_only(const LauncherModel *model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel *model);
bool launcher_model_bios_prepare_available(const LauncherModel *model);
/* The game's texts or the defaults; answered for a null model too. */
const char *launcher_model_bios_prepare_title(const LauncherModel *model);
const char *launcher_model_bios_prepare_note(const LauncherModel *model);
const char *launcher_model_bios_prepare_button(const LauncherModel *model);
/* Why the BIOS cannot be regenerated yet, or null. */
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *model);

/* ---- launch gates and the launch states ----
 * Pure questions that enable the launcher's buttons; launcher_model_finish_setup alone changes
 * something. PLAY is requested (1), announced for a frame (2) and then due (3). */
bool launcher_model_can_finish_setup(const LauncherModel *model);
/* Closes the wizard and records the sidecars when it may finish; else nothing. */
void launcher_model_finish_setup(LauncherModel *model);
bool launcher_model_can_open_mods(const LauncherModel *model);
bool launcher_model_can_launch(const LauncherModel *model);
bool launcher_model_netplay_disc_ok(const LauncherModel *model);
bool launcher_model_can_start_bios_regen(const LauncherModel *model);
bool launcher_model_disc_refused_by_setup(const LauncherModel *model);
void launcher_model_launch_request(LauncherModel *model);
bool launcher_model_launch_announced(const LauncherModel *model);
/* Called once per frame: true once when the launch is to be performed now. */
bool launcher_model_launch_due(LauncherModel *model);
/* A failed launch returns to idle; a performed one stays due, which blocks further requests. */
void launcher_model_launch_finish(LauncherModel *model, bool launched);

/* ---- setup jobs ----
 * The long setup operations run one at a time on a worker thread that calls one callback of the
 * game: preparing or generating the disc (kind 0), rebuilding (1), installing or updating the build
 * tools (2), the two FMV optimisation builds (3, 4) and compiling the BIOS (5). A start is refused
 * while a job runs (job_running); the screens call the poll once per frame, which animates
 * job_pulse, shows the job's progress and applies its result. A job cannot be cancelled. */
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
/* On rom_path; "Select a ROM before rebuilding." without one. */
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_request_fmv_timing_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
/* Compiles the settings' BIOS path into the build. */
void launcher_model_begin_bios_prepare(LauncherModel *model);
void launcher_model_poll_prepare_disc(LauncherModel *model);
/* The wizard's build-tools step: whether NEXT may be pressed, keeping the installed tools, and
 * installing, updating or adopting them. */
bool launcher_model_can_advance_toolchain(const LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
/* BIOS changes that need the build regenerated or the BIOS compiled: accepting the confirmation,
 * the wizard's regenerate button and the prompt shown when the BIOS blocks PLAY. A change that
 * cannot lead to a job is rolled back. */
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_setup_start_bios_regen(LauncherModel *model);
void launcher_model_bios_play_generate(LauncherModel *model);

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

/* ---- memory cards, multitap and dashboard tabs ----
 * Cards are 0 and 1; another index does nothing and answers 0. A card's mask has bit i set when
 * directory block i + 1 holds a save. */
/* Creates a freshly formatted card at path (never over an existing file), makes it the card's
 * file and marks it fresh; a failure leaves the model as it was. */
void launcher_model_new_memcard(LauncherModel *model, int card, const char *path);
/* Makes path (null: none; cut at 511 characters) the card's file and inspects it. */
void launcher_model_set_memcard_path(LauncherModel *model, int card, const char *path);
/* The inspected mask; 0 for a fresh card or while an inspector exists; else the profile's card
 * check decides, and without one the sample masks 37 (card 0) and 9 (card 1). */
int launcher_model_memcard_blocks_used(const LauncherModel *model, int card);
void launcher_model_toggle_memcard(LauncherModel *model, int card);
/* The multitap (players 3 to 8) and its analog option: PS1 games of more than two players. */
bool launcher_model_multitap_available(const LauncherModel *model);
bool launcher_model_multitap_enabled(const LauncherModel *model);
/* Also pulls the controller page's player back inside the new player range. */
void launcher_model_toggle_multitap(LauncherModel *model);
bool launcher_model_multitap_analog_available(const LauncherModel *model);
bool launcher_model_multitap_analog_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap_analog(LauncherModel *model);
bool launcher_model_virtual_stylus_available(const LauncherModel *model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel *model);
void launcher_model_toggle_virtual_stylus(LauncherModel *model);
/* max_players in 1..8, at most 2 on the PS1 without the multitap; 1 for a null model. */
int launcher_model_visible_player_count(const LauncherModel *model);
/* The netplay room's size: the lobby table's answer for a LAN (flag) or online room when it gives
 * more than 1 (at most 8), else max_players in 2..8; 2 for a null model. */
int launcher_model_netplay_room_max_players(const LauncherModel *model, bool lan);
bool launcher_model_dashboard_tabbed(const LauncherModel *model);
/* Tab counts answer 0 when there are no tabs; the selected tab is clamped to the count. */
int launcher_model_player_tabs(const LauncherModel *model);
int launcher_model_player_tab(const LauncherModel *model);
void launcher_model_set_player_tab(LauncherModel *model, int tab);
int launcher_model_card_tabs(const LauncherModel *model);
int launcher_model_card_tab(const LauncherModel *model);
void launcher_model_set_card_tab(LauncherModel *model, int tab);

/* ---- player sources, pad modes and binding capture ----
 * Players are clamped to 0..7 unless said otherwise. A capture function only arms the capture
 * state; the screens' capture engine waits for the input and hands it to set_captured_key or
 * set_captured_pad, and ends the capture itself. */
bool launcher_model_negcon_mode_available(const LauncherModel *model);
bool launcher_model_mouse_source_available(const LauncherModel *model);
bool launcher_model_guncon_source_available(const LauncherModel *model);
/* The PS1 Mouse and the GunCon. */
bool launcher_model_source_is_pointer(int source);
/* None, Keyboard, Gamepad, and on the PS1 also PS1 Mouse and GunCon, in turn. */
void launcher_model_cycle_player_src(LauncherModel *model, int player);
/* Player 1's source; in a single-player PS1 game it keeps a PS1 Mouse paired with a pad on the
 * other port, and one pad never drives both seats. */
void launcher_model_set_primary_source(LauncherModel *model, int kind, int device_index, const char *device_name,
                                       const char *device_guid);
/* Players 1 and 2 only (clamped to 0..1); a keyboard player takes only D-Pad. The answer (1 when
 * the mode was stored) carries no meaning for the screens. */
int launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
/* The inputs a player can bind: the profile's pad-mode entry for the pad mode of player 1 or 2,
 * else the profile's count, at most 24; 12 without a profile. */
int launcher_model_active_button_count(const LauncherModel *model, int player);
/* "this game does not use the analog stick" for such a PS1 title, else null. */
const char *launcher_model_analog_note(const LauncherModel *model);
void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel *model, int player, int percent);
/* Pairing the PS1 Mouse with a pad in a single-player PS1 game: the mouse's port (1, 2, 0 none),
 * the pad's seat (1 or 0, -1 none) and moving the mouse to the other port. */
bool launcher_model_mouse_pair_available(const LauncherModel *model);
int launcher_model_mouse_pair_port(const LauncherModel *model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel *model);
void launcher_model_set_mouse_pair_port(LauncherModel *model, int port);
/* Player 1's keyboard, with the mouse on or off. */
void launcher_model_set_mouse_source(LauncherModel *model, bool on);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float sensitivity);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
/* Mouse button 0..2; a negative value unbinds it (-1). */
void launcher_model_set_mouse_bind(LauncherModel *model, int button, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float sensitivity);
/* Skipping the launcher: switching it off is immediate, switching it on asks first. */
void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);
/* The source of a player as the controller rows name it (a gamepad by its device). */
const char *launcher_model_player_src_label(const LauncherModel *model, int row);
/* Key captures of an input (slot 1: the alternate key), pad captures, "Map All" over every input
 * of the controller page's player, and the assist shortcuts (index 0..assist_count - 1). */
void launcher_model_begin_capture(LauncherModel *model, int button);
void launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel *model, int button);
void launcher_model_begin_map_all(LauncherModel *model);
void launcher_model_map_all_advance(LauncherModel *model);
void launcher_model_begin_assist_capture(LauncherModel *model, int index, bool from_pad);
void launcher_model_set_captured_key(LauncherModel *model, int code);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
/* Ends a key or pad capture and "Map All"; hotkey and camera captures go on. */
void launcher_model_cancel_capture(LauncherModel *model);
/* Hotkeys 0..26 and camera controls 0..11; another index is ignored. */
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int control);
void launcher_model_cancel_camera_capture(LauncherModel *model);
/* The binding a pad button (0..31) makes for an assist shortcut: the game's direct-button
 * shortcut stores the button's bit + 1000, the others button + 1; 0 for another button. */
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *model, int index, int button);
/* A player's 24 key and 24 pad bindings from the game's defaults, when the game offers it. */
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);
/* "Up" ... "Select" for 0..11, the 27 hotkeys' names; "?" otherwise. */
const char *launcher_button_name(int button);
const char *launcher_hotkey_name(int hotkey);
/* Why the lobby could not start a match carried by the host, for the relay error keys; null for a
 * null, empty or unknown key. */
const char *launcher_model_relay_error_text(const char *key, bool no_connection_yet);

PSX_EXTERN_C_END

#endif
