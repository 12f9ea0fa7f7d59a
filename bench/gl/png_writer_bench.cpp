// Writing a 1280 x 960 RGB screenshot as a stored-block PNG, against zlib's fastest compression of
// the same raw rows (what a compressing writer would pay at the least).
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "gl/png_writer.h"

namespace {

constexpr u32 kWidth = 1280;
constexpr s32 kHeight = 960;

std::vector<u8> screenshot_pixels()
{
    std::vector<u8> px(size_t{kWidth} * kHeight * 3);
    u32 seed = 1;
    for (size_t i = 0; i < px.size(); ++i) {
        // Smooth gradients with some noise, like a rendered frame.
        seed = seed * 1664525u + 1013904223u;
        px[i] = static_cast<u8>((i / 3 % kWidth) / 5 + (seed >> 29));
    }
    return px;
}

void BM_PngWriteStored(benchmark::State &state)
{
    const std::vector<u8> px = screenshot_pixels();
    FILE *f = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        std::rewind(f);
        benchmark::DoNotOptimize(png_write_channels(f, px.data(), kWidth, kHeight, 3));
    }
    std::fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_PngWriteStored)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2Level1(benchmark::State &state)
{
    const std::vector<u8> px = screenshot_pixels();
    // The same filtered rows the writer stores.
    std::vector<u8> raw;
    raw.reserve(size_t{kHeight} * (1 + kWidth * 3));
    for (s32 y = 0; y < kHeight; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + static_cast<long>(y) * kWidth * 3, px.begin() + static_cast<long>(y + 1) * kWidth * 3);
    }
    std::vector<u8> out(compressBound(static_cast<uLong>(raw.size())));
    for (auto _ : state) {
        uLongf out_len = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &out_len, raw.data(), static_cast<uLong>(raw.size()), 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_ZlibCompress2Level1)->Unit(benchmark::kMillisecond);

} // namespace
