// Rewind's cost on a running guest: the bundled demo program run twice through the guest runner,
// with rewind off and with rewind on (interval 15, depth 50, a frame hook noting every frame).
// Reported: the mean emulated frame time without rewind, the cost of one capture (the extra time
// of the second run over its captures), and that cost spread over the interval as a share of the
// frame time (target: at most 5 %).
// Run: build/bench/states/rewind_run_bench
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/guest_runner.h"
#include "states/psx_rewind.h"

namespace {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;

double run_demo(bool rewind, u64 &frames)
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(PSX_BENCH_GUEST_DIR) + "/demo.exe";
    if (rewind)
        options.frame_hook = [](u64) { psx_rewind_note_frame(); };
    const auto t0 = std::chrono::steady_clock::now();
    const QuillfernV4::GuestRunResult r = QuillfernV4::run_guest_program(options);
    const auto t1 = std::chrono::steady_clock::now();
    frames = r.frames;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void BM_DemoWithRewind(benchmark::State &state)
{
    std::fflush(stderr);
    FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    double off_ms = 0, on_ms = 0;
    u64 off_frames = 0, on_frames = 0;
    int captures = 0;
    for (auto _ : state) {
        psx_rewind_reset_for_tests();
        off_ms += run_demo(false, off_frames);
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(15);
        psx_rewind_set_depth(50);
        psx_rewind_configure(kBios, kEntry);
        on_ms += run_demo(true, on_frames);
        captures += psx_rewind_snap_count();
        psx_rewind_shutdown();
    }
    const double runs = static_cast<double>(state.iterations());
    const double frame_ms = off_ms / runs / static_cast<double>(off_frames ? off_frames : 1);
    const double capture_ms = captures ? (on_ms - off_ms) / captures : 0.0;
    state.counters["frame_ms"] = frame_ms;
    state.counters["capture_ms"] = capture_ms;
    state.counters["captures_per_run"] = captures / runs;
    state.counters["share_of_frame_pct"] = frame_ms > 0 ? 100.0 * capture_ms / 15.0 / frame_ms : 0.0;
}
BENCHMARK(BM_DemoWithRewind)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
