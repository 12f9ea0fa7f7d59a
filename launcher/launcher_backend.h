/* The launcher's main loop: draws the launcher's screens every frame until the player leaves.
 * Plain C. */
#ifndef LAUNCHER_BACKEND_H
#define LAUNCHER_BACKEND_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

/* How the main loop ended. */
enum { LAUNCHER_END_PLAY = 1, LAUNCHER_END_QUIT = 2, LAUNCHER_END_RESTART = 3 };

/* Runs the launcher's frames on the open platform until the player decides; answers a
 * LAUNCHER_END_ value. */
int launcher_backend_run(struct LauncherPlatform *platform, struct LauncherModel *model,
                         const struct LauncherTheme *theme);

PSX_EXTERN_C_END

#endif
