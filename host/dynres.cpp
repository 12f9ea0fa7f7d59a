/*
 * Adjusts the renderer's internal scale while the game runs, from how much of the frame budget the
 * work takes. Set-up prepares two controllers with the same range, one fed with host frame times
 * and one with render-thread costs; a tick measures the frame, looks for disturbances that make it
 * a poor sample, feeds the controller that fits the renderer's current mode and hands the
 * resulting level to the renderer. The state lives in g_dynres, much of it as snapshots of running
 * counters from which the next tick takes differences. Set-up has to come first, because ticks do
 * nothing until it has enabled the machinery.
 */
#include "host/dynres.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/fntrace.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "host/enhancement_services.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/present_cadence.h"
#include "host/software_present.h"
#include "host/sdl_facade_video.h"
#include "host/video_settings.h"
#include "media/mdec.h"
#include "netplay/psx_netplay.h"

extern "C" {
DynresHostState g_dynres;
}

namespace {

constexpr int kDefaultRefLines = 240;
constexpr double kGameEntryHold = 5.0;
constexpr double kShortHold = 0.5;
constexpr double kSwitchHold = 1.0;
constexpr double kDisturbanceHold = 1.0;
constexpr int kMdecRecentFrames = 2;
constexpr double kGenHoldAfterDown = 0.25;
constexpr double kGenHoldOverBudget = 0.1;
constexpr size_t kUpBlockedBytes = 256;
// Stops 24 bytes before the end of the buffer, which leaves room for one more short entry such as
// ,"12":30.0 with the closing brace and terminator.
constexpr size_t kUpBlockedStopAt = 232;

// Indexes into the arrays the renderer fills, so the order has to follow its layout.
enum LedgerWord { kIdleWait, kPassCost, kInterpPresent, kSwap, kInterpPresents, kSwaps };
enum CostWord { kCostFrames, kCostRenderNs, kCostCpuNs, kCostGpuNs, kCostGpuFrames, kCostDropped };

// These reasons are compared by pointer further down. Pass the constants themselves, since a
// literal with the same text need not have the same address.
const char *const kReasonGameEntry = "game entry";
const char *const kReasonResize = "window resize";
const char *const kReasonPendingHold = "savestate load";

double seconds_of(u64 ticks, u64 freq) { return freq ? static_cast<double>(ticks) / static_cast<double>(freq) : 0.0; }

double now_seconds() { return seconds_of(psx_host_counter(), psx_host_counter_frequency()); }

// A negative environment value means no override; 0 and above decide in place of the setting.
bool dynamic_requested() { return g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0; }

int ref_lines() { return g_video_ref_lines > 0 ? g_video_ref_lines : kDefaultRefLines; }

GlDynresStats renderer_stats()
{
    GlDynresStats stats{};
    gl_renderer_dynres_stats(&stats);
    return stats;
}

void set_hold_text(const char *text) { std::snprintf(g_dynres.hold_text, sizeof g_dynres.hold_text, "%s", text); }

void close_trace()
{
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres.trace = nullptr;
}

// ---- Set-up ----

int display_lines()
{
    // A failed query counts as 0 lines, which scale_for_lines turns into 1x.
    int lines = psx_sdl_display_pixel_height(nullptr);
    if (lines < 0) lines = 0;
    if (g_video_match_max_lines > 0) lines = std::min(lines, g_video_match_max_lines);
    return lines;
}

// Rounds up, so that the scaled picture has at least the wanted lines: with 240 reference lines,
// 1080 gives (1080 + 239) / 240 = 5, and 240 or fewer give 1.
int scale_for_lines(long long lines)
{
    const int ref = ref_lines();
    if (lines <= ref) return 1;
    return static_cast<int>(std::min<long long>((lines + ref - 1) / ref, DYNRES_MAX_LEVEL));
}

// The floor: the minimum setting (its environment override first), where -1 follows the internal
// resolution in force, or the display when none is set.
int setup_floor(int ceiling)
{
    // The minimum comes in three forms. From -101 to -132 it is a scale, so -104 means 4x; -1 and
    // -2 lead to the display's height; 2 and above is a line count, so 720 over 240 reference
    // lines means 3x. Other values leave the floor at 1. The resolution that replaces -1 is read
    // by the same rules.
    const int resolution = effective_internal_resolution();
    int minimum = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    if (minimum == -1 && resolution != 0) minimum = resolution;
    int floor = 1;
    if (minimum <= -101 && minimum >= -132)
        floor = std::min(-100 - minimum, ceiling);
    else if (minimum == -1 || minimum == -2)
        floor = scale_for_lines(display_lines());
    else if (minimum >= 2)
        floor = scale_for_lines(minimum);
    // Keeps the floor from passing the ceiling, for instance when the display asks for 9x and the
    // ceiling is 4x; the range then shrinks to a single level.
    return std::clamp(floor, 1, ceiling);
}

// PSX_DYNRES_FORCE: a positive decimal integer, else 0.
int env_force_level()
{
    const char *text = std::getenv("PSX_DYNRES_FORCE");
    if (!text || !*text) return 0;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Text after the digits makes the whole value invalid, so 4x is refused, not read as 4.
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

void open_trace()
{
    const char *path = std::getenv("PSX_DYNRES_TRACE");
    if (!path || !*path) return;
    g_dynres.trace = std::fopen(path, "w");
    if (!g_dynres.trace) {
        std::fprintf(stderr, "quillfern: dynamic resolution trace %s cannot be written: %s\n", path, std::strerror(errno));
        return;
    }
    std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
    // Rows are flushed as they are written, so the trace stays readable up to the last one if the
    // process ends abruptly.
    std::fflush(g_dynres.trace);
}

void setup_controllers(int ceiling)
{
    const int floor = setup_floor(ceiling);
    // Both controllers start at the ceiling and share its range, so that either can take over
    // later.
    dynres_init(&g_dynres.frame_load, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.render_thread, nullptr, floor, ceiling, ceiling);
    g_dynres.enabled = g_dynres.frame_load.floor < g_dynres.frame_load.ceiling;
    // A forced level turns the machinery on even when floor equals ceiling, and goes to the
    // renderer at once instead of waiting for a tick.
    if (const int forced = env_force_level(); forced > 0) {
        g_dynres.enabled = 1;
        dynrt_force(&g_dynres.render_thread, forced);
        gl_renderer_step_internal_scale_now(dynres_force(&g_dynres.frame_load, forced));
    }
    open_trace();
    g_dynres.trace_start = now_seconds();
    const DynresState &c = g_dynres.frame_load;
    std::printf("quillfern: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                c.floor < c.ceiling ? "on" : "inert (floor = ceiling)", c.floor, c.ceiling,
                c.floor * g_video_ref_lines, c.ceiling * g_video_ref_lines);
}

// ---- Per frame ----

struct FrameTimes {
    u64 counter, freq;
    double now, interval, budget;
    double pacer, idle, pass, swap, interp, step; // seconds to take off the interval
};

// What a frame's disturbances ask of the controller: held marks this sample as unfit, while hold
// is the number of seconds to keep holding from now on. A reason without held, such as a resize,
// just starts the hold.
struct Classification {
    const char *reason = nullptr;
    bool held = false;
    double hold = 0.0;
    bool short_hold = false;
};

// Moves the baselines for the next differences. They have to move together, or waits and interval
// would cover different spans of time.
void take_snapshots(u64 counter, const u64 ledger[GL_HOST_LEDGER_WORDS])
{
    g_dynres.last_tick = counter;
    g_dynres.prev_pacer_wait = g_dynres.pacer_wait;
    std::copy_n(ledger, GL_HOST_LEDGER_WORDS, g_dynres.prev_ledger);
}

// Turns running counters into the seconds spent since the last tick. It also moves the baselines
// and consumes the step time, so a second call in the same frame would measure next to nothing.
FrameTimes measure_frame(u64 counter, u64 freq, const u64 ledger[GL_HOST_LEDGER_WORDS])
{
    FrameTimes t{};
    t.counter = counter;
    t.freq = freq;
    t.now = seconds_of(counter, freq);
    t.interval = seconds_of(counter - g_dynres.last_tick, freq);
    t.budget = g_frame_period_ms / 1000.0;
    u64 d[GL_HOST_LEDGER_WORDS];
    for (int i = 0; i < GL_HOST_LEDGER_WORDS; ++i) d[i] = ledger[i] - g_dynres.prev_ledger[i];
    t.pacer = seconds_of(g_dynres.pacer_wait - g_dynres.prev_pacer_wait, freq);
    t.idle = seconds_of(d[kIdleWait], freq);
    t.pass = seconds_of(d[kPassCost], freq);
    t.swap = seconds_of(d[kSwap], freq);
    const u64 presents = d[kInterpPresents];
    // One of the presents counts as the frame's own, and the average cost of the others is taken
    // off: 3 presents costing 6 ms give 4 ms. With fewer than two there is nothing extra to
    // remove.
    t.interp = presents >= 2 ? seconds_of(d[kInterpPresent], freq) * static_cast<double>(presents - 1) /
                                   static_cast<double>(presents)
                             : 0.0;
    // A late frame without render-pass cost waited in the swap for the display: that wait is
    // the frame's own lateness, not spare time.
    if (t.interval > t.budget * g_dynres.frame_load.params.late_ratio && d[kPassCost] == 0) t.swap = 0.0;
    // A step made at the end of the previous tick came after that tick's counter was read, so its
    // time falls into this interval. Clearing it makes sure it is deducted once.
    t.step = seconds_of(g_dynres.step_ticks, freq);
    g_dynres.step_ticks = 0;
    take_snapshots(counter, ledger);
    return t;
}

// The row for a step waits until the following tick, as the interval containing the step is not
// known before then. Its load, late and rate columns stay empty.
void write_step_row(const FrameTimes &t)
{
    if (!g_dynres.step_log_pending) return;
    g_dynres.last_step_interval_ms = t.interval * 1000.0;
    g_dynres.step_log_pending = 0;
    if (!g_dynres.trace) return;
    std::fprintf(g_dynres.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t.now - g_dynres.trace_start,
                 g_dynres.last_step_to, g_dynres.last_step_from, g_dynres.last_step_to, g_dynres.last_step_ms,
                 g_dynres.last_step_interval_ms);
    std::fflush(g_dynres.trace);
}

bool no_useful_display()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return gpu_display_is_depth24() || info.disabled || mdec_recently_active(kMdecRecentFrames);
}

void mark(Classification *c, const char *reason, bool held, double hold)
{
    c->reason = reason;
    c->held = held;
    c->hold = hold;
}

// Stores the new size while comparing, so one call per frame is the rule; a second call would see
// no change. A stored size of 0 by 0 counts as not measured yet, which keeps the first measurement
// from passing for a resize.
bool window_resized()
{
    int w = 0, h = 0;
    psx_sdl_window_size_in_pixels(sdl_window, &w, &h);
    const bool measured_before = g_dynres.window_pixels[0] != 0 || g_dynres.window_pixels[1] != 0;
    const bool changed = w != g_dynres.window_pixels[0] || h != g_dynres.window_pixels[1];
    g_dynres.window_pixels[0] = w;
    g_dynres.window_pixels[1] = h;
    return measured_before && changed;
}

// Later rows override earlier ones.
Classification classify_frame()
{
    Classification c;
    // Frames before the game starts are held one by one. The first frame after the start is not
    // held itself but opens the five-second entry hold.
    const bool started = fntrace_is_game_started() != 0;
    if (!started)
        mark(&c, "boot", true, 0.0);
    else if (!g_dynres.game_started)
        mark(&c, kReasonGameEntry, false, kGameEntryHold);
    g_dynres.game_started = started;
    if (s_presentation_fast_forward) mark(&c, "fast-forward", true, kDisturbanceHold);
    if (no_useful_display()) mark(&c, "FMV or no display", true, kDisturbanceHold);
    if (autocompile_busy()) mark(&c, "overlay compile", true, kDisturbanceHold);
    if (psx_netplay_is_resimulating()) mark(&c, "resim", true, kDisturbanceHold);
    // Passes on the held flag found so far, because a resize during a video must not make that
    // frame count as a valid sample.
    if (window_resized()) mark(&c, kReasonResize, c.held, kDisturbanceHold);
    bool raised = false;
    // A requested hold is used once. It can lengthen the hold found above but not shorten it: 3 s
    // after a resize's 1 s gives 3 s and sets raised, while 0.5 s leaves 1 s and does not.
    if (g_dynres.pending_hold > 0.0) {
        raised = g_dynres.pending_hold > c.hold;
        mark(&c, kReasonPendingHold, c.held, std::max(c.hold, g_dynres.pending_hold));
        g_dynres.pending_hold = 0.0;
    }
    // Lets the render-thread controller cut this hold short. A held frame does not qualify, and
    // neither does a request that failed to lengthen the hold.
    c.short_hold = !c.held && (c.reason == kReasonGameEntry || raised);
    return c;
}

// Sets the cost baselines at the moment of take-over. Without it the first sample would contain
// work and waits from before the switch.
void snapshot_render_thread_costs()
{
    gl_renderer_render_thread_costs(g_dynres.cost_snapshot);
    RtStats stats{};
    rt_get_stats(&stats);
    g_dynres.prev_backpressure_ns = stats.frame_wait_ns + stats.ring_full_wait_ns;
}

// The controller that takes over starts afresh (its window count too, so the trace does not take
// the restart for a window).
void switch_controllers(Classification *c)
{
    const int active = gl_renderer_render_thread_active() ? 1 : 0;
    // The flag starts at 0 after a reset, so a render thread already running at the first measured
    // tick also goes through the switch below.
    if (active == g_dynres.render_thread_active) return;
    g_dynres.render_thread_active = active;
    const int floor = g_dynres.frame_load.floor, ceiling = g_dynres.frame_load.ceiling;
    // The new controller starts from the scale the renderer really uses, not from the level it
    // last held itself.
    const int scale = renderer_stats().current_scale;
    if (active) {
        gl_renderer_render_thread_measure(1);
        DynrtState &rt = g_dynres.render_thread;
        // The forced level and the parameters are copied out first, since the initialisation
        // refills the state they live in; the forced level is then put back.
        const int forced = rt.forced;
        const DynrtParams params = rt.params;
        dynrt_init(&rt, &params, floor, ceiling, scale);
        if (forced) dynrt_force(&rt, forced);
        snapshot_render_thread_costs();
        g_dynres.traced_rt_windows = rt.windows;
    } else {
        gl_renderer_render_thread_measure(0);
        DynresState &fl = g_dynres.frame_load;
        const int forced = fl.forced;
        const DynresParams params = fl.params;
        dynres_init(&fl, &params, floor, ceiling, scale);
        if (forced) dynres_force(&fl, forced);
        g_dynres.traced_windows = fl.windows;
    }
    // At least one second passes before the new controller's samples count, and a longer hold
    // already found stays. A disturbance's own reason is kept over the switch's.
    c->hold = std::max(c->hold, kSwitchHold);
    if (!c->reason) c->reason = active ? "render thread started" : "render thread stopped";
}

// A new reason replaces the text at once. Without one, the old text stays until the hold has run
// out, so the status can still name the cause.
void update_hold_text(const Classification &c, double hold_until, double now)
{
    if (c.reason)
        set_hold_text(c.reason);
    else if (now >= hold_until)
        set_hold_text("");
}

// The exact comparison works because the tick's own time is what the controller receives. An older
// decision has another time, so its reason is not repeated in later rows.
const char *decision_text(const char *reason, double last_decision, double now)
{
    return last_decision == now && reason ? reason : "";
}

int frame_load_tick(const Classification &c, const FrameTimes &t)
{
    DynresState &fl = g_dynres.frame_load;
    // The hold goes in before the sample, so that it already covers the present frame.
    if (c.hold > 0.0) dynres_hold(&fl, t.now, c.hold);
    update_hold_text(c, fl.hold_until, t.now);
    // What remains is the work that has to fit the budget: a 20 ms interval with 3 ms in the
    // pacer, 1 ms idle and 2 ms in the swap leaves 14 ms.
    const double busy = t.interval - t.pacer - t.idle - t.swap - t.pass - t.interp - t.step;
    const DynresSample sample{t.budget, t.interval, busy, c.held ? 1 : 0};
    const int level = dynres_sample(&fl, &sample, t.now);
    // The window count moves when the controller closes a measuring window, so the trace gets a
    // row per window and not per frame.
    if (g_dynres.trace && fl.windows != g_dynres.traced_windows) {
        std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t.now - g_dynres.trace_start, fl.level, fl.last_load,
                     fl.last_late, fl.last_fps, decision_text(fl.reason, fl.last_decision_t, t.now));
        std::fflush(g_dynres.trace);
    }
    g_dynres.traced_windows = fl.windows;
    return level;
}

