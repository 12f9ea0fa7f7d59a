/* World-space view tests widened with the screen: the aspect cone re-decides a game's view-cone
 * test (an SLT or SLTI that rejects objects outside the camera's cone) with a cone wider
 * horizontally by the widescreen margin, with a guard band, a hysteresis band for objects seen at
 * their last test and a check that the game's object queues keep room; angle sites widen a
 * field-of-view angle (4.12 fixed point, 4096 a full turn) in the same proportion. Configured once
 * before the guest runs; emulation thread only. Plain C. */
#ifndef PSX_WS_ASPECT_CONE_H
#define PSX_WS_ASPECT_CONE_H

#include "core/cpu_state.h"
#include "geometry/ws_aspect_cone_math.h"

PSX_EXTERN_C_BEGIN

enum { WS_ASPECT_CONE_SITE_CAP = 256, WS_ANGLE_SITE_CAP = 256, WS_ASPECT_CONE_QUEUES = 3 };

/* ---- The aspect cone ---- */
/* Sites: address, expected SLT/SLTI word, cosine threshold (null: 0), the registers holding the
 * object address and its x, z and y offsets (low byte ANDed with 31; null: register 0), queue guard
 * (null: 1). forward_offsets: byte offsets of the forward vector's X, Z and Y halfwords (null: 0,
 * 2, 4). Queues: the addresses of their u16 fill counts, capacities and type masks (null: none).
 * Keeps up to 256 sites, clears every counter, the high-water marks and the visibility memory;
 * answers 0. */
int gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds, const u32 *object_regs,
                           const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards, int count,
                           u32 forward_addr, const u32 forward_offsets[3], int object_type_offset,
                           int hysteresis_pixels, int queue_reserve, const u32 queue_count_addrs[3],
                           const u32 queue_capacities[3], const u32 queue_type_masks[3]);
/* The widened decision at the cone site at pc: 0 keeps the object, 1 rejects it. Not a site: the
 * game's own result, nothing counted. */
int psx_ws_aspect_cone_result(u32 pc, int result, u32 object, int x, int z, int y);
/* The interpreter's form: the site at pc with this word (a word of 0 matches on the PC alone)
 * reads the object and its offsets from the CPU's registers and writes the decision to *out;
 * answers 1 at a site (at once with a null out), else 0. */
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, u32 result, u32 *out);

typedef struct WsAspectConeCounters {
    u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
} WsAspectConeCounters;

typedef struct GpuWsAspectConeSiteDebug {
    u32 address; /* the site's address with bit 31 set */
    WsAspectConeCounters counters;
} GpuWsAspectConeSiteDebug;
/* The first site at pc: 1 with its record, 0 when there is none or out is null. */
int gpu_ws_get_aspect_cone_site_debug(u32 pc, GpuWsAspectConeSiteDebug *out);

typedef struct WsAspectConeStats {
    WsAspectConeCounters counters;
    u32 queue_highwater[WS_ASPECT_CONE_QUEUES];
} WsAspectConeStats;
void ws_aspect_cone_stats(WsAspectConeStats *out);

/* ---- Angles ---- */
/* Up to 256 (address, expected word) pairs; clears the angle statistics. */
void gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count);
/* At the angle site (pc, word): the word's signed immediate widened to *out; 1 at a site (at once
 * with a null out), else 0. */
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
/* The angle widened by the current margin on the 320-pixel basis. */
u32 psx_ws_angle_widen(u32 angle);

typedef struct WsAngleStats {
    u64 calls, identity_43;
    u32 max_vanilla, max_widened;
} WsAngleStats;
void ws_angle_stats(WsAngleStats *out);

PSX_EXTERN_C_END

#endif
