/* What the game's culling instructions give when the screen is wider: each evaluator takes the
 * operands of one guest instruction and returns the value it should write or the decision its
 * branch should take. The margin M (psx_ws_x_margin) is worked out afresh in every call, so a
 * change of mode or aspect counts from the next call; with M = 0 every evaluator answers as the
 * unwidened instruction does. Called by the interpreter at the sites of geometry/ws_cull_sites.h
 * and by compiled code (some through the overlay callback table). Plain C. */
#ifndef PSX_WS_CULL_EVAL_H
#define PSX_WS_CULL_EVAL_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Branches and comparisons: 1 or 0 ---- */
/* v < -M, with M as it is (a negative margin narrows). */
int psx_ws_cull_bltz(u32 value);
/* Packed x in the upper halfword: v < -M * 65536. */
int psx_ws_cull_bltz_hi(u32 value);
/* v >= -M. */
int psx_ws_cull_bgez(u32 value);
/* v < bound + M, the bound taken whole. */
int psx_ws_cull_slti(u32 value, u32 bound);
/* v < sext16(immediate) - M. */
int psx_ws_cull_slti_lower(u32 value, u32 immediate);
/* The low half of v against 0..bound, widened by M on both sides (unsigned). */
int psx_ws_cull_sltiu(u32 value, u32 bound);
/* A 16-bit x against 0..sext16(immediate), widened by M on both sides. */
int psx_ws_cull_vxrange(u32 value, u32 immediate);
/* An unsigned range test that lets x down to -4M through. */
int psx_ws_cull_sltu_band(u32 value, u32 bound);

/* ---- Values ---- */
/* LUI of a packed x bound: pushed out by M away from 0. */
u32 psx_ws_cull_lui_hi(u32 immediate);
/* a AND b, where b is a vertex's packed SXY: a vertex no more than M left of the screen does not
 * count as off its left edge (bit 15 of the result). */
u32 psx_ws_cull_sxy_and(u32 a, u32 b);
/* An x bound pushed out by M away from 0 (M as it is); the instruction word is not consulted. */
u32 psx_ws_screen_x_bound(s32 bound, u32 word);
/* A bound in 320-pixel units scaled by (320 + 2 * M320) / 320; the word is not consulted. */
u32 psx_ws_player_x_bound(u32 bound, u32 word);
/* A clip-edge x: 0 becomes -M, the edge width becomes width + M. */
u32 psx_ws_clip_edge_x(u32 x, u32 width);
/* No x clipping at all while the margin is positive. */
u32 psx_ws_xclip_bound(u32 bound);
/* A depth bound scaled by the aspect over 4:3. */
u32 psx_ws_depth_bound(u32 bound);
/* A frustum side plane's normal x, narrowed by 4:3 over the aspect. */
u32 psx_ws_plane_nx(u32 nx);
/* v * (half extent + M320) / half extent, clamped to the signed 32-bit range. */
u32 psx_ws_cull_scale(u32 value, u32 half_extent);
/* The keep flag's result (1 when nonzero) while the margin is positive, else the result. */
u32 psx_ws_cull_keep_result(u32 result, u32 keep);
/* (v AND mask) != 0 while the margin is positive, else v != 0. */
u32 psx_ws_masked_reject(u32 value, u32 mask);

/* ---- Site forms: the record of geometry/ws_cull_sites.h at (pc, word) decides; each answers 1
 * when a record matched (writing *out when out is not null) and leaves *out alone otherwise ---- */
/* The branch decision at a masked-reject site, the unwidened one (taken) elsewhere. */
u32 psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, u32 taken);
/* SLTU of packed x values a < b. */
int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 a, u32 b, u32 *out);
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out);
/* SLT or SLTU of rs and rt with the record's operand scaled. */
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);

/* ---- Back faces ---- */
/* The decision of a branch on an NCLIP result at an NCLIP site, from the GTE's exact sign while
 * precise NCLIP is configured and the margin positive; taken elsewhere. */
u32 psx_ws_nclip_branch(u32 pc, u32 word, u32 value, u32 taken);
/* How many NCLIP decisions the exact sign changed since the NCLIP sites were last set. */
u64 gpu_ws_native_wide_nclip_rescues(void);
void ws_nclip_rescues_clear(void);

PSX_EXTERN_C_END

#endif
