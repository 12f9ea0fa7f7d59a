// One generated frame on the render thread: the source list redrawn at an in-between position
// into frame generation's own surfaces, starting from a copy of the real picture, and presented
// as a real frame would be (aspect, bezel, post effects, the real frame's overlays). The renderer
// is pointed at the generation surfaces only inside the call; everything the redraw may change in
// it is saved first and put back before the swap, so the real emulation never sees the frame.
#include <algorithm>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"
#include "gl/rt_records.h"
#include "gpu/gpu_sw_renderer.h"
#include "passes/present_passes.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

constexpr s32 kVramWidth = 1024, kVramRows = 512;
constexpr float kHudLimit = 24.0f;

// What the redraw may change in the renderer.
struct Saved {
    FgDrawState state;
    u32 wide_cur;
    s32 wide_cur_base;
    s32 pc_valid, pq_valid, uv_valid, pz_valid;
    s32 depth_used, depth_need_clear, depth_need_reason;
    float depth_last_avg;
    GlRect pack, cpu, stencil;
    u64 present_dirty[GL_PRESENT_DIRTY_ROWS];
    s32 stencil_valid, gpu_dirty;
    s32 wide_y0[GL_WIDE_SLOTS], wide_y1[GL_WIDE_SLOTS];
    s32 wst_x0[GL_WIDE_SLOTS], wst_y0[GL_WIDE_SLOTS], wst_x1[GL_WIDE_SLOTS], wst_y1[GL_WIDE_SLOTS];
};

// The renderer's surfaces while they point at the generation ones.
struct Redirect {
    GLuint hr_tex, hr_rb, hr_fbo;
    s32 hr_alloc;
    int slot; // the widescreen slot redirected, -1 none
    GLuint wide_tex, wide_rb, wide_fbo;
    s32 wide_as;
};

// The pair, the source and the rectangle it shows.
struct Frame {
    const FgList *newer, *older, *src, *other;
    double f;
    s32 x, y0, w, rows;
    bool wide;
};

struct Timer {
    bool query;
    int slot;
    u64 t0, swap0;
};

void save(Saved &s)
{
    fg_state_capture(&s.state);
    s.wide_cur = g_gl_wide_cur;
    s.wide_cur_base = g_gl_wide_cur_base;
    s.pc_valid = s_pc_valid, s.pq_valid = s_pq_valid, s.uv_valid = s_projected_uv_valid, s.pz_valid = s_pz_valid;
    s.depth_used = s_depth_used, s.depth_need_clear = s_depth_need_clear;
    s.depth_need_reason = s_depth_need_reason, s.depth_last_avg = s_depth_last_avg;
    s.pack = s_pack_dirty, s.cpu = s_cpu_dirty, s.stencil = s_stencil_stale;
    std::memcpy(s.present_dirty, s_present_dirty, sizeof s.present_dirty);
    s.stencil_valid = s_stencil_valid, s.gpu_dirty = s_gpu_dirty;
    std::memcpy(s.wide_y0, s_dyn_wide_y0, sizeof s.wide_y0);
    std::memcpy(s.wide_y1, s_dyn_wide_y1, sizeof s.wide_y1);
    std::memcpy(s.wst_x0, s_wst_x0, sizeof s.wst_x0);
    std::memcpy(s.wst_y0, s_wst_y0, sizeof s.wst_y0);
    std::memcpy(s.wst_x1, s_wst_x1, sizeof s.wst_x1);
    std::memcpy(s.wst_y1, s_wst_y1, sizeof s.wst_y1);
}

u32 texture_window_word(const FgDrawState &s)
{
    return static_cast<u32>(s.tw_mask_x & 31) | static_cast<u32>(s.tw_mask_y & 31) << 5 |
           static_cast<u32>(s.tw_off_x & 31) << 10 | static_cast<u32>(s.tw_off_y & 31) << 15;
}

