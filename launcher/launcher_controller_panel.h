// The dashboard's controller panel (panel_controller_draw and avail_input live in
// launcher_pages.h): the player tabs of the PS1 dashboard, the row of player buttons of the other
// families, and the small helpers the controller pages share: the controller types a port offers
// with their combo and button row, and the texts of gamepad buttons and of the pad codes the model
// holds. Main thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// One controller type a port offers.
struct PadModeOpt {
    int id; // 1 Analog, 2 D-Pad, 3 NeGcon, or a family's own mode
    const char *label;
};
constexpr int kPadModeOptMax = 8;

// The PS1 dashboard's player tabs (R1 and L1 switch them) over the selected player's card.
void draw_player_tabs(LauncherModel *model, const LauncherTheme *theme);

// The types a port offers, into out (kPadModeOptMax entries); returns their count (1..8).
int pad_mode_options(const LauncherModel *model, PadModeOpt *out);
// The "##padtype" combo of a port (0 or 1), width wide; with show_current false it shows "—".
void pad_mode_combo(LauncherModel *model, int port, float width, bool enabled, bool show_current);
// The same choice as one button per type, on one line width wide.
void pad_mode_selector(LauncherModel *model, const LauncherTheme *theme, int port, float width);

// SDL's name of a gamepad button in the PS1's words ("select", "l1", "r3" ...); "button" when SDL
// has none.
const char *settings_pad_button_label(int button);
// The text of a pad code the model holds: button + 1, 100 + 2 x axis (+ 1 when positive), 1000 +
// a mask of buttons; "(unbound)" for anything else. Cut to size bytes; returns out.
char *settings_pad_label(int code, char *out, size_t size);
