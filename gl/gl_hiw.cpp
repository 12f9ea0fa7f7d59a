// The high-resolution window's tiles: at most four ranges of VRAM columns kept at the output scale
// while VRAM stays at 1x, made and merged as displays are shown, and cleared with the fills that
// touch them.
#include "gl/gl_hiw.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_vram_ops.h"

// Live tiles fill the first s_hiw_n entries without gaps; the entries after them stay zeroed.
GlHiwTile s_hiw_t[GL_HIW_TILES];
s32 s_hiw_n = 0;
u64 s_hiw_grows = 0;
s32 s_hiw_refused_logged = 0;

namespace {

constexpr int kAlign = 64;

int out_scale() { return std::max(s_out_scale, 1); }

// Bit i of merge_mask stands for tile i, which the new tile will replace, so its bytes are left
// out.
u64 tiles_bytes_kept(unsigned merge_mask)
{
    u64 bytes = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(merge_mask & (1u << i))) bytes += hiw_tile_bytes(s_hiw_t[i].x0, s_hiw_t[i].x1);
    return bytes;
}

int tiles_kept(unsigned merge_mask)
{
    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(merge_mask & (1u << i))) ++kept;
    return kept;
}

// Judges the table as it will be after the merge: one entry must be left for the new tile, both of
// its sides must fit the GPU limit, and the bytes must fit the budget. A limit or budget of 0 is
// not enforced.
int tile_refused(int x0, int x1, unsigned merge_mask)
{
    const int s = out_scale();
    const int side = std::max((x1 - x0) * s, GL_VRAM_H * s);
    if (tiles_kept(merge_mask) > GL_HIW_TILES - 1) return 1;
    if (s_gl_max_dim > 0 && s_gl_max_dim < side) return 1;
    return s_vram_budget > 0 && hiw_tile_bytes(x0, x1) + tiles_bytes_kept(merge_mask) > s_vram_budget;
}

// The names are zeroed after deletion, so a second call on the same tile does nothing.
void delete_tile_objects(GlHiwTile *t)
{
    if (t->framebuffer) g_gl.DeleteFramebuffers(1, &t->framebuffer);
    if (t->texture) g_gl.DeleteTextures(1, &t->texture);
    if (t->renderbuffer) g_gl.DeleteRenderbuffers(1, &t->renderbuffer);
    t->framebuffer = t->texture = t->renderbuffer = 0;
}

int create_tile_objects(GlHiwTile *t, int w, int h)
{
    gl_drain_errors();
    return make_color_depth_target(w, h, &t->texture, &t->renderbuffer, &t->framebuffer);
}

// Both refusal messages share this flag, and hiw_forget_tiles leaves it set, so one line at most
// is printed.
void log_refusal_once(const char *line)
{
    if (s_hiw_refused_logged) return;
    s_hiw_refused_logged = 1;
    std::fputs(line, stdout);
}

