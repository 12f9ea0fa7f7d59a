// What the launcher's binding interface shares between its source files: the console check, the
// key label rule, the PS1 files and the PS1 label and pad-name helpers. Not for the screens.
#pragma once

#include <cstddef>

#include "launcher/launcher_binds.h"

// The longest display name of a seat's pad, and the capacity of its text.
constexpr int kLbPadNameCap = 64;

// Whether the model's system profile is the console with that identifier.
bool lb_console_is(const LauncherModel *model, const char *id);
// The text shown for a key code (see launcher_binds.h), cut to fit out (at most 31 characters).
void lb_key_label(int code, char *out, std::size_t size);

// The PS1 keybinds file (the remembered path, else "keybinds.ini") and the input.ini beside it (a
// shared 1,024-byte buffer rebuilt by each call).
const char *lb_psx_keybinds_path();
const char *lb_psx_pad_path();

// Rebuilds the key and pad labels of one PS1 player (1..8).
void lb_psx_refresh_player(LauncherModel *model, int player);
// The PS1 branches of the shared operations; the player is already checked.
void lb_psx_set_button_slot(LauncherModel *model, int player, int input, int slot, int code);
void lb_psx_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign);
void lb_psx_reset_player(LauncherModel *model, int player);

// A name a seat cannot show: empty, or "Gamepad" (what a seat is given without a name).
bool lb_name_missing(const char *name);
// The label of a pad known only by its GUID (null counts as empty).
void lb_fallback_pad_label(const char *guid, char out[kLbPadNameCap]);

// A seat's (0-based) pad GUID, whether its source is a gamepad, and its dead zone in 0..100.
const char *lb_seat_guid(const LauncherModel *model, int seat);
bool lb_gamepad_seat(const LauncherModel *model, int seat);
int lb_seat_deadzone(const LauncherModel *model, int seat);
// The name a seat's pad profile is saved under: the seat's own name, or the GUID's fallback label
// when the seat has none it can show.
void lb_pad_name_to_store(const LauncherModel *model, int seat, char out[kLbPadNameCap]);

// The other console families' branches of the shared operations (launcher_binds_families.cpp):
// the model is not null and its console is not the PS1; players are 1..8.
void lb_family_load(LauncherModel *model);
void lb_family_refresh(LauncherModel *model);
void lb_family_set_button(LauncherModel *model, int player, int input, int code);
void lb_family_set_button_slot(LauncherModel *model, int player, int input, int slot, int code);
void lb_family_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign);
void lb_family_reset_player(LauncherModel *model, int player);

// The N64 branch (launcher_binds_n64.cpp): input.cfg (the remembered keybinds path, else
// "input.cfg") and the input.ini beside it.
const char *lb_n64_keybinds_path();
const char *lb_n64_pad_path();
void lb_n64_load();
// The key and pad labels of all eight seats.
void lb_n64_refresh_all(LauncherModel *model);
void lb_n64_set_button(LauncherModel *model, int input, int code);
void lb_n64_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign);
void lb_n64_reset_player(LauncherModel *model, int player);

// The SNES pads' entries of config.ini (launcher_binds_snes.cpp); players 1..2.
void lb_snes_refresh_pad_labels(LauncherModel *model, int player);
void lb_snes_set_pad_button(LauncherModel *model, int player, int input, int kind, int id, int sign);
void lb_snes_write_default_map(int player);
