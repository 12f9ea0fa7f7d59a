/*
 * Checks the CHD reader against images that the tests' own writer makes from generated discs. Most
 * tests build a ChdContent, write it to a scratch directory, open it through open_chd and compare
 * each hunk, track entry or error code with what went in. Sector parity, CRC and SHA-1 helpers are
 * first held to fixed check values and a plain byte-wise model, since the image tests lean on
 * them. The failure tests share a fixture that supplies a known disc, then patch header, map,
 * metadata or hunk bytes at fixed offsets and expect one particular error. The final tests cover
 * several decoders on one open file and decoding on after a damaged hunk.
 */
#include "disc/chd/chd.h"

#include "chd_fixtures.h"
#include "chd_writer.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

using namespace disc_test;

namespace {

// Lets ChdPtr close the file on every way out of a test, including a failed ASSERT. unique_ptr
// skips the deleter for a null pointer, so a failed open closes nothing.
struct ChdCloser {
    void operator()(chd_file *f) const { chd_close(f); }
};
using ChdPtr = std::unique_ptr<chd_file, ChdCloser>;

// The result is empty when the open fails, because f starts null and a failed open leaves it so.
// Pass err when the reason matters; otherwise check the pointer before use.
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
    // The returned pointer is a temporary, so a file that does open is closed again at the end of
    // this statement and can be overwritten by the next case.
    open_chd(path, &err);
    return err;
}

struct TrackInfo {
    int number;
    std::string type;
    u32 frames;
};

// Asks for entry 0, 1, 2 and so on under one tag until the reader reports that there are no more.
// A different error fails the test and also ends the loop, which would otherwise have no bound on
// a broken chain.
std::vector<TrackInfo> read_tracks(chd_file *chd)
{
    std::vector<TrackInfo> tracks;
    for (u32 i = 0;; ++i) {
        // Zero-filled and offered to the reader one byte short, so the text stays terminated for
        // sscanf even if an entry fills the buffer.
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
        // The SUBTYPE field is matched but not stored, so it does not count and a full match gives
        // 3. The width 63 leaves room for the terminator in type.
        EXPECT_EQ(std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%*s FRAMES:%u", &t.number, type, &t.frames), 3);
        t.type = type;
        tracks.push_back(t);
    }
    return tracks;
}

std::vector<u8> read_all_hunks(chd_file *chd)
{
    const chd_header *h = chd_get_header(chd);
    // Sized for whole hunks because each read fills a full hunk, even the last one, whose tail may
    // lie past the logical end. The resize after the loop cuts that tail off.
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
            // Frames lie CD_FRAME_SIZE bytes apart, but only the first CD_SECTOR_SIZE are copied,
            // which drops the subcode.
            const u8 *src = &raw[(frame + i) * CD_FRAME_SIZE];
            std::vector<u8> sector(src, src + CD_SECTOR_SIZE);
            if (t.type == "AUDIO")
                for (std::size_t k = 0; k < sector.size(); k += 2)
                    std::swap(sector[k], sector[k + 1]);
            bin.insert(bin.end(), sector.begin(), sector.end());
        }
        // Tracks are padded to a multiple of four frames in the image. The 101 audio frames take
        // up (101 + 3) / 4 * 4 = 104, so the next track begins three frames after the last audio
        // frame.
        frame += (t.frames + 3) / 4 * 4;
    }
    return bin;
}

// Spells a tag with its highest byte first. An empty codec slot becomes "0", since four NUL
// characters would be unreadable in a failure message.
std::string fourcc_text(u32 tag)
{
    if (!tag)
        return "0";
    return std::string{(char)(tag >> 24), (char)(tag >> 16), (char)(tag >> 8), (char)tag};
}

} // namespace

TEST(ChdSectors, EccCheckVectorsAndCrcs)
{
    // Both are the usual check values for the nine ASCII digits, so they pin down polynomial,
    // start value and bit order without using any code from the tests.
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
        // Mode 1 user data ends at 16 + 2048 = 2064. Mode 2 Form 1 has an 8-byte subheader before
        // the data, which moves the checksum to 2072.
        const std::size_t edc_at = c.sector[15] == 1 ? 2064 : 2072;
        EXPECT_EQ(hex(&c.sector[edc_at], 4), c.edc);
        EXPECT_EQ(hex(&c.sector[0x81C], 4), c.p);
        EXPECT_EQ(hex(&c.sector[0x8C8], 4), c.q);
        // Zeroing sync and parity and rebuilding gives the sector back.
        Sector stripped = c.sector;
        std::memset(stripped.data(), 0, 12);
        // Clears 276 bytes: 172 of P parity from 0x81C and 104 of Q parity from 0x8C8. The EDC
        // before them is left alone, as the rebuild is expected to restore only sync and parity.
        std::memset(&stripped[0x81C], 0, 0x930 - 0x81C);
        chd_cd_rebuild_ecc(stripped.data());
        EXPECT_EQ(stripped, c.sector);
    }
}

