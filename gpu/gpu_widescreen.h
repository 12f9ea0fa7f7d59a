/* The widescreen machinery's state beside the GPU and the points of the GP0 command path at which
 * its steps run. With widescreen off (ws_mode 0) every step leaves the command unchanged. Plain C. */
#ifndef PSX_GPU_WIDESCREEN_H
#define PSX_GPU_WIDESCREEN_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 off, 1 squeeze, 2 native wide; set by the widescreen configuration. */
extern int ws_mode;
/* Clear the wide margins of held buffers when the display is turned off. */
extern int ws_clear_reveal;

/* VRAM x of the recently displayed buffers, oldest first (GP1 05h keeps the list). */
extern u32 ws_fb_base[4];
extern int ws_fb_n;

/* Vertical split-screen trace of one frame. */
typedef struct SplitTrace {
    u8 left_drawn;
    u8 right_drawn;
    u16 display_w;
    u16 display_h;
} SplitTrace;
extern SplitTrace split_trace_this, split_trace_last;
extern u16 split_recent_display_w, split_recent_display_h;
/* Frames since each half was last drawn; 255 = not since the dimensions changed. */
extern u8 split_recent_left_age, split_recent_right_age;

/* The widescreen machinery's per-frame presentation and scene state kept beside the GPU, which
 * the render-pass checkpoint saves and a state load resets. The machinery's tag writers fill the
 * tag tables while the game builds its packets (geometry/ws_tags.h), announcing each change first
 * (gpu_ws_tables_will_change, gpu/gpu_snapshot.h); the command path only looks entries up.
 * Frames are host frame numbers; a tag counts while its age (an unsigned difference) is at most 2. */

/* A packet tag, keyed by the packet (header) address; free while key is 0. */
typedef struct WsPacketTag {
    u32 key;
    u32 frame;
    s32 value; /* the anchor x about which the element is squeezed */
    s32 stride; /* tiled strips */
    s32 width;  /* tiled strips */
    u32 guarded; /* 1: word count and hash must match the command */
    u32 words;
    u64 hash;
    s32 stretch_source_left, stretch_source_right;
    s32 stretch_anchor_left, stretch_anchor_right;
} WsPacketTag;
/* A tag keyed by the command address and guarded by the command's word count and hash. */
typedef struct WsHashedTag {
    u32 key;
    u32 frame;
    s8 side; /* HUD anchors: -1 left, 0 centre, +1 right */
    u8 used;
    u8 projected; /* the HUD element is positioned by the 3D projection */
    u32 words;
    u64 hash;
} WsHashedTag;
typedef struct WsRadialMaskTag {
    u32 key;
    u32 frame;
    u8 used;
    u32 words;
    u64 hash;
    float ratio;
} WsRadialMaskTag;
typedef struct WsRectTag {
    u32 key;
    u32 frame;
    u32 value; /* repeat period; 1 for feedback rectangles */
    u8 used;
    u32 words;
    u64 hash;
} WsRectTag;
/* The role of a primitive, keyed by the packet address as given; free while key is 0. */
typedef struct WsPrimitiveRole {
    u32 key;
    u32 frame;
    u8 hud_side; /* 255 left, 0 centre, 1 right */
    u8 wide;     /* wide coordinates: the vertex x keeps its full signed 16 bits */
} WsPrimitiveRole;
/* A 2D element the UI prepass found in the last ordering-table slot that draws (the HUD), or a
 * panel behind one, keyed by its command's packet key (src) and guarded by its word count and hash.
 * x is relative to the local view's left edge; anchor and v_anchor are the group's anchors. */
typedef struct WsUiItem {
    u32 key; /* style key */
    s32 x, w, y, h;
    s32 anchor;
    u32 root;
    u32 src;
    u16 rank;
    s32 y2, h2;
    u8 op;
    u8 full_area;    /* the draw area was at least the display width */
    u8 split_centre; /* anchored to the centre of a split view: drawn once into each half */
    u8 non_rect;
    s32 v_anchor;
    u32 words;
    u64 hash;
} WsUiItem;
/* One linked-list node as the prepass read it: packet key, header, payload count and hash. */
typedef struct WsUiNode {
    u32 key;
    u32 header;
    u32 words;
    u64 hash;
} WsUiNode;
enum {
    WS_PACKET_TAG_SLOTS = 4096,
    WS_HUD_ANCHOR_TAG_SLOTS = 4096,
    WS_BACKGROUND_TAG_SLOTS = 4096,
    WS_REVEAL_CLEAR_SLOTS = 4096,
    WS_SCREEN_MASK_SLOTS = 4096,
    WS_RADIAL_MASK_TAG_SLOTS = 4096,
    WS_REPEAT_RECT_TAG_SLOTS = 256,
    WS_FEEDBACK_RECT_SLOTS = 256,
    WS_PRIMITIVE_ROLE_SLOTS = 4096,
    WS_UI_PREPASS_ITEMS = 2048,
    WS_UI_PREPASS_NODES = 8192,
    WS_BDX_COLUMNS = 1024
};
/* Slots probed from the home slot (key >> 2) & (size - 1): tag tables and the role table. */
enum { WS_TAG_PROBES = 8, WS_ROLE_PROBES = 4 };
extern WsPacketTag ws_tags[WS_PACKET_TAG_SLOTS];
extern WsHashedTag ws_hud_anchor_tags[WS_HUD_ANCHOR_TAG_SLOTS], ws_background_tags[WS_BACKGROUND_TAG_SLOTS],
    ws_reveal_clear_tags[WS_REVEAL_CLEAR_SLOTS], ws_screen_mask_tags[WS_SCREEN_MASK_SLOTS];
