// Frame generation's public face: switching it on and off and choosing the method (with the render
// thread taken over, so no generation runs under the change), the display and guest rates, the
// per-triangle source records for the render thread, holds after dynamic-resolution steps, and
// what it did: counts, the measured cost pair, the real frame's share and the JSON report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"

namespace {

// Changes and reports frame generation through two shared records: s_fg_cfg holds atomic settings,
// and s_fg holds the running state and counters. The two switches take the render thread over
// before they touch anything, then free GL surfaces where needed and invalidate what was planned.
// Rates and holds are plain atomic updates that need no takeover. On the reading side, the
// measured count and cost travel as a pair under a counter that gl_fg_add_measured moves, and both
// the cost query and the JSON report go through it.
constexpr double kLeastRealShare = 0.35;
constexpr double kDefaultHoldS = 0.1;
constexpr double kReprojectionHoldCapS = 0.05;
constexpr double kRadiansToDegrees = 57.29578;

bool may_record() { return s_fg_cfg.on.load() && rth_recording_allowed() && rth_record_mode(); }

// What turning off or leaving reprojection frees on the GL context.
void free_reprojection()
{
    // Without a context there is nothing GL could delete, so the call is skipped.
    if (s_ctx) rp_free();
}

void free_surfaces()
{
    if (!s_ctx) return;
    gl_swap_drop_real_keep();
    gl_fg_drop_surfaces();
    // The kept real picture and the pending work refer to surfaces just dropped, so both marks are
    // cleared with them.
    s_fg_real_kept = 0;
    s_fg.pending = 0;
    free_reprojection();
}

double left_s(double until, double now) { return until > now ? until - now : 0.0; }

// A view that was never fitted has no rotation (its record is all zeros, not a unit quaternion).
double cam_angle_deg(const FgViewFit &v)
{
    if (v.q[0] == 0.0 && v.q[1] == 0.0 && v.q[2] == 0.0 && v.q[3] == 0.0) return 0.0;
    // The first component is the cosine of half the angle: 0.5 gives 2 * 60 = 120 degrees. The
    // absolute value is used because q and -q are the same rotation, and the cap at 1.0 keeps a
    // rounding excess from turning acos into NaN.
    return 2.0 * std::acos(std::min(1.0, std::fabs(v.q[0]))) * kRadiansToDegrees;
}

double cam_shift(const FgViewFit &v) { return std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]); }

// Passing a null pointer to %s is undefined, so unset reasons print as empty text.
const char *text(const char *s) { return s ? s : ""; }

} // namespace

void gl_renderer_set_frame_generation(int on)
{
    // Has to come before the store and the frees, or the render thread could still be generating
    // from surfaces as they go.
    gl_rt_take("frame_generation");
    s_fg_cfg.on.store(on ? 1 : 0);
    const char *force = std::getenv("PSX_FRAME_GEN_FORCE");
    // Read again at each switch; only text starting with '1' forces.
    s_fg_cfg.force.store(force && force[0] == '1' ? 1 : 0);
    if (!on) free_surfaces();
    fg_invalidate();
}

int gl_renderer_frame_generation(void) { return s_fg_cfg.on.load(); }

void gl_renderer_set_frame_generation_method(int method)
{
    gl_rt_take("frame_generation_method");
    // Method values other than 1 select the non-reprojecting method.
    const s32 reproject = method == 1 ? 1 : 0;
    if (reproject == s_fg_cfg.reproject.load()) return;
    // Reprojection's resources go while the old setting still stands; switching to it builds
    // nothing here.
    if (!reproject) free_reprojection();
    s_fg_cfg.reproject.store(reproject);
    fg_invalidate();
}

int gl_renderer_frame_generation_method(void) { return s_fg_cfg.reproject.load(); }

