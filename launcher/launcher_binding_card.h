// The controller configuration page of one player and its binding card: every PS1 input with its
// primary and alternate keys or its gamepad input, captures on click, clearing on right-click,
// keys used twice marked, Map All, Reset to Defaults and the keyboard or gamepad profiles; for
// other console families the inputs of the active profile with their keys or pad inputs and an
// Auto Map that captures them one after another. The page also places the source, assist and
// small cards. Main thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The PS1's inputs; their names are the PS1 profile's button table (kPsxPadButtons).
constexpr int kPsxPadButtonCount = LM_PSX_PAD_BUTTONS;
// The order the card lists them and Map All walks them: d-pad, left stick, face buttons, right
// stick, shoulders, Start, Select, stick clicks.
extern const int kPsxGamepadBindOrder[kPsxPadButtonCount];

// The name of input 0..23, "?" beyond.
const char *psx_pad_button_name(int index);

// The binding tables' layout: columns (1..3) for a card width and cell width, and the input shown
// at a row and column of a table of that many columns (column-major), -1 for an empty cell.
int bind_table_columns(float width, float cell_width);
int bind_table_entry(int row, int column, int columns);

// Whether the text of a bound key slot (0 primary, 1 alternate) of the player (seat 0..7) also
// sits in another of the player's 48 slots.
bool bind_slot_duplicated(const LauncherModel *model, int seat, int input, int slot);
// The hover text of a bound key slot; returns out.
char *bind_slot_tooltip(const LauncherModel *model, int seat, int input, int slot, char *out, size_t size);

// Other console families' card: the name of a player input (the profile's button table, else the
// launcher's generic names, else "Input %d" with the input's number from 1), and the input shown at
// a row and column of the card's table: the profile's grid when its size is the player's input
// count, otherwise columns (1..4) filled row by row in index order; -1 for an empty cell.
const char *family_button_name(const LauncherModel *model, int input);
int family_bind_columns(const LauncherModel *model, int player, float width, float cell_width);
int family_bind_entry(const LauncherModel *model, int player, int row, int column, int columns);
// Whether the card's Auto Map sequence runs.
bool family_automap_running();

// Whether the card uses the two-column page: full screen is not Off and the width is at least 760.
bool config_page_two_columns(const LauncherModel *model, float width);

// The binding card of a seat; false when the game hides it.
bool cfg_card_binds(LauncherModel *model, const LauncherTheme *theme, int player);
// The keyboard-profile pick's completion: loads the file into the controller page's player.
void binds_keyboard_profile_picked(LauncherModel *model, const char *path);