// The replay drove the software renderer's settings too; it gets the real ones back.
void resend_software_settings(const FgDrawState &s)
{
    sw_set_semi_transparency(s.semi_en, s.semi_mode);
    sw_set_mask_bits(s.mask_set, s.mask_check);
    sw_set_draw_area(s.area_x1, s.area_y1, s.area_x2, s.area_y2);
    sw_set_draw_offset(s.off_x, s.off_y);
    sw_set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.mod_raw);
    sw_set_texture_window(texture_window_word(s));
}

void restore(const Saved &s)
{
    fg_state_apply(&s.state, s.state.wide_target);
    g_gl_wide_cur = s.wide_cur;
    g_gl_wide_cur_base = s.wide_cur_base;
    s_pc_valid = s.pc_valid, s_pq_valid = s.pq_valid, s_projected_uv_valid = s.uv_valid, s_pz_valid = s.pz_valid;
    s_depth_used = s.depth_used, s_depth_need_clear = s.depth_need_clear;
    s_depth_need_reason = s.depth_need_reason, s_depth_last_avg = s.depth_last_avg;
    s_pack_dirty = s.pack, s_cpu_dirty = s.cpu, s_stencil_stale = s.stencil;
    std::memcpy(s_present_dirty, s.present_dirty, sizeof s.present_dirty);
    s_stencil_valid = s.stencil_valid, s_gpu_dirty = s.gpu_dirty;
    std::memcpy(s_dyn_wide_y0, s.wide_y0, sizeof s.wide_y0);
    std::memcpy(s_dyn_wide_y1, s.wide_y1, sizeof s.wide_y1);
    std::memcpy(s_wst_x0, s.wst_x0, sizeof s.wst_x0);
    std::memcpy(s_wst_y0, s.wst_y0, sizeof s.wst_y0);
    std::memcpy(s_wst_x1, s.wst_x1, sizeof s.wst_x1);
    std::memcpy(s_wst_y1, s.wst_y1, sizeof s.wst_y1);
    resend_software_settings(s.state);
}

// ---- Timing ----

bool queries_available()
{
    if (!g_gl.GenQueries || !g_gl.BeginQuery || !g_gl.EndQuery || !g_gl.GetQueryObjectui64v) return false;
    if (!s_fg.queries[0]) g_gl.GenQueries(GL_FG_QUERIES, s_fg.queries);
    return s_fg.queries[0] != 0;
}

Timer begin_timing()
{
    Timer t{false, 0, rt_now_ns(), s_rthf_swap_ns};
    if (!queries_available() || s_fg.query_head - s_fg.query_tail >= GL_FG_QUERIES) return t;
    t.slot = s_fg.query_head % GL_FG_QUERIES;
    g_gl.BeginQuery(GL_TIME_ELAPSED, s_fg.queries[t.slot]);
    t.query = true;
    return t;
}

void end_timing(const Timer &t)
{
    if (!t.query) return;
    g_gl.EndQuery(GL_TIME_ELAPSED);
    const u64 elapsed = rt_now_ns() - t.t0;
    const u64 swapped = s_rthf_swap_ns - t.swap0;
    s_fg.query_cpu_ns[t.slot] = elapsed > swapped ? elapsed - swapped : 0;
    ++s_fg.query_head;
}

// ---- The pair ----

const FgList *list_at(s32 index)
{
    return index >= 0 && index < GL_FG_LISTS && s_fg.lists[index].valid ? &s_fg.lists[index] : nullptr;
}

void visible_rows(const FgList &l, s32 *y0, s32 *rows)
{
    *y0 = std::clamp(l.y, 0, kVramRows);
    *rows = std::clamp(l.y + l.h, 0, kVramRows) - *y0;
}

// Both lists there, no high-resolution window, and for a wide frame the widescreen it was drawn with.
bool pair_usable(const FgList *newer, const FgList *older)
{
    if (!newer || !older || s_hiw) return false;
    if (!newer->wide) return true;
    return newer->wide_width == g_gl_wide_w && wide_slot_of_base(newer->x) >= 0;
}

