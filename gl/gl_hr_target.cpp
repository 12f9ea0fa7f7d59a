// The hi-res surface as the target of batch draws, with the draw area as the scissor.
#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_vram_ops.h"

extern "C" void hr_begin(int scissor)
{
    const int r = s_hr_scale;
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * r, GL_VRAM_H * r);
    g_gl.Enable(GL_SCISSOR_TEST);
    if (!scissor) return;
    int x1 = s_area_x1;
    int y1 = s_area_y1;
    int x2 = s_area_x2;
    int y2 = s_area_y2;
    if (s_pass_active) {
        x1 = std::max(x1, s_pass_x);
        y1 = std::max(y1, s_pass_y);
        x2 = std::min(x2, s_pass_x + s_pass_w - 1);
        y2 = std::min(y2, s_pass_y + s_pass_h - 1);
    }
    g_gl.Scissor(x1 * r, y1 * r, std::max(x2 - x1 + 1, 0) * r, std::max(y2 - y1 + 1, 0) * r);
}
