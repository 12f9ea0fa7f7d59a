// Rewind's capture cost on a running guest: the bundled demo program run through the guest runner
// with rewind at its defaults (a capture every 15 frames, 50 kept), one run after another until
// the history has filled and turned over. Each capture is timed where the machine makes it, at
// the emulation boundary (the link wraps psx_rewind_poll), so the figure is the capture alone and
// not the difference of two noisy runs.
// Times are the emulation thread's processor time. Reported: the mean emulated frame time without
// rewind; the mean capture while the history
// fills (every capture a new blob) and once it is full (the oldest blob's memory reused); the
// first capture of a fill alone and the fill's other captures, whose buffers the ring has made
// ready ahead (target: within 2x of the full ring's); and each spread over the interval as a share
// of the frame time (target: at most 5 %).
// Run: build/bench/states/rewind_run_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/guest_runner.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"

namespace {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;
constexpr int kInterval = 15;
constexpr int kDepth = 50;
// The demo waits out 60 frames: four captures a run, so 16 runs fill the history and turn it over.
constexpr int kRewindRuns = 16;

bool s_timing = false;
std::vector<double> s_capture_ms;

// The emulation thread's own processor time: on a loaded machine wall-clock time also counts the
// time other programs held the processor, for the frames and the captures alike.
double thread_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double run_demo(bool rewind, u64 &frames)
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(PSX_BENCH_GUEST_DIR) + "/demo.exe";
    if (rewind)
        options.frame_hook = [](u64) { psx_rewind_note_frame(); };
    const double t0 = thread_ms();
    const QuillfernV4::GuestRunResult r = QuillfernV4::run_guest_program(options);
    frames = r.frames;
    return thread_ms() - t0;
}

// The middle capture and the slowest: on a loaded machine one capture the kernel held up moves
// the mean but not the median.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double slowest(const std::vector<double> &v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

double mean(std::vector<double>::const_iterator from, std::vector<double>::const_iterator to)
{
    double sum = 0;
    for (auto it = from; it != to; ++it)
        sum += *it;
    return from == to ? 0.0 : sum / static_cast<double>(to - from);
}

void BM_RewindCapture(benchmark::State &state)
{
    std::fflush(stderr);
    FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    double off_ms = 0;
    u64 off_frames = 0;
    s_capture_ms.clear();
    for (auto _ : state) {
        psx_rewind_reset_for_tests();
        u64 frames = 0;
        off_ms += run_demo(false, frames);
        off_frames += frames;
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(kInterval);
        psx_rewind_set_depth(kDepth);
        psx_rewind_configure(kBios, kEntry);
        const std::size_t first = s_capture_ms.size();
        s_timing = true;
        for (int run = 0; run < kRewindRuns; ++run)
            run_demo(true, frames);
        s_timing = false;
        psx_rewind_shutdown();
        if (s_capture_ms.size() - first < static_cast<std::size_t>(kDepth) + 1) {
            state.SkipWithError("the history never filled");
            return;
        }
    }
    // The captures of each pass: the first kDepth filled the history, the rest found it full.
    // The first capture of a pass has no buffer made ready for it: it is also reported alone.
    std::vector<double> first_of_fill, filling, full;
    const std::size_t per_pass = s_capture_ms.size() / static_cast<std::size_t>(state.iterations());
    for (std::size_t i = 0; i < s_capture_ms.size(); ++i) {
        (i % per_pass < static_cast<std::size_t>(kDepth) ? filling : full).push_back(s_capture_ms[i]);
        if (i % per_pass == 0)
            first_of_fill.push_back(s_capture_ms[i]);
    }
    std::vector<double> filling_after_first;
    for (std::size_t i = 0; i < s_capture_ms.size(); ++i)
        if (i % per_pass != 0 && i % per_pass < static_cast<std::size_t>(kDepth))
            filling_after_first.push_back(s_capture_ms[i]);
    const double frame_ms = off_ms / static_cast<double>(off_frames ? off_frames : 1);
    const double filling_ms = mean(filling.begin(), filling.end()), full_ms = mean(full.begin(), full.end());
    state.counters["frame_ms"] = frame_ms;
    state.counters["capture_filling_ms"] = filling_ms;
    state.counters["capture_full_ms"] = full_ms;
    state.counters["capture_filling_median_ms"] = median(filling);
    state.counters["capture_filling_max_ms"] = slowest(filling);
    state.counters["capture_first_ms"] = mean(first_of_fill.begin(), first_of_fill.end());
    state.counters["capture_filling_after_first_ms"] = mean(filling_after_first.begin(), filling_after_first.end());
    state.counters["capture_filling_after_first_median_ms"] = median(filling_after_first);
    state.counters["capture_filling_after_first_max_ms"] = slowest(filling_after_first);
    state.counters["capture_full_median_ms"] = median(full);
    state.counters["capture_full_max_ms"] = slowest(full);
    state.counters["captures"] = static_cast<double>(s_capture_ms.size());
    state.counters["filling_pct_of_frame"] = 100.0 * filling_ms / kInterval / frame_ms;
    state.counters["full_pct_of_frame"] = 100.0 * full_ms / kInterval / frame_ms;
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

// The machine's boundary poll, timed when it made a capture: a new newest entry (or a first one).
extern "C" void __real_psx_rewind_poll(CPUState *cpu, u32 pc);
extern "C" void __wrap_psx_rewind_poll(CPUState *cpu, u32 pc)
{
    if (!s_timing) {
        __real_psx_rewind_poll(cpu, pc);
        return;
    }
    const int count = psx_rewind_snap_count();
    const u32 newest = count ? psx_rewind_entry_frame(count - 1) : 0;
    const double t0 = thread_ms();
    __real_psx_rewind_poll(cpu, pc);
    const double t1 = thread_ms();
    const int after = psx_rewind_snap_count();
    if (after != count || (after && psx_rewind_entry_frame(after - 1) != newest))
        s_capture_ms.push_back(t1 - t0);
}
