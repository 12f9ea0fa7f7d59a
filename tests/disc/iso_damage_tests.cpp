// Damaged images as the reader and its flat interface see them: which failed reads are faults (the
// image should hold the sector and cannot give it) and which are none (the sector is not on the
// disc), the line the flat interface prints once per cause and mount, and the line at mount of an
// image shorter than its volume.
#include "disc/cd_sector_check.h"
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

// The raw set of disc.iso with one byte of sector lba flipped, at offset `at` of the sector.
fs::path raw_set_with_flipped_byte(const fs::path &dir, u32 lba, std::size_t at)
{
    EXPECT_TRUE(make_iso(dir) && make_raw_set(dir, "disc"));
    std::vector<u8> bin = read_bytes(dir / "disc.bin");
    bin.at((std::size_t)lba * 2352 + at) ^= 0x10;
    write_bytes(dir / "disc.bin", bin);
    return dir / "disc.cue";
}

constexpr u32 kFlipped = 21;     // the sector a flipped byte damages
constexpr std::size_t kUserByte = 24 + 700;
constexpr std::size_t kQParityByte = 2352 - 3;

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
        {"a raw sector with one flipped byte of user data",
         [](const fs::path &dir) { return raw_set_with_flipped_byte(dir, kFlipped, kUserByte); }, nullptr, kFlipped,
         {SectorFault::SectorEdcFails, kFlipped}, kFlipped - 1},
        {"a raw sector with one flipped byte of Q parity",
         [](const fs::path &dir) { return raw_set_with_flipped_byte(dir, kFlipped, kQParityByte); }, nullptr, kFlipped,
         {SectorFault::SectorEccFails, kFlipped}, kFlipped + 1},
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

