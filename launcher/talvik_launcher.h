/* The launcher's C interface: the game's description of itself with its callbacks, the disc roster,
 * the verdicts that the game's checkers fill, the memory-card summary, the player's settings block
 * (exchanged whole between the game and the launcher), the netplay table, and the launcher run.
 * Plain C. Every record is fixed-size with fixed-width fields; the caller owns everything it passes
 * and every text is NUL-terminated. A null text, list or callback means "absent" or "not offered". */
#ifndef TALVIK_LAUNCHER_H
#define TALVIK_LAUNCHER_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TALVIK_LAUNCHER_MAX_PLAYERS 8
#define TALVIK_LAUNCHER_BUTTONS 24
#define TALVIK_LAUNCHER_SHORTCUTS 8
#define TALVIK_LAUNCHER_PAK_PORTS 4
#define TALVIK_LAUNCHER_MAX_DISCS 8
#define TALVIK_LAUNCHER_PATH_CAP 512
#define TALVIK_LAUNCHER_NAME_CAP 64
#define TALVIK_LAUNCHER_ADDRESS_CAP 64
#define TALVIK_LAUNCHER_SEAT_MAP 9
#define TALVIK_LAUNCHER_RESULT_PATH_CAP 1024

/* What the launcher run returns. */
enum {
    TALVIK_LAUNCHER_PLAY = 0,
    TALVIK_LAUNCHER_QUIT = 1,
    TALVIK_LAUNCHER_WINDOW_FAILED = 2,
    TALVIK_LAUNCHER_RELAUNCH = 3,
    TALVIK_LAUNCHER_ABORT = 4
};

/* Input sources of a player (mouse and GunCon only with the PS1 profile). */
enum { TALVIK_SOURCE_NONE = 0, TALVIK_SOURCE_KEYBOARD = 1, TALVIK_SOURCE_GAMEPAD = 2, TALVIK_SOURCE_MOUSE = 3,
       TALVIK_SOURCE_GUNCON = 4 };

/* PS1 pad modes. */
enum { TALVIK_PAD_ANALOG = 1, TALVIK_PAD_DPAD = 2, TALVIK_PAD_NEGCON = 3 };

/* The netplay hand-off of a launcher run: the session record that the netplay table fills when a
 * match starts (launch is non-zero on success). The tail is the lobby client's and passed on unread. */
typedef struct TalvikLauncherCNetplayLaunch {
    s32 launch;
    s32 slot;
    s32 handoff_flag;
    s32 handoff_value;
    s32 input_player;
    u32 session_id;
    s32 delay;
    s32 prediction;
    s32 handoff_flag2;
    s32 seat_count;
    s32 fallback_seat_count;
    s32 seat_map_valid;
    s32 seat_map[TALVIK_LAUNCHER_SEAT_MAP];
    s32 seat_mask;
    s32 host_spectates;
    s32 force_turn;
    s32 rollback;
    s32 guest_memcard;
    s32 lobby;
    char bind[TALVIK_LAUNCHER_ADDRESS_CAP];
    char peer[TALVIK_LAUNCHER_ADDRESS_CAP];
    s32 tail[3];
} TalvikLauncherCNetplayLaunch;

