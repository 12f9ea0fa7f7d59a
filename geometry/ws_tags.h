/* Primitive role tagging: compiled game code and mods mark GP0 packets in guest memory with a role
 * (HUD element, 2D backdrop, mask, world primitive) before the GPU executes them, and the GP0
 * draw path looks the role up when the packet runs. A tag lives for three frames: a packet the game
 * rebuilds every frame must be tagged every frame. Tags that carry a hash are trusted only while
 * the command's word count and hash (gpu_ws_command_hash) still match. The tables themselves lie
 * beside the GPU (gpu/gpu_widescreen.h), where the render-pass checkpoint saves them. Emulation
 * thread only. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * gpu_ws_tag_hud_primitive, gpu_ws_tag_hud_prim, gpu_ws_tag_hud_prim_projected,
 * gpu_ws_tag_world_primitive, gpu_ws_tag_screen_mask_quad, gpu_ws_tag_radial_screen_mask_quad,
 * gpu_ws_tag_feedback_rect (geometry/widescreen.h), and ws_tagged_anchor, ws_screen_tag,
 * psx_ws_prim_is_tagged (geometry/ws_gp0.h). */
#ifndef PSX_WS_TAGS_H
#define PSX_WS_TAGS_H

#include "core/psx_types.h"
#include "gpu/gpu_widescreen.h"

PSX_EXTERN_C_BEGIN

/* The longest command a tag can guard. */
enum { WS_TAG_MAX_WORDS = 12 };

typedef struct GpuWsTagStats {
    u64 tag_calls;
    u64 tag_rejected;
    u64 hit;
    u64 stale;
    u64 guard_mismatch;
    u32 last_tag_frame;
    u32 last_hit_frame;
} GpuWsTagStats;

/* ---- Writers (generated game code; the packet address is the header's) ---- */

void gpu_ws_tag_background_prim(u32 packet);
void gpu_ws_tag_black_reveal_rect(u32 packet);
/* period: 1-4,096 pixels. */
void gpu_ws_tag_repeat_rect(u32 packet, s32 period);
/* The element is squeezed about anchor_x. */
void gpu_ws_tag_screen_prim(u32 packet, s32 anchor_x);
/* The element is stretched between two anchored edges. */
void gpu_ws_tag_stretched_prim(u32 packet, s32 source_left, s32 source_right, s32 left_anchor, s32 right_anchor);
/* A textured strip of width 1-256 tiled every stride (width-4,096) pixels across the wide frame. */
void gpu_ws_tag_tiled_strip(u32 packet, s32 anchor_x, s32 stride, s32 width);
/* Overlay callback slot 14: a sprite tag for the packet compiled code is about to emit (its guest
 * register a0), squeezed about the HUD anchor word's low half. The anchor word is peeked, so that
 * the tag never reaches an I/O port; read_word is not used. */
void psx_ws_sprite_tag(u32 packet_address, u32 (*read_word)(u32 address));

/* ---- Lookups for the current GP0 command ---- */

/* 1 with the side (-1, 0, +1) and, when asked, the projected flag of the command's live HUD anchor
 * tag; counts hit, stale and guard_mismatch. */
int ws_explicit_hud_anchor_ex(int *side, int *projected);

/* 1 when the background tag of key (8 probes, used and equal key) is live and its word count and
 * hash match the current command; counts hit, stale (older than 2 frames or from the future) and
 * guard_mismatch in the background statistics. */
int ws_background_tag_matches(u32 key);

/* The squeeze-mode screen tag of the current command as stored, stretch edges included; what
 * ws_screen_tag answers is taken from it. Null under the same conditions. */
const WsPacketTag *ws_screen_packet_tag(void);

/* The command at a guest command address, read whole when it is a polygon, line or rectangle of
 * 1-12 words lying in RAM or the used GPU-DMA arena; 1 with the words and their count. */
int ws_hud_command_words(u32 command_address, u32 words[WS_TAG_MAX_WORDS], int *count);

/* Copies the HUD and background tag statistics (either may be null). No statistics of roles are
 * kept: both records are zeroed. */
void gpu_ws_get_tag_stats(GpuWsTagStats *hud, GpuWsTagStats *background);
void gpu_ws_get_role_stats(GpuWsTagStats *hud_roles, GpuWsTagStats *world_roles);

PSX_EXTERN_C_END

#endif
