#include "disc/chd/chd.h"

#include "chd_fixtures.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <map>

using namespace disc_test;

namespace {

struct ChdCloser {
    void operator()(chd_file *f) const { chd_close(f); }
};
using ChdPtr = std::unique_ptr<chd_file, ChdCloser>;

ChdPtr open_chd(const fs::path &path, chd_error *err = nullptr)
{
    chd_file *f = nullptr;
    const chd_error e = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &f);
    if (err)
        *err = e;
    return ChdPtr(f);
}

chd_error open_error(const fs::path &path)
{
    chd_error err = CHDERR_NONE;
    open_chd(path, &err);
    return err;
}

struct TrackInfo {
    int number;
    std::string type;
    u32 frames;
};

std::vector<TrackInfo> read_tracks(chd_file *chd)
{
    std::vector<TrackInfo> tracks;
    for (u32 i = 0;; ++i) {
        char text[256] = {};
        u32 len = 0;
        const chd_error err =
            chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, i, text, sizeof text - 1, &len, nullptr, nullptr);
        if (err == CHDERR_METADATA_NOT_FOUND)
            break;
        EXPECT_EQ(err, CHDERR_NONE);
        if (err != CHDERR_NONE)
            break;
        TrackInfo t{};
        char type[64] = {};
        EXPECT_EQ(std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%*s FRAMES:%u", &t.number, type, &t.frames), 3);
        t.type = type;
        tracks.push_back(t);
    }
    return tracks;
}

std::vector<u8> read_all_hunks(chd_file *chd)
{
    const chd_header *h = chd_get_header(chd);
    std::vector<u8> all((std::size_t)h->hunkcount * h->hunkbytes);
    for (u32 i = 0; i < h->hunkcount; ++i)
        EXPECT_EQ(chd_read(chd, i, &all[(std::size_t)i * h->hunkbytes]), CHDERR_NONE) << "hunk " << i;
    all.resize(h->logicalbytes);
    return all;
}

// The .bin form: the first 2352 bytes of each frame of every track, audio swapped to
// little-endian, the padding frames left out.
std::vector<u8> bin_from_raw(const std::vector<u8> &raw, const std::vector<TrackInfo> &tracks)
{
    std::vector<u8> bin;
    std::size_t frame = 0;
    for (const auto &t : tracks) {
        for (u32 i = 0; i < t.frames; ++i) {
            const u8 *src = &raw[(frame + i) * CD_FRAME_SIZE];
            std::vector<u8> sector(src, src + CD_SECTOR_SIZE);
            if (t.type == "AUDIO")
                for (std::size_t k = 0; k < sector.size(); k += 2)
                    std::swap(sector[k], sector[k + 1]);
            bin.insert(bin.end(), sector.begin(), sector.end());
        }
        frame += (t.frames + 3) / 4 * 4;
    }
    return bin;
}

std::string fourcc_text(u32 tag)
{
    if (!tag)
        return "0";
    return std::string{(char)(tag >> 24), (char)(tag >> 16), (char)(tag >> 8), (char)tag};
}

} // namespace

TEST(ChdSectors, EccCheckVectorsAndCrcs)
{
    EXPECT_EQ(chd_crc16("123456789", 9), 0x29B1);
    EXPECT_EQ(cd_edc(reinterpret_cast<const u8 *>("123456789"), 9), 0x6EC2EDC4u);

    std::vector<u8> counting(2048);
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = (u8)i;
    const std::vector<u8> zeros(2048, 0);
    struct Case {
        Sector sector;
        const char *edc, *p, *q;
    };
    const Case cases[] = {
        {mode1_sector(0, zeros.data()), "c513682b", "00f700f5", "00410000"},
        {mode1_sector(16, counting.data()), "5e935192", "42132894", "46e94486"},
        {mode2_form1_sector(16, counting.data()), "e90cd059", "59ff7fd9", "13fd68aa"},
    };
    for (const auto &c : cases) {
        const std::size_t edc_at = c.sector[15] == 1 ? 2064 : 2072;
        EXPECT_EQ(hex(&c.sector[edc_at], 4), c.edc);
        EXPECT_EQ(hex(&c.sector[0x81C], 4), c.p);
        EXPECT_EQ(hex(&c.sector[0x8C8], 4), c.q);
        // Zeroing sync and parity and rebuilding gives the sector back.
        Sector stripped = c.sector;
        std::memset(stripped.data(), 0, 12);
        std::memset(&stripped[0x81C], 0, 0x930 - 0x81C);
        chd_cd_rebuild_ecc(stripped.data());
        EXPECT_EQ(stripped, c.sector);
    }
}

