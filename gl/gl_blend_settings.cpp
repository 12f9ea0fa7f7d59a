/*
 * Keeps the colour settings and carries each change into the programs s_geo_prog and s_tex_prog. A
 * setter called without a GL context just stores its value; with one it first draws the queued
 * work, then stores the value and runs the matching applier. The appliers look uniform locations
 * up on demand and put back the program that was current. Those cached locations belong to one set
 * of programs, so after a rebuild blend_settings_forget_locations has to run before the next
 * applier. apply_psx_blend reads the accurate setting afresh at each call.
 */
#include "gl/gl_blend_settings.h"

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gpu_gl_renderer.h"

s32 s_accurate_blend = 1;
s32 s_dither_mode = 1;
s32 s_tex_lod = 0;
s32 s_tex_aniso = 1;
s32 s_stencil_valid = 1;
GLint s_uAccurate = -1, s_geo_uAccurate = -1, s_geo_uDither = -1, s_tex_uDither = -1, s_uAniso = -1;

namespace {

// Uniform1i acts on the current program, so this one is made current and the caller has to restore
// the old one. A program that is 0 or lacks the uniform is skipped.
void set_int(GLuint program, GLint *location, const char *name, int value)
{
    if (!program) return;
    if (*location < 0) *location = g_gl.GetUniformLocation(program, name);
    if (*location < 0) return;
    g_gl.UseProgram(program);
    g_gl.Uniform1i(*location, value);
}

GLuint current_program(void)
{
    GLint program = 0;
    g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    return static_cast<GLuint>(program);
}

} // namespace

extern "C" {

void blend_settings_forget_locations(void)
{
    s_uAccurate = s_geo_uAccurate = s_geo_uDither = s_tex_uDither = s_uAniso = -1;
}

void dither_apply_uniforms(void)
{
    const GLuint was = current_program();
    set_int(s_geo_prog, &s_geo_uDither, "u_dither", s_dither_mode);
    set_int(s_tex_prog, &s_tex_uDither, "u_dither", s_dither_mode);
    g_gl.UseProgram(was);
}

void accurate_apply_uniforms(void)
{
    const GLuint was = current_program();
    set_int(s_tex_prog, &s_uAccurate, "u_accurate", s_accurate_blend);
    set_int(s_geo_prog, &s_geo_uAccurate, "u_accurate", s_accurate_blend);
    g_gl.UseProgram(was);
}

void lod_apply_uniforms(void)
{
    const GLuint was = current_program();
    set_int(s_tex_prog, &s_uAniso, "u_aniso", s_tex_aniso);
    g_gl.UseProgram(was);
}

} // extern "C"

namespace {

// The wide queue and both batches hold work drawn under the old setting.
void flush_before_setting(void)
{
    flush_pending_batches();
    hiw_flush_queue();
}

} // namespace

extern "C" {

void apply_psx_blend(int mode)
{
    // The accurate constants are slightly larger: 128/255 is about 0.502 and 64/255 about 0.251.
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
    const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    g_gl.Enable(GL_BLEND);
    switch (mode & 3) {
    case 0:
        g_gl.BlendColor(half, half, half, half);
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        // Reverse subtract yields destination minus source, B - F. Alpha keeps the add equation,
        // so ONE, ZERO still passes the source alpha through.
        g_gl.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        g_gl.BlendColor(quarter, quarter, quarter, quarter);
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void gl_renderer_set_dithering(int mode)
{
    gl_rt_take("dithering");
    // Values other than 1 and 2 mean off, so 3 and -1 both become 0. An unchanged value returns
    // before the flush and splits no batch.
    const int value = mode == 1 || mode == 2 ? mode : 0;
    if (value == s_dither_mode) return;
    if (!s_ctx) {
        s_dither_mode = value;
        return;
    }
    flush_before_setting();
    s_dither_mode = value;
    dither_apply_uniforms();
}

int gl_renderer_dithering(void) { return s_dither_mode; }

void gl_renderer_set_accurate_blending(int on)
{
    gl_rt_take("accurate_blending");
    if (!s_ctx) {
        s_accurate_blend = on ? 1 : 0;
        return;
    }
    flush_before_setting();
    s_accurate_blend = on ? 1 : 0;
    accurate_apply_uniforms();
}

int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

void gl_renderer_set_texture_lod(int on, int anisotropy)
{
    gl_rt_take("texture_lod");
    if (s_ctx) flush_before_setting();
    // Clamped to 1..16: 0 becomes 1 and 32 becomes 16.
    s_tex_aniso = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
    s_tex_lod = on ? 1 : 0;
    if (s_ctx) lod_apply_uniforms();
}

int gl_renderer_texture_lod(void) { return s_tex_lod; }
int gl_renderer_anisotropy(void) { return s_tex_aniso; }

} // extern "C"
