/*
 * Checks how an ISOReader lays cue sheets and single images out as one run of disc addresses, and
 * what its sector and sub-channel reads return. Tests write image files to a scratch folder, open
 * them and compare spans, track starts and bytes with values worked out by hand. A layout is
 * stated through one helper as start, length, segment and file sector. The run-table tests at the
 * end share a disc of three files and derive the expected bytes from the data they wrote, so that
 * reads in any order can be checked. The reader keeps its state between reads, so their order is
 * part of what is tested.
 */
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"

#include "chd_writer.h"
#include "iso_fixtures.h"

using namespace disc_test;
using PS1::BinSpan;
using PS1::ISOReader;

namespace {

// Looks up the span that holds lba, which may lie anywhere inside it, and compares its four
// values. Silence is expected as segment -1 with file sector 0. The ASSERT leaves this helper
// alone, so the calling test goes on to its next check.
void expect_span(const ISOReader &r, u32 lba, u32 start, u32 count, s32 segment, u32 file_sector)
{
    const auto span = r.SpanForLBA(lba);
    ASSERT_TRUE(span.has_value()) << "lba " << lba;
    EXPECT_EQ(span->lba, start);
    EXPECT_EQ(span->count, count);
    EXPECT_EQ(span->segment, segment);
    EXPECT_EQ(span->file_sector, file_sector);
}

// A raw track file of n sectors whose content does not matter: sparse, no disk space used.
void sparse_raw_file(const fs::path &path, u64 sectors)
{
    // The file has to exist before resize_file can set its length. For 46000 sectors that length
    // is 108192000 bytes.
    write_bytes(path, {});
    fs::resize_file(path, sectors * 2352);
}

// Googletest builds a new fixture for each test, so the reader starts closed and no disc carries
// over from one test to the next.
struct ReaderFixture : ::testing::Test {
    fs::path dir;
    ISOReader reader;
    void SetUp() override { dir = scratch_dir(); }
    // Writes the sheet beside the track files, so a bare name after FILE is found in the same
    // folder. A test that opens several sheets passes a name for each.
    bool open_cue(const std::string &text, const std::string &name = "disc.cue")
    {
        write_text(dir / name, text);
        return reader.Open((dir / name).string());
    }
};

} // namespace

TEST_F(ReaderFixture, IndexZeroInsideOneFileReadsAsPregap)
{
    sparse_raw_file(dir / "one.bin", 46000);
    // At 75 frames a second, INDEX 00 at 10:00:00 is frame 10 * 60 * 75 = 45000, and INDEX 01 two
    // seconds later is 45150.
    ASSERT_TRUE(open_cue("FILE one.bin BINARY\n"
                         "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 10:00:00\n    INDEX 01 10:02:00\n"));
    EXPECT_EQ(reader.GetSectorCount(), 46000u);
    expect_span(reader, 0, 0, 45000, 0, 0);
    // The pregap is stored in the file, so pregap and track form one span of 46000 - 45000 = 1000
    // sectors whose file sector equals the disc address.
    expect_span(reader, 45000, 45000, 1000, 0, 45000);
    EXPECT_FALSE(reader.SpanForLBA(46000).has_value());
    EXPECT_EQ(reader.TrackCount(), 2u);
    EXPECT_EQ(reader.TrackPregapLBA(2), 45000u);
    EXPECT_EQ(reader.TrackStartLBA(2), 45150u);
    EXPECT_TRUE(reader.TrackIsAudio(2));
    EXPECT_FALSE(reader.TrackIsAudio(1));

    // Q counts down through the pregap, index 0, and starts at index 1 on the track.
    u8 q[12];
    bool flag = false;
    ASSERT_TRUE(reader.ReadSubChannelQ(45000, q, &flag));
    // The bytes are control and address 01 for audio, track 02, index 00, then the time left to
    // index 1 as 00:02:00, which is 150 frames.
    EXPECT_EQ(hex(q, 6), "010200000200");
    ASSERT_TRUE(reader.ReadSubChannelQ(45149, q, &flag));
    // One frame before index 1 the countdown stands at 00:00:01, not zero. Zero first appears with
    // index 01 at 45150.
    EXPECT_EQ(hex(q, 6), "010200000001");
    ASSERT_TRUE(reader.ReadSubChannelQ(45150, q, &flag));
    EXPECT_EQ(hex(q, 6), "010201000000");
}

