/* Local viewports and split views: in a netplay session of a game that splits the screen into a
 * left and a right half, each machine may show only its own player's half, widened. The GPU's
 * draw-area changes reveal the split; the ages of the two halves (gpu/gpu_widescreen.h, aged at
 * each VBlank) say whether it is still in force. Owned by the emulation thread. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * split_trace_note_draw_area (gpu/gpu_widescreen.h); ws_local_viewport_draw_target,
 * ws_local_native_split, ws_local_viewport_layout, ws_local_viewport_divider and
 * gpu_ws_netplay_local_viewport_base_x (geometry/ws_gp0.h); the start-up setters
 * gpu_ws_set_local_viewport_width_sites, gpu_ws_set_local_viewport_native_wide and
 * gpu_ws_set_local_viewport_state_gate (geometry/widescreen.h). */
#ifndef PSX_WS_LOCAL_VIEW_H
#define PSX_WS_LOCAL_VIEW_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    WS_LOCAL_WIDTH_SITES_MAX = 16,
    WS_LOCAL_STATE_VALUES_MAX = 16,
    /* A half drawn within this many frames still counts as part of the split. */
    WS_SPLIT_MAX_AGE = 8
};

/* Local viewports on or off, and which half this machine shows (slot 1: the right one); the wide
 * surface is set up again for the new state. */
void gpu_ws_set_netplay_local_viewport(int on, int slot);
/* Both halves were drawn lately and the state gate is absent or holds. */
int gpu_last_frame_vertical_split_screen(void);
/* That flag and the two ages; null outputs are skipped. */
void gpu_vertical_split_debug(int *split, int *left_age, int *right_age);

/* The state gate is absent (no address or no values) or the guest word equals one of its values. */
int ws_local_viewport_gate_passes(void);
/* Local viewports on, native-wide mode wider than 4:3, both halves recent and the gate holding. */
int ws_local_split_holds(void);
/* 1 when the local layout is valid (the local split holds and the display is a plain 15-bit
 * picture whose widened width exceeds its half by more than 1). */
int ws_local_layout_valid(void);
/* The local layout's total width when valid, else 0; its left edge in VRAM when valid, else 0. */
int gpu_ws_netplay_local_viewport_width(void);

/* Back to no local viewports, slot 0, no native flag, no gate and no width sites (tests and a
 * fresh session). */
void ws_local_view_reset(void);

/* The interpreter's local-viewport sites: membership of the PC (masked to 0x1FFFFFFF) in the
 * width-site list, and the width substituted there. */
int psx_ws_is_local_viewport_width_site(u32 pc);
u32 psx_ws_local_viewport_width(u32 width);

PSX_EXTERN_C_END

#endif
