// The flat batch and the batch flush sites. A flush binds the hi-res surface with the draw-area
// scissor, sets the PS1 blend of the batch and the mask stencil, uploads the vertices once and
// draws them in one call.
#include "gl/gl_flat_batch.h"

#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"
#include "gl/render_thread.h"

// Untextured vertices collect in s_fb under one set of s_fb_ settings until flush_flat_batch_impl
// takes the count, zeroes it and draws. It draws to the hi-res surface, then makes any bloom marks
// from the same bound vertices, and last hands the batch to the wide pass, which draws it now or
// queues it. The settings hold for the whole batch, so they may change only while it is empty. The
// side list of native lines is emptied together with the batch.
float s_fb[GL_FLAT_CAPACITY * GL_FLAT_FLOATS];
s32 s_fb_n = 0;
s32 s_fb_mode = GL_TRIANGLES;
s32 s_fb_semi = -1;
s32 s_fb_mask = 0;
s32 s_fb_gate = 0;
s32 s_fb_depth = 0;
s32 s_fb_b3d = 0;
float s_fbl[GL_FLAT_SIDE_LINES * 2 * GL_FLAT_FLOATS];
s32 s_fbl_at[GL_FLAT_SIDE_LINES];
s32 s_fbl_n = 0;
GlBatchSite s_batch_sites[2 * GL_BATCH_SITE_SLOTS];

namespace {

// The flush being drawn, for the wide pass's redraw.
GLenum s_flat_draw_mode = GL_TRIANGLES;
int s_flat_semi = -1, s_flat_mask = 0, s_flat_marks = 0, s_flat_bloom_mode = 0;

// Passed to wide_pass_after_flush as the redraw, so mode and blend come from the s_flat_ copies.
// The marks switch colour writes off, so bcls_end_geo has to follow them.
void draw_flat_vertices(int count)
{
    if (s_flat_draw_mode == GL_LINES) g_gl.LineWidth(static_cast<float>(s_out_scale));
    g_gl.DrawArrays(s_flat_draw_mode, 0, count);
    if (!s_flat_marks) return;
    bcls_geo_marks(static_cast<int>(s_flat_draw_mode), count, s_flat_semi, s_flat_bloom_mode);
    bcls_end_geo(s_flat_semi, s_flat_mask, s_mask_check);
}

void geo_mark_pass(int gl_mode, int count, int reference, int mode)
{
    // With the REPLACE operation and write mask 2 set by bcls_geo_marks, reference 2 sets bit 1
    // wherever the vertices draw and reference 0 clears it.
    g_gl.StencilFunc(GL_ALWAYS, reference, 0xFF);
    g_gl.Uniform1i(s_geo_u.bcls, mode);
    g_gl.DrawArrays(static_cast<GLenum>(gl_mode), 0, count);
    if (reference & 2) mark_box_note_marks(count, gl_mode == GL_LINES ? 1 : 0);
}

// The x and y range of the first count vertices of the batch.
void flat_bounds(int count, float box[4])
{
    box[0] = box[2] = 1e30f;
    box[1] = box[3] = -1e30f;
    for (int i = 0; i < count; ++i) {
        const float *v = s_fb + static_cast<size_t>(i) * GL_FLAT_FLOATS;
        box[0] = std::min(box[0], v[0]);
        box[1] = std::max(box[1], v[0]);
        box[2] = std::min(box[2], v[1]);
        box[3] = std::max(box[3], v[1]);
    }
}

// The batch in order with each run of line quads (quads exactly 6 vertices apart) replaced by its
// native lines, which follow the batch's count vertices in the buffer.
void draw_with_native_lines(int count, int lines)
{
    // With 24 batch vertices and line quads at 6 and 12, this draws triangles 0 to 5, then both
    // native lines from vertices 24 to 27, then triangles 18 to 23. Splitting the draw this way
    // keeps the primitives in their original order.
    int from = 0;
    int i = 0;
    while (i < lines) {
        int j = i;
        while (j + 1 < lines && s_fbl_at[j + 1] == s_fbl_at[j] + 6) ++j;
        if (s_fbl_at[i] > from) g_gl.DrawArrays(GL_TRIANGLES, from, s_fbl_at[i] - from);
        g_gl.DrawArrays(GL_LINES, count + 2 * i, 2 * (j - i + 1));
        from = s_fbl_at[j] + 6;
        i = j + 1;
    }
    if (from < count) g_gl.DrawArrays(GL_TRIANGLES, from, count - from);
}

// With the window the 1x surface takes each line as a native line while the quads go to the tiles.
void draw_flat_batch(GLenum mode, int count, int lines)
{
    if (lines == 0) {
        g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * GL_GEO_VERTEX_BYTES, s_fb, GL_STREAM_DRAW);
        mark_box_vertices(s_fb, count, GL_FLAT_FLOATS);
        depth_apply_ex(s_fb_depth, 0);
        g_gl.DrawArrays(mode, 0, count);
        return;
    }
    // The append limits stop a batch at 8190 vertices, which is 1365 quads of 6; their 2730 line
    // vertices fill s_fb to exactly its 10920, so those constants must change together.
    std::copy(s_fbl, s_fbl + static_cast<size_t>(lines) * 2 * GL_FLAT_FLOATS,
              s_fb + static_cast<size_t>(count) * GL_FLAT_FLOATS);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count + 2 * lines) * GL_GEO_VERTEX_BYTES, s_fb,
                    GL_STREAM_DRAW);
    mark_box_vertices(s_fb, count + 2 * lines, GL_FLAT_FLOATS);
    depth_apply_ex(s_fb_depth, 0);
    g_gl.LineWidth(static_cast<float>(s_hr_scale));
    draw_with_native_lines(count, lines);
}

