// Drawing a picture into the window with the present program: one attribute-less triangle over the
// viewport, the source rectangle chosen through u_uv_rect, and the filter, scanline and gamma
// uniforms of the picture.
#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "host/sdl_facade_video.h"

namespace {

// Sent as s_present_uSharp when present_area_mode holds; 0 there leaves the picture unfiltered by
// the program.
constexpr int kSharpArea = 3;

// A negative location means the linked program has no such active uniform, so the call is left
// out. The program must already be in use, as glUniform acts on the current one.
void set_int(GLint location, int value)
{
    if (location >= 0) g_gl.Uniform1i(location, value);
}

void set_float(GLint location, float value)
{
    if (location >= 0) g_gl.Uniform1f(location, value);
}

void set_vec2(GLint location, float a, float b)
{
    if (location >= 0) g_gl.Uniform2f(location, a, b);
}

void set_filter(GLenum filter)
{
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
}

// Ends by unbinding the vertex array and the program, so a caller binds the program and sets every
// uniform before this, and again for the next picture.
void draw_triangle(void)
{
    g_gl.BindVertexArray(s_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
}

} // namespace

extern "C" {

void present_window_size(int *w, int *h)
{
    *w = *h = 0;
    psx_sdl_window_size_in_pixels(s_win, w, h);
}

void present_clear_window(int win_w, int win_h)
{
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    // A clear obeys the scissor box and the colour mask, though not the viewport, so this state
    // has to come first for the whole window to turn black.
    present_plain_state();
    g_gl.Viewport(0, 0, win_w, win_h);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Sets uniforms of whichever program is in use. A zero line count switches the effect off, and the
// scale is window pixels per source line: 240 lines shown 720 pixels high give 3.
void present_set_scanline(GLint on_loc, GLint strength_loc, GLint lines_loc, GLint scale_loc, int src_lines,
                          int vp_h, float lines)
{
    if (on_loc < 0) return;
    if (!s_scanline_on || lines <= 0.0f || src_lines <= 0 || vp_h <= 0) {
        g_gl.Uniform1i(on_loc, 0);
        return;
    }
    g_gl.Uniform1i(on_loc, 1);
    set_float(strength_loc, s_scanline_strength);
    set_float(lines_loc, lines);
    set_float(scale_loc, static_cast<float>(vp_h) / static_cast<float>(src_lines));
}

// The sharp scale is window pixels per texel on each axis, so a 320-wide texture in a 960-wide
// viewport gives 3. The size checks also keep the divisions from a zero divisor.
void present_set_sharp(int mode, int tex_w, int tex_h, int vp_w, int vp_h)
{
    if (mode < 1 || tex_w < 1 || tex_h < 1) {
        set_int(s_present_uSharp, 0);
        return;
    }
    set_int(s_present_uSharp, mode);
    set_vec2(s_present_uTexSize, static_cast<float>(tex_w), static_cast<float>(tex_h));
    set_vec2(s_present_uSharpScale, static_cast<float>(vp_w) / static_cast<float>(tex_w),
             static_cast<float>(vp_h) / static_cast<float>(tex_h));
}

void present_plain_state(void)
{
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void present_target_quad(GLuint tex, int src_x, int src_y, int src_w, int src_h, int smooth, float tex_w, float tex_h,
                         int vp_x, int vp_y, int vp_w, int vp_h, int vram_rows, int with_gamma, int scale)
{
    const bool area = present_area_mode(scale, src_w, src_h, vp_w, vp_h) != 0;
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    present_plain_state();
    g_gl.Viewport(vp_x, vp_y, vp_w, vp_h);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    // Area resolving needs linear sampling even when the caller asked for an unsmoothed picture.
    set_filter(smooth || area ? GL_LINEAR : GL_NEAREST);
    g_gl.UseProgram(s_present_prog);
    set_int(s_present_uTex, 0);
    set_float(s_present_uGamma, with_gamma ? s_present_gamma : 1.0f);
    // Uniform values stay in the program between draws, so a stage this picture does not use is
    // switched off explicitly.
    set_int(s_present_uChroma, 0);
    const float fs = static_cast<float>(scale);
    if (area) {
        set_int(s_present_uSharp, kSharpArea);
        set_vec2(s_present_uTexSize, tex_w * fs, tex_h * fs);
        // Window pixels per texel of the enlarged source, below 1 when minifying: 320 units at
        // scale 4 are 1280 texels, which in a 640-pixel viewport give 0.5.
        set_vec2(s_present_uSharpScale, static_cast<float>(vp_w) / (static_cast<float>(src_w) * fs),
                 static_cast<float>(vp_h) / (static_cast<float>(src_h) * fs));
    } else {
        set_int(s_present_uSharp, 0);
    }
    // GL images pass zero lines, which turns scanlines off for them.
    present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                         vram_rows ? src_h : 0, vp_h, vram_rows ? tex_h : 0.0f);
    // Pulls each edge in by half a texel, so that linear filtering does not blend in what lies
    // beside the rectangle. At scale 4 that is 0.125 native units; at scale 1, x 0 and width 320
    // sample from 0.5 to 319.5.
    const float e = scale > 1 ? 0.5f / fs : 0.5f;
    const float left = (static_cast<float>(src_x) + e) / tex_w;
    const float right = (static_cast<float>(src_x + src_w) - e) / tex_w;
    const float top = (static_cast<float>(src_y) + e) / tex_h;
    const float bottom = (static_cast<float>(src_y + src_h) - e) / tex_h;
    if (s_present_uUvRect >= 0) {
        // GL images have row 0 at the bottom, so top and bottom trade places to keep the picture
        // upright.
        if (vram_rows)
            g_gl.Uniform4f(s_present_uUvRect, left, top, right, bottom);
        else
            g_gl.Uniform4f(s_present_uUvRect, left, bottom, right, top);
    }
    draw_triangle();
}

// Sets each optional stage to neutral, since values from an earlier picture would persist in the
// program. The texture's filter parameters are left as they are.
void present_plain_image(GLuint tex, int vp_x, int vp_y, int vp_w, int vp_h)
{
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    present_plain_state();
    g_gl.Viewport(vp_x, vp_y, vp_w, vp_h);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.UseProgram(s_present_prog);
    set_int(s_present_uTex, 0);
    set_float(s_present_uGamma, 1.0f);
    set_int(s_present_uSharp, 0);
    set_int(s_present_uChroma, 0);
    set_int(s_present_uScanline, 0);
    if (s_present_uUvRect >= 0) g_gl.Uniform4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    draw_triangle();
}

void present_bezel(int win_w, int win_h) { present_plain_image(s_bezel_tex, 0, 0, win_w, win_h); }

} // extern "C"
