// The frame filters on a 1280 x 960 frame beside a plain copy of it: the blend should cost at most
// three copies, a flash-guard frame that passes at most one and a half.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/talvik_flash_guard.h"
#include "host/talvik_frame_blend.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr unsigned kPitch = kWidth * 4;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kPitch) * kHeight;

std::vector<std::uint8_t> test_frame()
{
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::uint32_t v = 12345;
    for (auto &b : frame) {
        v = v * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(v >> 24);
    }
    return frame;
}

// The machine is shared: the fastest repetition is the one least disturbed.
double fastest(const std::vector<double> &v)
{
    double m = v.empty() ? 0.0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

void count_frames(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

void BM_FrameCopy(benchmark::State &state)
{
    std::vector<std::uint8_t> frame = test_frame();
    std::vector<std::uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), kFrameBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    count_frames(state);
}
BENCHMARK(BM_FrameCopy)->ComputeStatistics("min", fastest);

void BM_FrameBlend(benchmark::State &state)
{
    std::vector<std::uint8_t> frame = test_frame();
    TalvikFrameBlend *blend = talvik_frame_blend_create();
    talvik_frame_blend_apply(blend, frame.data(), kWidth, kHeight, kPitch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(talvik_frame_blend_apply(blend, frame.data(), kWidth, kHeight, kPitch));
        benchmark::ClobberMemory();
    }
    talvik_frame_blend_destroy(blend);
    count_frames(state);
}
BENCHMARK(BM_FrameBlend)->ComputeStatistics("min", fastest);

// The same picture every frame: measured, found steady, and held.
void BM_FlashGuardPassThrough(benchmark::State &state)
{
    std::vector<std::uint8_t> frame = test_frame();
    TalvikFlashGuard *guard = talvik_flash_guard_create();
    talvik_flash_guard_apply(guard, frame.data(), kWidth, kHeight, kPitch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(talvik_flash_guard_apply(guard, frame.data(), kWidth, kHeight, kPitch));
        benchmark::ClobberMemory();
    }
    talvik_flash_guard_destroy(guard);
    count_frames(state);
}
BENCHMARK(BM_FlashGuardPassThrough)->ComputeStatistics("min", fastest);

} // namespace
