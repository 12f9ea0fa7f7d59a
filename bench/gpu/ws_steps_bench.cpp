// The software renderer's fixed scene (2,000 Gouraud triangles and 500 textured rectangles over a
// 320 x 240 picture, the same generator as sw_scene_bench.cpp) written as GP0 commands through
// primitive assembly with widescreen off, once with the widescreen steps and once with them
// bypassed. The two figures of one run should be within a few percent of each other.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_widescreen.h"

namespace {

struct Lcg {
    u32 state = 12345;
    int next(int n)
    {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (u32)n);
    }
};

u32 vertex(int x, int y) { return (u32)(y & 0x7FF) << 16 | (u32)(x & 0x7FF); }

u32 colour24(u16 c15) { return (u32)(c15 & 0x1F) << 3 | (u32)((c15 >> 5) & 0x1F) << 11 | (u32)((c15 >> 10) & 0x1F) << 19; }

std::vector<u32> make_scene_words(void)
{
    std::vector<u32> words;
    Lcg rng;
    for (int i = 0; i < 2000; i++) {
        const int cx = rng.next(320), cy = rng.next(240);
        for (int k = 0; k < 3; k++) {
            const int x = cx + rng.next(48) - 24, y = cy + rng.next(48) - 24;
            const u16 c = (u16)(rng.next(32) | rng.next(32) << 5 | rng.next(32) << 10);
            words.push_back((k == 0 ? 0x30000000u : 0) | colour24(c));
            words.push_back(vertex(x, y));
        }
    }
    words.push_back(0xE10000A5u); // 8-bit texels from x 320
    for (int i = 0; i < 500; i++) {
        const int w = 8 + rng.next(32), h = 8 + rng.next(32);
        const int x = rng.next(320 - w), y = rng.next(240 - h), u = rng.next(128), v = rng.next(128);
        words.push_back(0x64808080u);
        words.push_back(vertex(x, y));
        words.push_back((480u << 6) << 16 | (u32)v << 8 | (u32)u);
        words.push_back((u32)h << 16 | (u32)w);
    }
    return words;
}

void BM_Gp0SceneWidescreenOff(benchmark::State &state)
{
    gr_set_backend(GR_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    for (u32 w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_write_gp0(w);
    const std::vector<u32> words = make_scene_words();
    gpu_ws_set_steps_bypassed((int)state.range(0));
    for (auto _ : state) {
        for (u32 w : words) gpu_write_gp0(w);
        benchmark::ClobberMemory();
    }
    gpu_ws_set_steps_bypassed(0);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Gp0SceneWidescreenOff)->Arg(0)->Arg(1)->ArgName("bypassed")->Unit(benchmark::kMillisecond);
