// The OpenGL renderer's projected-triangle entries as the PGXP tests see them: it accepts projected
// triangles only when a test answers "1" for gl_renderer_projective_supported, and each triangle
// handed over is recorded (standin_calls.h) instead of drawn.
#include <cstdio>
#include <optional>
#include <string>

#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

namespace {

// A vertex as "[x,y,w,u,v,r,g,b]" with each double at full precision.
std::string projected_vertex(const double v[8])
{
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", v[i]);
        text += (i ? "," : "") + std::string(number);
    }
    return text + "]";
}

} // namespace

extern "C" {

int __wrap_gl_renderer_projective_supported(void)
{
    const std::optional<std::string> answer = standin_answer("gl_renderer_projective_supported");
    return answer && *answer == "1" ? 1 : 0;
}

void __wrap_gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                                s32 clut_x, s32 clut_y, int raw_texture, int semi_mode,
                                                int perspective)
{
    standin_record("gl_renderer_draw_projected_triangle",
                   standin_join({projected_vertex(v0), projected_vertex(v1), projected_vertex(v2), standin_hex(page),
                                 std::to_string(clut_x), std::to_string(clut_y), std::to_string(raw_texture),
                                 std::to_string(semi_mode), std::to_string(perspective)}));
}

} // extern "C"
