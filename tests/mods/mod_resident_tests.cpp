// Resident packs over discs made at test time (genisoimage, then raw Mode 2 Form 1 sectors under a
// cue sheet) with the cache in a scratch folder: the cache file's layout and key, verified loads,
// stock and strict checks, derive failures, rejected cache files, new names for changed inputs,
// pruning, invalid specs, and the queries of built and verified packs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "disc/psx_sha256.h"
#include "mods/mod_plan_install.h"
#include "mods/mod_resident.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;
using namespace disc_test;

// Chosen for the padding: 5000 bytes are two sectors of 2048 and 904 bytes of a third, so the file
// takes 6144 bytes once padded. The 100 bytes below take one sector.
constexpr std::size_t kBigBytes = 5000;
constexpr std::size_t kSmallBytes = 100;

// The top byte is widened first because bytes promote to int, where a shift by 24 could reach the
// sign bit.
u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 le64(const u8 *p) { return le32(p) | static_cast<u64>(le32(p + 4)) << 32; }

std::string hex_of(const u8 *bytes, std::size_t count)
{
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// Rounds up to whole sectors with zeros: 5000 becomes 7047 / 2048 * 2048 = 6144 and 100 becomes
// 2048. A size that is already a multiple stays, and so does an empty vector.
std::vector<u8> padded(std::vector<u8> bytes)
{
    bytes.resize((bytes.size() + 2047) / 2048 * 2048);
    return bytes;
}

// Give it padded contents when the result goes into a spec, since the expected digest of a file
// covers its whole sectors, not just its own bytes.
std::string sha_hex(const std::vector<u8> &bytes)
{
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return hex_of(digest, 32);
}

// A name that is not in the snapshot reads as 0, so a test can ask for a counter that has not been
// raised yet.
u64 counter(const char *name)
{
    const char *names[PSX_MOD_COUNTER_ROWS];
    u64 values[PSX_MOD_COUNTER_ROWS];
    u64 stamps[PSX_MOD_COUNTER_ROWS];
    const u32 rows = psx_mod_counters_snapshot(names, values, stamps, PSX_MOD_COUNTER_ROWS, nullptr);
    for (u32 i = 0; i < rows; ++i) {
        if (std::strcmp(names[i], name) == 0)
            return values[i];
    }
    return 0;
}

// Hides the two storage forms: a built pack has a vector for each blob, a loaded one has a single
// payload with offsets into it. The copy goes by the recorded length because a blob's vector can
// be longer: an empty blob still holds one byte.
std::vector<u8> blob_bytes(const PSXResidentPack &pack, u32 blob)
{
    const PSXResidentPack::Blob &b = pack.blobs[blob];
    if (pack.separate_blobs)
        return std::vector<u8>(pack.blob_data[blob].begin(), pack.blob_data[blob].begin() + b.length);
    return std::vector<u8>(pack.payload.begin() + static_cast<std::ptrdiff_t>(b.offset),
                           pack.payload.begin() + static_cast<std::ptrdiff_t>(b.offset + b.length));
}

// Emits the first half of every file, numbered by the file and tagged with its index.
int derive_half(PSXResidentSink *sink, u32 index, const u8 *data, u32 length, u32, void *)
{
    // The length passed in is the padded one, so the half of a 5000-byte file is 3072 bytes, not
    // 2500. Equal files give equal halves, which can share a blob although their values and tags
    // differ.
    u8 tag[16] = {};
    tag[0] = static_cast<u8>(index);
    return psx_resident_emit(sink, index, 100 + index, tag, data, length / 2);
}
int derive_for_next_file(PSXResidentSink *sink, u32 index, const u8 *data, u32 length, u32, void *)
{
    // For the last file, index + 1 equals the file count and the emission itself is refused. For
    // an earlier file the emission is accepted, and the prepare has to notice the wrong file
    // number.
    return psx_resident_emit(sink, index + 1, 0, nullptr, data, length);
}
int derive_refusing(PSXResidentSink *, u32, const u8 *, u32, u32, void *) { return 0; }

// Gives a test a small disc image, a plan, and a cache folder inside the scratch folder. spec_ and
// files_ describe three files on that disc; tests change them and call psx_resident_prepare, then
// compare the pack, the record, the counters and the cache file with values worked out here.
class ResidentPacks : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        resident_records().clear();
        dir_ = scratch_dir();
        cache_ = dir_ / "cache";
        // Taken before the first change, in the order of the names in TearDown, which restores
        // them by position.
        saved_env_ = {env("PSX_RESIDENT_CACHE"), env("XDG_CACHE_HOME"), env("HOME")};
        ::setenv("PSX_RESIDENT_CACHE", cache_.c_str(), 1);
        big_ = pattern(kBigBytes, 3);
        small_ = pattern(kSmallBytes, 4);
        ASSERT_TRUE(build_disc(false));
        // expected_name counts on the fingerprint this plan carries, 64 letters a.
        install_plan({});
        // The path goes in before the indexes are built, since build_disc_indexes gets nothing but
        // the state.
        state().committed_disc_path = dir_ / "disc.cue";
        build_disc_indexes(state());
        files_ = {{"A.DAT", 0, nullptr}, {"B.DAT", 0, nullptr}, {"C.DAT", 0, nullptr}};
        // The spec points into files_. Elements may be changed in place, but a test that assigns a
        // new list must set spec_.files again.
        spec_ = {sizeof(PSXResidentSpec), "title", "fmt", files_.data(), 3, 0, 0, nullptr, nullptr, 0};
    }

    void TearDown() override
    {
        const char *names[] = {"PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"};
        for (int i = 0; i < 3; ++i) {
            // The flag tells a variable that was set to an empty text from one that was not set,
            // so the second kind is removed instead of being left empty.
            if (saved_env_[i].second)
                ::setenv(names[i], saved_env_[i].first.c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
        resident_records().clear();
        ModRuntime::TearDown();
    }

    static std::pair<std::string, bool> env(const char *name)
    {
        const char *value = std::getenv(name);
        return {value ? value : "", value != nullptr};
    }

    // A.DAT and B.DAT hold the same 5,000 bytes, C.DAT 100 others; `moved` puts a 40,000-byte
    // file in front of them, so their sectors move while their contents stay.
    bool build_disc(bool moved)
    {
        // The source folders differ but the image, bin and cue names do not, so building again
        // replaces the disc under the path that the state already holds.
        const fs::path root = dir_ / (moved ? "root_moved" : "root");
        fs::create_directories(root);
        write_text(root / "SYSTEM.CNF", kSystemCnf);
        if (moved)
            write_bytes(root / "0.DAT", pattern(40000, 9));
        write_bytes(root / "A.DAT", big_);
        write_bytes(root / "B.DAT", big_);
        write_bytes(root / "C.DAT", small_);
        if (!make_iso(root, dir_ / "disc.iso"))
            return false;
        write_bytes(dir_ / "disc.bin", raw_from_iso(read_bytes(dir_ / "disc.iso")));
        write_text(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        return true;
    }

    // Needs at least one record. Preparing the same title and format again updates their record,
    // so the first one is current as long as a test keeps to one title and format.
    ResidentRecord &record() { return resident_records().front(); }

    // The key from the texts it is made of, each followed by one NUL.
    std::string expected_name() const
    {
        // Works out the key without the code under test. The NUL after a text keeps the borders
        // apart: "ab" and "c" would otherwise give the same key as "a" and "bc".
        std::string text;
        auto add = [&text](const std::string &t) { text += t + std::string(1, '\0'); };
        add("QFRNES01");
        add(std::string(64, 'a'));
        add(spec_.title);
        add(spec_.format);
        add(std::to_string(spec_.strict) + "/" + std::to_string(spec_.max_file_bytes));
        // Reads files_, not spec_.files, so the two must describe the same list when this is
        // called.
        for (u32 i = 0; i < spec_.file_count; ++i) {
            add(files_[i].path);
            add(std::to_string(files_[i].size));
            // A missing digest goes into the key as an empty text, so its place in the order is
            // still taken.
            add(files_[i].sha256 ? files_[i].sha256 : "");
        }
        u8 key[32];
        psx_sha256_compute(text.data(), text.size(), key);
        // The name carries the first 16 of the key's 32 bytes, as 32 hexadecimal digits.
        return std::string(spec_.format) + "-" + hex_of(key, 16) + ".pack";
    }

    // Computed afresh from spec_ and files_ at the time of the call, so the path changes as soon
    // as a test changes either.
    fs::path pack_path() const { return cache_ / "title" / expected_name(); }

    fs::path dir_;
    fs::path cache_;
    std::vector<std::pair<std::string, bool>> saved_env_;
    std::vector<u8> big_;
    std::vector<u8> small_;
    std::vector<PSXResidentFile> files_;
    PSXResidentSpec spec_{};
};

TEST_F(ResidentPacks, FirstPrepareWritesTheCacheFileAndTheSecondLoadsTheSameBytes)
{
    spec_.derive = derive_half;
    PSXResidentPack *pack = psx_resident_prepare(&spec_);
    ASSERT_NE(pack, nullptr) << record().error;
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(counter("resident.prepared"), 1u);
    EXPECT_EQ(record().path, pack_path().string());
    EXPECT_GE(record().ms, 0.0);

    // A and B share one blob, and so do their derived halves: 4 blobs, 3 derived records.
    ASSERT_EQ(pack->files.size(), 3u);
    EXPECT_EQ(pack->files[0].blob, pack->files[1].blob);
    EXPECT_EQ(pack->files[0].size, kBigBytes);
    EXPECT_EQ(pack->files[0].length, 3u * 2048);
    EXPECT_EQ(pack->files[2].length, 2048u);
    EXPECT_EQ(blob_bytes(*pack, pack->files[2].blob), padded(small_));
    ASSERT_EQ(pack->derived.size(), 3u);
    EXPECT_EQ(pack->derived[1].value, 101u);
    EXPECT_EQ(pack->derived[1].tag[0], 1);
    EXPECT_EQ(pack->derived[0].blob, pack->derived[1].blob);
    ASSERT_EQ(pack->blobs.size(), 4u);

    const std::vector<u8> file = read_bytes(pack_path());
    const u32 F = 3, D = 3, B = 4;
    ASSERT_GE(file.size(), 64u);
    const u64 P = le64(&file[56]);
    // With 3 files, 3 derived records and 4 blobs this is 64 + 60 + 84 + 192 = 400. The header
    // digest takes bytes 400 to 431 and the payload starts at 432.
    const u64 records = 64 + 20 * F + 28 * D + 48 * B;
    EXPECT_EQ(file.size(), records + 32 + P);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QFRNES01");
    EXPECT_EQ(le32(&file[8]), 1u);
    EXPECT_EQ(le32(&file[12]), F);
    EXPECT_EQ(le32(&file[16]), D);
    EXPECT_EQ(le32(&file[20]), B);
    // substr skips the four characters of "fmt-" to reach the digits of the key.
    EXPECT_EQ(hex_of(&file[24], 16), expected_name().substr(4, 32));
    u8 digest[32];
    // This digest covers the header and the records but not the payload, whose blobs have digests
    // in their own records.
    psx_sha256_compute(file.data(), records, digest);
    EXPECT_EQ(std::vector<u8>(digest, digest + 32), std::vector<u8>(file.begin() + records, file.begin() + records + 32));
    u64 end = 0;
    for (u32 b = 0; b < B; ++b) {
        const u8 *rec = &file[64 + 20 * F + 28 * D + 48 * b];
        // Offsets count from the start of the payload. Blobs start on multiples of 16, and the
        // last one must end exactly at the payload's length, so no padding follows it.
        EXPECT_EQ(le64(rec) % 16, 0u) << b;
        end = le64(rec) + le32(rec + 8);
    }
    EXPECT_EQ(end, P);

    // The second prepare verifies the file, touches it and serves the same bytes.
    std::vector<std::vector<u8>> built;
    // Copied out now because the next prepare hands out another pack for the same record.
    for (u32 b = 0; b < B; ++b)
        built.push_back(blob_bytes(*pack, b));
    // A time in January 1970, so that a touch by the second prepare is sure to show as a later
    // one. Pruning goes by these times, so a load has to renew them.
    const timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, pack_path().c_str(), old_times, 0), 0);
    pack = psx_resident_prepare(&spec_);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record().state, "verified");
    EXPECT_EQ(counter("resident.verified"), 1u);
    // Still 1: a pack loaded from the cache does not count as prepared.
    EXPECT_EQ(counter("resident.prepared"), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(pack_path().c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1000000);
    EXPECT_FALSE(pack->separate_blobs);
    ASSERT_EQ(pack->blobs.size(), B);
    for (u32 b = 0; b < B; ++b)
        EXPECT_EQ(blob_bytes(*pack, b), built[b]) << b;
    EXPECT_EQ(pack->files[0].blob, pack->files[1].blob);
    EXPECT_EQ(pack->derived[2].value, 102u);
}

