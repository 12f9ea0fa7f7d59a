/* Backdrops of native-wide frames: which primitives belong to the frame's 2D backdrop (background
 * tags, the opening drawing phase, textured edges), the stretch of full-width backdrop quads and of
 * backdrop x coordinates across the wide frame, the widened bounds of the game's own backdrop
 * loaders (backdrop sites) with a ring of their decisions, and the per-frame evaluation of whether
 * the backdrop covers the revealed sides. Everything is inert unless native-wide mode is active
 * (mode 2, no native scene and no native 4:3 frame). Emulation thread only. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * psx_ws_prim_in_backdrop, gpu_ws_set_adaptive_backdrop_preload, gpu_ws_set_nw_backdrop,
 * gpu_ws_set_nw_flat_backdrop, gpu_ws_set_nw_phase_backdrop, psx_ws_set_backdrop_sites
 * (geometry/widescreen.h); ws_nw_backdrop_stretch_quad, ws_bdx_evaluate, ws_bdx_veto_in_force
 * (geometry/ws_gp0.h); gpu_ws_background_requires_full_composite, gpu_ws_nw_flat_backdrop_enabled
 * (geometry/ws_render_state.h). The coverage record ws_bdx and the option ws_nw_backdrop lie beside
 * the GPU (gpu/gpu_widescreen.h), whose command path fills the record. */
#ifndef PSX_WS_BACKDROP_H
#define PSX_WS_BACKDROP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { WS_BACKDROP_SITES = 16, WS_BACKDROP_RING = 512 };
/* g_ws_bd_margin: how backdrop bounds are widened. Another negative value widens to the whole row,
 * a positive one by that many columns, 0 not at all. */
enum { WS_BD_MARGIN_ADAPTIVE = -2 };

/* One decision at a backdrop site: frame, site PC, value before and after, two of the game's table
 * addresses, the load kind (1 lower, 2 upper bound), the speed, and three of the game's values. */
typedef struct WsBackdropEvent {
    u32 f;
    u32 pc;
    s32 o;
    s32 fin;
    u32 base;
    u32 dl;
    s32 k;
    s32 wc;
    s32 ext;
    s32 cam;
    s32 cnt;
} WsBackdropEvent;

/* The debug selection that replaces the membership rules while its mode is non-zero (1 address
 * range [lo, hi], 2 palette, 3 texture page, 4 tagged, 5 textured untagged, 6 textured, 7 all,
 * 8 untextured), and what it selected. */
typedef struct WsBackdropSelection {
    int mode;
    u32 clut;
    u32 lo, hi;
    u32 tpage;
    u64 selected, tagged;
} WsBackdropSelection;

/* The lowest and highest source address of the commands asked about in one frame. */
typedef struct WsBackdropSources {
    u32 frame;
    u32 lo, hi;
    int seen;
} WsBackdropSources;

extern int ws_nw_flat_backdrop, ws_nw_phase_backdrop, g_ws_bd_margin;
extern u32 ws_backdrop_sites[WS_BACKDROP_SITES];
extern int ws_backdrop_site_n;
extern WsBackdropEvent s_bd_ring[WS_BACKDROP_RING];
extern u32 s_bd_ring_seq;
extern WsBackdropSelection ws_bd_selection;
extern WsBackdropSources ws_bd_sources;

/* ---- Guest-facing (generated code, the interpreter, overlay slots 12 and 15) ---- */

int psx_ws_is_backdrop_site(u32 pc);
/* The x a backdrop site stores (a signed 16-bit value), mapped to the wide or squeezed frame. */
u32 psx_ws_backdrop_x(s32 x);
/* Backdrop hooks are on and native-wide mode is active. */
int psx_ws_backdrop_preload(void);
/* Set to 1 just before a backdrop substitution of interpreted code (which then records the event
 * itself); psx_ws_backdrop_value reads and clears it. */
extern int g_ws_bd_from_interp;
/* The widened bound; the last two values are the caller's own and are not used. Reads and clears
 * g_ws_bd_from_interp, which the interpreter sets when it records the event itself. */
u32 psx_ws_backdrop_value(u32 value, int upper, int speed, int caller_a, int caller_b);
void psx_ws_backdrop_ring_note(int pc, int kind, int speed, int old_value, int new_value, int ext, int cam, int cnt,
                               int base, int dl);
/* The ring as JSON members ("seq", "n", "ents"), oldest first; the length plus 1. */
int psx_ws_backdrop_ring_json(char *buf, int size);

/* ---- GPU- and renderer-facing ---- */

/* The background tags are in use in native-wide mode and the latest is at most 2 frames old. */
int gpu_ws_background_stretch_active(void);
/* A command byte that other callers pass: a gouraud polygon ends the frame's backdrop phase. */
void ws_bg_phase_note(u8 opcode);

/* Back to no options, no sites, an empty ring and no debug selection (tests, a fresh session). */
void ws_backdrop_reset(void);

PSX_EXTERN_C_END

#endif