TEST_F(ReaderFixture, SecondFileWithIndexZeroHasNoSilence)
{
    sparse_raw_file(dir / "a.bin", 300);
    sparse_raw_file(dir / "b.bin", 400);
    // Track 2's INDEX 00 is the first sector of b.bin, so its two seconds of pregap come from that
    // file and no silence goes between the files.
    ASSERT_TRUE(open_cue("FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                         "    INDEX 01 00:02:00\n"));
    EXPECT_EQ(reader.TrackPregapLBA(2), 300u);
    // 300 sectors of a.bin plus the 150 pregap sectors stored in b.bin. The total stays 300 + 400
    // = 700.
    EXPECT_EQ(reader.TrackStartLBA(2), 450u);
    expect_span(reader, 0, 0, 300, 0, 0);
    expect_span(reader, 300, 300, 400, 1, 0);
    EXPECT_EQ(reader.GetSectorCount(), 700u);
    // With several track files, the path reported is that of the first one.
    EXPECT_EQ(reader.GetBinPath(), (dir / "a.bin").string());
}

TEST_F(ReaderFixture, DeclaredPregapAndPostgapAreSilence)
{
    std::vector<u8> data;
    // Each sector's pattern is seeded with its own number, so a read of the wrong sector shows up
    // in the comparison.
    for (u32 i = 0; i < 20; ++i)
        append(data, mode2_form1_sector(i, pattern(2048, i).data()));
    write_bytes(dir / "d.bin", data);
    sparse_raw_file(dir / "e.bin", 10);
    // POSTGAP and PREGAP name time that no file holds, so the disc grows to 20 + 5 + 150 + 10 =
    // 185 sectors while the files hold 30.
    ASSERT_TRUE(open_cue("FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "    POSTGAP 00:00:05\n"
                         "FILE e.bin BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                         "    INDEX 01 00:00:00\n"));
    expect_span(reader, 0, 0, 20, 0, 0);
    // The postgap of track 1 and the pregap of track 2 stay two spans although they are neighbours
    // and both silent, so the start of track 2's pregap remains at 25.
    expect_span(reader, 20, 20, 5, -1, 0);
    expect_span(reader, 25, 25, 150, -1, 0);
    expect_span(reader, 175, 175, 10, 1, 0);
    EXPECT_EQ(reader.TrackPregapLBA(2), 25u);
    EXPECT_EQ(reader.TrackStartLBA(2), 175u);
    EXPECT_EQ(reader.GetSectorCount(), 185u);

    // Filled with 0xEE so that the zeros checked below must have been written by the reader and
    // cannot be left over.
    std::vector<u8> buffer(2352, 0xEE);
    EXPECT_TRUE(reader.ReadSector(30, buffer.data()));
    // A cooked read delivers 2048 bytes, so only that much is compared. The raw read below has to
    // clear the full 2352.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 2048, [](u8 b) { return b == 0; }));
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_TRUE(reader.ReadRawSector(30, buffer.data()));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));
    EXPECT_TRUE(reader.ReadRawSector(7, buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 7 * 2352));
    // 184 is the last address of the disc; an address equal to the sector count is already
    // outside.
    EXPECT_FALSE(reader.ReadSector(185, buffer.data()));
}

TEST_F(ReaderFixture, QRecordAtLbaZero)
{
    write_bytes(dir / "x.iso", std::vector<u8>(2048 * 20, 0));
    ASSERT_TRUE(reader.Open((dir / "x.iso").string()));
    u8 q[12];
    bool flag = false;
    ASSERT_TRUE(reader.ReadSubChannelQ(0, q, &flag));
    EXPECT_TRUE(flag);
    // Control 41 marks a data track, followed by track 01, index 01 and relative time zero. The
    // absolute time is 00:02:00 because disc time runs 150 frames ahead of the LBA. The last two
    // bytes are the record's CRC.
    EXPECT_EQ(hex(q, 12), "410101000000000002002832");
    u8 source[12];
    ASSERT_TRUE(reader.ReadSourceSubChannelQ(0, source, &flag));
    // This image has no sub-channel data of its own, and both calls must give the same twelve
    // bytes for it.
    EXPECT_EQ(hex(source, 12), hex(q, 12));
    // A null buffer makes the call return false while the disc is open; after Close the same
    // address fails with a good buffer too.
    EXPECT_FALSE(reader.ReadSubChannelQ(0, nullptr, &flag));
    reader.Close();
    EXPECT_FALSE(reader.ReadSubChannelQ(0, q, &flag));
}

TEST_F(ReaderFixture, SingleImageClassification)
{
    struct Case {
        const char *name;
        std::vector<u8> bytes;
        bool raw;
        u32 sectors;
    };
    std::vector<u8> synced;
    append(synced, mode2_form1_sector(0, pattern(2048, 1).data()));
    append(synced, mode2_form1_sector(1, pattern(2048, 2).data()));
    // 100 bytes past the second sector are no whole sector, so the count stays 2.
    synced.resize(synced.size() + 100);
    // The file's content decides its class: plain.img is exactly three raw sectors long but has no
    // sync pattern, so it is cooked, and its 7056 bytes give 7056 / 2048 = 3 sectors with the rest
    // dropped. Files shorter than 2048 bytes still open, with a count of 0.
    const Case cases[] = {
        {"synced.bin", synced, true, 2},
        {"plain.img", std::vector<u8>(2352 * 3, 0x11), false, 3 * 2352 / 2048},
        {"tiny.iso", std::vector<u8>(11, 0), false, 0},
        {"one.iso", std::vector<u8>(1, 0), false, 0},
        {"short.iso", std::vector<u8>(2047, 0), false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / c.name, c.bytes);
        // The same reader opens one image after another with no Close between them, so the values
        // checked below must not come from the case before.
        ASSERT_TRUE(reader.Open((dir / c.name).string()));
        EXPECT_EQ(reader.GetSectorCount(), c.sectors);
        // Starts as the opposite of the expected class, so the check passes only if the call
        // writes its result.
        bool raw = !c.raw;
        ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / c.name).string(), &raw));
        EXPECT_EQ(raw, c.raw);
        std::vector<u8> buffer(2352);
        // Raw reads need a raw file: a cooked image holds no sync, header or error correction
        // bytes to return.
        EXPECT_EQ(reader.ReadRawSector(0, buffer.data()), c.raw && c.sectors > 0);
        EXPECT_EQ(reader.TrackCount(), 1u);
        EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    }
    // An empty file is refused, whereas the single byte of one.iso was enough to open.
    write_bytes(dir / "empty.bin", {});
    EXPECT_FALSE(reader.Open((dir / "empty.bin").string()));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Open((dir / "missing.bin").string()));
    fs::create_directories(dir / "folder.iso");
    EXPECT_FALSE(reader.Open((dir / "folder.iso").string()));
}

