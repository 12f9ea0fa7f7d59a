// The player settings of settings.toml that have no launcher control of their own, shown to the
// launcher as two features of one package beside the real mods: "general" and "display" of
// "psx.runtime.settings". A change is checked, written to settings.toml at once (read afresh just
// before) and kept in s_player_setting_values; it takes effect at the next game launch. Main
// thread only.
#pragma once

#include "launcher/talvik_launcher_mods.h"

inline constexpr const char *kPlayerSettingsPackage = "psx.runtime.settings";

// The table to hand the launcher: a copy of mods whose error, feature listing, option, choice,
// enable and change slots also serve the two player-settings features, or mods itself (possibly
// null) when it lacks a feature count, feature, option, enable or change slot. Clears the last
// change's error. The copy stays valid until the next call.
const TalvikLauncherCModProvider *player_settings_wrap(const TalvikLauncherCModProvider *mods);

// The change slot of the wrapped table: another package's change goes to the wrapped mods; a
// player setting's change must name an option of that very feature with a valid value, and is
// refused when settings.toml no longer reads as settings or cannot be written. 1 when saved; on 0
// the error slot says why and the file and values are as they were.
int player_settings_set(void *context, const char *package_id, const char *feature_id, const char *option_key,
                        const char *value);