class ChdmanCodecs : public ::testing::TestWithParam<const char *> {};

TEST_P(ChdmanCodecs, BinAndRawOutputMatchTheSource)
{
    const auto dir = scratch_dir();
    const auto disc = write_generated_disc(dir);
    ASSERT_TRUE(make_chd(dir / "disc.cue", dir / "disc.chd", GetParam()));
    ASSERT_EQ(run("chdman extractraw -f -i " + quote(dir / "disc.chd") + " -o " + quote(dir / "disc.raw")), 0);

    chd_error err;
    auto chd = open_chd(dir / "disc.chd", &err);
    ASSERT_EQ(err, CHDERR_NONE);
    const chd_header *h = chd_get_header(chd.get());
    EXPECT_EQ(h->version, 5u);
    EXPECT_EQ(h->unitbytes, 2448u);
    EXPECT_EQ(h->hunkbytes % 2448, 0u);
    EXPECT_GE(h->hunkcount, 9u);

    const auto tracks = read_tracks(chd.get());
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].type, "MODE1_RAW");
    EXPECT_EQ(tracks[1].type, "AUDIO");
    EXPECT_EQ(tracks[2].type, "MODE2_RAW");

    const auto raw = read_all_hunks(chd.get());
    EXPECT_TRUE(raw == read_bytes(dir / "disc.raw")) << "hunks differ from chdman extractraw";
    EXPECT_TRUE(bin_from_raw(raw, tracks) == disc.bin) << "bin output differs from the source";
}

std::string codec_case_name(const ::testing::TestParamInfo<const char *> &info)
{
    static const char *const names[] = {"defaults", "none",         "cdzl",      "cdlz",
                                        "cdfl",     "hunk32frames", "hunk4frames"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdmanCodecs,
                         ::testing::Values("", "-c none", "-c cdzl", "-c cdlz", "-c cdfl",
                                           "-hs 78336", "-hs 9792 -c cdfl,cdzl"),
                         codec_case_name);

TEST(ChdMetadata, TrackEntriesByIndexThenNotFound)
{
    const auto dir = scratch_dir();
    write_generated_disc(dir);
    ASSERT_TRUE(make_chd(dir / "disc.cue", dir / "disc.chd"));
    auto chd = open_chd(dir / "disc.chd");
    ASSERT_TRUE(chd);
    const char *expected[] = {
        "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:420 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
        "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:101 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
        "TRACK:3 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:100 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
    };
    for (u32 i = 0; i < 3; ++i) {
        char text[256] = {};
        u32 len = 0, tag = 0;
        u8 flags = 0;
        ASSERT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, i, text, sizeof text, &len, &tag, &flags),
                  CHDERR_NONE);
        EXPECT_STREQ(text, expected[i]);
        EXPECT_EQ(len, std::strlen(expected[i]) + 1);
        EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
        EXPECT_EQ(flags, 1);
    }
    // A short buffer gets a prefix but the full length is reported.
    char small[8] = {};
    u32 len = 0;
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, 0, small, sizeof small, &len, nullptr, nullptr),
              CHDERR_NONE);
    EXPECT_EQ(std::string(small, 8), "TRACK:1 ");
    EXPECT_EQ(len, std::strlen(expected[0]) + 1);

    char text[256];
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, 3, text, sizeof text, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA_TAG, 0, text, sizeof text, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(chd.get(), CHD_MAKE_TAG('G', 'D', 'D', 'D'), 0, text, sizeof text, nullptr, nullptr,
                               nullptr),
              CHDERR_METADATA_NOT_FOUND);
}