struct CostDeltas {
    int measured;
    double render_s, backpressure_s;
};

// Reads the render thread's costs since the last call and moves the baselines. The same
// differences also feed the sums behind the traced and reported averages, so an additional call
// would take work away from the next sample.
CostDeltas read_render_thread_costs()
{
    u64 costs[GL_RT_COST_WORDS];
    gl_renderer_render_thread_costs(costs);
    RtStats stats{};
    rt_get_stats(&stats);
    // Backpressure is the time spent waiting for a frame or for space in a full ring.
    const u64 bp = stats.frame_wait_ns + stats.ring_full_wait_ns;
    u64 d[GL_RT_COST_WORDS];
    for (int i = 0; i < GL_RT_COST_WORDS; ++i) d[i] = costs[i] - g_dynres.cost_snapshot[i];
    // The frame count is limited before the cast, as a 64-bit difference may not fit an int.
    const CostDeltas out{static_cast<int>(std::min<u64>(d[kCostFrames], INT_MAX)),
                         static_cast<double>(d[kCostRenderNs]) * 1e-9,
                         static_cast<double>(bp - g_dynres.prev_backpressure_ns) * 1e-9};
    g_dynres.cpu_ms_sum += static_cast<double>(d[kCostCpuNs]) * 1e-6;
    g_dynres.gpu_ms_sum += static_cast<double>(d[kCostGpuNs]) * 1e-6;
    g_dynres.cost_frames += d[kCostFrames];
    g_dynres.cost_gpu_frames += d[kCostGpuFrames];
    std::copy_n(costs, GL_RT_COST_WORDS, g_dynres.cost_snapshot);
    g_dynres.prev_backpressure_ns = bp;
    return out;
}

