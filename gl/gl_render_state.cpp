/*
 * Keeps the state that the next primitives are drawn with, in globals shared with the drawing
 * code. Most setters normalise their arguments for the GL side and pass the originals to the
 * software renderer, so both follow the same calls; dither and depth stay here. Positions,
 * weights, projected texel coordinates and depths each have a valid flag and apply to one
 * triangle, until render_state_consume_triangle clears the flags.
 */
#include "gl/gl_render_state.h"

#include "gpu/gpu_sw_renderer.h"

s32 s_semi_en = 0, s_semi_mode = 0;
s32 s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
s32 s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
s32 s_pc_valid = 0;
float s_pc_x[3], s_pc_y[3];
s32 s_pq_valid = 0;
float s_pq[3];
s32 s_pz_valid = 0;
float s_pz[3];
s32 s_projected_uv_valid = 0;
float s_projected_u[3], s_projected_v[3];
s32 s_dither_bit = 0;
s32 s_tex_filter = 0;
s32 s_prim_rect = 0, s_prim_shaded = 0;
u64 s_scene_prims = 0, s_scene_prims_tex = 0;
s32 s_bdg_prims = 0;

namespace {

constexpr float kFixedOne = 65536.0f;

bool all_positive(float a, float b, float c) { return a > 0.0f && b > 0.0f && c > 0.0f; }

} // namespace

extern "C" {

void glb_set_texture_filter(int mode)
{
    // The unsigned cast also catches negative modes: -1 becomes a huge value and falls back to 0.
    // The software renderer is only told whether filtering is on.
    s_tex_filter = static_cast<unsigned>(mode) < 4u ? mode : 0;
    sw_set_texture_filter(s_tex_filter != 0 ? 1 : 0);
}

int glb_texture_filter(void) { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled ? 1 : 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_texture_window(u32 word)
{
    // Four fields of five bits each, lowest first: 0x421 gives masks 1 and 1, X offset 1 and Y
    // offset 0.
    s_tw_mask_x = static_cast<s32>(word & 31);
    s_tw_mask_y = static_cast<s32>((word >> 5) & 31);
    s_tw_off_x = static_cast<s32>((word >> 10) & 31);
    s_tw_off_y = static_cast<s32>((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw ? 1 : 0;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    s_pc_valid = valid ? 1 : 0;
    if (s_pc_valid) {
        const s32 xs[3] = {x0, x1, x2};
        const s32 ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            // The inputs are 16.16 fixed point: 98304 becomes 1.5.
            s_pc_x[i] = static_cast<float>(xs[i]) / kFixedOne;
            s_pc_y[i] = static_cast<float>(ys[i]) / kFixedOne;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    // One weight that is zero, negative or NaN turns perspective off for the whole triangle. The
    // weights are stored regardless, so readers must check the flag.
    s_pq_valid = valid && all_positive(q0, q1, q2) ? 1 : 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_dither(int dither) { s_dither_bit = dither ? 1 : 0; }

void glb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    s_pz_valid = valid && all_positive(z0, z1, z2) ? 1 : 0;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

void render_state_consume_triangle(void) { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

} // extern "C"
