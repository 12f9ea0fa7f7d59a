/* The shadow comparison of compiled overlay functions against the interpreter: the interpreter
 * runs a function while its guest accesses are recorded, the compiled function is replayed from
 * the same entry state against that recording, and the two end states are compared field by
 * field. A function that diverges never runs natively again. Also the register fingerprints of
 * calls and the loader's read-outs (counters and JSON dumps) for the debug server, the crash report
 * and the performance report. Emulation thread. Plain C. */
#ifndef PSX_OVERLAY_SHADOW_H
#define PSX_OVERLAY_SHADOW_H

#include <stdio.h>

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_SHADOW_RECORDS 512
#define OVERLAY_SHADOW_RECORDS_PER_ENTRY 16
/* Comparisons a candidate passes before it runs natively without one (no comparison address). */
#define OVERLAY_SHADOW_PASS_LIMIT 32
/* Continuations of a native replay through the dispatcher before it is given up. */
#define OVERLAY_SHADOW_REPLAY_STEPS 8192

/* What differed first. */
enum {
    OVERLAY_DIV_PC = 1,
    OVERLAY_DIV_GPR = 2,
    OVERLAY_DIV_HI = 3,
    OVERLAY_DIV_LO = 4,
    OVERLAY_DIV_COP0 = 5,
    OVERLAY_DIV_GTE_DATA = 6,
    OVERLAY_DIV_GTE_CTRL = 7,
    OVERLAY_DIV_MULDIV_READY = 8,
    OVERLAY_DIV_GTE_READY = 9,
    OVERLAY_DIV_LOAD_TIMING = 10,
    OVERLAY_DIV_LOAD_WHICH = 11,
    OVERLAY_DIV_LOAD_FUDGE = 12,
    OVERLAY_DIV_LOAD_PENDING_REG = 13,
    OVERLAY_DIV_LOAD_PENDING_CYCLES = 14,
    OVERLAY_DIV_CYCLES = 15,
    OVERLAY_DIV_REPLAY = 16,
    OVERLAY_DIV_SCHEDULER = 18,
};

typedef struct OverlayShadowRecord {
    u64 seq;
    u32 addr;
    int kind;
    int index;
    u64 cycle_native, cycle_interp;
    u32 trace_ops, replay_ops;
    int trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
    int reg;
    u32 reg_native, reg_interp;
    int hi, lo;
    s64 ram_off;
    u32 ram_native, ram_interp;
} OverlayShadowRecord;

typedef struct OverlayShadowCounters {
    u64 comparisons;
    u64 divergences;
    u64 skipped;
    u32 escapes;
    u32 escapes_native;
} OverlayShadowCounters;

/* The first divergence of the run in detail: r0-r31, HI, LO of both runs. */
typedef struct OverlayShadowDetail {
    int captured;
    u32 addr;
    u32 native[34];
    u32 interp[34];
} OverlayShadowDetail;

/* ---- The comparison ---- */

void overlay_loader_set_diff_mode(int on);
/* Nonzero while a comparison runs (the GTE then computes exactly). */
int psx_overlay_shadow_diff_active(void);
/* Every candidate without a comparison address; with one, a candidate whose entry is the address,
 * one of whose ranges contains it, or one of whose ranges overlaps a range of a candidate whose
 * entry is the address. */
int cand_selected_for_diff(int candidate);
/* The dispatcher's comparison of a valid candidate about to run for target; the interpreter's run
 * is the one that stands. */
void run_shadow_diff(CPUState *cpu, int candidate, u32 target);

void overlay_shadow_counters(OverlayShadowCounters *out);
int overlay_shadow_record_count(void);
/* Record i (oldest first); 0 when there is none. */
int overlay_shadow_record_at(int index, OverlayShadowRecord *out);
void overlay_shadow_detail(OverlayShadowDetail *out);

/* ---- Register fingerprints of calls ---- */

/* r0-r31, HI, LO. */
typedef struct OverlayRegsSnapshot {
    u32 regs[34];
} OverlayRegsSnapshot;

#define OVERLAY_FP_RING 65536u

/* PSX_OVERLAY_FP_LOG, read once: on when its first character is not "0". */
int overlay_fp_enabled(void);
void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu);
/* Inverted CRC-32 over r1-r31, HI, LO (132 bytes). */
u32 overlay_regs_crc(const CPUState *cpu);
void overlay_fp_log(u32 address, const OverlayRegsSnapshot *input, const CPUState *after, int native);
/* Writes the last records, oldest first, as a JSON array to the file, which it closes (the caller
 * opens it: where it may lie is the caller's rule); the number written, -1 for a null file or a
 * failed write. */
int overlay_loader_write_fp_file(FILE *file);

/* ---- Read-outs (every out pointer may be null) ---- */

void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *reserved, u64 *native_dispatches,
                                 u64 *misses, u64 *stale_blocks, u32 *self_mod_pc, u32 *self_mod_address,
                                 u32 *self_mod_size, u32 *libraries_admitted, u32 *revalidations);
void overlay_loader_get_reload_debug(u32 *valid, u32 *self_mod_blacklisted, u32 *candidates, u32 *libraries,
                                     u32 *last_crc, u32 *rehashes, u32 *rehash_misses, u32 *last_crc_again);
void overlay_loader_get_load_timing(u64 *a, u64 *b, u64 *c);
void overlay_loader_get_kernel_window_dispatch(u64 *native_dispatches, u64 *misses);
/* Two tables of OVERLAY_MISS_REASONS (11) counters: outside the kernel window, inside it. */
void overlay_loader_get_miss_reasons(u64 *outside, u64 *inside);
void overlay_loader_get_modified_text(u64 *loads, u64 *taken_out, u32 *pages_backed_off, u32 *take_out_limit);
void overlay_loader_get_modified_text_loads(u64 *load_time, u32 *limit_hits, u32 *load_limit);
void overlay_loader_get_rehash_counts(u32 *rehashes, u32 *rehash_misses);
u64 overlay_loader_gen_fastpath(void);
u32 overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
u64 overlay_loader_segment_alias_interp(void);
u64 overlay_loader_segment_native(void);
void overlay_loader_get_shadow_summary(u64 *comparisons, u64 *divergences, u32 *captured_entry);
/* Up to n checked regions go to regions (its count to *region_count). */
void overlay_loader_get_status(int *active, u32 *valid, int *checked_count, char *cache_dir, int cache_dir_size,
                               char *game_id, int game_id_size, u32 *regions, int n, int *region_count,
                               u32 *last_crc, int *last_file_found);

/* JSON writers: the length written (0 without a buffer); each stops adding records when the room
 * left falls below its margin or the next record would not fit whole before the closing text, and
 * still closes its text. */
int overlay_loader_dump_candidates(char *out, int size);
int overlay_loader_dump_candidates_at(u32 address, char *out, int size);
int overlay_loader_dump_lazy_at(u32 address, char *out, int size);
int overlay_loader_dump_native_ring(char *out, int size);
int overlay_loader_dump_shadow(char *out, int size);
int overlay_loader_dump_shadow_detail(char *out, int size);

PSX_EXTERN_C_END

#endif
