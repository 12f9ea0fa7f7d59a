/* The dispatch fallback: where a guest jump lands when no compiled function covers it (an
 * overlay, a mod hook, the interpreter, or nobody), the span runner that re-runs guest routines,
 * and calls from interpreted code into native code. Plain C: compiled code calls these. */
#ifndef PSX_DIRTY_RAM_DISPATCH_H
#define PSX_DIRTY_RAM_DISPATCH_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

#define PSX_DIRTY_PC_TABLE_ENTRIES 262144u
#define PSX_DIRTY_PC_TABLE_PROBES 128u
#define PSX_DIRTY_INSTRUCTION_GUARD 1000000u

typedef struct DirtyRamPcEntry {
    u32 pc;
    u64 hits;
    u64 insns;
    u64 entries;
    u32 occ_crc;
    u8 occ_ok;
    u32 ext_ra;
} DirtyRamPcEntry;

typedef struct DirtyRamSpanFailure {
    u32 reason;
    u32 stop_pc;
    u32 entry;
    u32 return_address;
    u32 ra;
    u32 extra;
    u64 insns;
} DirtyRamSpanFailure;

enum {
    DIRTY_SPAN_NULL_PC = 1,
    DIRTY_SPAN_BAD_CALL_SITE = 2,
    DIRTY_SPAN_CALL_BAIL = 3,
    DIRTY_SPAN_BUDGET = 4,
    DIRTY_SPAN_REFUSED = 5,
    DIRTY_SPAN_BAD_ARGUMENTS = 6,
    DIRTY_SPAN_RETURNED_ELSEWHERE = 7,
};

extern DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES];

/* The PC table in chunks of this many entries; a chunk counts as claimed from the first entry the
 * dispatcher claims in it until the table is reset. Walks of the table visit claimed chunks only,
 * so that its untouched pages are never read. */
#define PSX_DIRTY_PC_TABLE_CHUNK 64u
#define PSX_DIRTY_PC_TABLE_CHUNKS (PSX_DIRTY_PC_TABLE_ENTRIES / PSX_DIRTY_PC_TABLE_CHUNK)
/* Marks the chunk of a slot written other than by the dispatcher (restores, tests) as claimed. */
void dirty_ram_pc_table_note_claim(u32 slot);
/* Calls visit on every claimed chunk in order, with its first entry and its entry count. */
void dirty_ram_pc_table_visit_claimed(void (*visit)(DirtyRamPcEntry *first, u32 count, void *context),
                                      void *context);
extern u32 g_dirty_interp_chain_target;

extern u64 g_dirty_ram_blocks_run;

/* The last block the interpreter entered, with the guest registers at entry; crash-time reports
 * read it. g_dirty_ram_block_log_seq counts the blocks logged, so the record's seq is one less. */
typedef struct DirtyRamBlockLog {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
} DirtyRamBlockLog;
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern u64 g_dirty_ram_block_log_seq;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_unsupported_midblock;
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_async_rfe_fire_count;
extern u64 g_pczero_count;
extern u64 g_sentinel_reach_dirty;
extern u64 g_sentinel_reach_traps;
extern u32 g_sentinel_reach_async;

extern u32 g_dirty_ram_last_unsupported_entry;
extern u32 g_dirty_ram_last_unsupported_entry_ra;
extern u32 g_dirty_ram_last_unsupported_entry_sp;
extern u32 g_dirty_ram_last_unsupported_insns;
extern u32 g_dirty_ram_last_unsupported_pc;
extern u32 g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;

extern int g_pczero_latched;
extern u32 g_pczero_addr;
extern u32 g_pczero_ra;
extern u32 g_pczero_in_exc;
extern u32 g_pczero_async_rfe;
extern u32 g_pczero_dirty_safe;

int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address);
int dirty_ram_run_span(CPUState *cpu, u32 entry, u32 return_address, u64 budget);
void dirty_ram_span_get(u32 *out_lo, u32 *out_hi);
void dirty_ram_span_set(u32 lo, u32 hi);
void dirty_ram_span_last_failure(DirtyRamSpanFailure *out);
/* The PC-table entry of a physical address, or null. */
const DirtyRamPcEntry *dirty_ram_pc_table_find(u32 physical);

/* Back to the state at process start, for tests that count from a known state: the PC table, the
 * counters, the last-unsupported and PC-0 records, the span and the execution-state words are
 * cleared, the recursion guard is re-armed and its switches are read again from the environment. */
void dirty_ram_dispatch_reset(void);

/* ---- Calls from interpreted code into native code ---- */

/* How the last call through dispatch_nonlocal_call ended: 11 call bail, 12 redirected, 13 returned. */
extern int g_nl_exit_code;
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
/* The bail-flattening marker of compiled code (BIOS modules get its address). */
extern u64 g_psx_bail_flattened;

/* An interpreted JAL, or JALR with rd = 31, after its delay slot ran: 0 continues interpreting
 * at *next_pc (the callee returned), 1 continues at cpu->pc. */
int dirty_ram_interp_call(CPUState *cpu, u32 call_pc, u32 target, u32 ret, u32 sp, int is_jal, u32 *next_pc);
int psx_call_contract(CPUState *cpu, u32 ret, u32 sp);
int dirty_ram_pump_boundary(CPUState *cpu, u32 resume_pc, int site);
int dispatch_nonlocal_call(CPUState *cpu, u32 target, u32 ret, u32 *next_pc);

PSX_EXTERN_C_END

#endif