namespace {

// Sync, P and Q parity exactly as the format describes them, one byte at a time.
Sector reference_ecc(Sector s)
{
    // Tables for arithmetic in the 256-element field with polynomial 0x11D. mul2 doubles: 0x80
    // becomes 0x100 ^ 0x11D = 0x1D. div3 undoes multiplication by three, which is x ^ 2x: 1 ^ 2 =
    // 3, so div3[3] = 1. Tripling maps no two bytes to the same value, so the second loop fills
    // every entry.
    u8 mul2[256], div3[256];
    for (int i = 0; i < 256; ++i)
        mul2[i] = (u8)(((i << 1) ^ ((i & 0x80) ? 0x11D : 0)) & 0xFF);
    for (int i = 0; i < 256; ++i)
        div3[i ^ mul2[i]] = (u8)i;
    const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(s.data(), sync, 12);
    // The parity area: header, data, EDC and the P bytes, everything after sync up to Q. Offset
    // 2064 in d is therefore 0x81C in the sector.
    std::vector<u8> d(s.begin() + 12, s.begin() + 12 + 2236);
    // In Mode 2 the four header bytes count as zero for parity. Only the working copy is cleared;
    // the returned sector keeps its header.
    if (s[15] == 2)
        std::fill(d.begin(), d.begin() + 4, 0);
    // Finds the two bytes that make both the plain sum and the power-of-two weighted sum of a
    // codeword zero. For a single value 1, a = 2 and b = 1, so p0 = div3[4 ^ 1] = 3 and p1 = 3 ^ 1
    // = 2; then 1 ^ 3 ^ 2 = 0 and 4 ^ 6 ^ 2 = 0.
    auto parity = [&](auto at, int n, u8 &p0, u8 &p1) {
        u8 a = 0, b = 0;
        for (int k = 0; k < n; ++k) {
            const u8 v = d[at(k)];
            a = mul2[a ^ v];
            b ^= v;
        }
        p0 = div3[mul2[a] ^ b];
        p1 = p0 ^ b;
    };
    // P runs down 86 columns of 24 bytes, which covers the first 2064 bytes of d.
    for (int c = 0; c < 86; ++c) {
        parity([c](int k) { return c + 86 * k; }, 24, s[0x81C + c], s[0x81C + 86 + c]);
        // Q also covers the P bytes, so they must be put into the working copy before the Q loop
        // starts; otherwise Q would be computed over stale parity.
        d[2064 + c] = s[0x81C + c];
        d[2064 + 86 + c] = s[0x81C + 86 + c];
    }
    for (int q = 0; q < 52; ++q) {
        // Q follows 52 diagonals of 43 bytes, together all 2236 bytes. A step of 88 goes one row
        // down and one 16-bit word across, and odd q takes the second byte of each word. For q = 3
        // the start is 86 + 1 = 87, and at k = 25 the index wraps: (87 + 2200) % 2236 = 51.
        const int start = (q / 2) * 86 + (q % 2);
        parity([start](int k) { return (start + 88 * k) % 2236; }, 43, s[0x8C8 + q], s[0x8C8 + 52 + q]);
    }
    return s;
}

} // namespace

TEST(ChdSectors, WordWiseCrcAndParityEqualTheByteWiseDefinitions)
{
    const auto bytes = pattern(20000, 3);
    // Eight start offsets cover every alignment of a 64-bit word, and the lengths fall on, just
    // under and just over multiples of 8, where a word-wise loop hands over to its tail. The
    // longest read ends at 7 + 19576 = 19583, inside the 20000 bytes.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (u32 n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 2448u, 19584u - 8u}) {
            const u8 *p = bytes.data() + offset;
            EXPECT_EQ(chd_crc16(p, n), crc16_continue(0xFFFF, p, n)) << offset << " " << n;
        }
    // Mode 1, Mode 2 and other mode bytes, with every data and parity byte random.
    for (u32 i = 0; i < 300; ++i) {
        Sector sector = pattern(2352, 500 + i);
        // Only mode byte 2 clears the header for parity; 0 and 1 must both include it as it
        // stands.
        sector[15] = (u8)(i % 3);
        Sector rebuilt = sector;
        chd_cd_rebuild_ecc(rebuilt.data());
        ASSERT_EQ(hex(rebuilt.data(), rebuilt.size()), hex(reference_ecc(sector).data(), 2352)) << i;
    }
}

