// The colour targets of render passes (backups and journal copies), kept from pass to pass and
// remade only when their size changes, and the 1:1 copies between them and the VRAM surfaces.
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"

namespace {

// Creates and reuses the framebuffers that hold saved pictures, and copies rectangles between
// framebuffers. pass_make_color_fbo returns at once when the size already fits; otherwise it
// deletes the old objects, builds a texture, an optional depth-stencil renderbuffer and a
// framebuffer, then records the size only on success. pass_blit does the copying in either
// direction. Both read the current bindings from GL and put them back, so they can run in the
// middle of other drawing.
struct SavedBindings {
    GLint read_fb = 0, draw_fb = 0, texture = 0, renderbuffer = 0;
};

SavedBindings save_bindings()
{
    SavedBindings s;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    g_gl.GetIntegerv(GL_RENDERBUFFER_BINDING, &s.renderbuffer);
    return s;
}

void restore_bindings(const SavedBindings &s)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fb));
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fb));
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(s.renderbuffer));
}

void delete_target(GlPassTarget *t)
{
    // Names of 0 are skipped, so a half-built target can be deleted too. The reset below also
    // clears the size, which keeps a later request from matching a dead target.
    if (t->fbo) g_gl.DeleteFramebuffers(1, &t->fbo);
    if (t->tex) g_gl.DeleteTextures(1, &t->tex);
    if (t->rb) g_gl.DeleteRenderbuffers(1, &t->rb);
    *t = GlPassTarget{};
}

void specify_texture(GLuint tex, int w, int h, int raw)
{
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    // There is a single mip level, and integer textures cannot be filtered linearly, so GL's
    // default minifying filter would leave the texture incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (raw)
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    else
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
}

} // namespace

extern "C" {

int pass_make_color_fbo(GlPassTarget *target, int w, int h, int raw, int depth, GlPassBeginDiag *diag)
{
    // Only the size is compared, not raw or depth, so a given target must be requested with the
    // same format every time.
    if (target->fbo && target->w == static_cast<u32>(w) && target->h == static_cast<u32>(h)) return 1;
    // Older errors are drained here so that the drain after creation reports this creation alone.
    const GLenum before = gl_drain_errors();
    if (diag) diag->gl_error_before = static_cast<s32>(before);
    delete_target(target);
    ++s_pass_allocs;
    // Saved after the deletion: GL resets a binding to 0 when its bound object is deleted, so a
    // dead name is never bound again.
    const SavedBindings saved = save_bindings();
    g_gl.GenTextures(1, &target->tex);
    specify_texture(target->tex, w, h, raw);
    if (depth) {
        g_gl.GenRenderbuffers(1, &target->rb);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, target->rb);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    }
    const int complete = make_fbo(&target->fbo, target->tex, target->rb);
    const GLenum error = gl_drain_errors();
    restore_bindings(saved);
    if (diag) {
        diag->fbo_status = static_cast<s32>(s_last_fbo_status);
        diag->gl_error = static_cast<s32>(error);
    }
    if (!complete || error != GL_NO_ERROR) {
        // The objects stay in the target, but a 0 x 0 size makes the next request delete and
        // rebuild them.
        target->w = target->h = 0;
        return 0;
    }
    target->w = static_cast<u32>(w);
    target->h = static_cast<u32>(h);
    return 1;
}

void pass_blit(GLuint src_fbo, int sx, int sy, int w, int h, GLuint dst_fbo, int dx, int dy, GLbitfield mask)
{
    if (w <= 0 || h <= 0 || !src_fbo || !dst_fbo) return;
    // Primitives queued for the high-resolution window belong in the picture before it is copied.
    if (s_hiw && s_hq_n > 0) hiw_flush_queue();
    GLint read_fb = 0, draw_fb = 0;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    gl_bind_fb(GL_READ_FRAMEBUFFER, src_fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, dst_fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    // Integer colour and depth-stencil can be blitted with GL_NEAREST only, and one call serves
    // them all.
    g_gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fb));
}

} // extern "C"
