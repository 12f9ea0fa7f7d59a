#include "gl/gl_coherence.h"

#include <algorithm>

#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"

GlUpRect s_up_rects[GL_UP_QUEUE_MAX];
s32 s_up_nrects = 0;
GlRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
s32 s_gpu_dirty = 0;
s32 s_cpu_auth_dual = 0;
s32 s_hd_native_authority = 0;
s32 s_hd_authority_pending = 0;
s32 s_rth_a0_open = 0;
s32 s_depth24_skip_up = 0;
GLuint s_raw_pbo = 0;
u16 *s_vram = nullptr;
u16 *s_rth_vram_pub = nullptr;
u16 *s_rth_vram_priv = nullptr;
u64 s_rt_up_diag[GL_UP_DIAG_COUNT];
s32 s_fg_drawing = 0;
s32 s_fg_broken = 0;

extern "C" {

void gl_rect_grow(GlRect *r, int x0, int y0, int x1, int y1)
{
    if (!r->valid) {
        *r = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void coherence_reset_for_pipeline(void)
{
    s_pack_dirty = s_stencil_stale = s_cpu_dirty = GlRect{};
    s_up_nrects = 1;
    s_up_rects[0] = GlUpRect{0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1, 1};
    s_gpu_dirty = 0;
}

int gl_renderer_set_cpu_auth_dual(int on)
{
    gl_rt_take("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty = GlRect{};
    }
    return s_cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

} // extern "C"
