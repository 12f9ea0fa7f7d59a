/* The launcher's script driver: a short script in DAZ_SCRIPT (the script itself, commands separated
 * by ';') drives the launcher window one command a frame, for unattended runs and tests: views,
 * players, discs and tabs, binding captures, synthetic keyboard, mouse, text and pad events, window
 * sizes, waits, screenshots and quitting. Main thread only. */
#ifndef LAUNCHER_DEBUG_H
#define LAUNCHER_DEBUG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct LauncherPlatform;
struct LauncherModel;

/* The most commands a script keeps, and the longest script read. */
#define LAUNCHER_DEBUG_MAX_COMMANDS 64
#define LAUNCHER_DEBUG_SCRIPT_CAP 2048

/* Resets the driver and reads DAZ_SCRIPT; prints "[dbg] script: N commands" when it found any. */
void launcher_debug_init(void);
bool launcher_debug_active(void);
/* One frame's step with the model: a pending key release, a wait, or the next command; at the end
 * of the script the model's exit_request becomes 2. */
void launcher_debug_step(struct LauncherPlatform *platform, struct LauncherModel *model);
/* One frame's step while no screen may change: runs only commands that need no model and leaves
 * the others for a later step. True when the script has ended. */
bool launcher_debug_step_pending(struct LauncherPlatform *platform);
/* Writes the current framebuffer's lower-left width x height pixels to path as an RGB PNG, top row
 * first; prints "[dbg] shot -> path (WxH)" or "[dbg] shot FAILED -> path". */
bool launcher_capture_png(const char *path, int width, int height);

/* The commands of the loaded script and the index of the next one (tests). */
int launcher_debug_command_count(void);
const char *launcher_debug_command(int index);
int launcher_debug_next_index(void);

PSX_EXTERN_C_END

#endif