// Generated frames are paid for by the render thread between measured frames: their cost
// accumulates until a measured sample carries it.
double take_generation_cost(bool held, int measured)
{
    u64 generated = 0, gen_measured = 0, ns = 0;
    gl_renderer_frame_gen_costs(&generated, &gen_measured, &ns);
    // The cost per generated frame changes when new measurements arrive; until then the last
    // average stands in. If 2 measured frames took 3 ms and 4 were generated, 4 times 1.5 ms is
    // added.
    if (gen_measured > g_dynres.prev_gen[1])
        g_dynres.gen_cost_per_frame = static_cast<double>(ns - g_dynres.prev_gen[2]) * 1e-9 /
                                      static_cast<double>(gen_measured - g_dynres.prev_gen[1]);
    g_dynres.gen_cost += static_cast<double>(generated - g_dynres.prev_gen[0]) * g_dynres.gen_cost_per_frame;
    g_dynres.prev_gen[0] = generated;
    g_dynres.prev_gen[1] = gen_measured;
    g_dynres.prev_gen[2] = ns;
    // A held frame throws the accumulated cost away, so that it does not weigh on the first valid
    // sample after the hold.
    if (held) {
        g_dynres.gen_cost = 0.0;
        return 0.0;
    }
    // With no measured frame there is no sample to carry the cost, so it stays in gen_cost for a
    // later call.
    if (measured <= 0) return 0.0;
    const double cost = g_dynres.gen_cost;
    g_dynres.gen_cost = 0.0;
    return cost;
}

