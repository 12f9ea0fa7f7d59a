// The display settings: the PS1 page's Display, Image Quality and CRT Filter cards and the rows the
// other console families' video panel shares (aspect, VSync forced off, full screen, run-ahead,
// window scale, render pipeline). Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

void psx_display_card(LauncherModel *model, const LauncherTheme *theme);
void psx_image_quality_card(LauncherModel *model, const LauncherTheme *theme);
void psx_crt_card(LauncherModel *model, const LauncherTheme *theme);
// One option of the first feature of a package as a settings row with the given label.
void psx_package_option_row(LauncherModel *model, const LauncherTheme *theme, const char *package_id,
                            const char *option_key, const char *label);

void draw_aspect_row(LauncherModel *model, const LauncherTheme *theme);
// True when an enabled mod feature forces VSync off and the row saying so was drawn.
bool draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme *theme);
void row_fullscreen(LauncherModel *model, const LauncherTheme *theme);
void row_run_ahead(LauncherModel *model, const LauncherTheme *theme);
void row_window_scale(LauncherModel *model, const LauncherTheme *theme);
void draw_render_pipeline(LauncherModel *model, const LauncherTheme *theme);
