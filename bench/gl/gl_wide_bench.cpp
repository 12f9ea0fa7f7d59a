// The busy textured frame (2,000 gouraud triangles, then 500 textured 16 x 16 rectangles over
// 320 x 240) at 16:9 with a 426-column wide surface current: without widescreen, in fast mode
// (the canvas copied from the hi-res surface once per frame) and with the full wide pass (every
// batch drawn twice), at internal scales 1 and 4. The fast mode is to cost at most 1.3 times the
// frame without widescreen, the full wide pass at most 2.2 times.
#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kWide = 426;
constexpr int kOffset = 53;

enum Mode { kNoWide = 0, kFast = 1, kFull = 2 };

void BM_GlBusyWideFrame(benchmark::State &state)
{
    const int mode = static_cast<int>(state.range(1));
    const gl_bench::Session session({.scale = static_cast<int>(state.range(0)),
                                     .patterned_vram = true,
                                     .whole_draw_area = true,
                                     .neutral_modulation = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    // The scene is no backdrop: nothing is stretched, so fast mode may skip the canvas.
    const s32 stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gl_renderer_set_wide_fast(mode == kFast);
    if (mode != kNoWide) {
        GL_BACKEND.wide_configure(kWide, kOffset);
        GL_BACKEND.wide_set_target(0);
    }
    for (auto _ : state) {
        gl_bench::busy_textured_frame();
        if (mode != kNoWide) wide_blit_center(g_gl_wide_cur, 0);
        g_gl.Finish();
    }
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_set_wide_fast(0);
    g_ws_bd_stretch_on = stretch;
    state.counters["of_a_60hz_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlBusyWideFrame)
    ->ArgNames({"scale", "wide"})
    ->ArgsProduct({{1, 4}, {kNoWide, kFast, kFull}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