void trace_render_thread_window(const DynrtState &rt, double now)
{
    // The averages are computed even without a trace file because the status reports them too. CPU
    // and GPU time have separate frame counts, as not every frame needs to have a GPU measurement.
    g_dynres.cpu_ms = g_dynres.cost_frames ? g_dynres.cpu_ms_sum / static_cast<double>(g_dynres.cost_frames) : 0.0;
    g_dynres.gpu_ms = g_dynres.cost_gpu_frames ? g_dynres.gpu_ms_sum / static_cast<double>(g_dynres.cost_gpu_frames) : 0.0;
    g_dynres.cpu_ms_sum = g_dynres.gpu_ms_sum = 0.0;
    g_dynres.cost_frames = g_dynres.cost_gpu_frames = 0;
    if (!g_dynres.trace) return;
    // These rows have other columns than the header written at set-up, so a second header line
    // precedes the first of them.
    if (!g_dynres.rt_header_written) {
        std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", g_dynres.trace);
        g_dynres.rt_header_written = 1;
    }
    std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - g_dynres.trace_start, rt.level,
                 rt.last_load, rt.last_bp_share, rt.last_guest_hz, g_dynres.cpu_ms, g_dynres.gpu_ms,
                 rt.last_guest_bound, decision_text(rt.reason, rt.last_decision_t, now));
    std::fflush(g_dynres.trace);
}

