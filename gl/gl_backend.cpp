// GL_BACKEND: the OpenGL renderer's table of the renderer interface. Slots it does not fill are
// left empty, and the GPU device skips them.
#include <algorithm>

#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_geometry.h"
#include "gl/gl_render_state.h"
#include "gl/gl_textured.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

void glb_init(u16 *vram)
{
    s_vram = vram;
    sw_renderer_init(vram);
    sw_renderer_set_scale(1);
    // The software renderer starts over without mask settings; the GL side follows it.
    s_mask_set = s_mask_check = 0;
    // A switch to HD-native authority that waited for a transfer to close is taken now.
    if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

// The software renderer beside the GL side always draws at native resolution.
void glb_set_scale(int scale)
{
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_out_scale; }

void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_display_mode_changed(const void *)
{
    if (s_raster_ok) depth24_upload_policy();
}

} // namespace

GpuBackendOps GL_BACKEND = {
    .name = "opengl",
    .init = glb_init,
    .set_scale = glb_set_scale,
    .scale = glb_scale,
    .set_texture_filter = glb_set_texture_filter,
    .texture_filter = glb_texture_filter,
    .set_semi_transparency = glb_set_semi_transparency,
    .set_mask_bits = glb_set_mask_bits,
    .set_texture_window = glb_set_texture_window,
    .set_color_modulation = glb_set_color_modulation,
    .set_precise_triangle = glb_set_precise_triangle,
    .set_perspective_triangle = glb_set_perspective_triangle,
    .set_dither = glb_set_dither,
    .fill_rect = glb_fill_rect,
    .copy_rect = glb_copy_rect,
    .draw_flat_triangle = glb_draw_flat_triangle,
    .draw_gouraud_triangle = glb_draw_gouraud_triangle,
    .draw_textured_triangle = glb_draw_textured_triangle,
    .draw_shaded_textured_triangle = glb_draw_shaded_textured_triangle,
    .draw_flat_rect = glb_draw_flat_rect,
    .draw_textured_rect = glb_draw_textured_rect,
    .draw_textured_rect_scaled = glb_draw_textured_rect_scaled,
    .draw_line = glb_draw_line,
    .draw_shaded_line = glb_draw_shaded_line,
    .render_display = glb_render_display,
    .render_display_hires = glb_render_display_hires,
    .vram_write = glb_vram_write,
    .vram_read = glb_vram_read,
    .vram_transfer_in = glb_vram_transfer_in,
    .vram_transfer_out = glb_vram_transfer_out,
    .set_draw_area = glb_set_draw_area,
    .get_draw_area = glb_get_draw_area,
    .set_draw_offset = glb_set_draw_offset,
    .wide_configure = glb_wide_configure,
    .wide_set_view = glb_wide_set_view,
    .wide_set_target = glb_wide_set_target,
    .wide_disable_target = glb_wide_disable_target,
    .wide_clear = glb_wide_clear,
    .wide_clear_margins = glb_wide_clear_margins,
    .render_wide_display = glb_render_wide_display,
    .wide_dump_full = glb_wide_dump_full,
    .set_depth_triangle = glb_set_depth_triangle,
    .hd_texture_note = nullptr,
    .vram_upload_open = nullptr,
    .wide_feedback_rect = glb_wide_feedback_rect,
    .display_mode_changed = glb_display_mode_changed,
};