bool source_of(Frame &fr, double phase)
{
    fr.src = s_fg.source_older ? fr.older : fr.newer;
    fr.other = s_fg.source_older ? fr.newer : fr.older;
    fr.f = s_fg.source_older ? 1.0 - phase : phase;
    fr.wide = fr.newer->wide != 0;
    s32 ny0 = 0, nrows = 0;
    visible_rows(*fr.src, &fr.y0, &fr.rows);
    visible_rows(*fr.newer, &ny0, &nrows);
    fr.x = fr.src->x;
    fr.w = fr.src->w;
    return fr.x == fr.newer->x && fr.w == fr.newer->w && fr.y0 == ny0 && fr.rows == nrows && fr.rows > 0;
}

bool unplaced_too_large(const FgList &newer)
{
    if (gl_renderer_frame_generation_method() != 1 || s_fg.fit.verdict != 1) return false;
    if (!gl_fg_unplaced_too_large(&newer, &s_fg.fit, gl_fg_unplaced_threshold())) return false;
    ++s_fg.count.skip_unplaced;
    return true;
}

void flush_window_queue()
{
    if (s_hiw)
        hiw_flush_queue();
    else
        hiw_flush_tail();
}

void flush_renderer()
{
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    flush_window_queue();
    if (!s_fg_drawing && s_pack_dirty.valid) pack_flush();
}

// ---- The starting picture and the redirection ----

// The real picture's source area (and widescreen rows) copied into the generation surfaces.
void copy_real_picture(const Frame &fr, const Redirect &rd)
{
    const s32 s = s_hr_scale;
    fg_blit2(rd.hr_fbo, s_fg_gen_hires.fbo, fr.x * s, fr.y0 * s, fr.x * s, fr.y0 * s, fr.w * s, fr.rows * s);
    if (fr.wide)
        fg_blit2(rd.wide_fbo, s_fg_gen_wide.fbo, 0, fr.y0 * s, 0, fr.y0 * s, g_gl_wide_w * s, fr.rows * s);
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
}

// The renderer pointed at the generation surfaces; the starting picture is copied in unless
// reprojection is to draw it.
void redirect(const Frame &fr, Redirect &rd, bool copy)
{
    rd = Redirect{s_hr_tex, s_hr_rb, s_hr_fbo, s_hr_alloc, -1, 0, 0, 0, 0};
    if (fr.wide) {
        rd.slot = wide_slot_of_base(fr.x);
        rd.wide_tex = s_wide_tex[rd.slot], rd.wide_rb = s_wide_rb[rd.slot], rd.wide_fbo = s_wide_fbo[rd.slot];
        rd.wide_as = s_wide_as[rd.slot];
        s_wide_tex[rd.slot] = s_fg_gen_wide.tex, s_wide_rb[rd.slot] = s_fg_gen_wide.rb;
        s_wide_fbo[rd.slot] = s_fg_gen_wide.fbo, s_wide_as[rd.slot] = s_fg_gen_wide.scale;
        s_wst_x0[rd.slot] = 0, s_wst_x1[rd.slot] = g_gl_wide_w;
        s_wst_y0[rd.slot] = fr.y0, s_wst_y1[rd.slot] = fr.y0 + fr.rows;
    }
    s_hr_tex = s_fg_gen_hires.tex, s_hr_rb = s_fg_gen_hires.rb, s_hr_fbo = s_fg_gen_hires.fbo;
    s_hr_alloc = s_fg_gen_hires.scale;
    gl_rect_grow(&s_stencil_stale, fr.x, fr.y0, fr.x + fr.w - 1, fr.y0 + fr.rows - 1);
    if (copy)
        copy_real_picture(fr, rd);
    else
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
}

void undo_redirect(const Redirect &rd)
{
    s_hr_tex = rd.hr_tex, s_hr_rb = rd.hr_rb, s_hr_fbo = rd.hr_fbo;
    s_hr_alloc = rd.hr_alloc;
    if (rd.slot >= 0) {
        s_wide_tex[rd.slot] = rd.wide_tex, s_wide_rb[rd.slot] = rd.wide_rb;
        s_wide_fbo[rd.slot] = rd.wide_fbo, s_wide_as[rd.slot] = rd.wide_as;
    }
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
}

