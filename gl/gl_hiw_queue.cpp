// The wide queue: flushed batches kept with their vertices and the state they were drawn under, so
// that they can be drawn again, many at a time, into the high-resolution window's tiles (each tile
// bound once per drain, each entry scissored to its overlap) and into the wide surfaces.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"

// Batches are recorded once and replayed later for several targets. hiw_enqueue copies the
// vertices into a growing store and notes the current draw area, mask check and depth mode in an
// entry; its callers then fill in the remaining fields. hiw_flush_queue replays the entries into
// each tile, then hiw_flush_tail replays those with a wide target and sets both counts to zero.
// Entries refer to vertices by index rather than pointer, so the store may move when it grows.
// Capacity outlives a flush and goes only in hiw_queue_release.
GlHqEntry *s_hq = nullptr;
s32 s_hq_n = 0;
s32 s_hq_cap = 0;
u32 *s_hq_v = nullptr;
u64 s_hq_vn = 0;
u64 s_hq_vcap = 0;
u64 s_hq_cmds = 0;
u64 s_hq_flushes = 0;
u64 s_hq_allocs = 0;
s32 s_hq_depth_cur = 0;
s32 s_hiw_last_x0 = 0;
s32 s_hiw_last_x1 = 0;

namespace {

// Size of an untextured vertex in store units; upload_entry is later given the same size in bytes,
// so the two must agree.
constexpr int kGeoUnits = GL_GEO_VERTEX_BYTES / 4;

// At least 1, so an unset scale still yields usable viewports and scissors.
int out_scale() { return std::max(s_out_scale, 1); }

// Makes room for one more entry by doubling: 256, 512, 1024 and so on. The global pointer changes
// only after realloc succeeds, so on failure the old array and its entries stay valid.
bool grow_entries()
{
    if (s_hq_n < s_hq_cap) return true;
    if (gl_test_queue_growth_faulted()) return false;
    const s32 cap = s_hq_cap ? s_hq_cap * 2 : GL_HQ_FIRST_ENTRIES;
    void *grown = std::realloc(s_hq, static_cast<size_t>(cap) * sizeof(GlHqEntry));
    if (!grown) return false;
    ++s_hq_allocs;
    s_hq = static_cast<GlHqEntry *>(grown);
    s_hq_cap = cap;
    return true;
}

// Doubles until the request fits. With 60000 of 65536 units used and 80000 more wanted, 140000 are
// needed, so the capacity passes 131072 and stops at 262144.
bool grow_store(u64 units)
{
    if (s_hq_vn + units <= s_hq_vcap) return true;
    if (gl_test_queue_growth_faulted()) return false;
    u64 cap = s_hq_vcap ? s_hq_vcap : GL_HQ_FIRST_UNITS;
    while (cap < s_hq_vn + units) cap *= 2;
    void *grown = std::realloc(s_hq_v, static_cast<size_t>(cap) * sizeof(u32));
    if (!grown) return false;
    ++s_hq_allocs;
    s_hq_v = static_cast<u32 *>(grown);
    s_hq_vcap = cap;
    return true;
}

// The corners are inclusive, so equal corners still mean one pixel, not an empty area.
bool area_empty() { return s_area_x2 < s_area_x1 || s_area_y2 < s_area_y1; }

// Uniforms belong to the program in use, so each program is made current before its own are set.
// The textured program is left current.
void set_window_uniforms(float shift, float xoff, float xhalf)
{
    g_gl.UseProgram(s_geo_prog);
    g_gl.Uniform1f(s_geo_u.shift, shift);
    g_gl.Uniform1f(s_geo_u.xoff, xoff);
    g_gl.Uniform1f(s_geo_u.xhalf, xhalf);
    g_gl.UseProgram(s_tex_prog);
    g_gl.Uniform1f(s_tex_u.shift, shift);
    g_gl.Uniform1f(s_tex_u.xoff, xoff);
    g_gl.Uniform1f(s_tex_u.xhalf, xhalf);
    g_gl.Uniform1i(s_tex_u.vram, 0);
}

// Expects the batch's vertex buffer to be bound already. The whole buffer is replaced by this
// entry's vertices, which is why the draws can start at vertex 0.
void upload_entry(const GlHqEntry &e, int bytes_per_vertex)
{
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(e.vertex_count) * bytes_per_vertex,
                    s_hq_v + e.vertex_first, GL_STREAM_DRAW);
    mark_box_vertices(s_hq_v + e.vertex_first, static_cast<int>(e.vertex_count),
                      bytes_per_vertex / 4);
}