TEST(ChdWriter, Sha1CheckValues)
{
    auto digest = [](const std::string &text) {
        const Sha1Digest d = sha1(reinterpret_cast<const u8 *>(text.data()), text.size());
        return hex(d.data(), d.size());
    };
    // The lengths probe the padding. No input gives a block of padding alone, 56 bytes leave no
    // room for the marker and length in the first 64-byte block, and a million bytes fill exactly
    // 15625 blocks.
    EXPECT_EQ(digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// One codec set and hunk size to run the round trip with. codecs is in header slot order, with
// zero for an unused slot.
struct CodecCase {
    const char *name;
    ChdCodecs codecs;
    u32 frames_per_hunk;
    bool zero_hunks; // frames 48..71 (all zero) fill whole hunks
};

// googletest finds this by its argument type and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const CodecCase &c, std::ostream *os) { *os << c.name; }

class ChdCdImages : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ChdCdImages, BinAndRawOutputMatchTheSource)
{
    const CodecCase &c = GetParam();
    const auto dir = scratch_dir();
    const auto disc = write_generated_disc(dir);
    const ChdContent content = cd_content(generated_disc_tracks(disc.bin), c.frames_per_hunk, c.codecs);
    const ChdWritten written = write_chd(content);
    write_bytes(dir / "disc.chd", written.file);
    // Proves the file consistent by its own checksums first, so a later mismatch points to the
    // comparison and not to a badly written image.
    ASSERT_TRUE(chd_checksums_hold(dir / "disc.chd"));

    chd_error err;
    auto chd = open_chd(dir / "disc.chd", &err);
    ASSERT_EQ(err, CHDERR_NONE);
    const chd_header *h = chd_get_header(chd.get());
    EXPECT_EQ(h->version, 5u);
    EXPECT_EQ(h->unitbytes, 2448u);
    EXPECT_EQ(h->hunkbytes, c.frames_per_hunk * 2448);
    EXPECT_GE(h->hunkcount, 9u);
    // Compares all four slots, so unused ones must read back as zero and the order must be kept.
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(fourcc_text(h->compression[slot]), fourcc_text(c.codecs[slot])) << slot;

    // The image really exercises the codec asked for and leaves duplicate hunks unstored.
    const bool compressed = c.codecs[0] != 0;
    // Entries 0 to 3 count the hunks stored through each codec slot. One such hunk is enough here,
    // because a codec need not shrink every kind of sector.
    const auto &kinds = written.hunks_by_kind;
    if (compressed) {
        EXPECT_GT(kinds[0] + kinds[1] + kinds[2] + kinds[3], 0u);
    }
    // A repeated all-zero hunk is a reference to an earlier hunk in a compressed map and is left
    // out of the file in an uncompressed one. The equality works both ways: with 32-frame hunks,
    // frames 48..71 share their hunks with other data, so no hunk of that kind may appear.
    EXPECT_EQ(kinds[compressed ? kHunkSelf : kHunkNotStored] > 0, c.zero_hunks);

    const auto tracks = read_tracks(chd.get());
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].type, "MODE1_RAW");
    EXPECT_EQ(tracks[1].type, "AUDIO");
    EXPECT_EQ(tracks[2].type, "MODE2_RAW");

    const auto raw = read_all_hunks(chd.get());
    // 101 audio frames are padded to 104, giving 624 frames. At 32 frames a hunk that is 19.5
    // hunks, so this case also shows that the half-empty last hunk is cut to the logical size.
    EXPECT_EQ(raw.size(), (std::size_t)2448 * (420 + 104 + 100));
    EXPECT_TRUE(raw == content.logical) << "hunks differ from the data written";
    EXPECT_TRUE(bin_from_raw(raw, tracks) == disc.bin) << "bin output differs from the source";
}

// The lambda turns each name into part of the test name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdCdImages,
                         ::testing::Values(CodecCase{"defaults", kDefaultCdCodecs, 8, true},
                                           CodecCase{"none", kUncompressed, 8, true},
                                           CodecCase{"cdzl", {kCodecCdzl, 0, 0, 0}, 8, true},
                                           CodecCase{"cdlz", {kCodecCdlz, 0, 0, 0}, 8, true},
                                           CodecCase{"cdfl", {kCodecCdfl, 0, 0, 0}, 8, true},
                                           CodecCase{"cdzs", {kCodecCdzs, 0, 0, 0}, 8, true},
                                           CodecCase{"hunk32frames", kDefaultCdCodecs, 32, false},
                                           CodecCase{"hunk4frames", {kCodecCdfl, kCodecCdzl, 0, 0}, 4, true}),
                         [](const ::testing::TestParamInfo<CodecCase> &info) { return std::string(info.param.name); });

TEST(ChdMetadata, TrackEntriesByIndexThenNotFound)
{
    const auto dir = scratch_dir();
    const auto disc = write_generated_disc(dir);
    ASSERT_TRUE(write_checked_chd(dir / "disc.chd", cd_content(generated_disc_tracks(disc.bin))));
    auto chd = open_chd(dir / "disc.chd");
    ASSERT_TRUE(chd);
    // FRAMES gives the true length, 101 for audio, not the padded 104. Code that walks the image
    // must do the rounding itself, as bin_from_raw does.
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
        // The stored length includes the terminating NUL.
        EXPECT_EQ(len, std::strlen(expected[i]) + 1);
        EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
        EXPECT_EQ(flags, 1);
    }
    // A short buffer gets a prefix but the full length is reported.
    char small[8] = {};
    u32 len = 0;
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, 0, small, sizeof small, &len, nullptr, nullptr),
              CHDERR_NONE);
    // The prefix fills all eight bytes and leaves no terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(small, 8), "TRACK:1 ");
    EXPECT_EQ(len, std::strlen(expected[0]) + 1);

    char text[256];
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, 3, text, sizeof text, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    // Entries exist, but under another tag: the index counts only entries that match the tag asked
    // for.
    EXPECT_EQ(chd_get_metadata(chd.get(), CDROM_TRACK_METADATA_TAG, 0, text, sizeof text, nullptr, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(chd.get(), CHD_MAKE_TAG('G', 'D', 'D', 'D'), 0, text, sizeof text, nullptr, nullptr,
                               nullptr),
              CHDERR_METADATA_NOT_FOUND);
}