/* The player's settings, in the order the game and the launcher exchange them. */
typedef struct TalvikLauncherCSettings {
    s32 output_method;
    s32 window_scale;
    s32 fullscreen; /* 0 off, 1 borderless, 2 exclusive */
    s32 ignore_aspect_ratio;
    s32 linear_filtering;
    s32 widescreen;
    s32 reserved0;
    s32 enable_audio;
    s32 audio_freq;
    s32 volume;
    s32 input_source[TALVIK_LAUNCHER_MAX_PLAYERS];
    s32 deadzone[TALVIK_LAUNCHER_MAX_PLAYERS]; /* percent */
    s32 skip_launcher;
    s32 msu1_enabled;
    char msu1_dir[TALVIK_LAUNCHER_PATH_CAP];
    s32 pad_mode[TALVIK_LAUNCHER_MAX_PLAYERS];
    s32 aspect;
    s32 window_size;
    s32 renderer;
    s32 supersampling;
    s32 anti_aliasing;
    s32 texture_filter;
    s32 screen_kind;
    s32 frame_interp;
    s32 interp_fps;
    s32 spu_hq;
    s32 skip_fmv;
    s32 turbo_loads;
    s32 language;
    char bios_path[TALVIK_LAUNCHER_PATH_CAP];
    char memcard_paths[2][TALVIK_LAUNCHER_PATH_CAP];
    s32 memcard_enabled[2]; /* negative: off */
    char audio_device[128];
    char pak_rom_paths[TALVIK_LAUNCHER_PAK_PORTS][TALVIK_LAUNCHER_PATH_CAP];
    char pak_save_paths[TALVIK_LAUNCHER_PAK_PORTS][TALVIK_LAUNCHER_PATH_CAP];
    s32 pak_enabled[TALVIK_LAUNCHER_PAK_PORTS];
    s32 mouse_port;
    float mouse_sensitivity;
    s32 mouse_invert_x;
    s32 mouse_invert_y;
    s32 mouse_buttons[3];
    s32 integer_scale;
    s32 hdpack_enabled;
    char hdpack_dir[TALVIK_LAUNCHER_PATH_CAP];
    s32 ws_cells;
    s32 adaptive_view;
    char netplay_name[TALVIK_LAUNCHER_NAME_CAP];
    TalvikLauncherCNetplayLaunch netplay_launch;
    char pad_guid[TALVIK_LAUNCHER_MAX_PLAYERS][40];
    float gyro_sensitivity;
    s32 sharp_fractional;
    s32 affine_filter;
    char solar_zip[16];
    char solar_country[8];
    s32 solar_source;
    s32 solar_manual_step;
    s32 solar_full_sun;
    s32 display_layout;
    s32 reserved1[2];
    s32 multitap;
    s32 multitap_analog;
    s32 assist_tools_state;
    s32 key_binds[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS];
    s32 pad_binds[TALVIK_LAUNCHER_MAX_PLAYERS][TALVIK_LAUNCHER_BUTTONS];
    s32 ff_speed; /* in units of the game's ff_speed_scale */
    s32 shortcut_keys[TALVIK_LAUNCHER_SHORTCUTS];
    s32 shortcut_pads[TALVIK_LAUNCHER_SHORTCUTS];
    s32 rewind_depth;
    s32 rewind_interval;
    char identity[TALVIK_LAUNCHER_NAME_CAP];
    char shader_path[TALVIK_LAUNCHER_PATH_CAP];
    s32 fmv_filter;
    s32 vsync; /* 1 on, 2 off, 3 adaptive, 4 variable refresh */
    s32 rom_patch_enabled;
    char rom_patch_path[TALVIK_LAUNCHER_PATH_CAP];
    char rom_patch_work[TALVIK_LAUNCHER_PATH_CAP];
    char rom_patch_sha1[41];
    char rom_patch_tail[11];
    s32 rewind_enabled;
    s32 selected_disc; /* 1-based */
    s32 virtual_stylus;
    s32 frame_blend;
    s32 run_ahead;
    char renderer_id[64];
    s32 pad_slot[TALVIK_LAUNCHER_MAX_PLAYERS]; /* device index + 1, 0 none */
    s32 scanlines;
    s32 scanline_strength;
    s32 netplay_region;
    s32 internal_resolution;
    s32 zapper_mouse;
    s32 zapper_crosshair;
    s32 render_thread;
    s32 present_thread;
    s32 frame_generation;
    s32 ff_toggle_mode;
    s32 record_replay;
    s32 netplay_view; /* index into the game's netplay_view_names */
} TalvikLauncherCSettings;

/* One disc of the game's set. */
typedef struct TalvikLauncherCDisc {
    s32 number;               /* 0 or less: position in the roster + 1 */
    const char *label;        /* null or empty: "Disc %d" */
    const char *default_path; /* the image used when the player chose none */
} TalvikLauncherCDisc;

/* Filled by disc_verify; zeroed by the launcher before the call. */
typedef struct TalvikLauncherCDiscVerify {
    char serial[16];
    char region[8];
    s32 identified;
    s32 verdict; /* 0 not checked, 1 ok, 2 warning, 3 refused */
    s32 track_count;
    s32 netplay_disc_ok;
    char netplay_fp[65];
    char message[160];
    s32 regional_pick;
    s32 serial_match; /* 0 none, 1 accepted, 2 another disc's */
    char expected_serial[96];
} TalvikLauncherCDiscVerify;

