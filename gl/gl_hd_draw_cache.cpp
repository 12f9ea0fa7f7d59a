// The HD draw cache on the GL side: how a replacement image becomes a mipmapped texture on unit 2,
// and the renderer's entry points for clearing the cache and asking about residency.
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_core.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hiw.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_texture_banks.h"
#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

constexpr GLenum kMaxAnisotropy = 0x84FE; // GL_TEXTURE_MAX_ANISOTROPY(_EXT)

u32 make_hd_texture(const GpuHdTextureImage *image)
{
    // Errors left by earlier calls are drained first, so the check after the upload judges only
    // this texture.
    gl_drain_errors();
    GLuint tex = 0;
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (s_tex_aniso > 1) {
        g_gl.TexParameteri(GL_TEXTURE_2D, kMaxAnisotropy, s_tex_aniso);
        gl_drain_errors(); // a driver without anisotropic filtering still takes the image
    }
    // The unpack row length is context state that other uploads share, so it is saved and put
    // back. 0 means rows as long as the image is wide, which matches the packed stride the cache
    // demands.
    GLint row_length = 0;
    g_gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    image->pixels);
    g_gl.GenerateMipmap(GL_TEXTURE_2D);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    // On an error the name is deleted and 0 tells the cache to store nothing; unit 0 becomes
    // active again either way.
    const GLenum error = gl_drain_errors();
    g_gl.ActiveTexture(GL_TEXTURE0);
    if (error == GL_NO_ERROR) return tex;
    g_gl.DeleteTextures(1, &tex);
    return 0;
}

void drop_hd_texture(u32 tex)
{
    const GLuint name = tex;
    if (s_ctx) g_gl.DeleteTextures(1, &name);
}

void flush_users(void)
{
    if (!s_ctx) return;
    flush_pending_batches();
    hiw_flush_queue();
}

void note_cache(int evicted) { gpu_hd_textures_note_gl_cache(evicted); }

} // namespace

GLuint hd_draw_cache_texture(struct GpuHdTextureImage *image)
{
    // The initialisers follow the member order of HdCacheOps, so a reordering there must be
    // matched here.
    const HdCacheOps ops{make_hd_texture, drop_hd_texture, flush_users, note_cache, s_gl_max_dim};
    return hd_cache_texture(image, &ops);
}

void gl_renderer_clear_hd_texture_cache(void)
{
    gl_rt_take("clear_hd_texture_cache");
    // Queued draws may still sample these textures, so they are issued before the deletion.
    flush_users();
    hd_cache_clear(drop_hd_texture);
    // Reset because a name kept from before may now be deleted, and GL may give the same number to
    // a new texture.
    s_tb_hd_tex = 0;
}

int gl_renderer_hd_texture_cached(u64 key, u64 generation, s32 *width, s32 *height)
{
    return hd_cache_lookup_size(key, generation, width, height);
}

// Unlike gl_renderer_clear_hd_texture_cache this flushes nothing, so draws still queued with a
// cached texture must be dealt with before the call.
void hd_draw_cache_release(void)
{
    hd_cache_clear(drop_hd_texture);
    s_tb_hd_tex = 0;
}
