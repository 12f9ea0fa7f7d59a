/* Debug commands that report the game session around the emulated console: the renderer's
 * resolution and scaling, display pacing and dynamic resolution, the debug turbo flag, whether a
 * save state could be taken now, the save-state and rewind menus, the input route, the frame
 * history, the RAM snapshot slots, the capture freeze frame and the netplay session. Only
 * "capture_freeze" changes anything. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_STATUS_COMMANDS_H
#define PSX_DEBUG_STATUS_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The frame from which captures freeze (0 = none): stored and reported by "capture_freeze" only. */
extern u32 g_capture_freeze_frame;

void handle_video_info(int id, const char *request);
void handle_display_timing(int id, const char *request);
void handle_dynres(int id, const char *request);
void handle_turbo_state(int id, const char *request);
void handle_snapshot_status(int id, const char *request);
void handle_savestate_status(int id, const char *request);
void handle_overlay_status(int id, const char *request);
void handle_rewind_status(int id, const char *request);
void handle_input_route_status(int id, const char *request);
void handle_history(int id, const char *request);
void handle_first_failure(int id, const char *request);
void handle_get_snapshots(int id, const char *request);
void handle_capture_freeze(int id, const char *request);
void handle_netplay_status(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_STATUS_COMMAND_ROWS                                                                   \
    {"video_info", handle_video_info}, {"display_timing", handle_display_timing},                   \
        {"dynres", handle_dynres}, {"turbo_state", handle_turbo_state},                             \
        {"snapshot_status", handle_snapshot_status}, {"savestate_status", handle_savestate_status}, \
        {"overlay_status", handle_overlay_status}, {"rewind_status", handle_rewind_status},         \
        {"input_route_status", handle_input_route_status}, {"history", handle_history},             \
        {"first_failure", handle_first_failure}, {"get_snapshots", handle_get_snapshots},           \
        {"capture_freeze", handle_capture_freeze}, {"netplay_status", handle_netplay_status}

PSX_EXTERN_C_END

#endif
