// The hash-keyed pack's decode worker turning 64 queued 256 x 256 PNGs into cached images, against
// a loop decoding the same bytes with the image library directly. Target: the worker reaches at
// least 90 % of the loop's rate (the hand-over, the copy into the cache and the bookkeeping add
// little to the decode).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image.h>

#include "bench/texpacks/hd_pack_bench_files.h"
#include "texpacks/hd_texture_pack.h"

namespace {

constexpr int kSide = 256;
constexpr std::uint32_t kImages = 64;
constexpr std::uint32_t kTexture = 0x1234;

const HdBenchPackFiles &pack_files()
{
    static const HdBenchPackFiles files = hd_bench_write_pack("hd-decode-bench", kSide, kImages, kTexture);
    return files;
}

// Keeps asking, as the draws of a session would, until every image is ready.
void request_all(HdTexturePack *pack)
{
    std::vector<std::uint32_t> pending;
    for (std::uint32_t n = 1; n <= kImages; ++n) pending.push_back(n);
    while (!pending.empty()) {
        std::vector<std::uint32_t> still;
        for (std::uint32_t n : pending) {
            const int answer = hd_texture_pack_request_decode(pack, kTexture, n);
            if (answer < 0) std::abort();
            if (answer == 0) still.push_back(n);
        }
        pending.swap(still);
        if (!pending.empty()) std::this_thread::yield();
    }
}

void BM_HdPackWorkerDecodes64(benchmark::State &state)
{
    const HdBenchPackFiles &files = pack_files();
    for (auto _ : state) {
        state.PauseTiming();
        HdTexturePack *pack = nullptr;
        char error[256];
        if (!hd_texture_pack_create(files.root.c_str(), &pack, error, sizeof error)) std::abort();
        state.ResumeTiming();
        request_all(pack);
        state.PauseTiming();
        hd_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_HdPackWorkerDecodes64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StbLoopDecodes64(benchmark::State &state)
{
    const HdBenchPackFiles &files = pack_files();
    for (auto _ : state) {
        for (const std::string &bytes : files.bytes) {
            int w = 0;
            int h = 0;
            int channels = 0;
            stbi_uc *rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &w, &h, &channels, 4);
            if (!rgba) std::abort();
            benchmark::DoNotOptimize(rgba[0]);
            stbi_image_free(rgba);
        }
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_StbLoopDecodes64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