// The wide pass of a flat batch: queued with the window (which also feeds the tiles) or when the
// queue is allowed for triangles, else drawn now.
void flat_wide_or_queue(GLenum mode, int count, int semi, int mask)
{
    int wide = 0;
    if (g_gl_wide_cur && !s_wide_suppress) {
        float box[4];
        flat_bounds(count, box);
        wide = wide_pass_wanted(0, s_fb_gate, box[0], box[1], box[2], box[3]);
    }
    if (s_hiw || (wide && mode == GL_TRIANGLES && wide_queue_allowed())) {
        s_hq_depth_cur = s_fb_depth;
        hiw_enqueue_geo(s_fb, count, semi, mask, wide, s_fb_gate);
        return;
    }
    if (!wide) return;
    wide_pass_after_flush(0, s_fb_gate, s_fb_depth, count, draw_flat_vertices);
}

} // namespace

extern "C" {

void batch_site_count(int flat, int id)
{
    // Linear probing from the low bits of the id: id 130 starts at slot 2 and moves to slot 3 if
    // another id holds it. The mask needs a power-of-two slot count. When the half is full, a new
    // site goes uncounted.
    GlBatchSite *half = s_batch_sites + (flat ? GL_BATCH_SITE_SLOTS : 0);
    for (int probe = 0; probe < GL_BATCH_SITE_SLOTS; ++probe) {
        GlBatchSite &slot = half[(id + probe) & (GL_BATCH_SITE_SLOTS - 1)];
        if (slot.id == id) {
            ++slot.count;
            return;
        }
        if (slot.id == 0) {
            slot = GlBatchSite{id, 1};
            return;
        }
    }
}

void flush_flat_batch_impl(void)
{
    wide_stencil_ready();
    // Without the window a line batch reaches the wide surface at once, so older queued geometry
    // must be drawn there first.
    if (s_fb_mode == GL_LINES && !s_hiw) hiw_flush_queue();
    // The counts are cleared before drawing, so a flush reached from the calls below would find
    // nothing pending. The vertices stay in s_fb and are still read until the wide pass is done.
    const int count = s_fb_n;
    const int lines = s_fbl_n;
    const int semi = s_fb_semi;
    const int mask = s_fb_mask;
    const GLenum mode = static_cast<GLenum>(s_fb_mode);
    s_fb_n = 0;
    s_fbl_n = 0;
    hr_begin(1);
    if (semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    mask_stencil_apply(mask);
    if (mode == GL_LINES) g_gl.LineWidth(static_cast<float>(s_hr_scale));
    g_gl.UseProgram(s_geo_prog);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    draw_flat_batch(mode, count, lines);
    // Set before flat_wide_or_queue, because its redraw callback receives nothing but the vertex
    // count.
    s_flat_draw_mode = mode;
    s_flat_semi = semi;
    s_flat_mask = mask;
    s_flat_bloom_mode = s_fb_b3d;
    // The depth-clear batch and frame generation's drawing leave the marks alone.
    s_flat_marks = s_bcls_on && s_fb_depth != GL_DEPTH_CLEAR && !s_fg_drawing;
    if (s_flat_marks) {
        bcls_geo_marks(static_cast<int>(mode), count, semi, s_flat_bloom_mode);
        bcls_end_geo(semi, mask, s_mask_check);
    }
    if (s_fb_depth != GL_DEPTH_OFF) depth_restore_ex(s_fb_depth, 0, count);
    flat_wide_or_queue(mode, count, semi, mask);
    end_primitive_draw();
}

void flat_side_line(const float *start, const float *end)
{
    if (s_fbl_n >= GL_FLAT_SIDE_LINES) return;
    float *v = s_fbl + static_cast<size_t>(s_fbl_n) * 2 * GL_FLAT_FLOATS;
    std::copy(start, start + GL_FLAT_FLOATS, v);
    std::copy(end, end + GL_FLAT_FLOATS, v + GL_FLAT_FLOATS);
    // The quad's position is the current vertex count, so this must run before the quad is
    // appended; afterwards it would point 6 vertices too far.
    s_fbl_at[s_fbl_n++] = s_fb_n;
}

void bcls_geo_marks(int gl_mode, int count, int semi, int bloom_mode)
{
    g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_gl.Disable(GL_BLEND);
    g_gl.Enable(GL_STENCIL_TEST);
    // Write mask 2 keeps the mask bit, bit 0, untouched. An opaque batch with bloom mode 0 stops
    // after the clearing pass, mode -1 goes on to the marking pass, and mode 1 runs the marking
    // pass alone.
    g_gl.StencilMask(2);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (semi < 0 && bloom_mode != 1) {
        g_gl.Uniform1i(s_geo_u.badd, 0);
        geo_mark_pass(gl_mode, count, 0, 2);
        if (bloom_mode != -1) return;
    }
    g_gl.Uniform1i(s_geo_u.badd, semi == 1 || semi == 3 ? 1 : 0);
    geo_mark_pass(gl_mode, count, 2, 1);
}

void bcls_end_geo(int semi, int mask_set, int mask_check)
{
    g_gl.Uniform1i(s_geo_u.bcls, 0);
    g_gl.Uniform1i(s_geo_u.badd, 0);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    if (mask_check) {
        // Pixels whose mask bit is set are rejected. The reference has to be 0 for that test, so
        // REPLACE could not write a 1; inverting the bit, known to be 0 where the test passed,
        // does.
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        g_gl.StencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void flush_flat_batch_at(int site)
{
    if (s_fb_n == 0) return;
    batch_site_count(1, site);
    flush_flat_batch_impl();
}

void flush_line_batch(void) { FLUSH_FLAT_BATCH(); }

void end_primitive_draw(void)
{
    g_gl.Disable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    g_gl.UseProgram(0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

void flush_pending_batches(void)
{
    FLUSH_FLAT_BATCH();
    FLUSH_TEX_BATCH();
}

int gl_renderer_batch_sites(int flat, s32 *ids, u64 *counts, int max)
{
    gl_rt_take("batch_sites");
    if (max <= 0) return 0;
    const GlBatchSite *half = s_batch_sites + (flat ? GL_BATCH_SITE_SLOTS : 0);
    int written = 0;
    for (int i = 0; i < GL_BATCH_SITE_SLOTS && written < max; ++i) {
        if (half[i].id == 0) continue;
        if (ids) ids[written] = half[i].id;
        if (counts) counts[written] = half[i].count;
        ++written;
    }
    return written;
}

} // extern "C"
