/* The render state of the OpenGL table: what the GPU device sets between primitives (semi
 * transparency, texture window, modulation, dither bit, texture filter) and the per-triangle data
 * armed for the one following triangle (precise positions, perspective weights, depths, projected
 * texture coordinates). Every setter keeps the software renderer beside it in step. Plain C. */
#ifndef PSX_GL_RENDER_STATE_H
#define PSX_GL_RENDER_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern s32 s_semi_en, s_semi_mode;
extern s32 s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern s32 s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern s32 s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern s32 s_pq_valid;
extern float s_pq[3];
extern s32 s_pz_valid;
extern float s_pz[3];
extern s32 s_projected_uv_valid;
extern float s_projected_u[3], s_projected_v[3];
extern s32 s_dither_bit;
extern s32 s_tex_filter;
extern s32 s_prim_rect, s_prim_shaded;
/* Primitives that reached the GL path (all, textured), and those of the current frame. */
extern u64 s_scene_prims, s_scene_prims_tex;
extern s32 s_bdg_prims;

void glb_set_texture_filter(int mode);
int glb_texture_filter(void);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_texture_window(u32 word);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_dither(int dither);
void glb_set_depth_triangle(int valid, float z0, float z1, float z2);
/* After a triangle slot: its armed data is used up. */
void render_state_consume_triangle(void);

PSX_EXTERN_C_END

#endif
