/* Debug commands that drive the host the way a player would: injected mouse, gamepad and keyboard
 * events (queued for the host's next event drain), the host pause held under the name "debug", the
 * numbered debug toggles and the in-game menu host's state. Injection is open to whoever the debug
 * server's peer policy admits. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_HOST_COMMANDS_H
#define PSX_DEBUG_HOST_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_host_mouse(int id, const char *request);
void handle_host_button(int id, const char *request);
void handle_host_key(int id, const char *request);
void handle_host_pause(int id, const char *request);
void handle_debug_key(int id, const char *request);
void handle_menu_host(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_HOST_COMMAND_ROWS                                                                   \
    {"host_mouse", handle_host_mouse}, {"host_button", handle_host_button},                       \
        {"host_key", handle_host_key}, {"host_pause", handle_host_pause},                         \
        {"debug_key", handle_debug_key}, {"menu_host", handle_menu_host}

PSX_EXTERN_C_END

#endif