// ---- Positions, replay and margins ----

bool places_cover(const Frame &fr)
{
    return s_fg.places && s_fg.place_x && s_fg.place_y && s_fg.places_cap >= 3 * fr.src->prims.count;
}

// Objects-only replay keeps every triangle where it was recorded except the moved HUD parts.
bool hud_positions(const Frame &fr)
{
    const FgPrimList &prims = fr.src->prims;
    if (!places_cover(fr) || s_rp.hud_count != prims.count) return false;
    for (u32 i = 0; i < prims.count; ++i)
        for (int k = 0; k < 3; ++k) {
            s_fg.place_x[3 * i + k] = prims.items[i].sx[k];
            s_fg.place_y[3 * i + k] = prims.items[i].sy[k];
        }
    fg_hud_lerp(&prims, &fr.other->prims, s_fg.place_x, s_fg.place_y, static_cast<float>(1.0 - fr.f), kHudLimit);
    return true;
}

// The placed positions when the placement arrays cover the source; false leaves them recorded.
bool place(const Frame &fr, float margins[16])
{
    if (!places_cover(fr)) return false;
    fg_cam_place(&fr.src->prims, &s_fg.fit, s_fg.places, s_fg.place_x, s_fg.place_y, margins,
                 static_cast<float>(fr.f));
    fg_hud_lerp(&fr.src->prims, &fr.other->prims, s_fg.place_x, s_fg.place_y, static_cast<float>(1.0 - fr.f),
                kHudLimit);
    return true;
}

// Reprojection draws the starting picture when the newer list is the source and its camera fit is
// usable; it may still fall back to the copy.
bool reprojection_pending(const Frame &fr)
{
    return gl_renderer_frame_generation_method() == 1 && fr.src == fr.newer && s_fg.fit.verdict == 1;
}

// A wide picture is warped in the widescreen surface, the 4:3 canvas at its offset inside it.
bool reproject(const Frame &fr, const Redirect &rd)
{
    flush_pending_batches();
    const FgList &l = *fr.src;
    const int warped = fr.wide ? fg_reproject(fr.src, fr.other, s_fg_gen_wide.fbo, 0, fr.y0, l.wide_width, fr.f,
                                              l.wide_offset, fr.rows, s_fg_gen_wide.scale)
                               : fg_reproject(fr.src, fr.other, s_fg_gen_hires.fbo, fr.x, fr.y0, fr.w, fr.f, 0,
                                              fr.rows, s_hr_scale);
    if (!warped) copy_real_picture(fr, rd);
    return warped != 0;
}

// True when the picture was warped.
bool redraw(const Frame &fr, const Redirect &rd, bool pending)
{
    s_fg_drawing = 1;
    gpu_hd_textures_suppress_dumps(1);
    const bool warped = pending && reproject(fr, rd);
    const bool objects_only = warped && hud_positions(fr);
    float margins[16] = {};
    const bool placed = !objects_only && place(fr, margins);
    const bool moved = objects_only || placed;
    const FgDrawState &st = fr.src->state;
    fg_state_apply(&st, st.wide_target && st.wide_base == fr.x ? 1 : 0);
    GlFgReplay replay{fr.src, moved ? s_fg.place_x : nullptr, moved ? s_fg.place_y : nullptr, fr.x, fr.y0, fr.w,
                      fr.rows, fr.wide ? s_fg_gen_wide.fbo : 0u, 0, 0, objects_only ? 1 : 0, s_rp.hud,
                      s_rp.hud_count, static_cast<float>(fr.f)};
    gl_fg_replay(&replay);
    flush_pending_batches();
    flush_window_queue();
    gpu_hd_textures_suppress_dumps(0);
    flush_pending_batches();
    s_fg_drawing = 0;
    if (!placed) return warped;
    const GlFgMarginFill fill{fr.src, &s_fg.fit, margins, fr.y0, fr.rows, fr.wide ? 1 : 0,
                              fr.wide ? rd.wide_fbo : rd.hr_fbo,
                              fr.wide ? s_fg_gen_wide.fbo : s_fg_gen_hires.fbo, s_hr_scale};
    gl_fg_fill_margins(&fill);
    return warped;
}

