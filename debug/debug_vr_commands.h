/* The debug commands that read the VR layer and the render-pass machinery, and force the render
 * passes to refuse. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_VR_COMMANDS_H
#define PSX_DEBUG_VR_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_render_pass_refuse(int id, const char *request);
void handle_openxr_input(int id, const char *request);
void handle_openxr_views(int id, const char *request);
void handle_openxr_stats(int id, const char *request);
void handle_render_pass_stats(int id, const char *request);

#define DEBUG_VR_COMMAND_ROWS                                                                         \
    {"render_pass_refuse", handle_render_pass_refuse}, {"openxr_input", handle_openxr_input},       \
        {"openxr_views", handle_openxr_views}, {"openxr_stats", handle_openxr_stats},                \
        {"render_pass_stats", handle_render_pass_stats}

PSX_EXTERN_C_END

#endif