int render_thread_tick(Classification c, const FrameTimes &t)
{
    DynrtState &rt = g_dynres.render_thread;
    // Shortens the entry hold from 5 s to 0.5 s, and likewise a requested hold that was the
    // longest. The classification is a copy, so nothing outside this tick sees the change.
    if (c.short_hold && c.hold > kShortHold) c.hold = kShortHold;
    // Pointer comparison: the reason has to be one of the shared constants. A later reason that
    // replaced it in classify_frame leaves the descent unarmed.
    if (c.reason == kReasonPendingHold || c.reason == kReasonGameEntry || c.reason == kReasonResize)
        dynrt_arm_descent(&rt);
    if (c.hold > 0.0) dynrt_hold(&rt, t.now, c.hold);
    update_hold_text(c, rt.hold_until, t.now);
    const CostDeltas costs = read_render_thread_costs();
    // Runs after the costs are read because it needs their measured count. The generation cost is
    // added to the render time and also passed separately, so the controller can tell the two
    // apart.
    const double gen = take_generation_cost(c.held, costs.measured);
    const DynrtSample sample{t.budget,       t.interval,           costs.measured, costs.render_s + gen,
                             costs.backpressure_s, c.held ? 1 : 0, gen};
    const int before = rt.level;
    const int level = dynrt_sample(&rt, &sample, t.now);
    // Generated frames give way first when time is short: for 0.25 s after the level drops, or for
    // 0.1 s at a time while windows run over and the load without generation is already at the
    // limit. With a margin of 0.1 that limit is 0.9.
    if (level < before)
        gl_renderer_frame_gen_hold(0, kGenHoldAfterDown);
    else if (rt.over_count > 0 && rt.last_load_nogen >= 1.0 - rt.params.over_margin)
        gl_renderer_frame_gen_hold(1, kGenHoldOverBudget);
    if (rt.windows != g_dynres.traced_rt_windows) trace_render_thread_window(rt, t.now);
    g_dynres.traced_rt_windows = rt.windows;
    return level;
}