// ---- The present ----

// A warped wide picture already holds its centre; otherwise the redrawn canvas is copied into it.
void present(const Frame &fr, bool warped)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const FgList &l = *fr.src;
    const int smooth = l.filter[0];
    const bool force_43 = !fr.wide && l.filter[1] != 0;
    const GlViewport vp = force_43 ? present_fit_43(win_w, win_h)
                                   : present_fit_aspect(win_w, win_h, s_aspect_num, s_aspect_den);
    const bool letterboxed = vp.x > 0 || vp.y > 0 || vp.w < win_w || vp.h < win_h;
    const s32 s = s_hr_scale;
    if (fr.wide && !warped) wide_blit_center(s_fg_gen_wide.fbo, fr.x);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, win_w, win_h);
    if (letterboxed) present_clear_window(win_w, win_h);
    if (fr.wide) {
        const float tex_w = static_cast<float>(g_gl_wide_w);
        present_target_quad(s_fg_gen_wide.tex, 0, fr.y0, g_gl_wide_w, fr.rows, smooth, tex_w, kVramRows, vp.x, vp.y,
                            vp.w, vp.h, 1, 1, s);
        postfx_note_source(s_fg_gen_wide.fbo, s_fg_gen_wide.tex, 0, fr.y0, g_gl_wide_w, fr.rows, tex_w, kVramRows);
    } else {
        if (s_bezel_tex && letterboxed) present_bezel(win_w, win_h);
        present_target_quad(s_fg_gen_hires.tex, fr.x, fr.y0, fr.w, fr.rows, smooth, kVramWidth, kVramRows, vp.x,
                            vp.y, vp.w, vp.h, 1, 1, s);
        postfx_note_source(s_fg_gen_hires.fbo, s_fg_gen_hires.tex, fr.x, fr.y0, fr.w, fr.rows, kVramWidth, kVramRows);
    }
    if (postfx_wanted()) postfx_present(1, 0, vp.x, vp.y, vp.w, vp.h);
}

// The frame drawn and presented into the window with the renderer as it was afterwards; false when
// nothing could be drawn.
bool render(double phase)
{
    Frame fr{};
    fr.newer = list_at(s_fg.pair_newer);
    fr.older = list_at(s_fg.pair_older);
    if (!pair_usable(fr.newer, fr.older)) return false;
    if (!gl_fg_surfaces_ready(fr.newer->wide)) return false;
    // Resources that cannot be made switch reprojection off; this frame is then re-rendered.
    if (gl_renderer_frame_generation_method() == 1) rp_resources();
    if (unplaced_too_large(*fr.newer)) return false;
    flush_renderer();
    Saved saved{};
    save(saved);
    if (!source_of(fr, phase)) return false;
    const bool pending = reprojection_pending(fr);
    Redirect rd{};
    redirect(fr, rd, !pending);
    const bool warped = redraw(fr, rd, pending);
    present(fr, warped);
    undo_redirect(rd);
    restore(saved);
    return true;
}

} // namespace

void fg_generate_timed(double phase)
{
    rthf_pause();
    const Timer timer = begin_timing();
    if (s_fg.kept && s_fg.kept_size >= RTH_PH_WORDS * sizeof(u32)) rth_arm_overlays(s_fg.kept);
    const bool drawn = s_ctx && s_raster_ok && render(phase);
    end_timing(timer);
    if (drawn) {
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        s_fg.gen_presented.fetch_add(1, std::memory_order_relaxed);
        s_fg.last_gen_ns = rt_now_ns();
    }
    s_rth_ov.in_use = 0;
    rthf_resume();
}
