// Donor media: size and digest checks, the disc formats over the disc tests' own images (cooked
// ISO, raw Mode 2 under a cue sheet, CHD), N64 byte orders, and files inside a Mode 2 donor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "disc/psx_sha256.h"
#include "mods/mod_media.h"
#include "tests/disc/iso_fixtures.h"

namespace {

using QuillfernV4::load_mod_media;
using QuillfernV4::ModMode2Disc;
namespace fs = std::filesystem;
using Buffer = std::shared_ptr<const std::vector<u8>>;

// Digests are passed to the loader as 64 lowercase hex digits, the form the refusal cases below
// hold it to.
std::string sha256_of(const std::vector<u8> &bytes)
{
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return disc_test::hex(digest, sizeof digest);
}

// The 2,336 bytes after the sync and header of every raw sector.
std::vector<u8> mode2_sectors(const std::vector<u8> &raw)
{
    std::vector<u8> out;
    // Each pass skips 16 bytes and keeps 2,336 of 2,352. The bound checks for a whole sector, so a
    // trailing partial one is dropped.
    for (std::size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        out.insert(out.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
    return out;
}

struct Load {
    bool ok;
    std::string error;
    Buffer buffer;
};

// Runs the loader with outputs that already hold values, so a test can tell a cleared result from
// one that was never touched.
Load load(const fs::path &path, const std::string &format, u64 size, const std::string &sha)
{
    Load result;
    result.buffer = std::make_shared<const std::vector<u8>>(1, 0); // must be emptied on failure
    // A successful load must clear this text; the cooked ISO test compares it with an empty
    // string.
    result.error = "stale";
    result.ok = load_mod_media(path, format, size, sha, result.buffer, &result.error);
    return result;
}

class DonorDisc : public ::testing::Test {
public:
    // Builds the images once per suite, since they are costly to make and the tests only add files
    // beside them. Mode2Files inherits this and gets its own build. The process id keeps
    // concurrent runs in separate folders.
    static void SetUpTestSuite()
    {
        s_dir = new fs::path(fs::temp_directory_path() / ("mod-media-" + std::to_string(::getpid())));
        fs::create_directories(*s_dir);
        // The result is kept rather than asserted here, so that SetUp fails every test with a
        // clear message.
        s_ready = disc_test::make_iso_set(*s_dir);
    }
    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(*s_dir, ec);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "genisoimage or the CHD writer failed";
        iso = disc_test::read_bytes(dir() / "disc.iso");
        raw = disc_test::read_bytes(dir() / "disc.bin");
        // The cooked image holds 2,048 bytes per sector, so this count also gives the Mode 2 size,
        // sectors * 2336.
        sectors = iso.size() / 2048;
    }
    static const fs::path &dir() { return *s_dir; }

    std::vector<u8> iso, raw;
    u64 sectors = 0;
    static fs::path *s_dir;
    static bool s_ready;
};
fs::path *DonorDisc::s_dir = nullptr;
bool DonorDisc::s_ready = false;

TEST_F(DonorDisc, BadSizesAndDigestsAreRefusedBeforeTheFileIsOpened)
{
    // Well formed but matching nothing; the cases that use it must fail before any digest is
    // compared.
    const std::string good = std::string(64, 'a');
    const struct {
        std::string format;
        u64 size;
        std::string sha;
    } cases[] = {
        {"file", 10, std::string(63, 'a')},
        {"file", 10, std::string(64, 'A')},
        {"file", 10, std::string(63, 'a') + "g"},
        {"file", 0, good},
        {"file", 0x20000001u, good},
        {"psx-disc", 0x20000001u, good},
        {"n64-rom", 0x20000001u, good},
        {"psx-mode2", 1051200001u, good},
    };
    // The first three cases break the digest's length, letter case and alphabet; the rest break
    // the size. 0x20000001 is one byte over 512 MiB.
    for (const auto &c : cases) {
        // The path does not exist: a refusal that opened it would say so instead.
        const Load r = load(dir() / "absent", c.format, c.size, c.sha);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "invalid donor size or SHA-256") << c.format << " " << c.size << " " << c.sha;
        EXPECT_EQ(r.buffer, nullptr);
    }
    // The Mode 2 bound is the larger one.
    EXPECT_EQ(load(dir() / "absent", "psx-mode2", 0x20000001u, good).error, "cannot open Mode-2 donor disc");
    // The file exists and the size and digest are well formed, which leaves the format name as the
    // only reason to refuse.
    EXPECT_EQ(load(dir() / "disc.iso", "tape", 10, good).error, "unsupported donor media format");
}

TEST_F(DonorDisc, CookedIsoLoadsAsDiscButNotAsMode2)
{
    // The size is what a raw image of this disc would give, so the refusal comes from the kind of
    // image and not from a size mismatch.
    const Load mode2 = load(dir() / "disc.iso", "psx-mode2", sectors * 2336, std::string(64, '0'));
    EXPECT_FALSE(mode2.ok);
    EXPECT_EQ(mode2.error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    const Load disc = load(dir() / "disc.iso", "psx-disc", sectors * 2048, sha256_of(iso));
    ASSERT_TRUE(disc.ok) << disc.error;
    EXPECT_TRUE(*disc.buffer == iso);
    EXPECT_EQ(disc.error, "");
}

TEST_F(DonorDisc, RawImagesLoadAsBothFormats)
{
    // Taken from disc.bin alone, so the cue sheet and the CHD must yield the very same bytes.
    const std::vector<u8> expected_mode2 = mode2_sectors(raw);
    for (const char *image : {"disc.cue", "disc.bin", "disc.chd"}) {
        const Load mode2 = load(dir() / image, "psx-mode2", sectors * 2336, sha256_of(expected_mode2));
        ASSERT_TRUE(mode2.ok) << image << ": " << mode2.error;
        EXPECT_TRUE(*mode2.buffer == expected_mode2) << image;
        const Load disc = load(dir() / image, "psx-disc", sectors * 2048, sha256_of(iso));
        ASSERT_TRUE(disc.ok) << image << ": " << disc.error;
        EXPECT_TRUE(*disc.buffer == iso) << image;
    }
}

TEST_F(DonorDisc, WrongSizesAndDigestsOfDiscs)
{
    // The digest is of the cooked bytes and would not match either, so this also shows that the
    // size is compared before the digest.
    EXPECT_EQ(load(dir() / "disc.cue", "psx-mode2", (sectors - 1) * 2336, sha256_of(iso)).error,
              "Mode-2 donor data-track size does not match");
    EXPECT_EQ(load(dir() / "disc.iso", "psx-disc", (sectors + 1) * 2048, sha256_of(iso)).error,
              "donor data-track size does not match");
    EXPECT_EQ(load(dir() / "disc.iso", "psx-disc", sectors * 2048, std::string(64, 'f')).error,
              "donor SHA-256 does not match");
    EXPECT_EQ(load(dir() / "absent.iso", "psx-disc", sectors * 2048, sha256_of(iso)).error, "cannot open donor disc");
}

// A Mode 2 Form 1 sector of the image whose bytes a case changed, given the EDC and parity of its
// new bytes: the volume's content is broken, the sector itself reads.
void reseal_form1_sector(std::vector<u8> &image, u32 lba)
{
    // Offsets are within a full 2,352-byte sector: 12 sync, 4 header, 8 subheader, 2,048 data,
    // then the EDC at 2072.
    u8 *sector = &image[(std::size_t)lba * 2352];
    // The EDC covers the subheader and data, 8 + 2048 = 2056 bytes from offset 16. It must be
    // stored before the parity is rebuilt, because the parity covers it too.
    disc_test::put_le32(sector + 2072, disc_test::cd_edc(sector + 16, 2056));
    chd_cd_rebuild_ecc(sector);
}

TEST_F(DonorDisc, AudioSectorsAndBrokenVolumesAreRefused)
{
    // Sector 16 (the volume descriptor) made an audio-like sector with no data mode.
    std::vector<u8> broken = raw;
    // Byte 15 is the last of the sector header and holds the mode.
    broken[16 * 2352 + 15] = 0;
    disc_test::write_bytes(dir() / "broken.bin", broken);
    EXPECT_EQ(load(dir() / "broken.bin", "psx-disc", sectors * 2048, sha256_of(iso)).error,
              "donor volume contains a non-data sector");
    EXPECT_EQ(load(dir() / "broken.bin", "psx-mode2", sectors * 2336, sha256_of(iso)).error,
              "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    // Subheader copies that differ.
    broken = raw;
    // Byte 18 is the submode in the first subheader copy; its twin at byte 22 keeps the old value.
    // Resealing leaves that difference as the only defect.
    broken[20 * 2352 + 18] ^= 0x01;
    reseal_form1_sector(broken, 20);
    disc_test::write_bytes(dir() / "broken.bin", broken);
    EXPECT_EQ(load(dir() / "broken.bin", "psx-mode2", sectors * 2336, sha256_of(iso)).error,
              "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    // A volume space size whose byte orders disagree.
    broken = raw;
    // User data starts at 24, and the descriptor stores the volume size little-endian at 80 and
    // big-endian at 84. Flipping the lowest bit moves only the little-endian count by one sector,
    // so the Mode 2 format sees a contradiction and the cooked format sees a wrong size.
    broken[16 * 2352 + 24 + 80] ^= 0x01;
    reseal_form1_sector(broken, 16);
    disc_test::write_bytes(dir() / "broken.bin", broken);
    EXPECT_EQ(load(dir() / "broken.bin", "psx-mode2", sectors * 2336, sha256_of(iso)).error,
              "Mode-2 donor has an invalid ISO9660 volume");
    EXPECT_EQ(load(dir() / "broken.bin", "psx-disc", sectors * 2048, sha256_of(iso)).error,
              "donor data-track size does not match");
    // The same byte flipped without new checks: the sector itself does not read.
    broken = raw;
    broken[16 * 2352 + 24 + 80] ^= 0x01;
    disc_test::write_bytes(dir() / "broken.bin", broken);
    EXPECT_EQ(load(dir() / "broken.bin", "psx-disc", sectors * 2048, sha256_of(iso)).error,
              "cannot read donor volume sector");
    // A block size other than 2,048.
    broken = raw;
    // The little-endian block size sits at 128 and 129. 2,048 is stored as 00 08, so writing 04 in
    // the high byte turns it into 1,024.
    broken[16 * 2352 + 24 + 129] = 0x04;
    reseal_form1_sector(broken, 16);
    disc_test::write_bytes(dir() / "broken.bin", broken);
    EXPECT_EQ(load(dir() / "broken.bin", "psx-disc", sectors * 2048, sha256_of(iso)).error,
              "donor disc is not a 2048-byte ISO9660 volume");
}

// ---- Files and ROMs ----

class DonorFile : public ::testing::Test {
public:
    // Unlike the disc fixture, the folder is made and removed around each test, so no file carries
    // over to the next.
    DonorFile() : dir(fs::temp_directory_path() / ("mod-media-file-" + std::to_string(::getpid()))) {}
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path write(const std::string &name, const std::vector<u8> &bytes)
    {
        disc_test::write_bytes(dir / name, bytes);
        return dir / name;
    }
    fs::path dir;
};

TEST_F(DonorFile, AFileMustHaveTheDeclaredSizeAndDigest)
{
    const std::vector<u8> bytes = disc_test::pattern(1000, 3);
    const fs::path path = write("donor.bin", bytes);
    const Load ok = load(path, "file", 1000, sha256_of(bytes));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_TRUE(*ok.buffer == bytes);
    std::vector<u8> longer = bytes;
    // One extra byte with the digest of the shorter content: the size error must be the one
    // reported.
    longer.push_back(0);
    EXPECT_EQ(load(write("longer.bin", longer), "file", 1000, sha256_of(bytes)).error, "donor file size does not match");
    EXPECT_EQ(load(path, "file", 1000, std::string(64, 'e')).error, "donor SHA-256 does not match");
    const Load missing = load(dir / "missing.bin", "file", 1000, sha256_of(bytes));
    EXPECT_FALSE(missing.ok);
    // The wording comes from the operating system, so only a fragment of it is matched.
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
    EXPECT_FALSE(load(dir, "file", 1000, sha256_of(bytes)).ok); // a folder is no donor
}

TEST_F(DonorFile, N64RomsHashInBigEndianOrder)
{
    std::vector<u8> big = disc_test::pattern(4096, 11);
    // The loader tells the byte order from these four bytes. They read 80 37 12 40 in big-endian
    // order, 37 80 40 12 with pairs swapped and 40 12 37 80 with words reversed.
    const u8 header[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(header, header + 4, big.begin());
    std::vector<u8> swapped = big, little = big;
    for (std::size_t i = 0; i < big.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    for (std::size_t i = 0; i < big.size(); i += 4)
        std::reverse(little.begin() + i, little.begin() + i + 4);
    EXPECT_EQ(swapped[0], 0x37);
    EXPECT_EQ(little[0], 0x40);
    for (const auto &[name, bytes] : {std::pair{"big.z64", big}, std::pair{"swapped.v64", swapped},
                                      std::pair{"little.n64", little}}) {
        // The expected digest is that of the big-endian bytes for all three files, so the loader
        // has to reorder before it hashes and return the reordered buffer.
        const Load r = load(write(name, bytes), "n64-rom", bytes.size(), sha256_of(big));
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_TRUE(*r.buffer == big) << name;
    }
    std::vector<u8> unknown = big;
    // The digest fits the file as written, so only the unknown header can cause the refusal.
    std::fill(unknown.begin(), unknown.begin() + 4, 0);
    EXPECT_EQ(load(write("zero.rom", unknown), "n64-rom", unknown.size(), sha256_of(unknown)).error,
              "unrecognized N64 ROM byte order");
    // 66 is even but leaves 2 when divided by 4, so it cannot be split into whole words. The
    // header is no known order either, so the size is checked first.
    const std::vector<u8> odd(66, 0x80);
    EXPECT_EQ(load(write("odd.rom", odd), "n64-rom", 66, sha256_of(odd)).error, "invalid N64 ROM size");
    // 60 is a multiple of 4, so this one is refused for being too short.
    const std::vector<u8> tiny(60, 0x80);
    EXPECT_EQ(load(write("tiny.rom", tiny), "n64-rom", 60, sha256_of(tiny)).error, "invalid N64 ROM size");
}

// ---- Files inside a Mode 2 donor ----

class Mode2Files : public DonorDisc {
public:
    void SetUp() override
    {
        // A fatal failure in the base returns only from the base. The lines below then run on
        // empty vectors, which is harmless, and the test body is skipped.
        DonorDisc::SetUp();
        image = mode2_sectors(raw);
        // Built from a pointer into image, so image is filled first and must not be resized
        // afterwards.
        disc = ModMode2Disc{image.data(), image.size()};
    }
    std::vector<u8> source(const std::string &relative) { return disc_test::read_bytes(dir() / "iso_root" / relative); }
    // LBA of the root directory, from the volume descriptor.
    u32 root_lba() const
    {
        // Sector 16, past its 8-byte subheader, has the root directory record at offset 156. Bytes
        // 2 to 5 of a record are the extent's LBA, little-endian: 17 00 00 00 in hex gives 23.
        const u8 *record = image.data() + 16 * 2336 + 8 + 156;
        // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
        // int.
        return record[2] | record[3] << 8 | record[4] << 16 | u32(record[5]) << 24;
    }
    std::vector<u8> image;
    ModMode2Disc disc;
};

TEST_F(Mode2Files, NamesAreMatchedWithoutVersionAndInAnyCase)
{
    u32 lba = 0, size = 0;
    // The version suffix belongs to the name on the disc and is not accepted in a request.
    EXPECT_FALSE(disc.find("DATA/MOVIE.STR;1", lba, size));
    EXPECT_EQ(lba, 0u);
    ASSERT_TRUE(disc.find("data\\movie.str", lba, size));
    // 3 * 2048 + 100 = 6,244 bytes, so the last of four sectors is only partly used.
    EXPECT_EQ(size, 3u * 2048 + 100);
    ASSERT_TRUE(disc.find("//DATA//MOVIE.STR", lba, size));
    // In turn: no name, the root alone, a directory, dot components, a missing entry, and a file
    // used as a directory.
    for (const char *bad : {"", "/", "DATA", "DATA/./MOVIE.STR", "DATA/../SYSTEM.CNF", "NOPE", "SYSTEM.CNF/X"})
        EXPECT_FALSE(disc.find(bad, lba, size)) << bad;
}

TEST_F(Mode2Files, FilesReadBackEqualToTheSources)
{
    std::vector<u8> out;
    ASSERT_TRUE(disc.read("data/movie.str", out)); // nested, four sectors
    EXPECT_TRUE(out == source("DATA/MOVIE.STR"));
    ASSERT_TRUE(disc.read("SYSTEM.CNF", out));
    EXPECT_TRUE(out == source("SYSTEM.CNF"));
    // The last entry of a directory that spans two sectors.
    ASSERT_TRUE(disc.read("MANY/FILE079.DAT", out));
    EXPECT_TRUE(out == source("MANY/FILE079.DAT"));
    // out still holds the previous file here, so a failed read has to clear it.
    EXPECT_FALSE(disc.read("MANY", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Mode2Files, Form2SectorsAndBrokenImagesFail)
{
    std::vector<u8> out;
    u32 lba = 0, size = 0;
    ASSERT_TRUE(disc.find("DATA/MOVIE.STR", lba, size));
    std::vector<u8> patched = image;
    // In a 2,336-byte sector the submode is byte 2, and 0x20 is its Form 2 bit. The second sector
    // is changed, so the first one reads well and its bytes must not be left in out.
    patched[u64(lba + 1) * 2336 + 2] |= 0x20; // a file sector in Form 2
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_FALSE((ModMode2Disc{patched.data(), patched.size()}.read("DATA/MOVIE.STR", out)));
    EXPECT_TRUE(out.empty());
    patched = image;
    patched[u64(root_lba()) * 2336 + 2] |= 0x20; // the root directory in Form 2
    EXPECT_FALSE((ModMode2Disc{patched.data(), patched.size()}.find("SYSTEM.CNF", lba, size)));

    EXPECT_FALSE((ModMode2Disc{nullptr, image.size()}.find("SYSTEM.CNF", lba, size)));
    // One byte short, so the size is no longer a whole number of sectors.
    EXPECT_FALSE((ModMode2Disc{image.data(), image.size() - 1}.find("SYSTEM.CNF", lba, size)));
    // Sixteen sectors are numbers 0 to 15, so the volume descriptor in sector 16 is absent.
    EXPECT_FALSE((ModMode2Disc{image.data(), 16 * 2336}.find("SYSTEM.CNF", lba, size)));
    // An extent whose byte orders disagree.
    patched = image;
    ASSERT_TRUE(disc.find("SYSTEM.CNF", lba, size));
    const std::vector<u8> name = {'S', 'Y', 'S', 'T', 'E', 'M', '.', 'C', 'N', 'F'};
    u8 *root = patched.data() + u64(root_lba()) * 2336 + 8;
    // A directory record keeps its name at offset 33, so stepping back 33 bytes from the match
    // gives the record's start.
    u8 *record = std::search(root, root + 2048, name.begin(), name.end()) - 33;
    // Bytes 6 to 9 are the big-endian copy of the LBA; the little-endian copy at 2 to 5 stays as
    // it was.
    record[6] ^= 0x01;
    EXPECT_FALSE((ModMode2Disc{patched.data(), patched.size()}.find("SYSTEM.CNF", lba, size)));
    // A file whose extent runs past the image.
    patched = image;
    // Sectors count from 0, so the sector count is the first LBA outside the image.
    const u32 past = static_cast<u32>(patched.size() / 2336);
    record = std::search(patched.data() + u64(root_lba()) * 2336 + 8, patched.data() + u64(root_lba()) * 2336 + 2056,
                         name.begin(), name.end()) - 33;
    // Both copies are written so that they agree and only the range is wrong. For 0x1234, bytes 2
    // and 3 become 34 12, and bytes 8 and 9 become 12 34.
    for (int i = 0; i < 4; ++i) {
        record[2 + i] = static_cast<u8>(past >> (8 * i));
        record[9 - i] = static_cast<u8>(past >> (8 * i));
    }
    EXPECT_FALSE((ModMode2Disc{patched.data(), patched.size()}.find("SYSTEM.CNF", lba, size)));
}

} // namespace
