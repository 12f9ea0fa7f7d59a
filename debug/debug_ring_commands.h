/* Debug commands around the trace rings: how much each ring holds before a tool dumps it, the
 * resets that empty a ring or a device's own trace for a clean capture window, and the switches
 * of the function trace. A reset replies once the ring is empty. Rows of the command table
 * (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_RING_COMMANDS_H
#define PSX_DEBUG_RING_COMMANDS_H

#include "core/psx_types.h"

/* Declares the handlers that report on, filter and empty the trace rings, and the macro that lists
   them for the command table. The statistics replies tell a tool which sequence numbers a ring
   still covers, so it can ask for a valid stretch. A reset winds the sequence count back to zero
   as well as emptying the records, so numbers noted before a reset mean nothing after it. Most
   handlers ignore the request text; the function filter reads its two addresses from it. */
PSX_EXTERN_C_BEGIN

/* ---- Statistics ---- */
void handle_wtrace_stats(int id, const char *request);
void handle_rtrace_stats(int id, const char *request);
/* With a capacity of 1000 and a total of 1500, oldest_seq is 500 and newest_seq 1499. Both are 0
   for an empty ring and for one holding a single record, so check total first. */
void handle_wtrace_all_stats(int id, const char *request);
void handle_call_focus_stats(int id, const char *request);
void handle_wtrace_trans_stats(int id, const char *request);
/* Total counts on while stored stops at the capacity, and full turns true once stored reaches it. */
void handle_wtrace_boot_stats(int id, const char *request);
void handle_sreg_trace_stats(int id, const char *request);
/* The reply goes out in pieces, one object for each armed slot; with none armed the array is
   empty. */
void handle_rtrace_ranges(int id, const char *request);

/* ---- Function trace ---- */
void handle_fn_stats(int id, const char *request);
void handle_fn_filter(int id, const char *request);
/* Only the active flag drops; the two filter addresses stay and still show in fn_stats. */
void handle_fn_disable(int id, const char *request);
/* Zeroes the counters and the stack depth along with both rings, but leaves the filter as it is. */
void handle_fn_clear(int id, const char *request);

/* ---- Resets ---- */
void handle_wtrace_clear(int id, const char *request);
void handle_wtrace_all_reset(int id, const char *request);
/* Armed ranges survive; with the stored count back at 0, full reads false again. */
void handle_wtrace_boot_clear(int id, const char *request);
void handle_wtrace_trans_reset(int id, const char *request);
/* Drops the armed ranges only. The records already in the ring and its sequence count stay
   readable, unlike after wtrace_clear. */
void handle_wtrace_disarm_all(int id, const char *request);
void handle_rtrace_clear(int id, const char *request);
/* Separate from rtrace_clear: the two rings share a capacity constant but have their own records
   and counts. */
void handle_mmio_clear(int id, const char *request);
void handle_call_focus_reset(int id, const char *request);
void handle_card_mgr_clear(int id, const char *request);
void handle_probe_clear(int id, const char *request);
void handle_sreg_trace_clear(int id, const char *request);
/* This ring is a fixed array, so its pages are cleared in place and never swapped for a new block. */
void handle_thread_trace_clear(int id, const char *request);
void handle_restore_trace_clear(int id, const char *request);
void handle_sio_ctrl_reg_clear(int id, const char *request);
void handle_pc_probe_clear(int id, const char *request);
void handle_cyc_watch_clear(int id, const char *request);
void handle_dirty_break_clear(int id, const char *request);
void handle_fntrace_clear(int id, const char *request);
void handle_fntrace_arm_clear(int id, const char *request);
void handle_dma_trace_clear(int id, const char *request);
void handle_event_ring_clear(int id, const char *request);
void handle_cdrom_trace_clear(int id, const char *request);
void handle_cdrom_command_history_clear(int id, const char *request);
void handle_cdrom_sector_history_clear(int id, const char *request);
void handle_mdec_trace_clear(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_RING_COMMAND_ROWS                                                                             \
    {"wtrace_stats", handle_wtrace_stats}, {"rtrace_stats", handle_rtrace_stats},                           \
        {"wtrace_all_stats", handle_wtrace_all_stats}, {"call_focus_stats", handle_call_focus_stats},       \
        {"wtrace_trans_stats", handle_wtrace_trans_stats}, {"wtrace_boot_stats", handle_wtrace_boot_stats}, \
        {"sreg_trace_stats", handle_sreg_trace_stats}, {"rtrace_ranges", handle_rtrace_ranges},             \
        {"fn_stats", handle_fn_stats}, {"fn_filter", handle_fn_filter}, {"fn_disable", handle_fn_disable},  \
        {"fn_clear", handle_fn_clear}, {"wtrace_reset", handle_wtrace_clear},                               \
        {"wtrace_clear", handle_wtrace_clear}, {"wtrace_all_reset", handle_wtrace_all_reset},               \
        {"wtrace_boot_reset", handle_wtrace_boot_clear}, {"wtrace_trans_reset", handle_wtrace_trans_reset}, \
        {"wtrace_disarm_all", handle_wtrace_disarm_all}, {"rtrace_clear", handle_rtrace_clear},             \
        {"mmio_clear", handle_mmio_clear}, {"call_focus_reset", handle_call_focus_reset},                   \
        {"card_mgr_clear", handle_card_mgr_clear}, {"probe_clear", handle_probe_clear},                     \
        {"sreg_trace_clear", handle_sreg_trace_clear}, {"thread_trace_clear", handle_thread_trace_clear},   \
        {"restore_trace_clear", handle_restore_trace_clear},                                                \
        {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear}, {"pc_probe_clear", handle_pc_probe_clear},       \
        {"cyc_watch_clear", handle_cyc_watch_clear}, {"dirty_break_clear", handle_dirty_break_clear},       \
        {"fntrace_clear", handle_fntrace_clear}, {"fntrace_arm_clear", handle_fntrace_arm_clear},           \
        {"dma_trace_clear", handle_dma_trace_clear}, {"event_ring_clear", handle_event_ring_clear},         \
        {"cdrom_trace_clear", handle_cdrom_trace_clear},                                                    \
        {"cdrom_command_history_clear", handle_cdrom_command_history_clear},                                \
        {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},                                  \
        {"mdec_trace_clear", handle_mdec_trace_clear}

PSX_EXTERN_C_END

#endif
