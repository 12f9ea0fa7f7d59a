/* What the widescreen machinery tells the OpenGL renderer's recording side about the frame being
 * drawn: the settings that decide how the wide picture is composed, and the per-frame debug gate
 * snapshot. Plain C. */
#ifndef PSX_WS_RENDER_STATE_H
#define PSX_WS_RENDER_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero when the wide picture must be composited in full (background tags, phase backdrop or
 * flat backdrop with an aspect wider than 4:3), so no mirrored-centre shortcut applies. */
int gpu_ws_background_requires_full_composite(void);
/* 0/1: untextured primitives count as backdrop in native-wide mode. */
int gpu_ws_nw_flat_backdrop_enabled(void);
/* Latches the running counts of the backdrop debug selection (geometry/ws_diagnostics.h), clears
 * them and answers the tagged count; once per present. */
u64 psx_ws_dbg_gate_frame_snapshot(void);

PSX_EXTERN_C_END

#endif