// The 1x surface stretched over the whole tile, then every old tile's overlap at the high scale,
// so nothing already drawn at the output scale is lost.
void fill_tile(const GlHiwTile &t)
{
    const int s = out_scale();
    const int r = std::max(s_hr_scale, 1);
    // The scissor test also clips blits into the draw framebuffer, so it must be off for the whole
    // tile to be filled.
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, t.framebuffer);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    g_gl.BlitFramebuffer(t.x0 * r, 0, t.x1 * r, GL_VRAM_H * r, 0, 0, (t.x1 - t.x0) * s, GL_VRAM_H * s,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const GlHiwTile &old = s_hiw_t[i];
        const int a = std::max(old.x0, t.x0);
        const int b = std::min(old.x1, t.x1);
        if (a >= b) continue;
        gl_bind_fb(GL_READ_FRAMEBUFFER, old.framebuffer);
        // Each side is measured from its own tile's left edge: at 2x, an old tile [320,640) copied
        // into a new one [0,640) goes from columns 0..640 to 640..1280.
        g_gl.BlitFramebuffer((a - old.x0) * s, 0, (b - old.x0) * s, GL_VRAM_H * s, (a - t.x0) * s, 0,
                             (b - t.x0) * s, GL_VRAM_H * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// Kept tiles slide down in order and the new one goes last: with three tiles and mask 2, the first
// and third stay and the new tile becomes index 2.
void replace_merged(const GlHiwTile &made, unsigned merge_mask)
{
    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (merge_mask & (1u << i)) {
            delete_tile_objects(&s_hiw_t[i]);
            continue;
        }
        s_hiw_t[kept++] = s_hiw_t[i];
    }
    // Entries that slid down leave copies of their GL names behind; zeroing these keeps each name
    // in one entry.
    for (int i = kept; i < GL_HIW_TILES; ++i) s_hiw_t[i] = GlHiwTile{};
    s_hiw_t[kept] = made;
    s_hiw_n = kept + 1;
}

// The merges tried in turn: everything, then only the overlapping tiles (when some but not all
// overlap), then a tile of its own.
GlHiwTile *make_for_range(int d, int e)
{
    // l and h span the request and every tile, o and t only the request and the tiles it overlaps.
    // For a request of [320,640) beside [0,384) and [704,1024), the tries are [0,1024) replacing
    // both, [0,640) replacing the first, then [320,640) alone.
    int l = d, h = e, o = d, t = e;
    unsigned overlap = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        l = std::min(l, s_hiw_t[i].x0);
        h = std::max(h, s_hiw_t[i].x1);
        if (s_hiw_t[i].x0 < e && d < s_hiw_t[i].x1) {
            overlap |= 1u << i;
            o = std::min(o, s_hiw_t[i].x0);
            t = std::max(t, s_hiw_t[i].x1);
        }
    }
    const unsigned all = (1u << s_hiw_n) - 1u;
    if (GlHiwTile *made = hiw_alloc_tile(l, h, all)) return made;
    // When every tile overlaps, this range equals the one just refused, so it is not tried again.
    if (overlap && overlap != all)
        if (GlHiwTile *made = hiw_alloc_tile(o, t, overlap)) return made;
    return hiw_alloc_tile(d, e, 0);
}

} // namespace

extern "C" u64 hiw_tile_bytes(int x0, int x1)
{
    const u64 s = static_cast<u64>(out_scale());
    // Each VRAM column counts 4096 bytes at 1x and grows with the square of the scale: 320 columns
    // at 4x come to 20 MiB. An inverted range counts as 0.
    return static_cast<u64>(std::max(x1 - x0, 0)) * s * s * 4096u;
}

extern "C" GlHiwTile *hiw_alloc_tile(int x0, int x1, unsigned merge_mask)
{
    const int s = out_scale();
    const int w = (x1 - x0) * s;
    const int h = GL_VRAM_H * s;
    // The range check comes first, so the sizes below are positive when the objects are made.
    if (x1 <= x0 || tile_refused(x0, x1, merge_mask)) return nullptr;
    GlHiwTile made{x0, x1, 0, 0, 0};
    // The old tiles have not been touched yet, so a failure here leaves the table as it was.
    if (!create_tile_objects(&made, w, h)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "quillfern: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w,
                      h);
        log_refusal_once(line);
        return nullptr;
    }
    // Must run before replace_merged, which deletes the merged tiles this copies from.
    fill_tile(made);
    replace_merged(made, merge_mask);
    ++s_hiw_grows;
    // The pointer refers to a table entry, and a later allocation may move or replace tiles, so it
    // should not be kept across one.
    GlHiwTile *tile = &s_hiw_t[s_hiw_n - 1];
    // The fill copies colour only, so the new tile's stencil has to be rebuilt separately.
    rebuild_target_stencil_tiled(tile->framebuffer, w, h, 0, 0, w, h);
    const unsigned long long mib = static_cast<unsigned long long>(x1 - x0) * s * s / 256u;
    std::printf("quillfern: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, w,
                h, mib, s_hiw_n, s_hiw_n == 1 ? "" : "s");
    return tile;
}

extern "C" GlHiwTile *hiw_tile_containing(int x0, int x1)
{
    for (int i = 0; i < s_hiw_n; ++i)
        if (x0 >= s_hiw_t[i].x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
    return nullptr;
}

// Returns a tile covering the clamped column range, reusing one where possible, or null when the
// range is empty or no tile can be made.
extern "C" GlHiwTile *hiw_ensure(int x0, int x1)
{
    x0 = std::max(x0, 0);
    x1 = std::min(x1, GL_VRAM_W);
    if (x1 <= x0) return nullptr;
    // Queued draws are issued while the present tiles still exist, since the steps below may merge
    // or delete them.
    hiw_flush_queue();
    // Rounds outward to multiples of 64, so [100,420) becomes [64,448); d cannot round the wrong
    // way because x0 is no longer negative.
    const int d = x0 / kAlign * kAlign;
    const int e = (x1 + kAlign - 1) / kAlign * kAlign;
    if (s_hiw_n == 0) return hiw_alloc_tile(d, e, 0);
    // Tests the unrounded range, so a tile that already covers the display is used as it is.
    if (GlHiwTile *tile = hiw_tile_containing(x0, x1)) return tile;
    if (GlHiwTile *made = make_for_range(d, e)) return made;
    char line[256];
    std::snprintf(line, sizeof line,
                  "quillfern: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                  "%llu MiB budget); that display presents at 1x\n",
                  d, e, out_scale(), s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                  static_cast<unsigned long long>(s_vram_budget >> 20));
    log_refusal_once(line);
    return nullptr;
}

