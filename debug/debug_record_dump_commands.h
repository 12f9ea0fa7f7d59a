/* The debug commands that read the recorders watching the guest from below: the accesses of the
 * armed frame, the device-event and thread-parity traces, the guest event ring (written to a file
 * in the captures folder), the frame fingerprint ring, the starvation ring and the guest cycle
 * profile (listed, aggregated by address, or written as CSV into the captures folder). Rows of the
 * command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_RECORD_DUMP_COMMANDS_H
#define PSX_DEBUG_RECORD_DUMP_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_record_reads_dump(int id, const char *request);
void handle_record_frame_dump(int id, const char *request);
void handle_devtrace_dump(int id, const char *request);
void handle_parity_dump(int id, const char *request);
void handle_event_ring_dump(int id, const char *request);
void handle_frame_fingerprint(int id, const char *request);
void handle_starv_ring(int id, const char *request);
void handle_gcp_ring(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_RECORD_DUMP_COMMAND_ROWS                                                             \
    {"record_reads_dump", handle_record_reads_dump}, {"record_frame_dump", handle_record_frame_dump}, \
        {"devtrace_dump", handle_devtrace_dump}, {"parity_dump", handle_parity_dump},              \
        {"event_ring_dump", handle_event_ring_dump}, {"frame_fingerprint", handle_frame_fingerprint}, \
        {"starv_ring", handle_starv_ring}, {"gcp_ring", handle_gcp_ring}

PSX_EXTERN_C_END

#endif
