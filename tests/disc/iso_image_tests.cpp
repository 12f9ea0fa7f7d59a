/*
 * Checks that the reader finds the same sectors, names and file contents whichever image format
 * holds the disc, and that it copes with odd directories. The IsoSet tests build a small disc with
 * genisoimage, derive the cue and CHD forms from that one image, and compare reads against the
 * bytes that went in. The IsoDirectories tests lay out volume descriptors and directory records
 * byte by byte, to reach padding, clamped names, oversized extents and the listing cap. Both go
 * through ISOReader: open an image, look up a path or list a directory, then read.
 */
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"

#include "chd_writer.h"
#include "iso_fixtures.h"

#include <cstring>

using namespace disc_test;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

// Builds all three images afresh in a scratch folder for each test. The ASSERT in SetUp keeps the
// test body from running when genisoimage or the CHD step fails.
struct IsoSet : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = scratch_dir();
        ASSERT_TRUE(make_iso_set(dir));
    }
};

// Reads the whole disc as cooked sectors. A failed read is reported with its LBA and the loop goes
// on, so one run shows every bad sector.
std::vector<u8> all_sectors(ISOReader &r)
{
    std::vector<u8> out((std::size_t)r.GetSectorCount() * 2048);
    for (u32 lba = 0; lba < r.GetSectorCount(); ++lba)
        EXPECT_TRUE(r.ReadSector(lba, &out[(std::size_t)lba * 2048])) << lba;
    return out;
}

std::string read_text(ISOReader &r, const std::string &path)
{
    std::string text(r.GetFileSize(path), '\0');
    // Shrinks the string to the count actually read, so a short read shows as missing text and not
    // as trailing zero bytes.
    text.resize(r.ReadFile(path, reinterpret_cast<u8 *>(text.data()), text.size()));
    return text;
}

} // namespace

TEST_F(IsoSet, SameDiscAsIsoCueAndChdReadsTheSame)
{
    ISOReader iso, cue, chd;
    ASSERT_TRUE(iso.Open((dir / "disc.iso").string()));
    ASSERT_TRUE(cue.Open((dir / "disc.cue").string()));
    ASSERT_TRUE(chd.Open((dir / "disc.chd").string()));
    EXPECT_EQ(iso.GetSectorCount(), fs::file_size(dir / "disc.iso") / 2048);
    EXPECT_EQ(cue.GetSectorCount(), iso.GetSectorCount());
    EXPECT_EQ(chd.GetSectorCount(), iso.GetSectorCount());
    const auto expected = read_bytes(dir / "disc.iso");
    EXPECT_TRUE(all_sectors(iso) == expected);
    EXPECT_TRUE(all_sectors(cue) == expected);
    EXPECT_TRUE(all_sectors(chd) == expected);

    std::vector<u8> raw(2352), raw_chd(2352);
    EXPECT_FALSE(iso.ReadRawSector(16, raw.data()));
    ASSERT_TRUE(cue.ReadRawSector(16, raw.data()));
    ASSERT_TRUE(chd.ReadRawSector(16, raw_chd.data()));
    EXPECT_EQ(raw, raw_chd);
    // The expected raw sector is rebuilt from the cooked bytes, so header, subheader and parity
    // are compared along with the user data.
    EXPECT_EQ(raw, mode2_form1_sector(16, &expected[16 * 2048]));

    for (ISOReader *r : {&iso, &cue, &chd}) {
        // The image is labelled TEST DISC; the reader's volume ID has the space taken out.
        EXPECT_EQ(r->GetVolumeID(), "TESTDISC");
        EXPECT_NE(r->GetRootDirectory().first, 0u);
        EXPECT_EQ(read_text(*r, "SYSTEM.CNF"), kSystemCnf);
    }
    // A cue sheet answers with the track file it names, the other two formats with the file that
    // was opened.
    EXPECT_EQ(iso.GetBinPath(), (dir / "disc.iso").string());
    EXPECT_EQ(cue.GetBinPath(), (dir / "disc.bin").string());
    EXPECT_EQ(chd.GetBinPath(), (dir / "disc.chd").string());
}

