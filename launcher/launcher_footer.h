// The row under the body of every view: a thin rule, then PLAY (RESUME over a running game) with
// QUIT GAME or NETPLAY beside it, the dashboard's two toggles, the settings page's Restore
// Defaults, and on the lobby browser its netplay actions instead of PLAY. PLAY only requests a
// launch; the frame loop performs it on a later frame. Keeps no state between frames.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// PLAY is 210 x 46 at the row's right edge; the row's controls are 46 high.
constexpr float kPlayWidth = 210.0f;
constexpr float kFooterRowHeight = 46.0f;
// The lobby browser's footer shows its buttons from this width, else an "Actions" menu.
constexpr float kNetplayFooterWideFrom = 708.0f;

extern const char kRecordReplayTooltip[];

// The footer at the cursor, as wide as the space available.
void draw_footer(LauncherModel *model, const LauncherTheme *theme);

// Why PLAY is disabled, in the order the player must act; answers out. With a ROM report the
// headline and the report are both given: the headline in out, the report through *report (else
// *report is null).
const char *launcher_play_blocked_reason(const LauncherModel *model, char *out, size_t out_size, const char **report);
// The automatch button's label (before emoji display): queued with the minutes and seconds, else
// "Automatch".
const char *launcher_automatch_label(bool queued, int seconds, char *out, size_t out_size);
// The Host Lobby action: refuses a disc netplay can't use, asks for a name first, else opens the
// host dialog with the lobby named after the player when it has no name.
void launcher_host_lobby(LauncherModel *model);
