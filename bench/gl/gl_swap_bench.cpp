// The swap with and without the present thread at 640 x 480: the time the presenting side spends
// in the swap itself, the window swap directly against the hand-over to the present thread, each
// after the same picture is drawn and with a 60 Hz frame (17 ms) of emulation between frames (as a game leaves the
// presenter), measured in one run and reported as a ratio (threaded / direct should stay at or
// below 0.25).
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds spent in the swap over n frames, each drawn as a present draws it.
double swap_seconds(int n, void (*swap)(void))
{
    double inside = 0;
    for (int i = 0; i < n; ++i) {
        present_clear_window(640, 480);
        present_target_quad(s_present_tex, 0, 0, 1, 1, 1, 1.0f, 1.0f, 0, 0, 640, 480, 1, 1, 1);
        const Clock::time_point start = Clock::now();
        swap();
        inside += std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
    return inside;
}

void BM_GlSwapThreadedAgainstDirect(benchmark::State &state)
{
    const gl_bench::Session session({.window_w = 640, .window_h = 480, .fill = 0x1234, .no_swap_wait = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    double direct = 0, threaded = 0;
    for (auto _ : state) {
        direct += swap_seconds(30, gl_window_swap);
        if (!pt_begin(3)) {
            state.SkipWithError("no present thread (no shared context)");
            return;
        }
        threaded += swap_seconds(30, gl_present_swap);
        pt_end();
    }
    state.counters["threaded_over_direct"] = threaded / direct;
    state.counters["direct_ms"] = direct * 1000.0 / (30.0 * static_cast<double>(state.iterations()));
    state.counters["threaded_ms"] = threaded * 1000.0 / (30.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_GlSwapThreadedAgainstDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
