// Draw matching of DuckStation-style packs: a repeated draw is answered by a scan of the answer
// cache; a first lookup of a whole 15-bit texture page costs about one hash of the page, and a
// lookup whose page rectangle is already hashed costs no hash at all.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/texpacks/hd_pack_bench_files.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace {

// A pack with one texpage entry naming the whole 15-bit page at column 0 as it is in vram.
DuckTexturePack *page_pack(const std::vector<std::uint16_t> &vram)
{
    auto *pack = new DuckTexturePack();
    pack->config = duck_pack::default_config();
    DuckTextureKey key{};
    key.kind = DUCK_TEXTURE_TEXPAGE;
    key.mode = DUCK_TEXTURE_C16;
    key.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 256, 256);
    key.width = 256;
    key.height = 256;
    key.w = 256;
    key.h = 256;
    duck_pack::add_entry(*pack, key, "page.png");
    return pack;
}

HdTextureDrawQuery page_query(const std::vector<std::uint16_t> &vram, std::uint8_t u_max)
{
    HdTextureDrawQuery query{};
    query.mode = DUCK_TEXTURE_C16;
    query.u_max = u_max;
    query.v_max = 255;
    query.vram = vram.data();
    query.vram_words = vram.size();
    return query;
}

void BM_DuckMatchFromFullCache(benchmark::State &state)
{
    const std::vector<std::uint16_t> vram = hd_bench_patterned_vram();
    DuckTexturePack *pack = page_pack(vram);
    DuckTextureMatch parts[64];
    std::uint64_t count = 0;
    for (int u_max = 0; u_max < 256; ++u_max) {
        const HdTextureDrawQuery query = page_query(vram, static_cast<std::uint8_t>(u_max));
        duck_texture_pack_match_parts(pack, &query, 0, parts, 64, &count);
    }
    // The newest answer: the scan passes all 255 others first.
    const HdTextureDrawQuery query = page_query(vram, 255);
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_match_parts(pack, &query, 0, parts, 64, &count));
    duck_texture_pack_destroy(pack);
}
BENCHMARK(BM_DuckMatchFromFullCache);

void BM_DuckHashWholePage(benchmark::State &state)
{
    const std::vector<std::uint16_t> vram = hd_bench_patterned_vram();
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 256, 256));
}
BENCHMARK(BM_DuckHashWholePage);

// A page lookup with the answer cache emptied before each one, and the rectangle-hash cache too
// when forget_hashes is set.
void page_lookups(benchmark::State &state, bool forget_hashes)
{
    const std::vector<std::uint16_t> vram = hd_bench_patterned_vram();
    DuckTexturePack *pack = page_pack(vram);
    const HdTextureDrawQuery query = page_query(vram, 255);
    DuckTextureMatch parts[64];
    std::uint64_t count = 0;
    for (auto _ : state) {
        pack->match_caches.clear();
        if (forget_hashes) pack->rect_hashes.clear();
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(pack, &query, 0, parts, 64, &count));
    }
    duck_texture_pack_destroy(pack);
}

void BM_DuckMatchFirstPageLookup(benchmark::State &state) { page_lookups(state, true); }
BENCHMARK(BM_DuckMatchFirstPageLookup);

void BM_DuckMatchHashedPageLookup(benchmark::State &state) { page_lookups(state, false); }
BENCHMARK(BM_DuckMatchHashedPageLookup);

} // namespace