// Hands the level to the renderer; true when it took it (the step's bookkeeping is done).
bool step_renderer(int level)
{
    const GlDynresStats stats = renderer_stats();
    if (level == stats.current_scale) return false;
    const u64 before = psx_host_counter();
    const int accepted = gl_renderer_step_internal_scale_now(level);
    const u64 ticks = psx_host_counter() - before;
    // On a refusal nothing is recorded. The renderer's scale still differs from the level, so the
    // next tick offers it again.
    if (!accepted) return false;
    const double seconds = seconds_of(ticks, psx_host_counter_frequency());
    // The cost goes to the frame-load controller even while the render-thread one is in charge.
    dynres_note_step_cost(&g_dynres.frame_load, seconds);
    g_dynres.last_step_from = stats.current_scale;
    g_dynres.last_step_to = level;
    g_dynres.last_step_ms = seconds * 1000.0;
    // Added up, not assigned, because a forced step and a tick's step can both fall before the
    // next measurement.
    g_dynres.step_ticks += ticks;
    g_dynres.step_log_pending = 1;
    return true;
}

// ---- Status ----

struct JsonOut {
    char *buf;
    size_t size;
    size_t len;

    // Appends like snprintf: len grows by the full length of the text even where it no longer
    // fits. With 16 bytes and 40 characters, 15 are stored and len is 40; later calls then write
    // nothing and go on counting.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, fmt);
        char *at = len < size ? buf + len : nullptr;
        const int n = std::vsnprintf(at, at ? size - len : 0, fmt, args);
        va_end(args);
        if (n > 0) len += static_cast<size_t>(n);
    }
};

// The up-blocked levels from floor to ceiling, within 256 bytes.
void up_blocked_object(const DynresLevelTables &levels, int floor, int ceiling, double now,
                       char (&out)[kUpBlockedBytes])
{
    size_t used = static_cast<size_t>(std::snprintf(out, sizeof out, "{"));
    bool first = true;
    for (int level = floor; level <= ceiling && level < DYNRES_LEVEL_SLOTS; ++level) {
        const double left = std::max(levels.up_blocked_until[level] - now, 0.0);
        if (left <= 0.0) continue;
        if (used >= kUpBlockedStopAt) break;
        // The size passed is one byte short of the space left, which keeps a place for the closing
        // brace beside the terminator.
        const int n = std::snprintf(out + used, sizeof out - used - 1, "%s\"%d\":%.1f", first ? "" : ",", level, left);
        if (n < 0 || static_cast<size_t>(n) >= sizeof out - used - 1) {
            // Removes the entry that was cut off, so the object closes after the last complete
            // one.
            out[used] = '\0';
            break;
        }
        used += static_cast<size_t>(n);
        first = false;
    }
    std::snprintf(out + used, sizeof out - used, "}");
}

