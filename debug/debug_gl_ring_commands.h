/* The debug commands that read the OpenGL renderer's timing aggregates and its present and VRAM
 * coherence rings. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_GL_RING_COMMANDS_H
#define PSX_DEBUG_GL_RING_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_frame_perf(int id, const char *request);
void handle_gl_present_ring(int id, const char *request);
void handle_gl_coh_ring(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_GL_RING_COMMAND_ROWS                                                                 \
    {"frame_perf", handle_frame_perf}, {"gl_present_ring", handle_gl_present_ring},                \
        {"gl_coh_ring", handle_gl_coh_ring}

PSX_EXTERN_C_END

#endif
