/* View anchors: in native-wide mode a scrolling 2D game's camera decides how the extra columns are
 * shared between left and right, so that the wide picture never shows beyond the level's bounds.
 * The view is sampled from guest memory once per frame (by the background layers), or set by hand
 * through a manual anchor; each packet is drawn with the view of the layer it belongs to. Owned by
 * the emulation thread. Plain C.
 *
 * Also part of this module's surface: gpu_ws_set_manual_view_anchor (geometry/widescreen.h),
 * ws_view_configured, ws_view_enabled, ws_view_current and ws_view_packet (geometry/ws_gp0.h). */
#ifndef PSX_WS_VIEW_ANCHOR_H
#define PSX_WS_VIEW_ANCHOR_H

#include "core/psx_types.h"
#include "geometry/ws_gp0.h"

PSX_EXTERN_C_BEGIN

enum { WS_VIEW_LAYERS = 8 };

/* A range of packets [start, end) drawn with one view; frame is when the layer was opened. */
typedef struct WsViewLayer {
    s32 start;
    s32 end;
    s32 frame;
    WsView view;
} WsViewLayer;

/* Filled by the background layers. */
extern WsViewLayer ws_view_layers[WS_VIEW_LAYERS];

/* The guest addresses of the camera x (i16), the level's lower and upper bound (i16 each) and the
 * active flag (byte). Clears the manual anchor, the bounds override and the view. */
void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active);
/* Bounds from the host in place of the guest's; in force only while on and max >= min. */
void gpu_ws_set_view_bounds_override(int on, int min, int max);
/* Samples the view from guest memory for the current frame. */
void ws_view_sample(void);
/* A manual anchor is on or a camera address is configured: the native-wide cull margin covers
 * twice the side offset, as the view may give all extra columns to one side. */
int ws_view_doubling(void);
/* A manual anchor is on: the view is the host's, not sampled from the guest. */
int ws_view_manual_on(void);

/* Back to no addresses, no manual anchor, no override, no view and no layers (tests and a fresh
 * session). */
void ws_view_anchor_reset(void);

PSX_EXTERN_C_END

#endif
