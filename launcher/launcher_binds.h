/* The launcher's binding interface, through which its controller pages, binding capture and hotkey
 * editor reach the binding stores. Each call looks at the console of the model's system profile
 * ("psx", ...) and goes to that console's stores; after every change the display labels the model
 * holds are rebuilt, so the pages only draw texts. Players are numbered 1..8 here, seats 0..7.
 * Every refusal is silent: a null model or profile, another console, a player, seat or input out of
 * range, a seat without a pad GUID. Launcher UI thread only. Plain C.
 *
 * Key labels: code 0 "(unbound)", 513..517 "Mouse1".."Mouse5", any other code SDL's scancode name
 * (or "(unbound)" when SDL has none), cut to 31 characters. The PS1 keyboard store holds players
 * 1..5, so players 6..8 show "(unbound)" keys and ignore key changes. The PS1 pad file is the
 * "input.ini" beside the keybinds file.
 *
 * Other consoles go to their own stores (launcher/tvui_n64_binds.h, tvui_nes_binds.h,
 * tvui_genesis_binds.h, tvui_gb_binds.h, talvikui_keybinds.h for the SNES, the GBA and the rest);
 * the keybinds path then defaults to "input.cfg", "keybinds.ini", "settings.ini" or
 * "runtime_prefs.ini". Labels are rebuilt for players 1..8 on the N64, NES and Genesis, for player
 * 1 on the Game Boy and for players 1..2 elsewhere. */
#ifndef LAUNCHER_BINDS_H
#define LAUNCHER_BINDS_H

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

PSX_EXTERN_C_BEGIN

struct LauncherGamepadInfo;

/* The config.ini and keybinds file the bindings live in; null or empty means "config.ini" and, on
 * the PS1, "keybinds.ini". The texts belong to the caller and must outlive the launcher run. */
extern const char *g_launcher_config_path;
extern const char *g_launcher_keybinds_path;

/* Remembers both paths (also when null), opens the console's stores (on the PS1 keybinds.ini, then
 * input.ini, then the seats' missing pad names are filled), rebuilds the labels of players 1..8 and
 * loads the 27 hotkey texts. */
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *keybinds_path);
/* Rebuilds the labels of players 1..8. */
void launcher_binds_refresh(LauncherModel *model);
/* Sets the primary (slot 0) or alternate (slot 1) key of input 0..23 (code 0 unbinds); the key
 * leaves the other slot of the same input. Rebuilds the player's key labels. */
void launcher_binds_set_button_slot(LauncherModel *model, int player, int input, int slot, int code);
void launcher_binds_set_button(LauncherModel *model, int player, int input, int code);
/* Binds button 0..23 of the player's pad: kind 1 SDL gamepad button id, kind 2 SDL gamepad axis id
 * in the direction of sign (-1 or +1), kind 0 unbinds. Only for a seat with a pad GUID; the pad is
 * remembered with the seat's display name. */
void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign);
/* The defaults of the player's pad when the seat has a pad GUID, else of its keyboard keys. */
void launcher_binds_reset_player(LauncherModel *model, int player);

/* ---- the PS1's own operations ---- */
/* Writes keybinds.ini. */
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player);
/* Copies a keyboard profile file into the player; 1 when applied, 0 otherwise. */
int launcher_binds_load_psx_keyboard(LauncherModel *model, int player, const char *path);
/* Stores the pad profile of a Gamepad seat: its display name ("Controller …" and the GUID's last
 * eight characters when that is empty or "Gamepad"), the store's custom-name flag and the seat's
 * deadzone (0..100). The stored name becomes the display name. */
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player);
/* The player's own name for the seat's pad (non-empty; the display name gets 63 characters). */
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name);
/* Forgets the seat's pad; every Gamepad seat on that pad becomes a Keyboard seat. */
void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player);
/* The remembered name (unless empty or "Gamepad") and deadzone of a Gamepad seat's pad; the seat is
 * clamped to 0..7. */
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int seat);
/* The pads remembered in input.ini, whatever the model's console. */
int launcher_binds_psx_known_count(void);
/* 1 when the index-th remembered pad exists, with its GUID and display name. */
int launcher_binds_psx_known_at(int index, char *guid_out, int guid_size, char *name_out, int name_size);
/* 1 when the remembered pad's name was typed by the player; 0 for a null or empty GUID. */
int launcher_binds_psx_name_is_custom(const char *guid);

