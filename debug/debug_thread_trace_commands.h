/* The debug commands that dump the BIOS call rings, the guest's console output, the saved-register
 * trace, the context save/restore ring, the thread-switch trace and the restore trace. Rows of the
 * command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_THREAD_TRACE_COMMANDS_H
#define PSX_DEBUG_THREAD_TRACE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_hle_dump(int id, const char *request);
void handle_bioscall_dump(int id, const char *request);
void handle_guest_tty_dump(int id, const char *request);
void handle_sreg_trace_dump(int id, const char *request);
void handle_thread_ctx_ring(int id, const char *request);
void handle_thread_trace(int id, const char *request);
void handle_restore_trace(int id, const char *request);
void handle_restore_trace_window(int id, const char *request);

#define DEBUG_THREAD_TRACE_COMMAND_ROWS                                                                 \
    {"hle_dump", handle_hle_dump}, {"bioscall_dump", handle_bioscall_dump},                             \
        {"guest_tty_dump", handle_guest_tty_dump}, {"sreg_trace_dump", handle_sreg_trace_dump},         \
        {"thread_ctx_ring", handle_thread_ctx_ring}, {"thread_trace", handle_thread_trace},             \
        {"restore_trace", handle_restore_trace}, {"restore_trace_window", handle_restore_trace_window}

PSX_EXTERN_C_END

#endif
