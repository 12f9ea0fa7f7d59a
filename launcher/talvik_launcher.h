/* The launcher window and the records that the game session hands it: the settings block it edits
 * and hands back, the game description, and the results of the disc and BIOS checks it asks the
 * host for. Plain C. */
#ifndef TALVIK_LAUNCHER_H
#define TALVIK_LAUNCHER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TALVIK_LAUNCHER_SETTINGS_VERSION 2
#define TALVIK_LAUNCHER_PLAYERS 2
#define TALVIK_LAUNCHER_NAME_CAP 64
#define TALVIK_LAUNCHER_PATH_CAP 512
#define TALVIK_LAUNCHER_ADDRESS_CAP 64
#define TALVIK_LAUNCHER_SEAT_MAP 9
#define TALVIK_LAUNCHER_RESULT_PATH_CAP 1024

/* What the launcher returns. */
enum {
    TALVIK_LAUNCHER_PLAY = 0,
    TALVIK_LAUNCHER_QUIT = 1,
    TALVIK_LAUNCHER_WINDOW_FAILED = 2,
    TALVIK_LAUNCHER_RELAUNCH = 3,
    TALVIK_LAUNCHER_ABORT = 4
};

/* Input sources of a player. */
enum { TALVIK_SOURCE_NONE = 0, TALVIK_SOURCE_KEYBOARD = 1, TALVIK_SOURCE_GAMEPAD = 2, TALVIK_SOURCE_MOUSE = 3,
       TALVIK_SOURCE_GUNCON = 4 };

typedef struct TalvikLauncherCPlayer {
    s32 input_source;
    char gamepad_device[TALVIK_LAUNCHER_NAME_CAP];
    s32 deadzone_percent;
    s32 pad_mode;
} TalvikLauncherCPlayer;

/* A netplay match that the launcher starts (launch is 0 when it starts none). */
typedef struct TalvikLauncherCNetplayLaunch {
    s32 launch;
    s32 slot;
    s32 handoff_flag;  /* after the slot: passed on unread */
    s32 handoff_value; /* after the slot: passed on unread */
    s32 input_player;
    u32 session_id;
    s32 delay;
    s32 prediction;
    s32 handoff_flag2; /* after the prediction: passed on unread */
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
} TalvikLauncherCNetplayLaunch;

typedef struct TalvikLauncherCSettings {
    s32 version;
    s32 window_scale;
    s32 fullscreen;
    s32 window_width;
    s32 wide_aspect;
    s32 audio_enabled;
    s32 audio_rate;
    s32 volume;
    TalvikLauncherCPlayer players[TALVIK_LAUNCHER_PLAYERS];
    char player_name[TALVIK_LAUNCHER_NAME_CAP];
    s32 aspect_code;
    s32 renderer;
    s32 render_thread;
    s32 present_thread;
    s32 frame_generation;
    s32 frame_interpolation;
    s32 frame_interpolation_fps;
    s32 vsync_code;
    s32 hotkey_pads[4];
    s32 fast_forward_tenths;
    s32 fast_forward_toggle;
    s32 auto_skip_fmv;
    s32 turbo_loads;
    s32 language_index;
    char bios_path[TALVIK_LAUNCHER_PATH_CAP];
    char card1_path[TALVIK_LAUNCHER_PATH_CAP];
    char card2_path[TALVIK_LAUNCHER_PATH_CAP];
    s32 card1_enabled; /* 1 on, -1 off */
    s32 card2_enabled;
    s32 start_disc;
    s32 multitap;
    s32 multitap_analog;
    s32 record_replay;
    s32 skip_launcher;
    char lobby_url[TALVIK_LAUNCHER_PATH_CAP];
    TalvikLauncherCNetplayLaunch netplay;
} TalvikLauncherCSettings;

typedef struct TalvikLauncherCDiscVerify {
    s32 verdict; /* 1: the disc this build needs */
    char serial[32];
    s32 is_image;
    s32 handoff;
    char message[256];
} TalvikLauncherCDiscVerify;

typedef struct TalvikLauncherCBiosVerify {
    s32 usable;
    u32 crc32;
    u64 size;
    char message[256];
} TalvikLauncherCBiosVerify;

typedef int (*TalvikDiscVerifyFn)(const char *path, TalvikLauncherCDiscVerify *out);
typedef int (*TalvikBiosVerifyFn)(const char *path, TalvikLauncherCBiosVerify *out);
typedef int (*TalvikPrepareDiscFn)(const char *input, char *output, int output_size, char *message, int message_size);
typedef void (*TalvikProgressFn)(void *context, const char *text);
typedef int (*TalvikBiosPrepareFn)(const char *path, char *message, int message_size, TalvikProgressFn progress,
                                   void *context);
typedef int (*TalvikGenerateFn)(void *context);

/* The game description, as far as the game session fills it. */
typedef struct TalvikLauncherCGameInfo {
    const char *const *disc_paths;
    s32 disc_count;
    const char *title; /* null: none */
    const char *serial;
    const char *system_name;
    const char *system_word;
    const char *media_noun;
    const char *keybinds_path;
    const char *config_path;
    s32 players;
    s32 bios_selectable;
    s32 pad_mode_unlocked;
    s32 default_pad_modes[TALVIK_LAUNCHER_PLAYERS];
    s32 device_locked;
    s32 offer_frame_interpolation;
    s32 offer_render_pipeline;
    s32 quick_controls;
    const char *const *renderer_labels;
    s32 renderer_count;
    const char *const *hotkey_labels;
    s32 hotkey_count;
    s32 default_hotkeys[4];
    s32 direct_shortcut;
    s32 fast_forward_min_tenths;
    s32 fast_forward_max_tenths;
    const char *const *languages;
    s32 language_count;
    s32 disc_selection_locked;
    const char *artwork_dir;
    const char *icon_path;
    s32 netplay_available;
    s32 needs_setup;
    TalvikDiscVerifyFn disc_verify;
    TalvikBiosVerifyFn bios_verify;
    TalvikPrepareDiscFn prepare_disc;
    const char *prepare_disc_button;
    const char *prepare_disc_help;
    TalvikBiosPrepareFn bios_prepare;
    const char *bios_prepare_title;
    const char *bios_prepare_text;
    const char *bios_prepare_button;
    const char *bios_prepare_progress;
    const char *bios_prepare_done;
    /* The generate-and-rebuild callbacks of the setup host (null elsewhere). */
    TalvikGenerateFn generate;
    TalvikGenerateFn rebuild;
} TalvikLauncherCGameInfo;

/* Runs the launcher window until the player decides; answers one of the TALVIK_LAUNCHER_ results
 * and updates settings with the player's choices (the chosen disc path, if any, in result_path). */
int talvik_launcher_run_window(const char *title, TalvikLauncherCSettings *settings,
                               const TalvikLauncherCGameInfo *game, const char *program_dir,
                               const char *initial_disc, char *result_path, int result_path_size);

/* When on, the launcher leaves SDL initialised when it closes. */
void talvik_launcher_set_preserve_sdl(int on);

/* The host's checks that the game description carries. */
int qe_disc_verify(const char *path, TalvikLauncherCDiscVerify *out);
int qe_bios_verify(const char *path, TalvikLauncherCBiosVerify *out);
int qe_prepare_disc(const char *input, char *output, int output_size, char *message, int message_size);
int qe_bios_prepare(const char *path, char *message, int message_size, TalvikProgressFn progress, void *context);

PSX_EXTERN_C_END

#endif
