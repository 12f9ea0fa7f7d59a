// The assist tools: the view with the master switch, the game's description, the whole-number
// fast-forward speed and the table of assist bindings, and the controller page's card with the
// same bindings, the fine fast-forward speed, its presets and Hold or Toggle. A PS1 single-button
// binding fires only while Select is held; two buttons captured together form a chord. Main thread
// only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

constexpr size_t kAssistPadLabelSize = 112;

// Whether controller bindings are shown: always for other families; on the PS1 only while Player
// 1 plays with a gamepad that is connected.
bool assist_pad_column_available(const LauncherModel *model);
// The label of a controller binding ("select + " before a PS1 single button); returns out.
char *assist_pad_label(const LauncherModel *model, int pad_value, char *out, size_t size);
// Whether the Select hint applies: a PS1 assist binding holds a single button.
bool assist_select_hint_applies(const LauncherModel *model);
// The Select hint, when it applies.
void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme *theme);
// The note shown instead of the controller column; null while the column is shown.
const char *assist_pad_column_note(const LauncherModel *model);
// Stores a typed or slid fast-forward speed (in multiples of normal speed) clamped to the game's
// range; a value that is not finite is ignored.
void assist_set_ff_speed(LauncherModel *model, double speed);

// The controller page's card of a player (only Player 1's is editable); false with nothing drawn
// when the game has no assist bindings.
bool cfg_card_assist(LauncherModel *model, const LauncherTheme *theme, int player);
// The card's body.
void draw_controller_assist_shortcuts(LauncherModel *model, const LauncherTheme *theme);
