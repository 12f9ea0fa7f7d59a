/* The parts of the launcher run that stand alone: where the launcher window's size is kept between
 * runs (launcher-window.ini beside config.ini), and the start of a netplay match that a lobby has
 * already negotiated, handed over in a launch record file. */
#ifndef LAUNCHER_RUN_H
#define LAUNCHER_RUN_H

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* The most bytes a launch record may have. */
#define LAUNCHER_LAUNCH_RECORD_CAP 4194304

/* The path of launcher-window.ini for a config.ini path (the folder up to its last '/' or '\', the
 * working folder without one); 0 when the path is null or empty or the result would not fit in
 * 1024 characters. */
int launcher_window_ini_path(const char *config_ini_path, char *out, int out_size);
/* The stored logical size: each dimension 200..16384 or 0 when missing or bad. Answers 1 when both
 * are set (the window then opens at that size). */
int launcher_window_ini_read(const char *path, int *width, int *height);
/* Writes the file anew with both dimensions; 0 when it cannot be written. */
int launcher_window_ini_write(const char *path, int width, int height);

/* Starts the match described by the launch record file at record_path through the game's netplay
 * table: 0 on success (settings' netplay_launch filled, the initial path in out_path), 1 on
 * failure. Either way record_path + ".status" says how it went. */
int launcher_netplay_handoff(const char *record_path, TalvikLauncherCSettings *settings,
                             const TalvikLauncherCGameInfo *game, const char *initial_path, char *out_path,
                             int out_path_size);

/* Copies the program a finished rebuild asks to relaunch; 0 when there is none (or no buffer). */
int talvik_launcher_relaunch_exe(char *buffer, int size);

PSX_EXTERN_C_END

#endif
