#include "gl/gl_blend_settings.h"

#include "gl/gl_api.h"
#include "gl/gl_core.h"

s32 s_accurate_blend = 1;
s32 s_dither_mode = 1;
s32 s_tex_lod = 0;
s32 s_tex_aniso = 1;
s32 s_stencil_valid = 1;
GLint s_uAccurate = -1, s_geo_uAccurate = -1, s_geo_uDither = -1, s_tex_uDither = -1, s_uAniso = -1;

namespace {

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
