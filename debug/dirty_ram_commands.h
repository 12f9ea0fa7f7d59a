/* Debug commands over the dirty-RAM interpreter: its totals and per-PC statistics, its last
 * unsupported instruction, its block-entry, control-flow and instruction logs, the settings of its
 * diagnostic watches, and the debug server's dirty-RAM break range and probe trace. Plain C. */
#ifndef PSX_DEBUG_DIRTY_RAM_COMMANDS_H
#define PSX_DEBUG_DIRTY_RAM_COMMANDS_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void handle_dirty_ram_stats(int id, const char *request);
void handle_dirty_ram_unsupported(int id, const char *request);
void handle_dirty_block_log(int id, const char *request);
void handle_dirty_flow_log(int id, const char *request);
void handle_dirty_insn_log(int id, const char *request);
void handle_dirty_block_dump_file(int id, const char *request);
void handle_dirty_insn_dump_file(int id, const char *request);
void handle_insn_freeze(int id, const char *request);
void handle_insn_freeze_status(int id, const char *request);
void handle_insn_freeze_target(int id, const char *request);
void handle_insn_freeze_snapshot(int id, const char *request);
void handle_dirty_insn_gate(int id, const char *request);
void handle_ra_load_watch(int id, const char *request);
void handle_s3_smear_watch(int id, const char *request);
void handle_dirty_break_state(int id, const char *request);
void handle_probe_trace(int id, const char *request);

/* Tests only: the allocation the log replies are composed in (null restores malloc). */
void debug_dirty_ram_set_alloc_for_tests(void *(*alloc)(size_t size));

/* The rows of these commands in the debug server's command table. */
#define DEBUG_DIRTY_RAM_COMMAND_ROWS                                                                            \
    {"dirty_ram_stats", handle_dirty_ram_stats}, {"dirty_ram_unsupported", handle_dirty_ram_unsupported},       \
        {"dirty_flow_log", handle_dirty_flow_log}, {"dirty_insn_log", handle_dirty_insn_log},                   \
        {"dirty_insn_dump_file", handle_dirty_insn_dump_file}, {"insn_freeze", handle_insn_freeze},             \
        {"insn_freeze_status", handle_insn_freeze_status}, {"insn_freeze_target", handle_insn_freeze_target},   \
        {"insn_freeze_snapshot", handle_insn_freeze_snapshot}, {"dirty_insn_gate", handle_dirty_insn_gate},     \
        {"ra_load_watch", handle_ra_load_watch}, {"s3_smear_watch", handle_s3_smear_watch},                     \
        {"dirty_block_log", handle_dirty_block_log}, {"dirty_block_dump_file", handle_dirty_block_dump_file},   \
        {"dirty_break_state", handle_dirty_break_state}, {"probe_trace", handle_probe_trace}

PSX_EXTERN_C_END

#endif
