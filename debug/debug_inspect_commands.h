/* Debug commands that read and change guest memory byte by byte, report the CPU and GTE
 * registers, keep the per-frame RAM windows and read VRAM from the CPU copy or the OpenGL side.
 * Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_INSPECT_COMMANDS_H
#define PSX_DEBUG_INSPECT_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_write_ram(int id, const char *request);
/* Also "dump_ram". */
void handle_read_ram(int id, const char *request);
void handle_get_registers(int id, const char *request);
void handle_gte_state(int id, const char *request);
void handle_set_snapshot(int id, const char *request);
void handle_read_frame_ram(int id, const char *request);
void handle_vram_peek(int id, const char *request);
void handle_gl_fbo_peek(int id, const char *request);
void handle_gl_vram_diff(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_INSPECT_COMMAND_ROWS                                                                       \
    {"write_ram", handle_write_ram}, {"read_ram", handle_read_ram}, {"dump_ram", handle_read_ram},      \
        {"get_registers", handle_get_registers}, {"gte_state", handle_gte_state},                        \
        {"set_snapshot", handle_set_snapshot}, {"read_frame_ram", handle_read_frame_ram},                \
        {"vram_peek", handle_vram_peek}, {"gl_fbo_peek", handle_gl_fbo_peek},                            \
        {"gl_vram_diff", handle_gl_vram_diff}

PSX_EXTERN_C_END

#endif
