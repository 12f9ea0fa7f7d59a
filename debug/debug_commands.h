/* The debug server's command table. Plain C. */
#ifndef PSX_DEBUG_COMMANDS_H
#define PSX_DEBUG_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Runs on the emulation thread with the request id and the whole request line. */
typedef void (*DebugCommandHandler)(int id, const char *request);

typedef struct DebugCommand {
    const char *name;
    DebugCommandHandler handler;
} DebugCommand;

/* The row named exactly `name` (first match), or null. */
const DebugCommand *debug_command_find(const char *name);
/* Every row, ending with a row whose name is null. */
const DebugCommand *debug_command_table(void);

/* Hands the reply collected so far to the client before the command returns: for a command that
 * ends the process. Later pieces of that command are dropped. */
void debug_server_reply_now(void);

PSX_EXTERN_C_END

#endif
