// Frames per second of the fixed scene of sw_scene_bench (2,000 Gouraud triangles and 500
// textured rectangles over a 320 x 240 picture) as GP0 words through the GPU at scale 1: once
// through the ordinary path, once through the reference-timing path (the reference service timing
// each command and handing it to the GPU's dispatch sink and the reference drawing, guest time
// passing after each word until the commands it holds are taken); and with
// widescreen off, once with the widescreen steps of primitive assembly and once with them
// bypassed (the two figures of one run should be within a few percent of each other), the
// primitive census recording or not, its ring allocated either way (also within a few percent).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "geometry/ws_diagnostics.h"
#include "gpu/gpu_widescreen.h"
#include "tools/gpu_script_support/script.h"
#include "bench/gpu/scene_words.h"

namespace {

enum Path { kOrdinary = 0, kReference = 1 };

void BM_SceneThroughTheGpu(benchmark::State &state)
{
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gpu_init();
    u16 *vram = gpu_get_vram();
    for (u32 i = 0; i < 1024u * 512u; i++) vram[i] = (u16)((i * 2654435761u >> 16) | 1);
    const bool reference = state.range(0) == kReference;
    if (reference) gpu_script::start_reference();
    const std::vector<u32> words = bench_scene::scene_words();
    for (auto _ : state) {
        for (u32 w : words) {
            gpu_write_gp0(w);
            if (reference) gpu_script::let_reference_queue_drain();
        }
        benchmark::ClobberMemory();
    }
    if (reference) gpu_script::stop_reference();
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SceneThroughTheGpu)->Arg(kOrdinary)->Arg(kReference)->ArgName("reference")->Unit(benchmark::kMillisecond);

namespace {

void BM_SceneWidescreenOff(benchmark::State &state)
{
    gr_set_backend(GR_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    const std::vector<u32> words = bench_scene::scene_words();
    gpu_ws_census_set(1);
    for (u32 w : words) gpu_write_gp0(w); // allocates the census ring before anything is timed
    gpu_ws_set_steps_bypassed((int)state.range(0));
    gpu_ws_census_set((int)state.range(1));
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
    gpu_ws_set_steps_bypassed(0);
    gpu_ws_census_set(1);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SceneWidescreenOff)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->ArgNames({"bypassed", "census"})
    ->Unit(benchmark::kMillisecond);
