/* Debug commands over the interpreter's call probe and the native function overrides, and the
 * placeholder "synth_recurse". Plain C. */
#ifndef PSX_DEBUG_PROBE_COMMANDS_H
#define PSX_DEBUG_PROBE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_xprobe_watch(int id, const char *request);
void handle_xprobe_arm(int id, const char *request);
void handle_xprobe(int id, const char *request);
void handle_func_override(int id, const char *request);
/* Answers nothing: the connection closes without data. */
void handle_synth_recurse(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_PROBE_COMMAND_ROWS                                                                        \
    {"xprobe_watch", handle_xprobe_watch}, {"xprobe_arm", handle_xprobe_arm}, {"xprobe", handle_xprobe}, \
        {"func_override", handle_func_override}, {"synth_recurse", handle_synth_recurse}

PSX_EXTERN_C_END

#endif
