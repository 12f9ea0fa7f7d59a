// What the read stream adds to reading a disc: the same sectors read straight from the image
// (the raw sector, or the user data of a cooked image, as the drive asks for them), then through
// the controller as a guest reads them (Setloc, ReadN in instant mode at 4,096 sectors a frame,
// each DataReady acknowledged and every word taken by cdrom_dma_read). The images, .iso, .bin
// under a cue sheet and .chd of the same data, are written once into a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cd_image_builder.h"
#include "chd_writer.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

namespace {

namespace fs = std::filesystem;
using namespace disc_test;

constexpr u32 kSectors = 2'000;
constexpr u32 kStatusPort = 0x1F801800, kPort1 = 0x1F801801, kPort2 = 0x1F801802, kPort3 = 0x1F801803;

void write_file(const fs::path &path, const std::vector<u8> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// The three images, removed when the program ends.
struct Images {
    fs::path dir;
    Images()
    {
        dir = fs::temp_directory_path() / ("cdrom_read_bench." + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::vector<u8> cooked;
        CdTrack track;
        track.type = "MODE2_RAW";
        for (u32 lba = 0; lba < kSectors; ++lba) {
            const std::vector<u8> user = pattern(2048, lba);
            cooked.insert(cooked.end(), user.begin(), user.end());
            append(track.data, mode2_form1_sector(lba, user.data()));
        }
        write_file(dir / "disc.iso", cooked);
        write_file(dir / "disc.bin", track.data);
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        write_file(dir / "disc.chd", write_chd(cd_content({track})).file);
    }
    ~Images()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string path(const char *name) const { return (dir / name).string(); }
};

const Images &images()
{
    static const Images made;
    return made;
}

const char *const kImageNames[] = {"disc.iso", "disc.cue", "disc.chd"};

void BM_PlainSectorReads(benchmark::State &state)
{
    iso_handle *h = iso_open(images().path(kImageNames[state.range(0)]).c_str());
    if (!h) {
        state.SkipWithError("the image does not open");
        return;
    }
    state.SetLabel(kImageNames[state.range(0)]);
    u8 raw[2352];
    for (auto _ : state) {
        for (u32 lba = 0; lba < kSectors; ++lba)
            if (!iso_read_raw_sector(h, lba, raw, sizeof raw))
                iso_read_sector(h, lba, raw, 2048);
        benchmark::DoNotOptimize(raw);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSectors);
    iso_close(h);
}
BENCHMARK(BM_PlainSectorReads)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void command(u8 cmd, std::initializer_list<u8> params = {})
{
    cdrom_write(kStatusPort, 0, 1);
    for (u8 p : params)
        cdrom_write(kPort2, p, 1);
    cdrom_write(kPort1, cmd, 1);
    cdrom_write(kStatusPort, 1, 1);
    cdrom_write(kPort3, 0x1F, 1);
}

// With bank 1 selected, as the guest leaves it between sectors.
u32 interrupt_type() { return cdrom_read(kPort3) & 7; }

// Moves the guest clock to the controller's next event.
void step()
{
    const u32 d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    const u32 cycles = d == 0 ? 1 : d;
    psx_cycle_count += cycles;
    cdrom_advance(cycles);
}

// Takes a delivered sector as a guest does: acknowledge, request the data, DMA every word, end
// the request, and select bank 1 again for the next flag.
u32 take_sector()
{
    cdrom_write(kPort3, 0x1F, 1);
    cdrom_write(kStatusPort, 0, 1);
    cdrom_write(kPort3, 0x80, 1);
    u32 sum = 0;
    for (u32 w = cdrom_dma_sector_word_count(); w > 0; --w)
        sum += cdrom_dma_read();
    cdrom_write(kPort3, 0x00, 1);
    cdrom_write(kStatusPort, 1, 1);
    return sum;
}

void BM_ControllerReads(benchmark::State &state)
{
    psx_cycles_reset_for_boot();
    cdrom_init(images().path(kImageNames[state.range(0)]).c_str());
    if (!cdrom_has_disc()) {
        state.SkipWithError("the image does not open");
        return;
    }
    state.SetLabel(kImageNames[state.range(0)]);
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4'096);
    u32 sum = 0;
    for (auto _ : state) {
        command(0x02, {0x00, 0x02, 0x00});
        command(0x06); // leaves bank 1 selected
        for (u32 taken = 0; taken < kSectors;) {
            step();
            if (interrupt_type() == 1) {
                sum += take_sector();
                ++taken;
            }
        }
        command(0x09);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)state.iterations() * kSectors);
    cdrom_set_instant_rate(32);
    cdrom_init(nullptr);
}
BENCHMARK(BM_ControllerReads)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
