// Stand-ins for the parts of the Vulkan renderer that are not built yet. Until its wide surfaces
// and display read-out land, those operations of its table run the software rasteriser's on the
// CPU copy; the GPU images do not see them, and there is no wide surface to mirror into. The
// present pass, the CPU-present cache, the OSD staging buffer and the wide surfaces hold nothing,
// so there is nothing to free.
#include "gpu/gpu_sw_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

namespace vkr {

int s_wide_w = 0, s_wide_offset = 0, s_wide_cur = -1, s_wide_cur_base = 0, view_shift = 0;
void wide_pass_begin(VkCommandBuffer) {}
void cpres_cache_free(void) {}
void osd_staging_free(void) {}
void wide_free_all(void) {}
void pp_release_swapchain(void) {}
void pp_release_device_objects(void) {}

} // namespace vkr

extern "C" {

int vkb_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    return sw_render_display(out, pitch, x, y, w, h);
}
int vkb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    return sw_render_display_hires(out, pitch, x, y, w, h);
}
void vkb_wide_configure(int wide_width, int wide_offset) { sw_wide_configure(wide_width, wide_offset); }
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
void vkb_wide_set_target(int buffer_x) { sw_wide_set_target(buffer_x); }
void vkb_wide_disable_target(void) { sw_wide_disable_target(); }
void vkb_wide_clear(int buffer_x, int y, int h, u16 colour) { sw_wide_clear(buffer_x, y, h, colour); }
void vkb_wide_clear_margins(int buffer_x, int y, int h, u16 colour, int flags)
{
    sw_wide_clear_margins(buffer_x, y, h, colour, flags);
}
int vkb_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h)
{
    return sw_render_wide_display(out, pitch, buffer_x, y, h);
}

} // extern "C"
