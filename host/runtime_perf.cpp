// Runtime performance diagnostics around the host frame. Off (the default) they cost one flag test
// a frame; on, one counter read a frame plus the snapshots at report time.
#include "host/runtime_perf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_shadow.h"
#include "gl/gpu_gl_renderer.h"
#include "host/frame_pacing.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "media/audio_output.h"
#include "media/audio_trace.h"
#include "passes/psx_openxr.h"
#include "passes/render_pass.h"

namespace {

constexpr u32 kDefaultIntervalMs = 5000;
// Limits for PSX_RUNTIME_PERF_DIAG_MS: a value outside them is moved to the nearer one, not
// refused.
constexpr u32 kMinIntervalMs = 250;
constexpr u32 kMaxIntervalMs = 600000;
// A sample every 128 frames in 512 slots covers the last 65536 frames; after that the oldest
// sample is overwritten.
constexpr u32 kStackRing = 512;
constexpr u32 kStackStride = 128;
// The longest sample, with its comma and two ten-digit numbers, takes 33 characters; the closing
// "]}" and the terminator bring that to 36, so 48 is enough room for one more.
constexpr size_t kStackSampleRoom = 48;

// What a periodic report compares besides the snapshot.
struct CadenceFigures {
    // The snapshot and most other members are running totals that a report subtracts. The audio
    // fill, the correction and the longest and last load times are current values, printed from
    // the newer set alone.
    RuntimePerfSnapshot snap;
    u64 spu_frames;
    double audio_fill_ms, correction;
    u64 underruns, overflows;
    u64 gl[6]; // upload calls, rectangles, pixels, conversion, upload and draw ticks
    u64 load_wall_us, load_max_us, load_last_us;
};

// The tick sums only grow until a reset. Reports subtract two readings of them, so the bench
// window and the periodic report can overlap without disturbing each other.
struct RuntimePerf {
    bool initialised = false, enabled = false;
    u32 interval_ms = kDefaultIntervalMs;
    u64 frequency = 1;
    // Zero means that no frame has ended yet.
    u64 last_frame_end = 0;
    u64 guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    u64 window_start = 0, window_end = 0;
    bool window_set = false, window_started = false, window_finished = false;
    RuntimePerfSnapshot window_snapshot{};
    bool have_baseline = false;
    CadenceFigures baseline{};
};

struct StackSample {
    u32 frame, kb;
};

RuntimePerf g_runtime_perf;
// A replacement clock; while it is null the host's counter and frequency are used.
u64 (*s_counter)(void) = nullptr;
u64 s_counter_frequency = 0;

StackSample g_stack_prof[kStackRing];
// Counts the samples written since the reset, not the slot: the slot is this number modulo
// kStackRing.
u32 g_stack_prof_seq = 0;
u32 g_stack_frame_now = 0;
u32 g_stack_used_now_kb = 0;

u64 counter_now() { return s_counter ? s_counter() : psx_host_counter(); }
u64 counter_frequency()
{
    // Zero becomes 1 because the frequency is a divisor in the reports.
    const u64 f = s_counter ? s_counter_frequency : psx_host_counter_frequency();
    return f ? f : 1;
}

// Only the first character counts: "0" and "01" are off, as are unset and empty, while any other
// text is on.
bool switched_on(const char *value) { return value && value[0] && value[0] != '0'; }

// Whole decimal text only: digits, nothing else. Very long numbers saturate.
bool parse_decimal(const char *text, unsigned long long *out)
{
    // The first digit is tested apart so that empty text fails; signs, spaces and suffixes such as
    // "5ms" fail too. The casts are needed because isdigit is undefined for negative char values.
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (const char *p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    *out = std::strtoull(text, nullptr, 10);
    return true;
}

void read_interval(RuntimePerf &p)
{
    const char *text = std::getenv("PSX_RUNTIME_PERF_DIAG_MS");
    if (!text) return;
    unsigned long long ms = 0;
    if (!parse_decimal(text, &ms)) {
        std::fprintf(stderr, "quillfern: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", text);
        return;
    }
    // The limits are applied before the value is narrowed: 4294967396 gives 600000, whereas
    // narrowing first would wrap it to 100 and then raise it to 250. Small values such as 100 give
    // 250.
    p.interval_ms = ms < kMinIntervalMs ? kMinIntervalMs : ms > kMaxIntervalMs ? kMaxIntervalMs : static_cast<u32>(ms);
}

// Accepts "600:1200" but not "600:600", "0:10" or "600:". A second colon fails as well, since it
// lands in the end text, which must be all digits. On failure the outputs may already have been
// written, so the caller uses them only on success.
bool parse_window(const char *text, unsigned long long *start, unsigned long long *end)
{
    const char *colon = std::strchr(text, ':');
    if (!colon) return false;
    char first[32];
    const size_t n = static_cast<size_t>(colon - text);
    // Leaves room for the terminator, so at most 31 characters may stand before the colon.
    if (n == 0 || n >= sizeof first) return false;
    std::memcpy(first, text, n);
    first[n] = '\0';
    return parse_decimal(first, start) && parse_decimal(colon + 1, end) && *start >= 1 && *end > *start;
}

void read_window(RuntimePerf &p)
{
    const char *text = std::getenv("PSX_BENCH_WINDOW");
    if (!text) return;
    unsigned long long start = 0, end = 0;
    if (!parse_window(text, &start, &end)) {
        std::fprintf(stderr,
                     "quillfern: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                     text);
        return;
    }
    p.window_start = start;
    p.window_end = end;
    p.window_set = true;
}

// Runs once, at the first frame begin. The initialised flag is set before the early return, so a
// run with diagnostics off does not look at the environment again. The frequency is also fixed
// here, so a replacement clock has to be set before that frame or be followed by a reset.
void read_environment(RuntimePerf &p)
{
    p.initialised = true;
    p.enabled = switched_on(std::getenv("PSX_RUNTIME_PERF_DIAG"));
    if (!p.enabled) return;
    p.frequency = counter_frequency();
    read_interval(p);
    read_window(p);
    std::printf("quillfern: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.window_set)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(p.window_start),
                    static_cast<unsigned long long>(p.window_end));
    std::printf("\n");
    std::fflush(stdout);
}

// Works in doubles, so large tick counts do not overflow in the multiplication: 3000000 ticks at
// 1000000000 per second are 3 ms.
double ticks_ms(u64 ticks, u64 frequency) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency); }

// Here a is the snapshot at the window's start and b the one at its end. The figures are
// differences, except the two frame numbers and capture_last_dispatch_delta, which is b's own
// value.
void print_bench(const RuntimePerf &p, const RuntimePerfSnapshot &a, const RuntimePerfSnapshot &b)
{
    const u64 f = p.frequency;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                static_cast<unsigned long long>(a.frame), static_cast<unsigned long long>(b.frame),
                static_cast<unsigned long long>(b.frame - a.frame), ticks_ms(b.counter - a.counter, f),
                ticks_ms(b.guest_work_ticks - a.guest_work_ticks, f), ticks_ms(b.pacer_ticks - a.pacer_ticks, f),
                ticks_ms(b.autocapture_ticks - a.autocapture_ticks, f),
                ticks_ms(b.provider_poll_ticks - a.provider_poll_ticks, f),
                static_cast<unsigned long long>(b.dirty_insns - a.dirty_insns),
                static_cast<unsigned long long>(b.dirty_dispatches - a.dirty_dispatches),
                static_cast<unsigned long long>(b.overlay_native - a.overlay_native),
                static_cast<unsigned long long>(b.overlay_interp - a.overlay_interp), b.overlay_loads - a.overlay_loads,
                b.overlay_invalidations - a.overlay_invalidations, b.overlay_unregistered - a.overlay_unregistered,
                static_cast<unsigned long long>(b.overlay_stale - a.overlay_stale),
                b.overlay_revalidations - a.overlay_revalidations, b.capture_triggers - a.capture_triggers,
                b.capture_overlays - a.capture_overlays, static_cast<unsigned long long>(b.capture_last_dispatch_delta));
    std::fflush(stdout);
}