TEST_F(ReaderFixture, CueSectorSizesDecideTheFileClass)
{
    write_bytes(dir / "audio.bin", std::vector<u8>(2352 * 4, 0x22)); // no sync, still raw
    write_bytes(dir / "cooked.bin", std::vector<u8>(2048 * 4, 0x33));
    EXPECT_TRUE(open_cue("FILE audio.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", "a.cue"));
    EXPECT_EQ(reader.GetSectorCount(), 4u);
    // Read as 2048-byte sectors, the 8192 bytes give 4. Taken as raw they would give 8192 / 2352 =
    // 3, so the count shows that the sheet's sector size was used.
    EXPECT_TRUE(open_cue("FILE cooked.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n", "b.cue"));
    EXPECT_EQ(reader.GetSectorCount(), 4u);
    bool raw = true;
    EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "b.cue").string(), &raw));
    EXPECT_FALSE(raw);

    EXPECT_FALSE(open_cue("FILE audio.bin BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n", "c.cue"));
    // Both tracks lie in cooked.bin but name different sector sizes, 2048 and 2352. One file must
    // have a single sector size, so the sheet is refused.
    EXPECT_FALSE(open_cue("FILE cooked.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                          " TRACK 02 AUDIO\n  INDEX 01 00:00:02\n",
                          "d.cue"));
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "c.cue").string(), &raw));
    EXPECT_FALSE(open_cue("FILE song.wav WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", "e.cue"));
    EXPECT_FALSE(open_cue("REM nothing\n", "f.cue"));
    EXPECT_FALSE(open_cue("FILE gone.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", "g.cue"));
    // a.cue and b.cue opened earlier in this test, so this also shows that a failed Open does not
    // leave the former disc in place.
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(ReaderFixture, LayoutsPastOneHundredMinutesAreRefused)
{
    sparse_raw_file(dir / "a.bin", 10);
    // 99:59:74 is 449999 frames. With the 10 sectors of a.bin the disc would end at 450009, past
    // the 450000 frames of one hundred minutes.
    EXPECT_FALSE(open_cue("FILE a.bin BINARY\n TRACK 01 MODE2/2352\n  PREGAP 99:59:74\n  INDEX 01 00:00:00\n"));
    // 954437 minutes are 4294966500 frames, 796 short of 2 to the power 32. Kept in a signed
    // 32-bit number that would turn into -796, so the limit has to hold for such values as well.
    EXPECT_FALSE(open_cue("FILE a.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 954437:00:00\n"));
    // 99:59:00 is 449925 frames, and 449935 with the file, which still fits.
    EXPECT_TRUE(open_cue("FILE a.bin BINARY\n TRACK 01 MODE2/2352\n  PREGAP 99:59:00\n  INDEX 01 00:00:00\n"));
    EXPECT_EQ(reader.GetSectorCount(), 449925u + 10u);
}

