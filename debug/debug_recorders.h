/* The recorders the machine calls through its hooks: unknown dispatches, BIOS calls, the frame
 * read watch, the instruction histogram and the FMV-quiet switch; and the empty hooks that exist
 * so their callers need no conditional code. All run on the emulation thread, take no lock and
 * never allocate. Plain C. */
#ifndef PSX_DEBUG_RECORDERS_H
#define PSX_DEBUG_RECORDERS_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_UNKNOWN_RING_ENTRIES 65536u
#define PSX_UNKNOWN_UNIQUE_SLOTS 1024u
#define PSX_BIOSCALL_RING_ENTRIES 65536u
#define PSX_BIOSCALL_UNIQUE_SLOTS 2048u
#define PSX_REC_BUF_RECORDS 400000u
#define PSX_INSTRUCTION_ROWS 16384u
#define PSX_INSTRUCTION_MAX_EVENTS 1000000u
#define PSX_INSTRUCTION_MAX_SITES 16u
#define PSX_INSTRUCTION_SITE_ROWS 8192u

typedef struct PsxUnknownDispatchEntry {
    u64 seq;
    u32 target, physical, ra, a0, a1, frame;
} PsxUnknownDispatchEntry;

typedef struct PsxUnknownUniqueSlot {
    u32 physical; /* 0 = empty */
    u64 count;
} PsxUnknownUniqueSlot;

typedef struct PsxBioscallEntry {
    u64 seq;
    u32 table, index, function, a0, a1, a2, a3, ra, current_func, frame;
    u8 in_exception;
} PsxBioscallEntry;

typedef struct PsxBioscallUniqueSlot {
    u32 table, index;
    u64 count; /* 0 = empty */
} PsxBioscallUniqueSlot;

/* One watched access of the armed frame. Kinds: 0 RAM write, 1 scratchpad write, 2 MMIO write,
 * 3 MMIO read, 4 RAM read. */
enum { PSX_REC_RAM_READ = 4 };
typedef struct PsxRecRecord {
    u8 kind;
    u32 address, value, pc, ra;
    u64 cycle;
} PsxRecRecord;

typedef struct PsxInstructionRow {
    u32 address, count, used;
    u64 first_seq, first_cycle, first_effective_cycle;
    u32 cache_tag, cache_active;
} PsxInstructionRow;

typedef struct PsxInstructionSiteRow {
    u32 address;
    u64 seq, cycle, effective_cycle;
    u32 cache_tag, cache_active;
} PsxInstructionSiteRow;

typedef struct PsxInstructionContextRow {
    u32 precise_mode, in_exception, i_stat, i_mask, last_slice_block, last_committed_slice;
    u64 slices_fired, slice_irqs_taken;
} PsxInstructionContextRow;

/* ---- Unknown dispatches (psx_unknown_dispatch_record is in debug/debug_server.h) ---- */
void crash_trace_unknown_get(PsxUnknownDispatchEntry *out, u64 index);
u64 crash_trace_unknown_seq_get(void);
const PsxUnknownUniqueSlot *psx_unknown_unique_slots(void);
u32 psx_unknown_unique_count(void);
/* Empties the unique table and counts it again from the records the ring still holds. */
void psx_unknown_unique_rebuild(void);

/* ---- BIOS calls ---- */
void psx_bioscall_record(u32 table, u32 index, u32 function, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
void psx_bioscall_get(PsxBioscallEntry *out, u64 index);
u64 psx_bioscall_seq(void);
const PsxBioscallUniqueSlot *psx_bioscall_unique_slots(void);
u32 psx_bioscall_unique_count(void);

/* ---- Frame record buffer and read watch ---- */
/* Arms the frame whose accesses are recorded (negative: none) and clears count and overflow. */
void debug_rec_arm(s64 frame);
s64 debug_rec_frame(void);
u32 debug_rec_count(void);
u32 debug_rec_overflow(void);
const PsxRecRecord *debug_rec_get(u32 index);
/* The watched RAM window [lo, hi); the watch is on only when lo < hi. */
void debug_read_watch_set(u32 lo, u32 hi);
void debug_read_watch_range(u32 *lo, u32 *hi);

/* ---- Instruction histogram (installed as the fetch path's callback) ---- */
void input_instruction_histogram_record(u32 address);
void input_instruction_histogram_set_sites(const u32 *sites, u32 count);
void input_instruction_histogram_clear(void);
/* Events counted, events refused, site rows kept, site events refused. */
void input_instruction_histogram_counters(u64 *events, u64 *dropped, u32 *site_rows, u32 *site_dropped);
const PsxInstructionRow *input_instruction_histogram_rows(void);
const PsxInstructionSiteRow *input_instruction_histogram_site_rows(void);
const PsxInstructionContextRow *input_instruction_histogram_context_rows(void);

/* ---- FMV quiet: while on, the frame history and the watchpoint checks skip their work ---- */
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);

/* Translated code's function entry: remembered in g_psx_last_fn_entry (the phase sampler reads it
 * from its own thread). */
void debug_server_log_call_entry_fn(u32 function);
extern volatile u32 g_psx_last_fn_entry;
/* An empty hook with no caller yet. */
void debug_server_cyc_observe(void);

/* The crash report's and "ce_profile"'s stack profile: the fixed empty profile (the profiler is not
 * part of the system). Returns 133; the buffer must hold 134 bytes (0 and nothing written when it
 * does not). */
int ce_profile_json(char *text, int size);

/* Empties every ring and table here (a second debug server start, and tests). */
void debug_recorders_reset(void);

PSX_EXTERN_C_END

#endif
