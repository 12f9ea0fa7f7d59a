/* The Super Nintendo family's 26 launcher settings in the game's config.ini: read into the settings
 * block before the launcher opens, and the changed ones written back when it closes (one line each
 * through the INI key/value writer, every other line kept). For every other console, the PS1
 * included, both do nothing. The file is the game's config_ini_path, else "config.ini". Launcher
 * UI thread only. Plain C. */
#ifndef LAUNCHER_SETTINGS_INI_H
#define LAUNCHER_SETTINGS_INI_H

#include <stdbool.h>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* The game's system_name is "SUPER NINTENDO" (any letter case). */
bool launcher_settings_supported(const TalvikLauncherCGameInfo *game);
/* Reads the file over the settings: a value that does not read (out of range, unknown word, a text
 * too long for its field) or whose setting the game does not offer leaves the setting as it was. */
void launcher_settings_load(TalvikLauncherCSettings *settings, const TalvikLauncherCGameInfo *game);
/* Writes each offered setting whose value differs from the one at start and is valid, then
 * "EnableGamepad1" and "EnableGamepad2" of the players whose source changed. */
void launcher_settings_save(const TalvikLauncherCSettings *settings, const TalvikLauncherCSettings *at_start,
                            const TalvikLauncherCGameInfo *game);

PSX_EXTERN_C_END

#endif