/* Filled by bios_verify or bios_verify_with_rom; zeroed before the call. */
typedef struct TalvikLauncherCBiosVerify {
    s32 usable;
    s32 wrong_dump;
    char message[160];
    s32 needs_prepare;
    s32 builtin;
} TalvikLauncherCBiosVerify;

/* Filled by memcard_inspect. */
typedef struct TalvikLauncherCMemcard {
    s32 formatted;
    s32 used_blocks;
    u8 block_used[15];
} TalvikLauncherCMemcard;

/* One known dump of a cartridge image; null or empty fields take no part in a comparison. */
typedef struct TalvikLauncherCRomFingerprint {
    const char *name;
    const char *sha256_hex;
    const char *sha1_hex;
    const char *crc32_hex;
    u32 accepted;
    const char *note;
} TalvikLauncherCRomFingerprint;

/* What another family's pak inspection reports for one port. */
typedef struct TalvikLauncherCPakInfo {
    u64 words[19];
} TalvikLauncherCPakInfo;

/* The mod provider's table, defined by the mod runtime. */
struct TalvikLauncherCModProvider;

/* Records of the lobby client, defined by the lobby screens. */
struct LobbyListRow;
struct LobbyMember;
struct HostAddress;
struct LobbyModPlanEntry;
struct ChatLine;
struct OnlinePlayerRow;
struct AutomatchQueue;
struct AutomatchOffer;

/* The lobby client's table: the context, then the slots by position; a null slot is not supported.
 * Reserved slots keep their place. */