extern WsRadialMaskTag ws_radial_screen_mask_tags[WS_RADIAL_MASK_TAG_SLOTS];
extern WsRectTag ws_repeat_rect_tags[WS_REPEAT_RECT_TAG_SLOTS], ws_feedback_rect_tags[WS_FEEDBACK_RECT_SLOTS];
extern WsPrimitiveRole ws_primitive_roles[WS_PRIMITIVE_ROLE_SLOTS];
/* The UI prepass of the running linked list (geometry/ws_ui_group.h). The rank is the UI rank of the
 * last successful prepass, WS_UI_RANK_NONE when there is none. The generation moves whenever the
 * node records may have changed, so that their sorted index is rebuilt. */
enum { WS_UI_RANK_NONE = 0xFFFF };
extern WsUiItem ws_ui_prepass[WS_UI_PREPASS_ITEMS];
extern WsUiNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
extern u32 ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_gen;
extern u16 ws_ui_prepass_rank;
extern s32 ws_auto_ui_dense, ws_shared_ui_copy, ws_background_tag_frame, ws_background_tags_used,
    ws_last_tag_stamp, s_bg_phase_frame, s_bg_phase_over;
/* Scene state: frames and stamps of the last 3D, GTE and overhead scenes, the scene latch
 * (WS_LATCH_* fields) and the retained-scene hold (WS_HOLD_* fields). Stamps start at
 * WS_STAMP_LONG_AGO frames before the current one, so that nothing counts as recent. */
enum { WS_LATCH_FRAME, WS_LATCH_CONFIRM, WS_LATCH_ACTIVE, WS_LATCH_WORLD, WS_LATCH_FIELDS };
enum { WS_HOLD_VALID, WS_HOLD_NATIVE, WS_HOLD_HELD, WS_HOLD_AREA_KEY, WS_HOLD_FIELDS };
enum { WS_STAMP_LONG_AGO = 1000 };
extern s32 ws_gte_frame, ws_scene_latch[WS_LATCH_FIELDS], s_ws_scene_hold[WS_HOLD_FIELDS], ws_gte_count,
    ws_gte_prev_verts;
extern s32 ws_last_gte_stamp, ws_last_3d_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern s32 ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern s32 ws_world_scale[2];
/* The latest evaluation of the backdrop coverage (geometry/ws_backdrop.h): the evaluated frame,
 * its rectangles and their extent, the side offset, whether the canonical area was covered (full)
 * and the sides were not (short) with the percentages, and the short frames that set the veto of
 * a wide frame. Kept across frames; cleared with the record by a reset or a backward frame. */
typedef struct WsBdxResult {
    s32 eval_frame, rects, min_x, max_x, reveal;
    s32 is_full, is_short, canon_pct, left_pct, right_pct;
    s32 prev_short, veto, last_short, veto_frame;
    u64 evaluations, short_frames;
} WsBdxResult;
/* Backdrop extents of one frame: which 8-pixel columns the untagged textured rectangles drawn
 * before the first polygon cover, one bit per row group; max_x is the largest right edge (x + w). */
typedef struct WsBdx {
    s32 frame, active, pending;
    s32 display_w, display_h, offset, origin_x;
    s32 columns, group_h, groups;
    s32 min_x, max_x, rects;
    u32 masks[WS_BDX_COLUMNS];
    WsBdxResult result;
} WsBdx;
extern WsBdx ws_bdx;
extern s32 s_ws_fmv_frame_cache, s_ws_fmv_cached;

/* Host background layers: a guest range of 32-byte host packets and its generation. */
extern u32 g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
/* The marker word of a host packet (bit 31 asks for a mirrored tile); the second one carries a
 * texture bank in the high half of the packet's word at byte 16. */
