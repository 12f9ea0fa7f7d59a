// The renderer's per-draw replacement lookup with 1,000 tracked 16 x 16 uploads: acquire plus
// release on a hash-keyed hit whose pixels are ready (target at most 4 us) and on a draw over
// untracked VRAM (at most 1.5 us, with no allocation). The allocation counter counts every
// allocation of the binary while a loop runs, reported per draw.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/texpacks/hd_pack_bench_files.h"
#include "tests/support/counted_new.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

constexpr int kVramWidth = 1024;
constexpr int kSide = 16;
constexpr int kUploads = 1000;
constexpr int kReplaced = 500; // the one upload the pack has an image for
constexpr int kImageSide = 64;

// 15-bit pages (one texel per word): the replaced upload sits at column 832, row 112, so page 13
// of the upper half samples it whole; the lower half of VRAM holds no upload.
constexpr u16 kHitPage = 0x100 | 13;
constexpr u16 kMissPage = 0x100 | 0x10 | 13;
constexpr GpuHdTexelRect kHitTexels = {0, 112, 15, 127};
constexpr GpuHdTexelRect kMissTexels = {0, 0, 15, 15};

std::vector<u16> upload_words(int n)
{
    std::vector<u16> words(std::size_t(kSide) * kSide);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = u16(n * 2654435761u + i * 40503u + 1);
    return words;
}

u32 crc_of_words(const std::vector<u16> &words)
{
    std::vector<u8> bytes;
    for (const u16 w : words) {
        bytes.push_back(u8(w));
        bytes.push_back(u8(w >> 8));
    }
    return u32(crc32(0, bytes.data(), uInt(bytes.size())));
}

struct Session {
    std::vector<u16> vram = std::vector<u16>(std::size_t(kVramWidth) * 512, 0);

    Session()
    {
        const HdBenchPackFiles folder = hd_bench_write_pack("hd-draw-bench", kImageSide, 0, 0);
        char name[40];
        std::snprintf(name, sizeof name, "%08x-00000000.png", crc_of_words(upload_words(kReplaced)));
        std::ofstream(folder.root / name, std::ios::binary) << hd_bench_png_file(kImageSide, 1);
        gpu_hd_textures_set_vram(vram.data());
        char error[256] = "";
        if (gpu_hd_textures_configure(folder.root.c_str(), 1, 0, error, sizeof error) != 1) {
            std::fprintf(stderr, "hd draw bench: %s\n", error);
            std::abort();
        }
        for (int n = 0; n < kUploads; ++n) upload(n);
        wait_for_pixels();
    }
    ~Session()
    {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
    }

    void upload(int n)
    {
        const int x = n % 64 * kSide;
        const int y = n / 64 * kSide;
        const std::vector<u16> words = upload_words(n);
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column)
                vram[std::size_t(y + row) * kVramWidth + std::size_t(x + column)] = words[std::size_t(row) * kSide + column];
        gpu_hd_textures_track_upload(x, y, kSide, kSide);
    }

    // The first lookup queues the decode; the benchmark measures lookups after it finished.
    static void wait_for_pixels()
    {
        for (int tries = 0; tries < 10000; ++tries) {
            GpuHdTextureImage image{};
            const int hit = gpu_hd_textures_acquire_gl_draw(kHitPage, 0, 0, &kHitTexels, 0, 0, &image);
            gpu_hd_textures_release_image(&image);
            if (hit) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "hd draw bench: the replacement never became ready\n");
        std::abort();
    }
};

Session &session()
{
    static Session s;
    return s;
}

void run_draws(benchmark::State &state, u16 page, const GpuHdTexelRect &texels, int expected)
{
    session();
    counted_new::start_counting();
    for (auto _ : state) {
        GpuHdTextureImage image{};
        const int hit = gpu_hd_textures_acquire_gl_draw(page, 0, 0, &texels, 0, 0, &image);
        benchmark::DoNotOptimize(image.pixels);
        gpu_hd_textures_release_image(&image);
        if (hit != expected) {
            counted_new::stop_counting();
            state.SkipWithError("the lookup answered differently than the scene was built for");
            return;
        }
    }
    const unsigned long allocations = counted_new::stop_counting();
    state.counters["news_per_draw"] = double(allocations) / double(state.iterations());
}

void BM_HdDrawHashKeyedHit(benchmark::State &state) { run_draws(state, kHitPage, kHitTexels, 1); }
BENCHMARK(BM_HdDrawHashKeyedHit);

void BM_HdDrawMiss(benchmark::State &state) { run_draws(state, kMissPage, kMissTexels, 0); }
BENCHMARK(BM_HdDrawMiss);

} // namespace
