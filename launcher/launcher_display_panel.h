// The display panel of the console families other than the PS1 (the settings view's "video"
// panel): a minimal form when the game offers none of the richer picture options, a full form
// otherwise; and the bordered panel frame the settings view's registry panels share. Main thread
// only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// Any display option beyond window, full screen and filtering is offered; the settings page then lets
// the panel grow instead of fixing its height.
bool display_panel_rich(const LauncherModel *model);
// The game offers none of window size, a renderer, supersampling, antialiasing, texture or FMV
// filtering, screen models, scanlines, frame interpolation, FMV skipping or rewind.
bool display_panel_minimal(const LauncherModel *model);
// The panel's body: the "DISPLAY" heading and the rows of its form.
void draw_display_controls(LauncherModel *model, const LauncherTheme *theme);

// A bordered registry panel width wide (0: the available width): growing with its content, or
// (grows false) a child that fills its container without scrolling. Closed by settings_panel_end
// with the same grows.
void settings_panel_begin(const char *id, float width, bool grows);
void settings_panel_end(bool grows);
