#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"

#include "chd_writer.h"
#include "iso_fixtures.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace disc_test;
using PS1::ISOReader;

namespace {

std::string msf(u32 f)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", f / 4500, (f / 75) % 60, f % 75);
    return b;
}

// The generated disc with a stored pregap (INDEX 00) on track 2 and a declared one (PREGAP) on
// track 3.
std::string gapped_cue()
{
    const u32 t2 = GeneratedDisc::kMode1Frames, t3 = t2 + GeneratedDisc::kAudioFrames;
    return "FILE \"disc.bin\" BINARY\n"
           "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    INDEX 00 " + msf(t2) + "\n    INDEX 01 " + msf(t2 + 30) + "\n"
           "  TRACK 03 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 " + msf(t3) + "\n";
}

std::vector<u8> hand_frames(u32 frames)
{
    std::vector<u8> logical;
    for (u32 i = 0; i < frames; ++i) {
        append(logical, mode2_form1_sector(i, pattern(2048, i).data()));
        logical.resize(logical.size() + CD_SUBCODE_SIZE);
    }
    return logical;
}

std::string track_text(int number, const char *type, u32 frames, u32 pregap = 0, const char *pgtype = "MODE1")
{
    return "TRACK:" + std::to_string(number) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

// Frames of Mode 2 Form 1 sectors in cdzs hunks of four frames under the given track texts,
// which need not describe the frames (the reader must judge the texts alone).
fs::path write_hand(const fs::path &dir, const std::string &name, const std::vector<std::string> &tracks,
                    u32 frames = 40, int parent_hunk = -1)
{
    ChdContent image;
    image.logical = hand_frames(frames);
    image.hunk_bytes = 4 * CD_FRAME_SIZE;
    image.unit_bytes = CD_FRAME_SIZE;
    image.codecs = {kCodecCdzs, 0, 0, 0};
    for (const auto &text : tracks)
        image.metadata.push_back(cht2_entry(text));
    ChdWriteOptions options;
    if (parent_hunk >= 0)
        options.parent_units[(u32)parent_hunk] = 3;
    write_bytes(dir / name, write_chd(image, options).file);
    return dir / name;
}

// The gapped cue sheet's layout: track 2 keeps its 30 pregap frames, track 3's pregap is not
// stored.
std::vector<CdTrack> gapped_tracks(const std::vector<u8> &bin)
{
    auto tracks = generated_disc_tracks(bin);
    tracks[1].pregap = 30;
    tracks[1].pgtype = "VAUDIO";
    tracks[2].pregap = 150;
    return tracks;
}

} // namespace

