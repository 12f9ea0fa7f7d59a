// Upload tracking of the hash-keyed pack with many tracked 16 x 16 uploads: tracking rebuilds the
// whole index, so its cost grows with the number of uploads; invalidation visits only the uploads
// in the cells under the write; a write outside the tracked area costs one rectangle test.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

namespace {

struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

void put(std::vector<std::uint8_t> &block, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) block.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// count 16 x 16 uploads laid over VRAM tile by tile; past 2,048 they lie in layers, as only a
// restored state can have them.
std::vector<std::uint8_t> tiled_block(std::uint32_t count, std::uint32_t columns)
{
    std::vector<std::uint8_t> block = {'H', 'D', 'T', '1'};
    put(block, 1, 4);
    put(block, count + 1, 8);
    put(block, count, 4);
    put(block, 0, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        put(block, i + 1, 8);
        put(block, i, 4);
        put(block, 16, 2);
        put(block, 16, 2);
        put(block, 1, 4);
        for (const std::uint32_t field : {(i % columns) * 16, (i / columns % 32) * 16, 16u, 16u, 0u, 0u}) put(block, field, 2);
    }
    return block;
}

PackPtr tracked_pack(const std::vector<std::uint8_t> &block)
{
    PackPtr pack(new HdTexturePack());
    if (!hd_texture_pack_tracking_state_load(pack.get(), block.data(), block.size())) std::abort();
    return pack;
}

void BM_TrackUpload(benchmark::State &state)
{
    const PackPtr pack = tracked_pack(tiled_block(static_cast<std::uint32_t>(state.range(0)), 64));
    const std::vector<std::uint16_t> words(16 * 16, 0x1234);
    // Uploading the same rectangle again drops the previous copy: the count stays put.
    for (auto _ : state)
        benchmark::DoNotOptimize(hd_texture_pack_track_upload(pack.get(), 1000, 496, 16, 16, words.data(), words.size(), nullptr));
}
BENCHMARK(BM_TrackUpload)->Arg(1000)->Arg(8192);

void BM_InvalidateOneTile(benchmark::State &state)
{
    const std::vector<std::uint8_t> block = tiled_block(static_cast<std::uint32_t>(state.range(0)), 64);
    const PackPtr pack = tracked_pack(block);
    for (auto _ : state) {
        hd_texture_pack_invalidate(pack.get(), 20, 20, 8, 8);
        state.PauseTiming();
        hd_texture_pack_tracking_state_load(pack.get(), block.data(), block.size());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InvalidateOneTile)->Arg(1000)->Arg(8192);

void BM_InvalidateOutsideTrackedArea(benchmark::State &state)
{
    // Uploads in the left half only; the write lands in the right half.
    const PackPtr pack = tracked_pack(tiled_block(static_cast<std::uint32_t>(state.range(0)), 32));
    for (auto _ : state) hd_texture_pack_invalidate(pack.get(), 900, 400, 8, 8);
    if (hd_texture_pack_tracking_upload_count(pack.get()) != std::uint64_t(state.range(0))) std::abort();
}
BENCHMARK(BM_InvalidateOutsideTrackedArea)->Arg(1000)->Arg(8192);

} // namespace
