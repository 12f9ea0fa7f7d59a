/* The debug commands that arm watches and traces before the moment of interest: byte watchpoints,
 * the dirty-RAM dispatch break, the read and write trace ranges, the PC probe, the cycle watch, the
 * function-entry trace targets and the interpreter's call/return window (whose ring the last one
 * also dumps). Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_ARM_COMMANDS_H
#define PSX_DEBUG_ARM_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Read-trace ranges "rtrace_arm" may hold. */
#define PSX_RTRACE_ARM_MAX 8

void handle_watch(int id, const char *request);
void handle_dirty_break_range(int id, const char *request);
void handle_rtrace_arm(int id, const char *request);
void handle_wtrace_range(int id, const char *request);
void handle_wtrace_add(int id, const char *request);
void handle_pc_probe_arm(int id, const char *request);
void handle_cyc_watch(int id, const char *request);
void handle_fntrace_arm(int id, const char *request);
void handle_callret_watch(int id, const char *request);

#define DEBUG_ARM_COMMAND_ROWS                                                                             \
    {"watch", handle_watch}, {"dirty_break_range", handle_dirty_break_range}, {"rtrace_arm", handle_rtrace_arm}, \
        {"wtrace_range", handle_wtrace_range}, {"wtrace_add", handle_wtrace_add},                          \
        {"wtrace_arm", handle_wtrace_add}, {"pc_probe_arm", handle_pc_probe_arm},                          \
        {"cyc_watch", handle_cyc_watch}, {"fntrace_arm", handle_fntrace_arm},                              \
        {"callret_watch", handle_callret_watch}

PSX_EXTERN_C_END

#endif
