/* What the debug server's start sets up besides the listener: the start-up switches read from the
 * environment, the trace rings with their defaults and the cycle watch and pad overrides those
 * switches arm. Plain C. */
#ifndef PSX_DEBUG_STARTUP_H
#define PSX_DEBUG_STARTUP_H

#include "core/psx_types.h"
#include "debug/trace_ranges.h"

PSX_EXTERN_C_BEGIN

/* ---- Pad overrides: the cold-boot pad type switch and the input commands set them ---- */
typedef struct PsxDebugPadOverrides {
    s32 pad_type;       /* -1 automatic, else 0..2 */
    s32 input_override; /* port-1 button word (active low), -1 none */
    s32 input_frames;   /* port-1 reads left before the word ends, 0 = held */
    int axis_override;
    u8 axis[4]; /* port-1 sticks: left X, left Y, right X, right Y */
    s32 input_override_p2;
    s32 input_frames_p2;
    s32 connected[2]; /* per port: -1 automatic, 0 disconnected, 1 connected */
    int trigger_override;
    s32 trigger_lt, trigger_rt;
    int host_layer; /* the host-pad layer stands in for the host's gamepad */
    u16 host_buttons;
    u8 host_axes[4];
    u8 host_lt, host_rt;
} PsxDebugPadOverrides;

const PsxDebugPadOverrides *debug_pad_overrides(void);
/* The same state for the input commands to change (emulation thread only). */
PsxDebugPadOverrides *debug_pad_overrides_edit(void);
/* One pad read of port 0 or 1's override word: -1 for none. A positive frames-left count loses one
 * per read, and the read that ends it also ends the override. */
s32 debug_pad_override_take(int port);
s32 debug_server_get_pad_type_override(void);
/* 1 and the four stick bytes while the axes are overridden; 0 and nothing written otherwise. */
int debug_server_get_axis_override(u8 *axes);

/* ---- Cycle watch (armed from PSX_CYC_WATCH) ---- */
#define PSX_CYC_WATCH_RING 1024u
#define PSX_CYC_WATCH_DEFAULT_LIMIT 16u

/* value: the guest cycle of the anchor dispatch (point mode) or the cycles from anchor to end
 * (region mode). */
typedef struct PsxCycWatchHit {
    u32 index, physical;
    u64 value;
} PsxCycWatchHit;

typedef struct PsxCycWatch {
    int armed;
    u32 anchor_raw, anchor_phys, end_raw, end_phys;
    u32 limit;
    int in_region;
    u64 region_start;
    u32 hits;
    u32 last_pc;
    u64 last_cycle;
    PsxCycWatchHit ring[PSX_CYC_WATCH_RING];
} PsxCycWatch;

extern PsxCycWatch g_cyc_watch;

/* ---- Trace rings ---- */
#define PSX_WTRACE_ENTRIES 262144u
#define PSX_WTRACE_ALL_ENTRIES 4194304u
#define PSX_WTRACE_TRANS_ENTRIES 1048576u
#define PSX_FN_RING_ENTRIES 262144u
#define PSX_CALL_FOCUS_ENTRIES 1048576u
#define PSX_EVCB_RING_ENTRIES 4096u
#define PSX_MMIO_TRACE_ENTRIES 262144u
#define PSX_GP1_TRACE_ENTRIES 524288u
#define PSX_FRAME_HISTORY_ENTRIES 36000u
#define PSX_WTRACE_RANGE_SLOTS 64
#define PSX_WTRACE_DEFAULT_RANGES 22
#define PSX_WTRACE_ENV_MAX PSX_BOOT_RANGES_MAX
#define PSX_MMIO_READ_RANGE_SLOTS 16

typedef struct PsxWtraceEntry {
    u64 seq;
    u32 addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5, frame;
    u8 w;
    s8 dma_ch;
} PsxWtraceEntry;

typedef struct PsxWtraceBootEntry {
    u64 seq;
    u32 addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame;
    u8 w;
} PsxWtraceBootEntry;

typedef struct PsxWtraceAllEntry {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 w;
} PsxWtraceAllEntry;

typedef struct PsxWtraceTransEntry {
    u64 seq;
    u32 addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    u8 w;
} PsxWtraceTransEntry;

typedef struct PsxFnEntryRecord {
    u64 seq, exit_seq;
    u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
} PsxFnEntryRecord;

typedef struct PsxFnExitRecord {
    u64 seq, entry_seq;
    u32 func, v0, v1, depth, frame;
} PsxFnExitRecord;

