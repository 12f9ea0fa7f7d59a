/* Render-pass isolation of guest stores and device reads. Plain C. */
#ifndef PSX_RENDER_PASS_H
#define PSX_RENDER_PASS_H

#include <stdbool.h>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "geometry/gte.h"

PSX_EXTERN_C_BEGIN

/* RenderPassStoreDesc, where a guest store goes while a pass runs, is the bus's
 * (core/core_hooks.h). */

/* The GTE's projection hook g_psx_projection_command is the machine's (geometry/gte.h). */

int render_pass_mmio_read_allowed(u32 physical, u32 width);
/* 0 when no pass runs or the pass allows a VRAM write ("poke", "upload", "fill" or "copy" over
 * the rectangle; it then journals the area); nonzero when the pass refuses it (and says so). */
int pass_refuse_write(const char *operation, int x, int y, int w, int h);
/* Empties every projection history of the render passes and clears the active projection command. */
void psx_projection_reset_session(void);
/* Nonzero while a local-view render scope is open. */
int psx_mod_local_view_scope(void);
/* -1 when stored, else the drop reason 0-5 (SPU, CD-ROM, root counters, DMA, GPU, other). */
int render_pass_store_to(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width);

PSX_EXTERN_C_END

#endif
