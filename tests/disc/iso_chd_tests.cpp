#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"

#include "chd_writer.h"
#include "iso_fixtures.h"

#include <cstring>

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

    // Every raw sector agrees with the cue's, audio as little-endian samples.
    std::vector<u8> a(2352), b(2352);
    for (u32 lba = 0; lba < chd.GetSectorCount(); ++lba) {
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

TEST(IsoChd, FailedHunkReadLeavesNothingCached)
{
    const auto dir = scratch_dir();
    const auto path = write_hand(dir, "parent.chd", {track_text(1, "MODE2_RAW", 40)}, 40, 5);
    ISOReader r;
    ASSERT_TRUE(r.Open(path.string()));
    std::vector<u8> sector(2352);
    ASSERT_TRUE(r.ReadRawSector(4 * 4, sector.data())); // hunk 4 cached
    EXPECT_FALSE(r.ReadRawSector(5 * 4, sector.data())); // hunk 5 needs a parent
    EXPECT_FALSE(r.ReadRawSector(5 * 4 + 1, sector.data()));
    ASSERT_TRUE(r.ReadRawSector(4 * 4 + 1, sector.data()));
    EXPECT_EQ(sector, mode2_form1_sector(17, pattern(2048, 17).data()));
    ASSERT_TRUE(r.ReadRawSector(6 * 4, sector.data()));
    EXPECT_EQ(sector, mode2_form1_sector(24, pattern(2048, 24).data()));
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