TEST_F(ReaderFixture, StreamRecoversAfterShortRead)
{
    // 1000 bytes follow the third sector. They do not count as a sector, so address 3 is refused.
    std::vector<u8> cooked = pattern(2048 * 3 + 1000, 4);
    write_bytes(dir / "part.iso", cooked);
    ASSERT_TRUE(reader.Open((dir / "part.iso").string()));
    EXPECT_EQ(reader.GetSectorCount(), 3u);
    std::vector<u8> buffer(2048);
    EXPECT_FALSE(reader.ReadSector(3, buffer.data()));
    ASSERT_TRUE(reader.ReadSector(2, buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), cooked.begin() + 2 * 2048));
    // The file shrinks under the reader: the short read fails, later reads still work.
    fs::resize_file(dir / "part.iso", 2048 + 500);
    // Of sector 1 only 500 bytes are left in the file, though the reader still counts the three
    // sectors it found when opening.
    EXPECT_FALSE(reader.ReadSector(1, buffer.data()));
    ASSERT_TRUE(reader.ReadSector(0, buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), cooked.begin()));
}

TEST_F(ReaderFixture, OpenAgainAndCloseTwice)
{
    write_bytes(dir / "a.iso", std::vector<u8>(2048 * 4, 1));
    write_bytes(dir / "b.iso", std::vector<u8>(2048 * 6, 2));
    ASSERT_TRUE(reader.Open((dir / "a.iso").string()));
    // Opened over a.iso without a Close, so the count and the path below must belong to b.iso.
    ASSERT_TRUE(reader.Open((dir / "b.iso").string()));
    EXPECT_EQ(reader.GetSectorCount(), 6u);
    EXPECT_EQ(reader.GetBinPath(), (dir / "b.iso").string());
    reader.Close();
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    // After Close the counts fall back to zero, and a second Close changes nothing.
    EXPECT_EQ(reader.GetSectorCount(), 0u);
    EXPECT_EQ(reader.TrackCount(), 0u);
    std::vector<u8> buffer(2352);
    EXPECT_FALSE(reader.ReadSector(0, buffer.data()));
}

