// Preloading a hash-keyed pack of 64 PNGs of 512 x 512 with 1 and with 4 workers, against a plain
// loop reading the header and decoding the same bytes with the image library. Targets: 4 workers
// are at least 2.5 times as fast as 1 (on a machine of 4 or more hardware threads; the 4-worker
// case is skipped on fewer), and 1 worker costs at most 1.1 times the loop. The preloads report
// the page faults of a run beside its time ("faults"): a side that maps fresh memory for every
// image is slowed by the kernel, not by decoding, and both sides start from memory already touched.

#include <sys/resource.h>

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

constexpr int kSide = 512;
constexpr std::uint32_t kImages = 64;
constexpr std::uint32_t kTexture = 0x5678;

const HdBenchPackFiles &pack_files()
{
    static const HdBenchPackFiles files = hd_bench_write_pack("hd-preload-bench", kSide, kImages, kTexture);
    return files;
}

// Page faults of the whole process (every thread, finished ones included) so far.
long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_HdPackPreload64(benchmark::State &state)
{
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    if (workers > 1 && std::thread::hardware_concurrency() < workers) {
        state.SkipWithError("fewer hardware threads than workers");
        return;
    }
    const HdBenchPackFiles &files = pack_files();
    const auto open_pack = [&files] {
        HdTexturePack *pack = nullptr;
        char error[256];
        if (!hd_texture_pack_create(files.root.c_str(), &pack, error, sizeof error)) std::abort();
        return pack;
    };
    const auto preload = [workers](HdTexturePack *pack) {
        TexturePreloadStats stats{};
        if (hd_texture_pack_preload(pack, ~0ull, workers, &stats) != 1) std::abort();
    };
    // One preload first, untimed, so that both worker counts start from memory already touched:
    // the first preload of a process maps what every later one reuses.
    HdTexturePack *warm = open_pack();
    preload(warm);
    hd_texture_pack_destroy(warm);
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HdTexturePack *pack = open_pack();
        const long faults_before = minor_faults();
        state.ResumeTiming();
        preload(pack);
        state.PauseTiming();
        faults += minor_faults() - faults_before;
        hd_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImages);
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HdPackPreload64)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StbInfoAndLoadLoop64(benchmark::State &state)
{
    const HdBenchPackFiles &files = pack_files();
    for (auto _ : state) {
        for (const std::string &bytes : files.bytes) {
            const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
            const int length = static_cast<int>(bytes.size());
            int w = 0;
            int h = 0;
            int channels = 0;
            if (!stbi_info_from_memory(data, length, &w, &h, &channels)) std::abort();
            stbi_uc *rgba = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
            if (!rgba) std::abort();
            benchmark::DoNotOptimize(rgba[0]);
            stbi_image_free(rgba);
        }
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_StbInfoAndLoadLoop64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
