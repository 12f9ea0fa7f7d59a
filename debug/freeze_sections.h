/* The sections of a freeze dump that come from the debug server's rings. Each writer prints one
 * JSON value (an array; an object for the DMA trace), oldest entry first and without line breaks,
 * at most limit entries, through a crash-safe writer. Also the thread-switch and restore traces,
 * which live here because only these sections read them. Plain C. */
#ifndef PSX_FREEZE_SECTIONS_H
#define PSX_FREEZE_SECTIONS_H

#include "core/psx_types.h"
#include "debug/debug_trace_text.h"
#include "debug/dump_writer.h"

PSX_EXTERN_C_BEGIN

#define PSX_THREAD_TRACE_ENTRIES 65536u
#define PSX_RESTORE_TRACE_ENTRIES 65536u

/* One context-restore record, in the order its JSON keys print. */
typedef struct PsxRestoreTraceEntry {
    u64 seq;
    u32 kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    u8 in_exc;
} PsxRestoreTraceEntry;

/* Slot = sequence & 0xFFFF; the totals count every record ever written. */
extern PsxThreadTraceEntry g_debug_thread_trace[PSX_THREAD_TRACE_ENTRIES];
extern u64 g_debug_thread_trace_seq;
extern PsxRestoreTraceEntry g_debug_restore_trace[PSX_RESTORE_TRACE_ENTRIES];
extern u64 g_debug_restore_trace_seq;

/* "restore_escape", "rfe_escape", "restore_resume", "rfe_resume", else "unknown". */
const char *restore_trace_kind_name(u32 kind);

/* All do nothing given a null writer. */
void debug_server_freeze_dump_wtrace_all_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_wtrace_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_frame_history_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_sio_pc_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_thread_trace_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_restore_trace_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_fn_entry_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_dirty_block_json(DumpWriter *w, u32 limit);
void debug_server_freeze_dump_dma_trace_json(DumpWriter *w, u32 limit);

PSX_EXTERN_C_END

#endif
