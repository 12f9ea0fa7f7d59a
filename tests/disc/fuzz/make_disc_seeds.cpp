// Writes the seed inputs of the disc fuzz targets into the folder named on the command line, with
// the tests' own writers: CHDs on each codec (and uncompressed), a data track with an audio track,
// a small ISO 9660 volume with SYSTEM.CNF as a cooked image and as raw sectors, source-clock
// tapes, and CD-ROM save-state sections of a drive reading that volume in every layout of the main
// part and under each model set of the state target. Built on demand (target disc_fuzz_seeds), not
// by the default build:
//   disc_fuzz_seeds tests/disc/fuzz/seeds
#include <cstdio>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "tests/disc/cdrom_tape_writer.h"
#include "tests/disc/fuzz/cdrom_fuzz_models.h"
#include "tests/disc/identity_fixtures.h"

namespace {

using namespace disc_test;

// A cooked ISO 9660 volume of a few sectors: SYSTEM.CNF naming a small program beside it.
std::vector<u8> small_iso(const fs::path &work)
{
    const fs::path root = work / "root";
    fs::create_directories(root);
    write_text(root / "SYSTEM.CNF", kSystemCnf);
    write_bytes(root / "SLUS_123.45", pattern(300, 5));
    const fs::path out = work / "small.iso";
    if (run("genisoimage -quiet -no-pad -V SEED -sysid PLAYSTATION -o " + quote(out) + " " + quote(root)) != 0)
        return {};
    return read_bytes(out);
}

void save(const fs::path &dir, const std::string &name, const std::vector<u8> &bytes)
{
    fs::create_directories(dir);
    write_bytes(dir / name, bytes);
    std::printf("%s: %zu bytes\n", (dir / name).c_str(), bytes.size());
}

std::vector<u8> prefixed(u8 first, const std::vector<u8> &bytes)
{
    std::vector<u8> out{first};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The drive through its ports, as a guest drives it.
void command(u8 cmd, std::initializer_list<u8> params)
{
    cdrom_write(0x1F801800u, 0, 1);
    for (u8 p : params)
        cdrom_write(0x1F801802u, p, 1);
    cdrom_write(0x1F801801u, cmd, 1);
}

// Runs the drive for `cycles`, acknowledging every interrupt.
void run_acknowledging(u64 cycles)
{
    for (u64 done = 0; done < cycles; done += 10'000) {
        psx_cycle_count += 10'000;
        cdrom_advance(10'000);
        cdrom_write(0x1F801800u, 1, 1);
        if (cdrom_read(0x1F801803u) & 7)
            cdrom_write(0x1F801803u, 0x1F, 1);
    }
}

std::vector<u8> section()
{
    std::vector<u8> bytes(cdrom_snapshot_bytes());
    cdrom_snapshot_write(bytes.data());
    return bytes;
}

// A drive reading the volume, its section cut to each older layout's size (each layout appends
// its blocks to the one before), and an idle drive under each model set with a source part.
void save_cdrom_sections(const fs::path &dir, const fs::path &iso)
{
    using cdrom_fuzz::model_sets;
    cdrom_fuzz::start_drive(model_sets().front());
    cdrom_init(iso.c_str());
    command(0x0E, {0x80});
    command(0x02, {0x00, 0x02, 0x16});
    command(0x06, {});
    run_acknowledging(6'000'000);
    const std::vector<u8> reading = section();
    const u32 layouts[] = {4'935, 23'739, 23'744, 23'749, 23'761};
    for (std::size_t v = 0; v < sizeof layouts / sizeof layouts[0]; ++v)
        save(dir, "reading-layout-" + std::to_string(v), std::vector<u8>(reading.begin(), reading.begin() + layouts[v]));
    save(dir, "reading-layout-5", reading);
    for (std::size_t m = 1; m < model_sets().size(); ++m) {
        cdrom_fuzz::start_drive(model_sets()[m]);
        save(dir, std::string("idle-") + model_sets()[m].name, section());
    }
    cdrom_fuzz::start_drive(model_sets().front());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: disc_fuzz_seeds SEED-FOLDER\n");
        return 2;
    }
    const fs::path seeds = argv[1];
    const fs::path work = fs::temp_directory_path() / ("disc_fuzz_seeds." + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::vector<u8> iso = small_iso(work);
    if (iso.empty()) {
        std::fprintf(stderr, "genisoimage failed\n");
        return 1;
    }
    const std::vector<u8> raw = raw_from_iso(iso);
    const CdTrack data = data_track(raw);
    const CdTrack audio = audio_track(4);

    struct Codec {
        const char *name;
        ChdCodecs codecs;
    };
    const Codec codecs[] = {{"cdlz", {kCodecCdlz, 0, 0, 0}}, {"cdzl", {kCodecCdzl, 0, 0, 0}},
                            {"cdzs", {kCodecCdzs, 0, 0, 0}}, {"cdfl", {kCodecCdfl, 0, 0, 0}},
                            {"uncompressed", kUncompressed}};
    for (const Codec &c : codecs) {
        const std::vector<u8> chd = write_chd(cd_content({data, audio}, 8, c.codecs)).file;
        save(seeds / "chd", c.name + std::string(".chd"), chd);
        if (c.codecs[0] != 0)
            save(seeds / "image", c.name + std::string(".chd.seed"), prefixed(1, chd));
    }
    ChdContent zlib_raw;
    zlib_raw.logical = iso;
    zlib_raw.hunk_bytes = 4096;
    zlib_raw.unit_bytes = 512;
    zlib_raw.codecs = {kCodecZlib, 0, 0, 0};
    save(seeds / "chd", "zlib-raw.chd", write_chd(zlib_raw).file);

    // The single image: cooked ISO, and raw sectors with an audio track after the data.
    std::vector<u8> raw_with_audio = raw;
    raw_with_audio.insert(raw_with_audio.end(), audio.data.begin(), audio.data.end());
    save(seeds / "image", "cooked.iso.seed", prefixed(0, iso));
    save(seeds / "image", "raw-audio.bin.seed", prefixed(0, raw_with_audio));
    save(seeds / "identity", "cooked.iso", iso);
    save(seeds / "identity", "raw-audio.bin", raw_with_audio);

    save(seeds / "tape", "four-words.tape", cdrom_test::tape_bytes(cdrom_test::tape_words(4, 1)));
    save(seeds / "tape", "sixty-four-words.tape", cdrom_test::tape_bytes(cdrom_test::tape_words(64, 2)));
    save(seeds / "tape", "trailing.tape", cdrom_test::tape_bytes(cdrom_test::tape_words(8, 3), 5));
    write_bytes(work / "small.iso", iso);
    save_cdrom_sections(seeds / "cdrom_snapshot", work / "small.iso");
    fs::remove_all(work);
    return 0;
}
