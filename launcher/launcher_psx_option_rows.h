// The PS1 settings that are options of mod features: the player settings the host publishes as the
// package "psx.runtime.settings" (features "general" and "display") and the built-in enhancement
// packages. Options are sorted into settings groups by their keys, everyday options apart from
// advanced ones, and drawn as settings rows; whole enhancement features get a card with an
// "Enabled" switch. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_launcher_mods.h"

// The first feature of the provider with both ids, copied to out; false when none (or no provider
// or slots).
bool psx_feature(const TalvikLauncherCModProvider *provider, const char *package_id, const char *feature_id,
                 TalvikLauncherCModFeature *out);
// The first feature of that package, copied to out.
bool psx_first_package_feature(const TalvikLauncherCModProvider *provider, const char *package_id,
                               TalvikLauncherCModFeature *out);
// The settings group of an option key: "Audio", "Input", "Picture", "Display", "System", "Image" or
// "Effects".
const char *psx_option_group(const char *key);
// Whether the option is shown only under an "Advanced" header.
bool psx_option_advanced(const char *key);

// The player-settings feature's options of one group and advancement, as rows.
void psx_runtime_rows(LauncherModel *model, const char *feature_id, const char *group, bool advanced);
// The "Advanced" header with the advanced rows of that group; nothing when the group has none.
void psx_advanced_section(LauncherModel *model, const char *feature_id, const char *group);
// Every option of the feature as rows, in the provider's order, disabled while the feature is off.
void psx_feature_options(LauncherModel *model, const TalvikLauncherCModFeature *feature);
// A feature's on/off switch as a settings row.
void psx_switch_row(LauncherModel *model, const LauncherTheme *theme, const char *label,
                    const TalvikLauncherCModFeature *feature);
// A card for the first feature of a package: its switch and its options.
void psx_feature_card(LauncherModel *model, const LauncherTheme *theme, const char *title, const char *package_id);
// The "Enhanced Audio" switch row.
void psx_package_switch_row(LauncherModel *model, const LauncherTheme *theme);
// The "controller." options of the player settings for one seat (0-based).
void draw_psx_pad_options(LauncherModel *model, const LauncherTheme *theme, int player);
