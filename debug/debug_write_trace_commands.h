/* The debug commands that dump the memory-write rings, summarise the boot-time writes per address,
 * list and delete the write trace's armed ranges, remove a byte watchpoint and read guest words.
 * Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_WRITE_TRACE_COMMANDS_H
#define PSX_DEBUG_WRITE_TRACE_COMMANDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_wtrace_dump(int id, const char *request);
void handle_wtrace_boot_dump(int id, const char *request);
void handle_wtrace_boot_summary(int id, const char *request);
void handle_wtrace_all_dump(int id, const char *request);
void handle_wtrace_trans_dump(int id, const char *request);
void handle_wtrace_ranges(int id, const char *request);
void handle_wtrace_del(int id, const char *request);
void handle_unwatch(int id, const char *request);
void handle_mem_words(int id, const char *request);

#define DEBUG_WRITE_TRACE_COMMAND_ROWS                                                                     \
    {"wtrace_dump", handle_wtrace_dump}, {"wtrace_boot_dump", handle_wtrace_boot_dump},                    \
        {"wtrace_boot_summary", handle_wtrace_boot_summary}, {"wtrace_all_dump", handle_wtrace_all_dump},  \
        {"wtrace_trans_dump", handle_wtrace_trans_dump}, {"wtrace_ranges", handle_wtrace_ranges},          \
        {"wtrace_del", handle_wtrace_del}, {"wtrace_disarm", handle_wtrace_del}, {"unwatch", handle_unwatch}, \
        {"mem_words", handle_mem_words}

PSX_EXTERN_C_END

#endif
