// The audio, input, hotkey and light-sensor panels of the settings view, and the hotkey table's
// layout rules the PS1 page shares. The panel bodies draw at the cursor into the current window;
// values change only through the model's and the binding store's functions. Main thread only.
#pragma once

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The hotkey table's body: the reset button, then one cell per shown action.
void draw_hotkeys_controls(LauncherModel *model, const LauncherTheme *theme);

// The actions the hotkey page lists (bit n: action n): the family's own set (the PS1's, else actions
// 0 to 10), plus the light sensor's three and opening the launcher when the game offers them.
u32 hotkey_action_mask(const LauncherModel *model);
// Columns of the PS1 hotkey table for an available width: one per 300, within 1..3.
int hotkey_table_columns(float available_width);
// The width of each key chip of an action bound to count keys.
float hotkey_chip_width(int count);
// The highest other action of the mask with a key equal to key_text, or -1 (also for an empty text).
int hotkey_conflicting_action(const LauncherModel *model, u32 mask, int action, const char *key_text);
