// Frame generation's decision at every real present on the render thread: which display buffers
// the guest shows, whether a new guest frame arrived, whether the last two frame lists can be
// matched, whether the budget leaves room for generated frames, and if so the camera fit, the
// kept real frame and the start of a sequence of generated frames that the render thread's tick
// shows before the real one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_wide.h"
#include "gl/rt_records.h"
#include "passes/present_passes.h"

namespace {

// gl_fg_present sorts each real present into a repeat or a flip. A flip ends any running sequence,
// rotates the lists if the shown buffer was the one being drawn, and then passes through
// lists_ready, the guards and try_plan. When a plan holds, the real frame is kept and
// start_sequence hands over to fg_tick, which generates frames k = 1 to n, one per due time, and
// then shows the kept frame. The steps share s_fg, and the guards run before the planning so that
// a trip already counts for the present at hand.
constexpr u64 kRecentNs = 500000000;
constexpr double kLateIgnoredBelowMs = 3.0;
// Share of the guest's frame interval that may be lost to waiting: with 33.3 ms per frame, more
// than about 8.3 ms of new waiting counts as backed up.
constexpr double kBackedUpShare = 0.25;
constexpr int kMaxFlipLength = 4;
constexpr s32 kNarrowWideWidth = 320;
constexpr float kReprojectionInliers = 0.3f;

struct Present {
    u16 op;
    // Borrowed from the caller; keep_real copies it for the sequence.
    const void *payload;
    u32 size;
    GlFgRect rect;
    s32 filter[2];
    bool stale;
    u64 t0;
};

struct Budget {
    // Seconds, except refresh in hertz. fit is the time left for generating once the real frame
    // and one more swap are paid for.
    double flip_s, refresh, swap, real, fit;
};

bool reprojection() { return gl_renderer_frame_generation_method() == 1; }

// Zero means that nothing has been generated yet; without that test, a clock still below half a
// second would pass as recent.
bool recently_generated(u64 now) { return s_fg.last_gen_ns != 0 && now - s_fg.last_gen_ns < kRecentNs; }

} // namespace

void gl_fg_setup_policies(void)
{
    const s32 method = reprojection() ? 1 : 0;
    // The breaker is set up again only when the method changes, so a trip survives the calls made
    // at every flip.
    if (s_fg.breaker_method != method) {
        if (method)
            fg_breaker_init(&s_fg.breaker, 0.1, 1.0, 1.0);
        else
            fg_breaker_init(&s_fg.breaker, 0.5, 8.0, 2.0);
        s_fg.breaker_method = method;
    }
    if (!s_fg.ceiling_set) fg_ceiling_init(&s_fg.ceiling, 15, 2.0);
    if (!s_fg.cost_set) fg_cost_init(&s_fg.cost, 2.0, 16.0);
    s_fg.ceiling_set = s_fg.cost_set = 1;
    s_fg.cost.clamp = method;
}

