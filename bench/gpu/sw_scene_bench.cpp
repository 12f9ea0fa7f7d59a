// Frames per second of the software renderer at scale 1 for a fixed scene: 2,000 Gouraud
// triangles and 500 textured rectangles over a 320 x 240 picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_sw_renderer.h"

namespace {

struct Scene {
    struct Tri {
        int x[3], y[3];
        u16 c[3];
    };
    struct Rect {
        int x, y, w, h, u, v;
    };
    std::vector<Tri> tris;
    std::vector<Rect> rects;
};

// A small deterministic generator so that every run draws the same scene.
struct Lcg {
    u32 state = 12345;
    int next(int n)
    {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (u32)n);
    }
};

Scene make_scene(void)
{
    Scene s;
    Lcg rng;
    for (int i = 0; i < 2000; i++) {
        Scene::Tri t;
        const int cx = rng.next(320), cy = rng.next(240);
        for (int k = 0; k < 3; k++) {
            t.x[k] = cx + rng.next(48) - 24;
            t.y[k] = cy + rng.next(48) - 24;
            t.c[k] = (u16)(rng.next(32) | rng.next(32) << 5 | rng.next(32) << 10);
        }
        s.tris.push_back(t);
    }
    for (int i = 0; i < 500; i++) {
        const int w = 8 + rng.next(32), h = 8 + rng.next(32);
        s.rects.push_back(Scene::Rect{rng.next(320 - w), rng.next(240 - h), w, h, rng.next(128),
                                      rng.next(128)});
    }
    return s;
}

enum Parts { kTriangles = 1, kRectangles = 2, kWholeScene = 3 };

void BM_SoftwareScene(benchmark::State &state)
{
    static std::vector<u16> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); i++) vram[i] = (u16)(i * 2654435761u >> 16);
    sw_renderer_set_scale(1);
    sw_renderer_init(vram.data());
    sw_set_draw_area(0, 0, 319, 239);
    const Scene scene = make_scene();
    const u16 page = 5 | (1 << 7); // 8-bit texels from x 320
    const int parts = (int)state.range(0);
    for (auto _ : state) {
        if (parts & kTriangles)
            for (const Scene::Tri &t : scene.tris)
                sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2],
                                         t.y[2], t.c[2]);
        if (parts & kRectangles)
            for (const Scene::Rect &r : scene.rects)
                sw_draw_textured_rect(r.x, r.y, r.w, r.h, r.u, r.v, 0, 480, page);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(),
                                               benchmark::Counter::kIsRate);
}

} // namespace

// The whole scene is the figure that matters; the parts show where the time goes.
BENCHMARK(BM_SoftwareScene)
    ->Arg(kWholeScene)
    ->Arg(kTriangles)
    ->Arg(kRectangles)
    ->ArgName("parts")
    ->Unit(benchmark::kMillisecond);
