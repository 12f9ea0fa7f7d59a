/* How this run was started, as the command line and the environment set it. Plain C. */
#ifndef PSX_RUN_MODES_H
#define PSX_RUN_MODES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_headless;          /* no window, no message boxes */
extern int g_headless_opengl;   /* headless, with an OpenGL context of its own */
extern int g_hidden_window;     /* a window that is never shown */
extern int s_start_interactive; /* a launcher may be shown while the start is prepared */
/* Message boxes may tell the player why a start failed: the start came from the desktop (neither
 * headless, nor hidden, nor told to go without the launcher by its command line or environment). */
extern int s_start_message_boxes;
extern int g_verbose; /* developer diagnostics on standard output ("--verbose", PSX_VERBOSE) */

PSX_EXTERN_C_END

#endif
