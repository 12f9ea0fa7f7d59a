// The render thread's cost of frame generation's capture: the busy scene of the OpenGL draw
// benchmark (2,000 gouraud triangles) executed as records by the executor, then its present
// record and the frame boundary, finished on the GPU; frame generation off (argument 0) and on
// (argument 1) with its generator doing nothing (no plan is ever made without finished lists),
// the frame timing on in both.
// The bench binary's link wraps frame generation's on switch, which only this bench turns on.
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_rth.h"
#include "gl/rt_records.h"

namespace {

int g_frame_generation = 0;

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void execute(u16 op, const void *payload, u32 size)
{
    RtCmdHeader header{};
    header.op = op;
    header.payload_size = size;
    gl_rth_exec(nullptr, &header, payload);
}

void busy_frame()
{
    for (int i = 0; i < 2000; ++i) {
        const int x = (i * 37) % 300;
        const int y = (i * 53) % 220;
        const s32 w[9] = {x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00};
        execute(RTH_OP_DRAW_GOURAUD_TRIANGLE, w, sizeof w);
    }
    u32 present[RTH_PH_WORDS] = {};
    present[RTH_PH_ARGS + 2] = 320;
    present[RTH_PH_ARGS + 3] = 240;
    execute(RTH_OP_PRESENT_VRAM, present, sizeof present);
    const s32 zero = 0;
    execute(RTH_OP_FRAME_BOUNDARY, &zero, sizeof zero);
}

void BM_GlFgCaptureBusyFrame(benchmark::State &state)
{
    const gl_bench::Session session({.scale = 1, .whole_draw_area = true, .no_swap_wait = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    // Frame generation measures the render thread's frames; both sides measure, so that the
    // difference is the capture's.
    gl_renderer_render_thread_measure(1);
    g_frame_generation = static_cast<int>(state.range(0));
    busy_frame(); // the lists grow once
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        busy_frame();
        g_gl.Finish();
        cpu += thread_cpu_seconds() - start;
    }
    g_frame_generation = 0;
    gl_renderer_render_thread_measure(0);
    state.counters["cpu_ms_per_frame"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GlFgCaptureBusyFrame)->ArgName("frame_generation")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

extern "C" int __wrap_gl_renderer_frame_generation(void) { return g_frame_generation; }