TEST(IsoChd, LayoutAudioAndUserDataMatchTheCueSheet)
{
    const auto dir = scratch_dir();
    const auto disc = write_generated_disc(dir);
    write_text(dir / "gapped.cue", gapped_cue());
    ASSERT_TRUE(write_checked_chd(dir / "gapped.chd", cd_content(gapped_tracks(disc.bin))));

    ISOReader chd, cue;
    ASSERT_TRUE(chd.Open((dir / "gapped.chd").string()));
    ASSERT_TRUE(cue.Open((dir / "gapped.cue").string()));
    const u32 t2 = GeneratedDisc::kMode1Frames, t3 = t2 + GeneratedDisc::kAudioFrames;
    EXPECT_EQ(chd.TrackCount(), 3u);
    // Stored (INDEX 00) pregap: inside the data; declared PREGAP: silence before it.
    EXPECT_EQ(chd.TrackPregapLBA(2), t2);
    EXPECT_EQ(chd.TrackStartLBA(2), t2 + 30);
    EXPECT_EQ(chd.TrackPregapLBA(3), t3);
    EXPECT_EQ(chd.TrackStartLBA(3), t3 + 150);
    EXPECT_TRUE(chd.TrackIsAudio(2));
    EXPECT_EQ(chd.GetSectorCount(), t3 + 150 + GeneratedDisc::kMode2Frames);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(chd.TrackStartLBA(n), cue.TrackStartLBA(n)) << n;
        EXPECT_EQ(chd.TrackPregapLBA(n), cue.TrackPregapLBA(n)) << n;
    }
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());

    // Every raw sector agrees with the cue's, audio as little-endian samples; frame 100, whose Q
    // parity is broken, neither gives (the CHD stores it as it is, its hunk's CRC holds).
    std::vector<u8> a(2352), b(2352);
    for (u32 lba = 0; lba < chd.GetSectorCount(); ++lba) {
        if (lba == 100) {
            const PS1::SectorFaultInfo broken{PS1::SectorFault::SectorEccFails, 100};
            EXPECT_FALSE(chd.ReadRawSector(lba, a.data()));
            EXPECT_TRUE(chd.LastFault() == broken);
            EXPECT_FALSE(cue.ReadRawSector(lba, b.data()));
            EXPECT_TRUE(cue.LastFault() == broken);
            continue;
        }
        ASSERT_TRUE(chd.ReadRawSector(lba, a.data())) << lba;
        ASSERT_TRUE(cue.ReadRawSector(lba, b.data())) << lba;
        ASSERT_EQ(a, b) << lba;
        u8 qa[12], qb[12];
        bool f;
        ASSERT_TRUE(chd.ReadSubChannelQ(lba, qa, &f));
        ASSERT_TRUE(cue.ReadSubChannelQ(lba, qb, &f));
        ASSERT_EQ(hex(qa, 12), hex(qb, 12)) << lba;
    }
    ASSERT_TRUE(chd.ReadRawSector(t2 + 5, a.data()));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), disc.bin.begin() + (std::ptrdiff_t)(t2 + 5) * 2352));

    // User data: MODE1_RAW at byte 16, MODE2_RAW at byte 24.
    ASSERT_TRUE(chd.ReadSector(5, a.data()));
    const auto user5 = pattern(2048, 5);
    EXPECT_TRUE(std::equal(user5.begin(), user5.end(), a.begin()));
    const u32 form1_lba = t3 + 150; // first sector of track 3, written as LBA t3
    ASSERT_TRUE(chd.ReadSector(form1_lba, a.data()));
    const auto user_t3 = pattern(2048, t3);
    EXPECT_TRUE(std::equal(user_t3.begin(), user_t3.end(), a.begin()));
    ASSERT_TRUE(chd.ReadSector(t3 + 10, a.data())); // silent pregap
    EXPECT_TRUE(std::all_of(a.begin(), a.begin() + 2048, [](u8 v) { return v == 0; }));
}

TEST(IsoChd, CookedTrackTypesDeliverTheirUserData)
{
    const auto dir = scratch_dir();
    std::vector<u8> cooked;
    for (u32 i = 0; i < 100; ++i) {
        const auto user = pattern(2048, i);
        cooked.insert(cooked.end(), user.begin(), user.end());
    }
    CdTrack track;
    track.type = "MODE1";
    track.data = cooked;
    ASSERT_TRUE(write_checked_chd(dir / "cooked.chd", cd_content({track})));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cooked.chd").string()));
    std::vector<u8> sector(2048);
    for (u32 lba : {0u, 1u, 57u, 99u}) {
        ASSERT_TRUE(r.ReadSector(lba, sector.data()));
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), cooked.begin() + (std::ptrdiff_t)lba * 2048)) << lba;
    }
}

TEST(IsoChd, MetadataRules)
{
    const auto dir = scratch_dir();
    ISOReader r;
    const auto two = write_hand(dir, "two.chd", {track_text(1, "MODE2_RAW", 20), track_text(2, "AUDIO", 20)});
    ASSERT_TRUE(r.Open(two.string()));
    EXPECT_EQ(r.TrackCount(), 2u);
    EXPECT_EQ(r.TrackStartLBA(2), 20u);
    EXPECT_EQ(r.GetSectorCount(), 40u);

    struct Case {
        const char *name;
        std::vector<std::string> tracks;
    };
    const Case refused[] = {
        {"out of sequence", {track_text(1, "MODE2_RAW", 20), track_text(3, "AUDIO", 20)}},
        {"no frames", {track_text(1, "MODE2_RAW", 0)}},
        {"unknown type", {track_text(1, "mode2_raw", 40)}},
        {"not scannable", {"TRACK:1 TYPE:MODE2_RAW"}},
        {"past 100 minutes", {track_text(1, "MODE2_RAW", 40, 449990, "MODE1")}},
        {"no track", {}},
    };
    for (const auto &c : refused) {
        const auto path = write_hand(dir, "bad.chd", c.tracks);
        EXPECT_FALSE(r.Open(path.string())) << c.name;
        EXPECT_FALSE(r.IsOpen());
    }
    // The same large pregap that still fits opens.
    const auto fits = write_hand(dir, "fits.chd", {track_text(1, "MODE2_RAW", 40, 449000, "MODE1")});
    ASSERT_TRUE(r.Open(fits.string()));
    EXPECT_EQ(r.GetSectorCount(), 449040u);
    EXPECT_EQ(r.TrackStartLBA(1), 449000u);
}