namespace {

// Mode 1, Mode 2 Form 1 and audio sectors in turn, all in one raw data track (so not swapped),
// with real subcode.
CdTrack mixed_track_with_subcode(u32 frames)
{
    CdTrack t;
    t.type = "MODE2_RAW";
    t.subtype = "RW_RAW";
    for (u32 i = 0; i < frames; ++i) {
        append(t.data, i % 3 == 0   ? mode1_sector(i, pattern(2048, i).data())
                       : i % 3 == 1 ? mode2_form1_sector(i, pattern(2048, i).data())
                                    : audio_sector(i));
        // Subcode seeds start at 1000, away from the sector seeds, so subcode put in place of
        // sector data would not match by chance in this short track.
        const auto sub = pattern(CD_SUBCODE_SIZE, 1000 + i);
        t.subcode.insert(t.subcode.end(), sub.begin(), sub.end());
    }
    return t;
}

// Reads a big-endian number, as CHD headers and entries store them: 00 00 01 2C gives 300. at()
// throws on an offset past the end, so a wrong offset ends the test instead of reading stray
// memory.
u64 be_at(const std::vector<u8> &d, std::size_t at, int bytes)
{
    u64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | d.at(at + i);
    return v;
}

// The inverse of be_at; bits above the given width are dropped. 300 in three bytes is written as
// 00 01 2C.
void put_be(std::vector<u8> &d, std::size_t at, u64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        d.at(at + i) = (u8)(value >> (8 * (bytes - 1 - i)));
}

// Gives each failure test its own generated disc and the helpers to turn it into files. The
// 8-frame hunks are relied on by tests that work out a hunk number from a frame number.
struct ChdFailures : ::testing::Test {
    fs::path dir;
    GeneratedDisc disc;
    void SetUp() override
    {
        dir = scratch_dir();
        disc = write_generated_disc(dir);
    }
    ChdContent content(const ChdCodecs &codecs = kDefaultCdCodecs) const
    {
        return cd_content(generated_disc_tracks(disc.bin), 8, codecs);
    }
    fs::path make(const std::string &name, const ChdCodecs &codecs = kDefaultCdCodecs)
    {
        // The image is read back and checked before any test damages it, so an error seen later
        // comes from the damage alone.
        EXPECT_TRUE(write_checked_chd(dir / name, content(codecs)));
        return dir / name;
    }
    fs::path copy(const fs::path &from, const std::string &name)
    {
        fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
        return dir / name;
    }
};

} // namespace

