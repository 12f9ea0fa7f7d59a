// The VRAM surfaces, their framebuffers and the vertex arrays of the renderer: made at context
// set-up, grown on demand (the scratch textures) and forgotten with the context.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_stereo.h"
#include "gl/gl_openxr.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_wide.h"
#include "gl/gl_test_hooks.h"

// Defines the GL object names that the renderer's files share as globals, and makes them in
// groups. Each hi-res or native group checks GL's error state after allocating, because a refused
// size shows up there and not in a return value. The hi-res group retries at smaller scales until
// one fits, and scratch textures grow under the same name so framebuffers attached to them stay
// valid. The raw framebuffer needs the native textures first, and clearing the hi-res surface
// needs its framebuffer.
GLuint s_up_tex, s_raw_tex, s_raw_fbo, s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo;
// The size must match the texture's real storage, since stage_tex_grow decides from it whether to
// reallocate.
s32 s_scratch_w, s_scratch_h, s_scratch_refused_logged;
GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
s32 s_hiw_scratch_w, s_hiw_scratch_h, s_hiw_scratch_refused_logged;
GLuint s_present_tex;
s32 s_present_w, s_present_h;
GLuint s_interp_tex[2];
GLuint s_interp_fbo;
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;

namespace {

// Limits the first scratch allocation on each side: a 4096x2048 surface starts with a 2048x2048
// scratch texture.
constexpr int kScratchSideCap = 2048;
constexpr int kHiwScratchSide = 64;

// One float attribute inside an interleaved vertex: its shader location, its number of floats and
// its offset in bytes.
struct Attribute {
    GLuint index;
    GLint floats;
    int offset;
};

// The textured vertex: a_pos, a_uv, a_col, a_tpage, a_clut, a_depth, a_raw, a_limits, a_semi, a_q,
// a_twin, a_hd_source, a_hd_mode, a_filter.
constexpr Attribute kTexAttributes[] = {{0, 2, 0},   {1, 2, 8},   {2, 4, 16},  {3, 2, 32},  {4, 2, 40},
                                        {5, 1, 48},  {6, 1, 52},  {7, 4, 56},  {8, 1, 72},  {9, 1, 76},
                                        {10, 1, 80}, {11, 4, 84}, {12, 1, 100}, {13, 1, 104}};
// Two floats take bytes 0 to 7, so the four floats of location 1 start at 8.
constexpr Attribute kGeoAttributes[] = {{0, 2, 0}, {1, 4, 8}};
constexpr Attribute kBlitAttributes[] = {{0, 2, 0}};

// Acts on the texture bound to the active unit. Nearest filtering is required for the integer raw
// texture, which GL treats as incomplete with linear filters, and it works without mipmaps.
void nearest_clamp(void)
{
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A zero width or height gives a name with filters set but no storage, for textures sized later.
// Leaves unit 0 active with nothing bound; errors are left for the caller to collect.
GLuint new_texture(GLint internal_format, int w, int h, GLenum format, GLenum type)
{
    GLuint tex = 0;
    g_gl.GenTextures(1, &tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    nearest_clamp();
    if (w > 0 && h > 0) g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, type, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

void delete_texture(GLuint *tex)
{
    if (*tex) g_gl.DeleteTextures(1, tex);
    *tex = 0;
}

void delete_framebuffer(GLuint *fbo)
{
    if (*fbo) g_gl.DeleteFramebuffers(1, fbo);
    *fbo = 0;
}

// Zero names are skipped, so this also clears up after an attempt that stopped halfway.
void delete_hires_objects(void)
{
    delete_framebuffer(&s_hr_fbo);
    delete_framebuffer(&s_scratch_fbo);
    delete_texture(&s_hr_tex);
    delete_texture(&s_scratch_tex);
    if (s_hr_rb) g_gl.DeleteRenderbuffers(1, &s_hr_rb);
    s_hr_rb = 0;
}

// On failure the objects made so far stay in the globals, and the caller must delete them before
// another try.
bool try_alloc_hires(int scale)
{
    const int w = GL_VRAM_W * scale;
    const int h = GL_VRAM_H * scale;
    gl_drain_errors();
    s_hr_tex = new_rgba8(w, h);
    s_scratch_w = std::min(w, kScratchSideCap);
    s_scratch_h = std::min(h, kScratchSideCap);
    s_scratch_tex = new_rgba8(s_scratch_w, s_scratch_h);
    g_gl.GenRenderbuffers(1, &s_hr_rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // GL may hand out the name of a deleted renderbuffer again, so anything kept under this name
    // must not carry over to the new storage.
    mark_box_forget(s_hr_rb);
    // Storage errors are looked at before any framebuffer is built on them. The test hook can fail
    // a chosen scale to exercise the retry.
    if (gl_drain_errors() != GL_NO_ERROR || gl_test_hires_faulted(scale)) return false;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) || !make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return false;
    return gl_drain_errors() == GL_NO_ERROR;
}

// The buffer must be bound before the pointers are set, because each VertexAttribPointer call
// records the buffer bound at that moment in the vertex array. No vertex storage is allocated
// here.
void attributes(GLuint *vao, GLuint *vbo, const Attribute *list, int count, int stride)
{
    g_gl.GenVertexArrays(1, vao);
    g_gl.BindVertexArray(*vao);
    g_gl.GenBuffers(1, vbo);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, *vbo);
    for (int i = 0; i < count; ++i) {
        const Attribute &a = list[i];
        // With a buffer bound, GL reads the pointer argument as a byte offset, hence the cast.
        g_gl.VertexAttribPointer(a.index, a.floats, GL_FLOAT, GL_FALSE, stride,
                                 reinterpret_cast<const void *>(static_cast<uintptr_t>(a.offset)));
        g_gl.EnableVertexAttribArray(a.index);
    }
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace

extern "C" {

GLuint new_rgba8(int w, int h) { return new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE); }

// Leaves framebuffer 0 bound. When incomplete it returns 0 but keeps the new name in *fbo, so the
// caller has to delete it.
int make_fbo(GLuint *fbo, GLuint tex, GLuint rb)
{
    g_gl.GenFramebuffers(1, fbo);
    gl_bind_fb(GL_FRAMEBUFFER, *fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    s_last_fbo_status = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("quillfern: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
    return 0;
}

// Gives either all three objects or three zeros. *fbo must hold zero on entry: if the storage
// fails, make_fbo is not reached and the clean-up deletes whatever name is there.
int make_color_depth_target(int w, int h, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    g_gl.GenTextures(1, tex);
    g_gl.BindTexture(GL_TEXTURE_2D, *tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.GenRenderbuffers(1, rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, *rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    mark_box_forget(*rb);
    if (gl_drain_errors() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb)) return 1;
    if (*fbo) g_gl.DeleteFramebuffers(1, fbo);
    if (*tex) g_gl.DeleteTextures(1, tex);
    if (*rb) g_gl.DeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    return 0;
}

// Grows each side separately and never shrinks: 2048x512 asked for 1024x1024 becomes 2048x1024.
// Growing discards the contents, while a texture that is already large enough is not touched.
int stage_tex_grow(GLuint tex, s32 *w, s32 *h, int need_w, int need_h, const char *label, s32 *refused_logged)
{
    if (*w >= need_w && *h >= need_h) return 1;
    const int old_w = *w;
    const int old_h = *h;
    const int new_w = std::max(old_w, need_w);
    const int new_h = std::max(old_h, need_h);
    // A limit of 0 means none is known, and GL's own error then decides.
    if (new_w > 0 && new_h > 0 && (s_gl_max_dim == 0 || std::max(new_w, new_h) <= s_gl_max_dim)) {
        gl_drain_errors();
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, new_w, new_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        const bool grown = gl_drain_errors() == GL_NO_ERROR;
        // After a failed reallocation the old storage cannot be relied on, so it is made again at
        // the old size to match *w and *h, which stay unchanged.
        if (!grown && old_w > 0 && old_h > 0) {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, old_w, old_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gl_drain_errors();
        }
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        if (grown) {
            *w = new_w;
            *h = new_h;
            return 1;
        }
    }
    // The caller's flag keeps a request repeated on each draw from filling the log.
    if (!*refused_logged)
        std::printf("quillfern: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, new_w, new_h, s_gl_max_dim,
                    old_w, old_h);
    *refused_logged = 1;
    return 0;
}

void gl_set_enabled(GLenum cap, int on)
{
    if (on)
        g_gl.Enable(cap);
    else
        g_gl.Disable(cap);
}

// Empties the error queue and returns the oldest entry: INVALID_ENUM followed by OUT_OF_MEMORY
// gives INVALID_ENUM. Callers run it once before their work, to drop old errors, and once after,
// to judge it.
GLenum gl_drain_errors(void)
{
    GLenum first = GL_NO_ERROR;
    // A lost context reports errors for ever; a bounded loop cannot hang on it.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = g_gl.GetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

// Starting at scale 4 this tries 4, 3, 2 and 1, deleting the partial objects after each failure,
// and returns 0 only when scale 1 fails too.
int gl_surfaces_alloc_hires(void)
{
    for (;;) {
        const int scale = s_hr_scale;
        if (try_alloc_hires(scale)) {
            s_hr_alloc = scale;
            return 1;
        }
        delete_hires_objects();
        s_scratch_w = s_scratch_h = 0;
        s_hr_alloc = 0;
        if (scale <= 1) return 0;
        std::printf("quillfern: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", GL_VRAM_W * scale,
                    GL_VRAM_H * scale, scale, scale - 1);
        ++s_scale_alloc_retries;
        // The output scale is lowered together with the surface scale, and the next round reads
        // the new value.
        s_hr_scale = s_out_scale = scale - 1;
    }
}

int gl_surfaces_create_native(void)
{
    gl_drain_errors();
    s_up_tex = new_rgba8(GL_VRAM_W, GL_VRAM_H);
    // An integer format keeps the 16-bit words exact, without conversion to float; uploads to it
    // must use GL_RED_INTEGER.
    s_raw_tex = new_texture(GL_R16UI, GL_VRAM_W, GL_VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // One u32 serves both uploads below: four bytes for the RGBA8 texel, two for the 16-bit one.
    const u32 zero_texel = 0;
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_texel);
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_texel);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // A driver may put off real allocation until first use. Writing a texel and waiting gives a
    // failure the chance to reach the error check below.
    g_gl.Finish();
    return s_up_tex && s_raw_tex && gl_drain_errors() == GL_NO_ERROR;
}

// Call after gl_surfaces_create_native, since it attaches s_raw_tex.
int gl_surfaces_create_raw_fbo(void) { return make_fbo(&s_raw_fbo, s_raw_tex, 0); }

// Reports no result: on failure the names and the size are zero, which is how others can tell that
// this scratch is absent.
void gl_surfaces_create_hiw_scratch(void)
{
    s_hiw_scratch_tex = new_rgba8(kHiwScratchSide, kHiwScratchSide);
    s_hiw_scratch_w = s_hiw_scratch_h = kHiwScratchSide;
    if (make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) return;
    delete_framebuffer(&s_hiw_scratch_fbo);
    delete_texture(&s_hiw_scratch_tex);
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

// These textures start without storage, in line with s_present_w and s_present_h at zero.
void gl_surfaces_create_present(void)
{
    s_present_tex = new_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    g_gl.GenVertexArrays(1, &s_present_vao);
    for (GLuint &tex : s_interp_tex) tex = new_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
}

void gl_surfaces_create_vertex_arrays(void)
{
    attributes(&s_geo_vao, &s_geo_vbo, kGeoAttributes, 2, GL_GEO_VERTEX_BYTES);
    // The count must follow the table. Its entries lie back to back and the last ends at 104 + 4 =
    // 108 bytes, which the stride has to cover.
    attributes(&s_tex_vao, &s_tex_vbo, kTexAttributes, 14, GL_TEX_VERTEX_BYTES);
    attributes(&s_blit_vao, &s_blit_vbo, kBlitAttributes, 1, GL_BLIT_VERTEX_BYTES);
    // A core profile refuses draws without a bound vertex array, even when the shader reads no
    // attributes.
    g_gl.GenVertexArrays(1, &s_empty_vao);
}

void gl_surfaces_clear_hires(void)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    // Clear obeys the scissor box, the colour mask and the stencil mask, so each is opened first
    // or parts would keep old contents. They are not put back afterwards.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// Names are zeroed and not deleted: they died with their context, and in a new one the same
// numbers could belong to other objects. Modules with objects of their own are told to drop theirs
// too.
void gl_core_forget_objects(void)
{
    wide_forget_objects();
    hiw_forget_tiles();
    s_up_tex = s_raw_tex = s_raw_fbo = s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_present_tex = 0;
    s_present_w = s_present_h = 0;
    for (GLuint &tex : s_interp_tex) tex = 0;
    s_interp_fbo = 0;
    pass_gen_forget_textures();
    pass_txn_forget_objects();
    stereo_forget_objects();
    openxr_forget_objects();
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    // Programs belong to the context as well; zero keeps a stale program name from being used in
    // the next one.
    s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_present_prog = s_interp_prog = 0;
}

} // extern "C"
