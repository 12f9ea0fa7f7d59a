/* The widescreen hooks of interpreted code: which interpreted instructions consult which
 * widescreen site test and substitute, the automatic cull-site detection for BLTZ, SLTI and
 * SLTIU, and the automatic backdrop-bound classifier, with their per-PC caches. Plain C. */
#ifndef PSX_WS_INTERP_HOOKS_H
#define PSX_WS_INTERP_HOOKS_H

#include "core/cpu_state.h"
#include "geometry/ws_backdrop.h"
#include "gpu/gpu_widescreen.h"

PSX_EXTERN_C_BEGIN

/* g_ws_bd_from_interp, set just before a backdrop substitution of interpreted code, lies with the
 * backdrops (geometry/ws_backdrop.h). */
/* The last backdrop table range seen (debug command "ws_backdrop_stretch": bd_lo, bd_hi). */
extern u32 g_ws_backdrop_lo;
extern u32 g_ws_backdrop_hi;

/* Widescreen off (ws_mode 0) leaves the interpreter's per-instruction path without these hooks. */
static inline int ws_interp_hooks_armed(void) { return ws_mode != 0; }

/* What ws_interp_substitute did with an instruction. */
enum {
    WS_INTERP_PLAIN = 0,     /* nothing: execute it normally */
    WS_INTERP_DONE = 1,      /* executed with a substitution; nothing else to do */
    WS_INTERP_NOT_TAKEN = 2, /* a conditional branch: branch with this taken flag */
    WS_INTERP_TAKEN = 3,
};
/* Before an instruction executes (after its cycle is charged): the substitutions of the
 * widescreen machinery. Loads are handled by ws_interp_after_load once they executed. */
int ws_interp_substitute(CPUState *cpu, u32 pc, u32 word);
/* After LW, LH or LHU at pc executed: the substitutions of the loaded value (in the load delay). */
void ws_interp_after_load(CPUState *cpu, u32 pc, u32 word);

/* The taken flag of a BLTZ at pc whose rs holds value, with every widescreen rule applied. */
int dirty_ram_bltz_taken(u32 pc, u32 word, u32 value);
/* 1 when the code around pc holds a screen-cull test (cached per PC). */
int ws_cull_site(u32 pc);
/* The RAM word at (address AND the RAM mask), or 0xFFFFFFFF above 0x7FFFFF. */
u32 sxy_fold_word(u32 address);

/* The backdrop classifier over the backdrop window last copied (count words from physical
 * address window_start): the kind (0 none, 1 lower bound, 2 upper bound) and span of the site at
 * the physical pc. */
int psx_ws_backdrop_kind_at(u32 count, u32 window_start, u32 pc, s32 *span);
/* The value of register reg just before window index index, from constants (depth levels). */
int psx_ws_bd_constant(const u32 *words, u32 index, u32 reg, int depth, u32 lowest, u32 *value);
/* Whether register reg just before index is derived from the camera x (halfword at 0x1F800176). */
int psx_ws_bd_camera(const u32 *words, u32 index, u32 reg, int depth);
/* The cached backdrop kind and span at pc (0 when none or pc is outside RAM). */
int ws_backdrop_site(u32 pc, s32 *span);

/* Empties the three per-PC caches (tests, and a fresh machine). */
void ws_interp_caches_reset(void);

PSX_EXTERN_C_END

#endif
