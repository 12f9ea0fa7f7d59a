// Sequential reading of a whole CD image, sector by sector through ISOReader::ReadRawSector, as
// the content digest and a streamed read do it: a CHD with the default CD codecs decoded on the
// reading thread alone, the same with read-ahead on four worker threads, and `cat` of the same
// disc's raw .bin from the page cache (the bound no decoder can beat).
//
// The image (about 500 MB of sectors: Mode 2 data mixing Form 1 and Form 2, then CD audio) is
// generated when the benchmark starts, written by the tests' own CHD writer into a temporary
// folder, and removed when it ends. PSX_CHD_BENCH_FRAMES sets another size in frames.
#include <benchmark/benchmark.h>

#include "disc/iso_reader.h"
#include "tests/disc/cd_image_builder.h"
#include "tests/disc/chd_writer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace disc_test;

constexpr u32 kDefaultFrames = 212600; // 500 MB of 2352-byte sectors

u32 frames_wanted()
{
    const char *text = std::getenv("PSX_CHD_BENCH_FRAMES");
    const unsigned long n = text ? std::strtoul(text, nullptr, 10) : 0;
    return n ? (u32)n : kDefaultFrames;
}

// User data that compresses about as well as a game's files: half of every sector from a small
// alphabet, half random.
std::vector<u8> user_data(std::size_t n, u32 lba)
{
    std::vector<u8> bytes = pattern(n, lba);
    for (std::size_t i = 0; i < n / 2; ++i)
        bytes[i] = (u8)(0x40 | (bytes[i] & 0x0F));
    return bytes;
}

// Three quarters data (every eighth sector Form 2, as streamed video and XA audio are), then a
// quarter CD audio.
struct BenchImage {
    fs::path dir, chd, bin;
    u32 sectors = 0;

    BenchImage()
    {
        dir = fs::temp_directory_path() / ("disc_bench." + std::to_string(::getpid()));
        fs::create_directories(dir);
        chd = dir / "bench.chd";
        bin = dir / "bench.bin";
        sectors = frames_wanted();
        const u32 data_frames = sectors * 3 / 4;
        std::vector<CdTrack> tracks(2);
        tracks[0].type = "MODE2_RAW";
        tracks[1].type = "AUDIO";
        std::ofstream bin_out(bin, std::ios::binary);
        for (u32 lba = 0; lba < sectors; ++lba) {
            const Sector s = lba >= data_frames ? audio_sector(lba - data_frames)
                             : lba % 8 == 7     ? mode2_form2_sector(lba, user_data(2324, lba).data())
                                                : mode2_form1_sector(lba, user_data(2048, lba).data());
            bin_out.write(reinterpret_cast<const char *>(s.data()), (std::streamsize)s.size());
            append(tracks[lba >= data_frames ? 1 : 0].data, s);
        }
        ChdContent content = cd_content(tracks);
        tracks.clear();
        ChdWriteOptions options;
        options.threads = std::max(1u, std::thread::hardware_concurrency());
        const ChdWritten written = write_chd(content, options);
        std::ofstream(chd, std::ios::binary)
            .write(reinterpret_cast<const char *>(written.file.data()), (std::streamsize)written.file.size());
    }
    ~BenchImage() { fs::remove_all(dir); }
};

const BenchImage &image()
{
    static const BenchImage generated;
    return generated;
}

void read_whole_image(benchmark::State &state)
{
    const BenchImage &img = image();
    std::vector<u8> sector(2352);
    u64 taken = 0;
    for (auto _ : state) {
        PS1::ISOReader reader;
        reader.SetReadAheadThreads((unsigned)state.range(0));
        if (!reader.Open(img.chd.string())) {
            state.SkipWithError("the generated image does not open");
            return;
        }
        for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba)
            if (!reader.ReadRawSector(lba, sector.data())) {
                state.SkipWithError("a sector does not read");
                return;
            }
        benchmark::DoNotOptimize(sector.data());
        taken += reader.GetReadAheadStats().hunks_taken;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * img.sectors * 2352);
    // Hunks the reader found decoded ahead, per pass.
    state.counters["hunks_ahead"] = benchmark::Counter((double)taken / (double)state.iterations());
}

void cat_raw_bin(benchmark::State &state)
{
    const BenchImage &img = image();
    const std::string command = "cat '" + img.bin.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) { // fills the page cache
        state.SkipWithError("cat failed");
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    state.SetBytesProcessed((int64_t)state.iterations() * img.sectors * 2352);
}

} // namespace

// Wall-clock time: the read-ahead's work happens on threads the CPU clock of the reader misses.
BENCHMARK(read_whole_image)
    ->Name("ChdReadRawSector/read_ahead_threads")
    ->Arg(0)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(cat_raw_bin)->Name("CatRawBin")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