TEST_F(ResidentPacks, WithoutAPlanOrACacheFolderThePackStaysInMemory)
{
    // Without a fingerprint the cache is left out on purpose, so this does not count as a failed
    // write: the counter below stands at 1 after both cases.
    state().plan.fingerprint.clear();
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "prepared (uncached: no mod plan)");
    EXPECT_EQ(counter("resident.prepared"), 1u);
    EXPECT_FALSE(fs::exists(cache_));

    install_plan({});
    ::unsetenv("PSX_RESIDENT_CACHE");
    ::setenv("XDG_CACHE_HOME", "", 1);
    // HOME is left as it was, so the test expects that an empty XDG_CACHE_HOME does not fall
    // through to it.
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "prepared (memory only: no cache directory)");
    EXPECT_EQ(counter("resident.cache_write_failed"), 1u);
    EXPECT_EQ(counter("resident.prepared"), 2u);
    EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(ResidentPacks, CacheFolderFollowsTheEnvironment)
{
    ::unsetenv("PSX_RESIDENT_CACHE");
    ::setenv("XDG_CACHE_HOME", (dir_ / "xdg").c_str(), 1);
    // Under XDG_CACHE_HOME and HOME the path has a further folder, seamless, after the title.
    // PSX_RESIDENT_CACHE has the title folder directly beneath it.
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().path, (dir_ / "xdg" / "title" / "seamless" / expected_name()).string());
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // The key is the same as before but the folder is new, so the file is written a second time.
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().path, (dir_ / "home" / ".cache" / "title" / "seamless" / expected_name()).string());
    EXPECT_TRUE(fs::exists(record().path));
}