TEST_F(IsoSet, FileLookupAndReads)
{
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
    ISOFileEntry entry;
    for (const char *path : {"SYSTEM.CNF", "system.cnf", "/SYSTEM.CNF", "\\System.Cnf"}) {
        EXPECT_TRUE(r.FindFile(path, entry)) << path;
        EXPECT_EQ(entry.name, "SYSTEM.CNF");
        EXPECT_FALSE(entry.is_directory);
    }
    // Names are kept without their version suffix, so a path that includes it matches nothing.
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", entry));
    for (const char *path : {"DATA/MOVIE.STR", "data\\movie.str", "Data/Movie.Str"}) {
        ASSERT_TRUE(r.FindFile(path, entry)) << path;
        EXPECT_EQ(entry.size, 3u * 2048 + 100);
    }
    // Each folder in the path has to exist where it is named. A lookup that skipped unknown parts
    // would still find DATA/MOVIE.STR here.
    EXPECT_FALSE(r.FindFile("MANY/DATA/MOVIE.STR", entry));
    EXPECT_FALSE(r.FindFile("DATA\\X\\MOVIE.STR", entry));
    EXPECT_FALSE(r.FindFile("NOPE.BIN", entry));
    ASSERT_TRUE(r.FindFile("DATA", entry));
    EXPECT_TRUE(entry.is_directory);

    const auto exe = boot_exe_bytes();
    EXPECT_EQ(r.GetFileSize("SLUS_123.45"), exe.size());
    // The buffer is 100 bytes longer than the file: the count has to be the file's 5000 bytes, not
    // the three whole sectors (6144 bytes) it occupies.
    std::vector<u8> buffer(exe.size() + 100, 0xCC);
    EXPECT_EQ(r.ReadFile("SLUS_123.45", buffer.data(), buffer.size()), exe.size());
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), buffer.begin()));
    EXPECT_EQ(r.ReadFile("SLUS_123.45", buffer.data(), 3000), 3000u);
    EXPECT_EQ(r.ReadFile("SLUS_123.45", nullptr, 3000), 0u);
    EXPECT_EQ(r.ReadFile("MISSING", buffer.data(), 3000), 0u);
    const auto movie = pattern(3 * 2048 + 100, 9);
    std::vector<u8> movie_buffer(movie.size());
    EXPECT_EQ(r.ReadFile("DATA/MOVIE.STR", movie_buffer.data(), movie_buffer.size()), movie.size());
    EXPECT_EQ(movie_buffer, movie);
}

TEST_F(IsoSet, DirectoryOverTwoSectorsListsEveryRecord)
{
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.iso").string()));
    const auto root = r.ListFiles("");
    std::vector<std::string> names;
    for (const auto &e : root)
        names.push_back(e.name);
    // The root's records for itself and its parent are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"DATA", "MANY", "SLUS_123.45", "SYSTEM.CNF"}));

    ISOFileEntry many;
    ASSERT_TRUE(r.FindFile("MANY", many));
    // A record takes 33 bytes plus its name of at least 11 characters, so 80 of them need over
    // 3500 bytes and spill into a second sector.
    EXPECT_GT(many.size, 2048u); // the zero padding at the end of the first sector is skipped
    const auto files = r.ListFiles("many");
    ASSERT_EQ(files.size(), (std::size_t)kManyFiles);
    EXPECT_EQ(files.front().name, "FILE000.DAT");
    EXPECT_EQ(files.back().name, "FILE079.DAT");
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()); // not a directory
    EXPECT_TRUE(r.ListFiles("NONE").empty());
    ISOFileEntry entry;
    ASSERT_TRUE(r.FindFile("MANY/FILE079.DAT", entry));
    EXPECT_EQ(entry.size, 10u + 79u);
}

TEST_F(IsoSet, TruncatedImageShortensFileReads)
{
    ISOFileEntry movie;
    {
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "disc.iso").string()));
        ASSERT_TRUE(r.FindFile("DATA/MOVIE.STR", movie));
    }
    // Cut the image inside the movie's third sector.
    auto iso = read_bytes(dir / "disc.iso");
    // Keeps two whole sectors of the movie and 10 bytes of the third. The directory still claims
    // 6244 bytes, but the read below has to stop at 4096: the partial sector adds nothing.
    iso.resize((std::size_t)(movie.lba + 2) * 2048 + 10);
    write_bytes(dir / "cut.iso", iso);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cut.iso").string()));
    std::vector<u8> buffer(movie.size);
    EXPECT_EQ(r.ReadFile("DATA/MOVIE.STR", buffer.data(), buffer.size()), 2u * 2048);
}

