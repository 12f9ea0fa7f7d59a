// Presentation on the OpenGL table: a drawn VRAM present (draw, record, swap and finish) against
// one skipped as unchanged, and a 4x picture shown at its own size against one area-resolved into
// a smaller window, each pair measured in one run and reported as a ratio (skipped / drawn should
// stay at or below 0.05, area / plain at or below 3).
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds for n presents of the displayed 320 x 240, each drawn (forced) or left to the skip rule.
double present_seconds(int n, bool drawn)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (drawn) s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GlPresentSkippedAgainstDrawn(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 1, .window_w = 1024, .window_h = 768, .fill = 0x1234, .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    double drawn = 0, skipped = 0;
    for (auto _ : state) {
        drawn += present_seconds(20, true);
        skipped += present_seconds(20, false);
    }
    state.counters["skipped_over_drawn"] = skipped / drawn;
}
BENCHMARK(BM_GlPresentSkippedAgainstDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlPresentAreaAgainstPlain4x(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 4, .window_w = 1280, .window_h = 960, .fill = 0x1234, .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    double plain = 0, area = 0;
    for (auto _ : state) {
        SDL_SetWindowSize(gl_bench::bench_window(), 1280, 960);
        plain += present_seconds(10, true);
        SDL_SetWindowSize(gl_bench::bench_window(), 1000, 750);
        area += present_seconds(10, true);
    }
    state.counters["area_over_plain"] = area / plain;
}
BENCHMARK(BM_GlPresentAreaAgainstPlain4x)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
