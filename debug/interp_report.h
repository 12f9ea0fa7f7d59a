/* The interpreter and dispatch-miss report: how much guest code ran interpreted, where (kernel,
 * game text, overlays), its hottest addresses and the overlay loader's miss reasons, split at game
 * entry. Built without allocation, stdio or locale: the crash report builds it in a signal handler.
 * Plain C. */
#ifndef PSX_INTERP_REPORT_H
#define PSX_INTERP_REPORT_H

#include "core/psx_types.h"
#include "exec/interp_preload.h"

PSX_EXTERN_C_BEGIN

#define PSX_INTERP_HOTTEST_MAX 32

typedef struct PsxInterpReportInput {
    u32 armed; /* the text guard has an image range */
    u32 lo, hi;
    u32 foreign_pages;
    u64 native_blocked;
    u32 diverged_pages;
    u64 exact_mismatches;
    u32 mismatch_range, mismatch_len, mismatch_at, mismatch_live_byte, mismatch_image_byte;
    u32 kernel_end;
    u32 text_lo;
    u32 text_hi;
    /* blocks_run, insns_run, aborts, guard_yields, native_handoffs */
    u64 run[PSX_INTERP_RUN_COUNTERS];
    const DirtyRamPcEntry *table;
    u32 table_size;
    /* above the kernel window, then inside it, each in reason order */
    u64 miss[2][PSX_INTERP_MISS_REASONS];
    PsxInterpPreload preload;
} PsxInterpReportInput;

/* Writes the report into buf; answers its length, or -1 with buf emptied when buf is null, size is
 * 0 or less, in is null, or the text does not fit. */
int psx_interp_report_json(char *buf, int size, const PsxInterpReportInput *in);
/* total - before when started and total >= before; 0 otherwise. */
u64 psx_interp_after_entry(u64 total, u64 before, int started);
/* "miss_cached" ... "modified_text_load_bound"; "unknown" past the last reason. */
const char *psx_interp_miss_reason_name(u32 reason);
/* Fills in from the live interpreter, text guard and overlay loader. */
void psx_interp_report_input_live(PsxInterpReportInput *in);

PSX_EXTERN_C_END

#endif
