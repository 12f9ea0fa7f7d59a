/* Text helpers several debug commands share: the function-trace window of a request, the probe
 * address list and one thread-trace record as JSON. Plain C. */
#ifndef PSX_DEBUG_TRACE_TEXT_H
#define PSX_DEBUG_TRACE_TEXT_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_PC_PROBE_SLOTS 16
#define PSX_PC_PROBE_SAMPLES 64
#define PSX_PC_PROBE_SAMPLE_DEFAULT 32

/* One probed address (physical), its hits and the registers and drawing context of the last hit:
 * mode, depth and ot_base are three context words, ot_index the ordering-table index. */
typedef struct PsxPcProbe {
    u32 physical;
    u64 count;
    u32 last_t0, last_fp, last_v0;
    u32 last_mode, last_depth, last_ot_base;
    u32 last_ot_index, last_frame;
    u32 t0_zero, t0_nonzero;
} PsxPcProbe;

/* A sample of one probe hit. */
typedef struct PsxPcProbeSample {
    u32 physical, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
} PsxPcProbeSample;

typedef struct PsxPcProbeState {
    PsxPcProbe slots[PSX_PC_PROBE_SLOTS];
    int count;
    int armed;
    u32 sample_limit;
    u32 sample_count;
    PsxPcProbeSample samples[PSX_PC_PROBE_SAMPLES];
} PsxPcProbeState;

extern PsxPcProbeState g_pc_probe;

/* Adds the addresses of the text (at most 511 characters; separated by commas, blanks, tabs and
 * line feeds; C base prefixes) to the probe in physical form. Zeros are skipped; an address already
 * held counts as taken; beyond 16 entries a new one is neither kept nor counted. Returns the
 * number taken. */
int pc_probe_parse_list(const char *text);
/* Empties the slots and samples, sets the sample limit and disarms. */
void pc_probe_clear(void);

/* The function-trace window of a "fn_entry_dump"/"fn_exit_dump" request: sequence bounds (C base
 * prefixes; default the newest 1,048,576 of total), address bounds (hex, "0x" optional; default
 * all) and a count limited to 1..2,048 (default 256). */
void fn_dump_parse(const char *request, u64 total, u64 *seq_lo, u64 *seq_hi, u32 *addr_lo, u32 *addr_hi,
                   int *count);

/* One thread-switch trace record, in the order its JSON keys print. */
typedef struct PsxThreadTraceEntry {
    u64 seq;
    u32 kind;
    u32 current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp;
    u32 a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    u32 saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3;
    u32 saved_sp, saved_ra, saved_pc, saved_sr;
    u32 task_ptr, task_state, task_mode, task_submode, istat, imask;
    u32 frame;
    u8 in_exc;
} PsxThreadTraceEntry;

/* A text composed in a buffer of the caller's. Appends stop at the buffer's end (the text is cut,
 * never written past it), so a reply built from pieces always stays a terminated string. */
typedef struct PsxDebugText {
    char *data;
    size_t size;
    size_t length;
} PsxDebugText;

void psx_debug_text_put(PsxDebugText *text, const char *format, ...) __attribute__((format(printf, 2, 3)));

const char *thread_trace_kind_name(u32 kind);
/* Writes the record as one JSON object at position (a comma first unless first); returns the new
 * position (the position itself when nothing fits). */
size_t append_thread_entry(char *text, size_t position, size_t size, const PsxThreadTraceEntry *entry, int first);

PSX_EXTERN_C_END

#endif