TEST_F(ResidentPacks, AFailedPublishLeavesNoTemporaryFileAndAPackInMemory)
{
    // The process number is part of the temporary name, so two processes that publish the same
    // pack do not write to one temporary file.
    const std::string temporary = pack_path().string() + "." + std::to_string(::getpid()) + ".tmp";
    // A file-size limit below the pack's size makes the write fail part way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers the soft limit alone, so the old value can be put back without special rights.
    small.rlim_cur = 1000;
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write. It must be ignored before the limit is set and restored after the limit
    // is lifted.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    PSXResidentPack *pack = psx_resident_prepare(&spec_);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record().state, "prepared (memory only: cannot write " + temporary + ")");
    EXPECT_EQ(counter("resident.cache_write_failed"), 1u);
    EXPECT_EQ(counter("resident.prepared"), 1u);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(pack_path()));
    EXPECT_EQ(blob_bytes(*pack, pack->files[2].blob), padded(small_));

    // The failure is not remembered: with the limit gone, the next prepare builds again and
    // publishes the file.
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(pack_path()));
}

TEST_F(ResidentPacks, StockNeedsTheExpectedSizeAndDigestAndStrictRefusesADifferentFile)
{
    const std::string right = sha_hex(padded(big_));
    const std::string wrong(64, '0');
    // Size 0 means that the size is not checked, and a given size is the file's own 5000 bytes
    // although the digest covers 6144. A right digest with a wrong size is not stock. Without a
    // digest a file is not stock either, but strict lets it pass, since there is nothing to differ
    // from.
    struct Case {
        const char *sha;
        u32 size;
        u32 strict;
        bool ok;
        u32 stock;
    } cases[] = {
        {right.c_str(), 0, 1, true, 1},
        {right.c_str(), kBigBytes, 1, true, 1},
        {right.c_str(), kBigBytes + 1, 0, true, 0},
        {nullptr, 0, 1, true, 0},
        {wrong.c_str(), 0, 0, true, 0},
        {wrong.c_str(), 0, 1, false, 0},
    };
    u64 failures = 0;
    for (const Case &c : cases) {
        files_[0] = {"A.DAT", c.size, c.sha};
        spec_.strict = c.strict;
        PSXResidentPack *pack = psx_resident_prepare(&spec_);
        ASSERT_EQ(pack != nullptr, c.ok) << c.size << " " << c.strict;
        if (!pack) {
            EXPECT_EQ(record().state, "failed");
            EXPECT_EQ(record().error, "A.DAT: differs from the original disc");
            EXPECT_EQ(counter("resident.prepare_failed"), ++failures);
            continue;
        }
        EXPECT_EQ(pack->files[0].stock, c.stock) << c.size << " " << c.strict;
        // B.DAT and C.DAT have no digest here and so count as modified; A.DAT adds one more unless
        // it is stock. That gives 2 or 3.
        EXPECT_EQ(pack->modified, 3u - c.stock);
    }
}

