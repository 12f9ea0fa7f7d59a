// The replay identity and the disc digest with its cache: cue sheets and their tracks, single
// images, the cache file's lines, hits, misses and cancels, the identity's texts and refusals. The
// golden digests are composed here from the rule (the sheet's hash in hexadecimal, then a newline
// and each track's hash) over SHA-256s of the test's own bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "disc/psx_sha256.h"
#include "states/disc_digest_cache.h"
#include "states/replay_identity.h"

namespace fs = std::filesystem;

namespace {

// Truncating lets a test write the same path again and leave nothing of the old contents. Binary
// mode keeps "\r\n" as it is. The stream closes on return, so a set_mtime that follows is not
// undone by a late flush.
void write(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text still
// fails.
std::string read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The high half of a byte comes first and the letters are lower case: 0x0A becomes "0a".
std::string hex(const u8 *bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string sha_hex(const std::string &bytes)
{
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return hex(d, 32);
}

std::string digest_hex(const u8 digest[32]) { return hex(digest, 32); }

// The cue digest by its rule.
std::string cue_rule(const std::string &sheet, const std::vector<std::string> &tracks)
{
    // The outer hash runs over hexadecimal text, not raw digests, and there is no newline at the
    // end. Two tracks give 64 + 65 + 65 = 194 characters to hash.
    std::string text = sha_hex(sheet);
    for (const std::string &t : tracks) text += "\n" + sha_hex(t);
    return sha_hex(text);
}

void set_mtime(const fs::path &path, long long seconds)
{
    // The first entry is the access time and the second the modification time. Zero nanoseconds
    // leave whole seconds, the unit in which line_for writes the time.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DiscDigest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::current_path() / "digest";
        // A run that was stopped midway may have left the folder behind, and an old cache file in
        // it would turn an expected miss into a hit.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The cache path, the cancel flag and the counters belong to the process, not to the
        // fixture, so they are reset before each test. TearDown also removes the piece hook, which
        // would otherwise run in later tests.
        disc_digest_cache_set_path(nullptr);
        disc_digest_cache_cancel(0);
        disc_digest_cache_counters_reset();
    }
    void TearDown() override
    {
        disc_digest_cache_set_path(nullptr);
        disc_digest_cache_cancel(0);
        disc_digest_cache_set_piece_hook(nullptr);
        fs::remove_all(dir);
    }

    // (error or "", kind, digest hex)
    std::tuple<std::string, u32, std::string> digest_of(const fs::path &path, int use_cache = 0)
    {
        u32 kind = 0;
        u8 digest[32] = {};
        // Null means success and any other result is the error text. The digest is handed on only
        // after success, so no test compares bytes from a failed call.
        const char *error = disc_digest_of(path.c_str(), &kind, digest, use_cache);
        return {error ? error : "", kind, error ? "" : digest_hex(digest)};
    }
};

// ---- Cue sheets ----

TEST_F(DiscDigest, ACueSheetHashesItsOwnBytesAndEachBinaryTrackBesideIt)
{
    // The second track is 3 MiB plus four bytes, so its length is no multiple of 1 MiB and its
    // last bytes must be hashed too.
    const std::string t1 = "first track bytes", t2 = std::string(3 << 20, 'x') + "tail";
    write(dir / "t1.bin", t1);
    write(dir / "t 2.bin", t2);
    for (const char *name : {"game.cue", "GAME.CUE", "Game.Cue"}) {
        SCOPED_TRACE(name);
        // One sheet covers the accepted variations: both line endings, a tab before the keyword,
        // lower-case keywords, doubled and trailing blanks, and a space inside a name. The TRACK
        // line adds nothing to the list of tracks.
        const std::string sheet = "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n\tfile  \"t 2.bin\"  binary  \n";
        write(dir / name, sheet);
        const auto [error, kind, digest] = digest_of(dir / name);
        EXPECT_EQ(error, "");
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(digest, cue_rule(sheet, {t1, t2}));
    }
}

TEST_F(DiscDigest, TracksAreFoundBesideTheSheetAfterItsLastSlashOrBackslash)
{
    fs::create_directories(dir / "sub");
    // On a POSIX system a backslash is an ordinary character in a name, so this is one file in
    // "sub". The sheet's path is cut after "a\", and adding "t.bin" gives this very file. A cut at
    // the last slash alone would look for "sub/t.bin", which does not exist.
    write(dir / "sub" / "a\\t.bin", "backslash folder track");
    const std::string sheet = "FILE \"t.bin\" BINARY\n";
    write(dir / "sub" / "a\\s.cue", sheet);
    const auto [error, kind, digest] = digest_of(dir / "sub" / "a\\s.cue");
    EXPECT_EQ(error, "");
    EXPECT_EQ(digest, cue_rule(sheet, {"backslash folder track"}));
}

TEST_F(DiscDigest, AFilenameLineIsIgnoredAndABomParsesTheSameWithItsOwnRawHash)
{
    write(dir / "t.bin", "track");
    // Both decoys begin with the letters FILE but are other words. Taken as FILE lines they would
    // be refused for their WAVE type, so an empty error shows that the whole word is compared.
    const std::string sheet = "FILENAME \"nothing.wav\" WAVE\nFILE_X \"no\" WAVE\nFILE \"t.bin\" BINARY\n";
    write(dir / "plain.cue", sheet);
    // The three bytes of the mark are skipped for parsing but stay in the sheet's hash, so the two
    // digests differ although the tracks are the same.
    write(dir / "bom.cue", "\xEF\xBB\xBF" + sheet);
    const auto [plain_error, plain_kind, plain] = digest_of(dir / "plain.cue");
    const auto [bom_error, bom_kind, bom] = digest_of(dir / "bom.cue");
    EXPECT_EQ(plain_error, "");
    EXPECT_EQ(bom_error, "");
    EXPECT_EQ(plain, cue_rule(sheet, {"track"}));
    EXPECT_EQ(bom, cue_rule("\xEF\xBB\xBF" + sheet, {"track"}));
    EXPECT_NE(plain, bom);
}

TEST_F(DiscDigest, MalformedFileLinesAndMissingPiecesEachHaveTheirText)
{
    write(dir / "t.bin", "track");
    // Each of the first eight sheets breaks the form in one place: the type, the quotes, an empty
    // name, a word too many, a missing blank on either side of the name, an open quote, or nothing
    // after the keyword. FILE directly followed by a quote is refused, not skipped as FILENAME is.
    // A well-formed line gets as far as opening its track.
    const struct {
        const char *sheet;
        const char *error;
    } cases[] = {
        {"FILE \"t.bin\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE t.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"\" BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"t.bin\" BINARY extra\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"t.bin\"BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE\"t.bin\" BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"t.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE\n", "cue FILE line is not a quoted BINARY track"},
        {"REM nothing\nTRACK 01 AUDIO\n", "cue sheet has no tracks"},
        {"", "cue sheet has no tracks"},
        {"FILE \"missing.bin\" BINARY\n", "cannot read a cue track"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sheet);
        write(dir / "s.cue", c.sheet);
        EXPECT_EQ(std::get<0>(digest_of(dir / "s.cue")), c.error);
    }
    // A sheet that does not exist gets the text of a missing image, not the one for an unreadable
    // cue sheet.
    EXPECT_EQ(std::get<0>(digest_of(dir / "none.cue")), "cannot read the disc image");
    u32 kind = 0;
    u8 digest[32];
    EXPECT_STREQ(disc_digest_of("", &kind, digest, 0), "no disc is mounted");
    EXPECT_STREQ(disc_digest_of(nullptr, &kind, digest, 0), "no disc is mounted");
}

TEST_F(DiscDigest, ATrackPathOf4096CharactersIsTooLong)
{
    const std::string folder = (dir / "s.cue").parent_path().string() + "/";
    // The limit applies to folder and name together. With a folder of 40 characters, room is
    // 4,056: that many letters make a path of 4,096, which is refused for its length. One letter
    // fewer makes 4,095, which passes the length check and then fails because no such file exists.
    const size_t room = 4096 - folder.size();
    write(dir / "s.cue", "FILE \"" + std::string(room, 'n') + "\" BINARY\n");
    EXPECT_EQ(std::get<0>(digest_of(dir / "s.cue")), "cue track path too long");
    write(dir / "s.cue", "FILE \"" + std::string(room - 1, 'n') + "\" BINARY\n");
    EXPECT_EQ(std::get<0>(digest_of(dir / "s.cue")), "cannot read a cue track") << "4,095 characters are allowed";
}

TEST_F(DiscDigest, ASheetAbove1MiBCannotBeRead)
{
    write(dir / "t.bin", "track");
    std::string sheet = "FILE \"t.bin\" BINARY\n";
    // The five bytes taken off are "REM " and the newline. The FILE line has 20 bytes, so
    // 1,048,551 letters fill the sheet to exactly 1 MiB, the largest size accepted. The single
    // byte added below goes past it.
    sheet += "REM " + std::string((1u << 20) - sheet.size() - 5, 'p') + "\n";
    ASSERT_EQ(sheet.size(), 1u << 20);
    write(dir / "s.cue", sheet);
    EXPECT_EQ(std::get<0>(digest_of(dir / "s.cue")), "");
    write(dir / "s.cue", sheet + "R");
    EXPECT_EQ(std::get<0>(digest_of(dir / "s.cue")), "cannot read the cue sheet");
}

TEST_F(DiscDigest, AnyOtherImageIsKindTwoItsOwnSha256)
{
    const std::string bytes = "abc";
    write(dir / "game.iso", bytes);
    const auto [error, kind, digest] = digest_of(dir / "game.iso");
    EXPECT_EQ(error, "");
    EXPECT_EQ(kind, 2u);
    // This is the standard SHA-256 test value for "abc". As a literal it does not depend on
    // psx_sha256_compute, which the other expected digests are made with.
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- The cache ----

class DigestCache : public DiscDigest {
protected:
    fs::path cache;
    fs::path image;
    std::string bytes;

    void SetUp() override
    {
        // The base goes first: it creates the folder and clears the cache path, which would undo
        // the path set at the end here.
        DiscDigest::SetUp();
        cache = dir / DISC_DIGEST_CACHE_FILE_NAME;
        image = dir / "game.bin";
        bytes = std::string(200 * 1024, 'a');
        // The i * 7 part repeats every 256 bytes; adding i / 4096 makes each of the 50 pages of 4
        // KiB differ from the others, so hashing the wrong part of the image changes the result.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
        write(image, bytes);
        set_mtime(image, 1700000000);
        disc_digest_cache_set_path(cache.c_str());
    }

    std::string fingerprint_rule(const std::string &b) const
    {
        // Above 64 KiB the fingerprint covers the first and the last 64 KiB. In the 204,800-byte
        // image, bytes 65,536 to 139,263 are left out. Between 64 and 128 KiB the two ranges
        // overlap and the shared bytes count twice. Sixteen hexadecimal digits are the first eight
        // bytes of the hash.
        const std::string covered = b.size() > 65536 ? b.substr(0, 65536) + b.substr(b.size() - 65536) : b;
        return sha_hex(covered).substr(0, 16);
    }
    std::string line_for(const std::string &b, long long mtime) const
    {
        // The fields are size, modification time, fingerprint, full digest and path, separated by
        // tabs. A lookup must match all of them but the digest, which is its answer.
        return std::to_string(b.size()) + "\t" + std::to_string(mtime) + "\t" + fingerprint_rule(b) + "\t" + sha_hex(b) +
               "\t" + image.string() + "\n";
    }
    std::string cached() const
    {
        u8 out[32] = {};
        // "failed" can never equal a digest of 64 hexadecimal digits, so one comparison checks
        // both success and value.
        return disc_digest_cache_sha256(image.c_str(), out) ? digest_hex(out) : "failed";
    }
};

TEST_F(DigestCache, AMissHashesTheFileAndAppendsItsLine)
{
    // No cache file exists yet, so this first miss also creates it.
    EXPECT_EQ(cached(), sha_hex(bytes));
    EXPECT_EQ(read(cache), line_for(bytes, 1700000000));
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.full_hashes, 1u);
    EXPECT_EQ(c.lines_appended, 1u);
}

TEST_F(DigestCache, ASecondLookupIsAHitOfOneStatAndTwo64KiBReads)
{
    ASSERT_EQ(cached(), sha_hex(bytes));
    // The first lookup only puts the line in place. Clearing the counters here leaves the costs of
    // the hit alone to be counted.
    disc_digest_cache_counters_reset();
    EXPECT_EQ(cached(), sha_hex(bytes));
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.stats, 1u);
    EXPECT_EQ(c.fingerprint_reads, 2u);
    EXPECT_EQ(c.full_hashes, 0u);
    EXPECT_EQ(c.pieces, 0u);
    EXPECT_EQ(read(cache), line_for(bytes, 1700000000)) << "a hit appends nothing";

    const std::string small = "small image";
    // The new size of 11 bytes no longer matches the stored line, so the next lookup is a miss
    // that adds one for the small image. Only the lookup after it is measured.
    write(image, small);
    set_mtime(image, 1700000000);
    ASSERT_EQ(cached(), sha_hex(small));
    disc_digest_cache_counters_reset();
    EXPECT_EQ(cached(), sha_hex(small));
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.fingerprint_reads, 1u) << "an image of 64 KiB or less is read once";
}

TEST_F(DigestCache, TouchingTheImageAppendsASecondLine)
{
    ASSERT_EQ(cached(), sha_hex(bytes));
    set_mtime(image, 1700000100);
    // The bytes are unchanged, but the time is part of what must match, so the image is hashed
    // again. The older line stays in the file.
    EXPECT_EQ(cached(), sha_hex(bytes));
    EXPECT_EQ(read(cache), line_for(bytes, 1700000000) + line_for(bytes, 1700000100));
}

// Another image put at the same path with the same size is hashed again: a new modification time
// tells it, and so does a new head or tail when the time was kept (the middle of a replaced image is
// only seen through the time).
TEST_F(DigestCache, AnImageReplacedAtItsPathWithItsSizeIsHashedAgain)
{
    const struct {
        const char *name;
        size_t changed_at;
        long long mtime;
    } cases[] = {
        {"its middle changed, a new time", 100 * 1024, 1700000200},
        {"its head changed, the time kept", 10, 1700000000},
        {"its tail changed, the time kept", 200 * 1024 - 10, 1700000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from the original image. Its line from the first round is still in the
        // cache file, so the following check is a full hash once and a hit afterwards.
        write(image, bytes);
        set_mtime(image, 1700000000);
        ASSERT_EQ(cached(), sha_hex(bytes));
        std::string replaced = bytes;
        // Flipping bits with a non-zero value is sure to change the byte, and the size stays the
        // same. Offset 102,400 lies outside both fingerprint ranges, so only the new time can
        // reveal it; offsets 10 and 204,790 lie inside the head and the tail.
        replaced[c.changed_at] = static_cast<char>(replaced[c.changed_at] ^ 0x55);
        write(image, replaced);
        // Writing the file has just set its time to now, so the time wanted must be set after the
        // write.
        set_mtime(image, c.mtime);
        EXPECT_EQ(cached(), sha_hex(replaced));
    }
}

TEST_F(DigestCache, TheLastMatchingLineWinsAndOnlyWellFormedMatchingLinesCount)
{
    const std::string key = std::to_string(bytes.size()) + "\t1700000000\t" + fingerprint_rule(bytes) + "\t";
    // Neither value is the image's real digest, so getting one back proves that it came from a
    // line and not from hashing.
    const std::string first(64, '1'), last(64, '2');
    // Each decoy fails on one point: a path one character longer, a digest of 63 digits,
    // upper-case digits, or a size one byte greater. They stand after the good lines, so if one
    // were accepted it would win as the last match.
    const std::string other_path = key + std::string(64, '3') + "\t" + image.string() + "x\n";
    const std::string short_digest = key + std::string(63, '4') + "\t" + image.string() + "\n";
    const std::string upper = key + std::string(64, 'A') + "\t" + image.string() + "\n";
    const std::string other_size = std::to_string(bytes.size() + 1) + "\t1700000000\t" + fingerprint_rule(bytes) + "\t" +
                                   std::string(64, '5') + "\t" + image.string() + "\n";
    const std::string text = key + first + "\t" + image.string() + "\r\n" + key + last + "\t" + image.string() + "\n" +
                             other_path + short_digest + upper + other_size + "garbage\n";
    write(cache, text);
    EXPECT_EQ(cached(), last);
    EXPECT_EQ(read(cache), text) << "lines are only ever appended";
}

TEST_F(DigestCache, ACancelledHashFailsAndCachesNothing)
{
    // The flag is set before the call, so the hash gives up before its first piece, and a failed
    // hash appends no line.
    disc_digest_cache_cancel(1);
    EXPECT_EQ(cached(), "failed");
    EXPECT_FALSE(fs::exists(cache));
    disc_digest_cache_cancel(0);
    // The hook sets the flag once the first piece is done. The 3 MiB image would take three
    // pieces, but the flag is seen before the second. The counters are not reset in between, so a
    // count of one also shows that the first cancelled call hashed no piece.
    disc_digest_cache_set_piece_hook([](u64) { disc_digest_cache_cancel(1); });
    write(image, std::string(3u << 20, 'z'));
    EXPECT_EQ(cached(), "failed") << "the flag is polled between 1 MiB pieces";
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.pieces, 1u);
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(DigestCache, APathThatCouldForgeALineBypassesTheCache)
{
    // A tab separates the fields of a line and the other two characters can end it, so a path
    // holding one could not be stored as a single field.
    for (const char *name : {"tab\tname.bin", "cr\rname.bin", "lf\nname.bin"}) {
        SCOPED_TRACE(name);
        write(dir / name, "forged");
        disc_digest_cache_counters_reset();
        u8 out[32];
        ASSERT_EQ(disc_digest_cache_sha256((dir / name).c_str(), out), 1);
        EXPECT_EQ(digest_hex(out), sha_hex("forged"));
        DiscDigestCacheCounters c{};
        disc_digest_cache_counters(&c);
        // The path is turned away before the file is even looked up, yet the digest returned is
        // still correct.
        EXPECT_EQ(c.stats, 0u);
        EXPECT_FALSE(fs::exists(cache));
    }
}

TEST_F(DigestCache, WithoutACachePathTheFileIsHashedEveryTime)
{
    // An empty path switches the cache off: both calls hash the whole file and no cache file
    // appears.
    disc_digest_cache_set_path("");
    EXPECT_EQ(cached(), sha_hex(bytes));
    EXPECT_EQ(cached(), sha_hex(bytes));
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.full_hashes, 2u);
    EXPECT_FALSE(fs::exists(cache));
}

// ---- The identity ----

class Identity : public DiscDigest {};

TEST_F(Identity, ASerialAndABiosFileAreRequired)
{
    write(dir / "g.iso", "abc");
    InputRouteMeta meta{};
    char reason[128] = {};
    // The serial and the BIOS are checked before the disc. The image is readable in the first two
    // cases, so the refusal can only come from the missing text; the third has both and fails on
    // the disc itself.
    replay_identity_set_product("", (dir / "g.iso").c_str(), "/bios/scph1001.bin");
    EXPECT_EQ(replay_identity_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
    replay_identity_set_product("SLUS-00001", (dir / "g.iso").c_str(), "");
    EXPECT_EQ(replay_identity_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "a disc with a boot serial and a BIOS file are required");
    replay_identity_set_product("SLUS-00001", (dir / "missing.iso").c_str(), "/bios/scph1001.bin");
    EXPECT_EQ(replay_identity_identity(&meta, 1, 1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "cannot read the disc image");
}

TEST_F(Identity, FillsTheFiveTextsAndTheDigestOnce)
{
    write(dir / "g.iso", "abc");
    // The test creates no file at this BIOS path: the identity takes only the stem from it.
    // Setting the product does not hash the disc either; the digest is first computed when an
    // identity is asked for.
    const char *stem = replay_identity_set_product("SLUS-00001", (dir / "g.iso").c_str(), "C:\\bios\\SCPH1001.BIN");
    EXPECT_STREQ(stem, "SCPH1001");
    EXPECT_EQ(replay_identity_digest_valid(), 0);
    InputRouteMeta meta{};
    char reason[128] = {};
    ASSERT_EQ(replay_identity_identity(&meta, 1, 0, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(meta.identity.present, 1u);
    EXPECT_STREQ(meta.identity.build_pin, replay_build_pin());
    EXPECT_STREQ(meta.identity.disc_serial, "SLUS-00001");
    EXPECT_STREQ(meta.identity.bios_stem, "SCPH1001");
    EXPECT_STREQ(meta.identity.boot_mode, "hle-calls");
    EXPECT_EQ(meta.identity.disc_digest_kind, 2u);
    EXPECT_EQ(digest_hex(meta.identity.disc_digest), sha_hex("abc"));
    EXPECT_EQ(replay_identity_digest_valid(), 1);
    disc_digest_cache_counters_reset();
    // The flags differ from the first call, but they affect only the boot mode and not the kept
    // digest.
    ASSERT_EQ(replay_identity_identity(&meta, 0, 0, reason, sizeof reason), 1);
    DiscDigestCacheCounters c{};
    disc_digest_cache_counters(&c);
    EXPECT_EQ(c.full_hashes, 0u) << "the digest is kept until the product changes";
    // Setting the disc drops the digest even though the path is the same. The prefetch then
    // computes it ahead of any request for an identity.
    replay_identity_set_disc("SLUS-00002", (dir / "g.iso").c_str());
    EXPECT_EQ(replay_identity_digest_valid(), 0);
    EXPECT_EQ(replay_identity_prefetch_disc_digest(), 1);
    EXPECT_EQ(replay_identity_digest_valid(), 1);
}

// The first flag stands for calls and the second for boot. Testing each one alone catches swapped
// arguments, which the two equal pairs would not show.
TEST_F(Identity, BootModesFollowTheTwoFlags)
{
    EXPECT_STREQ(replay_boot_mode(1, 1), "hle");
    EXPECT_STREQ(replay_boot_mode(1, 0), "hle-calls");
    EXPECT_STREQ(replay_boot_mode(0, 1), "hle-boot");
    EXPECT_STREQ(replay_boot_mode(0, 0), "lle");
}

TEST_F(Identity, TheBuildPinIsFortyLowerCaseHexDigitsOrFortyZeros)
{
    const std::string zeros(40, '0');
    // Upper-case digits are refused, not converted. The other bad texts have 39 digits, 41 digits
    // or a letter past f, and an empty or null text also gives the zeros, so the result is always
    // 40 characters and a terminator.
    const struct {
        const char *text;
        std::string pin;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567"},
        {"0123456789ABCDEF0123456789abcdef01234567", zeros},
        {"0123456789abcdef0123456789abcdef0123456", zeros},
        {"0123456789abcdef0123456789abcdef012345678", zeros},
        {"0123456789abcdef0123456789abcdef0123456g", zeros},
        {"", zeros},
        {nullptr, zeros},
    };
    for (const auto &c : cases) {
        char out[41];
        replay_build_pin_normalise(c.text, out);
        EXPECT_EQ(out, c.pin) << (c.text ? c.text : "null");
    }
    char again[41];
    replay_build_pin_normalise(replay_build_pin(), again);
    EXPECT_STREQ(again, replay_build_pin()) << "the built-in pin is already in its normal form";
}

TEST_F(Identity, TheBiosStemIsTheNameWithoutItsLastExtension)
{
    // The name starts after the last separator of either kind, so "mixed/dir\a.b.c" leaves "a.b.c"
    // and then "a.b". A dot that opens the name starts no extension, which keeps ".hidden" whole,
    // and dots in a folder's name do not count.
    const struct {
        const char *path;
        const char *stem;
    } cases[] = {
        {"/roms/bios/SCPH1001.BIN", "SCPH1001"}, {"C:\\bios\\scph5501.bin", "scph5501"}, {"mixed/dir\\a.b.c", "a.b"},
        {"/x/.hidden", ".hidden"},                {"plain", "plain"},                     {"/x/.x.bin", ".x"},
        {"dir.d/noext", "noext"},                 {"", ""},
    };
    for (const auto &c : cases) {
        char out[128];
        replay_bios_stem(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.stem) << c.path;
    }
}

} // namespace
