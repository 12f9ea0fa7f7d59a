// Textured drawing on the OpenGL table: what converting one textured triangle into the textured
// batch costs (flushes kept out of the timing), and a busy frame (2,000 gouraud triangles, then
// 500 textured 16 x 16 rectangles, opaque and in modes 0, 1 and 3, over 320 x 240) drawn and
// finished at internal scales 1, 2 and 4, reported against a 60 Hz frame.
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_tex_batch.h"
#include "gl/gpu_gl_renderer.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit

void textured_triangle(int i)
{
    const int x = (i * 37) % 300;
    const int y = (i * 53) % 220;
    GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 20, y + 3, 20, 3, x + 5, y + 19, 5, 19, 0, 480, kPage15);
}

void BM_GlConvertTexturedTriangle(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 1, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (s_tb_n > GL_TEX_TRI_LIMIT) {
            state.PauseTiming();
            FLUSH_TEX_BATCH();
            state.ResumeTiming();
        }
        textured_triangle(i++);
    }
    FLUSH_TEX_BATCH();
}
BENCHMARK(BM_GlConvertTexturedTriangle)->Unit(benchmark::kNanosecond);

void BM_GlBusyTexturedFrame(benchmark::State &state)
{
    const gl_bench::Session session({.scale = static_cast<int>(state.range(0)),
                                     .patterned_vram = true,
                                     .whole_draw_area = true,
                                     .neutral_modulation = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        gl_bench::busy_textured_frame();
        g_gl.Finish();
    }
    // A frame's time as a share of a 60 Hz frame.
    state.counters["of_a_60hz_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlBusyTexturedFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