// Measures one window per run, from the begin of the start frame to the begin of the end frame, so
// 600:1200 covers 600 frames. It relies on being called at the begin of those exact frames,
// because the frame count is compared for equality.
void bench_step(RuntimePerf &p, u64 now)
{
    if (!p.window_set || p.window_finished) return;
    if (!p.window_started && s_frame_count == p.window_start) {
        runtime_perf_snapshot(&p.window_snapshot, now);
        p.window_started = true;
    }
    // The end lies beyond the start, so this cannot fire in the call that opened the window.
    if (p.window_started && s_frame_count == p.window_end) {
        RuntimePerfSnapshot end{};
        runtime_perf_snapshot(&end, now);
        print_bench(p, p.window_snapshot, end);
        p.window_finished = true;
    }
}

// The caller's counter value stamps the whole set, so the time spent collecting the figures does
// not move the start of the next interval.
CadenceFigures gather(u64 now)
{
    CadenceFigures c{};
    runtime_perf_snapshot(&c.snap, now);
    c.spu_frames = audio_trace_tap_total(AUDIO_TAP_SPU_OUTPUT);
    psx_audio_out_stats(&c.audio_fill_ms, nullptr, &c.underruns, &c.overflows, &c.correction, nullptr, nullptr);
    gl_renderer_runtime_diag(c.gl);
    overlay_loader_get_load_timing(&c.load_wall_us, &c.load_max_us, &c.load_last_us);
    return c;
}

