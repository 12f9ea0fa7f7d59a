// Post-processing on the OpenGL table at 1280 x 960: a drawn present with bloom against the same
// present without post-processing (bloom_over_plain should stay at or below 1.5), and the bloom of
// a generated frame, which reuses the quarter-size passes, against what bloom adds to a real frame
// (generated_over_real should stay at or below 1/3). Each pair is measured in one run.
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"

namespace {

using Clock = std::chrono::steady_clock;

double drawn_presents(int n)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double generated_frames(int n)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
        postfx_present(0, 0, 0, 0, 1280, 960);
        g_gl.Finish();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GlBloomAgainstPlainAndGenerated(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1, .window_w = 1280, .window_h = 960, .patterned_vram = true,
                                     .no_swap_wait = true, .no_hires_window = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    double plain = 0, bloom = 0, generated = 0;
    for (auto _ : state) {
        gl_renderer_set_bloom(0.0f);
        plain += drawn_presents(10);
        gl_renderer_set_bloom(1.0f);
        bloom += drawn_presents(10);
        generated += generated_frames(10);
    }
    gl_renderer_set_bloom(0.0f);
    state.counters["bloom_over_plain"] = bloom / plain;
    state.counters["generated_over_real"] = bloom > plain ? generated / (bloom - plain) : 0.0;
}
BENCHMARK(BM_GlBloomAgainstPlainAndGenerated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
