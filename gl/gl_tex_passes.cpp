// The passes of a textured draw. The PS1 draws a texel without its STP bit opaque even in a
// semi-transparent primitive, and sets the mask bit of every pixel an STP texel reaches, so each
// class draws its texels in the passes that give every one of them its blend and its stencil bit
// (stencil bit 0 mirrors the mask bit; the programs write alpha 1.0 for STP texels and mask-set).
#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batch_policy.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_core.h"
#include "gl/gl_coherence.h"
#include "gl/gl_tex_batch.h"
#include "gl/postfx.h"

namespace {

enum { kAllTexels = 0, kStp0Texels = 1, kStp1Texels = 2 };

void draw_texels(int count, int which)
{
    g_gl.Uniform1i(s_tex_u.semipass, which);
    g_gl.DrawArrays(GL_TRIANGLES, 0, count);
}

// Stencil for a pass without mask checking: every fragment passes and bit 0 becomes value.
void stencil_replace(int value)
{
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    g_gl.StencilFunc(GL_ALWAYS, value, 1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// Stencil for a pass with mask checking: only pixels whose bit 0 is clear, which it sets when
// invert is on.
void stencil_check(bool invert)
{
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    g_gl.StencilFunc(GL_EQUAL, 0, 1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, invert ? GL_INVERT : GL_KEEP);
}

void opaque_passes(int count, int mask_set, int mask_check, int primary)
{
    g_gl.Disable(GL_BLEND);
    if (!mask_check) {
        stencil_replace(mask_set);
        draw_texels(count, kAllTexels);
        // STP texels wrote mask bits that the stencil did not get.
        if (!mask_set && primary) s_stencil_valid = 0;
        return;
    }
    stencil_check(mask_set != 0);
    draw_texels(count, kAllTexels);
    // The stencil learns the bits the STP texels set.
    g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    stencil_check(true);
    draw_texels(count, kStp1Texels);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// One pass: the program gives every fragment its own destination factor (second output), 0 where
// it replaces the surface.
void mixed_pass(int count, int mask_set, int primary)
{
    g_gl.Enable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (mask_set) {
        stencil_replace(1);
    } else {
        g_gl.Disable(GL_STENCIL_TEST);
        if (primary) s_stencil_valid = 0;
    }
    draw_texels(count, kAllTexels);
}

void blended_passes(int count, int cls, int mask_set, int mask_check)
{
    g_gl.Disable(GL_BLEND);
    if (mask_check)
        stencil_check(mask_set != 0);
    else
        stencil_replace(mask_set);
    draw_texels(count, kStp0Texels);
    apply_psx_blend(cls);
    if (mask_check)
        stencil_check(true);
    else
        stencil_replace(1);
    draw_texels(count, kStp1Texels);
}

// Sets the blend, stencil and texel selection of the class's last colour pass again.
void last_colour_pass_state(int cls, int mask_set, int mask_check)
{
    if (cls == GL_BATCH_CLASS_OPAQUE) {
        g_gl.Disable(GL_BLEND);
        if (mask_check)
            stencil_check(mask_set != 0);
        else
            stencil_replace(mask_set);
        g_gl.Uniform1i(s_tex_u.semipass, kAllTexels);
    } else if (cls == GL_BATCH_CLASS_MIXED) {
        g_gl.Enable(GL_BLEND);
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (mask_set)
            stencil_replace(1);
        else
            g_gl.Disable(GL_STENCIL_TEST);
        g_gl.Uniform1i(s_tex_u.semipass, kAllTexels);
    } else {
        apply_psx_blend(cls);
        if (mask_check)
            stencil_check(true);
        else
            stencil_replace(1);
        g_gl.Uniform1i(s_tex_u.semipass, kStp1Texels);
    }
}

void mark_pass(int count, int reference, int mode)
{
    g_gl.StencilFunc(GL_ALWAYS, reference, 0xFF);
    g_gl.Uniform1i(s_tex_u.bcls, mode);
    g_gl.DrawArrays(GL_TRIANGLES, 0, count);
    if (reference & 2) mark_box_note_marks(count, 0);
}

// Stencil bit 1 marks what bloom may light: opaque primitives clear it under them (except where
// a semi-transparent STP texel keeps it), then 3D and additive texels set it. Window tiles (bloom
// mode -1) do not know the 3D flag, so they clear and mark.
void bloom_marks(int count, int cls, int bloom_mode)
{
    g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_gl.Disable(GL_BLEND);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(2);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (cls == GL_BATCH_CLASS_OPAQUE && bloom_mode != 1) {
        mark_pass(count, 0, 2);
        if (bloom_mode == -1) mark_pass(count, 2, 1);
    } else {
        mark_pass(count, 2, 1);
    }
    g_gl.Uniform1i(s_tex_u.bcls, 0);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

} // namespace

extern "C" {

void bind_textured_resources(GLuint vram, GLuint palette, GLuint hd)
{
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.BindTexture(GL_TEXTURE_2D, hd ? hd : s_up_tex);
    g_gl.ActiveTexture(GL_TEXTURE1);
    g_gl.BindTexture(GL_TEXTURE_2D, palette);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, vram);
    g_gl.Uniform1i(s_tex_u.vram, 0);
    g_gl.Uniform1i(s_tex_u.palette, 1);
    g_gl.Uniform1i(s_tex_u.hd_texture, 2);
}

void tex_draw_passes_ex(int count, int cls, int mask_set, int mask_check, int primary, int bloom_mode)
{
    g_gl.Uniform1i(s_tex_u.semimode, cls == GL_BATCH_CLASS_OPAQUE ? 0 : cls);
    if (cls == GL_BATCH_CLASS_OPAQUE)
        opaque_passes(count, mask_set, mask_check, primary);
    else if (cls == GL_BATCH_CLASS_MIXED)
        mixed_pass(count, mask_set, primary);
    else
        blended_passes(count, cls, mask_set, mask_check);
    if (!s_bcls_on || s_fg_drawing) return;
    bloom_marks(count, cls, bloom_mode);
    last_colour_pass_state(cls, mask_set, mask_check);
}

} // extern "C"
