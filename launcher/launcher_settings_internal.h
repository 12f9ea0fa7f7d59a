// What the settings view's modules share: the bordered cards that grow with their content, muted
// texts, hover tooltips and the combo rows of fixed choice tables. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"

// One entry of a fixed choice table.
struct SettingsChoice {
    int value;
    const char *label;
};

// The right edges of the current window's work and content regions, saved while a card or
// container narrows them so that rows, combos and wrapped text keep within it.
struct SettingsRegion {
    float work_right;
    float content_right;
};
SettingsRegion settings_narrow_region(float right);
void settings_restore_region(SettingsRegion saved);

// A bordered card as wide as the region, growing with its content; closed by settings_end_card.
void settings_begin_card(const char *id);
void settings_end_card(void);
// The text in the theme's muted colour, wrapped at the region's edge.
void settings_muted_wrapped(const LauncherTheme *theme, const char *text);
// The last item's translated tooltip, shown while it is hovered (also when disabled); with wrap > 0
// the text wraps at that width.
void settings_tooltip(const char *text, float wrap = 0.0f);
// The same after the normal hover delay.
void settings_delayed_tooltip(const char *text);
// A settings row with a combo over the table: the translated labels, the current value marked,
// the preview given; answers the chosen value or -1 when nothing was chosen.
int settings_combo_row(const char *row_label, const char *combo_id, const LauncherTheme *theme,
                       const SettingsChoice *choices, int count, int current, const char *preview);
// The model can open the mods view now, so mod options may be changed.
bool settings_mods_editable(const LauncherModel *model);

// A cycler row: a button showing the label function's text that steps the cycler.
void settings_cycler_row(LauncherModel *model, const LauncherTheme *theme, const char *label,
                         LauncherCycleFn cycle, LauncherLabelFn label_fn);
// A switch row calling a toggle.
void settings_toggle_row(LauncherModel *model, const LauncherTheme *theme, const char *label, bool on,
                         void (*toggle)(LauncherModel *));
// The renderer combo of the display settings with its note.
void settings_renderer_row(LauncherModel *model, const LauncherTheme *theme);