TEST_F(ResidentPacks, DeriveFailuresAndRefusedEmissionsFailThePrepare)
{
    // With one file the emission for file 1 is refused, so the callback fails.
    spec_.derive = derive_for_next_file;
    spec_.file_count = 1;
    EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().error, "A.DAT: derive failed");
    // With two files, the emission for file 1 made while file 0 is at work is in range and
    // accepted, so the failure comes with another message than above.
    spec_.file_count = 2;
    EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().error, "A.DAT: derived blob names another file");
    spec_.derive = derive_refusing;
    EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "failed");
    EXPECT_EQ(record().error, "A.DAT: derive failed");
    EXPECT_EQ(counter("resident.prepare_failed"), 3u);
    EXPECT_FALSE(fs::exists(pack_path()));

    // The sink is made by hand to reach the checks of the emission itself: no sink, a file number
    // equal to the count, and missing data with a length.
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = 2;
    const u8 byte = 1;
    EXPECT_EQ(psx_resident_emit(nullptr, 0, 0, nullptr, &byte, 1), 0);
    EXPECT_EQ(psx_resident_emit(&sink, 2, 0, nullptr, &byte, 1), 0);
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 1), 0);
    // An empty blob may come without data. It still gets one byte of storage, since data() of an
    // empty vector may be null, and null is what the queries answer when there is no such blob.
    // Its recorded length stays 0.
    ASSERT_EQ(psx_resident_emit(&sink, 1, 7, nullptr, nullptr, 0), 1);
    ASSERT_EQ(pack.blob_data.size(), 1u);
    EXPECT_EQ(pack.blob_data[0].size(), 1u);
    EXPECT_EQ(pack.blobs[0].length, 0u);
}

TEST_F(ResidentPacks, DamagedCacheFilesAreRejectedAndRebuilt)
{
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    const std::vector<u8> good = read_bytes(pack_path());
    // One byte less, so the file's size no longer agrees with the payload length in its header.
    std::vector<u8> truncated(good.begin(), good.end() - 1);
    std::vector<u8> changed = good;
    // A flipped payload byte leaves the size and the header digest right, so it takes the digest
    // of a blob to find it.
    changed[changed.size() - 2048 - 10] ^= 0x40; // inside C.DAT's blob, the last one written
    u64 rejected = 0;
    for (const std::vector<u8> &damaged : {truncated, changed}) {
        write_bytes(pack_path(), damaged);
        ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
        EXPECT_EQ(record().state, "prepared");
        EXPECT_EQ(counter("resident.cache_rejected"), ++rejected);
        // The rebuilt file must equal the first byte for byte, so nothing that changes from run to
        // run, such as a time, may go into the format.
        EXPECT_EQ(read_bytes(pack_path()), good);
    }
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "verified");
    EXPECT_EQ(counter("resident.cache_rejected"), rejected);
}

