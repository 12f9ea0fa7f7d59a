/* Automatic UI squash, first half: just before the GPU executes a linked-list DMA the prepass walks
 * the ordering-table list in guest memory, takes the 2D elements of the last ordering-table slot
 * that draws anything (where games draw their HUD) and the panels behind them, groups neighbouring
 * elements and gives each group a horizontal and a vertical anchor. While the DMA runs, every
 * header and node is checked against what the prepass read; any change empties the prepass. Every
 * guest address is resolved to RAM or the GPU-DMA arena first, so the prepass never reaches a
 * device. The items and nodes lie beside the GPU (gpu/gpu_widescreen.h), where the render-pass
 * checkpoint saves them. Emulation thread only. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * gpu_ws_set_auto_ui_squash (geometry/widescreen.h) and ws_auto_ui_item (geometry/ws_gp0.h); the
 * dense flag ws_auto_ui_dense lies with the items. */
#ifndef PSX_WS_UI_GROUP_H
#define PSX_WS_UI_GROUP_H

#include "core/psx_types.h"
#include "gpu/gpu_widescreen.h"

PSX_EXTERN_C_BEGIN

enum {
    /* Items of one style this far apart horizontally still form one group. */
    WS_UI_JOIN_GAP = 24,
    /* This many items make the HUD dense: every item is then anchored at the centre. */
    WS_UI_DENSE_ITEMS = 32,
    WS_UI_RANKDROP_MAX = 8
};

/* Reject counters, zeroed at every prepass start. */
enum {
    WS_UI_REJECT_OPCODE,
    WS_UI_REJECT_NOT_AXIS,
    WS_UI_REJECT_DEGENERATE,
    WS_UI_REJECT_TOO_BIG,
    WS_UI_REJECT_CAP,
    WS_UI_REJECT_RANK,
    WS_UI_REJECT_STALE,
    WS_UI_REJECT_BACKING_PANELS,
    WS_UI_REJECT_ENCLOSED_PARTS,
    WS_UI_REJECT_COUNTERS
};

/* Why the prepass of a running list was discarded (indices of ws_ui_stale_why, 1-5). */
enum {
    WS_UI_STALE_COMMAND = 1, /* a command's words changed */
    WS_UI_STALE_MISSING = 2, /* a node the prepass never saw */
    WS_UI_STALE_HEADER = 3,
    WS_UI_STALE_COUNT = 4,   /* a node's payload word count */
    WS_UI_STALE_PAYLOAD = 5,
    WS_UI_STALE_REASONS = 6
};

/* An item dropped because it was not drawn in the UI rank. */
typedef struct WsUiDropped {
    s32 x, y, w, h;
    u16 rank;
    u8 op;
} WsUiDropped;

/* What the grouping reads (key, x, w, y, h) and writes (anchor, root). */
typedef struct WsUiGroupItem {
    s32 key, x, w, y, h;
    s32 anchor, root;
} WsUiGroupItem;

extern u32 ws_ui_reject[WS_UI_REJECT_COUNTERS];
/* Cumulative: never reset. */
extern u32 ws_ui_stale_why[WS_UI_STALE_REASONS];
/* Packet key of the latest stale node or command. */
extern u32 ws_ui_stale_addr;
extern WsUiDropped ws_ui_rankdrop[WS_UI_RANKDROP_MAX];
extern u32 ws_ui_rankdrop_count;
/* Node indices sorted by (unsigned key, index); valid while the generation and the count match. */
extern u16 ws_ui_prepass_order[WS_UI_PREPASS_NODES];
extern u32 ws_ui_prepass_order_gen, ws_ui_prepass_order_count;
/* Settings of the automatic UI squash (0 or 1) and its counters. */
extern int ws_auto_ui_squash, ws_auto_ui_in_place;
extern u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;

/* ---- Called by the DMA linked-list walker, in this order for each list ---- */

/* The GPU's ordering-table rank to none (-1) at the start and end of a walk. */
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(u32 start_address);
/* The GPU's ordering-table rank after a DMA snapshot that resumes a walk was loaded. */
void gpu_ws_restore_linked_list_rank(s32 rank);
void gpu_ws_validate_linked_list_header(u32 node_address, u32 header);
void gpu_ws_validate_linked_list_node(u32 node_address, u32 word_count);

/* The node recorded with that packet key, or null. */
const WsUiNode *ws_ui_prepass_find_node(u32 key);

/* Groups n items and anchors each group within a display of width display_w: at 0, display_w/2 or
 * display_w by the third its centre lies in, or at its own centre in place; dense: every item is a
 * group of its own anchored at the centre. */
void ws_ui_group_assign(WsUiGroupItem *items, int n, s32 display_w, int dense, int in_place);
/* The thirds rule for one box. */
s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_w);

/* The prepass state as JSON members without braces; the length written plus 1 (0 for no buffer). */
int psx_ws_ui_groups_json(char *buffer, int size);

/* Back to squash off, in place off, an empty prepass and zeroed counters (tests, a fresh session). */
void ws_ui_group_reset(void);

PSX_EXTERN_C_END

#endif