TEST(IsoDirectories, HandMadeRecordsAndVolumeDescriptor)
{
    const auto dir = scratch_dir();
    // LBA 16 volume descriptor, root at LBA 18 spanning two sectors: a zero length byte in the
    // middle of the first sector skips to the second; a record with an identifier length past
    // its record is clamped; a record running past the extent ends the listing.
    std::vector<u8> img(2048 * 24, 0);
    auto sector = [&](u32 lba) { return &img[(std::size_t)lba * 2048]; };
    u8 *pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    std::memcpy(pvd + 40, "  MY DISC  ", 11);
    // Writes a number in both byte orders, little-endian in the first four bytes and big-endian in
    // the last four: 18 becomes 12 00 00 00 00 00 00 12 in hex.
    auto put733 = [](u8 *p, u32 v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = (u8)(v >> (8 * i));
            p[7 - i] = (u8)(v >> (8 * i));
        }
    };
    // The root's directory record starts at byte 156 of the descriptor, which puts its extent LBA
    // at 158 and its size at 166.
    put733(pvd + 158, 18);
    put733(pvd + 166, 4096);
    // Writes one directory record and returns its length, so the caller can step to the next. The
    // length is padded to an even number: 33 + 7 = 40 for A.TXT;1, but 33 + 8 + 1 = 42 for
    // LONGNAME. A nonzero id_len replaces the true identifier length.
    auto record = [&](u8 *at, const std::string &name, u32 lba, u32 size, bool dir_flag, u8 id_len = 0) {
        const u8 len = (u8)(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0));
        at[0] = len;
        put733(at + 2, lba);
        put733(at + 10, size);
        at[25] = dir_flag ? 2 : 0;
        at[32] = id_len ? id_len : (u8)name.size();
        std::memcpy(at + 33, name.data(), name.size());
        return len;
    };
    u8 *root = sector(18);
    u32 off = 0;
    off += record(root + off, std::string(1, '\0'), 18, 4096, true);
    off += record(root + off, std::string(1, '\1'), 18, 4096, true);
    off += record(root + off, "A.TXT;1", 20, 5, false);
    root[off] = 0; // rest of the sector is padding
    u32 off2 = 0;
    u8 *root2 = sector(19);
    off2 += record(root2 + off2, "B.TXT;1", 21, 6, false);
    off2 += record(root2 + off2, "LONGNAME", 21, 6, false, 200); // identifier clamped
    u32 filler = off2; // short records (1 to 32 bytes) are stepped over
    // The two records end at 40 + 42 = 82. Sixty-one fillers of 32 bytes reach 2034 and one of 6
    // bytes closes the gap, so the walk arrives exactly at 2040.
    for (; filler + 32 <= 2040; filler += 32)
        root2[filler] = 32;
    if (filler < 2040)
        root2[filler] = (u8)(2040 - filler);
    record(root2 + 2040, "CUT.TXT;1", 21, 6, false); // runs past the extent
    // The 42-byte record at 2040 runs 34 bytes into this sector. The text replaces only its bytes
    // 8 to 12; its length byte and its name, from byte 33 on, stay intact for the longer extent
    // tested below.
    std::memcpy(sector(20), "hello", 5);
    std::memcpy(sector(21), "world!", 6);
    write_bytes(dir / "hand.iso", img);

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "hand.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(18u, 4096u));
    const auto files = r.ListFiles("");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "A.TXT");
    EXPECT_EQ(files[1].name, "B.TXT");
    // The clamp leaves 42 - 33 = 9 bytes, one more than the name because of the pad byte, so only
    // the first eight characters are compared.
    EXPECT_EQ(files[2].name.substr(0, 8), "LONGNAME");
    EXPECT_LE(files[2].name.size(), (std::size_t)(255 - 33));
    EXPECT_EQ(read_text(r, "b.txt"), "world!");

    // A huge root extent is capped by the image's size before anything is allocated.
    u8 *p = sector(16);
    put733(p + 166, 0xFFFFFFF0u);
    write_bytes(dir / "huge.iso", img);
    ASSERT_TRUE(r.Open((dir / "huge.iso").string()));
    const auto capped = r.ListFiles("");
    ASSERT_EQ(capped.size(), 4u); // the longer extent now holds the record that ran past it
    EXPECT_EQ(capped[3].name, "CUT.TXT");

    // No primary volume descriptor: the image opens, every lookup fails.
    sector(16)[0] = 2;
    write_bytes(dir / "nopvd.iso", img);
    ASSERT_TRUE(r.Open((dir / "nopvd.iso").string()));
    // The same reader held a valid volume just before, so these checks also show that opening a
    // new image drops the old volume ID and root.
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
    ISOFileEntry entry;
    EXPECT_FALSE(r.FindFile("A.TXT", entry));
}

TEST(IsoDirectories, DirectoryListingStopsAtFourMebibytes)
{
    // A root directory that claims 4 GiB and whose records run on past 4 MiB of an image that is
    // longer still: the image size does not bound it first, the cap does.
    const auto dir = scratch_dir();
    // The 2182 sectors from the root on hold 4,468,736 bytes, more than the 4,194,304 of the cap.
    // Records of 64 bytes fit 32 to a sector, so none crosses a boundary.
    constexpr u32 kRootLba = 18, kSectors = 2200, kRecordBytes = 64;
    std::vector<u8> img((std::size_t)kSectors * 2048, 0);
    u8 *pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    auto put733 = [](u8 *p, u32 v) {
        for (int i = 0; i < 4; ++i)
            p[i] = p[7 - i] = (u8)(v >> (8 * i));
    };
    put733(pvd + 158, kRootLba);
    put733(pvd + 166, 0xFFFFFFF0u);
    u32 n = 0;
    for (std::size_t at = (std::size_t)kRootLba * 2048; at < img.size(); at += kRecordBytes, ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "F%05u", n % 100000);
        img[at] = kRecordBytes; // records fill every sector to its end: no zero length ends them
        put733(&img[at + 2], 20);
        put733(&img[at + 10], 1);
        img[at + 32] = 6;
        std::memcpy(&img[at + 33], name, 6);
    }
    write_bytes(dir / "long_root.iso", img);

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "long_root.iso").string()));
    const auto files = r.ListFiles("");
    // 4 MiB / 64 = 65536 records, numbered from 0, which makes F65535 the last one listed out of
    // the 69824 written.
    ASSERT_EQ(files.size(), (4u << 20) / kRecordBytes);
    EXPECT_EQ(files.front().name, "F00000");
    EXPECT_EQ(files.back().name, "F65535");
}