TEST_F(ResidentPacks, AFileWhoseDiscExtentsMovedIsRejectedAndRebuilt)
{
    const PSXResidentPack *first = psx_resident_prepare(&spec_);
    ASSERT_NE(first, nullptr);
    // Kept as a number because the next prepare replaces the pack.
    const u32 old_lba = first->files[0].lba;
    // The key holds paths, sizes and digests but no sector numbers, so the old cache file is found
    // under the same name. It has to be rejected for the sectors in its records, since the
    // contents are unchanged.
    ASSERT_TRUE(build_disc(true));
    const PSXResidentPack *pack = psx_resident_prepare(&spec_);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(counter("resident.cache_rejected"), 1u);
    EXPECT_NE(pack->files[0].lba, old_lba);
    EXPECT_EQ(blob_bytes(*pack, pack->files[0].blob), padded(big_));
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "verified");
}

TEST_F(ResidentPacks, EveryInputOfTheKeyNamesANewFile)
{
    const std::string digest = sha_hex(padded(big_));
    std::set<std::string> names;
    spec_.keep = 10; // the default of 3 would prune the first file before it is asked for again
    // The loop looks for the record by title and format because a changed title or format gets a
    // record of its own, and record() would still give the first.
    auto prepare = [&]() {
        ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
        for (const ResidentRecord &r : resident_records()) {
            if (r.title == spec_.title && r.format == spec_.format)
                names.insert(r.path);
        }
    };
    prepare();
    // From here on, one input is changed and then put back before the next, so a name differs from
    // the first by that input alone. The first name and eight changes make the nine expected
    // below.
    state().plan.fingerprint = std::string(64, 'b');
    prepare();
    state().plan.fingerprint = std::string(64, 'a');
    spec_.title = "other";
    prepare();
    spec_.title = "title";
    spec_.format = "fmt2";
    prepare();
    spec_.format = "fmt";
    spec_.strict = 1;
    prepare();
    spec_.strict = 0;
    spec_.max_file_bytes = 737280000;
    prepare();
    spec_.max_file_bytes = 0;
    // SYSTEM.CNF serves as another path because build_disc puts it on the disc.
    files_[2].path = "SYSTEM.CNF";
    prepare();
    files_[2].path = "C.DAT";
    files_[0].size = kBigBytes;
    prepare();
    files_[0].size = 0;
    files_[0].sha256 = digest.c_str();
    prepare();
    EXPECT_EQ(names.size(), 9u);
    // The spec is back to its first state, so the first file must be found and verified, not built
    // again.
    files_[0].sha256 = nullptr;
    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "verified");
    EXPECT_EQ(record().path, pack_path().string());
    EXPECT_EQ(names.count(pack_path().string()), 1u);
}

TEST_F(ResidentPacks, PruneKeepsTheThreeNewestPacksOfTheFormatOnly)
{
    spec_.format = "a";
    const fs::path folder = cache_ / "title";
    fs::create_directories(folder);
    // The time is set after the write, which would otherwise make the file look new.
    auto old_pack = [&folder](const std::string &format, char digit, long seconds) {
        const fs::path path = folder / (format + "-" + std::string(32, digit) + ".pack");
        write_text(path, "old");
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    };
    std::vector<fs::path> ours;
    // File 0 is the oldest and file 4 the newest, 1000 seconds apart.
    for (int i = 0; i < 5; ++i)
        ours.push_back(old_pack("a", static_cast<char>('0' + i), 1000000 + i * 1000));
    // Format "a" is chosen because "a-" also begins the names of this pack and of the notes file.
    // This one and the other packs that must stay are older than ours, so pruning by age alone
    // would delete them first.
    const fs::path dashed = old_pack("a-b", '1', 500);
    const fs::path other = old_pack("b", '2', 500);
    const fs::path not_a_pack = folder / "a-notes.pack";
    write_text(not_a_pack, "notes");
    // Names of the pack's length that are no key of ours: 32 characters that are not hexadecimal
    // digits, and the key in upper-case digits (keys are written in lower case).
    const fs::path not_hex = old_pack("a", 'g', 400);
    const fs::path upper_case = old_pack("a", 'F', 400);

    ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_TRUE(fs::exists(record().path));
    // The pack just written is not counted among the three: of the five old ones, 2, 3 and 4 stay
    // beside it, and 0 and 1 go.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::exists(ours[i]), i >= 2) << i;
    EXPECT_TRUE(fs::exists(dashed));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(not_a_pack));
    EXPECT_TRUE(fs::exists(not_hex));
    EXPECT_TRUE(fs::exists(upper_case));
}

// A cache file as the format lays it out, written here field by field: one file record (LBA 20,
// 10 bytes in one sector), one derived record and two blobs with a gap of 16 bytes between them.
struct CacheLayout {
    // The defaults make a well-formed file, and a test case changes what it needs for one fault.
    // Header and records take 64 + 20 + 28 + 2 * 48 = 208 bytes and the digest 32, so the payload
    // starts at byte 240.
    u32 version = 1;
    u32 file_size = 10, file_length = 2048, file_blob = 0;
    u32 derived_file = 0, derived_blob = 1;
    // The first blob ends at 2048; 16 bytes of gap keep the offset a multiple of 16.
    u64 second_offset = 2064;
    u8 gap_fill = 0x5A; // the reader checks the blobs, not the gaps
    bool break_header_digest = false;
    bool change_payload = false;
    bool extra_byte = false;

