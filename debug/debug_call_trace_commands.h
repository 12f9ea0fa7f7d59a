/* The debug commands that dump the function-call and dispatch rings: function entries and exits,
 * the armed function trace, the dispatch tail, stack-domain changes, the call-focus ring, the
 * scheduler event ring, segment misses and unknown dispatch targets. Rows of the command table
 * (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_CALL_TRACE_COMMANDS_H
#define PSX_DEBUG_CALL_TRACE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_event_ring_tail(int id, const char *request);
void handle_overlay_static_entries(int id, const char *request);
void handle_fn_entry_tail(int id, const char *request);
void handle_fn_entry_dump(int id, const char *request);
void handle_fn_exit_dump(int id, const char *request);
void handle_fntrace_dump(int id, const char *request);
void handle_fntrace_armed(int id, const char *request);
void handle_disp_ring(int id, const char *request);
void handle_sp_ring(int id, const char *request);
void handle_call_focus_dump(int id, const char *request);
void handle_segment_misses(int id, const char *request);
/* The summary form hands out the unique table by count and then rebuilds it from the records the
 * ring still holds, so a later summary counts that window plus what came since. */
void handle_unknown_dispatch_log(int id, const char *request);

#define DEBUG_CALL_TRACE_COMMAND_ROWS                                                                       \
    {"event_ring_tail", handle_event_ring_tail}, {"overlay_static_entries", handle_overlay_static_entries}, \
        {"fn_entry_tail", handle_fn_entry_tail}, {"fn_entry_dump", handle_fn_entry_dump},                   \
        {"fn_exit_dump", handle_fn_exit_dump}, {"fntrace_dump", handle_fntrace_dump},                       \
        {"fntrace_armed", handle_fntrace_armed}, {"disp_ring", handle_disp_ring}, {"sp_ring", handle_sp_ring}, \
        {"call_focus_dump", handle_call_focus_dump}, {"segment_misses", handle_segment_misses},             \
        {"unknown_dispatch_log", handle_unknown_dispatch_log}

PSX_EXTERN_C_END

#endif
