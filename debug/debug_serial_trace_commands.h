/* The debug commands that list the serial port's byte and interrupt traces, the memory card's
 * transactions, hand-offs, data-buffer writes and read summary, the interrupt-mask writes and the
 * event-table snapshot ring's counters. Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_SERIAL_TRACE_COMMANDS_H
#define PSX_DEBUG_SERIAL_TRACE_COMMANDS_H

#include "core/psx_types.h"
#include "debug/debug_startup.h"
#include "input/sio.h"

PSX_EXTERN_C_BEGIN

/* Counters of the event-table walk that no recorder updates yet; they stay 0. */
extern u64 s_evcb_unwound_count;
extern int s_evcb_pending_active;

/* Entry pieces the trace windows reuse: one byte record, one interrupt record and one event-table
 * snapshot, each preceded by its comma line unless it is the first of its list. */
void debug_send_sio_trace_entry(const SioTraceEntry *entry, int first);
void debug_send_sio_irq_entry(const SioIrqEntry *entry, int first);
void emit_evcb_snapshot_json(const PsxEvcbSnapshot *snapshot, int first);

void handle_sio_trace(int id, const char *request);
void handle_sio_irq_dump(int id, const char *request);
void handle_card_txn_dump(int id, const char *request);
void handle_card_handoff(int id, const char *request);
void handle_card_data_writes(int id, const char *request);
void handle_card_data_writes_reset(int id, const char *request);
void handle_card_read_summary(int id, const char *request);
void handle_card_read_summary_reset(int id, const char *request);
void handle_imask_trace(int id, const char *request);
void handle_evcb_walk_stats(int id, const char *request);
void handle_sio_pc_trace(int id, const char *request);
void handle_chain_trace(int id, const char *request);

PSX_EXTERN_C_END

#endif
