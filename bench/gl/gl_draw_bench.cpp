// Untextured drawing on the OpenGL table: what appending one gouraud triangle to the flat batch
// costs (flushes kept out of the timing), and a busy scene (2,000 gouraud triangles over
// 320 x 240) drawn and finished at internal scales 1 and 4, reported against a 60 Hz frame.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gpu_gl_renderer.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

void scene_triangle(int i)
{
    const int x = (i * 37) % 300;
    const int y = (i * 53) % 220;
    GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
}

void BM_GlAppendGouraudTriangle(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1, .whole_draw_area = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (s_fb_n > GL_FLAT_TRI_LIMIT) {
            state.PauseTiming();
            FLUSH_FLAT_BATCH();
            state.ResumeTiming();
        }
        scene_triangle(i++);
    }
    FLUSH_FLAT_BATCH();
}
BENCHMARK(BM_GlAppendGouraudTriangle)->Unit(benchmark::kNanosecond);

void BM_GlBusySceneFrame(benchmark::State &state)
{
    const gl_bench::Session session({.scale = static_cast<int>(state.range(0)), .whole_draw_area = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) scene_triangle(i);
        FLUSH_FLAT_BATCH();
        g_gl.Finish();
    }
    // A frame's time as a share of a 60 Hz frame.
    state.counters["of_a_60hz_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlBusySceneFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
