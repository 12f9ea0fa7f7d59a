// Mod texture banks on the GL side: each bank's 16-bit words become an R16UI texture on its first
// selection and stay until the mod runtime forgets the bank's range.
#include "gl/gl_texture_banks.h"

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_tex_batch.h"
#include "gl/gpu_gl_renderer.h"
#include "host/session_services.h"
#include "mods/mod_texture_banks.h"
#include "netplay/mod_netplay.h"

// Selecting a bank writes this pair, and textured draws read it. A nonzero texture takes the place
// of VRAM as the texel source, forces nearest sampling and enters the batch key, so a change of
// bank breaks the pending batch.
GLuint s_selected_bank_tex = 0;
s32 s_selected_bank_live_clut = 0;

namespace {

constexpr u32 kBanks = 65536;
// Indexed by bank number, so a u16 index is always in range. A failed upload also leaves 0 here,
// and the next selection of that bank tries again.
GLuint s_bank_tex[kBanks]; // 0: not made yet; entry 0 is never used

// While s_cpu_auth_dual is set, banks stay usable only in an active netplay session that requires
// them.
bool banks_usable()
{
    if (!s_raster_ok || s_hd_native_authority) return false;
    return !s_cpu_auth_dual || (psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks());
}

// The words come from a mod: sizes the GPU cannot take, or that do not fit in memory, are refused.
bool bank_size_ok(s32 width, u32 height)
{
    if (width <= 0 || height == 0) return false;
    if (height > 0x7FFFFFFFu) return false;
    const u64 w = static_cast<u64>(width);
    const u64 h = height;
    if (s_gl_max_dim <= 0 || w > static_cast<u64>(s_gl_max_dim) || h > static_cast<u64>(s_gl_max_dim)) return false;
    // A texel takes two bytes, so halving the 64-bit maximum keeps the byte count representable.
    return w * h <= ~0ull / 2;
}

// Leaves unit 0 active with its 2D binding changed, so a draw must bind its own textures
// afterwards.
GLuint upload_bank(const u16 *words, s32 width, u32 height)
{
    // Discards older errors, so the check after the upload reports only what happened here.
    gl_drain_errors();
    GLint alignment = 4, row_length = 0;
    g_gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    g_gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    GLuint tex = 0;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    // Integer textures cannot be filtered linearly; anything but nearest would leave this one
    // incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The words are tightly packed. With an alignment of 4, a row of 3 texels (6 bytes) would be
    // read as 8 and skew every later row.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, width, static_cast<GLsizei>(height), 0, GL_RED_INTEGER,
                    GL_UNSIGNED_SHORT, words);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    if (gl_drain_errors() == GL_NO_ERROR) return tex;
    g_gl.DeleteTextures(1, &tex);
    return 0;
}

GLuint bank_texture(u16 bank)
{
    if (s_bank_tex[bank]) return s_bank_tex[bank];
    s32 width = 0;
    u32 height = 0;
    const u16 *words = mod_texture_bank_pixels(bank, &width, &height);
    if (!words || !bank_size_ok(width, height)) return 0;
    s_bank_tex[bank] = upload_bank(words, width, height);
    return s_bank_tex[bank];
}

// Returns 1 for bank 0 too, since going back to VRAM cannot fail.
int select_bank(u16 bank)
{
    s_selected_bank_live_clut = 0;
    if (bank == 0) {
        texture_bank_clear_selection();
        return 1;
    }
    const GLuint tex = banks_usable() ? bank_texture(bank) : 0;
    // A bank that cannot be had leaves nothing selected: the primitive samples VRAM.
    s_selected_bank_tex = tex;
    return tex ? 1 : 0;
}

} // namespace

extern "C" void texture_bank_clear_selection(void)
{
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}

int gl_renderer_texture_banks_supported(void) { return banks_usable() ? 1 : 0; }

int psx_mod_texture_banks_supported(void)
{
    return gr_backend() == GR_OPENGL && gl_renderer_texture_banks_supported() ? 1 : 0;
}

int gl_renderer_select_texture_bank(u16 bank)
{
    gl_rt_take("select_texture_bank");
    return select_bank(bank);
}

int gl_renderer_select_texture_bank_live_clut(u16 bank)
{
    gl_rt_take("select_texture_bank_live_clut");
    const int selected = select_bank(bank);
    // Must follow select_bank, which clears the flag.
    s_selected_bank_live_clut = selected && bank != 0 ? 1 : 0;
    return selected;
}

void gl_renderer_forget_texture_bank_range(u32 first, u32 count)
{
    // The sum is taken in 64 bits because 0xFFFFFFFF + 1 would wrap to 0 and pass. A range that
    // overruns is refused whole, not clipped: 65535 with count 2 gives 65537.
    if (first == 0 || count == 0 || static_cast<u64>(first) + count > kBanks) return;
    gl_rt_take("forget_texture_bank_range");
    if (s_ctx) {
        // The pending batches and the window queue may still sample these textures.
        flush_pending_batches();
        hiw_flush_queue();
    }
    for (u32 bank = first; bank < first + count; ++bank) {
        GLuint tex = s_bank_tex[bank];
        if (!tex) continue;
        if (s_selected_bank_tex == tex) texture_bank_clear_selection();
        // GL may reuse a deleted name, so a key that kept it could match a different bank's
        // texture.
        if (s_tb_bank_tex == tex) {
            s_tb_bank_tex = 0;
            s_tb_bank_live_clut = 0;
        }
        if (s_ctx) g_gl.DeleteTextures(1, &tex);
        s_bank_tex[bank] = 0;
    }
}

void gl_texture_banks_release(void)
{
    texture_bank_clear_selection();
    s_tb_bank_tex = 0;
    s_tb_bank_live_clut = 0;
    for (GLuint &tex : s_bank_tex) {
        // Without a context the names are only dropped from the table.
        if (tex && s_ctx) g_gl.DeleteTextures(1, &tex);
        tex = 0;
    }
}
