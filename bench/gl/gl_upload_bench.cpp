// Converting the whole of VRAM (524,288 CPU words) into upload texels, next to a memcpy of the
// 2 MiB that the conversion writes: the CPU side of every upload of the OpenGL renderer.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl/gl_coherence.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;

std::vector<u16> vram_words()
{
    std::vector<u16> words(kW * kH);
    u32 seed = 12345;
    for (u16 &w : words) {
        seed = seed * 1664525u + 1013904223u;
        w = static_cast<u16>(seed >> 16);
    }
    return words;
}

void BM_UploadConvertWholeVram(benchmark::State &state)
{
    const std::vector<u16> words = vram_words();
    std::vector<u32> texels(kW * kH);
    for (auto _ : state) {
        up_convert_words(words.data(), kW, kW, kH, texels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_UploadConvertWholeVram)->Unit(benchmark::kMicrosecond);

void BM_MemcpyConversionBuffer(benchmark::State &state)
{
    std::vector<u32> from(kW * kH, 0x12345678u);
    std::vector<u32> to(kW * kH);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size() * sizeof(u32));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_MemcpyConversionBuffer)->Unit(benchmark::kMicrosecond);

} // namespace