// The ceiling and level come from the renderer, not from a controller, so they show what is in
// force. The floor reads 0 while the machinery is disabled.
void status_common_head(JsonOut &j, const GlDynresStats &stats, int floor, int forced)
{
    j.add("\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,\"forced\":%d",
          g_dynres.enabled ? 1 : 0, dynamic_requested() ? 1 : 0, stats.allocated_scale, g_dynres.enabled ? floor : 0,
          stats.current_scale, stats.current_scale * g_video_ref_lines, forced);
}

void status_frame_load(JsonOut &j, const GlDynresStats &stats, double now)
{
    const DynresState &c = g_dynres.frame_load;
    status_common_head(j, stats, c.floor, c.forced);
    j.add(",\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f", c.last_load, c.last_late, c.last_fps,
          c.scaled_share);
    // The remaining seconds are cut off at 0, since hold_until lies in the past once a hold has
    // ended.
    j.add(",\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\"", g_dynres.hold_text,
          std::max(c.hold_until - now, 0.0), c.reason ? c.reason : "");
    j.add(",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu",
          static_cast<unsigned long long>(c.downs), static_cast<unsigned long long>(c.ups),
          static_cast<unsigned long long>(c.undos), static_cast<unsigned long long>(c.relapses),
          static_cast<unsigned long long>(c.windows), static_cast<unsigned long long>(c.held_windows));
    j.add(",\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"last_interval_ms\":%.3f",
          static_cast<unsigned long long>(stats.steps), static_cast<unsigned long long>(stats.deferred_steps),
          stats.last_from, stats.last_to, stats.last_ms, g_dynres.last_step_interval_ms);
    j.add(",\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f", stats.prep_ms,
          stats.seed_ms, stats.rects_ms, stats.wide_ms);
    j.add(",\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f",
          static_cast<unsigned long long>(stats.hr_reallocs), static_cast<unsigned long long>(stats.wide_reallocs),
          c.step_cost_s * 1000.0, std::max(c.down_blocked_until - now, 0.0));
    char blocked[kUpBlockedBytes];
    up_blocked_object(c.levels, c.floor, c.ceiling, now, blocked);
    j.add(",\"up_blocked\":%s", blocked);
}

void status_render_thread(JsonOut &j, const GlDynresStats &stats, double now)
{
    const DynrtState &c = g_dynres.render_thread;
    j.add("\"mode\":\"render_thread\",");
    status_common_head(j, stats, c.floor, c.forced);
    // The budget member is the load limit, 1 minus the margin, so a reader can compare it directly
    // with load.
    j.add(",\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.3f,\"gpu_ms\":%.3f",
          c.last_load, 1.0 - c.params.over_margin, c.last_bp_share, c.last_guest_hz, g_dynres.cpu_ms, g_dynres.gpu_ms);
    j.add(",\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f", c.last_guest_bound, c.last_over, c.scaled_share);
    j.add(",\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\"", g_dynres.hold_text,
          std::max(c.hold_until - now, 0.0), c.reason ? c.reason : "");
    j.add(",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu"
          ",\"guest_bound_windows\":%llu,\"thin_windows\":%llu",
          static_cast<unsigned long long>(c.downs), static_cast<unsigned long long>(c.ups),
          static_cast<unsigned long long>(c.undos), static_cast<unsigned long long>(c.relapses),
          static_cast<unsigned long long>(c.windows), static_cast<unsigned long long>(c.held_windows),
          static_cast<unsigned long long>(c.guest_bound_windows), static_cast<unsigned long long>(c.thin_windows));
    u64 costs[GL_RT_COST_WORDS];
    // Reports the running totals and leaves the snapshot alone, so asking for the status does not
    // change the next sample.
    gl_renderer_render_thread_costs(costs);
    j.add(",\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f", static_cast<unsigned long long>(stats.steps),
          stats.last_from, stats.last_to, stats.last_ms);
    j.add(",\"frames_measured\":%llu,\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f",
          static_cast<unsigned long long>(costs[kCostFrames]), static_cast<unsigned long long>(costs[kCostGpuFrames]),
          static_cast<unsigned long long>(costs[kCostDropped]), std::max(c.down_blocked_until - now, 0.0));
    char blocked[kUpBlockedBytes];
    up_blocked_object(c.levels, c.floor, c.ceiling, now, blocked);
    j.add(",\"up_blocked\":%s,\"fast_downs\":%llu,\"descent_armed\":%d", blocked,
          static_cast<unsigned long long>(c.fast_downs), c.descent_armed);
}

} // namespace