TEST_F(ReaderFixture, PostgapStopsWhereTheNextTrackOfTheSameFileStarts)
{
    // Track 1's postgap comes after its own data only: track 2 (frame 125) shares the file.
    std::vector<u8> file;
    // Full 2352-byte patterns, a different one for each sector, let the raw read at the end tell
    // exactly which file sector it was given.
    for (u32 i = 0; i < 300; ++i) {
        const auto sector = pattern(2352, i);
        file.insert(file.end(), sector.begin(), sector.end());
    }
    write_bytes(dir / "one.bin", file);
    ASSERT_TRUE(open_cue("FILE one.bin BINARY\n"
                         "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n"
                         "  TRACK 02 AUDIO\n    INDEX 01 00:01:50\n"
                         "  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n"));
    expect_span(reader, 0, 0, 125, 0, 0);
    expect_span(reader, 125, 125, 10, -1, 0);
    // The ten silent sectors push the rest of the file back: from here on the disc address is the
    // file sector plus 10. Track 2 starts at frame 125 (00:01:50) and ends before frame 225
    // (00:03:00), hence 100 sectors.
    expect_span(reader, 135, 135, 100, 0, 125);
    expect_span(reader, 235, 235, 75, 0, 225);
    EXPECT_EQ(reader.GetSectorCount(), 310u);
    EXPECT_EQ(reader.TrackStartLBA(2), 135u);
    EXPECT_EQ(reader.TrackPregapLBA(2), 135u);
    EXPECT_EQ(reader.TrackStartLBA(3), 235u);
    std::vector<u8> sector(2352);
    // LBA 140 is five sectors into the span that starts at 135, so it reads file sector 125 + 5 =
    // 130.
    ASSERT_TRUE(reader.ReadRawSector(140, sector.data()));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 130 * 2352));
}

