// Frame generation's lists on the render thread: closing the current list into the newer one
// (its triangles clipped to the displayed buffer and made relative to it), dropping all lists,
// saving and restoring the renderer's draw settings around a replay, the generation failures that
// trip the breaker, and showing the real frame kept while generated frames were shown before it.
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_present.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "passes/present_passes.h"

// Triangles recorded during a guest frame become buffer-relative when fg_rotate closes the current
// list. That slot turns into the newer list, the former newer one into the older, and recording
// goes on in a slot that neither they nor a running sequence hold. All of this works on the shared
// s_fg state. A replay overwrites the renderer's settings, so fg_state_capture has to run before
// it and fg_state_apply after it. fg_present_real puts the kept picture on screen and moves the
// next due time on.
s32 s_fg_capture_real = 0, s_fg_presenting = 0;
u64 s_fg_flips = 0;

namespace {

bool overlaps(const s32 area[4], const FgList &l)
{
    // The area's corners are inclusive and the list's far edges exclusive: with l.x 0 and l.w 320,
    // an area starting at x 319 overlaps and one starting at 320 does not.
    return area[2] >= l.x && area[0] < l.x + l.w && area[3] >= l.y && area[1] < l.y + l.h;
}

FgPrim prim_of(const FgRawPrim &r, const FgList &l)
{
    FgPrim p{};
    p.cmd = r.cmd;
    const s32 rel[4] = {r.area[0] - l.x, r.area[1] - l.y, r.area[2] - l.x, r.area[3] - l.y};
    u32 words[4];
    std::memcpy(words, rel, sizeof words);
    for (int i = 0; i < 4; ++i) p.view[i] = static_cast<float>(rel[i]);
    // Hashing the area relative to the buffer gives a view the same id in either display buffer:
    // rows 240 to 479 in a buffer at y 240 and rows 0 to 239 in one at y 0 both hash as 0 to 239.
    p.view_id = fg_hash(FG_HASH_BASIS, words, 4);
    p.key = fg_hash(r.key, words, 4);
    std::memcpy(p.src_id, r.src_id, sizeof p.src_id);
    std::memcpy(p.pos, r.pos, sizeof p.pos);
    std::memcpy(p.h, r.h, sizeof p.h);
    std::memcpy(p.z, r.z, sizeof p.z);
    for (int i = 0; i < 3; ++i) {
        p.sx[i] = r.x[i] - static_cast<float>(l.x);
        p.sy[i] = r.y[i] - static_cast<float>(l.y);
    }
    return p;
}

bool grow_id_map(FgList &l)
{
    if (l.index_count <= l.id_map_cap && l.id_map) return true;
    // An empty list still gets one entry, so id_map is non-null after success.
    const u32 cap = l.index_count ? l.index_count : 1;
    void *grown = gl_fg_realloc(l.id_map, static_cast<size_t>(cap) * sizeof(s32));
    if (!grown) return false;
    l.id_map = static_cast<s32 *>(grown);
    l.id_map_cap = cap;
    return true;
}

// The triangles drawn into the displayed buffer; false when memory ran out.
bool build_prims(FgList &l)
{
    if (!grow_id_map(l)) return false;
    // -1 marks a command with no triangle in this buffer; gl_fg_recorded_triangle returns null for
    // it.
    for (u32 c = 0; c < l.index_count; ++c) l.id_map[c] = -1;
    for (u32 i = 0; i < s_fg.raw_count; ++i) {
        const FgRawPrim &r = s_fg.raw[i];
        if (!overlaps(r.area, l)) continue;
        const FgPrim p = prim_of(r, l);
        if (!fg_prims_add(&l.prims, &p)) return false;
        if (r.cmd >= 0 && static_cast<u32>(r.cmd) < l.index_count) l.id_map[r.cmd] = static_cast<s32>(l.prims.count - 1);
    }
    return true;
}

void close_current()
{
    FgList &l = s_fg.lists[s_fg.cur];
    l.valid = 1;
    if (s_fg.drawing >= 0) {
        const GlFgRect &b = s_fg.buffers[s_fg.drawing];
        l.x = b.x, l.y = b.y, l.w = b.w, l.h = b.h;
    } else {
        // Without a known buffer the triangles have no origin to be placed against.
        l.x = l.y = l.w = l.h = 0;
        l.valid = 0;
    }
    l.wide_width = g_gl_wide_w;
    l.wide_offset = g_gl_wide_off;
    l.scale = s_hr_scale;
    if (!build_prims(l)) l.valid = 0;
    // A list marked partial lacks a full frame of commands, so it is closed as invalid and the
    // next one starts unmarked.
    if (s_fg.partial) {
        s_fg.partial = 0;
        l.valid = 0;
    }
}

bool slot_taken(s32 i, bool with_pair)
{
    if (i == s_fg.older || i == s_fg.newer) return true;
    return with_pair && s_fg.pending && (i == s_fg.pair_older || i == s_fg.pair_newer);
}

s32 free_slot(bool with_pair)
{
    for (s32 i = 0; i < GL_FG_LISTS; ++i)
        if (!slot_taken(i, with_pair)) return i;
    return -1;
}

s32 next_current()
{
    // cur has already become the newer list here, so its slot counts as taken. The running pair is
    // given up only when no other slot is left.
    const s32 free = free_slot(true);
    if (free >= 0) return free;
    gl_fg_end_sequence();
    return free_slot(false);
}

u32 wide_fbo_of_base(s32 base)
{
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_base[i] == base) return s_wide_fbo[i];
    return 0;
}

} // namespace

