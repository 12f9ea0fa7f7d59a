// Frame generation's camera runs once per guest frame on the render thread: the fit and the
// placement of two 4,000-triangle lists must stay under 2 ms together, the HUD interpolation of 500
// two-dimensional triangles under 50 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "passes/frame_gen.h"
#include "tests/passes/fg_scene.h"

namespace {

// A 45 x 46 grid (3,960 triangles) of which three vertices in five have a source, turned a little
// and moved between the frames.
FgScene busy_scene()
{
    FgScene s;
    s.add_grid(45, 46, {-440, -450, 600}, 20, 1);
    for (u32 v = 0; v < s.ids.size(); ++v) {
        if (v % 5 >= 3) s.ids[v] = 0;
        s.a[v].z = s.b[v].z = 600 + (v * 13) % 200;
    }
    const auto q = fg_axis_angle({0, 1, 0}, 0.05);
    s.move(0, static_cast<u32>(s.b.size()), q.data(), {6, -2, 10});
    return s;
}

// The two lists of the busy scene and what the fit and placement write.
struct Busy {
    FgScene scene = busy_scene();
    FgListHolder a{scene.list(false)}, b{scene.list(true)};
    FgCamParams params;
    FgCamFit fit{};
    std::vector<FgVertPlace> places = std::vector<FgVertPlace>(3 * b.list.count);
    std::vector<float> px = std::vector<float>(3 * b.list.count), py = px;
    float margins[16] = {};

    Busy() { fg_cam_defaults(&params); }
    int fit_lists() { return fg_cam_fit(&a.list, &b.list, &params, &fit, places.data()); }
    void place() { fg_cam_place(&b.list, &fit, places.data(), px.data(), py.data(), margins, 0.5f); }
};

void BM_FrameGenCameraFitAndPlace(benchmark::State &state)
{
    Busy busy;
    for (auto _ : state) {
        benchmark::DoNotOptimize(busy.fit_lists());
        busy.place();
        benchmark::DoNotOptimize(busy.px.data());
    }
    state.counters["usable"] = busy.fit.verdict;
}
BENCHMARK(BM_FrameGenCameraFitAndPlace)->Unit(benchmark::kMillisecond);

// The placement alone, for telling the two halves apart.
void BM_FrameGenCameraPlace(benchmark::State &state)
{
    Busy busy;
    busy.fit_lists();
    for (auto _ : state) {
        busy.place();
        benchmark::DoNotOptimize(busy.px.data());
    }
    state.counters["neighbours"] = busy.fit.neighbour;
}
BENCHMARK(BM_FrameGenCameraPlace)->Unit(benchmark::kMillisecond);

void BM_FrameGenHudLerp(benchmark::State &state)
{
    FgPrimList s{}, o{};
    for (u32 i = 0; i < 500; ++i) {
        FgPrim p{};
        p.key = i;
        p.view_id = 1;
        for (int k = 0; k < 3; ++k) {
            p.sx[k] = static_cast<float>((i * 7) % 300 + 10 * k);
            p.sy[k] = static_cast<float>((i * 11) % 200 + 5 * k);
        }
        fg_prims_add(&s, &p);
        for (int k = 0; k < 3; ++k) p.sx[k] += 4.0f;
        fg_prims_add(&o, &p);
    }
    std::vector<float> px(1500), py(1500);
    for (auto _ : state) {
        fg_hud_lerp(&s, &o, px.data(), py.data(), 0.5f, 24.0f);
        benchmark::DoNotOptimize(px.data());
    }
    fg_prims_free(&s);
    fg_prims_free(&o);
}
BENCHMARK(BM_FrameGenHudLerp)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