TEST_F(ReaderFixture, SpecialFilesAreRefusedWithoutBlocking)
{
    // A FIFO as the image itself, as a cue sheet, and as the track file a cue names.
    make_fifo(dir / "fifo.bin");
    make_fifo(dir / "fifo.chd");
    make_fifo(dir / "fifo.cue");
    make_fifo(dir / "track.bin");
    write_text(dir / "names_fifo.cue", "FILE track.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // image is the path handed to the reader; fifo is the pipe that it could hang on. They differ
    // where the sheet is an ordinary file and the track it names is the pipe.
    struct Case {
        const char *image, *fifo;
    };
    const Case cases[] = {
        {"fifo.bin", "fifo.bin"}, {"fifo.chd", "fifo.chd"}, {"fifo.cue", "fifo.cue"}, {"names_fifo.cue", "track.bin"}};
    for (const auto &c : cases) {
        const std::string image = (dir / c.image).string();
        // opened and classified start as true, so the false values checked below must come from
        // the two calls.
        bool opened = true, classified = true, raw = false;
        // Opening a FIFO for reading normally waits until something opens it for writing, so a
        // plain open of these paths could stall the test run.
        EXPECT_TRUE(returns_without_blocking(dir / c.fifo, [&] {
            opened = reader.Open(image);
            classified = ISOReader::FirstFileIsRaw(image, &raw);
        })) << c.image;
        EXPECT_FALSE(opened) << c.image;
        EXPECT_FALSE(reader.IsOpen()) << c.image;
        EXPECT_FALSE(classified) << c.image;
    }

    // A device, a folder, and a file too large to be a disc image (sparse: no space used).
    EXPECT_FALSE(reader.Open("/dev/zero"));
    fs::create_directories(dir / "folder.bin");
    EXPECT_FALSE(reader.Open((dir / "folder.bin").string()));
    sparse_raw_file(dir / "huge.bin", 0);
    fs::resize_file(dir / "huge.bin", PS1::kMaxDiscImageBytes + 1);
    EXPECT_FALSE(reader.Open((dir / "huge.bin").string()));
    // The limit itself is allowed: one byte more was refused above, and exactly kMaxDiscImageBytes
    // opens.
    fs::resize_file(dir / "huge.bin", PS1::kMaxDiscImageBytes);
    EXPECT_TRUE(reader.Open((dir / "huge.bin").string()));
}

// Track files are read in runs of sectors once the reads go on sector after sector. Whatever the
// order, every sector must read as a read of that one sector alone would: the bytes of the file
// sector the layout puts there, zeros in silence, and a failure past the disc or for the raw
// sectors of a cooked file. The layout below, worked out from the cue sheet:
//   LBA   0- 99  a.bin  0- 99   track 1 (Mode 2 data)
//   LBA 100-149  a.bin 100-149  track 2's pregap (INDEX 00, stored in the file)
//   LBA 150-229  a.bin 150-229  track 2 (audio)
//   LBA 230-239  silence        track 3's PREGAP
//   LBA 240-309  b.bin  0- 69   track 3 (audio)
//   LBA 310-314  silence        track 3's POSTGAP
//   LBA 315-354  c.bin  0- 39   track 4 (cooked Mode 1)
class BinRunTable : public ::testing::Test {
protected:
    // 230 sectors of a.bin, 10 of silence, 70 of b.bin, 5 of silence and 40 of c.iso.
    static constexpr u32 kSectors = 355;
    fs::path dir;
    ISOReader reader;
    // The bytes as written to the three files, kept in memory as the source of the expected
    // values. They stay whole when a test cuts a file on disk.
    std::vector<u8> a, b, c;

    void SetUp() override
    {
        dir = scratch_dir();
        // The seeds never overlap: below 100 for the data track, then from 1000, 2000 and 3000. A
        // sector taken from the wrong place or the wrong file therefore comes from another seed.
        for (u32 i = 0; i < 230; ++i)
            append(a, i < 100 ? mode2_form1_sector(i, pattern(2048, i).data()) : pattern(2352, 1000 + i));
        for (u32 i = 0; i < 70; ++i)
            append(b, pattern(2352, 2000 + i));
        for (u32 i = 0; i < 40; ++i) {
            const auto user = pattern(2048, 3000 + i);
            c.insert(c.end(), user.begin(), user.end());
        }
        write_bytes(dir / "a.bin", a);
        write_bytes(dir / "b.bin", b);
        write_bytes(dir / "c.iso", c);
        write_text(dir / "disc.cue", "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 00 00:01:25\n    INDEX 01 00:02:00\n"
                                     "FILE b.bin BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:10\n"
                                     "    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
                                     "FILE c.iso BINARY\n  TRACK 04 MODE1/2048\n    INDEX 01 00:00:00\n");
        // A fatal failure in SetUp makes googletest skip the test body, so no test reads from a
        // disc that did not open as laid out above.
        ASSERT_TRUE(reader.Open((dir / "disc.cue").string()));
        ASSERT_EQ(reader.GetSectorCount(), kSectors);
    }

    // The raw sector at lba, or nothing where a raw read must fail.
    std::optional<std::vector<u8>> expected_raw(u32 lba) const
    {
        auto from = [](const std::vector<u8> &file, u32 sector) {
            return std::vector<u8>(file.begin() + (std::ptrdiff_t)sector * 2352,
                                   file.begin() + (std::ptrdiff_t)(sector + 1) * 2352);
        };
        if (lba < 230)
            return from(a, lba);
        // Both silent stretches are tested before b.bin, so the check against 310 below sees just
        // 240 to 309.
        if (lba < 240 || (lba >= 310 && lba < 315))
            return std::vector<u8>(2352, 0);
        if (lba < 310)
            return from(b, lba - 240);
        // Reached by the cooked sectors 315 to 354, which have no raw form, and by addresses past
        // the disc.
        return std::nullopt;
    }
    std::optional<std::vector<u8>> expected_user(u32 lba) const
    {
        // The cooked track has to be handled first, because expected_raw has nothing for it. lba -
        // 314 is one sector past lba - 315 and so marks the end of the copy.
        if (lba >= 315 && lba < kSectors)
            return std::vector<u8>(c.begin() + (std::ptrdiff_t)(lba - 315) * 2048,
                                   c.begin() + (std::ptrdiff_t)(lba - 314) * 2048);
        const auto raw = expected_raw(lba);
        if (!raw)
            return std::nullopt;
        // User data starts after 12 sync, 4 header and 8 subheader bytes. The same slice of 2048
        // bytes is expected from audio and silence.
        return std::vector<u8>(raw->begin() + 24, raw->begin() + 24 + 2048);
    }

    // Reads the addresses in the order given and leaves at the first wrong one. Each read gets a
    // fresh buffer of 0xEE, so bytes from the read before cannot pass for a result.
    void expect_reads(const std::vector<u32> &order, bool raw)
    {
        for (u32 lba : order) {
            std::vector<u8> got(2352, 0xEE);
            const bool ok = raw ? reader.ReadRawSector(lba, got.data()) : reader.ReadSector(lba, got.data());
            const auto want = raw ? expected_raw(lba) : expected_user(lba);
            ASSERT_EQ(ok, want.has_value()) << "lba " << lba;
            if (ok) {
                // A cooked result has 2048 bytes, so the unused tail of the buffer is cut off
                // before comparing.
                got.resize(want->size());
                ASSERT_TRUE(got == *want) << "lba " << lba;
            }
        }
    }
};

// The end is left out: lbas(0, 3) gives 0, 1, 2.
std::vector<u32> lbas(u32 from, u32 to)
{
    std::vector<u32> out;
    for (u32 lba = from; lba < to; ++lba)
        out.push_back(lba);
    return out;
}

// Keeps order and repeats, so the parts can jump back to sectors already read.
std::vector<u32> joined(std::initializer_list<std::vector<u32>> parts)
{
    std::vector<u32> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(BinRunTable, EverySectorReadsAsASingleReadWouldInAnyOrder)
{
    struct Case {
        const char *name;
        std::vector<u32> order;
    };
    // Runs double from 1 to 64 sectors: 0, then 1 to 2, 3 to 6, 7 to 14 and so on up to 63 to 126
    // and 127 to 190. The next would reach 254 and is cut at 229. The first order ends with
    // address 355, which must fail.
    const Case cases[] = {
        // Runs of 1, 2, 4 ... 64 sectors end at 0, 2, 6, 14, 30, 62, 126, 190; a.bin ends at 229.
        {"whole disc in order", lbas(0, kSectors + 1)},
        {"around each run's edges", joined({lbas(0, 3), lbas(0, 8), lbas(5, 16), {14, 15, 31}, lbas(60, 66)})},
        {"a run cut where the file ends", joined({lbas(160, 235), {229, 228}})},
        {"track edges", {99, 100, 101, 149, 150, 151, 229, 230, 239, 240, 241, 309, 310, 314, 315, 316, 354, 355}},
        {"pregap stored in the file, then back", joined({lbas(95, 155), lbas(100, 104)})},
        {"silence between runs of two files", joined({lbas(225, 245), lbas(305, 320)})},
        {"the same file sector of another file", joined({lbas(0, 11), {248, 249, 8, 250}})},
        {"back into the run held, then on", joined({lbas(10, 41), {20, 31, 62, 63, 41, 42}})},
        {"backwards", {300, 299, 298, 120, 119, 3, 2, 1, 0}},
    };
    // One reader serves the whole table, so what it holds after one order is its starting state
    // for the next.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        expect_reads(k.order, true);
        expect_reads(k.order, false);
        // Raw and cooked reads of the same sectors in turn.
        for (u32 lba : k.order) {
            // Even addresses are read raw and then cooked, odd ones the other way round, so the
            // kind of read changes within a sector but not from one sector to the next.
            expect_reads({lba}, lba % 2 == 0);
            expect_reads({lba}, lba % 2 != 0);
        }
    }
}

TEST_F(BinRunTable, FileCutShortAfterOpeningReadsUpToItsLastWholeSector)
{
    // 50 whole sectors and part of the next remain: a run that meets the end keeps what it got.
    fs::resize_file(dir / "a.bin", 50 * 2352 + 100);
    std::vector<u8> sector(2352);
    // Read in order, sectors 31 to 62 form one run of 32 that meets the new end. Sectors 31 to 49
    // must still come out right, and 50, with 100 bytes left, must fail.
    for (u32 lba = 0; lba < 70; ++lba) {
        EXPECT_EQ(reader.ReadRawSector(lba, sector.data()), lba < 50) << "lba " << lba;
        if (lba < 50) {
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), a.begin() + (std::ptrdiff_t)lba * 2352)) << lba;
        }
    }
    // b.bin was not cut, so the failed reads of a.bin must not spoil the reads of another file.
    expect_reads(lbas(240, 260), true);
}