void print_cadence(const RuntimePerf &p, const CadenceFigures &a, const CadenceFigures &b)
{
    // Seconds between the two sets. 300 frames over 5 s print as 60 Hz, and 4000 ms of guest work
    // over the same span as 800 ms/s. Both helpers give 0 when no time has passed, which avoids
    // dividing by zero.
    const double s = static_cast<double>(b.snap.counter - a.snap.counter) / static_cast<double>(p.frequency);
    auto rate = [s](u64 from, u64 to) { return s > 0.0 ? static_cast<double>(to - from) / s : 0.0; };
    auto ms_per_s = [&p, s](u64 from, u64 to) { return s > 0.0 ? ticks_ms(to - from, p.frequency) / s : 0.0; };
    const RuntimePerfSnapshot &x = a.snap, &y = b.snap;
    std::printf(
        "quillfern: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work guest=%.1f "
        "pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu "
        "interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
        "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
        "last_dispatch_delta=%llu\n",
        rate(x.frame, y.frame), rate(a.spu_frames, b.spu_frames), b.audio_fill_ms,
        static_cast<unsigned long long>(b.underruns - a.underruns),
        static_cast<unsigned long long>(b.overflows - a.overflows), b.correction, rate(a.gl[0], b.gl[0]),
        rate(a.gl[1], b.gl[1]), rate(a.gl[2], b.gl[2]) / 1e6, ms_per_s(a.gl[3], b.gl[3]), ms_per_s(a.gl[4], b.gl[4]),
        ms_per_s(a.gl[5], b.gl[5]), ms_per_s(x.guest_work_ticks, y.guest_work_ticks),
        ms_per_s(x.pacer_ticks, y.pacer_ticks), ms_per_s(x.autocapture_ticks, y.autocapture_ticks),
        ms_per_s(x.provider_poll_ticks, y.provider_poll_ticks), rate(x.dirty_insns, y.dirty_insns),
        rate(x.dirty_dispatches, y.dirty_dispatches), static_cast<unsigned long long>(y.overlay_native - x.overlay_native),
        static_cast<unsigned long long>(y.overlay_interp - x.overlay_interp), y.hot_native_owner,
        static_cast<unsigned long long>(y.hot_native_activations),
        static_cast<unsigned long long>(y.shadow_runs - x.shadow_runs),
        static_cast<unsigned long long>(y.shadow_divergences - x.shadow_divergences), y.shadow_first_divergence,
        y.overlay_loads - x.overlay_loads, y.overlay_revalidations - x.overlay_revalidations,
        static_cast<double>(b.load_wall_us - a.load_wall_us) / 1000.0, static_cast<double>(b.load_max_us) / 1000.0,
        static_cast<double>(b.load_last_us) / 1000.0, y.capture_triggers - x.capture_triggers,
        y.capture_overlays - x.capture_overlays, static_cast<unsigned long long>(y.capture_last_dispatch_delta));
}