extern "C" void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b)
{
    if (s_hiw_n == 0 || w <= 0 || h <= 0) return;
    // Draws queued before the fill must land first, or they would later be drawn over it.
    hiw_flush_queue();
    const int s = out_scale();
    // Clears obey the colour and stencil write masks, so both are opened fully first.
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.ClearColor(r, g, b, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Enable(GL_SCISSOR_TEST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        const int a = std::max(x, t.x0);
        const int z = std::min(x + w, t.x1);
        if (a >= z) continue;
        gl_bind_fb(GL_FRAMEBUFFER, t.framebuffer);
        g_gl.Viewport(0, 0, (t.x1 - t.x0) * s, GL_VRAM_H * s);
        // Columns are taken relative to the tile, while rows are not, as a tile spans the full
        // VRAM height. A fill of x 300, width 100 on tile [320,640) at 2x clears from column 0
        // with a width of 160.
        g_gl.Scissor((a - t.x0) * s, y * s, (z - a) * s, h * s);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        mark_box_note_clear();
    }
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// Fits the largest num:den rectangle inside the window and only ever enlarges the size passed in.
// For 4:3 in 1920x1080 the full width would need 1440 rows, so the height limits it to 1440x1080,
// which replaces 640x480.
extern "C" void hiw_fit_capture_size(int win_w, int win_h, int num, int den, int *w, int *h)
{
    if (win_w <= 0 || win_h <= 0 || num <= 0 || den <= 0) return;
    long long fit_w = win_w;
    long long fit_h = static_cast<long long>(win_w) * den / num;
    if (fit_h > win_h) {
        fit_h = win_h;
        fit_w = static_cast<long long>(win_h) * num / den;
    }
    if (fit_w <= 0 || fit_h <= 0) return;
    // Areas are compared in 64 bits, and an equal or larger size already held is kept.
    if (fit_w * fit_h >= static_cast<long long>(*w) * *h) return;
    *w = static_cast<int>(fit_w);
    *h = static_cast<int>(fit_h);
}

extern "C" void hiw_capture_size(int w, int h, int force_43, int *out_w, int *out_h)
{
    *out_w = w;
    *out_h = h;
    if (!s_hiw || !s_win) return;
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSizeInPixels(s_win, &win_w, &win_h);
    hiw_fit_capture_size(win_w, win_h, force_43 ? 4 : s_aspect_num, force_43 ? 3 : s_aspect_den, out_w, out_h);
}

// Makes no GL call: the names are dropped without being deleted, so the caller must have released
// the objects or lost their context.
extern "C" void hiw_forget_tiles(void)
{
    for (GlHiwTile &t : s_hiw_t) t = GlHiwTile{};
    s_hiw_n = 0;
    s_hiw_grows = 0;
    s_hiw_last_x0 = s_hiw_last_x1 = 0;
    s_hq_n = 0;
    s_hq_vn = 0;
    s_hq_cmds = s_hq_flushes = 0;
}

// The three names are zeroed on entry and set only on success, so a caller that gets 0 has nothing
// to delete.
extern "C" int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    // Serves only as a holder for the three names, so the tile helpers can create and delete them;
    // it never enters the tile table.
    GlHiwTile made{};
    *tex = *rb = *fbo = 0;
    if (!create_tile_objects(&made, GL_VRAM_W * scale, GL_VRAM_H * scale)) return 0;
    gl_bind_fb(GL_FRAMEBUFFER, made.framebuffer);
    // A scissor or stencil mask left by earlier drawing would limit the clear and leave parts of
    // the new surface undefined.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(0);
    // The clear depth is never changed from its default of 1.
    g_gl.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    if (gl_drain_errors() != GL_NO_ERROR) {
        delete_tile_objects(&made);
        return 0;
    }
    *tex = made.texture;
    *rb = made.renderbuffer;
    *fbo = made.framebuffer;
    return 1;
}
