/* The debug commands that look at the precision-geometry lookups that missed and at the render
 * passes' picture dumps and stereo eye pairs. Rows of the command table (debug_commands.cpp).
 * Plain C. */
#ifndef PSX_DEBUG_STEREO_COMMANDS_H
#define PSX_DEBUG_STEREO_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_pgxp_miss_ring(int id, const char *request);
void handle_render_pass_dump(int id, const char *request);
void handle_stereo_dump(int id, const char *request);
void handle_stereo_stats(int id, const char *request);

#define DEBUG_STEREO_COMMAND_ROWS                                                                     \
    {"pgxp_miss_ring", handle_pgxp_miss_ring}, {"render_pass_dump", handle_render_pass_dump},       \
        {"stereo_dump", handle_stereo_dump}, {"stereo_stats", handle_stereo_stats}

PSX_EXTERN_C_END

#endif
