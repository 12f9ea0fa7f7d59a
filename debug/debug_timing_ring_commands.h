/* The debug commands that read the timing and presentation rings: the frame trace, the GPU
 * timeline, the host's present ring, the host frame wall-clock stamps, the host spans of
 * background work and the host's sampling profiler. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_TIMING_RING_COMMANDS_H
#define PSX_DEBUG_TIMING_RING_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_frame_trace(int id, const char *request);
void handle_gpu_timeline(int id, const char *request);
void handle_present_ring(int id, const char *request);
void handle_frame_wall_ring(int id, const char *request);
void handle_host_span_ring(int id, const char *request);
void handle_host_profile(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_TIMING_RING_COMMAND_ROWS                                                             \
    {"frame_trace", handle_frame_trace}, {"gpu_timeline", handle_gpu_timeline},                    \
        {"present_ring", handle_present_ring}, {"frame_wall_ring", handle_frame_wall_ring},        \
        {"host_span_ring", handle_host_span_ring}, {"host_profile", handle_host_profile}

PSX_EXTERN_C_END

#endif
