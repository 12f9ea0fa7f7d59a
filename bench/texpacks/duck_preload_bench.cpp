// Preloading a DuckStation-style pack of 64 images of 512 x 512 (PNG, JPEG and lossless WebP in
// turn) with 1 and with 4 workers. Target: 4 workers are at least 2.5 times as fast as 1 (on a
// machine of 4 or more hardware threads; the 4-worker case is skipped on fewer).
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
#include <stb_image_write.h>
#include <webp/encode.h>

#include "texpacks/duckstation_texture_pack.h"

namespace {

constexpr int kSide = 512;
constexpr unsigned kImages = 64;

void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// Texture-like pixels, different in every image.
std::vector<std::uint8_t> pixels_of(unsigned seed)
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    std::uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        pixels[i] = static_cast<std::uint8_t>((i / 4 % kSide) / 4 + (noise >> 29));
    }
    return pixels;
}

// The image in the format its number picks, with the file extension to go with it.
std::string image_file(unsigned seed, const char *&extension)
{
    const std::vector<std::uint8_t> pixels = pixels_of(seed);
    std::string out;
    switch (seed % 3) {
    case 0:
        extension = ".png";
        if (!stbi_write_png_to_func(append_to_string, &out, kSide, kSide, 4, pixels.data(), kSide * 4)) std::abort();
        break;
    case 1:
        extension = ".jpg";
        if (!stbi_write_jpg_to_func(append_to_string, &out, kSide, kSide, 4, pixels.data(), 90)) std::abort();
        break;
    default: {
        extension = ".webp";
        std::uint8_t *encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(pixels.data(), kSide, kSide, kSide * 4, &encoded);
        if (size == 0) std::abort();
        out.assign(reinterpret_cast<const char *>(encoded), size);
        WebPFree(encoded);
    }
    }
    return out;
}

// A pack folder of kImages replacements; removed at exit.
const std::filesystem::path &pack_dir()
{
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/duckpreloadbench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        const std::filesystem::path root = pattern;
        std::filesystem::create_directories(root / "replacements");
        for (unsigned i = 1; i <= kImages; ++i) {
            const char *extension = "";
            const std::string bytes = image_file(i, extension);
            char name[96];
            std::snprintf(name, sizeof name, "texupload-C16-%016X-64x32-0-0-64x32%s", i, extension);
            std::ofstream(root / "replacements" / name, std::ios::binary) << bytes;
        }
        std::atexit([] { std::filesystem::remove_all(pack_dir()); });
        return root;
    }();
    return dir;
}

void BM_DuckPackPreload64(benchmark::State &state)
{
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    if (workers > 1 && std::thread::hardware_concurrency() < workers) {
        state.SkipWithError("fewer hardware threads than workers");
        return;
    }
    const std::filesystem::path &dir = pack_dir();
    for (auto _ : state) {
        state.PauseTiming();
        DuckTexturePack *pack = nullptr;
        char error[256];
        if (!duck_texture_pack_create(dir.c_str(), &pack, error, sizeof error)) std::abort();
        state.ResumeTiming();
        TexturePreloadStats stats{};
        if (duck_texture_pack_preload(pack, ~0ull, workers, &stats) != 1) std::abort();
        state.PauseTiming();
        duck_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_DuckPackPreload64)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
