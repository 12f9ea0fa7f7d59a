// The hash-keyed pack's decode worker turning 64 queued 256 x 256 PNGs into cached images, against
// a loop decoding the same bytes with the image library directly. Target: the worker reaches at
// least 90 % of the loop's rate (the hand-over, the copy into the cache and the bookkeeping add
// little to the decode).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "texpacks/hd_texture_pack.h"

namespace {

constexpr int kSide = 256;
constexpr std::uint32_t kImages = 64;
constexpr std::uint32_t kTexture = 0x1234;

void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// Texture-like pixels, different in every image.
std::string png_file(std::uint32_t seed)
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    std::uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        pixels[i] = static_cast<std::uint8_t>((i / 4 % kSide) / 2 + (noise >> 29));
    }
    std::string out;
    if (!stbi_write_png_to_func(append_to_string, &out, kSide, kSide, 4, pixels.data(), kSide * 4)) std::abort();
    return out;
}

struct PackFiles {
    std::filesystem::path root;
    std::vector<std::string> bytes;
};

const PackFiles &pack_files()
{
    static const PackFiles files = [] {
        PackFiles out;
        char pattern[] = "/tmp/hd-decode-bench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        out.root = pattern;
        for (std::uint32_t n = 1; n <= kImages; ++n) {
            out.bytes.push_back(png_file(n));
            char name[32];
            std::snprintf(name, sizeof name, "%x-%x.png", kTexture, n);
            std::ofstream(out.root / name, std::ios::binary) << out.bytes.back();
        }
        std::atexit([] { std::filesystem::remove_all(pack_files().root); });
        return out;
    }();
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
    const PackFiles &files = pack_files();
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
    const PackFiles &files = pack_files();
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