    std::vector<u8> bytes(const std::array<u8, 32> &key) const
    {
        std::vector<u8> first(2048, 0);
        for (u8 i = 0; i < 10; ++i)
            first[i] = i;
        const std::vector<u8> second = {1, 2, 3, 4};
        // 2064 + 4 = 2068 bytes with the default offset.
        const u64 payload = second_offset + second.size();
        std::vector<u8> out = {'Q', 'F', 'R', 'N', 'E', 'S', '0', '1'};
        // Writes the low byte first by shifting, so the result does not depend on the byte order
        // of the machine.
        auto put32 = [&out](u32 v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<u8>(v >> (8 * i)));
        };
        auto put64 = [&](u64 v) {
            put32(static_cast<u32>(v));
            put32(static_cast<u32>(v >> 32));
        };
        auto put_digest = [&out](const std::vector<u8> &data) {
            u8 digest[32];
            psx_sha256_compute(data.data(), data.size(), digest);
            out.insert(out.end(), digest, digest + 32);
        };
        for (u32 v : {version, 1u, 1u, 2u})
            put32(v);
        out.insert(out.end(), key.begin(), key.end());
        put64(payload);
        // The zero in fourth place marks the file as not stock, which is why the reader is
        // expected to report one modified file.
        for (u32 v : {20u, file_size, file_length, 0u, file_blob})
            put32(v);
        put32(derived_file);
        put32(77);
        out.insert(out.end(), 16, 0xEE);
        put32(derived_blob);
        // A blob record is the offset in 8 bytes, the length in 4, a zero in 4 and the digest in
        // 32, 48 in total.
        put64(0);
        put32(2048);
        put32(0);
        put_digest(first);
        put64(second_offset);
        put32(4);
        put32(0);
        put_digest(second);
        // Must follow the last record, as it covers what has been written so far. Passing out
        // itself works because the digest is computed before it is appended.
        put_digest(out);
        // Has to happen before the payload is appended, while the last byte is still part of the
        // digest.
        if (break_header_digest)
            out.back() ^= 1;
        out.insert(out.end(), first.begin(), first.end());
        out.insert(out.end(), second_offset - first.size(), gap_fill);
        out.insert(out.end(), second.begin(), second.end());
        // Counts back over the 2068 bytes of payload to byte 5 of the first blob, so it needs the
        // default offset and must come before the extra byte.
        if (change_payload)
            out[out.size() - 2068 + 5] ^= 1; // a byte of the first blob
        if (extra_byte)
            out.push_back(0);
        return out;
    }
};

TEST_F(ResidentPacks, TheCacheReaderTakesAWellFormedFileAndRejectsEveryFault)
{
    std::array<u8, 32> key{};
    key.fill(0x11);
    const fs::path path = dir_ / "file.pack";
    write_bytes(path, CacheLayout().bytes(key));
    std::unique_ptr<PSXResidentPack> pack = resident_load_cache_file(path, key, 1);
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(pack->separate_blobs);
    ASSERT_EQ(pack->files.size(), 1u);
    EXPECT_EQ(pack->files[0].lba, 20u);
    EXPECT_EQ(pack->modified, 1u);
    ASSERT_EQ(pack->derived.size(), 1u);
    EXPECT_EQ(pack->derived[0].value, 77u);
    EXPECT_EQ(pack->derived[0].tag[15], 0xEE);
    EXPECT_EQ(blob_bytes(*pack, 1), (std::vector<u8>{1, 2, 3, 4}));
    // The name shows half of the key, but the file holds the whole of it, and the reader compares
    // it with the key it is given. The last argument is the number of files expected.
    EXPECT_EQ(resident_load_cache_file(path, std::array<u8, 32>{}, 1), nullptr);
    EXPECT_EQ(resident_load_cache_file(path, key, 2), nullptr);

    struct Case {
        const char *fault;
        CacheLayout layout;
    };
    // The header digest is computed over the changed fields, so except in the digest case it is
    // right. The bad indexes and lengths must therefore be caught by checks of their own.
    std::vector<Case> cases(10);
    cases[0] = {"version 2", {}};
    cases[0].layout.version = 2;
    cases[1] = {"header digest", {}};
    cases[1].layout.break_header_digest = true;
    cases[2] = {"payload byte", {}};
    cases[2].layout.change_payload = true;
    cases[3] = {"size", {}};
    cases[3].layout.extra_byte = true;
    cases[4] = {"file blob out of range", {}};
    // With two blobs, 2 is the first index out of range. The same goes for derived_blob below, and
    // for derived_file 1 with a single file.
    cases[4].layout.file_blob = 2;
    cases[5] = {"file length not whole sectors", {}};
    cases[5].layout.file_length = 2047;
    cases[6] = {"file size far below its length", {}};
    cases[6].layout.file_size = 0;
    cases[7] = {"file length differs from its blob", {}};
    // 4000 bytes in 4096 agree with each other, so the fault shows only against the blob's 2048
    // bytes.
    cases[7].layout.file_length = 4096;
    cases[7].layout.file_size = 4000;
    cases[8] = {"derived file out of range", {}};
    cases[8].layout.derived_file = 1;
    cases[9] = {"derived blob out of range", {}};
    cases[9].layout.derived_blob = 2;
    for (const Case &c : cases) {
        write_bytes(path, c.layout.bytes(key));
        EXPECT_EQ(resident_load_cache_file(path, key, 1), nullptr) << c.fault;
    }
    EXPECT_EQ(resident_load_cache_file(dir_, key, 1), nullptr);
}

