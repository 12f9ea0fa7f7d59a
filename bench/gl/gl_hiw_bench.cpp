// The busy textured frame (2,000 gouraud triangles, then 500 textured 16 x 16 rectangles over
// 320 x 240) at 8x: on the high-resolution window (forced; VRAM at 1x, the 320 displayed columns in
// one tile that the wide queue draws into) against a full 8x surface. The windowed frame is to cost
// at most 1.3 times the full one; after the first frame the queue is never to grow again; the tile
// holds 80 MiB where the full surface holds 256.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gpu_gl_renderer.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kMiB = 1024.0 * 1024.0;

void BM_GlBusyWindowedFrame(benchmark::State &state)
{
    const bool windowed = state.range(0) != 0;
    if (windowed) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    const gl_bench::Session session(
        {.scale = 8, .patterned_vram = true, .whole_draw_area = true, .neutral_modulation = true});
    unsetenv("PSX_GL_HIRES_WINDOW");
    if (!session.ok || s_out_scale != 8 || s_hiw != (windowed ? 1 : 0)) {
        state.SkipWithError("no X display with OpenGL at 8x (run under xvfb-run)");
        return;
    }
    double held = 1024.0 * 512.0 * 64.0 * 8.0;
    if (windowed) {
        const gl_bench::QuietStdout quiet;
        const GlHiwTile *tile = hiw_ensure(0, 320);
        if (!tile) {
            state.SkipWithError("the tile was refused");
            return;
        }
        held = static_cast<double>(hiw_tile_bytes(tile->x0, tile->x1));
    }
    gl_bench::busy_textured_frame();
    hiw_flush_queue();
    g_gl.Finish();
    const u64 grown = s_hq_allocs;
    for (auto _ : state) {
        gl_bench::busy_textured_frame();
        hiw_flush_queue();
        g_gl.Finish();
    }
    state.counters["queue_growths_after_frame_1"] = static_cast<double>(s_hq_allocs - grown);
    state.counters["MiB_at_8x"] = held / kMiB;
    state.counters["of_a_60hz_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlBusyWindowedFrame)->ArgName("windowed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