namespace {

// Forty Mode 2 Form 1 sectors in cdzl hunks of four frames; hunk 5 (LBAs 20-23) decodes in full
// and then fails its CRC: a flipped bit of its ECC bitmap leaves one sector's parity unrebuilt.
struct BrokenHunkImage {
    fs::path path;
    std::vector<u8> logical;
};

BrokenHunkImage broken_hunk_image(const fs::path &dir)
{
    CdTrack track;
    track.type = "MODE2_RAW";
    for (u32 lba = 0; lba < 40; ++lba)
        append(track.data, mode2_form1_sector(lba, pattern(2048, lba).data()));
    const ChdContent content = cd_content({track}, 4, {kCodecCdzl, 0, 0, 0});
    ChdWritten written = write_chd(content);
    EXPECT_EQ(written.hunks_by_kind[0], 10u); // every hunk stored by cdzl
    written.file.at(written.hunk_offsets.at(5)) ^= 0x01;
    BrokenHunkImage image{dir / "broken.chd", content.logical};
    write_bytes(image.path, written.file);
    return image;
}

std::vector<u8> expected_sector(u32 lba) { return mode2_form1_sector(lba, pattern(2048, lba).data()); }

// Workers run at their own pace; a test that needs hunks decoded ahead waits for them, within a
// limit.
::testing::AssertionResult workers_decoded(const ISOReader &r, u64 hunks)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.GetReadAheadStats().hunks_decoded < hunks) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << r.GetReadAheadStats().hunks_decoded << " hunks decoded ahead";
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(IsoChd, FailedHunkReadLeavesNothingCached)
{
    const auto image = broken_hunk_image(scratch_dir());
    ISOReader r;
    r.SetReadAheadThreads(0);
    ASSERT_TRUE(r.Open(image.path.string()));
    std::vector<u8> sector(2352);
    ASSERT_TRUE(r.ReadRawSector(16, sector.data())); // hunk 4 cached
    EXPECT_FALSE(r.ReadRawSector(20, sector.data())); // hunk 5 decodes, then fails its CRC
    // Neither the failed hunk nor the one cached before it answers from the buffer now.
    EXPECT_FALSE(r.ReadRawSector(21, sector.data()));
    EXPECT_FALSE(r.ReadSector(23, sector.data()));
    ASSERT_TRUE(r.ReadRawSector(17, sector.data()));
    EXPECT_EQ(sector, expected_sector(17));
    ASSERT_TRUE(r.ReadRawSector(24, sector.data()));
    EXPECT_EQ(sector, expected_sector(24));
}

TEST(IsoChd, FailedHunkDecodedAheadFailsAloneForTheReader)
{
    const auto image = broken_hunk_image(scratch_dir());
    ISOReader r;
    r.SetReadAheadThreads(4);
    ASSERT_TRUE(r.Open(image.path.string()));
    std::vector<u8> sector(2352);
    for (u32 lba = 0; lba < 40; ++lba) {
        // Hunks 0-2 in a row start the read-ahead of hunks 3-9 (the rest of the image).
        if (lba == 12) {
            ASSERT_TRUE(workers_decoded(r, 7));
        }
        const bool broken = lba / 4 == 5;
        ASSERT_EQ(r.ReadRawSector(lba, sector.data()), !broken) << lba;
        if (!broken) {
            ASSERT_EQ(sector, expected_sector(lba)) << lba;
        }
    }
    EXPECT_EQ(r.GetReadAheadStats().threads, 4u);
    EXPECT_EQ(r.GetReadAheadStats().hunks_taken, 6u); // all but the broken one
}