namespace {

void trip_behind(u64 now)
{
    ++s_fg.count.trips_behind;
    // Only the ceiling is tripped here, not the breaker as in fg_trip. The count comes from the
    // running sequence or, once that has ended, from the last one.
    fg_ceiling_trip(&s_fg.ceiling, s_fg.pending ? s_fg.n : s_fg.last_n, gl_fg_seconds(now));
}

// Ends the sequence without counting; the kept real frame is shown.
void finish_sequence()
{
    s_fg.pending = 0;
    // fg_present_real clears the kept flag, so a second finish does not show the same picture
    // twice.
    if (s_fg_real_kept) fg_present_real();
}

Present read_present(u16 op, const void *payload, u32 size, bool stale)
{
    s32 a[6];
    std::memcpy(a, static_cast<const u32 *>(payload) + RTH_PH_ARGS, sizeof a);
    Present p{op, payload, size, {a[0], a[1], a[2], a[3]}, {a[4], a[5]}, stale, 0};
    if (op == RTH_OP_PRESENT_WIDE) {
        // The wide present carries no width; it is the wide width less the offset on both sides,
        // so 428 with an offset of 54 gives 320. The height then sits in a[2] and the filter in
        // a[3].
        const s32 width = g_gl_wide_w - 2 * g_gl_wide_off;
        p.rect = {a[0], a[1], width < 1 ? kNarrowWideWidth : width, a[2]};
        p.filter[0] = a[3];
        p.filter[1] = 0;
    }
    return p;
}

void mend_broken()
{
    if (!s_fg_broken) return;
    s_fg_broken = 0;
    // The current list goes on recording but is marked partial, so close_current will reject it.
    // Two whole lists have to follow before a plan is possible again.
    for (int i = 0; i < GL_FG_LISTS; ++i)
        if (i != s_fg.cur) s_fg.lists[i].valid = 0;
    s_fg.have_last_flip = 0;
    s_fg.partial = 1;
}

void note_buffer(const GlFgRect &r)
{
    for (int i = 0; i < s_fg.buffer_count; ++i) {
        GlFgRect &b = s_fg.buffers[i];
        if (b.x != r.x || b.y != r.y) continue;
        b.w = r.w;
        b.h = r.h;
        return;
    }
    if (s_fg.buffer_count == GL_FG_BUFFERS) {
        std::memmove(s_fg.buffers, s_fg.buffers + 1, sizeof(GlFgRect) * (GL_FG_BUFFERS - 1));
        --s_fg.buffer_count;
        // Dropping the oldest buffer shifts the others down by one, so the drawing index would now
        // point at the wrong one.
        s_fg.drawing = -1;
    }
    s_fg.buffers[s_fg.buffer_count++] = r;
}

// The buffer being drawn is the one this present shows.
bool drawing_shown(const GlFgRect &r)
{
    return s_fg.drawing >= 0 && s_fg.buffers[s_fg.drawing].x == r.x && s_fg.buffers[s_fg.drawing].y == r.y;
}

void note_flip(const GlFgRect &r)
{
    if (s_fg.pending) gl_fg_end_sequence();
    ++s_fg.count.flips;
    // vblanks was raised for this present before the call. With a flip, a repeat and a flip it
    // reads 2 here, so the length is 2; after a pause of ten presents it is held at 4.
    const s32 length = s_fg.have_last_flip ? std::min(s_fg.vblanks, kMaxFlipLength) : 1;
    s_fg.flip_len.store(length, std::memory_order_seq_cst);
    s_fg.vblanks = 0;
    s_fg.have_last_flip = 1;
    s_fg.last_flip_x = r.x;
    s_fg.last_flip_y = r.y;
    if (drawing_shown(r)) {
        fg_rotate();
        // fg_rotate needs the drawing index for the closed list's origin, so it is cleared only
        // afterwards.
        s_fg.drawing = -1;
    }
}

void no_plan(const char *reason) { std::snprintf(s_fg.no_plan_reason, sizeof s_fg.no_plan_reason, "%s", reason); }

FgList *list_at(s32 index) { return index >= 0 && index < GL_FG_LISTS ? &s_fg.lists[index] : nullptr; }

// The list check: the newer list belongs to this flip; false (with the reason) when no plan can
// follow.
bool lists_ready(const Present &p)
{
    FgList *newer = list_at(s_fg.newer);
    FgList *older = list_at(s_fg.older);
    // The origins differ when the flip rotated nothing, because the buffer shown was not the one
    // being drawn. The newer list then belongs to an earlier flip.
    if (newer && newer->valid && (newer->x != p.rect.x || newer->y != p.rect.y)) {
        no_plan("newer list is another buffer");
        return false;
    }
    if (newer) {
        // Stored before the older list is checked, since this list becomes the older one at the
        // next rotation and needs its present mode even if no plan follows now.
        newer->wide = p.op == RTH_OP_PRESENT_WIDE ? 1 : 0;
        newer->filter[0] = p.filter[0];
        newer->filter[1] = p.filter[1];
    }
    if (!older || !older->valid) {
        no_plan("older list invalid");
        return false;
    }
    if (!newer || !newer->valid) {
        no_plan("newer list invalid");
        return false;
    }
    return true;
}

void guard_late(bool recent)
{
    // The exchange takes the flag away, so one late report is handled at most once.
    if (!s_fg_cfg.guest_late.exchange(0)) return;
    if ((reprojection() && s_fg.gen_cpu_ms < kLateIgnoredBelowMs) || !recent)
        ++s_fg.count.ignored_late;
    else
        fg_trip("guest late");
}

void guard_backpressure(bool recent)
{
    // start_sequence copies this count, and fg_tick compares against it to notice events that came
    // after the plan.
    s_fg.bp_events = rt_backpressure_events();
    RtStats st{};
    rt_get_stats(&st);
    const u64 waited = st.frame_wait_ns + st.ring_full_wait_ns;
    // The wait total is cumulative, so only its growth since the last check counts; a total that
    // went down gives 0 instead of wrapping.
    const u64 growth = waited > s_fg.bp_ns ? waited - s_fg.bp_ns : 0;
    s_fg.bp_ns = waited;
    const double limit = gl_fg_guest_interval() * kBackedUpShare;
    if (gl_fg_seconds(growth) > limit) {
        if (recent)
            fg_trip("queue backed up");
        else
            ++s_fg.count.ignored_bp;
    } else if (growth > 0) {
        ++s_fg.count.ignored_bp;
    }
}

void guards(const Present &p)
{
    const bool recent = recently_generated(p.t0);
    guard_late(recent);
    if (const char *reason = s_fg_cfg.hold_reason.exchange(nullptr)) s_fg.hold_shown = reason;
    guard_backpressure(recent);
    if (p.stale && recent) trip_behind(p.t0);
}

Budget budget()
{
    Budget b{};
    b.flip_s = gl_fg_guest_interval();
    b.refresh = s_fg_cfg.refresh_hz.load();
    s_fg.slots = fg_slots(b.flip_s, b.refresh);
    b.swap = s_fg_swap_ema;
    // With a 1 ms swap, 5 ms of CPU per present and a flip length of 2, real is 11 ms. fit then
    // takes off 12 ms, because a generated frame needs a swap of its own.
    b.real = b.swap + s_fg.flip_len.load() * gl_rth_frame_cpu_avg();
    b.fit = GL_FG_FIT_SHARE * b.flip_s - b.real - b.swap;
    return b;
}

// The harvest: the generated frames whose timer queries finished feed the cost model.
void harvest_generated(const Budget &b)
{
    while (s_fg.query_tail != s_fg.query_head) {
        const int slot = s_fg.query_tail % GL_FG_QUERIES;
        GLint available = 0;
        g_gl.GetQueryObjectiv(s_fg.queries[slot], GL_QUERY_RESULT_AVAILABLE, &available);
        // Queries are read in the order they were issued. Stopping at the first unfinished one
        // avoids waiting for the GPU, and the rest are collected at a later flip.
        if (!available) return;
        GLuint64 gpu = 0;
        g_gl.GetQueryObjectui64v(s_fg.queries[slot], GL_QUERY_RESULT, &gpu);
        const u64 cpu = s_fg.query_cpu_ns[slot];
        // CPU and GPU work overlap, so the longer of the two is the cost: 4 ms and 6 ms count as
        // 6.
        const u64 cost = std::max<u64>(gpu, cpu);
        fg_cost_add(&s_fg.cost, gl_fg_seconds(cost), b.fit);
        s_fg.cost_estimate.store(s_fg.cost.estimate);
        gl_fg_add_measured(cost);
        s_fg.gen_gpu_ms = static_cast<double>(gpu) / 1e6;
        s_fg.gen_cpu_ms = static_cast<double>(cpu) / 1e6;
        ++s_fg.query_tail;
    }
}

bool lists_alike()
{
    const FgList &o = s_fg.lists[s_fg.older];
    const FgList &n = s_fg.lists[s_fg.newer];
    // Origins may differ, since the two lists usually come from different display buffers and
    // their triangles are relative. Only the size has to match.
    if (o.w != n.w || o.h != n.h) {
        std::snprintf(s_fg.no_plan_reason, sizeof s_fg.no_plan_reason,
                      "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.w, o.h, o.x, o.y, n.w, n.h, n.x, n.y);
        return false;
    }
    if (o.wide_width != n.wide_width) {
        no_plan("wide width changed");
        return false;
    }
    if (o.scale < 1) {
        no_plan("no scale");
        return false;
    }
    no_plan("");
    return true;
}

// The count: frames to generate (0 none).
int plan_count(const Present &p, const Budget &b)
{
    if (!s_hiw) fg_surfaces_ensure(s_fg.lists[s_fg.newer].wide);
    // Forcing skips the breaker, the hold and the cost model, though not the stale check. One slot
    // stays for the real frame: 4 slots give 3 generated frames, and there is at least 1.
    if (s_fg_cfg.force.load() && !p.stale) return std::max(1, s_fg.slots - 1);
    const double now = gl_fg_seconds(p.t0);
    // Open means that generating is allowed; a breaker that is not open is what blocks the plan.
    const bool open = fg_breaker_open(&s_fg.breaker, now) != 0;
    const bool held = p.t0 < s_fg_cfg.hold_until_ns.load();
    int n = 0;
    if (open && !p.stale && !held) {
        const double estimate = fg_cost_estimate(&s_fg.cost, now, b.fit);
        const int ceiling = fg_ceiling_get(&s_fg.ceiling, now);
        // Without a cost estimate, 0 is passed as the cost of a generated frame, with no swap
        // added.
        n = fg_plan(ceiling, b.flip_s, fg_plan_hz(b.flip_s, b.refresh), b.real, estimate > 0 ? b.swap + estimate : 0.0,
                    GL_FG_FIT_SHARE);
        if (n != 0) return n;
    }
    ++s_fg.count.skipped;
    if (!open) {
        ++s_fg.count.no_plan_breaker;
        no_plan("breaker");
    } else if (p.stale) {
        ++s_fg.count.no_plan_stale;
        no_plan("stale");
    } else if (held) {
        ++s_fg.count.no_plan_held;
        no_plan("held");
    } else {
        ++s_fg.count.no_plan_room;
        no_plan("no room");
    }
    return 0;
}

template <typename T> bool reserve(T *&block, u32 count)
{
    void *grown = gl_fg_realloc(block, static_cast<size_t>(count ? count : 1) * sizeof(T));
    if (!grown) return false;
    block = static_cast<T *>(grown);
    return true;
}

// Room for three placed vertices per triangle of the larger list.
bool reserve_places()
{
    // Either list may become the source in fit_camera, so the room has to do for the larger: 1000
    // triangles need 3000 vertices.
    const u32 prims = std::max(s_fg.lists[s_fg.older].prims.count, s_fg.lists[s_fg.newer].prims.count);
    const u32 vertices = 3 * prims;
    if (vertices <= s_fg.places_cap && s_fg.places) return true;
    if (!reserve(s_fg.places, vertices) || !reserve(s_fg.place_x, vertices) || !reserve(s_fg.place_y, vertices))
        return false;
    // Raised only after all three arrays have grown, so a failure part way never claims more room
    // than the smallest has.
    s_fg.places_cap = vertices;
    return true;
}

const FgViewFit *widest_source_view()
{
    const FgViewFit *best = nullptr;
    for (u32 i = 0; i < s_fg.fit.views && i < 4; ++i)
        if (!best || s_fg.fit.view[i].unique_sources > best->unique_sources) best = &s_fg.fit.view[i];
    return best;
}

void widen_full_views(const FgList &source)
{
    if (!source.wide) return;
    for (u32 i = 0; i < s_fg.fit.views && i < 4; ++i) {
        float *r = s_fg.fit.view[i].rect;
        // Only views spanning the full width grow into the side margins: with w 320 and an offset
        // of 54, 0 to 319 becomes -54 to 373. Narrower views keep their edges.
        if (r[0] > 0.0f || r[2] < static_cast<float>(source.w - 1)) continue;
        r[0] -= static_cast<float>(source.wide_offset);
        r[2] += static_cast<float>(source.wide_offset);
    }
}

// The sequence's camera: the fit and the placement at the first step; false with the reason.
bool fit_camera(int n, const FgList **source_out)
{
    const FgList &older = s_fg.lists[s_fg.older];
    const FgList &newer = s_fg.lists[s_fg.newer];
    const bool reproject = reprojection();
    fg_cam_defaults(&s_fg.cam);
    s_fg.cam.partial_views = s_fg.cam.hold_small_views = reproject ? 1 : 0;
    if (reproject) s_fg.cam.min_inlier_fraction = kReprojectionInliers;
    const u64 start = rt_now_ns();
    const FgList *source = nullptr;
    bool ok = false;
    // The second list passed to the fit is the one to be redrawn. Without reprojection the older
    // list is tried first and accepted only if the view with the most unique sources has a
    // positive t[2]; otherwise the fit is made again with the newer list, replacing this result.
    if (!reproject && fg_cam_fit(&newer.prims, &older.prims, &s_fg.cam, &s_fg.fit, s_fg.places)) {
        const FgViewFit *view = widest_source_view();
        if (view && view->t[2] > 0.0) {
            source = &older;
            ok = true;
        }
    }
    if (!source) {
        ok = fg_cam_fit(&older.prims, &newer.prims, &s_fg.cam, &s_fg.fit, s_fg.places) != 0;
        source = &newer;
    }
    s_fg.source_older = source == &older ? 1 : 0;
    widen_full_views(*source);
    s_fg.match_ms = static_cast<double>(rt_now_ns() - start) / 1e6;
    *source_out = source;
    if (!ok) {
        s_fg.reject_reason = s_fg.fit.message;
        return false;
    }
    // A trial placement at the first step, 1/4 of the way for n = 3. If it clamps vertices at the
    // near plane, the fit is turned down before anything is shown.
    fg_cam_place(&source->prims, &s_fg.fit, s_fg.places, s_fg.place_x, s_fg.place_y, nullptr,
                 1.0f / static_cast<float>(n + 1));
    if (s_fg.fit.near_clamps > 0) {
        s_fg.fit.verdict = 0;
        s_fg.fit.message = "camera passes through geometry";
        s_fg.reject_reason = s_fg.fit.message;
        return false;
    }
    return true;
}

bool keep_real(const Present &p)
{
    if (p.size > s_fg.kept_cap) {
        void *grown = gl_fg_realloc(s_fg.kept, p.size);
        if (!grown) return false;
        s_fg.kept = static_cast<u8 *>(grown);
        s_fg.kept_cap = p.size;
    }
    std::memcpy(s_fg.kept, p.payload, p.size);
    s_fg.kept_size = p.size;
    s_fg.kept_op = p.op;
    // The flag is up only while this one present runs, so other presents are not captured.
    s_fg_capture_real = 1;
    rth_present_payload(p.op, s_fg.kept);
    s_fg_capture_real = 0;
    return true;
}

void start_sequence(const Present &p, const Budget &b, int n)
{
    s_fg.k = 1;
    // slot_taken keeps these two slots from being recorded over while the sequence is pending.
    s_fg.pair_older = s_fg.older;
    s_fg.pair_newer = s_fg.newer;
    s_fg.n = s_fg.last_n = n;
    s_fg.t0_ns = p.t0;
    s_fg.flip_ns = static_cast<u64>(b.flip_s * GL_FG_NS_PER_SECOND);
    s_fg.step_ns = static_cast<u64>(fg_step_s(n, b.flip_s, b.refresh) * GL_FG_NS_PER_SECOND);
    // A due time up to one step ahead is kept so the pace carries on from the last sequence. With
    // an 8 ms step, 5 ms ahead stays, while 20 ms ahead or a time already past is reset to t0.
    if (s_fg.due_ns < p.t0 || s_fg.due_ns - p.t0 > s_fg.step_ns) s_fg.due_ns = p.t0;
    s_fg.pending = 1;
    s_fg.plan_bp_events = s_fg.bp_events;
    // pending has to be set by now, or fg_tick would return 0 at once. The first frame may be
    // generated in this call; a nonzero result is when the next tick is wanted.
    const u64 due = fg_tick(nullptr, rt_now_ns());
    if (due) rt_tick_at(due);
}

// The budget, the count and the sequence; true when a sequence started (the present has then been
// shown).
bool try_plan(const Present &p)
{
    const Budget b = budget();
    // Runs before the list checks so that finished queries are collected even at flips that get no
    // plan.
    harvest_generated(b);
    if (!lists_alike()) return false;
    const int n = plan_count(p, b);
    if (n <= 0) return false;
    if (!reserve_places()) return false;
    const FgList *source = nullptr;
    if (!fit_camera(n, &source) && !s_fg_cfg.force.load()) {
        ++s_fg.count.rejected;
        return false;
    }
    // The last step that can refuse: once the real frame has been captured, a sequence has to
    // follow to show it.
    if (!keep_real(p)) return false;
    if (reprojection()) gl_fg_copy_scene(s_fg.newer);
    start_sequence(p, b, n);
    return true;
}

} // namespace

void gl_fg_end_sequence(void)
{
    if (!s_fg.pending) return;
    // k still within n means that planned frames were never shown.
    if (s_fg.k <= s_fg.n) ++s_fg.count.flushed;
    finish_sequence();
}

int gl_fg_flip_length(void) { return s_fg.flip_len.load(std::memory_order_seq_cst); }

int gl_fg_present(u16 op, const void *payload, u32 payload_size, int stale)
{
    Present p = read_present(op, payload, payload_size, stale != 0);
    p.t0 = rt_now_ns();
    mend_broken();
    note_buffer(p.rect);
    ++s_fg.vblanks;
    // Has to be worked out before note_flip overwrites the last origin.
    const bool dup = s_fg.have_last_flip && s_fg.last_flip_x == p.rect.x && s_fg.last_flip_y == p.rect.y;
    if (dup) {
        ++s_fg.count.dups;
        // The running sequence will still show the real frame, so the repeat is taken as handled.
        if (s_fg.pending) return 1;
        if (drawing_shown(p.rect)) gl_fg_restart_current();
    } else {
        note_flip(p.rect);
    }
    bool planned = false;
    if (!dup && lists_ready(p)) {
        gl_fg_setup_policies();
        guards(p);
        planned = try_plan(p);
    }
    if (planned) return 1;
    // Keeps a later trip from blaming the ceiling on a sequence from an earlier flip.
    s_fg.last_n = 0;
    return 0;
}

u64 fg_tick(void *, u64 now)
{
    if (!s_fg.pending) return 0;
    if (!s_fg_cfg.force.load()) {
        const bool ahead = rt_frames_ahead() > 0;
        const bool new_bp = rt_backpressure_events() != s_fg.plan_bp_events;
        if (ahead || new_bp) {
            // Must come before finish_sequence, which clears pending. A single frame ahead ends
            // the sequence without a trip; two or more mean that generation is really behind.
            if (rt_frames_ahead() > 1 && !new_bp && recently_generated(now)) trip_behind(now);
            if (s_fg.k <= s_fg.n) {
                ++(new_bp ? s_fg.count.end_bp : s_fg.count.end_ahead);
                ++s_fg.count.flushed;
            }
            finish_sequence();
            return 0;
        }
    }
    if (now < s_fg.due_ns) return s_fg.due_ns;
    if (s_fg.k <= s_fg.n) {
        // The phase follows the clock, not k, so a late tick does not show an outdated position.
        // When it is not above 0, the remaining frames are dropped and the real one is shown at
        // once.
        const double phase = fg_clock_phase(now - s_fg.t0_ns, s_fg.step_ns, s_fg.flip_ns);
        if (phase > 0.0) {
            fg_generate_timed(phase);
            s_fg.last_gen_ns = now;
            ++s_fg.k;
            s_fg.due_ns = fg_next_due(s_fg.due_ns, now, s_fg.step_ns);
            return s_fg.due_ns;
        }
        ++s_fg.count.flushed;
        ++s_fg.count.end_phase;
    }
    // Reached with k past n as well: for n = 2, two ticks generate and the third shows the real
    // frame.
    finish_sequence();
    return 0;
}