// Each kind of data sector with its checks whole and with one byte flipped, worked out from where
// each kind keeps its EDC and which bytes its EDC and parity cover.
TEST(IsoDamage, EachDataSectorKindFailsItsChecksWhereItsBytesAreDamaged)
{
    EXPECT_EQ(cd_sector_edc(reinterpret_cast<const u8 *>("123456789"), 9), 0x6EC2EDC4u);
    EXPECT_EQ(cd_sector_edc(nullptr, 0), 0u);
    const std::vector<u8> user = pattern(2324, 5);
    Sector form2_without_edc = mode2_form2_sector(30, user.data());
    std::fill(form2_without_edc.begin() + 2348, form2_without_edc.end(), 0);
    Sector mode0(2352, 0);
    write_header(mode0.data(), 40, 0);
    mode0[100] = 0x55;
    struct Case {
        const char *what;
        Sector sector;
        std::size_t flipped; // 0: none
        CdSectorCheck check;
    };
    const Case cases[] = {
        {"Mode 1 whole", mode1_sector(16, user.data()), 0, CdSectorCheck::Holds},
        {"Mode 1 header (covered by its EDC)", mode1_sector(16, user.data()), 13, CdSectorCheck::EdcFails},
        {"Mode 1 user data", mode1_sector(16, user.data()), 16 + 2047, CdSectorCheck::EdcFails},
        {"Mode 1 EDC", mode1_sector(16, user.data()), 2064, CdSectorCheck::EdcFails},
        {"Mode 1 P parity", mode1_sector(16, user.data()), 0x81C, CdSectorCheck::EccFails},
        {"Mode 1 Q parity", mode1_sector(16, user.data()), 2351, CdSectorCheck::EccFails},
        {"Form 1 whole", mode2_form1_sector(16, user.data()), 0, CdSectorCheck::Holds},
        {"Form 1 header (covered by neither)", mode2_form1_sector(16, user.data()), 12, CdSectorCheck::Holds},
        {"Form 1 subheader", mode2_form1_sector(16, user.data()), 16, CdSectorCheck::EdcFails},
        {"Form 1 user data", mode2_form1_sector(16, user.data()), 24, CdSectorCheck::EdcFails},
        {"Form 1 Q parity", mode2_form1_sector(16, user.data()), 0x8C8, CdSectorCheck::EccFails},
        {"Form 2 whole", mode2_form2_sector(30, user.data()), 0, CdSectorCheck::Holds},
        {"Form 2 user data", mode2_form2_sector(30, user.data()), 24 + 2323, CdSectorCheck::EdcFails},
        {"Form 2 EDC", mode2_form2_sector(30, user.data()), 2350, CdSectorCheck::EdcFails},
        {"Form 2 without EDC, user data", form2_without_edc, 24 + 100, CdSectorCheck::Holds},
        {"no sync (audio)", audio_sector(3), 200, CdSectorCheck::Holds},
        {"Mode 0", mode0, 0, CdSectorCheck::Holds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sector sector = c.sector;
        if (c.flipped)
            sector[c.flipped] ^= 0x04;
        EXPECT_EQ(cd_sector_check(sector.data()), c.check);
    }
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

// The shortest damage there is: the last sector of the volume missing, as a cooked image and as
// a raw track file.
TEST(IsoDamage, AnImageOneSectorShortOfItsVolumeSaysSoAtMount)
{
    const fs::path dir = scratch_dir();
    ASSERT_TRUE(make_iso(dir) && make_raw_set(dir, "disc"));
    const u32 volume = (u32)(fs::file_size(dir / "disc.iso") / 2048);
    write_bytes(dir / "short.iso", first_sectors(read_bytes(dir / "disc.iso"), volume - 1, 2048));
    write_bytes(dir / "short.bin", first_sectors(read_bytes(dir / "disc.bin"), volume - 1, 2352));
    write_text(dir / "short.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    for (const char *name : {"short.iso", "short.cue"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        iso_handle *h = nullptr;
        EXPECT_EQ(stderr_of([&] { h = iso_open(path.c_str()); }),
                  "quillfern: disc image " + path + " is shorter than its volume: " + std::to_string(volume - 1) +
                      " sectors where its volume descriptor says " + std::to_string(volume) + "; sectors " +
                      std::to_string(volume - 1) + " and on cannot be read\n");
        u8 sector[2352];
        EXPECT_EQ(iso_read_sector(h, volume - 2, sector, 2048), 1) << "the sector before the cut reads";
        stderr_of([&] {
            EXPECT_EQ(iso_read_sector(h, volume - 1, sector, 2048), 0);
            EXPECT_EQ(iso_sector_unreadable(h, volume - 1), 1);
        });
        iso_close(h);
    }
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

// A damaged raw sector is told like a damaged hunk: once, by its own number, with the check that
// failed; the sectors around it read as they are.
TEST(IsoDamage, EachDamagedRawSectorIsToldOnceWithTheCheckItFails)
{
    const fs::path dir = scratch_dir();
    ASSERT_TRUE(make_iso(dir) && make_raw_set(dir, "disc"));
    std::vector<u8> bin = read_bytes(dir / "disc.bin");
    const std::vector<u8> whole = bin;
    bin.at(kFlipped * 2352 + kUserByte) ^= 0x80;
    bin.at((kFlipped + 2) * 2352 + kQParityByte) ^= 0x80;
    write_bytes(dir / "disc.bin", bin);
    const std::string cue = (dir / "disc.cue").string();
    iso_handle *h = iso_open(cue.c_str());
    ASSERT_NE(h, nullptr);
    u8 sector[2352];
    const std::string said = stderr_of([&] {
        for (int pass = 0; pass < 2; ++pass)
            for (u32 lba = kFlipped - 1; lba <= kFlipped + 3; ++lba) {
                const bool broken = lba == kFlipped || lba == kFlipped + 2;
                EXPECT_EQ(iso_read_sector(h, lba, sector, 2048), broken ? 0 : 1) << lba;
                EXPECT_EQ(iso_sector_unreadable(h, lba), broken ? 1 : 0) << lba;
                EXPECT_EQ(iso_read_raw_sector(h, lba, sector, 2352), broken ? 0 : 1) << lba;
                if (!broken) {
                    EXPECT_TRUE(std::equal(sector, sector + 2352, whole.begin() + (std::ptrdiff_t)lba * 2352)) << lba;
                }
            }
    });
    EXPECT_EQ(said, "quillfern: disc image " + cue + ": sector 21 cannot be read: it fails its EDC check\n"
                    "quillfern: disc image " + cue + ": sector 23 cannot be read: it fails its ECC check\n");
    iso_close(h);
}

// An audio track carries no checks: a sector of it that happens to look like a damaged data
// sector plays as it is.
TEST(IsoDamage, AnAudioSectorIsNeverChecked)
{
    const fs::path dir = scratch_dir();
    std::vector<u8> bin;
    for (u32 lba = 0; lba < 4; ++lba)
        append(bin, mode2_form1_sector(lba, pattern(2048, lba).data()));
    Sector like_data = mode1_sector(4, pattern(2048, 4).data());
    like_data[500] ^= 0x01;
    append(bin, like_data);
    write_bytes(dir / "mixed.bin", bin);
    write_text(dir / "mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 01 00:00:04\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "mixed.cue").string()));
    ASSERT_TRUE(r.TrackIsAudio(2));
    std::vector<u8> sector(2352);
    ASSERT_TRUE(r.ReadRawSector(4, sector.data()));
    EXPECT_EQ(sector, like_data);
}

} // namespace