void gl_renderer_fg_source(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3], const s32 ys[3])
{
    if (may_record()) rth_record_fg_source(hash, xyz, distance, xs, ys);
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz)
{
    // Sequentially consistent stores: each is a full fence for the render thread's reads.
    s_fg_cfg.refresh_hz.store(refresh_hz);
    // A guest rate of 1 Hz or less is ignored and the last good one kept. The refresh rate is
    // stored unchecked, so readers test it before dividing.
    if (guest_hz > 1.0) s_fg_cfg.guest_hz.store(guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double hold_s)
{
    if (!s_fg_cfg.on.load()) return;
    const bool reproject = s_fg_cfg.reproject.load() != 0;
    const char *reason = "dynres stepped down";
    if (kind == 1) {
        // Kind 1 is dropped entirely under reprojection; other kinds are kept but capped at 0.05
        // s.
        if (reproject) return;
        reason = "dynres over budget";
    } else if (reproject) {
        hold_s = std::min(hold_s, kReprojectionHoldCapS);
    }
    // The negated test also catches NaN, which would otherwise reach the integer conversion below.
    if (!(hold_s > 0.0)) hold_s = kDefaultHoldS;
    s_fg_cfg.hold_reason.store(reason);
    const u64 until = rt_now_ns() + static_cast<u64>(hold_s * GL_FG_NS_PER_SECOND);
    u64 held = s_fg_cfg.hold_until_ns.load();
    // Only ever moves the deadline later: a hold ending at 4.9 s leaves one ending at 5.0 s alone.
    // A failed exchange reloads `held`, so the comparison is repeated against the newest value.
    while (held < until && !s_fg_cfg.hold_until_ns.compare_exchange_weak(held, until)) {
    }
}

void gl_renderer_frame_gen_counts(u64 *generated, u64 *real)
{
    if (generated) *generated = s_fg.gen_presented.load();
    if (real) *real = s_fg.real_presented.load();
}

// A sequence lock in one total order: a reader that saw either new value sees the counter moved.
void gl_fg_add_measured(u64 cost_ns)
{
    // The counter is odd while the pair is being changed and even again after the second
    // increment. This needs one writer at a time, since two overlapping ones could make it even
    // midway.
    s_fg.cost_seq.fetch_add(1);
    s_fg.gen_measured.fetch_add(1);
    s_fg.gen_cost_ns.fetch_add(cost_ns);
    s_fg.cost_seq.fetch_add(1);
}

void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns)
{
    // Read outside the counted section, so it may be a little out of step with the pair.
    if (generated) *generated = s_fg.gen_presented.load();
    u64 m = 0, c = 0;
    for (;;) {
        const u32 before = s_fg.cost_seq.load();
        // An odd value means an update is under way; an even one that is unchanged after both
        // loads proves they belong together.
        if (before & 1u) continue;
        m = s_fg.gen_measured.load();
        c = s_fg.gen_cost_ns.load();
        if (s_fg.cost_seq.load() == before) break;
    }
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

double gl_renderer_frame_gen_real_share(void)
{
    if (!s_fg_cfg.on.load() || !rth_recording_allowed() || !rth_record_mode()) return 1.0;
    const double interval = gl_fg_guest_interval();
    const double refresh = s_fg_cfg.refresh_hz.load();
    // Without usable rates, or with flips shorter than two, the real frame gets the whole
    // interval.
    if (!(interval > 0.0) || !(refresh > 0.0) || gl_fg_flip_length() < 2) return 1.0;
    const int slots = fg_slots(interval, refresh);
    const double estimate = s_fg.cost_estimate.load();
    if (slots <= 1 || !(estimate > 0.0)) return 1.0;
    const double c = estimate + s_fg_swap_ema;
    // What is left after the slots - 1 generated pictures, each charged its cost plus the averaged
    // swap. Were GL_FG_FIT_SHARE 0.9, a 40 ms interval with 3 slots at 6 ms each would give (36 -
    // 12) / 40 = 0.6.
    const double share = (GL_FG_FIT_SHARE * interval - (slots - 1) * c) / interval;
    // The floor of 0.35 stops costly generation from squeezing the real frame's budget to nothing
    // or below.
    return std::clamp(share, kLeastRealShare, 1.0);
}

int gl_renderer_frame_gen_json(char *buffer, size_t size)
{
    // The report can be asked for before the first generated frame, so both models get their
    // starting values here; the flags stop a later initialisation from wiping them.
    if (!s_fg.ceiling_set) fg_ceiling_init(&s_fg.ceiling, 15, 2.0);
    if (!s_fg.cost_set) fg_cost_init(&s_fg.cost, 2.0, 16.0);
    s_fg.ceiling_set = s_fg.cost_set = 1;
    const GlFgCounters &c = s_fg.count;
    const FgCamFit &fit = s_fg.fit;
    const FgViewFit &v0 = fit.view[0];
    const u64 now_ns = rt_now_ns();
    const double now = gl_fg_seconds(now_ns);
    const bool initialised = s_fg.breaker_method >= 0;
    // The breaker is consulted only once it has been set up, which a non-negative breaker_method
    // marks; until then it counts as open.
    const bool open = !initialised || fg_breaker_open(&s_fg.breaker, now);
    const s32 on = s_fg_cfg.on.load();
    u64 generated = 0, measured = 0, cost_ns = 0;
    gl_renderer_frame_gen_costs(&generated, &measured, &cost_ns);
    using ull = unsigned long long;
    // Writes members without enclosing braces, for the caller to place inside an object. The
    // result is snprintf's, so a value of `size` or more means the text was cut. Arguments must
    // follow the format's order and types exactly; the ull{} wrappers fit 64-bit counters to %llu.
    return std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        on, on && open && rt_running() ? 1 : 0, s_fg_cfg.force.load(), ull{generated},
        ull{s_fg.real_presented.load()}, ull{c.flips}, ull{c.dups}, ull{c.flushed}, ull{c.skipped}, s_fg.last_n,
        s_fg.slots, gl_fg_flip_length(), s_fg_cfg.refresh_hz.load(), gl_rth_frame_cpu_avg() * 1000.0,
        s_fg.cost.estimate * 1000.0, s_fg.gen_cpu_ms, s_fg.gen_gpu_ms, s_fg_swap_ema * 1000.0, s_fg.match_ms,
        fit.prims, fit.views, v0.pairs, v0.inliers, static_cast<unsigned>(c.src_triangles),
        initialised ? left_s(s_fg.breaker.blocked_until, now) : 0.0, s_fg.breaker.trips, text(s_fg.breaker.reason),
        left_s(gl_fg_seconds(s_fg_cfg.hold_until_ns.load()), now), text(s_fg.hold_shown), ull{s_swaps_total},
        s_fg.cost.samples, s_fg.cost.cold_discarded, s_fg.cost.probes, ull{c.ignored_late}, ull{c.ignored_bp},
        gl_rth_frame_cpu_avg() * 1000.0, gl_rth_frame_gpu_avg() * 1000.0, s_fg.ceiling.current, c.trips_late,
        c.trips_backed_up, static_cast<unsigned>(c.trips_behind), fit.camera, fit.object, fit.neighbour,
        fit.unchanged, ull{c.skip_unplaced}, ull{c.rp_older}, s_fg.pz_scale, cam_angle_deg(v0), cam_shift(v0),
        fit.near_clamps, fit.guessed, fit.verdict, ull{c.rejected}, text(s_fg.reject_reason), s_fg.no_plan_reason,
        0.0, s_fg.rp_label_ms, s_fg.rp_warp_ms, s_fg.rp_zn, ull{c.reprojected}, ull{c.reproject_fallback},
        s_fg_cfg.reproject.load(), ull{c.no_plan_breaker}, ull{c.no_plan_stale}, ull{c.no_plan_held},
        ull{c.no_plan_room}, ull{c.end_ahead}, ull{c.end_bp}, ull{c.end_phase});
}