TEST_F(ResidentPacks, InvalidSpecsAreRefusedWithoutARecord)
{
    const std::string short_digest(63, 'a');
    PSXResidentFile bad_digest[] = {{"A.DAT", 0, short_digest.c_str()}};
    PSXResidentFile empty_path[] = {{"", 0, nullptr}};
    // The copies share files_, so a case that needs other files points to its own list instead of
    // changing the shared one.
    std::vector<PSXResidentSpec> specs(9, spec_);
    specs[0].struct_size = 71;
    // The title becomes a folder name and the format the start of a file name, so separators, dots
    // and spaces are refused in them.
    specs[1].title = "a/b";
    specs[2].title = "a.b";
    specs[3].format = "a b";
    specs[4].strict = 2;
    specs[5].files = bad_digest;
    specs[5].file_count = 1;
    specs[6].file_count = 0;
    specs[7].files = empty_path;
    specs[7].file_count = 1;
    specs[8].title = "";
    u64 refused = 0;
    for (const PSXResidentSpec &spec : specs) {
        EXPECT_EQ(psx_resident_prepare(&spec), nullptr) << refused;
        EXPECT_EQ(counter("resident.invalid_spec"), ++refused);
    }
    // A null spec is refused in the same way and counted as well.
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    EXPECT_EQ(counter("resident.invalid_spec"), refused + 1);
    EXPECT_TRUE(resident_records().empty());
    EXPECT_FALSE(fs::exists(cache_));
}

// ---- Queries ----

TEST_F(ResidentPacks, QueriesOfNoPackOrAnIndexPastTheCountAnswerNothingAndLeaveTheOutputs)
{
    spec_.derive = derive_half;
    const PSXResidentPack *pack = psx_resident_prepare(&spec_);
    ASSERT_NE(pack, nullptr);
    constexpr u32 kUntouched = 0xDEADBEEFu;
    for (const PSXResidentPack *p : {static_cast<const PSXResidentPack *>(nullptr), pack}) {
        SCOPED_TRACE(p ? "index past the count" : "null pack");
        // The pack has three files and, with one emission for each, three derived blobs, so 3 is
        // the first index past both counts. For a null pack even 0 is past.
        const u32 past = p ? 3u : 0u;
        u32 size = kUntouched, length = kUntouched, index = kUntouched, file = kUntouched, value = kUntouched;
        u8 tag[16];
        std::memset(tag, 0xCC, sizeof tag);
        EXPECT_EQ(psx_resident_file(p, past, &size, &length), nullptr);
        EXPECT_EQ(psx_resident_file_lba(p, past), 0u);
        EXPECT_EQ(psx_resident_file_stock(p, past), 0u);
        EXPECT_EQ(psx_resident_derived(p, past, &file, &value, tag, &length), nullptr);
        // The largest index would slip through a bounds check that added to it and wrapped round
        // to 0.
        EXPECT_EQ(psx_resident_file(p, 0xFFFFFFFFu, &size, &length), nullptr);
        EXPECT_EQ(psx_resident_derived(p, 0xFFFFFFFFu, &file, &value, tag, &length), nullptr);
        if (!p) {
            EXPECT_EQ(psx_resident_file_count(p), 0u);
            EXPECT_EQ(psx_resident_modified_files(p), 0u);
            EXPECT_EQ(psx_resident_derived_count(p), 0u);
            EXPECT_EQ(psx_resident_find_lba(p, 0, 0, &index), nullptr);
        }
        // The preset values must still be there: a query that finds nothing leaves the caller's
        // variables alone.
        for (u32 out : {size, length, index, file, value})
            EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(std::vector<u8>(tag, tag + 16), std::vector<u8>(16, 0xCC));
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, 0, 0, nullptr), nullptr);
    // A pack with no files has nothing to search, which must not be mistaken for a match.
    PSXResidentPack empty;
    EXPECT_EQ(psx_resident_find_lba(&empty, 0, 0, nullptr), nullptr);
}

