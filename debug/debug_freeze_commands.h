/* The debug commands a tool asks when the guest seems stuck: the freeze check (where the guest is,
 * its exception and interrupt state, the serial port, the interpreter and the most entered recent
 * functions), the PC probe and cycle watch dumps, the watched game word's write ring, the sky-dome
 * probe and the device and parity trace switches. Rows of the command table (debug_commands.cpp).
 * Plain C. */
#ifndef PSX_DEBUG_FREEZE_COMMANDS_H
#define PSX_DEBUG_FREEZE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_freeze_check(int id, const char *request);
void handle_pc_probe_dump(int id, const char *request);
void handle_cyc_watch_dump(int id, const char *request);
void handle_d44_ring(int id, const char *request);
void handle_ws_dome_probe(int id, const char *request);
void handle_devtrace_ctl(int id, const char *request);
void handle_parity_ctl(int id, const char *request);

#define DEBUG_FREEZE_COMMAND_ROWS                                                                         \
    {"freeze_check", handle_freeze_check}, {"pc_probe_dump", handle_pc_probe_dump},                       \
        {"cyc_watch_dump", handle_cyc_watch_dump}, {"d44_ring", handle_d44_ring},                         \
        {"ws_dome_probe", handle_ws_dome_probe}, {"devtrace_ctl", handle_devtrace_ctl},                   \
        {"parity_ctl", handle_parity_ctl}

PSX_EXTERN_C_END

#endif
