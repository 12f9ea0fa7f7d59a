// The textured batch. A primitive joins the pending batch when nothing that the draw of the batch
// fixes for all its vertices differs (what travels per vertex, such as the blend mode of the mixed
// class, may differ); the flush uploads the vertices once and draws them with the passes of the
// batch's class.
#include "gl/gl_tex_batch.h"

#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"

float s_tb[GL_TEX_CAPACITY * GL_TEX_VERTEX_FLOATS];
s32 s_tb_n = 0;
s32 s_tb_semi = -1;
s32 s_tb_mask = 0;
s32 s_tb_filter = 0;
s32 s_tb_gate = 0;
s32 s_tb_twin[4] = {0, 0, 0, 0};
s32 s_tb_depth = 0;
s32 s_tb_b3d = 0;
GLuint s_tb_hd_tex = 0;
GLuint s_tb_bank_tex = 0;
s32 s_tb_bank_live_clut = 0;
u64 s_batch_total = 0;
u64 s_batch_reason[GL_BREAK_REASONS];
s32 s_twin_batching = 0;

namespace {

// The first difference in the order the reasons are tested; -1 when the primitive may join.
int break_reason(const GlTexKey &k)
{
    if (k.bank_tex != s_tb_bank_tex || k.bank_live_clut != s_tb_bank_live_clut || k.hd_tex != s_tb_hd_tex || k.split)
        return GL_BREAK_RESOURCES;
    if (k.cls != s_tb_semi) return GL_BREAK_CLASS;
    if (k.mask != s_tb_mask) return GL_BREAK_MASK_SET;
    // Without mask checking the sampling mode travels per vertex.
    if (s_mask_check && k.filter != s_tb_filter) return GL_BREAK_FILTER;
    if (k.gate != s_tb_gate) return GL_BREAK_GATE;
    const bool window_batches = !s_mask_check && s_twin_batching;
    if (!window_batches && !std::equal(k.twin, k.twin + 4, s_tb_twin)) return GL_BREAK_WINDOW;
    // The 3D flag is 0 on both sides while the bloom-source pass is off.
    if (k.depth != s_tb_depth || k.b3d != s_tb_b3d) return GL_BREAK_DEPTH;
    if (s_tb_n > GL_TEX_TRI_LIMIT) return GL_BREAK_FULL;
    return -1;
}

struct TexPass {
    s32 cls, mask, b3d;
};
TexPass s_tex_pass;

void draw_tex_vertices(int count) { tex_draw_passes_ex(count, s_tex_pass.cls, s_tex_pass.mask, s_mask_check, 1, s_tex_pass.b3d); }

// The x and y range of the first count vertices of the batch.
void tex_bounds(int count, float box[4])
{
    box[0] = box[2] = 1e30f;
    box[1] = box[3] = -1e30f;
    for (int i = 0; i < count; ++i) {
        const float *v = s_tb + static_cast<size_t>(i) * GL_TEX_VERTEX_FLOATS;
        box[0] = std::min(box[0], v[0]);
        box[1] = std::max(box[1], v[0]);
        box[2] = std::min(box[2], v[1]);
        box[3] = std::max(box[3], v[1]);
    }
}

void take_key(const GlTexKey &k)
{
    s_tb_semi = k.cls;
    s_tb_depth = k.depth;
    s_tb_mask = k.mask;
    s_tb_filter = k.filter;
    s_tb_gate = k.gate;
    s_tb_b3d = k.b3d;
    s_tb_hd_tex = k.hd_tex;
    s_tb_bank_tex = k.bank_tex;
    s_tb_bank_live_clut = k.bank_live_clut;
    std::copy(k.twin, k.twin + 4, s_tb_twin);
}

// The batch handed to the queue with what its draw needs; a queue that cannot grow drains.
void queue_tex_batch(int count, int cls, GLuint vram, GLuint palette, int wide)
{
    s_hq_depth_cur = s_tb_depth;
    GlHqEntry *e = hiw_enqueue(GL_HQ_TEXTURED, s_tb, count, GL_TEX_VERTEX_FLOATS);
    if (!e) {
        hiw_flush_queue();
        return;
    }
    e->semi = static_cast<s8>(cls);
    e->mask_set = static_cast<u8>(s_tb_mask ? 1 : 0);
    e->vram_tex = vram;
    e->palette_tex = palette;
    e->hd_tex = s_tb_hd_tex;
    if (wide && g_gl_wide_cur && s_ws_ablate == 0) hiw_wide_set(e, s_tb_gate);
}

// The wide pass of a textured batch: queued with the window (which also feeds the tiles) or when
// the queue is allowed, else drawn now.
void tex_wide_or_queue(int count, int cls, GLuint vram, GLuint palette)
{
    int wide = 0;
    if (g_gl_wide_cur) {
        float box[4];
        tex_bounds(count, box);
        wide = wide_pass_wanted(1, s_tb_gate, box[0], box[1], box[2], box[3]);
    }
    if (s_hiw) {
        if (wide || hiw_area_touches_tiles()) queue_tex_batch(count, cls, vram, palette, wide);
        return;
    }
    if (!wide) return;
    if (wide_queue_allowed()) {
        queue_tex_batch(count, cls, vram, palette, 1);
        return;
    }
    s_tex_pass = TexPass{cls, s_tb_mask, s_tb_b3d};
    wide_pass_after_flush(1, s_tb_gate, s_tb_depth, count, draw_tex_vertices);
}

} // namespace

