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
