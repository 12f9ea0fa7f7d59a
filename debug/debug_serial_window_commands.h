/* The debug commands that cut windows out of the serial port's interrupt, byte and CTRL-register
 * traces and the saved-register trace, list the BIOS event-table snapshots and take one now.
 * Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_SERIAL_WINDOW_COMMANDS_H
#define PSX_DEBUG_SERIAL_WINDOW_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_sio_irq_window(int id, const char *request);
void handle_sio_trace_window(int id, const char *request);
void handle_sio_ctrl_reg_window(int id, const char *request);
void handle_sio_ctrl_reg_trace(int id, const char *request);
void handle_sio_pc_window(int id, const char *request);
void handle_sreg_trace_find(int id, const char *request);
void handle_evcb_walk_dump(int id, const char *request);
void handle_evcb_snapshot(int id, const char *request);

PSX_EXTERN_C_END

#endif
