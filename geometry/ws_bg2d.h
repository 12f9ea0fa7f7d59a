/* Background layers: 2D games that stream the tile columns of their scrolling backgrounds into a
 * ring in guest RAM only for the 4:3 screen are asked, in native-wide mode, to stream the columns
 * of the revealed sides too. The game's own code calls the psx_ws_* entry points where it decides
 * how many columns to stream; for the vesk6 family, whose layer and map layout is known, the host
 * also refills the extra columns of the ring itself once per frame. Each layer's view says how
 * much of the reveal the layer can fill without running past its ends. A host arena (a game or mod
 * that draws its wide background itself from host packets) switches every adjustment off.
 * Emulation thread only. Plain C.
 *
 * Also part of this module's surface: gpu_ws_bg2d_configure (geometry/widescreen.h) and
 * ws_bg2d_host_packet (geometry/ws_gp0.h); the host arena's variables lie beside the GPU
 * (gpu/gpu_widescreen.h). */
#ifndef PSX_WS_BG2D_H
#define PSX_WS_BG2D_H

#include "core/psx_types.h"
#include "geometry/ws_gp0.h"

PSX_EXTERN_C_BEGIN

/* The guest layout (built-in values of the vesk6 family until configured). */
extern u32 g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern u32 g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;
/* Follow parent links between layers; the game's own column count, noted at every column query;
 * refill the ring from the host. */
extern int g_bg2d_parent_links, g_bg2d_native_cols, g_vesk6_freshfix;
/* Columns the latest refill handled (skipped ones outside the layer included); the frame of the
 * latest once-per-frame step (-1 before the first). */
extern u64 g_vesk6_refill_cols;
extern s64 g_vesk6_refill_frame;
/* The view layer open now (-1 none) and the layers that compute their own view (bit i). */
extern int ws_view_layer;
extern u32 ws_view_independent_mask;

/* ---- Configuration and diagnostics ---- */
/* A host arena of `size` bytes at `address`; off (size 0) unless the size is at least 32 and the
 * address 32-byte aligned. */
void gpu_ws_bg2d_set_host_arena(u32 address, u32 size);
/* Stores the flag as 0 or 1 and answers it. */
int gpu_ws_bg2d_set_parent_links(int on);
void gpu_ws_vesk6_set_freshfix(int on);
int gpu_ws_vesk6_freshfix_get(void);
u64 gpu_ws_vesk6_refill_cols(void);
/* Compares the ring with the map over each layer's own columns: the entries compared; the
 * mismatches go to *mismatches when it is not null. */
u32 gpu_ws_vesk6_validate(u32 *mismatches);

/* ---- Layer views ---- */
/* The view of layer `layer` (any index: outside 0-7 the frame's default view). */
void ws_bg2d_layer_view(int layer, WsView *out);
/* Opens view layer `layer` (0-7) at packet `address`; 0 when refused. */
int gpu_ws_bg2d_begin_view_layer(int layer, u32 address, u32 independent_mask);
/* Closes it at `address` and stores its view; 0 when refused. */
int gpu_ws_bg2d_end_view_layer(int layer, u32 address);
/* The layer's view and the displayed width, or 0 outside native-wide streaming. */
int gpu_ws_bg2d_get_view(int layer, WsView *out);

/* ---- Entry points of the generated game code ---- */
s32 psx_ws_bg2d_stream_right(s32 x);
s32 psx_ws_vesk6_bg_stream_right(s32 x);
s32 psx_ws_bg2d_stream_left(s32 x);
s32 psx_ws_bg2d_startx(s32 x);
s32 psx_ws_vesk6_bg_stream_left(s32 x);
s32 psx_ws_vesk6_bg_startx(s32 x);
s32 psx_ws_bg2d_cols(s32 n);
s32 psx_ws_vesk6_bg_cols(s32 n);
s32 psx_ws_bg2d_startcol(s32 column, u32 mask);
s32 psx_ws_vesk6_bg_startcol(s32 column);
int psx_ws_bg2d_undercap(s32 count, s32 cap);
int psx_ws_vesk6_bg_undercap(s32 count);
void psx_ws_vesk6_bg_refill_all(void);
void psx_ws_vesk6_bg_stage_init(void);
u32 psx_ws_vesk6_bg_bufbase(u32 address);

/* Back to the built-in layout, no host arena, no view layers and fresh counters (tests and a
 * fresh session). */
void ws_bg2d_reset(void);

PSX_EXTERN_C_END

#endif