/* ---- the PS1 seats' pads ----
 * pads: the connected pads as the launcher lists them (ids are the launcher's, 0 meaning "no pad";
 * pad_slot is id + 1), may be null with count 0. */
/* Every launcher frame: gives pads to the visible Gamepad seats that have none (a connected free
 * pad, else the first pad; with no pad connected a remembered pad no other seat holds), follows
 * pads unplugged and plugged in again by GUID, and refreshes display names. Writes input.ini only
 * when a connected pad reports a new name. */
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const struct LauncherGamepadInfo *pads, int count);
/* Once before the game starts: settles the pads of all eight Gamepad seats and stores each one's
 * pad profile (name, custom flag, deadzone) in input.ini, in seat order. */
void launcher_binds_prepare_psx_launch(LauncherModel *model, const struct LauncherGamepadInfo *pads, int count);
/* Fills the missing display names (empty or "Gamepad") of Gamepad seats with a pad GUID: the
 * remembered name, else "Controller …" and the GUID's last eight characters ("Controller <guid>"
 * for a GUID of at most seven characters, "Controller" for none). */
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model);

/* ---- the other console families' own operations ----
 * Each does nothing on another console. The N64 keeps one keyboard set for all seats in input.cfg
 * and the pads in the input.ini beside it; the SNES pads live in config.ini ("GamepadMap" and
 * "Controller.<guid>"); the NES camera keys in its keybinds.ini. */
/* N64: sets slot 0..1 of input 0..17 to a binding of input.cfg (kind 1 a key, for the keyboard;
 * any other kind for the pads when the seat's source is Gamepad, else for the keyboard); kind 0
 * with code -1 unbinds. */
void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int code);
/* N64: stores the pad profile of a Gamepad seat, as launcher_binds_save_psx_gamepad does. */
void launcher_binds_save_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name);
/* N64: forgets the seat's pad; every Gamepad seat on that pad becomes a Keyboard seat. */
void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player);
/* SNES, players 1..2 with a pad GUID: 1 when the pad's "Controller.<guid>" section has a non-empty
 * "Controls" or "Name". */
int launcher_binds_snes_profile_exists(LauncherModel *model, int player);
/* SNES: writes the player's current pad map, deadzone (0..100) and display name into the pad's
 * section. */
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player);
/* SNES: the player's own name for the pad (non-empty; the display name gets 63 characters). */
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name);
/* SNES: empties the pad's "Controls", "Name" and "Deadzone" and sets "NameCustom" to "0". */
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player);
/* SNES: the pad's saved map becomes the player's, with its deadzone (10 when none) and name. */
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player);
/* SNES: gives Gamepad players 1..2 without a pad the first listed pad the other does not use, and
 * fills their display names (saved name, else the listed pad's). pads may be null with count 0. */
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const struct LauncherGamepadInfo *pads, int count);
/* NES: the twelve camera labels; setting camera key 0..11; all camera keys back to their defaults.
 * Nothing when the game keeps its bindings in the launcher's settings. */
void launcher_binds_refresh_camera(LauncherModel *model);
void launcher_binds_set_camera(LauncherModel *model, int action, int code);
void launcher_binds_reset_camera(LauncherModel *model);
/* The light gun's two switches (mouse aiming, crosshair), written to the NES keyboard bindings
 * whatever the console. */
void launcher_binds_set_zapper(int mouse, int crosshair);

PSX_EXTERN_C_END

#endif
