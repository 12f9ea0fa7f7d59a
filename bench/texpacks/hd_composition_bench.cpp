// Compositions: a repeated 64 x 64 draw served from a full cache of 256 compositions, through the
// session's draw lookup and release (the key hashing of the sampled VRAM and palette, then one
// search of the key lists; the pack's own answer cache serves the match).
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include "bench/texpacks/hd_pack_bench_files.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDraws = 256;

// One half of the 15-bit page at column 0, 128 x 256 texels, named after the page's upload.
void write_half(const fs::path &folder, const std::vector<std::uint16_t> &vram, std::uint16_t x)
{
    DuckTextureKey key{};
    key.kind = DUCK_TEXTURE_TEXUPLOAD;
    key.mode = DUCK_TEXTURE_C16;
    key.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 256, 256);
    key.width = 256;
    key.height = 256;
    key.x = x;
    key.w = 128;
    key.h = 256;
    char name[256];
    if (duck_texture_format_name(&key, name, sizeof name) != 1) abort();
    std::vector<std::uint8_t> pixels(128 * 256 * 4, 0xC0);
    const std::string path = (folder / (std::string(name) + ".png")).string();
    if (!stbi_write_png(path.c_str(), 128, 256, 4, pixels.data(), 128 * 4)) abort();
}

// Draws of 64 x 64 texels that cross the two halves, so each is a composition of both.
GpuHdTexelRect draw(int n) { return GpuHdTexelRect{65 + n % 63, n / 63, 65 + n % 63 + 63, n / 63 + 63}; }

void BM_HdCompositionRepeatedDrawFromFullCache(benchmark::State &state)
{
    char pattern[] = "/tmp/hdcompose.XXXXXX";
    if (!mkdtemp(pattern)) abort();
    const fs::path root = fs::path(pattern) / "pack";
    fs::create_directories(root / "replacements");
    std::vector<std::uint16_t> vram = hd_bench_patterned_vram();
    write_half(root / "replacements", vram, 0);
    write_half(root / "replacements", vram, 128);
    gpu_hd_textures_set_vram(vram.data());
    char error[256] = {};
    if (gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error) != 1) {
        state.SkipWithError(error);
        return;
    }
    gpu_hd_textures_track_upload(0, 0, 256, 256);
    const std::uint16_t page = 2 << 7;
    GpuHdTextureImage image{};
    for (int n = 0; n < kDraws; ++n) {
        const GpuHdTexelRect uv = draw(n);
        if (gpu_hd_textures_acquire_draw(page, 0, 0, &uv, 0, 0, &image) != 1) {
            state.SkipWithError("a draw was not composed");
            return;
        }
        gpu_hd_textures_release_image(&image);
    }
    const GpuHdTexelRect repeated = draw(kDraws - 1); // the last in the list: the search passes them all
    for (auto _ : state) {
        gpu_hd_textures_acquire_draw(page, 0, 0, &repeated, 0, 0, &image);
        benchmark::DoNotOptimize(image.pixels);
        gpu_hd_textures_release_image(&image);
    }
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    state.counters["builds"] = static_cast<double>(diag.composition_builds);
    state.counters["cached"] = static_cast<double>(hd_session()->compositions.size());
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    fs::remove_all(pattern);
}
BENCHMARK(BM_HdCompositionRepeatedDrawFromFullCache)->Unit(benchmark::kMicrosecond);

} // namespace