// Stays silent unless VR is enabled. These figures are printed as the statistics calls return
// them, not as differences from the baseline.
void print_vr()
{
    PsxOpenxrStats vr{};
    psx_openxr_stats(&vr);
    if (!vr.enabled) return;
    RenderStereoStats stereo{};
    render_stereo_get_stats(&stereo);
    RenderPassStats pass{};
    render_pass_get_stats(&pass);
    std::printf("quillfern: VR pairs=%llu shed=%llu empty=%llu failures=%llu avg_pair_ms=%.3f last_pair_ms=%.3f verify=%llu "
                "mismatch=%llu\n",
                static_cast<unsigned long long>(stereo.pairs), static_cast<unsigned long long>(stereo.shed),
                static_cast<unsigned long long>(vr.empty), static_cast<unsigned long long>(vr.failures),
                stereo.avg_pair_ms, stereo.last_pair_ms, static_cast<unsigned long long>(pass.verify_checks),
                static_cast<unsigned long long>(pass.verify_mismatch));
}

} // namespace

extern "C" {

// The only place where the environment is read, so the other calls see diagnostics as off until
// the first frame begins. Guest work is the time from the last runtime_perf_frame_end to this
// call, and it is added before bench_step so that a snapshot taken now includes it.
void runtime_perf_frame_begin(void)
{
    RuntimePerf &p = g_runtime_perf;
    if (!p.initialised) read_environment(p);
    if (!p.enabled) return;
    const u64 now = counter_now();
    // A counter that stands before the last frame end adds nothing; the unsigned subtraction would
    // otherwise wrap to a huge value.
    if (p.last_frame_end != 0 && p.last_frame_end <= now) p.guest_work += now - p.last_frame_end;
    bench_step(p, now);
}

// The first call with diagnostics on only stores a baseline, as there is nothing to compare yet.
// Later calls return early until the interval has passed.
void runtime_perf_diag_tick(void)
{
    RuntimePerf &p = g_runtime_perf;
    if (!p.enabled) return;
    const u64 now = counter_now();
    // Multiplied before dividing so that the fraction of a tick per millisecond is not lost early:
    // 5000 ms at 10000000 ticks per second are 50000000 ticks.
    const u64 interval_ticks = static_cast<u64>(p.interval_ms) * p.frequency / 1000;
    if (p.have_baseline && now - p.baseline.snap.counter < interval_ticks) return;
    const CadenceFigures figures = gather(now);
    if (p.have_baseline) {
        print_cadence(p, p.baseline, figures);
        print_vr();
        std::fflush(stdout);
    }
    // Each report becomes the base of the next, so it covers just its own span. A report that
    // comes late also moves the following one back.
    p.baseline = figures;
    p.have_baseline = true;
}

// The counter is passed in, not read here, so the caller can use one reading for both its own
// timing and the snapshot. The tick sums are those added so far; a null out is ignored.
void runtime_perf_snapshot(RuntimePerfSnapshot *out, u64 counter)
{
    if (!out) return;
    const RuntimePerf &p = g_runtime_perf;
    RuntimePerfSnapshot s{};
    s.counter = counter;
    s.frame = s_frame_count;
    s.guest_work_ticks = p.guest_work;
    s.pacer_ticks = p.pacer;
    s.autocapture_ticks = p.autocapture;
    s.provider_poll_ticks = p.provider_poll;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    u32 reserved = 0;
    overlay_loader_get_counters(&s.overlay_loads, &s.overlay_invalidations, &reserved, &s.overlay_native,
                                &s.overlay_interp, &s.overlay_stale, nullptr, nullptr, nullptr, nullptr,
                                &s.overlay_revalidations);
    // The loader keeps no count of calls to unregistered functions: its reserved counter stands in.
    s.overlay_unregistered = reserved;
    overlay_loader_take_hot_native(&s.hot_native_owner, &s.hot_native_activations);
    overlay_loader_get_shadow_summary(&s.shadow_runs, &s.shadow_divergences, &s.shadow_first_divergence);
    u32 capture_enabled = 0;
    overlay_autocapture_get_status(&capture_enabled, &s.capture_triggers, &s.capture_last_dispatch_delta);
    // Signed, so that a count which falls between two snapshots gives a negative difference.
    s.capture_overlays = static_cast<s32>(overlay_capture_count());
    *out = s;
}

int runtime_perf_enabled(void) { return g_runtime_perf.enabled ? 1 : 0; }
u64 runtime_perf_counter(void) { return counter_now(); }
// This and the next two take ticks of runtime_perf_counter, not milliseconds, and add them without
// testing whether diagnostics are on.
void runtime_perf_add_pacer(u64 ticks) { g_runtime_perf.pacer += ticks; }
void runtime_perf_add_autocapture(u64 ticks) { g_runtime_perf.autocapture += ticks; }
void runtime_perf_add_provider_poll(u64 ticks) { g_runtime_perf.provider_poll += ticks; }
// Expects a reading of runtime_perf_counter, since the next frame begin subtracts it from that
// same clock.
void runtime_perf_frame_end(u64 counter) { g_runtime_perf.last_frame_end = counter; }

// The current frame is noted on each call, but only multiples of 128 (0, 128, 256, ...) enter the
// ring.
void stack_profile_note_frame(u32 frame)
{
    g_stack_used_now_kb = 0;
    g_stack_frame_now = frame;
    if (frame % kStackStride != 0) return;
    g_stack_prof[g_stack_prof_seq % kStackRing] = StackSample{frame, 0};
    ++g_stack_prof_seq;
}

// Returns the length without the terminator. A buffer too small for the opening part gives empty
// text and 0. When only the samples do not fit, the newest are dropped and the JSON is still
// closed, so "count" can exceed the number of samples listed.
size_t stack_profile_json(char *text, size_t size)
{
    if (!text || size == 0) return 0;
    const u32 count = g_stack_prof_seq < kStackRing ? g_stack_prof_seq : kStackRing;
    int n = std::snprintf(text, size, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          g_stack_frame_now, g_stack_used_now_kb, 0u, kStackStride, count);
    // The 3 bytes are the closing "]}" and the terminator, which must fit even when no sample
    // does.
    if (n < 0 || static_cast<size_t>(n) + 3 > size) {
        text[0] = '\0';
        return 0;
    }
    size_t at = static_cast<size_t>(n);
    // Number of the oldest sample still held: after 600 samples 512 remain, so the list starts at
    // number 88 and runs to 599, wrapping to slot 0 at number 512.
    const u32 oldest = g_stack_prof_seq - count;
    // The room is checked before each sample, so snprintf cannot cut one short and the length it
    // returns is what was really written.
    for (u32 i = 0; i < count && size - at >= kStackSampleRoom; ++i) {
        const StackSample &s = g_stack_prof[(oldest + i) % kStackRing];
        at += static_cast<size_t>(std::snprintf(text + at, size - at, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb));
    }
    at += static_cast<size_t>(std::snprintf(text + at, size - at, "]}"));
    return at;
}

// Null outputs are skipped. The path points into g_active_config_path's own text, so it holds only
// until that string changes; an empty path is reported as "(null)".
void debug_get_fmv_config(int *auto_skip, u32 *total_table, u32 *movie_id, int *no_xa_hold, const char **config_path)
{
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = static_cast<u32>(g_fmv_skip_total_table);
    if (movie_id) *movie_id = static_cast<u32>(g_fmv_skip_movie_id);
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}

int psx_debug_toggle_key(int, char *state, size_t size)
{
    static const char kUnavailable[] = "unavailable (debug tools not built)";
    // Written whole with its terminator or not at all: a buffer that is too small keeps its old
    // content.
    if (state && size >= sizeof kUnavailable) std::memcpy(state, kUnavailable, sizeof kUnavailable);
    return 0;
}

// A null counter brings back the host's clock.
void runtime_perf_set_clock(u64 (*counter)(void), u64 frequency)
{
    s_counter = counter;
    s_counter_frequency = frequency;
}

// Clears the initialised flag too, so the next frame begin reads the environment again. A
// replacement clock stays in place. The ring's slots need no wiping because a sequence of 0 makes
// them count as empty.
void runtime_perf_reset(void)
{
    g_runtime_perf = RuntimePerf{};
    g_stack_prof_seq = 0;
    g_stack_frame_now = 0;
    g_stack_used_now_kb = 0;
}

} // extern "C"
