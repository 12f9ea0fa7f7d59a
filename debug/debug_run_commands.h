/* Debug commands that follow and drive the running game frame by frame: the removed run-control
 * commands, the frame-history queries and the pad input overrides. The debug server never holds
 * the guest. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_RUN_COMMANDS_H
#define PSX_DEBUG_RUN_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Each answers a fixed error naming what to use instead. */
void handle_pause(int id, const char *request);
void handle_continue(int id, const char *request);
void handle_step(int id, const char *request);
void handle_run_to_frame(int id, const char *request);

void handle_get_frame(int id, const char *request);
void handle_frame_range(int id, const char *request);
void handle_frame_timeseries(int id, const char *request);
void handle_press(int id, const char *request);
void handle_set_input(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_RUN_COMMAND_ROWS                                                                           \
    {"pause", handle_pause}, {"continue", handle_continue}, {"step", handle_step},                      \
        {"run_to_frame", handle_run_to_frame}, {"get_frame", handle_get_frame},                          \
        {"frame_range", handle_frame_range}, {"frame_timeseries", handle_frame_timeseries},              \
        {"press", handle_press}, {"set_input", handle_set_input}

PSX_EXTERN_C_END

#endif