/* seq and the 50 words func, ra, pc, frame, sp, v0 ... objea of the call-focus commands. */
typedef struct PsxCallFocusRecord {
    u64 seq;
    u32 words[50];
} PsxCallFocusRecord;

/* One snapshot of the BIOS event table: up to 32 event control blocks of 7 words (class, status,
 * spec, mode, handler and two more) with the guest state when it was taken. tag 0 is a function
 * entry, nonzero an exit. */
#define PSX_EVCB_MAX_BLOCKS 32u
#define PSX_EVCB_BLOCK_WORDS 7u
typedef struct PsxEvcbSnapshot {
    u64 seq, fn_entry_seq;
    u32 tag;
    u32 evcb_base, evcb_total_bytes, entry_count;
    u32 a0, a1, v0;
    u32 counter_7514, flag_755a, flag_75c0;
    u32 frame;
    u32 blocks[PSX_EVCB_MAX_BLOCKS][PSX_EVCB_BLOCK_WORDS];
} PsxEvcbSnapshot;

typedef struct PsxMmioTraceEntry {
    u64 seq;
    u32 addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 w;
} PsxMmioTraceEntry;

typedef struct PsxFrameHistoryRecord {
    u8 bytes[920];
} PsxFrameHistoryRecord;

/* The rings the debug server allocates zero-filled at its first start (null while absent: a
 * failed allocation, or a server that never listened), their totals and heads, and the range
 * lists of the write and read traces. */
typedef struct PsxDebugRings {
    PsxFrameHistoryRecord *frame_history;
    u64 history_count;
    PsxWtraceEntry *wtrace;
    u64 wtrace_seq, wtrace_head;
    PsxWtraceBootEntry *wtrace_boot;
    u64 wtrace_boot_count, wtrace_boot_total;
    PsxWtraceAllEntry *wtrace_all;
    u64 wtrace_all_seq, wtrace_all_head;
    PsxWtraceTransEntry *wtrace_trans;
    u64 wtrace_trans_seq;
    PsxFnEntryRecord *fn_entry;
    u64 fn_entry_seq;
    PsxFnExitRecord *fn_exit;
    u64 fn_exit_seq;
    PsxCallFocusRecord *call_focus;
    u64 call_focus_seq;
    PsxEvcbSnapshot *evcb_ring;
    u64 evcb_ring_seq, evcb_ring_entry_count, evcb_ring_exit_count;
    PsxMmioTraceEntry *mmio_trace;
    u64 mmio_trace_seq, mmio_trace_head;
    PsxMmioTraceEntry *gp1_trace;
    u64 gp1_trace_seq, gp1_trace_head;
    PsxMmioTraceEntry *mmio_rtrace;
    u64 mmio_rtrace_seq, mmio_rtrace_head;

    PsxTraceRange wtrace_ranges[PSX_WTRACE_RANGE_SLOTS];
    int wtrace_range_count;
    PsxTraceRange wtrace_boot_ranges[1 + PSX_WTRACE_ENV_MAX];
    int wtrace_boot_range_count;
    PsxTraceRange wtrace_trans_ranges[1 + PSX_WTRACE_ENV_MAX];
    int wtrace_trans_range_count;
    PsxTraceRange wtrace_env_ranges[PSX_WTRACE_ENV_MAX];
    int wtrace_env_range_count;
    char wtrace_env_error[96];
    PsxTraceRange mmio_read_ranges[PSX_MMIO_READ_RANGE_SLOTS];
    int mmio_read_range_count;

    int fn_filter_active;
    u32 fn_filter_lo, fn_filter_hi;
    /* The function trace's shadow call stack depth and its event counters. */
    int fn_stack_top;
    u64 fn_unmatched_returns, fn_stack_overflows, fn_tail_calls;
    u64 fn_direct_seen, fn_direct_no_cpu, fn_direct_filtered;
} PsxDebugRings;

extern PsxDebugRings g_debug_rings;

/* ---- The two start-up steps of debug_server_init ---- */
/* Reads the pad type, frame record, read watch, PC probe and cycle watch switches (they take
 * effect whether or not the listener comes up). */
void debug_startup_read_switches(void);
/* Allocates the rings (first call; later calls only reset their totals) and sets the default
 * ranges, the function-trace arming and filter and the boot write-ring ranges. */
void debug_startup_rings(void);

PSX_EXTERN_C_END

#endif
