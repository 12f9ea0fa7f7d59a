// FMV HD lookups over a synthetic folder of 16 movies x 2,000 source frames on a 32 x 18 grid
// (version 2 indexes: every frame takes part), a 320 x 240 picture and no frame files (decoders
// fail each frame at once). Tracking compares 20 frames at one offset; a full search after a
// discontinuity compares every frame of every movie at up to seven offsets.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "texpacks/gpu_fmv_hd.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMovies = 16;
constexpr std::uint32_t kFrames = 2000;
constexpr std::uint32_t kGridW = 32;
constexpr std::uint32_t kGridH = 18;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The one frame a grey-100 picture matches exactly.
constexpr int kTargetMovie = 9;
constexpr std::uint32_t kTargetFrame = 1234;

void put32(std::string &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Uniform frames of greys 110..250 (so that every other movie's best lies 10 to 27 away and a full
// search tries all seven offsets); the area is rows 20..220 of the 320 x 240 reference, so that
// every offset fits the picture.
std::string index_file(int movie, std::mt19937 &random)
{
    std::string out = "FMVHD002";
    for (const std::uint32_t v : {kFrames, kGridW, kGridH, 1u, 0u, 0u, 320u, 200u, 320u, 240u, 0u, 20u}) put32(out, v);
    std::uniform_int_distribution<int> grey(110, 250);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        const int g = movie == kTargetMovie && f == kTargetFrame ? 100 : grey(random);
        out.append(kGridW * kGridH, static_cast<char>(g));
    }
    return out;
}

const fs::path &folder()
{
    static const fs::path root = [] {
        char pattern[] = "/tmp/fmv_hd_bench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        std::mt19937 random(7);
        std::string list;
        for (int m = 0; m < kMovies; ++m) {
            const fs::path movie = fs::path(pattern) / ("m" + std::to_string(m));
            fs::create_directories(movie);
            std::ofstream(movie / "index.bin", std::ios::binary) << index_file(m, random);
            list += "m" + std::to_string(m) + "\n";
        }
        std::ofstream(fs::path(pattern) / "liste.txt") << list;
        setenv("PSX_FMV_HD_DIR", pattern, 1);
        setenv("PSX_FMV_HD_LEGACY", "1", 1);
        return fs::path(pattern);
    }();
    return root;
}

std::vector<std::uint32_t> grey_picture(std::uint8_t grey)
{
    return std::vector<std::uint32_t>(std::size_t(kWidth) * kHeight, std::uint32_t(grey) * 0x010101u);
}

FmvTimeline at(std::uint64_t cycle, std::uint64_t epoch)
{
    FmvTimeline t{};
    t.guest_cycle = cycle;
    t.frame_count = cycle;
    t.epoch = epoch;
    return t;
}

void require_movies()
{
    char json[1024];
    gpu_fmv_hd_debug_json(json, sizeof json);
    if (!std::string(json).starts_with("\"init\":1,\"enabled\":1,\"movies\":16,")) std::abort();
}

void BM_FmvHdTrackingLookup(benchmark::State &state)
{
    folder();
    const std::vector<std::uint32_t> picture = grey_picture(100);
    FmvHdFrame out{};
    std::uint64_t cycle = 1;
    gpu_fmv_hd_reset_tracking();
    gpu_fmv_hd_lookup(picture.data(), kWidth, kHeight, 0, &out, at(cycle, 1));
    require_movies();
    for (auto _ : state) benchmark::DoNotOptimize(gpu_fmv_hd_lookup(picture.data(), kWidth, kHeight, 0, &out, at(++cycle, 1)));
}
BENCHMARK(BM_FmvHdTrackingLookup);

// Every lookup opens a new epoch: the full search finds the target after trying seven offsets in
// each of the other 15 movies.
void BM_FmvHdFullSearchAfterDiscontinuity(benchmark::State &state)
{
    folder();
    const std::vector<std::uint32_t> picture = grey_picture(state.range(0) ? 100 : 105);
    FmvHdFrame out{};
    std::uint64_t epoch = 1;
    for (auto _ : state) benchmark::DoNotOptimize(gpu_fmv_hd_lookup(picture.data(), kWidth, kHeight, 0, &out, at(1, ++epoch)));
    require_movies();
    state.SetLabel(state.range(0) ? "matched" : "missed: 16 movies x 7 offsets");
}
BENCHMARK(BM_FmvHdFullSearchAfterDiscontinuity)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
