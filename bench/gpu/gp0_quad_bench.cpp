// Textured quads through the GP0 port, as guest code draws them: 4-bit texels, a CLUT, a quad
// that covers 256 x 240 pixels with its texture stretched two to one. The axis-aligned quad is
// drawn as a stretched sprite, the sheared one as two textured triangles. Reported as pixels per
// second and as a multiple of real time, one real-time unit being a 320 x 240 picture drawn over
// four times at 60 frames per second (18.4 million pixels a second).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

constexpr double kRealTimePixelsPerSecond = 320.0 * 240.0 * 4.0 * 60.0;
constexpr u32 kQuadPixels = 256 * 240;
constexpr int kQuadsPerIteration = 16;

constexpr u32 kClutX = 0, kClutY = 480;
constexpr u32 kPageX = 640; // texture page 10: VRAM x 640, y 0

u32 vertex(int x, int y) { return (u32)(y & 0x7FF) << 16 | (u32)(x & 0x7FF); }
u32 texcoord(int u, int v, u32 high) { return high << 16 | (u32)(v & 0xFF) << 8 | (u32)(u & 0xFF); }

void upload(u32 x, u32 y, u32 w, u32 h, const std::vector<u16> &pixels)
{
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(h << 16 | w);
    for (size_t i = 0; i < pixels.size(); i += 2) gpu_write_gp0((u32)pixels[i + 1] << 16 | pixels[i]);
}

// A 256 x 256 texel 4-bit texture (64 VRAM pixels a row) and a CLUT without transparent entries.
void set_up_gpu(void)
{
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    gpu_init();
    gpu_write_gp0(0xE3000000u);                     // draw area from (0, 0)
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023); // to (1023, 511)
    gpu_write_gp0(0xE5000000u);                     // no draw offset
    std::vector<u16> clut(16);
    for (u32 i = 0; i < 16; i++) clut[i] = (u16)(0x0421u * (i + 1) + 1);
    upload(kClutX, kClutY, 16, 1, clut);
    std::vector<u16> texels(64 * 256);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = (u16)(i * 2654435761u >> 13);
    upload(kPageX, 0, 64, 256, texels);
}

// GP0 2Ch: an opaque textured quad modulated by the neutral colour; corners in the order
// top-left, top-right, bottom-left, bottom-right.
void draw_quad(const int xs[4], const int ys[4], const int us[4], const int vs[4])
{
    const u32 clut = kClutY << 6 | kClutX >> 4;
    const u32 page = kPageX / 64; // 4-bit texels, page y 0
    gpu_write_gp0(0x2C808080u);
    for (int i = 0; i < 4; i++) {
        gpu_write_gp0(vertex(xs[i], ys[i]));
        gpu_write_gp0(texcoord(us[i], vs[i], i == 0 ? clut : (i == 1 ? page : 0)));
    }
}

void run_quads(benchmark::State &state, const int xs[4], const int ys[4])
{
    set_up_gpu();
    const int us[4] = {0, 128, 0, 128}, vs[4] = {0, 0, 120, 120};
    for (auto _ : state) {
        for (int i = 0; i < kQuadsPerIteration; i++) draw_quad(xs, ys, us, vs);
        benchmark::DoNotOptimize(gpu_get_vram()[640 * 1024 / 2]);
        benchmark::ClobberMemory();
    }
    const double pixels = (double)state.iterations() * kQuadsPerIteration * kQuadPixels;
    state.counters["pixels_per_s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(pixels / kRealTimePixelsPerSecond, benchmark::Counter::kIsRate);
}

void BM_Gp0TexturedQuadAxisAligned(benchmark::State &state)
{
    const int xs[4] = {0, 256, 0, 256}, ys[4] = {0, 0, 240, 240};
    run_quads(state, xs, ys);
}

// The same area, sheared by 8 pixels: two textured triangles.
void BM_Gp0TexturedQuadSheared(benchmark::State &state)
{
    const int xs[4] = {0, 256, 8, 264}, ys[4] = {0, 0, 240, 240};
    run_quads(state, xs, ys);
}

BENCHMARK(BM_Gp0TexturedQuadAxisAligned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gp0TexturedQuadSheared)->Unit(benchmark::kMicrosecond);

} // namespace