TEST(ChdHandBuilt, CdzsHunksDecodeAndParentEntriesAreRefused)
{
    const auto dir = scratch_dir();
    const ChdContent image = cd_content({mixed_track_with_subcode(40)}, 4, {kCodecCdzs, 0, 0, 0});
    ChdWriteOptions options;
    // Makes hunk 7 an entry that points into a parent image, although the header names no parent.
    // The file therefore opens, and the refusal has to come when that hunk is read.
    options.parent_units[7] = 12;
    const ChdWritten written = write_chd(image, options);
    // 40 frames at 4 a hunk make 10 hunks: nine through the codec and one parent entry.
    EXPECT_EQ(written.hunks_by_kind[0], 9u);
    EXPECT_EQ(written.hunks_by_kind[kHunkParent], 1u);
    write_bytes(dir / "hand.chd", written.file);

    chd_error err;
    auto chd = open_chd(dir / "hand.chd", &err);
    ASSERT_EQ(err, CHDERR_NONE);
    const chd_header *h = chd_get_header(chd.get());
    EXPECT_EQ(fourcc_text(h->compression[0]), "cdzs");
    ASSERT_EQ(h->hunkcount, 10u);
    std::vector<u8> hunk(h->hunkbytes);
    for (u32 i = 0; i < 10; ++i) {
        const chd_error e = chd_read(chd.get(), i, hunk.data());
        if (i == 7) {
            EXPECT_EQ(e, CHDERR_REQUIRES_PARENT);
            continue;
        }
        ASSERT_EQ(e, CHDERR_NONE) << "hunk " << i;
        EXPECT_TRUE(std::equal(hunk.begin(), hunk.end(), image.logical.begin() + (std::ptrdiff_t)i * h->hunkbytes))
            << "hunk " << i;
    }
    // Index 10 is the first past the end. This error must stay distinct from the one for a hunk
    // that exists but cannot be decoded.
    EXPECT_EQ(chd_read(chd.get(), 10, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
    EXPECT_EQ(read_tracks(chd.get()).size(), 1u);
}

TEST_F(ChdFailures, CorruptedHunkFailsAloneAndOthersStillRead)
{
    const auto good = make("disc.chd");
    const auto raw = content().logical;
    const auto bad = copy(good, "bad.chd");
    auto bytes = read_bytes(bad);
    // Header offset 40 holds the map's position as eight big-endian bytes.
    const u64 map_offset = be_at(bytes, 40, 8);
    bytes.at(map_offset / 2) ^= 0x5A; // inside the hunk data, which lies before the map
    write_bytes(bad, bytes);

    auto chd = open_chd(bad);
    ASSERT_TRUE(chd);
    const chd_header *h = chd_get_header(chd.get());
    std::vector<u8> hunk(h->hunkbytes);
    u32 failed = 0;
    for (u32 i = 0; i < h->hunkcount; ++i) {
        const chd_error e = chd_read(chd.get(), i, hunk.data());
        if (e != CHDERR_NONE) {
            EXPECT_EQ(e, CHDERR_DECOMPRESSION_ERROR) << "hunk " << i;
            ++failed;
            continue;
        }
        const std::size_t at = (std::size_t)i * h->hunkbytes;
        const std::size_t n = std::min<std::size_t>(h->hunkbytes, raw.size() - at);
        EXPECT_TRUE(std::equal(hunk.begin(), hunk.begin() + (std::ptrdiff_t)n, raw.begin() + (std::ptrdiff_t)at))
            << "hunk " << i;
    }
    // One flipped byte lies in one stored hunk, so at least that hunk must fail. The upper bound
    // leaves room for one more, such as a hunk that refers to it, and shows that the damage does
    // not spread through the decoder.
    EXPECT_GE(failed, 1u);
    EXPECT_LE(failed, 2u);
}

TEST_F(ChdFailures, TruncatedFiles)
{
    const auto compressed = copy(make("disc.chd"), "cut.chd");
    // Half the file takes the map away, as it lies behind the hunk data, so a compressed image
    // must already fail at open.
    fs::resize_file(compressed, fs::file_size(compressed) / 2);
    const chd_error err = open_error(compressed);
    EXPECT_TRUE(err == CHDERR_INVALID_FILE || err == CHDERR_READ_ERROR) << err;

    const auto plain = copy(make("plain.chd", kUncompressed), "plaincut.chd");
    // An uncompressed image still opens after the cut. 1000 bytes is less than one hunk of 8 *
    // 2448 = 19584, so exactly the last hunk is incomplete.
    fs::resize_file(plain, fs::file_size(plain) - 1000);
    auto chd = open_chd(plain);
    ASSERT_TRUE(chd);
    const chd_header *h = chd_get_header(chd.get());
    std::vector<u8> hunk(h->hunkbytes);
    EXPECT_EQ(chd_read(chd.get(), 0, hunk.data()), CHDERR_NONE);
    u32 failed = 0;
    for (u32 i = 0; i < h->hunkcount; ++i)
        if (chd_read(chd.get(), i, hunk.data()) != CHDERR_NONE)
            ++failed;
    EXPECT_EQ(failed, 1u);
}

TEST_F(ChdFailures, HeaderAndMapDamage)
{
    const auto good = make("disc.chd");
    const auto bytes = read_bytes(good);
    const u64 map_offset = be_at(bytes, 40, 8);
    // Bytes to write over the good file at offset, and the error the open must then give.
    struct Case {
        const char *name;
        u64 offset;
        std::vector<u8> value;
        chd_error expected;
    };
    // Fields patched here: header length at 8, version at 12, codec slots from 16 in steps of
    // four, map offset at 40, hunk size at 56 with unit size after it, and parent SHA-1 at 104.
    // The whole-frames case sets 4096 and 512, and 4096 % 2448 = 1648 is left over. A single
    // nonzero byte in the parent digest is enough to call for a parent.
    const Case cases[] = {
        {"magic", 0, {'X'}, CHDERR_INVALID_DATA},
        {"version 6", 12, {0, 0, 0, 6}, CHDERR_UNSUPPORTED_VERSION},
        {"header length 120", 8, {0, 0, 0, 120}, CHDERR_INVALID_DATA},
        {"unknown codec", 16, {'a', 'b', 'c', 'd'}, CHDERR_UNSUPPORTED_FORMAT},
        {"generic codec", 20, {'z', 'l', 'i', 'b'}, CHDERR_UNSUPPORTED_FORMAT},
        {"hunk size zero", 56, {0, 0, 0, 0}, CHDERR_INVALID_DATA},
        {"cd codec, hunk not whole frames", 56, {0, 0, 0x10, 0, 0, 0, 2, 0}, CHDERR_CODEC_ERROR},
        {"map crc", map_offset + 10, {(u8)(bytes[map_offset + 10] ^ 1)}, CHDERR_DECOMPRESSION_ERROR},
        {"map beyond the file", 40, {0x7F, 0, 0, 0, 0, 0, 0, 0}, CHDERR_INVALID_FILE},
        {"parent needed", 104, {1}, CHDERR_REQUIRES_PARENT},
    };
    for (const auto &c : cases) {
        const auto damaged = copy(good, "damaged.chd");
        // Each case starts from the undamaged bytes, so faults do not add up and every error has
        // one cause.
        auto data = bytes;
        std::copy(c.value.begin(), c.value.end(), data.begin() + (std::ptrdiff_t)c.offset);
        write_bytes(damaged, data);
        EXPECT_EQ(open_error(damaged), c.expected) << c.name;
    }

    write_bytes(dir / "empty.chd", {});
    EXPECT_EQ(open_error(dir / "empty.chd"), CHDERR_INVALID_FILE);
    EXPECT_EQ(open_error(dir / "missing.chd"), CHDERR_FILE_NOT_FOUND);
    chd_file *f = nullptr;
    EXPECT_EQ(chd_open(good.c_str(), 2, nullptr, &f), CHDERR_INVALID_PARAMETER);
    EXPECT_EQ(chd_open(nullptr, CHD_OPEN_READ, nullptr, &f), CHDERR_INVALID_PARAMETER);
    auto parent = open_chd(good);
    ASSERT_TRUE(parent);
    // A parent handle is refused as a parameter, even when it is a good open file.
    EXPECT_EQ(chd_open(good.c_str(), CHD_OPEN_READ, parent.get(), &f), CHDERR_INVALID_PARAMETER);
    // None of the three refused calls may have set the output pointer; open_chd depends on this to
    // return an empty ChdPtr.
    EXPECT_EQ(f, nullptr);
}

TEST_F(ChdFailures, BrokenMetadataChainIsNotMissingMetadata)
{
    const auto good = make("disc.chd");
    const auto bytes = read_bytes(good);
    // Header offset 48 gives the first metadata entry. Within an entry the 3-byte length is at 5
    // and the 8-byte link to the next entry at 8.
    const u64 meta = be_at(bytes, 48, 8);
    char text[256];
    auto get = [&](const fs::path &p, u32 index) {
        auto chd = open_chd(p);
        // Recorded as a failure of its own, because the fallback value below equals an error that
        // some callers expect.
        EXPECT_TRUE(chd);
        return chd ? chd_get_metadata(chd.get(), CDROM_TRACK_METADATA2_TAG, index, text, sizeof text, nullptr,
                                      nullptr, nullptr)
                   : CHDERR_INVALID_FILE;
    };

    auto outside = bytes;
    // The link of entry 0 leads past the end of the file. Entry 0 is found before the link is
    // followed and still reads; index 1 has to follow it.
    put_be(outside, meta + 8, bytes.size() + 100, 8);
    write_bytes(dir / "outside.chd", outside);
    EXPECT_EQ(get(dir / "outside.chd", 0), CHDERR_NONE);
    EXPECT_EQ(get(dir / "outside.chd", 1), CHDERR_INVALID_FILE);

    auto loop = bytes;
    // Entry 0 links to itself. Its tag matches on every pass, so a reader that only counted
    // matches would return it as index 3; the loop has to be noticed instead.
    put_be(loop, meta + 8, meta, 8);
    write_bytes(dir / "loop.chd", loop);
    EXPECT_EQ(get(dir / "loop.chd", 3), CHDERR_INVALID_DATA);

    auto long_entry = bytes;
    // Claims 16777215 bytes of data, far more than this file of about a megabyte holds.
    put_be(long_entry, meta + 5, 0xFFFFFF, 3);
    write_bytes(dir / "long.chd", long_entry);
    EXPECT_EQ(get(dir / "long.chd", 0), CHDERR_INVALID_FILE);
}

TEST_F(ChdFailures, ChildImagesAreRefused)
{
    const auto parent_content = content();
    const auto parent = make("parent.chd");
    auto disc2 = disc.bin;
    // One byte in frame 10 and one in frame 300, both in the Mode 1 track, change hunks 10 / 8 = 1
    // and 300 / 8 = 37.
    disc2[2352 * 10 + 100] ^= 0xFF;
    disc2[2352 * 300 + 7] ^= 0xFF;
    const auto child_content = cd_content(generated_disc_tracks(disc2));
    ChdWriteOptions options;
    // Only a pointer is kept, so parent_content must live until write_chd returns.
    options.parent = &parent_content;
    const ChdWritten child = write_chd(child_content, options);
    write_bytes(dir / "child.chd", child.file);

    // The child names its parent by the parent's combined SHA-1 and takes all but the two changed
    // hunks from it.
    const auto parent_bytes = read_bytes(parent);
    // Bytes 84..103 of a header are the file's own combined SHA-1, bytes 104..123 that of its
    // parent.
    EXPECT_EQ(hex(&child.file[104], 20), hex(&parent_bytes[84], 20));
    EXPECT_EQ(open_error(dir / "child.chd"), CHDERR_REQUIRES_PARENT);
    EXPECT_GT(child.hunks_by_kind[kHunkParent], 0u);

    // With the parent link cut from the header the file opens; every hunk that comes from the
    // parent is still refused and the child's own hunks decode.
    auto unlinked = child.file;
    // An all-zero parent digest means that no parent is needed, which gets past the check at open
    // and leaves the per-hunk refusal to be tested.
    std::fill(unlinked.begin() + 104, unlinked.begin() + 124, 0);
    write_bytes(dir / "unlinked.chd", unlinked);
    auto chd = open_chd(dir / "unlinked.chd");
    ASSERT_TRUE(chd);
    const chd_header *h = chd_get_header(chd.get());
    std::vector<u8> hunk(h->hunkbytes);
    const u32 own[] = {10 / 8, 300 / 8};
    for (u32 i = 0; i < h->hunkcount; ++i) {
        const bool is_own = i == own[0] || i == own[1];
        const chd_error e = chd_read(chd.get(), i, hunk.data());
        if (!is_own) {
            EXPECT_EQ(e, CHDERR_REQUIRES_PARENT) << "hunk " << i;
            continue;
        }
        ASSERT_EQ(e, CHDERR_NONE) << "hunk " << i;
        EXPECT_TRUE(std::equal(hunk.begin(), hunk.end(),
                               child_content.logical.begin() + (std::ptrdiff_t)i * h->hunkbytes))
            << "hunk " << i;
    }
}

TEST_F(ChdFailures, RawImagesWithGenericCodecsAreRefused)
{
    std::vector<u8> counting(262144);
    // The data repeats every 251 bytes while a hunk has 4096, so each hunk starts 80 further into
    // the cycle. As 251 is prime, none of the 64 hunks equals another, and all of them go through
    // the codec instead of becoming references.
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = (u8)(i % 251);
    const ChdWritten zlib = write_chd(raw_content(counting, {kCodecZlib, 0, 0, 0}));
    EXPECT_EQ(zlib.hunks_by_kind[0], 64u);
    write_bytes(dir / "zlib.chd", zlib.file);
    EXPECT_EQ(open_error(dir / "zlib.chd"), CHDERR_UNSUPPORTED_FORMAT);

    const auto raw = pattern(262144, 5);

    ASSERT_TRUE(write_checked_chd(dir / "none.chd", raw_content(raw, kUncompressed)));
    auto chd = open_chd(dir / "none.chd");
    ASSERT_TRUE(chd);
    const chd_header *h = chd_get_header(chd.get());
    EXPECT_EQ(h->hunkbytes, 4096u);
    // 4096 is no multiple of a CD frame, so the whole-frames rule must apply to CD codecs only and
    // not to uncompressed images.
    EXPECT_NE(h->hunkbytes % CD_FRAME_SIZE, 0u);
    EXPECT_EQ(read_all_hunks(chd.get()), raw);
}

TEST_F(ChdFailures, SelfEntriesAtOrPastTheHunkCountAreRefused)
{
    const ChdContent image = content({kCodecCdzl, 0, 0, 0});
    const u32 hunks = (u32)(image.logical.size() / image.hunk_bytes);
    ChdWriteOptions options;
    options.self_hunks[3] = hunks;        // one past the last hunk
    options.self_hunks[4] = 0xFFFFFFFFu;  // far past it
    options.self_hunks[5] = 2;            // an ordinary earlier hunk
    // Written without the usual read-back check, since hunks 3 and 4 are meant to be unreadable.
    write_bytes(dir / "self.chd", write_chd(image, options).file);
    auto chd = open_chd(dir / "self.chd");
    // Bad references do not stop the open; they are refused when the hunk is read.
    ASSERT_TRUE(chd);
    ASSERT_EQ(chd_get_header(chd.get())->hunkcount, hunks);
    std::vector<u8> hunk(image.hunk_bytes);
    EXPECT_EQ(chd_read(chd.get(), 3, hunk.data()), CHDERR_DECOMPRESSION_ERROR);
    EXPECT_EQ(chd_read(chd.get(), 4, hunk.data()), CHDERR_DECOMPRESSION_ERROR);
    ASSERT_EQ(chd_read(chd.get(), 5, hunk.data()), CHDERR_NONE);
    // Hunk 5 now returns the data of hunk 2, which shows that the limit does not reject valid
    // references. Hunk 6 then shows that ordinary hunks still read after the refusals.
    EXPECT_TRUE(std::equal(hunk.begin(), hunk.end(), image.logical.begin() + 2 * image.hunk_bytes));
    ASSERT_EQ(chd_read(chd.get(), 6, hunk.data()), CHDERR_NONE);
    EXPECT_TRUE(std::equal(hunk.begin(), hunk.end(), image.logical.begin() + 6 * image.hunk_bytes));
}

TEST_F(ChdFailures, DecodersOfTheirOwnReadHunksOnManyThreadsAtOnce)
{
    const ChdContent image = content();
    write_bytes(dir / "disc.chd", write_chd(image).file);
    auto chd = open_chd(dir / "disc.chd");
    ASSERT_TRUE(chd);
    const chd_header h = *chd_get_header(chd.get());
    // Each thread walks every hunk from its own starting point, so all of them decode the same
    // hunks at about the same time; the file's own decoder runs alongside on this thread.
    constexpr u32 kThreads = 4;
    // One buffer and one failure count per walker, the extra one for this thread. Both vectors are
    // sized before any thread starts and each walker touches only its own index, so no lock is
    // needed.
    std::vector<std::vector<u8>> decoded(kThreads + 1, std::vector<u8>((std::size_t)h.hunkcount * h.hunkbytes));
    std::vector<int> failures(kThreads + 1, 0);
    auto walk = [&](u32 t, chd_decoder *decoder) {
        for (u32 i = 0; i < h.hunkcount; ++i) {
            // Walkers start 7 hunks apart, at 0, 7, 14, 21 and 28. The modulo wraps them round, so
            // each still visits every hunk once.
            const u32 hunk = (i + t * 7) % h.hunkcount;
            u8 *out = &decoded[t][(std::size_t)hunk * h.hunkbytes];
            // A null decoder selects chd_read and the file's own decoder. Only one walker may do
            // that, as the decoder's state would otherwise be shared between threads.
            failures[t] += (decoder ? chd_read_with(chd.get(), decoder, hunk, out) : chd_read(chd.get(), hunk, out)) !=
                           CHDERR_NONE;
        }
    };
    std::vector<chd_decoder *> decoders;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < kThreads; ++t) {
        decoders.push_back(chd_decoder_create(chd.get()));
        ASSERT_NE(decoders.back(), nullptr);
        threads.emplace_back(walk, t, decoders.back());
    }
    walk(kThreads, nullptr);
    // All threads must end before the decoders are destroyed and before the buffers are resized
    // and compared.
    for (auto &thread : threads)
        thread.join();
    for (chd_decoder *decoder : decoders)
        chd_decoder_destroy(decoder);
    for (u32 t = 0; t <= kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        decoded[t].resize(image.logical.size());
        EXPECT_TRUE(decoded[t] == image.logical) << t;
    }
    std::vector<u8> hunk(h.hunkbytes);
    // chd_read_with does not fall back to the file's own decoder when given none.
    EXPECT_EQ(chd_read_with(chd.get(), nullptr, 0, hunk.data()), CHDERR_INVALID_PARAMETER);
    EXPECT_EQ(chd_decoder_create(nullptr), nullptr);
}

// A decoder keeps its codec state from hunk to hunk: a hunk whose compressed bytes are damaged
// part-way through leaves that state broken, and the next hunk of the same codec, decoded by the
// same decoder straight after, must still come out whole.
TEST_F(ChdFailures, EachCodecDecodesOnAfterADamagedHunk)
{
    struct Case {
        const char *name;
        u32 codec;
        u32 damaged; // a hunk the codec stores: Mode 1 data for the sector codecs, audio for FLAC
    };
    // Hunk 5 holds frames 40..47, Mode 1 data just before the zero frames. Hunk 56 holds frames
    // 448..455, inside the audio track of frames 420..520.
    for (const Case &c : {Case{"cdlz", kCodecCdlz, 5}, Case{"cdzl", kCodecCdzl, 5}, Case{"cdzs", kCodecCdzs, 5},
                          Case{"cdfl", kCodecCdfl, 56}}) {
        SCOPED_TRACE(c.name);
        const ChdContent image = content({c.codec, 0, 0, 0});
        const ChdWritten written = write_chd(image);
        std::vector<u8> bytes = written.file;
        const u64 at = written.hunk_offsets.at(c.damaged), next = written.hunk_offsets.at(c.damaged + 1);
        // Guarantees room for the damage. With at least 201 bytes the middle is at 100, and 64
        // more end at 164, still inside this hunk and clear of the next.
        ASSERT_GT(next, at + 200);
        ASSERT_LT(next - at, (u64)image.hunk_bytes) << "the hunk is stored raw, not by the codec";
        // The first half stays intact, so the decoder starts normally and meets the bad bytes only
        // once it has built up state.
        for (u64 i = at + (next - at) / 2; i < at + (next - at) / 2 + 64; ++i)
            bytes.at(i) = (u8)(0xA5 ^ i);
        write_bytes(dir / "damaged.chd", bytes);

        auto chd = open_chd(dir / "damaged.chd");
        ASSERT_TRUE(chd);
        const u32 hunk_bytes = chd_get_header(chd.get())->hunkbytes;
        std::vector<u8> hunk(hunk_bytes);
        for (u32 i = 0; i < chd_get_header(chd.get())->hunkcount; ++i) {
            // Hunks are read in order through the file's one decoder, so the hunk after the
            // damaged one meets whatever state the failure left behind.
            const chd_error e = chd_read(chd.get(), i, hunk.data());
            if (i == c.damaged) {
                EXPECT_EQ(e, CHDERR_DECOMPRESSION_ERROR);
                continue;
            }
            ASSERT_EQ(e, CHDERR_NONE) << "hunk " << i;
            const std::size_t from = (std::size_t)i * hunk_bytes;
            const std::size_t n = std::min<std::size_t>(hunk_bytes, image.logical.size() - from);
            EXPECT_TRUE(std::equal(hunk.begin(), hunk.begin() + (std::ptrdiff_t)n,
                                   image.logical.begin() + (std::ptrdiff_t)from))
                << "hunk " << i;
        }
    }
}
