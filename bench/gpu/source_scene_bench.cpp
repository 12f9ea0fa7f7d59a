// Frames per second of the fixed scene of sw_scene_bench (2,000 Gouraud triangles and 500
// textured rectangles over a 320 x 240 picture) as GP0 words through the GPU at scale 1: once
// through the ordinary path, once through the reference-timing path (the stand-in reference
// service handing each command to the GPU's dispatch sink and the reference drawing); and with
// widescreen off, once with the widescreen steps of primitive assembly and once with them
// bypassed (the two figures of one run should be within a few percent of each other).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_widescreen.h"
#include "tools/gpu_script_support/source_service_standin.h"

namespace {

struct Lcg {
    u32 state = 12345;
    int next(int n)
    {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (u32)n);
    }
};

u32 vertex(int x, int y)
{
    return (u32)(x & 0x7FF) | (u32)(y & 0x7FF) << 16;
}

// The same generator and draw order as the software renderer's scene.
std::vector<u32> scene_words(void)
{
    std::vector<u32> w = {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE1000000u | 5u | 1u << 7};
    Lcg rng;
    for (int i = 0; i < 2000; i++) {
        const int cx = rng.next(320), cy = rng.next(240);
        u32 words[6];
        for (int k = 0; k < 3; k++) {
            const int x = cx + rng.next(48) - 24, y = cy + rng.next(48) - 24;
            const u32 c = (u32)rng.next(32) << 3 | (u32)rng.next(32) << 11 | (u32)rng.next(32) << 19;
            words[2 * k] = c;
            words[2 * k + 1] = vertex(x, y);
        }
        words[0] |= 0x30000000u;
        w.insert(w.end(), words, words + 6);
    }
    for (int i = 0; i < 500; i++) {
        const int rw = 8 + rng.next(32), rh = 8 + rng.next(32);
        const int x = rng.next(320 - rw), y = rng.next(240 - rh), u = rng.next(128), v = rng.next(128);
        w.push_back(0x65808080u);
        w.push_back(vertex(x, y));
        w.push_back((480u << 6) << 16 | (u32)v << 8 | (u32)u);
        w.push_back((u32)rh << 16 | (u32)rw);
    }
    return w;
}

enum Path { kOrdinary = 0, kReference = 1 };

void BM_SceneThroughTheGpu(benchmark::State &state)
{
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gpu_init();
    u16 *vram = gpu_get_vram();
    for (u32 i = 0; i < 1024u * 512u; i++) vram[i] = (u16)((i * 2654435761u >> 16) | 1);
    source_standin_reset(state.range(0) == kReference ? 1 : 0);
    const std::vector<u32> words = scene_words();
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
    source_standin_reset(0);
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
    const std::vector<u32> words = scene_words();
    gpu_ws_set_steps_bypassed((int)state.range(0));
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
    gpu_ws_set_steps_bypassed(0);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SceneWidescreenOff)->Arg(0)->Arg(1)->ArgName("bypassed")->Unit(benchmark::kMillisecond);
