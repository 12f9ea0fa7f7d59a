// The HD draw cache's table with a fake texture maker: a lookup answered by its hint slot, and a
// miss that scans a full table of 4,096 entries.
#include <benchmark/benchmark.h>

#include "gl/gl_hd_cache.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

u32 g_next = 1;
u32 fake_make(const GpuHdTextureImage *) { return g_next++; }
constexpr HdCacheOps kOps{fake_make, nullptr, nullptr, nullptr, 4096};
const u8 kPixel[4] = {};

GpuHdTextureImage image(u64 key)
{
    GpuHdTextureImage img{};
    img.pixels = kPixel;
    img.width = img.height = 4;
    img.stride = 16;
    img.key = key;
    img.native_w = img.native_h = 16;
    return img;
}

void fill_table()
{
    hd_cache_clear(nullptr);
    for (u64 key = 1; key <= HD_CACHE_ENTRIES; ++key) {
        GpuHdTextureImage img = image(key);
        hd_cache_texture(&img, &kOps);
    }
}

void BM_HdCacheHintHit(benchmark::State &state)
{
    fill_table();
    GpuHdTextureImage img = image(77);
    for (auto _ : state) benchmark::DoNotOptimize(hd_cache_texture(&img, &kOps));
    hd_cache_clear(nullptr);
}
BENCHMARK(BM_HdCacheHintHit);

void BM_HdCacheMissScan(benchmark::State &state)
{
    fill_table();
    s32 w = 0, h = 0;
    u64 key = 1u << 20;
    for (auto _ : state) benchmark::DoNotOptimize(hd_cache_lookup_size(++key, 0, &w, &h));
    hd_cache_clear(nullptr);
}
BENCHMARK(BM_HdCacheMissScan);

} // namespace
