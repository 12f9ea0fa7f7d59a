// The textured program's sampling modes: a 320 x 240 scene of perspective-correct textured quads
// (magnified, 1:1 and minified, over noise) drawn and finished at internal scale 4, per mode, with
// the cost reported as a ratio to the same frame sampled nearest (measured in the same run).
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"

namespace {

constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit

// 10 x 10 quads of 32 x 24 native pixels, each mapping 16, 32, 96 or 200 texels across.
void scene(int filter)
{
    GL_BACKEND.set_texture_filter(filter);
    const int spans[4] = {16, 32, 96, 200};
    for (int k = 0; k < 100; ++k) {
        const int x = (k % 10) * 32, y = (k / 10) * 24;
        const int s = spans[k % 4], t = spans[(k / 4) % 4];
        GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 32, y, s, 0, x, y + 24, 0, t, 0, 0, kPage15);
        GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
        GL_BACKEND.draw_textured_triangle(x + 32, y, s, 0, x, y + 24, 0, t, x + 32, y + 24, s, t, 0, 0, kPage15);
    }
    flush_pending_batches();
    g_gl.Finish();
}

double seconds_per_frame(int filter, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) scene(filter);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

// Arguments: sampling mode, level of detail (anisotropy 16) on or off.
void BM_GlSamplingModeFrame(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 4, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    const int filter = static_cast<int>(state.range(0));
    gl_renderer_set_texture_lod(0, 1);
    scene(0);
    const double nearest = seconds_per_frame(0, 5);
    gl_renderer_set_texture_lod(static_cast<int>(state.range(1)), 16);
    scene(filter);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene(filter);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    gl_renderer_set_texture_lod(0, 1);
    if (state.iterations()) state.counters["over_nearest"] = total / static_cast<double>(state.iterations()) / nearest;
}
BENCHMARK(BM_GlSamplingModeFrame)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