namespace {

// The disc of a PS1 game as a dump holds it: track 1 Mode 2 data mixing Form 1 and Form 2 (one
// sector with parity the encoder cannot rebuild, a run of empty sectors), track 2 audio with a
// stored INDEX 00 pregap and a postgap, track 3 audio after a declared PREGAP, track 4 data.
struct ContainerDisc {
    static constexpr u32 kData = 120, kStoredPregap = 30, kAudio = 60, kPostgap = 10, kSilentPregap = 150,
                         kAudio3 = 50, kData4 = 40;
    std::vector<u8> track1, track2, track3, track4;
};

ContainerDisc container_disc()
{
    ContainerDisc d;
    u32 lba = 0;
    for (; lba < ContainerDisc::kData; ++lba) {
        Sector s = lba % 5 == 4 ? mode2_form2_sector(lba, pattern(2324, lba).data())
                                : mode2_form1_sector(lba, pattern(2048, lba).data());
        if (lba == 33)
            s[0x900] ^= 0x10; // broken Q parity: stored as it is
        if (lba >= 60 && lba < 72)
            s.assign(2352, 0);
        append(d.track1, s);
    }
    for (u32 i = 0; i < ContainerDisc::kStoredPregap + ContainerDisc::kAudio; ++i)
        append(d.track2, i < ContainerDisc::kStoredPregap ? Sector(2352, 0) : audio_sector(i));
    for (u32 i = 0; i < ContainerDisc::kAudio3; ++i)
        append(d.track3, audio_sector(1000 + i));
    const u32 track4_lba = ContainerDisc::kData + ContainerDisc::kStoredPregap + ContainerDisc::kAudio +
                           ContainerDisc::kPostgap + ContainerDisc::kSilentPregap + ContainerDisc::kAudio3;
    for (u32 i = 0; i < ContainerDisc::kData4; ++i)
        append(d.track4, mode2_form1_sector(track4_lba + i, pattern(2048, 7000 + i).data()));
    return d;
}

std::vector<CdTrack> container_chd_tracks(const ContainerDisc &d)
{
    std::vector<CdTrack> tracks(4);
    tracks[0].type = tracks[3].type = "MODE2_RAW";
    tracks[1].type = tracks[2].type = "AUDIO";
    tracks[0].data = d.track1;
    tracks[1].data = d.track2;
    tracks[1].pregap = ContainerDisc::kStoredPregap;
    tracks[1].pgtype = "VAUDIO";
    tracks[1].postgap = ContainerDisc::kPostgap;
    tracks[2].data = d.track3;
    tracks[2].pregap = ContainerDisc::kSilentPregap;
    tracks[3].data = d.track4;
    return tracks;
}

// The whole disc in one .bin, and one .bin per track.
void write_container_cues(const fs::path &dir, const ContainerDisc &d)
{
    std::vector<u8> all = d.track1;
    for (const auto *t : {&d.track2, &d.track3, &d.track4})
        all.insert(all.end(), t->begin(), t->end());
    write_bytes(dir / "disc.bin", all);
    const u32 t2 = ContainerDisc::kData, t3 = t2 + ContainerDisc::kStoredPregap + ContainerDisc::kAudio,
              t4 = t3 + ContainerDisc::kAudio3;
    write_text(dir / "one.cue", "FILE \"disc.bin\" BINARY\n"
                                "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 00 " + msf(t2) + "\n    INDEX 01 " +
                                    msf(t2 + ContainerDisc::kStoredPregap) + "\n    POSTGAP " +
                                    msf(ContainerDisc::kPostgap) + "\n"
                                "  TRACK 03 AUDIO\n    PREGAP " + msf(ContainerDisc::kSilentPregap) +
                                    "\n    INDEX 01 " + msf(t3) + "\n"
                                "  TRACK 04 MODE2/2352\n    INDEX 01 " + msf(t4) + "\n");
    write_bytes(dir / "t1.bin", d.track1);
    write_bytes(dir / "t2.bin", d.track2);
    write_bytes(dir / "t3.bin", d.track3);
    write_bytes(dir / "t4.bin", d.track4);
    write_text(dir / "split.cue", "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
                                      msf(ContainerDisc::kStoredPregap) + "\n    POSTGAP " +
                                      msf(ContainerDisc::kPostgap) + "\n"
                                  "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP " +
                                      msf(ContainerDisc::kSilentPregap) + "\n    INDEX 01 00:00:00\n"
                                  "FILE \"t4.bin\" BINARY\n  TRACK 04 MODE2/2352\n    INDEX 01 00:00:00\n");
    // A cooked image holds what ReadSector gives of the data track: bytes 24-2071 of each sector.
    std::vector<u8> iso;
    for (u32 lba = 0; lba < ContainerDisc::kData; ++lba)
        iso.insert(iso.end(), d.track1.begin() + lba * 2352 + 24, d.track1.begin() + lba * 2352 + 24 + 2048);
    write_bytes(dir / "track1.iso", iso);
}

// Every sector, its user data, its Q record and the track table agree between the two readers.
::testing::AssertionResult same_disc(ISOReader &a, ISOReader &b)
{
    if (a.GetSectorCount() != b.GetSectorCount() || a.TrackCount() != b.TrackCount())
        return ::testing::AssertionFailure() << "sector or track counts differ";
    for (s32 n = 1; n <= (s32)a.TrackCount(); ++n)
        if (a.TrackStartLBA(n) != b.TrackStartLBA(n) || a.TrackPregapLBA(n) != b.TrackPregapLBA(n) ||
            a.TrackIsAudio(n) != b.TrackIsAudio(n))
            return ::testing::AssertionFailure() << "track " << n << " differs";
    std::vector<u8> x(2352), y(2352);
    for (u32 lba = 0; lba < a.GetSectorCount(); ++lba) {
        const bool raw_a = a.ReadRawSector(lba, x.data()), raw_b = b.ReadRawSector(lba, y.data());
        if (raw_a != raw_b || (raw_a && x != y) || !(a.LastFault() == b.LastFault()))
            return ::testing::AssertionFailure() << "raw sector " << lba << " differs";
        const bool user_a = a.ReadSector(lba, x.data()), user_b = b.ReadSector(lba, y.data());
        if (user_a != user_b || (user_a && !std::equal(x.begin(), x.begin() + 2048, y.begin())) ||
            !(a.LastFault() == b.LastFault()))
            return ::testing::AssertionFailure() << "user data of sector " << lba << " differs";
        u8 qa[12], qb[12];
        bool flag;
        if (!a.ReadSubChannelQ(lba, qa, &flag) || !b.ReadSubChannelQ(lba, qb, &flag) || hex(qa, 12) != hex(qb, 12))
            return ::testing::AssertionFailure() << "Q of sector " << lba << " differs";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(IsoChd, EverySectorReadsTheSameWhateverTheContainer)
{
    const auto dir = scratch_dir();
    const ContainerDisc disc = container_disc();
    write_container_cues(dir, disc);
    ISOReader one, split;
    ASSERT_TRUE(one.Open((dir / "one.cue").string()));
    ASSERT_TRUE(split.Open((dir / "split.cue").string()));
    EXPECT_EQ(one.GetSectorCount(), ContainerDisc::kData + ContainerDisc::kStoredPregap + ContainerDisc::kAudio +
                                        ContainerDisc::kPostgap + ContainerDisc::kSilentPregap +
                                        ContainerDisc::kAudio3 + ContainerDisc::kData4);
    EXPECT_TRUE(same_disc(one, split));

    // The cooked image of the data track gives the same user data.
    ISOReader iso;
    ASSERT_TRUE(iso.Open((dir / "track1.iso").string()));
    ASSERT_EQ(iso.GetSectorCount(), ContainerDisc::kData);
    std::vector<u8> x(2352), y(2352);
    for (u32 lba = 0; lba < ContainerDisc::kData; ++lba) {
        ASSERT_TRUE(iso.ReadSector(lba, x.data()));
        if (lba == 33) {
            EXPECT_FALSE(one.ReadSector(lba, y.data())) << "its broken parity is seen only in the raw sector";
            EXPECT_TRUE(one.LastFault() == (PS1::SectorFaultInfo{PS1::SectorFault::SectorEccFails, 33}));
            continue;
        }
        ASSERT_TRUE(one.ReadSector(lba, y.data()));
        ASSERT_TRUE(std::equal(x.begin(), x.begin() + 2048, y.begin())) << lba;
    }
    // Sector 33 fails alike in both track-file layouts, so same_disc above saw it.
    EXPECT_FALSE(split.ReadRawSector(33, x.data()));
    EXPECT_TRUE(split.LastFault() == (PS1::SectorFaultInfo{PS1::SectorFault::SectorEccFails, 33}));

    // The same disc as a CHD on each codec of the writer, read with and without read-ahead.
    const struct {
        const char *name;
        ChdCodecs codecs;
    } images[] = {{"defaults", kDefaultCdCodecs},         {"cdlz", {kCodecCdlz, 0, 0, 0}},
                  {"cdzl", {kCodecCdzl, 0, 0, 0}},        {"cdzs", {kCodecCdzs, 0, 0, 0}},
                  {"cdfl", {kCodecCdfl, 0, 0, 0}},        {"none", kUncompressed}};
    for (const auto &image : images) {
        const fs::path path = dir / (std::string(image.name) + ".chd");
        ASSERT_TRUE(write_checked_chd(path, cd_content(container_chd_tracks(disc), 8, image.codecs))) << image.name;
        for (unsigned threads : {0u, 4u}) {
            ISOReader chd;
            chd.SetReadAheadThreads(threads);
            ASSERT_TRUE(chd.Open(path.string())) << image.name;
            EXPECT_TRUE(same_disc(chd, one)) << image.name << " with " << threads << " read-ahead threads";
        }
    }
}

namespace {

// 400 Mode 2 Form 1 sectors in hunks of four frames: 100 hunks.
fs::path hundred_hunk_image(const fs::path &dir)
{
    CdTrack track;
    track.type = "MODE2_RAW";
    for (u32 lba = 0; lba < 400; ++lba)
        append(track.data, expected_sector(lba));
    EXPECT_TRUE(write_checked_chd(dir / "long.chd", cd_content({track}, 4, {kCodecCdzl, 0, 0, 0})));
    return dir / "long.chd";
}

::testing::AssertionResult reads_right(ISOReader &r, u32 lba)
{
    std::vector<u8> sector(2352);
    if (!r.ReadRawSector(lba, sector.data()))
        return ::testing::AssertionFailure() << "sector " << lba << " does not read";
    if (sector != expected_sector(lba))
        return ::testing::AssertionFailure() << "sector " << lba << " differs";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(IsoChdReadAhead, RandomReadsStartNoWorkersAndJumpsDropTheQueue)
{
    const auto path = hundred_hunk_image(scratch_dir());
    ISOReader r;
    r.SetReadAheadThreads(4);
    ASSERT_TRUE(r.Open(path.string()));
    // Scattered reads, each sector of a hunk in turn, and two hunks in a row: nothing ahead.
    for (u32 lba : {200u, 201u, 202u, 203u, 8u, 12u, 396u, 100u, 52u, 56u, 4u})
        ASSERT_TRUE(reads_right(r, lba));
    EXPECT_EQ(r.GetReadAheadStats().threads, 0u);
    EXPECT_EQ(r.GetReadAheadStats().hunks_decoded, 0u);

    // A sequential run starts them on its third hunk (32), which queues hunks 33-48.
    for (u32 lba = 120; lba < 200; ++lba) {
        if (lba == 132) {
            ASSERT_TRUE(workers_decoded(r, 16));
        }
        ASSERT_TRUE(reads_right(r, lba));
    }
    const auto streamed = r.GetReadAheadStats();
    EXPECT_EQ(streamed.threads, 4u);
    EXPECT_GE(streamed.hunks_taken, 16u);

    // Jumps, back and forth, and runs that cross hunks already queued or decoded.
    for (u32 lba : {20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 32u, 33u, 399u, 0u, 1u, 2u})
        ASSERT_TRUE(reads_right(r, lba));
    for (u32 lba = 300; lba < 400; ++lba)
        ASSERT_TRUE(reads_right(r, lba));
    for (u32 lba = 280; lba < 320; ++lba)
        ASSERT_TRUE(reads_right(r, lba));
    // Workers decode at most the window ahead of the reader, plus what was in hand at each jump.
    const auto after = r.GetReadAheadStats();
    EXPECT_LE(after.hunks_decoded, 100u + 16u * 4u);

    r.Close();
    EXPECT_EQ(r.GetReadAheadStats().threads, 0u);
}

TEST(IsoChdReadAhead, WorkersStopWithTheReaderWhateverTheyAreDoing)
{
    const auto path = hundred_hunk_image(scratch_dir());
    for (int round = 0; round < 20; ++round) {
        ISOReader r;
        r.SetReadAheadThreads(4);
        ASSERT_TRUE(r.Open(path.string()));
        for (u32 lba = 0; lba < 16 + (u32)round; ++lba)
            ASSERT_TRUE(reads_right(r, lba));
        // Stopped by Close, by the next Open, or by the destructor.
        if (round % 3 == 0) {
            r.Close();
        } else if (round % 3 == 1) {
            ASSERT_TRUE(r.Open(path.string()));
        }
    }

    // Switched off on an open image: the workers stop, reads go on alone.
    ISOReader r;
    r.SetReadAheadThreads(2);
    ASSERT_TRUE(r.Open(path.string()));
    for (u32 lba = 0; lba < 40; ++lba)
        ASSERT_TRUE(reads_right(r, lba));
    EXPECT_EQ(r.GetReadAheadStats().threads, 2u);
    r.SetReadAheadThreads(0);
    for (u32 lba = 40; lba < 120; ++lba)
        ASSERT_TRUE(reads_right(r, lba));
    EXPECT_EQ(r.GetReadAheadStats().threads, 0u);
}

TEST(IsoChd, RawChdWithoutWholeFramesIsRefused)
{
    const auto dir = scratch_dir();
    ASSERT_TRUE(write_checked_chd(dir / "none.chd", raw_content(pattern(65536, 5), kUncompressed)));
    chd_file *f = nullptr;
    ASSERT_EQ(chd_open((dir / "none.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    chd_close(f);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "none.chd").string()));
    // A CHD under another extension is taken for a single image.
    fs::copy_file(dir / "none.chd", dir / "none.bin");
    EXPECT_TRUE(r.Open((dir / "none.bin").string()));
}

TEST(IsoFlat, NoModsReadsTheImage)
{
    const auto dir = scratch_dir();
    ASSERT_TRUE(make_iso_set(dir));
    iso_handle *h = iso_open((dir / "disc.cue").c_str());
    ASSERT_NE(h, nullptr);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
    EXPECT_EQ(iso_track_count(h), (int)r.TrackCount());
    EXPECT_EQ(iso_sector_count(h), r.GetSectorCount());
    EXPECT_EQ(iso_cdda_track_count(h), iso_track_count(h));
    EXPECT_EQ(iso_cdda_sector_count(h), iso_sector_count(h));
    EXPECT_EQ(iso_track_start_lba(h, 1), 0u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(h, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 1), 0);

    std::vector<u8> a(2352), b(2352);
    EXPECT_EQ(iso_read_sector(h, 16, a.data(), 2048), 1);
    ASSERT_TRUE(r.ReadSector(16, b.data()));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2048, b.begin()));
    EXPECT_EQ(iso_read_sector(h, 16, a.data(), 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 16, a.data(), 2351), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 16, a.data(), 2352), 1);
    EXPECT_EQ(iso_read_cdda_sector(h, 16, b.data(), 2352), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(iso_read_sector(h, iso_sector_count(h), a.data(), 2048), 0);

    u8 q[12];
    int flag = 0;
    EXPECT_EQ(iso_read_subq(h, 0, q, 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(h, 0, q, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(h, 0, q, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(hex(q, 12), "410101000000000002002832");
    flag = 0;
    EXPECT_EQ(iso_read_cdda_subq(h, 0, q, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(hex(q, 12), "410101000000000002002832");

    const std::string bin = (dir / "disc.bin").string();
    std::vector<char> path(bin.size() + 1, 'x');
    EXPECT_EQ(iso_source_bin_path(h, path.data(), (int)bin.size()), 0);
    EXPECT_EQ(path[0], 'x'); // untouched
    EXPECT_EQ(iso_source_bin_path(h, path.data(), (int)bin.size() + 1), 1);
    EXPECT_EQ(std::string(path.data()), bin);
    EXPECT_EQ(iso_source_bin_path(h, nullptr, 100), 0);
    EXPECT_EQ(iso_source_bin_path(h, path.data(), 0), 0);
    iso_close(h);

    EXPECT_EQ(iso_open((dir / "missing.cue").c_str()), nullptr);
    EXPECT_EQ(iso_open(nullptr), nullptr);
}

TEST(IsoFlat, NullHandleAnswers)
{
    u8 buffer[2352];
    int flag = 0;
    char path[16];
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buffer, 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buffer, 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buffer, 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buffer, 12, &flag), 0);
    EXPECT_EQ(iso_read_cdda_subq(nullptr, 0, buffer, 12, &flag), 0);
    EXPECT_EQ(iso_source_bin_path(nullptr, path, sizeof path), 0);
    iso_close(nullptr);
}