void fg_rotate(void)
{
    // Closing reads cur and drawing, so it has to run before the indices move; note_flip clears
    // drawing only after this call.
    close_current();
    s_fg.older = s_fg.newer;
    s_fg.newer = s_fg.cur;
    s_fg.cur = next_current();
    gl_fg_restart_current();
}

void fg_invalidate(void)
{
    for (FgList &l : s_fg.lists) l.valid = 0;
    // Without a last flip, the next present counts as a flip of length 1 and not as a repeat.
    s_fg.have_last_flip = 0;
    gl_fg_restart_current();
    s_fg.drawing = -1;
    s_fg.partial = 0;
    s_fg_broken = 0;
}

void fg_state_capture(FgDrawState *state) { gl_fg_draw_state(state); }

void fg_state_apply(const FgDrawState *s, int wide_target)
{
    s_semi_en = s->semi_en, s_semi_mode = s->semi_mode;
    s_mask_set = s->mask_set, s_mask_check = s->mask_check;
    s_tw_mask_x = s->tw_mask_x, s_tw_mask_y = s->tw_mask_y, s_tw_off_x = s->tw_off_x, s_tw_off_y = s->tw_off_y;
    s_mod_r = s->mod_r, s_mod_g = s->mod_g, s_mod_b = s->mod_b, s_mod_raw = s->mod_raw;
    s_area_x1 = s->area_x1, s_area_y1 = s->area_y1, s_area_x2 = s->area_x2, s_area_y2 = s->area_y2;
    s_off_x = s->off_x, s_off_y = s->off_y;
    g_gl_wide_cur_base = s->wide_base;
    g_gl_wide_cur = wide_target ? wide_fbo_of_base(s->wide_base) : 0;
    s_gl_view_enabled = s->view_enabled, s_gl_view_shift = s->view_shift;
    s_gl_view_pad_left = s->view_pad_left, s_gl_view_pad_right = s->view_pad_right;
    s_rth_ws_flat = s->ws_flat, s_rth_ws_local_width = s->ws_local_width, s_rth_ws_full = s->ws_full;
    // These flags describe a single triangle; left set, they would carry over to the first
    // triangle drawn after the replay.
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}

void fg_trip(const char *reason)
{
    gl_fg_setup_policies();
    // Only the first letter of the reason picks the counter: "guest late" counts as late, "queue
    // backed up" or a null reason as backed up.
    ++(reason && reason[0] == 'g' ? s_fg.count.trips_late : s_fg.count.trips_backed_up);
    const double now = gl_fg_seconds(rt_now_ns());
    fg_breaker_trip(&s_fg.breaker, reason, now);
    fg_ceiling_trip(&s_fg.ceiling, s_fg.pending ? s_fg.n : s_fg.last_n, now);
}

void fg_present_real(void)
{
    s_fg_real_kept = 0;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    // The blit below is one to one from the corner, so a window of another size may have parts it
    // does not cover, and these are cleared to black.
    if (win_w != s_fg_real_w || win_h != s_fg_real_h) {
        g_gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    if (s_fg_real_fbo)
        g_gl.BlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    gl_swap_now();
    s_fg.real_presented.fetch_add(1, std::memory_order_relaxed);
    ++s_fg_flips;
    s_fg.due_ns = fg_next_due(s_fg.due_ns, rt_now_ns(), s_fg.step_ns);
}
