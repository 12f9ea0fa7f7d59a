// The drawing state the GPU device sets through the backend table. The setters only store: the
// batch keys decide when a change splits a batch. Only a new drawing area flushes, since the
// scissor of a recorded batch is taken from it.
#include "gpu/gpu_sw_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace vkr {

int s_texfilter = 0;
int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = kVramW - 1, s_da_y2 = kVramH - 1;
int s_pc_valid = 0;
float s_pc_x[3]{}, s_pc_y[3]{};
int s_pq_valid = 0;
float s_pq[3]{};

void clear_triangle_extras(void)
{
    s_pc_valid = 0;
    s_pq_valid = 0;
}

} // namespace vkr

using namespace vkr;

extern "C" {

void vkb_set_texture_filter(int on) { s_texfilter = on != 0; }

int vkb_texture_filter(void) { return s_texfilter; }

void vkb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled != 0;
    s_semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set_mask, int check_mask)
{
    s_mask_set = set_mask != 0;
    s_mask_check = check_mask != 0;
}

void vkb_set_texture_window(u32 window)
{
    s_tw_mask_x = static_cast<int>(window & 31);
    s_tw_mask_y = static_cast<int>((window >> 5) & 31);
    s_tw_off_x = static_cast<int>((window >> 10) & 31);
    s_tw_off_y = static_cast<int>((window >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
}

void vkb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    s_pc_valid = valid != 0;
    if (!s_pc_valid) return;
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        s_pc_x[i] = static_cast<float>(xs[i]) / 65536.0f;
        s_pc_y[i] = static_cast<float>(ys[i]) / 65536.0f;
    }
}

void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void vkb_set_draw_area(int left, int top, int right, int bottom)
{
    if (left == s_da_x1 && top == s_da_y1 && right == s_da_x2 && bottom == s_da_y2) return;
    flush_tex_batch();
    flush_geometry();
    s_da_x1 = left;
    s_da_y1 = top;
    s_da_x2 = right;
    s_da_y2 = bottom;
}

void vkb_get_draw_area(int *left, int *top, int *right, int *bottom)
{
    if (left) *left = s_da_x1;
    if (top) *top = s_da_y1;
    if (right) *right = s_da_x2;
    if (bottom) *bottom = s_da_y2;
}

// The GPU device hands the backend final VRAM coordinates.
void vkb_set_draw_offset(int, int) {}

} // extern "C"
