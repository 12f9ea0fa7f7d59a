// The controller configuration page of one player and its binding card: every PS1 input with its
// primary and alternate keys or its gamepad input, captures on click, clearing on right-click,
// keys used twice marked, Map All, Reset to Defaults and the keyboard or gamepad profiles. The
// page also places the source, assist and small cards. Main thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// One PS1 input: its name and the launcher's input index (0..23).
struct PsxPadButton {
    const char *name;
    int index;
};
constexpr int kPsxPadButtonCount = 24;
// The 24 inputs by index.
extern const PsxPadButton kPsxPadButtons[kPsxPadButtonCount];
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

// Whether the card uses the two-column page: full screen is not Off and the width is at least 760.
bool config_page_two_columns(const LauncherModel *model, float width);

// The binding card of a seat; false when the game hides it.
bool cfg_card_binds(LauncherModel *model, const LauncherTheme *theme, int player);
// The keyboard-profile pick's completion: loads the file into the controller page's player.
void binds_keyboard_profile_picked(LauncherModel *model, const char *path);
