// The render thread's cost of frame generation's capture: the busy scene of the OpenGL draw
// benchmark (2,000 gouraud triangles) executed as records by the executor, then its present
// record and the frame boundary, finished on the GPU; frame generation off (argument 0) and on
// (argument 1) with its generator doing nothing (no plan is ever made without finished lists),
// the frame timing on in both.
// A generated frame's cost against the real frame it replays.
// A reprojected frame's cost when its labels are drawn (the first of a guest frame) and reused, from
// the newer picture alone and from both.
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
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gpu_gl_renderer.h"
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

// A frame list of a world of 8 x 8 quads covering 320 x 240, seen at depth 100 through a view
// centred at (160, 120) with distance 100, `shift` pixels to the left; drawn on the real surfaces
// when asked.
struct WorldList {
    std::vector<u8> log;
    std::vector<u32> index;
    std::vector<s32> id_map;
    std::vector<FgPrim> prims;

    void triangle(const s32 x[3], const s32 y[3], u16 colour, bool draw)
    {
        index.push_back(static_cast<u32>(log.size()));
        const s32 words[7] = {x[0], y[0], x[1], y[1], x[2], y[2], colour};
        const u32 head[2] = {RTH_OP_DRAW_FLAT_TRIANGLE, sizeof words};
        const u8 *h = reinterpret_cast<const u8 *>(head), *w = reinterpret_cast<const u8 *>(words);
        log.insert(log.end(), h, h + sizeof head);
        log.insert(log.end(), w, w + sizeof words);
        id_map.push_back(static_cast<s32>(prims.size()));
        FgPrim p{};
        p.view_id = 1;
        p.view[2] = 319, p.view[3] = 239;
        for (int k = 0; k < 3; ++k) {
            p.sx[k] = static_cast<float>(x[k]), p.sy[k] = static_cast<float>(y[k]);
            p.src_id[k] = static_cast<u32>(3 * prims.size() + static_cast<size_t>(k) + 1);
            p.pos[3 * k] = p.sx[k] - 160.0f, p.pos[3 * k + 1] = p.sy[k] - 120.0f, p.pos[3 * k + 2] = 100.0f;
            p.h[k] = 100.0f;
        }
        prims.push_back(p);
        if (draw) GL_BACKEND.draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
    }
    void make(int shift, bool draw)
    {
        for (int qy = 0; qy < 240; qy += 8)
            for (int qx = -8; qx < 328; qx += 8) {
                const s32 x = qx - shift;
                const u16 colour = static_cast<u16>((qx * 7 + qy * 13) & 0x7FFF);
                const s32 ax[3] = {x, x + 8, x}, ay[3] = {qy, qy, qy + 8};
                const s32 bx[3] = {x + 8, x, x + 8}, by[3] = {qy, qy + 8, qy + 8};
                triangle(ax, ay, colour, draw);
                triangle(bx, by, colour, draw);
            }
    }
    void into(FgList &l)
    {
        l = FgList{};
        l.log = log.data();
        l.log_used = l.log_cap = log.size();
        l.index = index.data();
        l.index_count = l.index_cap = static_cast<u32>(index.size());
        l.id_map = id_map.data();
        l.id_map_cap = static_cast<u32>(id_map.size());
        l.prims.items = prims.data();
        l.prims.count = l.prims.capacity = static_cast<u32>(prims.size());
        l.valid = 1;
        l.w = 320, l.h = 240;
        l.scale = s_hr_scale;
        gl_fg_draw_state(&l.state);
    }
};

// fg_generate_timed at phase 0.5 with reprojection: first argument 0 a new guest frame each time
// (the labels drawn), 1 the same guest frame (the labels reused); second argument the pictures
// captured, the newer frame's alone (1) or both (2, as while a game runs: two label passes and the
// older picture filling the newer one's holes). Real time per frame, GPU finished.
void BM_GlFgReprojectLabelsOncePerGuestFrame(benchmark::State &state)
{
    const gl_bench::Session session(
        {.scale = 1, .window_w = 640, .window_h = 480, .whole_draw_area = true, .no_swap_wait = true});
    if (!session.ok) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    const bool both_pictures = state.range(1) == 2;
    WorldList older, newer;
    older.make(8, both_pictures);
    older.into(s_fg.lists[0]);
    if (both_pictures) gl_fg_copy_scene(0);
    newer.make(0, true);
    newer.into(s_fg.lists[1]);
    s_fg.pair_older = 0, s_fg.pair_newer = 1, s_fg.source_older = 0;
    s_fg_cfg.reproject.store(1);
    gl_fg_copy_scene(1);
    s_fg.fit = FgCamFit{};
    s_fg.fit.verdict = 1, s_fg.fit.views = 1;
    s_fg.fit.view[0].view_id = 1, s_fg.fit.view[0].success = 1, s_fg.fit.view[0].q[0] = 1.0;
    s_fg.fit.view[0].t[0] = -8.0, s_fg.fit.view[0].rect[2] = 319, s_fg.fit.view[0].rect[3] = 239;
    const u32 vertices = 3 * s_fg.lists[1].prims.count;
    std::vector<FgVertPlace> places(vertices);
    std::vector<float> px(vertices), py(vertices);
    for (u32 i = 0; i < vertices; ++i) {
        const float *pos = &newer.prims[i / 3].pos[3 * (i % 3)];
        places[i] = FgVertPlace{1, 0, 1, {pos[0] + 8.0f, pos[1], pos[2]}};
    }
    FgVertPlace *const owned_places = s_fg.places;
    float *const owned_x = s_fg.place_x, *const owned_y = s_fg.place_y;
    const u32 owned_cap = s_fg.places_cap;
    s_fg.places = places.data(), s_fg.place_x = px.data(), s_fg.place_y = py.data(), s_fg.places_cap = vertices;
    const bool reused = state.range(0) == 1;
    fg_generate_timed(0.5);
    const u64 reprojected = s_fg.count.reprojected, older_used = s_fg.count.rp_older;
    for (auto _ : state) {
        if (!reused) s_fg.real_presented.fetch_add(1, std::memory_order_relaxed);
        fg_generate_timed(0.5);
        g_gl.Finish();
    }
    state.counters["reprojected"] = static_cast<double>(s_fg.count.reprojected - reprojected);
    state.counters["label_vertices"] = static_cast<double>(s_fg.rp_zn);
    state.counters["older_used"] = static_cast<double>(s_fg.count.rp_older - older_used);
    s_fg.places = owned_places, s_fg.place_x = owned_x, s_fg.place_y = owned_y, s_fg.places_cap = owned_cap;
    s_fg.lists[0] = FgList{}, s_fg.lists[1] = FgList{};
    s_fg.fit = FgCamFit{};
    s_fg_cfg.reproject.store(0);
    rp_free();
    gl_fg_drop_surfaces();
}
BENCHMARK(BM_GlFgReprojectLabelsOncePerGuestFrame)
    ->ArgNames({"labels_reused", "pictures"})
    ->ArgsProduct({{0, 1}, {1, 2}})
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
