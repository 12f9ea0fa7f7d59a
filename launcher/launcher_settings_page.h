// The launcher's settings view (view 1): the PS1 page with its General, Display and Hotkeys tabs and
// the two picture presets, the composed page of the other console families, and the width rules
// every settings row uses. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_theme.h"

// One option value a picture preset sets: package, feature, option key, Faithful and Best values.
struct PsxPresetRow {
    const char *package_id;
    const char *feature_id;
    const char *key;
    const char *faithful;
    const char *best;
};
// One feature a picture preset switches (the same for both presets).
struct PsxPresetSwitch {
    const char *package_id;
    const char *feature_id;
    bool enabled;
};
constexpr int kPsxPresetRows = 15;
constexpr int kPsxPresetSwitchRows = 4;
extern const PsxPresetRow kPsxPreset[kPsxPresetRows];
extern const PsxPresetSwitch kPsxPresetSwitches[kPsxPresetSwitchRows];

// The generic page chose two columns this frame (its video and audio panels read it).
extern bool g_settings_two_col;

// Below this available width the General table and the Display tab's cards use one column.
constexpr float kSettingsTwoColumnWidth = 760.0f;
// From this available width the General table uses three or four columns.
constexpr float kSettingsWideWidth = 1180.0f;
// The widest control of a compact settings row.
constexpr float kSettingsCompactMaxWidth = 230.0f;

void draw_settings(LauncherModel *model, const LauncherTheme *theme);

// Both presets can be applied: the provider offers every option, choice and feature they set.
bool psx_preset_available(const LauncherModel *model);
// 0 Faithful, 1 Best, -1 Custom.
int psx_current_preset(const LauncherModel *model);
// Writes the Best or Faithful preset; false at the first refused write (rows already written stay).
bool psx_apply_preset(LauncherModel *model, bool best);

// A launcher_model_each_cycle_label callback: widens the float at user to the translated text's width.
void settings_measure_label(const char *text, void *user);
// The control width of a settings row with that label and a value of value_width.
float settings_fit_w(const char *label, const LauncherTheme *theme, float value_width, bool with_arrow);
// The same for a cycler button showing the labels the cycler steps through.
float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme *theme,
                       LauncherCycleFn cycle, LauncherLabelFn label_fn);
