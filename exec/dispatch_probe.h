/* Probes of the traffic between compiled and interpreted guest code: the cross probe ("xprobe")
 * over calls out of compiled code to watched guest functions, per-frame counters of two watched
 * dispatch sites, and the instruction-log marker. They change nothing in the guest. Emulation
 * thread. Plain C. */
#ifndef PSX_DISPATCH_PROBE_H
#define PSX_DISPATCH_PROBE_H

#include "core/cpu_state.h"
#include "exec/interp_diag.h"

PSX_EXTERN_C_BEGIN

/* The game's guest addresses the probes watch. */
#define PSX_PROBE_SITE_A954 0x8001A954u
#define PSX_PROBE_SITE_6264 0x80046264u

#define PSX_XPROBE_WATCH_MAX 32
#define PSX_XDET_RING 16384u
#define PSX_XSUM_RING 512u

/* ---- Cross probe ---- */

typedef struct XprobeDetail {
    u32 frame;
    u64 cycle;
    u32 src; /* return address */
    u32 tgt;
    u32 ds; /* a0 before the call, v0 after it */
    u32 sp;
    u32 ra;
    u32 stk_kb;
    u32 i_stat;
    u32 i_mask;
    u16 depth;
    u8 op;   /* 6 for call records */
    u8 site; /* 20 before the call, 21 after it */
} XprobeDetail;

typedef struct XprobeSummary {
    u32 frame;
    u32 crossings;
    u32 a954_calls;
    u32 max_depth;
    u32 max_stk_kb;
    u64 cycles;
} XprobeSummary;

extern XprobeDetail g_xdet[PSX_XDET_RING];
extern u64 g_xdet_seq;
extern XprobeSummary g_xsum[PSX_XSUM_RING];
extern u64 g_xsum_seq;
/* The current nesting depth of mixed compiled/interpreted calls. */
extern int g_mixed_depth;

/* Appends the addresses in text (separated by tabs, blanks, commas or semicolons; base prefixes
 * as strtoul base 0) to the watch list as physical addresses; stops at the first item that is
 * not a number or once 32 are held. */
void xprobe_watch_parse(const char *text);

/* A call out of compiled code to target, returning to return_pc: phase 0 before, 1 after. */
void dirty_ram_xprobe_call_note(CPUState *cpu, u32 target, u32 return_pc, int phase);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb_trip, int warmup_frames);
/* Replaces the watch list with the addresses in text (null empties it); PSX_XPROBE_WATCH is then
 * never read. */
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_get(int index, u32 *out_address);
int dirty_ram_xprobe_watch_count(void);
/* The report as one JSON object; each request first closes the open frame into a summary. Answers
 * the length written (0 when not even the report's frame fits). */
int dirty_ram_xprobe_json(char *buf, int size);

/* ---- Dispatch site counters ---- */

/* Counts a dispatch of target to the fallback when it is one of the watched sites. */
void dirty_ram_dispatch_site_note(u32 target);
/* The three site counters as JSON members (re-entry at 0x8001A954, dispatch at 0x8001A954 and at
 * 0x80046264). Answers the length written. */
int dirty_ram_re954_json(char *buf, int size);

/* ---- Instruction-log marker ---- */

typedef struct DirtyRamInsnLog {
    u64 seq;
    u32 pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2;
    u32 frame;
    u8 transferred;
    u32 at, k0, k1, current_tcb, task_ptr, task_mode, task_submode;
} DirtyRamInsnLog;

extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern u64 g_dirty_ram_insn_log_seq;
/* While set, the instruction log keeps its record. */
extern int g_insn_log_frozen;

void dirty_ram_log_marker(u32 pc, u32 target, u32 kind);

/* Back to the state at process start, for tests: watch list (PSX_XPROBE_WATCH and the trip
 * switches are read again), switches, rings, frame state, site counters and the log. */
void dirty_ram_probes_reset(void);

PSX_EXTERN_C_END

#endif
