// Sequential reading of a whole CD image, sector by sector through ISOReader::ReadRawSector, as
// the content digest and mod donor media do it, on a generated disc that compresses like a game
// disc (see realistic_disc.h):
//   ChdWholeDisc   the CHD under each codec mix, decoded on the reading thread alone
//                  (read_ahead:0) or with 1..4 read-ahead workers;
//   BinWholeDisc   the same disc's .bin under its cue sheet;
//   CatBin         `cat` of that .bin from the page cache (the bound no reader can beat).
//
// The images are generated when the benchmark starts and removed when it ends.
// PSX_CHD_BENCH_FRAMES sets another disc size in frames (default about 90,000: 210 MB of sectors);
// PSX_DISC_BENCH_DIR names a folder where the images are kept and used again by later runs.
// Each whole-disc benchmark runs a fixed number of passes, so two builds can be timed against
// each other as whole processes.
#include <benchmark/benchmark.h>

#include "disc/iso_reader.h"
#include "realistic_disc.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace disc_test;
using disc_bench::ChdMix;
using disc_bench::RealisticDisc;

constexpr ChdCodecs kMixes[] = {
    kDefaultCdCodecs,                 // what the writer uses unless told otherwise
    {kCodecCdzs, kCodecCdfl, 0, 0},   // zstd for data
    {kCodecCdzl, kCodecCdfl, 0, 0},   // deflate for data
};

RealisticDisc &disc()
{
    static RealisticDisc generated = [] {
        const char *keep = std::getenv("PSX_DISC_BENCH_DIR");
        const bool kept = keep && *keep;
        const fs::path dir = kept ? fs::path(keep) : fs::temp_directory_path() / ("disc_bench." + std::to_string(::getpid()));
        return RealisticDisc(dir, disc_bench::shape_from_environment(), kept);
    }();
    return generated;
}

// Processor seconds of every thread of the process so far.
double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every sector of the image, in order; false when one does not read.
bool read_every_sector(PS1::ISOReader &reader, u8 *sector)
{
    for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba)
        if (!reader.ReadRawSector(lba, sector))
            return false;
    benchmark::DoNotOptimize(sector);
    return true;
}

void chd_whole_disc(benchmark::State &state)
{
    RealisticDisc &d = disc();
    if (!d.ready()) {
        state.SkipWithError("the disc could not be generated (genisoimage?)");
        return;
    }
    ChdMix mix;
    const fs::path chd = d.chd(kMixes[state.range(0)], &mix);
    std::vector<u8> sector(2352);
    u64 taken = 0;
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PS1::ISOReader reader;
        reader.SetReadAheadThreads((unsigned)state.range(1));
        if (!reader.Open(chd.string()) || !read_every_sector(reader, sector.data())) {
            state.SkipWithError("the CHD does not read");
            return;
        }
        taken += reader.GetReadAheadStats().hunks_taken;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * d.sectors() * 2352);
    state.SetLabel(mix.name);
    state.counters["hunks_ahead"] = benchmark::Counter((double)taken / (double)state.iterations());
    // The work of all threads per pass: flat across worker counts when the read-ahead wastes
    // nothing, so that on a loaded machine the pass time shows the processors it got, not overhead.
    const double cpu_s = process_cpu_seconds() - cpu_before;
    const std::chrono::duration<double> wall_s = std::chrono::steady_clock::now() - wall_before;
    state.counters["all_threads_cpu_s"] = cpu_s / (double)state.iterations();
    // Processors the pass held on average: with the work flat, a pass that is no faster with more
    // workers but holds no more processors was held back by the machine's other load, not by them.
    state.counters["busy_cores"] = cpu_s / wall_s.count();
    // How the writer stored the hunks: its codec slots, then raw and duplicate hunks.
    for (int slot = 0; slot < 4; ++slot)
        if (kMixes[state.range(0)][slot])
            state.counters["slot" + std::to_string(slot) + "_hunks"] = mix.hunks_by_kind[slot];
    state.counters["raw_hunks"] = mix.hunks_by_kind[kHunkRaw];
    state.counters["self_hunks"] = mix.hunks_by_kind[kHunkSelf];
    state.counters["stored_pct"] = 100.0 * (double)mix.file_bytes / (double)mix.logical_bytes;
}

void bin_whole_disc(benchmark::State &state)
{
    RealisticDisc &d = disc();
    if (!d.ready()) {
        state.SkipWithError("the disc could not be generated (genisoimage?)");
        return;
    }
    std::vector<u8> sector(2352);
    for (auto _ : state) {
        PS1::ISOReader reader;
        if (!reader.Open(d.cue().string()) || !read_every_sector(reader, sector.data())) {
            state.SkipWithError("the cue sheet does not read");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * d.sectors() * 2352);
}

void cat_bin(benchmark::State &state)
{
    RealisticDisc &d = disc();
    const std::string command = "cat '" + d.bin().string() + "' > /dev/null";
    if (!d.ready() || std::system(command.c_str()) != 0) { // also fills the page cache
        state.SkipWithError("cat failed");
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    state.SetBytesProcessed((int64_t)state.iterations() * d.sectors() * 2352);
}

} // namespace

// Wall-clock time: the read-ahead's work happens on threads the CPU clock of the reader misses.
BENCHMARK(chd_whole_disc)
    ->Name("ChdWholeDisc")
    ->ArgNames({"codecs", "read_ahead"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bin_whole_disc)->Name("BinWholeDisc")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cat_bin)->Name("CatBin")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