extern "C" {

void dynres_reset(void)
{
    // The trace has to be closed before the state is cleared, or its file handle would be lost.
    close_trace();
    std::memset(static_cast<void *>(&g_dynres), 0, sizeof g_dynres);
}

void dynres_setup(void)
{
    dynres_reset();
    set_hold_text("");
    // A ceiling below 2 leaves no second level to choose from. The function then ends with the
    // machinery disabled, as the reset left it.
    const int ceiling = g_gl_active ? gl_renderer_dynamic_resolution_ceiling() : 0;
    if (ceiling >= 2) {
        setup_controllers(std::min(ceiling, DYNRES_MAX_LEVEL));
        return;
    }
    if (dynamic_requested() && g_gl_active)
        std::printf("quillfern: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                    "window, or dual raster)\n");
}

void dynres_tick(void)
{
    if (!g_dynres.enabled || !g_gl_active) return;
    const u64 counter = psx_host_counter();
    const u64 freq = psx_host_counter_frequency();
    u64 ledger[GL_HOST_LEDGER_WORDS];
    gl_renderer_host_ledger(ledger);
    // The first tick after a reset has no earlier counter to subtract, so it just records the
    // baselines.
    if (g_dynres.last_tick == 0) {
        take_snapshots(counter, ledger);
        return;
    }
    const FrameTimes t = measure_frame(counter, freq, ledger);
    // Comes before the level is applied, because a new step would overwrite the details of the one
    // still waiting to be logged.
    write_step_row(t);
    Classification c = classify_frame();
    // Needs the finished classification, as it may lengthen the hold, and has to precede the
    // choice of controller on the next line.
    switch_controllers(&c);
    const int level = g_dynres.render_thread_active ? render_thread_tick(c, t) : frame_load_tick(c, t);
    dynres_apply_level(level);
}

void dynres_apply_level(int level) { step_renderer(level); }

int dynres_enabled(void) { return g_dynres.enabled ? 1 : 0; }

void dynres_set_enabled(int on) { g_dynres.enabled = on ? 1 : 0; }

void dynres_note_pacer_wait(u64 ticks)
{
    if (g_dynres.enabled) g_dynres.pacer_wait += ticks;
}

// Replaces an earlier request that is still waiting; the next classified frame uses it up.
void dynres_set_pending_hold(double seconds) { g_dynres.pending_hold = seconds; }

// Applies the controller's answer, which is also the return value, without waiting for a tick.
// While disabled it changes nothing and returns -1.
int psx_dynres_force(int level)
{
    if (!g_dynres.enabled) return -1;
    const int result = g_dynres.render_thread_active ? dynrt_force(&g_dynres.render_thread, level)
                                                     : dynres_force(&g_dynres.frame_load, level);
    step_renderer(result);
    return result;
}

int dynres_current_level(void)
{
    const int scale = renderer_stats().current_scale;
    // Falls back to the configured scale when the renderer reports none.
    return scale > 0 ? scale : g_video_scale;
}

double dynres_load_estimate(void)
{
    if (!g_dynres.enabled) return 0.0;
    return g_dynres.render_thread_active ? g_dynres.render_thread.last_load : g_dynres.frame_load.last_load;
}

// A caller may pass null for the values it does not need.
void psx_dynres_summary(int *enabled, int *scale, int *floor, int *ceiling)
{
    const GlDynresStats stats = renderer_stats();
    if (enabled) *enabled = g_dynres.enabled ? 1 : 0;
    if (scale) *scale = stats.current_scale;
    if (floor) *floor = g_dynres.enabled ? g_dynres.frame_load.floor : 0;
    if (ceiling) *ceiling = stats.allocated_scale;
}

// Writes the members without enclosing braces, for the caller to place inside an object. The
// result is the full length even if the buffer was too small or null, so a value of size or more
// means the text was cut.
int psx_dynres_status_json(char *buffer, size_t size)
{
    JsonOut j{buffer, buffer ? size : 0, 0};
    if (j.size > 0) buffer[0] = '\0';
    const GlDynresStats stats = renderer_stats();
    const double now = now_seconds();
    if (g_dynres.render_thread_active)
        status_render_thread(j, stats, now);
    else
        status_frame_load(j, stats, now);
    return static_cast<int>(std::min<size_t>(j.len, INT_MAX));
}

} // extern "C"