enum { WS_BG2D_MARKER = 0x514B3454, WS_BG2D_MARKER_BANKED = 0x514B3455 };
/* Split-screen support and its guest state gate (up to 16 values). */
extern int ws_local_viewport_cfg;
extern u32 ws_local_viewport_state_addr;
extern u32 ws_local_viewport_state_values[16];
extern int ws_local_viewport_state_value_count;
/* Native-wide options: the left-HUD packet range [lo, hi) and the backdrop stretch of 2Ch quads. */
extern u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern int ws_nw_backdrop;

/* Census of drawn primitives: one entry per drawing command (20h..7Fh) while ws_census_on is set
 * (it starts set), at index ws_census_seq mod WS_CENSUS_RECORDS. The ring is allocated zero-filled
 * by the first record and kept; when that allocation fails the census switches itself off. */
typedef struct WsCensusRecord {
    u32 frame;        /* low 32 bits of the host frame counter */
    u32 src_addr;     /* the command's packet address */
    s16 cam_x, cam_y; /* the guest camera halfwords at 1F800176h and 1F800186h */
    s16 x, y;         /* the first vertex */
    s16 xmin, xmax;   /* a polygon's extremes; the first vertex's x for lines and rectangles */
    s16 base_x;       /* the draw area's left edge */
    u8 opcode;
    u8 tagged; /* widescreen on, a known source and a live primitive tag */
} WsCensusRecord;
enum { WS_CENSUS_RECORDS = 2097152 };
extern int ws_census_on;
extern WsCensusRecord *ws_census;
extern u64 ws_census_seq;
/* How the ring is allocated (calloc's signature); null restores calloc. Tests make it fail. */
typedef void *(*WsCensusAlloc)(size_t count, size_t size);
void ws_census_set_alloc(WsCensusAlloc alloc);

/* Restarts the scene state and frees every hashed, radial-mask and rectangle tag (GPU reset and
 * state load); packet tags and roles age out on their own. */
void gpu_ws_reset_scene_state(void);

/* Services of the widescreen machinery that the command path calls. */
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
/* 1 when the four vertices are the corners of an axis-aligned rectangle. */
int ws_axis_aligned_quad(const s32 xs[4], const s32 ys[4]);

/* Step points inside the GPU. */
void gpu_ws_reset_frame_state(void);
/* Skips every step (the command path as it is without widescreen); for comparisons. */
void gpu_ws_set_steps_bypassed(int on);

/* The command hash that tags carry (the packet guard hash), and the lookups of the current
 * command's tags: a match of key, word count and hash seen in this frame or the two before,
 * probing WS_TAG_PROBES slots from (key >> 2) & (size - 1); the role of a packet key, seen in this
 * frame or the two before, over WS_ROLE_PROBES slots. */
u64 gpu_ws_command_hash(const u32 *words, int count);
const WsHashedTag *gpu_ws_find_tag(const WsHashedTag *table, int size, u32 key);
const WsRectTag *gpu_ws_find_rect_tag(const WsRectTag *table, int size, u32 key);
const WsRadialMaskTag *gpu_ws_find_radial_tag(const WsRadialMaskTag *table, int size, u32 key);
const WsPrimitiveRole *gpu_ws_find_role(u32 key);

/* Before dispatch: background phase, view and margins, census, overhang, backdrop extents. */
void gpu_ws_command_steps(u8 opcode);
/* 1 when the command is a shared split-screen UI item to be dispatched twice. */
int gpu_ws_shared_ui_twice(u8 opcode);
void gpu_ws_after_fill(int x, int y, int w, int h, u16 colour);

/* 1 when the current command's vertex x is the signed 16-bit low half. */
int gpu_ws_wide_vertex_x(void);
/* Horizontal draw-area bounds for culling. */
void gpu_ws_draw_x_bounds(s32 *left, s32 *right);
/* 1 when a textured polygon was drawn projectively. */
int gpu_ws_projective_draw(void);
/* Vertex transforms of a polygon before the draw offset; 1 when the command is finished. */
int gpu_ws_transform_polygon(u8 opcode, s32 *xs, s32 *ys, int count);
void gpu_ws_transform_line(s32 xs[2], s32 ys[2]);
/* The split-screen divider: 1 when it was drawn into VRAM and the command ends. */
int gpu_ws_divider_line(const s32 xs[2], const s32 ys[2], u16 colour, int semi);
int gpu_ws_divider_rect(s32 x, s32 y, s32 w, s32 h, u16 colour, int semi);

/* A rectangle command as the steps see it: decoded, before the draw offset. */
typedef struct WsRect {
    u8 opcode;
    u32 cmd;
    s32 x, y, w, h;
    int size_w, size_h;
    int u, v;
    u16 clut_x, clut_y, page;
} WsRect;
/* The steps before the draw; 1 when the command is finished. */
int gpu_ws_rect_steps(WsRect *r);
/* The steps after a textured 64h-67h rectangle was drawn. */
void gpu_ws_after_textured_rect(const WsRect *r);

PSX_EXTERN_C_END

#endif