TEST_F(ResidentPacks, ABuiltAndAVerifiedPackAnswerFilesSectorsAndDerivedBlobsAlike)
{
    // Spec order differs from disc order, so the sector look-up has to go through the LBA index.
    const std::string c_digest = sha_hex(padded(small_));
    files_ = {{"C.DAT", 0, c_digest.c_str()}, {"A.DAT", 0, nullptr}, {"B.DAT", 0, nullptr}};
    // The assignment may have given files_ new storage, so the pointer in the spec is taken again.
    spec_.files = files_.data();
    spec_.derive = derive_half;
    const std::vector<std::vector<u8>> contents = {padded(small_), padded(big_), padded(big_)};
    u32 disc_lba[3] = {};
    for (u32 i = 0; i < 3; ++i) {
        u32 size = 0;
        ASSERT_TRUE(psx_mod_disc_file_extent(files_[i].path, &disc_lba[i], &size));
    }
    // The checks below rely on this order: A, B, C on the disc, which are the files 1, 2 and 0 of
    // the spec.
    ASSERT_LT(disc_lba[1], disc_lba[2]);
    ASSERT_LT(disc_lba[2], disc_lba[0]);

    // The first pass builds the pack and writes the cache file, the second loads it. The same
    // checks run on both, so the two storage forms must give the same answers.
    for (const char *expected_state : {"prepared", "verified"}) {
        SCOPED_TRACE(expected_state);
        const PSXResidentPack *pack = psx_resident_prepare(&spec_);
        ASSERT_NE(pack, nullptr);
        ASSERT_EQ(record().state, expected_state);

        ASSERT_EQ(psx_resident_file_count(pack), 3u);
        EXPECT_EQ(psx_resident_modified_files(pack), 2u);
        for (u32 i = 0; i < 3; ++i) {
            u32 size = 0, length = 0;
            const u8 *bytes = psx_resident_file(pack, i, &size, &length);
            ASSERT_NE(bytes, nullptr) << i;
            // size is the file's own length and length the padded one: 5000 and 6144 for A.DAT.
            EXPECT_EQ(size, i == 0 ? kSmallBytes : kBigBytes) << i;
            ASSERT_EQ(length, contents[i].size()) << i;
            EXPECT_EQ(std::vector<u8>(bytes, bytes + length), contents[i]) << i;
            EXPECT_EQ(psx_resident_file(pack, i, nullptr, nullptr), bytes) << "outputs may be null";
            EXPECT_EQ(psx_resident_file_lba(pack, i), disc_lba[i]) << i;
            EXPECT_EQ(psx_resident_file_stock(pack, i), i == 0 ? 1u : 0u) << i;
        }

        const u8 *a_bytes = psx_resident_file(pack, 1, nullptr, nullptr);
        const u8 *c_bytes = psx_resident_file(pack, 0, nullptr, nullptr);
        const u32 a_length = 3 * 2048;
        u32 index = 0xFFu;
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[1] - 1, 1, &index), nullptr) << "below the first file";
        // Asking for no bytes at a sector before the files finds nothing, so a length of 0 does
        // not match by itself.
        EXPECT_EQ(psx_resident_find_lba(pack, 0, 0, &index), nullptr);
        EXPECT_EQ(index, 0xFFu);
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[1], a_length, &index), a_bytes);
        EXPECT_EQ(index, 1u);
        index = 0xFFu;
        // A range has to fit in one file: 6145 bytes from A's first sector get nothing, not the
        // part that A holds.
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[1], a_length + 1, &index), nullptr) << "one byte more";
        EXPECT_EQ(index, 0xFFu);
        // One sector in, the answer starts at byte 2048 and 4096 bytes are left; one more is
        // refused again.
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[1] + 1, a_length - 2048, &index), a_bytes + 2048);
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[1] + 1, a_length - 2048 + 1, &index), nullptr);
        // The last sector of A holds 904 bytes of the file and padding after them.
        const u8 *last = psx_resident_find_lba(pack, disc_lba[1] + 2, 2048, &index);
        ASSERT_EQ(last, a_bytes + 4096);
        EXPECT_EQ(std::vector<u8>(last + 904, last + 2048), std::vector<u8>(2048 - 904, 0));
        // C.DAT is the file with the highest sector: its padding is served, the sector after it not.
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[0], 2048, &index), c_bytes);
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[0] + 1, 1, &index), nullptr);
        // A and B have equal contents, but a sector of B must still resolve to file 2. The index
        // output may be null.
        EXPECT_EQ(psx_resident_find_lba(pack, disc_lba[2], 1, nullptr), psx_resident_file(pack, 2, nullptr, nullptr));

        ASSERT_EQ(psx_resident_derived_count(pack), 3u);
        for (u32 i = 0; i < 3; ++i) {
            // Starts at 99, which is no file here, so an output that is not written cannot pass by
            // chance.
            u32 file = 99, value = 0, length = 0;
            u8 tag[16];
            std::memset(tag, 0xCC, sizeof tag);
            const u8 *bytes = psx_resident_derived(pack, i, &file, &value, tag, &length);
            ASSERT_NE(bytes, nullptr) << i;
            EXPECT_EQ(file, i);
            EXPECT_EQ(value, 100 + i);
            u8 expected_tag[16] = {};
            expected_tag[0] = static_cast<u8>(i);
            EXPECT_EQ(std::vector<u8>(tag, tag + 16), std::vector<u8>(expected_tag, expected_tag + 16)) << i;
            // Half of the padded contents: 1024 bytes for C.DAT and 3072 for the other two.
            ASSERT_EQ(length, contents[i].size() / 2) << i;
            EXPECT_EQ(std::vector<u8>(bytes, bytes + length),
                      std::vector<u8>(contents[i].begin(), contents[i].begin() + length))
                << i;
            EXPECT_EQ(psx_resident_derived(pack, i, nullptr, nullptr, nullptr, nullptr), bytes);
        }
    }
}

} // namespace