typedef struct TalvikLauncherCNetplayCallbacks {
    void *context;
    const char *(*server_label)(void *ctx);
    void (*set_server_url)(void *ctx, const char *url);
    void (*connect_server)(void *ctx);
    int (*server_connected)(void *ctx);
    void (*poll)(void *ctx);
    void (*set_player_name)(void *ctx, const char *name);
    const char *(*default_player_name)(void *ctx);
    void (*request_lobby_list)(void *ctx);
    int (*lobby_count)(void *ctx);
    int (*lobby_get)(void *ctx, int index, struct LobbyListRow *row); /* 10 */
    int (*local_address)(void *ctx, char *buffer, int size);
    int (*public_address)(void *ctx, char *buffer, int size);
    int (*create_lobby)(void *ctx, const char *name, const char *endpoint, const char *password,
                        const TalvikLauncherCSettings *settings, int lan, int max_players);
    int (*join_lobby)(void *ctx, const char *lobby_id, const char *password, const char *bind);
    void (*leave_lobby)(void *ctx);
    int (*in_room)(void *ctx);
    int (*is_host)(void *ctx);
    int (*member_count)(void *ctx);
    int (*member_get)(void *ctx, int index, struct LobbyMember *member);
    int (*move_member)(void *ctx, int from_slot, int to_slot); /* 20 */
    void (*reserved21)(void);
    void (*reserved22)(void);
    void (*set_mods_complete)(void *ctx, int complete);
    int (*start_match)(void *ctx, const TalvikLauncherCSettings *settings);
    int (*launch_ready)(void *ctx);
    void (*launch_consumed)(void *ctx);
    int (*launch_record)(void *ctx, TalvikLauncherCNetplayLaunch *record);
    int (*host_address_get)(void *ctx, int index, struct HostAddress *address);
    void (*kick)(void *ctx, int slot);
    const char *(*last_error)(void *ctx); /* 30 */
    void (*clear_error)(void *ctx);
    int (*input_delay)(void *ctx);
    void (*set_input_delay)(void *ctx, int frames);
    int (*room_flag_a)(void *ctx);
    void (*reserved35)(void);
    int (*room_seat_limit)(void *ctx);
    int (*room_flag_b)(void *ctx);
    void (*reserved38)(void);
    int (*rollback_enabled)(void *ctx);
    void (*set_rollback_enabled)(void *ctx, int on); /* 40 */
    int (*input_prediction)(void *ctx);
    void (*set_input_prediction)(void *ctx, int frames);
    int (*multitap_analog)(void *ctx);
    void (*set_multitap_analog)(void *ctx, int on);
    int (*server_connecting)(void *ctx);
    void (*reserved46)(void);
    void (*reserved47)(void);
    void (*reserved48)(void);
    void (*reserved49)(void);
    void (*cancel_mod_download)(void *ctx); /* 50 */
    int (*mod_download_progress)(void *ctx);
    int (*mod_transfer_error)(void *ctx, char *buffer, int size);
    int (*linked_lobbies_supported)(void *ctx);
    int (*lobby_kind)(void *ctx);
    void (*set_lobby_kind)(void *ctx, int kind);
    void (*mod_plan_changed)(void *ctx);
    int (*mod_plan_count)(void *ctx);
    int (*mod_plan_get)(void *ctx, int index, struct LobbyModPlanEntry *entry);
    int (*mod_plan_missing)(void *ctx);
    int (*download_all_mods)(void *ctx); /* 60 */
    int (*mod_download_available)(void *ctx);
    int (*download_mod)(void *ctx, int index);
    int (*mod_download_state)(void *ctx, int index);
    int (*take_seat)(void *ctx, int slot);
    int (*request_seat_swap)(void *ctx, int slot);
    int (*pending_swap_request)(void *ctx, char *name, int size, int *slot);
    void (*answer_swap_request)(void *ctx, int accept);
    int (*swap_request_outcome)(void *ctx);
    void (*clear_swap_outcome)(void *ctx);
    int (*spectators_allowed)(void *ctx); /* 70 */
    void (*set_spectators_allowed)(void *ctx, int on);
    int (*room_has_spectators)(void *ctx);
    int (*spectator_capacity)(void *ctx);
    void (*reserved74)(void);
    void (*reserved75)(void);
    int (*spectator_first_slot)(void *ctx, int zero);
    void (*set_local_memcard)(void *ctx, int card, int bring);
    int (*guest_memcards_allowed)(void *ctx);
    void (*set_guest_memcards_allowed)(void *ctx, int on);
    int (*chat_send)(void *ctx, const char *text); /* 80 */
    int (*chat_count)(void *ctx);
    int (*chat_get)(void *ctx, int index, struct ChatLine *line);
    int (*host_spectating_allowed)(void *ctx);
    int (*online_count)(void *ctx);
    int (*online_get)(void *ctx, int index, struct OnlinePlayerRow *row);
    int (*server_chat_send)(void *ctx, const char *text);
    int (*server_chat_count)(void *ctx);
    int (*server_chat_get)(void *ctx, int index, struct ChatLine *line);
    int (*name_rejected)(void *ctx, const char *name);
    int (*sign_in_available)(void *ctx); /* 90 */
    int (*sign_in)(void *ctx);
    int (*sign_in_state)(void *ctx);
    const char *(*account_name)(void *ctx);
    const char *(*account_handle)(void *ctx);
    const char *(*sign_in_error)(void *ctx);
    void (*sign_out)(void *ctx);
    int (*set_account_name)(void *ctx, const char *name);
    int (*report_message)(void *ctx, const char *const *message_ids, int count, const char *reason, const char *note);
    void (*set_block_list)(void *ctx, const char *text);
    void (*set_lobby_scope)(void *ctx, int scope); /* 100 */
    int (*automatch_available)(void *ctx);
    int (*automatch_queue_count)(void *ctx);
    int (*automatch_queue_get)(void *ctx, int index, struct AutomatchQueue *queue);
    int (*automatch_join)(void *ctx, const char *queue_id);
    void (*automatch_leave)(void *ctx);
    int (*automatch_state)(void *ctx);
    int (*automatch_seconds)(void *ctx);
    int (*automatch_waiting)(void *ctx);
    int (*automatch_offer)(void *ctx, struct AutomatchOffer *offer);
    void (*automatch_answer)(void *ctx, int accept); /* 110 */
    const char *(*server_message)(void *ctx);
    int (*connection_type_count)(void *ctx);
    const char *(*connection_type_get)(void *ctx, int index, int *id);
    int (*connection_type)(void *ctx);
    void (*set_connection_type)(void *ctx, int id);
    int (*max_players)(void *ctx, int lan);
    int (*set_max_players)(void *ctx, int players);
    int (*settle_launch_record)(void *ctx, const char *record, char *message, int size);
    void (*reserved119)(void);
    void (*startup_switch_b)(void *ctx, int on); /* 120 */
    int (*relay_text)(void *ctx, char *buffer, int size);
    void (*set_local_can_launch)(void *ctx, int on);
    int (*relay_connected)(void *ctx);
    void (*startup_switch_a)(void *ctx, int on);
} TalvikLauncherCNetplayCallbacks;

