// The emulation thread's cost of recording through the renderer's recording table with a render
// thread that keeps up (its executor only looks at each record): one primitive with its widescreen
// flags worked out, and the busy scene of the OpenGL draw benchmark (2,000 gouraud triangles), to
// set against that scene's direct cost at scale 1 (BM_GlBusySceneFrame/1). Then the renderer
// itself threaded: 300 presented frames of that scene at scale 2, direct (argument 0) and with the
// render thread two frames ahead (argument 2), with the emulation thread's CPU time per frame
// (CLOCK_THREAD_CPUTIME_ID of the thread that records, which is this one).
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench/gl/gl_bench_window.h"
#include "bench/gl/rt_bench_ring.h"
#include "gl/gl_presentation.h"
#include "gl/gl_rth.h"
#include "gpu/gpu_render.h"

#include "gl/gl_core.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"

namespace {

// The ring with a wide surface in the mirror, so that every primitive is classified.
bool start_recording()
{
    if (!rt_bench::start_keeping_up_ring()) return false;
    rth_mirror_reset(1);
    s_raster_ok = 1;
    gpu_ws_set_nw_flat_backdrop(1); // every untextured primitive counts as backdrop
    GL_RT_BACKEND.wide_configure(854, 107);
    return true;
}

void stop_recording()
{
    rt_stop();
    s_raster_ok = 0;
    ws_backdrop_reset();
    rth_mirror_reset(1);
}

void scene_triangle(int i)
{
    const int x = (i * 37) % 300;
    const int y = (i * 53) % 220;
    GL_RT_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
}

void BM_RtRecordPrimitive(benchmark::State &state)
{
    if (!start_recording()) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    int i = 0;
    for (auto _ : state) scene_triangle(i++);
    stop_recording();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtRecordPrimitive)->Unit(benchmark::kNanosecond);

void BM_RtRecordBusyScene(benchmark::State &state)
{
    if (!start_recording()) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) scene_triangle(i);
        rt_frame_end();
    }
    stop_recording();
}
BENCHMARK(BM_RtRecordBusyScene)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_RtBusyScene300Frames(benchmark::State &state)
{
    const int frames_ahead = static_cast<int>(state.range(0));
    const gl_bench::Session session({.scale = 2, .whole_draw_area = true, .no_swap_wait = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    {
        const gl_bench::QuietStdout quiet;
        gr_set_backend(GR_OPENGL);
    }
    // What the start costs the emulation thread (the ring's pages are all touched there) is
    // reported apart: it is paid once, not per frame.
    const double start_cpu = thread_cpu_seconds();
    if (frames_ahead > 0 && !gl_renderer_render_thread_start(frames_ahead)) {
        state.SkipWithError("the render thread did not start");
        return;
    }
    state.counters["start_cpu_ms"] = (thread_cpu_seconds() - start_cpu) * 1e3;
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        const GpuBackendOps *table = gl_backend_get();
        for (int frame = 0; frame < 300; ++frame) {
            for (int i = 0; i < 2000; ++i) {
                const int x = (i * 37) % 300;
                const int y = (i * 53) % 220;
                table->draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
            }
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
        }
        gl_renderer_sync_cpu();
        gl_renderer_render_thread_frame_boundary();
        cpu += thread_cpu_seconds() - start;
    }
    gl_renderer_render_thread_stop();
    {
        const gl_bench::QuietStdout quiet;
        gr_set_backend(GR_SOFTWARE);
    }
    state.counters["emu_cpu_ms_per_frame"] = cpu * 1e3 / (300.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RtBusyScene300Frames)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
