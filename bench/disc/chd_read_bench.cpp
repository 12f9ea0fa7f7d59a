// Sequential reading of a whole CD image, sector by sector through ISOReader::ReadRawSector, as
// the content digest and mod donor media do it, on a generated disc that compresses like a game
// disc (see realistic_disc.h):
//   ChdWholeDisc   the CHD under each codec mix, decoded on the reading thread alone
//                  (read_ahead:0) or with 1..4 read-ahead workers;
//   BinWholeDisc   the same disc's .bin under its cue sheet;
//   CatBin         `cat` of that .bin from the page cache (the bound no reader can beat);
//   LzmaAlone      liblzma alone on the LZMA sector streams of the default mix's cdlz hunks,
//                  set up and run per hunk as the reader does: the part of ChdWholeDisc
//                  (codecs:0, read_ahead:0) that no change of ours can make faster.
//
// The images are generated when the benchmark starts and removed when it ends.
// PSX_CHD_BENCH_FRAMES sets another disc size in frames (default about 90,000: 210 MB of sectors);
// PSX_DISC_BENCH_DIR names a folder where the images are kept and used again by later runs.
// Each whole-disc benchmark runs a fixed number of passes, so two builds can be timed against
// each other as whole processes.
#include <benchmark/benchmark.h>

#include "disc/iso_reader.h"
#include "realistic_disc.h"

#include <lzma.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// One hunk's LZMA sector stream decoded into out, with the reader's options and its reuse of
// one stream: the sectors of frames frames.
bool lzma_decode_sectors(lzma_stream &stream, const u8 *src, std::size_t length, u8 *out, u32 frames)
{
    const std::size_t bytes = (std::size_t)frames * CD_SECTOR_SIZE;
    lzma_options_lzma options{};
    options.dict_size = (u32)std::max<std::size_t>(4096, bytes);
    options.lc = 3;
    options.pb = 2;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = (u32)bytes;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return false;
    stream.next_in = src;
    stream.avail_in = length;
    stream.next_out = out;
    stream.avail_out = bytes;
    return lzma_code(&stream, LZMA_RUN) == LZMA_STREAM_END && stream.avail_out == 0;
}

void lzma_alone(benchmark::State &state)
{
    RealisticDisc &d = disc();
    if (!d.ready()) {
        state.SkipWithError("the disc could not be generated (genisoimage?)");
        return;
    }
    ChdMix mix;
    const fs::path chd = d.chd(kMixes[0], &mix);
    if (mix.stored.empty()) {
        state.SkipWithError("the kept CHD has no hunk list: remove PSX_DISC_BENCH_DIR's files");
        return;
    }
    std::ifstream in(chd, std::ios::binary);
    const std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr u32 kFrames = 8; // the writer's hunk
    // A cdlz hunk: the bitmap of rebuilt sectors (one byte for 8 frames), the sector stream's
    // length (two bytes), the sector stream, the subcode stream.
    std::vector<std::pair<const u8 *, std::size_t>> streams;
    for (const disc_bench::StoredHunk &h : mix.stored) {
        if (h.kind != 0 || h.offset + h.length > file.size() || h.length < 3)
            continue;
        const u8 *p = &file[h.offset];
        const std::size_t length = (std::size_t)p[1] << 8 | p[2];
        if (3 + length <= h.length)
            streams.emplace_back(p + 3, length);
    }
    std::vector<u8> out((std::size_t)kFrames * CD_SECTOR_SIZE);
    lzma_stream stream = LZMA_STREAM_INIT;
    for (auto _ : state)
        for (const auto &[src, length] : streams)
            if (!lzma_decode_sectors(stream, src, length, out.data(), kFrames)) {
                state.SkipWithError("an LZMA stream does not decode");
                break;
            }
    lzma_end(&stream);
    state.SetBytesProcessed((int64_t)(state.iterations() * streams.size() * out.size()));
    state.counters["cdlz_hunks"] = (double)streams.size();
    // The LZMA streams' size against the sectors they decode to: near 100 % the streams are
    // mostly literals, which the range decoder takes a bit at a time.
    std::size_t stream_bytes = 0;
    for (const auto &stream_span : streams)
        stream_bytes += stream_span.second;
    state.counters["stream_pct"] = streams.empty() ? 0.0 : 100.0 * (double)stream_bytes / (double)(streams.size() * out.size());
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
BENCHMARK(lzma_alone)->Name("LzmaAlone")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cat_bin)->Name("CatBin")->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