extern "C" {

void tex_batch_join(const GlTexKey *key)
{
    if (s_tb_n > 0) {
        const int reason = break_reason(*key);
        if (reason >= 0) {
            ++s_batch_reason[reason];
            FLUSH_TEX_BATCH();
        }
    }
    if (s_tb_n == 0) take_key(*key);
}

void flush_tex_batch_impl(void)
{
    wide_stencil_ready();
    const int count = s_tb_n;
    const int cls = s_tb_semi;
    s_tb_n = 0;
    ++s_batch_total;
    hr_begin(1);
    g_gl.UseProgram(s_tex_prog);
    const GLuint bank = s_tb_bank_tex;
    const GLuint vram = bank ? bank : s_raw_tex;
    const GLuint palette = bank && !s_tb_bank_live_clut ? bank : s_raw_tex;
    bind_textured_resources(vram, palette, s_tb_hd_tex);
    g_gl.Uniform1i(s_tex_u.maskset, s_tb_mask);
    g_gl.BindVertexArray(s_tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * GL_TEX_VERTEX_BYTES, s_tb, GL_STREAM_DRAW);
    mark_box_vertices(s_tb, count, GL_TEX_VERTEX_FLOATS);
    depth_apply_ex(s_tb_depth, 1);
    tex_draw_passes_ex(count, cls, s_tb_mask, s_mask_check, 1, s_tb_b3d);
    if (s_tb_depth != GL_DEPTH_OFF) depth_restore_ex(s_tb_depth, 1, count);
    tex_wide_or_queue(count, cls, vram, palette);
    end_primitive_draw();
}

void flush_tex_batch_at(int site)
{
    if (s_tb_n == 0) return;
    batch_site_count(0, site);
    flush_tex_batch_impl();
}

int gl_renderer_set_texture_window_batching(int on)
{
    gl_rt_take("set_texture_window_batching");
    s_twin_batching = on ? 1 : 0;
    return s_twin_batching;
}

int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }

void gl_renderer_batch_diag(u64 out[GL_BREAK_REASONS + 1])
{
    gl_rt_take("batch_diag");
    if (!out) return;
    out[0] = s_batch_total;
    std::copy(s_batch_reason, s_batch_reason + GL_BREAK_REASONS, out + 1);
}

} // extern "C"
