// The settings page's "system" panel: which BIOS image the game uses, with its pick, its clearing
// and the switch back to the OpenBIOS the build carries, and the PS1 game's profile-guided "Optimize
// FMV Playback" rebuild; and the one BIOS file pick every screen opens. The panel itself,
// panel_system_draw, is declared with the other panels in launcher_pages.h. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The generic BIOS row with its buttons (also drawn by the settings page).
void draw_system_controls(LauncherModel *model, const LauncherTheme *theme);
// The row of a game that names its BIOS file.
void draw_named_system_file(LauncherModel *model, const LauncherTheme *theme);
// Opens a BIOS file pick ("Select BIOS file" for a null or empty title) whose picked path goes to
// launcher_model_request_bios_path; in_setup shows the built-in browser inside the setup wizard.
void request_bios_picker(LauncherModel *model, const char *title, bool in_setup);
