// The Vulkan backend's table and the internal scale it holds.
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace vkr {
int s_scale_refusal_logged = 0;
}

extern "C" {

void vkb_set_scale(int scale)
{
    if (scale < 1 || scale > 4) return;
    // The scaled images, the framebuffer and every pixel position recorded into them share one
    // scale, so it is fixed while they exist.
    if (s_ready) {
        if (scale != s_scale && !s_scale_refusal_logged)
            vk_log("internal scale change ignored: the render targets keep the scale they were made at");
        if (scale != s_scale) s_scale_refusal_logged = 1;
        return;
    }
    s_scale = scale;
}

int vkb_scale(void) { return s_scale; }

const GpuBackendOps VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr, // dither: the renderer draws undithered
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr, // wide full dump
    nullptr, // depth triangle
    nullptr, // HD-texture note
    nullptr, // upload-open hook
    nullptr, // wide feedback rectangle
    nullptr, // display-mode change
};

const GpuBackendOps *vk_backend_get(void) { return &VK_BACKEND; }

} // extern "C"
