// The render thread's cost of frame generation's capture: the busy scene of the OpenGL draw
// benchmark (2,000 gouraud triangles) executed as records by the executor, then its present
// record and the frame boundary, finished on the GPU; frame generation off (argument 0) and on
// (argument 1) with its generator doing nothing (no plan is ever made without finished lists),
// the frame timing on in both.
// A generated frame's cost against the real frame it replays.
// Closing a list of 4,000 triangles and writing the JSON report need no GL.
// The bench binary's link wraps frame generation's on switch, which only this bench turns on.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gl/gl_bench_window.h"
#include "gl/gl_api.h"
#include "gl/gl_fg.h"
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

// A busy frame drawn into the display buffer at row `top` (0 or 240, so that presents flip).
void busy_frame_at(int top)
{
    const s32 area[4] = {0, top, 319, top + 239};
    execute(RTH_OP_SET_DRAW_AREA, area, sizeof area);
    for (int i = 0; i < 2000; ++i) {
        const int x = (i * 37) % 300;
        const int y = top + (i * 53) % 220;
        const s32 w[9] = {x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00};
        execute(RTH_OP_DRAW_GOURAUD_TRIANGLE, w, sizeof w);
    }
    u32 present[RTH_PH_WORDS] = {};
    present[RTH_PH_ARGS + 1] = static_cast<u32>(top);
    present[RTH_PH_ARGS + 2] = 320;
    present[RTH_PH_ARGS + 3] = 240;
    execute(RTH_OP_PRESENT_VRAM, present, sizeof present);
    const s32 zero = 0;
    execute(RTH_OP_FRAME_BOUNDARY, &zero, sizeof zero);
}

// The render thread's CPU time for the busy scene's real frame (argument 0: drawn, presented and
// finished on the GPU, double-buffered, frame generation off) against a generated frame replaying it at phase 0.5
// (argument 1: redrawn into the generation surfaces and presented), generation forced.
void BM_GlFgGeneratedAgainstRealFrame(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 1, .window_w = 640, .window_h = 480, .whole_draw_area = true, .no_swap_wait = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    gl_renderer_render_thread_measure(1);
    g_frame_generation = 1;
    s_fg_cfg.force.store(1);
    for (int i = 0; i < 6; ++i) busy_frame_at(240 * (i & 1));
    const bool generated = state.range(0) == 1;
    const bool paired = s_fg.pair_newer >= 0 && s_fg.lists[s_fg.pair_newer].valid;
    if (generated && !paired) state.SkipWithError("no pair of frame lists to generate from");
    s_fg.pending = 0;
    if (!generated) g_frame_generation = 0; // the real frame alone, without capture or planning
    const u64 shown = s_fg.gen_presented.load();
    double cpu = 0.0;
    int top = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        if (generated)
            fg_generate_timed(0.5);
        else
            busy_frame_at(top ^= 240);
        g_gl.Finish();
        cpu += thread_cpu_seconds() - start;
        s_fg.pending = 0;
    }
    s_fg_cfg.force.store(0);
    g_frame_generation = 0;
    fg_invalidate();
    gl_renderer_render_thread_measure(0);
    state.counters["cpu_ms_per_frame"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["generated_shown"] = static_cast<double>(s_fg.gen_presented.load() - shown);
}
BENCHMARK(BM_GlFgGeneratedAgainstRealFrame)
    ->ArgName("generated")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr u32 kListTriangles = 4000;

// The raw records of a frame of kListTriangles triangles drawn into the buffer at (0, 0).
std::vector<FgRawPrim> busy_list()
{
    std::vector<FgRawPrim> raws(kListTriangles);
    for (u32 i = 0; i < kListTriangles; ++i) {
        FgRawPrim &r = raws[i];
        r.cmd = static_cast<s32>(i);
        r.key = i * 2654435761u;
        for (int v = 0; v < 3; ++v) {
            r.x[v] = static_cast<float>((i * 37 + 11 * v) % 320);
            r.y[v] = static_cast<float>((i * 53 + 7 * v) % 240);
            r.src_id[v] = i * 3 + static_cast<u32>(v) + 1;
        }
        r.area[2] = 319;
        r.area[3] = 239;
    }
    return raws;
}

void BM_GlFgCloseList(benchmark::State &state)
{
    const std::vector<FgRawPrim> raws = busy_list();
    s_fg.buffers[0] = GlFgRect{0, 0, 320, 240};
    s_fg.buffer_count = 1;
    for (auto _ : state) {
        state.PauseTiming();
        s_fg.drawing = 0;
        s_fg.lists[s_fg.cur].index_count = kListTriangles;
        if (s_fg.raw_cap < kListTriangles) {
            s_fg.raw = static_cast<FgRawPrim *>(std::realloc(s_fg.raw, kListTriangles * sizeof(FgRawPrim)));
            s_fg.raw_cap = kListTriangles;
        }
        std::memcpy(s_fg.raw, raws.data(), kListTriangles * sizeof(FgRawPrim));
        s_fg.raw_count = kListTriangles;
        state.ResumeTiming();
        fg_rotate();
    }
    fg_invalidate();
}
BENCHMARK(BM_GlFgCloseList)->Unit(benchmark::kMicrosecond);

void BM_GlFgJson(benchmark::State &state)
{
    char buffer[4096];
    for (auto _ : state) benchmark::DoNotOptimize(gl_renderer_frame_gen_json(buffer, sizeof buffer));
}
BENCHMARK(BM_GlFgJson)->Unit(benchmark::kMicrosecond);

} // namespace

extern "C" int __wrap_gl_renderer_frame_generation(void) { return g_frame_generation; }
