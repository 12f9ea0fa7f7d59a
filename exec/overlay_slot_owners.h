/* Entry points that the overlay callback table hands out on behalf of other modules (widescreen,
 * PGXP, precise slicing, the reference GPU latch, the dispatch probes and the
 * native dispatcher). Declared here until those modules publish their own
 * headers under the same names. Plain C. */
#ifndef PSX_OVERLAY_SLOT_OWNERS_H
#define PSX_OVERLAY_SLOT_OWNERS_H

#include "exec/overlay_abi.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_tags.h"

PSX_EXTERN_C_BEGIN

int psx_ws_x_margin(void);

extern const PsxPgxpHooks pgxp_hooks_table;

int psx_slice_block_impl(CPUState *cpu, u32 block_pc, u32 count, int force);
int source_gpu_runtime_latch_bltz(u32 bltz_pc, int taken);

/* Cross-probe note of a call out of compiled code: phase 0 before, 1 after. */
void dirty_ram_xprobe_call_note(CPUState *cpu, u32 target, u32 return_pc, int phase);
/* Whether pc (same segment bits) lies inside a code range of the innermost running native
 * function. */
int overlay_loader_inprogress_covers(u32 pc);

PSX_EXTERN_C_END

#endif