/* Progress of a setup job: fraction 0..1, negative while unknown. */
typedef void (*TalvikProgressFn)(void *context, float fraction, const char *status);

typedef int (*TalvikDiscVerifyFn)(const char *path, TalvikLauncherCDiscVerify *out);
typedef int (*TalvikMemcardInspectFn)(const char *path, TalvikLauncherCMemcard *out);
typedef int (*TalvikBiosVerifyFn)(const char *path, TalvikLauncherCBiosVerify *out);
typedef int (*TalvikBiosVerifyWithRomFn)(void *ctx, const char *bios_path, const char *image_path,
                                         TalvikLauncherCBiosVerify *out);
typedef int (*TalvikPersistSetupFn)(void *ctx, const char *image, const char *bios, const char *image_or_null);
typedef int (*TalvikPersistSetupDiscsFn)(void *ctx, const char *const *paths, int count, const char *bios);
typedef int (*TalvikPrepareDiscFn)(const char *input, char *output, int output_size, char *error, int error_size);
typedef int (*TalvikBuildJobFn)(const char *image, char *output, int output_size, char *error, int error_size,
                                TalvikProgressFn progress, void *progress_context);
typedef int (*TalvikBiosPrepareFn)(const char *path, char *error, int error_size, TalvikProgressFn progress,
                                   void *progress_context);
typedef int (*TalvikToolchainEnsureFn)(int mode, const char *archive, char *error, int error_size,
                                       TalvikProgressFn progress, void *progress_context);
typedef int (*TalvikToolchainReadyFn)(void);
typedef int (*TalvikToolchainUpdateFn)(char *installed, int installed_size, char *latest, int latest_size);
typedef const char *(*TalvikToolchainNoteFn)(void);
typedef int (*TalvikPakInspectFn)(const char *rom, const char *save, TalvikLauncherCPakInfo *info, int zero);
typedef int (*TalvikRomIdentifyFn)(void *ctx, const u8 *bytes, size_t count, char *name, int name_size);
typedef void (*TalvikNetplayViewHookFn)(int in_lobby);