// Takes textures, mask flags, blend class and depth mode from the entry, since the live state may
// have moved on since it was queued.
void draw_textured_entry(const GlHqEntry &e)
{
    g_gl.UseProgram(s_tex_prog);
    g_gl.BindVertexArray(s_tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    bind_textured_resources(e.vram_tex, e.palette_tex, e.hd_tex);
    g_gl.Uniform1i(s_tex_u.maskset, e.mask_set);
    upload_entry(e, GL_TEX_VERTEX_BYTES);
    const int count = static_cast<int>(e.vertex_count);
    depth_apply_ex(e.depth, 1);
    tex_draw_passes_ex(count, e.semi, e.mask_set, e.mask_check, 0, -1);
    if (e.depth != GL_DEPTH_OFF) depth_restore_ex(e.depth, 1, count);
}

// The mask stencil as the entry's own check flag asks, not the one in force when it is drawn.
void entry_mask_stencil(const GlHqEntry &e)
{
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    // Only pixels whose mask bit is 0 pass, so inverting that bit always sets it to 1. GL_REPLACE
    // would not do, as it writes the reference value, which is 0 here for the comparison.
    if (e.mask_check) {
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, e.mask_set ? GL_INVERT : GL_KEEP);
    } else {
        // The reference value takes no part in a test that always passes; it is just the bit that
        // GL_REPLACE writes, so a batch without mask-set clears the bit.
        g_gl.StencilFunc(GL_ALWAYS, e.mask_set, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void draw_untextured_entry(const GlHqEntry &e)
{
    g_gl.UseProgram(s_geo_prog);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (e.semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(e.semi);
    entry_mask_stencil(e);
    upload_entry(e, GL_GEO_VERTEX_BYTES);
    const int count = static_cast<int>(e.vertex_count);
    depth_apply_ex(e.depth, 0);
    g_gl.DrawArrays(GL_TRIANGLES, 0, count);
    // The depth-clear batch and frame generation's drawing leave the bloom marks alone.
    if (s_bcls_on && e.depth != GL_DEPTH_CLEAR && !s_fg_drawing) {
        bcls_geo_marks(GL_TRIANGLES, count, e.semi, -1);
        bcls_end_geo(e.semi, e.mask_set, e.mask_check);
    }
    if (e.depth != GL_DEPTH_OFF) depth_restore_ex(e.depth, 0, count);
}

void draw_entry(const GlHqEntry &e)
{
    if (e.kind == GL_HQ_TEXTURED)
        draw_textured_entry(e);
    else
        draw_untextured_entry(e);
}

// Maps VRAM columns onto the tile: for columns 320 to 640 the offset is -320 and the half width
// 160, and at scale 2 the viewport is 640 pixels wide. The scissor test is enabled here, but its
// rectangle is left to the caller.
void bind_tile(const GlHiwTile &t)
{
    const int s = out_scale();
    gl_bind_fb(GL_FRAMEBUFFER, t.framebuffer);
    g_gl.Viewport(0, 0, (t.x1 - t.x0) * s, GL_VRAM_H * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    set_window_uniforms(s_shift_hi, static_cast<float>(-t.x0), static_cast<float>(t.x1 - t.x0) / 2.0f);
}

// Every entry whose draw area reaches into the tile, in queue order, cut to that overlap.
void drain_into_tile(const GlHiwTile &t)
{
    const int s = out_scale();
    // The tile is bound at the first entry that reaches it, so a tile no entry touches costs no
    // state changes.
    bool bound = false;
    for (int i = 0; i < s_hq_n; ++i) {
        const GlHqEntry &e = s_hq[i];
        const int x0 = std::max(e.area[0], t.x0);
        // The stored area is inclusive and the tile half-open, hence the + 1. An area of columns
        // 400 to 499 on a tile from 320 at scale 2 gives a scissor at x 160, 200 pixels wide.
        const int x1 = std::min(e.area[2] + 1, t.x1);
        const int y0 = std::max(e.area[1], 0);
        const int y1 = std::min(e.area[3] + 1, GL_VRAM_H);
        if (x0 >= x1 || y0 >= y1) continue;
        if (!bound) bind_tile(t);
        bound = true;
        g_gl.Scissor((x0 - t.x0) * s, y0 * s, (x1 - x0) * s, (y1 - y0) * s);
        draw_entry(e);
    }
}

// Sets what all entries of one target share. The horizontal offset is left out because it differs
// by entry; set_entry_stretch supplies it.
void bind_wide_target(u32 target)
{
    const int s = out_scale();
    gl_bind_fb(GL_FRAMEBUFFER, target);
    g_gl.Viewport(0, 0, g_gl_wide_w * s, GL_VRAM_H * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    const float xhalf = static_cast<float>(g_gl_wide_w) / 2.0f;
    g_gl.UseProgram(s_geo_prog);
    g_gl.Uniform1f(s_geo_u.shift, s_shift_hi);
    g_gl.Uniform1f(s_geo_u.xhalf, xhalf);
    g_gl.UseProgram(s_tex_prog);
    g_gl.Uniform1f(s_tex_u.shift, s_shift_hi);
    g_gl.Uniform1f(s_tex_u.xhalf, xhalf);
    g_gl.Uniform1i(s_tex_u.vram, 0);
    g_gl.Uniform1i(s_tex_u.palette, 1);
    g_gl.ActiveTexture(GL_TEXTURE0);
}

// A uniform location is valid only for its own program, so the program and all three locations are
// chosen by the entry's kind.
void set_entry_stretch(const GlHqEntry &e)
{
    const bool textured = e.kind == GL_HQ_TEXTURED;
    g_gl.UseProgram(textured ? s_tex_prog : s_geo_prog);
    g_gl.Uniform1f(textured ? s_tex_u.xoff : s_geo_u.xoff, static_cast<float>(e.xoff));
    g_gl.Uniform1f(textured ? s_tex_u.xscale : s_geo_u.xscale, e.factor);
    g_gl.Uniform1f(textured ? s_tex_u.xcenter : s_geo_u.xcenter, e.centre);
}

// Uniform values persist in a program, so a backdrop's stretch would otherwise carry over into
// later draws that use these two programs.
void reset_stretch()
{
    g_gl.UseProgram(s_geo_prog);
    g_gl.Uniform1f(s_geo_u.xscale, 1.0f);
    g_gl.Uniform1f(s_geo_u.xcenter, 0.0f);
    g_gl.UseProgram(s_tex_prog);
    g_gl.Uniform1f(s_tex_u.xscale, 1.0f);
    g_gl.Uniform1f(s_tex_u.xcenter, 0.0f);
}

} // namespace

extern "C" {

// Both arrays are grown before any count changes, so a failure leaves the queued entries as they
// were. The returned pointer is good only until the next growth or release, so callers must finish
// the entry before queueing another.
GlHqEntry *hiw_enqueue(int kind, const void *vertices, int count, int units_per_vertex)
{
    if (count <= 0 || units_per_vertex <= 0) return nullptr;
    const u64 units = static_cast<u64>(count) * static_cast<u64>(units_per_vertex);
    if (!grow_entries() || !grow_store(units)) return nullptr;
    GlHqEntry &e = s_hq[s_hq_n++];
    // Zeroing gives target 0, so the entry goes to the tiles alone unless hiw_wide_set is called
    // on it.
    e = GlHqEntry{};
    e.kind = static_cast<u8>(kind);
    e.vertex_first = s_hq_vn;
    e.vertex_count = static_cast<u32>(count);
    std::memcpy(s_hq_v + s_hq_vn, vertices, static_cast<size_t>(units) * sizeof(u32));
    s_hq_vn += units;
    e.mask_check = static_cast<u8>(s_mask_check ? 1 : 0);
    e.area[0] = s_area_x1;
    e.area[1] = s_area_y1;
    e.area[2] = s_area_x2;
    e.area[3] = s_area_y2;
    e.depth = static_cast<u8>(s_hq_depth_cur);
    ++s_hq_cmds;
    return &e;
}

// Compares columns only. With a tile starting at 320, an area ending at column 319 does not touch
// it, while one ending at 320 does.
int hiw_area_touches_tiles(void)
{
    if (area_empty()) return 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_area_x1 < s_hiw_t[i].x1 && s_area_x2 + 1 > s_hiw_t[i].x0) return 1;
    return 0;
}

// Reads the live draw area, wide target and view shift, so it has to run while the state the batch
// was queued under is still in force. The scissor takes only its rows from the draw area; its
// columns come from the wide surface.
void hiw_wide_set(GlHqEntry *e, int gate)
{
    e->target = g_gl_wide_cur;
    e->xoff = g_gl_wide_off + s_gl_view_shift - g_gl_wide_cur_base;
    wide_bd_scale(gate, &e->factor, &e->centre);
    int y1 = s_area_y1;
    int y2 = s_area_y2;
    if (s_hiw) {
        e->scissor[0] = 0;
        e->scissor[2] = g_gl_wide_w;
    } else {
        // Without the window, the padding columns at both sides are cut off, and an active render
        // pass narrows the rows further.
        e->scissor[0] = s_gl_view_pad_left;
        e->scissor[2] = g_gl_wide_w - s_gl_view_pad_left - s_gl_view_pad_right;
        if (s_pass_active) {
            y1 = std::max(y1, s_pass_y);
            y2 = std::min(y2, s_pass_y + s_pass_h - 1);
        }
    }
    const int y0 = std::max(y1, 0);
    e->scissor[1] = y0;
    // Rows -10 to 239 become a start of 0 and a height of 240. The floor of 0 matters because
    // glScissor rejects a negative height.
    e->scissor[3] = std::max(std::min(y2 + 1, GL_VRAM_H) - y0, 0);
}

void hiw_enqueue_geo(const float *vertices, int count, int semi, int mask_set, int wide_wanted, int gate)
{
    const bool wide = wide_wanted && g_gl_wide_cur && s_ws_ablate == 0;
    if (!wide && !hiw_area_touches_tiles()) return;
    GlHqEntry *e = hiw_enqueue(GL_HQ_UNTEXTURED, vertices, count, kGeoUnits);
    // The entries already waiting are intact after a failed growth; drawing them now empties the
    // arrays, so later batches fit into the existing capacity.
    if (!e) {
        hiw_flush_queue();
        return;
    }
    e->semi = static_cast<s8>(semi);
    e->mask_set = static_cast<u8>(mask_set ? 1 : 0);
    if (wide) hiw_wide_set(e, gate);
}

void hiw_flush_queue(void)
{
    if (s_hq_n == 0) return;
    ++s_hq_flushes;
    // The tiles come first because hiw_flush_tail resets the counts and would leave them nothing
    // to draw.
    for (int i = 0; i < s_hiw_n; ++i) drain_into_tile(s_hiw_t[i]);
    hiw_flush_tail();
}

void hiw_flush_tail(void)
{
    const int s = out_scale();
    u32 bound = 0;
    bool drew = false;
    for (int i = 0; i < s_hq_n; ++i) {
        const GlHqEntry &e = s_hq[i];
        if (!e.target) continue;
        // Consecutive entries for the same target share one bind; queue order is kept rather than
        // sorting by target, since blending and mask bits depend on it.
        if (e.target != bound) bind_wide_target(e.target);
        bound = e.target;
        g_gl.Scissor(e.scissor[0] * s, e.scissor[1] * s, e.scissor[2] * s, e.scissor[3] * s);
        set_entry_stretch(e);
        draw_entry(e);
        drew = true;
    }
    if (drew) reset_stretch();
    // Back to the mapping of the 1024-column hi-res surface, whose half width is 512. This is done
    // even if no wide entry was drawn, because the tile drain changes the same uniforms.
    set_window_uniforms(s_shift_hr, 0.0f, 512.0f);
    end_primitive_draw();
    if (!s_hiw) gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    s_hq_n = 0;
    s_hq_vn = 0;
}

// With null pointers and zero capacities, the next enqueue starts afresh at the first sizes, as
// realloc of null allocates.
void hiw_queue_release(void)
{
    std::free(s_hq);
    std::free(s_hq_v);
    s_hq = nullptr;
    s_hq_v = nullptr;
    s_hq_n = s_hq_cap = 0;
    s_hq_vn = s_hq_vcap = 0;
}

// Uses the same column mapping as bind_tile, so callers give their quads in VRAM coordinates. The
// blit buffer stays bound for their vertex upload, and stencil state is theirs to set.
void hiw_blit_begin(const GlHiwTile *t, GLuint src_tex, int src_div, int src_x, int src_y, int mask_set)
{
    const int s = out_scale();
    gl_bind_fb(GL_FRAMEBUFFER, t->framebuffer);
    g_gl.Viewport(0, 0, (t->x1 - t->x0) * s, GL_VRAM_H * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.UseProgram(s_blit_hi_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, src_tex);
    g_gl.Uniform1i(s_blit_hi_u.src, 0);
    g_gl.Uniform1i(s_blit_hi_u.maskset, mask_set);
    g_gl.Uniform1i(s_blit_hi_u.src_div, src_div);
    g_gl.Uniform2i(s_blit_hi_u.src_off, src_x, src_y);
    g_gl.Uniform1f(s_blit_hi_u.shift, s_shift_hi);
    g_gl.Uniform1f(s_blit_hi_u.xoff, static_cast<float>(-t->x0));
    g_gl.Uniform1f(s_blit_hi_u.xhalf, static_cast<float>(t->x1 - t->x0) / 2.0f);
    g_gl.BindVertexArray(s_blit_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

} // extern "C"
