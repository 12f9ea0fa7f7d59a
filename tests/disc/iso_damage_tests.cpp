// Damaged images as the reader and its flat interface see them: which failed reads are faults (the
// image should hold the sector and cannot give it) and which are none (the sector is not on the
// disc), the line the flat interface prints once per cause and mount, and the line at mount of an
// image shorter than its volume.
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"

#include "chd_writer.h"
#include "iso_fixtures.h"

#include <functional>

using namespace disc_test;
using PS1::ISOReader;
using PS1::SectorFault;
using PS1::SectorFaultInfo;

namespace {

constexpr u32 kCut = 20; // sectors left of a cut image

std::vector<u8> first_sectors(const std::vector<u8> &bytes, u32 sectors, u32 sector_bytes)
{
    return {bytes.begin(), bytes.begin() + (std::ptrdiff_t)sectors * sector_bytes};
}

// Forty Mode 2 Form 1 sectors in cdzl hunks of four frames.
ChdContent chd_content_of_forty_sectors()
{
    CdTrack track;
    track.type = "MODE2_RAW";
    for (u32 lba = 0; lba < 40; ++lba)
        append(track.data, mode2_form1_sector(lba, pattern(2048, lba).data()));
    return cd_content({track}, 4, {kCodecCdzl, 0, 0, 0});
}

// The first byte of a CD codec's hunk is its ECC bitmap: flipped, a sector's parity is rebuilt
// that was not stored that way, and the hunk fails its CRC after decoding in full.
fs::path chd_with_broken_hunks(const fs::path &dir, std::initializer_list<u32> hunks)
{
    ChdWritten written = write_chd(chd_content_of_forty_sectors());
    for (u32 hunk : hunks)
        written.file.at(written.hunk_offsets.at(hunk)) ^= 0x01;
    write_bytes(dir / "broken.chd", written.file);
    return dir / "broken.chd";
}

struct FaultCase {
    const char *what;
    // Writes the image and answers its path; `after_open` damages it once the reader holds it.
    std::function<fs::path(const fs::path &dir)> make;
    std::function<void(const fs::path &dir)> after_open;
    u32 lba;
    SectorFaultInfo fault;
    u32 good_lba; // a sector that still reads
};

TEST(IsoDamage, EachFailedReadSaysWhetherTheImageShouldHoldTheSector)
{
    const auto cut_iso = [](const fs::path &dir) {
        EXPECT_TRUE(make_iso(dir));
        write_bytes(dir / "cut.iso", first_sectors(read_bytes(dir / "disc.iso"), kCut, 2048));
        return dir / "cut.iso";
    };
    const auto raw_set = [](const fs::path &dir) {
        EXPECT_TRUE(make_iso(dir) && make_raw_set(dir, "disc"));
        return dir / "disc.cue";
    };
    // A hunk stored in a parent image, where none is named: the file cannot give it.
    const auto orphan_chd = [](const fs::path &dir) {
        ChdWriteOptions options;
        options.parent_units = {{9, 0}};
        write_bytes(dir / "orphan.chd", write_chd(chd_content_of_forty_sectors(), options).file);
        return dir / "orphan.chd";
    };
    const FaultCase cases[] = {
        {"an ISO image cut inside its volume", cut_iso, nullptr, kCut, {SectorFault::PastImageEnd, 0}, kCut - 1},
        {"a track file cut after the mount", raw_set,
         [](const fs::path &dir) { fs::resize_file(dir / "disc.bin", (std::uintmax_t)kCut * 2352); }, kCut + 3,
         {SectorFault::TrackFileShort, 0}, kCut - 1},
        {"a CHD hunk that fails its CRC", [](const fs::path &dir) { return chd_with_broken_hunks(dir, {5}); }, nullptr,
         21, {SectorFault::ChdHunkDamaged, 5}, 19},
        {"a CHD hunk stored in a parent it does not name", orphan_chd, nullptr, 37,
         {SectorFault::ChdHunkUnreadable, 9}, 35},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = scratch_dir() / "case";
        fs::create_directories(dir);
        ISOReader r;
        r.SetReadAheadThreads(0);
        ASSERT_TRUE(r.Open(c.make(dir).string()));
        if (c.after_open)
            c.after_open(dir);
        std::vector<u8> sector(2352);
        EXPECT_FALSE(r.ReadSector(c.lba, sector.data()));
        EXPECT_TRUE(r.LastFault() == c.fault);
        EXPECT_FALSE(r.ReadRawSector(c.lba, sector.data()));
        EXPECT_TRUE(r.LastFault() == c.fault) << "a raw read fails alike";
        ASSERT_TRUE(r.ReadSector(c.good_lba, sector.data())) << "the sectors before the damage read";
        EXPECT_TRUE(r.LastFault() == SectorFaultInfo{}) << "a success clears the fault";
    }
    EXPECT_EQ(ISOReader().TrackFilePath(0), "");
}

TEST(IsoDamage, ASectorThatIsNotOnTheDiscIsNoFault)
{
    const fs::path dir = scratch_dir();
    ASSERT_TRUE(make_iso(dir));
    const u32 sectors = (u32)(fs::file_size(dir / "disc.iso") / 2048);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.iso").string()));
    EXPECT_EQ(r.GetVolumeSectorCount(), sectors) << "genisoimage's volume fills the image";
    std::vector<u8> sector(2352);
    EXPECT_FALSE(r.ReadSector(sectors, sector.data())) << "past the image and its volume";
    EXPECT_TRUE(r.LastFault() == SectorFaultInfo{});
    EXPECT_FALSE(r.ReadRawSector(3, sector.data())) << "a cooked image has no raw sectors";
    EXPECT_TRUE(r.LastFault() == SectorFaultInfo{});

    // Cut before the volume descriptor: nothing says the volume goes on.
    write_bytes(dir / "headless.iso", first_sectors(read_bytes(dir / "disc.iso"), 10, 2048));
    ASSERT_TRUE(r.Open((dir / "headless.iso").string()));
    EXPECT_EQ(r.GetVolumeSectorCount(), 0u);
    EXPECT_FALSE(r.ReadSector(12, sector.data()));
    EXPECT_TRUE(r.LastFault() == SectorFaultInfo{});
}

// Runs fn and answers what it printed on standard error.
std::string stderr_of(const std::function<void()> &fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

TEST(IsoDamage, TheFlatInterfaceSaysOnceAtMountThatAnImageIsShorterThanItsVolume)
{
    const fs::path dir = scratch_dir();
    ASSERT_TRUE(make_iso(dir));
    const u32 volume = (u32)(fs::file_size(dir / "disc.iso") / 2048);
    const std::string whole = (dir / "disc.iso").string();
    iso_handle *h = nullptr;
    EXPECT_EQ(stderr_of([&] { h = iso_open(whole.c_str()); }), "") << "a whole image says nothing";
    iso_close(h);

    const std::string cut = (dir / "cut.iso").string();
    write_bytes(cut, first_sectors(read_bytes(whole), kCut, 2048));
    EXPECT_EQ(stderr_of([&] { h = iso_open(cut.c_str()); }),
              "quillfern: disc image " + cut + " is shorter than its volume: 20 sectors where its volume descriptor "
              "says " + std::to_string(volume) + "; sectors 20 and on cannot be read\n");
    ASSERT_NE(h, nullptr);
    u8 sector[2352];
    const std::string past_end = "the image ends at sector 20, before its volume's " + std::to_string(volume) + " sectors";
    std::string said = stderr_of([&] {
        EXPECT_EQ(iso_read_sector(h, kCut, sector, 2048), 0);
        EXPECT_EQ(iso_sector_unreadable(h, kCut), 1);
    });
    EXPECT_EQ(said, "quillfern: disc image " + cut + ": sector 20 cannot be read: " + past_end + "\n");
    said = stderr_of([&] {
        EXPECT_EQ(iso_read_sector(h, kCut + 5, sector, 2048), 0);
        EXPECT_EQ(iso_sector_unreadable(h, kCut + 5), 1);
        EXPECT_EQ(iso_read_raw_sector(h, kCut, sector, 2352), 0);
        EXPECT_EQ(iso_sector_unreadable(h, kCut), 1);
    });
    EXPECT_EQ(said, "") << "the same cause is told once";
    said = stderr_of([&] {
        EXPECT_EQ(iso_read_sector(h, volume, sector, 2048), 0);
        EXPECT_EQ(iso_sector_unreadable(h, volume), 0) << "past the volume: not on the disc";
        EXPECT_EQ(iso_read_sector(h, 3, sector, 2048), 1);
        EXPECT_EQ(iso_sector_unreadable(h, 3), 0) << "after a read that worked";
    });
    EXPECT_EQ(said, "");
    iso_close(h);
    EXPECT_EQ(iso_sector_unreadable(nullptr, 3), 0);

    // A new mount tells again.
    said = stderr_of([&] {
        h = iso_open(cut.c_str());
        iso_read_sector(h, kCut, sector, 2048);
        iso_sector_unreadable(h, kCut);
    });
    EXPECT_EQ(said.substr(said.find('\n') + 1),
              "quillfern: disc image " + cut + ": sector 20 cannot be read: " + past_end + "\n");
    iso_close(h);
}

TEST(IsoDamage, EachDamagedHunkIsToldOnce)
{
    const std::string path = chd_with_broken_hunks(scratch_dir(), {2, 5}).string();
    iso_handle *h = iso_open(path.c_str());
    ASSERT_NE(h, nullptr);
    u8 sector[2352];
    const std::string said = stderr_of([&] {
        for (u32 lba = 0; lba < 40; ++lba) {
            const bool broken = lba / 4 == 2 || lba / 4 == 5;
            EXPECT_EQ(iso_read_raw_sector(h, lba, sector, 2352), broken ? 0 : 1) << lba;
            if (!broken)
                EXPECT_EQ(std::vector<u8>(sector, sector + 2352), mode2_form1_sector(lba, pattern(2048, lba).data()))
                    << lba;
            else
                EXPECT_EQ(iso_read_sector(h, lba, sector, 2048), 0) << lba;
            EXPECT_EQ(iso_sector_unreadable(h, lba), broken ? 1 : 0) << lba;
        }
    });
    EXPECT_EQ(said, "quillfern: disc image " + path + ": sector 8 cannot be read: CHD hunk 2 fails its CRC check\n"
                    "quillfern: disc image " + path + ": sector 20 cannot be read: CHD hunk 5 fails its CRC check\n");
    iso_close(h);
}

} // namespace
