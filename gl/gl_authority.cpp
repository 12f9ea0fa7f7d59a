// Which side of VRAM is the truth: switching HD-native authority on and off, and rebuilding the
// GL surfaces from the CPU copy after a state load.
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_texture_banks.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu_display.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

// Every switch of authority breaks frame generation's history and leaves nothing stale.
void set_authority(int on)
{
    s_hd_native_authority = on;
    s_fg_broken = 1;
    s_gpu_dirty = 0;
    s_cpu_dirty = GlRect{};
    if (on) texture_bank_clear_selection();
}

} // namespace

extern "C" {

void gl_renderer_set_hd_texture_mode(int mode)
{
    gl_rt_take("set_hd_texture_mode");
    s_hd_authority_pending = 0;
    const int target = mode != 0 ? 1 : 0;
    if (target == s_hd_native_authority) return;
    // The transfer's close (or the next backend init) asks again.
    if (target && s_rth_a0_open && s_raster_ok) {
        s_hd_authority_pending = 1;
        return;
    }
    if (!s_raster_ok) {
        set_authority(target);
        return;
    }
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    hiw_flush_queue();
    if (target)
        ensure_cpu();
    else
        gl_renderer_restage_vram_after_savestate();
    set_authority(target);
}

void gl_renderer_restage_vram_after_savestate(void)
{
    gl_rt_take("restage_vram_after_savestate");
    gpu_hd_textures_restage();
    if (s_raster_ok && s_vram) {
        s_up_nrects = 0;
        s_d24_skip_fb = GlRect{};
        s_depth24_skip_up = 0;
        up_add(0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1);
        flush_cpu_upload();
        if (!rt_on_render_thread() && gpu_display_is_depth24()) {
            s_depth24_skip_up = 1;
            depth24_mark_scanout_band();
        }
    }
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = 0;
        s_cpu_dirty = GlRect{};
    }
}

} // extern "C"
