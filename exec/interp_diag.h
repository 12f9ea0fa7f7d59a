/* The interpreter's own diagnostics: the call-return watch over a window of JALR sites, the
 * per-PC watch on standard error (SD_WATCH_PC), per-frame site histories as JSON, and the
 * snapshot of the dispatch counters taken at game entry. Emulation thread; nothing costs more
 * than a comparison while disarmed. Plain C. */
#ifndef PSX_INTERP_DIAG_H
#define PSX_INTERP_DIAG_H

#include "core/cpu_state.h"
#include "exec/interp_preload.h"

PSX_EXTERN_C_BEGIN

/* ---- Call-return watch ---- */

#define PSX_CALLRET_RING 64u

/* How a watched call ended. */
enum {
    CALLRET_OPEN = 0,
    CALLRET_INTERPRETED = 1,       /* precise mode, lockstep replay, or a site inside the span */
    CALLRET_REPLACEMENT = 6,       /* a native replacement ran */
    CALLRET_OVERLAY_BAIL = 7,      /* an overlay function ran and a call bail is active */
    CALLRET_OVERLAY_REDIRECT = 8,  /* it ran and redirected */
    CALLRET_OVERLAY_CONTRACT = 9,  /* it ran and broke the call contract */
    CALLRET_OVERLAY_RETURNED = 10, /* it ran and returned normally */
    CALLRET_PLAIN_JUMP = 14,       /* a JALR into another register, or a dirty target left to the interpreter */
    CALLRET_PUMP_REDIRECT = 256    /* added when the interrupt pump at the return point redirected */
};

typedef struct CallRetRecord {
    u64 cyc;
    u32 f, pc, tgt, sp_b, ra_b, s0_b, s3_b;
    u32 path, pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    u32 bail, rfe, esc, in_exc;
    u32 dstatic, dblocks, dexc, last_func;
} CallRetRecord;

/* The watched window of JALR PCs, [lo, hi): empty when hi <= lo. */
extern u32 g_callret_lo;
extern u32 g_callret_hi;
/* Records ever started; slot = sequence & 63. */
extern u64 g_callret_seq;
extern CallRetRecord g_callret_ring[PSX_CALLRET_RING];

int callret_armed(void);
/* A JALR at pc to target, after its delay slot: a token for the record it opened, or 0 when pc
 * lies outside the window. */
u64 callret_begin(const CPUState *cpu, u32 pc, u32 target);
/* Closes the record of a token (nothing for 0, or when 64 newer records have taken its slot). */
void callret_end(u64 token, const CPUState *cpu, u32 path);
/* A JALR into a register other than r31: opens and closes its record as a plain jump, then
 * answers `result` unchanged. */
int callret_plain_jump(const CPUState *cpu, u32 pc, u32 target, int result);
/* Empties the window, the ring and the sequence. */
void callret_reset(void);

/* ---- SD_WATCH_PC ---- */

#define PSX_SD_WATCH_MAX_LINES 8
/* At most 8 lines per run on standard error when pc is the watched PC. */
void sd_watch(const char *name, const u32 *sr, u32 pc, int result);
/* Reads SD_WATCH_PC again and allows 8 more lines. */
void sd_watch_reset(void);

/* ---- Site histories ---- */

#define PSX_SITE_HISTORY 32u

typedef struct DispatchSiteEntry {
    u32 frame;
    u32 count;
    u64 cycle;
} DispatchSiteEntry;

typedef struct DispatchSiteCounter {
    DispatchSiteEntry history[PSX_SITE_HISTORY];
    u64 written;       /* history entries ever written */
    u32 cur_count;     /* the current frame's count */
    s32 cur_frame;     /* -1 before the first record */
    u32 max_per_frame; /* the largest per-frame count */
} DispatchSiteCounter;

/* Appends the member "  \"<name>\": {...},\n" for one site; history items stop once fewer than
 * 96 bytes of buf remain, and the text is still closed. Answers the characters written (0 when
 * not even the member's frame fits). */
int site_json(char *buf, int size, const char *name, const DispatchSiteCounter *site);

/* ---- Preload snapshot ---- */

/* At game entry: hands the run and loader-miss counters to the preload record, then folds the
 * dispatch PC table into it and clears the table's counters. */
void dirty_ram_pc_table_game_load(void);
/* Copies the preload record out whole (nothing for null). */
void dirty_ram_pc_table_preload(PsxInterpPreload *dst);
/* Forgets the preload record, for tests. */
void dirty_ram_pc_table_preload_reset(void);

PSX_EXTERN_C_END

#endif