/* The game's description of itself. Switches are i32 (non-zero on). */
typedef struct TalvikLauncherCGameInfo {
    const char *title;
    const char *region_label;
    u32 rom_crc32;
    s32 rom_crc32_known;
    const u8 (*rom_sha256_list)[32];
    u64 rom_sha256_count;
    const char *const *rom_sha1_list;
    u64 rom_sha1_count;
    s32 widescreen_offered;
    s32 max_players; /* 0 means 2 */
    s32 msu1_offered;
    const char *msu1_patch_label;
    const char *msu1_patch_path;
    const char *sram_path;
    const char *system_name;
    const char *system_id;
    const char *config_ini_path;
    const char *keybinds_path;
    s32 pad_modes_offered;
    s32 analog_offered;
    s32 default_pad_mode;
    s32 controller_panel_hidden;
    s32 aspect_flags;
    s32 window_size_offered;
    s32 renderer_choice_offered;
    s32 supersampling_offered;
    s32 aa_offered;
    s32 texture_filter_offered;
    s32 screen_kind_offered;
    s32 frame_interp_offered;
    s32 spu_hq_offered;
    s32 skip_fmv_offered;
    s32 unused0[2];
    s32 bios_applies;
    s32 deadzone_offered;
    const char *media_noun;
    const char *const *languages;
    s32 language_count;
    TalvikDiscVerifyFn disc_verify;
    TalvikMemcardInspectFn memcard_inspect;
    const char *const *view_mode_labels;
    s32 view_mode_count;
    s32 view_mode_experimental;
    const char *const *audio_devices;
    s32 audio_device_count;
    const char *const *renderer_labels;
    s32 renderer_count;
    const char *const *renderer_ids;
    const char *renderer_note;
    s32 pak_port_count;
    TalvikPakInspectFn pak_inspect;
    s32 bindings_card_hidden;
    s32 mouse_offered;
    s32 integer_scale_offered;
    s32 hdpack_offered;
    const char *password_text_path;
    const char *password_label;
    const char *password_save_path;
    const char *password_save_label;
    s32 password_save_size;
    s32 password_save_offset;
    s32 zapper_offered;
    s32 solar_offered;
    s32 adaptive_view_offered;
    s32 netplay_offered;
    const TalvikLauncherCNetplayCallbacks *netplay;
    s32 lobby_at_start;
    const char *lan_room_address;
    s32 setup_forced;
    TalvikBiosVerifyFn bios_verify;
    TalvikPrepareDiscFn prepare_disc;
    const char *generate_button_text;
    const char *generate_note;
    const char *rom_cfg_name;
    TalvikPersistSetupFn persist_setup;
    void *persist_ctx;
    const struct TalvikLauncherCModProvider *mod_provider;
    s32 gyro_offered;
    s32 scaling_filter_offered;
    s32 affine_filter_offered;
    const char *const *display_layout_labels;
    s32 display_layout_count;
    s32 generate_offered;
    const char *generate_title;
    const char *generate_running_text;
    const char *generate_done_text;
    TalvikBuildJobFn prepare_generate;
    TalvikBuildJobFn rebuild;
    s32 rebuild_offered;
    s32 rebuild_restarts;
    const char *rebuild_running_text;
    const char *rebuild_done_text;
    TalvikBuildJobFn pgo_optimize;
    const char *pgo_running_text;
    const char *pgo_done_text;
    TalvikBuildJobFn fmv_timing;
    const char *fmv_timing_running_text;
    const char *fmv_timing_done_text;
    s32 generate_required;
    s32 toolchain_flow;
    TalvikToolchainReadyFn toolchain_is_ready;
    TalvikToolchainEnsureFn toolchain_ensure;
    s32 unused1;
    s32 rewind_offered;
    s32 vsync_offered;
    s32 setup_host;
    TalvikToolchainUpdateFn toolchain_update_available;
    TalvikToolchainNoteFn toolchain_repair_note;
    const char *view_mode_row_label;
    const char *view_mode_tooltip;
    const TalvikLauncherCSettings *default_settings;
    s32 assist_tools_offered;
    const char *assist_tools_note;
    const char *credits_text;
    s32 bindings_reset_offered;
    const char *const *assist_labels;
    s32 assist_count;
    s32 identity_offered;
    const char *identity_note;
    s32 shader_offered;
    s32 fmv_filter_offered;
    const s32 *assist_key_defaults; /* eight words */
    const s32 *assist_pad_defaults; /* eight words */
    s32 ff_speed_min;
    s32 ff_speed_max;
    s32 rom_patch_offered;
    const char *rom_patch_note;
    const char *rom_patch_cache_dir;
    const char *rom_patch_expected_sha1;
    const TalvikLauncherCDisc *discs;
    s32 disc_count;
    const char *window_icon_path;
    TalvikPersistSetupDiscsFn persist_setup_discs;
    s32 virtual_stylus_offered;
    s32 frame_blend_offered;
    s32 run_ahead_offered;
    s32 display_aspect_offered;
    s32 in_game;
    s32 open_launcher_hotkey_offered;
    s32 scanlines_offered;
    const char *const *netplay_regions;
    s32 netplay_region_count;
    const char *const *image_pick_patterns;
    s32 image_pick_count;
    const char *image_pick_label;
    const char *bios_expected_label;
    const char *const *bios_pick_patterns;
    s32 bios_pick_count;
    const char *bios_pick_label;
    TalvikBiosVerifyWithRomFn bios_verify_with_rom;
    void *bios_verify_ctx;
    s32 persist_via_callbacks;
    const char *const *resolution_labels;
    const s32 *resolution_values;
    s32 resolution_count;
    const char *resolution_note;
    s32 render_pipeline_offered;
    TalvikNetplayViewHookFn netplay_view_hook;
    TalvikBiosPrepareFn bios_prepare;
    const char *bios_prepare_title;
    const char *bios_prepare_note;
    const char *bios_prepare_button;
    const char *bios_prepare_running_text;
    const char *bios_prepare_done_text;
    s32 assist_pad_button; /* 1-based; 0 none */
    const char *const *texture_filter_labels;
    const s32 *texture_filter_values;
    s32 texture_filter_count;
    const TalvikLauncherCRomFingerprint *rom_fingerprints;
    s32 rom_fingerprint_count;
    const char *rom_wrong_note;
    TalvikRomIdentifyFn rom_identify;
    void *rom_identify_ctx;
    s32 ff_speed_scale;
    s32 disc_locked;
    const char *disc_artwork;
    s32 quick_controls;
    s32 linear_filter_hidden;
    s32 record_replay_offered;
    /* The sizes of the player's own view in a netplay match; only the local picture changes. */
    const char *const *netplay_view_names;
    s32 netplay_view_count;
} TalvikLauncherCGameInfo;

