/* Debug commands that drive the running session for a test script: save-state requests, the debug
 * turbo flag, the input route (built, started, stopped and cleared here; played by the pad input
 * getters, debug/debug_input_route.h), the end of the input overrides, mod plug-in commands and the
 * guest core's event-step granularity. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_SESSION_COMMANDS_H
#define PSX_DEBUG_SESSION_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Steps the route commands may append (the route holds more for route files). */
#define PSX_INPUT_ROUTE_COMMAND_STEPS 4096u

void handle_savestate(int id, const char *request);
/* Sets the input-route module's turbo flag (debug_server_turbo_enabled), which nothing reads. */
void handle_turbo(int id, const char *request);
void handle_input_route_append(int id, const char *request);
void handle_input_route_start(int id, const char *request);
void handle_input_route_stop(int id, const char *request);
void handle_input_route_clear(int id, const char *request);
void handle_clear_input(int id, const char *request);
void handle_mod_cmd(int id, const char *request);
void handle_overlay_native_event_granularity(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_SESSION_COMMAND_ROWS                                                                        \
    {"savestate", handle_savestate}, {"turbo", handle_turbo}, {"input_route_append", handle_input_route_append}, \
        {"input_route_start", handle_input_route_start}, {"input_route_stop", handle_input_route_stop},  \
        {"input_route_clear", handle_input_route_clear}, {"clear_input", handle_clear_input},            \
        {"mod_cmd", handle_mod_cmd},                                                                      \
        {"overlay_native_event_granularity", handle_overlay_native_event_granularity}

PSX_EXTERN_C_END

#endif
