/* Widescreen diagnostics for tool developers: a snapshot record of the widescreen state and its
 * counters (filled on request, holding no state of its own), the per-frame latch of the backdrop
 * debug selection's counts, and the switch, count and CSV dump of the primitive census that the GP0
 * command path records (gpu/gpu_widescreen.h). Emulation thread only. Plain C. */
#ifndef PSX_WS_DIAGNOSTICS_H
#define PSX_WS_DIAGNOSTICS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct GpuWsAutoUiDebug {
    s32 configured, in_place, dense;
    s32 ot_rank; /* the UI prepass's ordering-table rank, -1 when there is none */
    u64 candidates, transforms;
} GpuWsAutoUiDebug;

typedef struct GpuWsAspectConeDebug {
    u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
    u32 queue_highwater[3];
} GpuWsAspectConeDebug;

typedef struct GpuWsTerrainAngleDebug {
    u64 calls, identity_43;
    u32 max_vanilla, max_widened;
} GpuWsTerrainAngleDebug;

/* The backdrop coverage tracker; is_full and is_short are the reply's "full" and "short". */
typedef struct GpuWsBackdropDebug {
    s32 veto;
    u32 eval_frame, rects;
    u32 last_short;
    s32 is_full, is_short;
    s32 x[2]; /* the tracked extent; 0 and 0 while no rectangle was seen */
    s32 reveal;
    u32 canon_pct, left_pct, right_pct;
    u64 evaluations, short_frames;
} GpuWsBackdropDebug;

/* One member per field, in this order, forms the "ws" object of the debug server's GPU state reply.
 * Margins are in 320-pixel units; frames are low 32 bits of the host frame counter. */
typedef struct GpuWsDebugInfo {
    s32 configured;        /* the squeeze ratio differs from 1 */
    s32 active;            /* configured, and widescreen off or this frame not shown at native 4:3 */
    s32 game_mode;         /* the frame counts as game rather than front end */
    s32 present_native_43; /* widescreen on and this frame shown at native 4:3 */
    s32 x_margin;          /* the widescreen margin in effect */
    s32 activation_margin; /* that margin plus the activation guard, 0 without a margin */
    s32 squash[2];         /* numerator, denominator */
    s32 mode;
    s32 nw_extra;          /* columns the native-wide frame adds, both sides together */
    s32 view_anchor;       /* a wide view window applies */
    s32 view_left, view_right, view_shift, view_padding[2];
    u64 cur_frame;
    u32 bg2d_generations;
    u32 last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    GpuWsAutoUiDebug auto_ui;
    GpuWsAspectConeDebug aspect_cone;
    GpuWsTerrainAngleDebug terrain_angle;
    GpuWsBackdropDebug backdrop;
} GpuWsDebugInfo;

/* Fills the record from the current state; a null pointer does nothing. */
void gpu_ws_get_debug(GpuWsDebugInfo *out);

/* The backdrop debug selection's matches and tagged matches of the last presented frame, latched
 * by psx_ws_dbg_gate_frame_snapshot (declared for its caller in geometry/ws_render_state.h). */
extern u64 ws_dbg_gate_frame_matches, ws_dbg_gate_frame_tagged;

/* Census recording on (any non-zero value) or off; it starts on. */
void gpu_ws_census_set(int on);
/* Entries recorded since start. */
u64 gpu_ws_census_seq(void);
/* Writes the entries of frames first..last still in the ring, oldest first, as CSV to path, which
 * must lie inside the captures folder (missing folders are created; an existing symbolic link or
 * non-regular file is refused). The number of rows; 0 without creating a file when nothing was
 * ever recorded; -1 when the path is refused or cannot be opened or written. */
int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char *path);

PSX_EXTERN_C_END

#endif
