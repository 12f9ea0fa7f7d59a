// The disc digest cache on a 256 MiB image: a lookup that hits the cache (a stat and two 64 KiB
// reads) against hashing the whole image, which a miss does. The image is written once into the
// working folder, filled with varying bytes, and removed at the end.
// Run: build/bench/states/disc_digest_bench
#include <benchmark/benchmark.h>

#include "states/disc_digest_cache.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kImageBytes = 256u << 20;

const std::string &image_path()
{
    static const std::string path = [] {
        const std::string p = "disc_digest_bench_" + std::to_string(::getpid()) + ".bin";
        std::vector<unsigned char> piece(1u << 20);
        FILE *out = std::fopen(p.c_str(), "wb");
        for (size_t done = 0; out && done < kImageBytes; done += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>((done + i) * 2654435761u >> 24);
            std::fwrite(piece.data(), 1, piece.size(), out);
        }
        if (out) std::fclose(out);
        return p;
    }();
    return path;
}

const std::string cache_path() { return image_path() + ".tsv"; }

void BM_CacheHit(benchmark::State &state)
{
    disc_digest_cache_set_path(cache_path().c_str());
    u8 digest[32];
    if (!disc_digest_cache_sha256(image_path().c_str(), digest)) state.SkipWithError("first hash failed");
    for (auto _ : state) benchmark::DoNotOptimize(disc_digest_cache_sha256(image_path().c_str(), digest));
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMillisecond);

void BM_HashWholeImage(benchmark::State &state)
{
    u8 digest[32];
    for (auto _ : state) benchmark::DoNotOptimize(disc_digest_full_sha256(image_path().c_str(), digest));
    std::remove(image_path().c_str());
    std::remove(cache_path().c_str());
}
BENCHMARK(BM_HashWholeImage)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
