// What the machine calls of gl/: the OpenGL renderer's table and its extras of a triangle (wide
// triangle recovery, precise depth, mod texture banks, projected triangles).
#include "geometry/gte_hooks.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_hooks.h"
#include "host/host_wire_machine.h"

void gl_wire_machine(void)
{
    g_gpu_hooks.gl_backend_get = gl_backend_get;
    g_gpu_hooks.gl_renderer_note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery;
    g_gpu_hooks.gl_renderer_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
    g_gpu_hooks.gl_renderer_select_texture_bank = gl_renderer_select_texture_bank;
    g_gpu_hooks.gl_renderer_select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut;
    g_gte_hooks.gl_renderer_projective_supported = gl_renderer_projective_supported;
    g_gte_hooks.gl_renderer_draw_projected_triangle = gl_renderer_draw_projected_triangle;
}