/* Runs the launcher window until the player decides; answers one of the TALVIK_LAUNCHER_ results
 * and updates settings with the player's choices (the chosen disc path, if any, in result_path). */
int talvik_launcher_run_window(const char *title, TalvikLauncherCSettings *settings,
                               const TalvikLauncherCGameInfo *game, const char *program_dir,
                               const char *initial_disc, char *result_path, int result_path_size);

/* 1 when a running game can go back to the launcher window; 0 while leaving the game for it would
 * only end the program, so the in-game menu does not offer it. */
int talvik_launcher_window_built(void);

/* When on, the launcher leaves SDL initialised when it closes. */
void talvik_launcher_set_preserve_sdl(int on);

/* The host's checks and preparations that the game description carries (host/launcher_callbacks.cpp).
 * A check answers 1 with its record zeroed and filled, or 0 with the record untouched (no record;
 * for the disc and card checks also no path). A preparation answers 1 when done, else 0 with the
 * reason in its error buffer. */
int qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out);
int qe_bios_verify(const char *path, TalvikLauncherCBiosVerify *out);
int qe_memcard_inspect(const char *path, TalvikLauncherCMemcard *out);
int qe_prepare_disc(const char *input, char *output, int output_size, char *error, int error_size);
int qe_bios_prepare(const char *path, char *error, int error_size, TalvikProgressFn progress, void *context);

PSX_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(TalvikLauncherCNetplayLaunch) == 248, "netplay hand-off record size");
static_assert(offsetof(TalvikLauncherCSettings, netplay_launch) == 7112, "netplay hand-off offset");
static_assert(sizeof(TalvikLauncherCSettings) == 11192, "settings block size");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, server_label) == 1 * sizeof(void *), "slot 1");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, default_player_name) == 7 * sizeof(void *), "slot 7");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, in_room) == 16 * sizeof(void *), "slot 16");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, launch_consumed) == 26 * sizeof(void *), "slot 26");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, launch_record) == 27 * sizeof(void *), "slot 27");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, last_error) == 30 * sizeof(void *), "slot 30");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, input_delay) == 32 * sizeof(void *), "slot 32");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, rollback_enabled) == 39 * sizeof(void *), "slot 39");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, max_players) == 116 * sizeof(void *), "slot 116");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, set_max_players) == 117 * sizeof(void *), "slot 117");
static_assert(offsetof(TalvikLauncherCNetplayCallbacks, settle_launch_record) == 118 * sizeof(void *), "slot 118");
static_assert(sizeof(TalvikLauncherCNetplayCallbacks) == 125 * sizeof(void *), "netplay table slots");
#else
_Static_assert(sizeof(TalvikLauncherCNetplayLaunch) == 248, "netplay hand-off record size");
_Static_assert(offsetof(TalvikLauncherCSettings, netplay_launch) == 7112, "netplay hand-off offset");
_Static_assert(sizeof(TalvikLauncherCSettings) == 11192, "settings block size");
#endif

#endif
