// The widgets every launcher page uses for the options of mod packages and features, and the one
// way the launcher switches a mod feature on or off. Changes go to the game's mod provider at once;
// a refused change leaves the provider's error text in the mod status line. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/talvik_launcher_mods.h"

// A single-line text field for a text option; true with the new value in value_out (128 bytes)
// when an edit ended. One shared edit buffer serves every field; the field being edited owns it.
bool draw_mod_text_option(const TalvikLauncherCModOption *option, char *value_out);
// An integer field with step buttons for an integer option; true with the new value in value_out
// (128 bytes) when an edit ended or a step button was pressed, clamped to the option's range and
// snapped to its steps.
bool draw_mod_integer_option(const TalvikLauncherCModOption *option, char *value_out);
// One option row of a feature, applied through the provider as soon as it changes.
void draw_mod_feature_option(LauncherModel *model, const TalvikLauncherCModFeature *feature,
                             const TalvikLauncherCModOption *option);
// Switches a feature on or off through the provider; a refusal lands in the mod status line.
void change_mod_feature(LauncherModel *model, const TalvikLauncherCModFeature *feature, bool on);
