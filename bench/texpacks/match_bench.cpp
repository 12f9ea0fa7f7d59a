// Matching a draw with 2,000 uploads tracked all over VRAM: the cost is the palette CRC and the
// cells under the draw, not the number of uploads. Targets: an 8-bit draw covered by one upload at
// most 3 us, a draw over untracked VRAM at most 1 us.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "texpacks/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};

struct Scene {
    std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(1024 * 512, 0);
    std::unique_ptr<HdTexturePack, PackDeleter> pack;
};

// 2,000 uploads of 16 x 8 words over the upper 480 rows (an 8-bit page is 128 texels wide, so the
// draw is covered by the upload at column 512); the palette lives in row 500.
Scene &scene()
{
    static Scene s = [] {
        Scene made;
        char pattern[] = "/tmp/match-bench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        const fs::path root = pattern;
        for (int i = 0; i < 256; ++i) made.vram[500 * 1024 + i] = std::uint16_t(i * 77);
        const std::uint32_t palette = hd_texture_hash_clut(made.vram.data(), made.vram.size(), 0, 500, 1);
        std::vector<std::uint16_t> words(16 * 8);
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint16_t(i + 1);
        char name[64];
        std::snprintf(name, sizeof name, "%08x-%08x.png", hd_texture_crc32_words_le(words.data(), words.size()), palette);
        std::ofstream(root / name) << "";
        HdTexturePack *pack = nullptr;
        if (!hd_texture_pack_create(root.c_str(), &pack, nullptr, 0)) std::abort();
        made.pack.reset(pack);
        // Matching never opens the files: the folder can go at once.
        std::error_code ignored;
        fs::remove_all(root, ignored);
        for (int i = 0; i < 2000; ++i) {
            const int x = (i % 64) * 16;
            const int y = (i / 64) * 8 % 480;
            for (std::size_t k = 0; k < words.size(); ++k) words[k] = std::uint16_t(i == 1000 ? k + 1 : i * 131 + k);
            hd_texture_pack_track_upload(pack, std::uint16_t(x), std::uint16_t(y), 16, 8, words.data(), words.size(), nullptr);
        }
        return made;
    }();
    return s;
}

HdTextureDrawQuery draw_at(const Scene &s, int page_x, int page_y)
{
    HdTextureDrawQuery q{};
    q.page_x = std::uint16_t(page_x);
    q.page_y = std::uint16_t(page_y);
    q.mode = 1;
    q.u_min = 0;
    q.u_max = 31;
    q.v_min = 0;
    q.v_max = 7;
    q.clut_x = 0;
    q.clut_y = 500;
    q.vram = s.vram.data();
    q.vram_words = s.vram.size();
    return q;
}

void BM_MatchCoveredDraw(benchmark::State &state)
{
    Scene &s = scene();
    // Upload 1000: column (1000 % 64) x 16 = 640, row (1000 / 64) x 8 = 120.
    const HdTextureDrawQuery q = draw_at(s, 640, 120);
    HdTextureMatch answer;
    if (hd_texture_pack_match(s.pack.get(), &q, &answer) != 1) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(hd_texture_pack_match(s.pack.get(), &q, &answer));
}
BENCHMARK(BM_MatchCoveredDraw);

void BM_MatchUntrackedDraw(benchmark::State &state)
{
    Scene &s = scene();
    const HdTextureDrawQuery q = draw_at(s, 640, 256 + 240);
    HdTextureMatch answer;
    if (hd_texture_pack_match(s.pack.get(), &q, &answer) != 0) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(hd_texture_pack_match(s.pack.get(), &q, &answer));
}
BENCHMARK(BM_MatchUntrackedDraw);

} // namespace
