// The disc as the mod runtime shows it, over images made at test time (genisoimage, then raw
// Mode 2 Form 1 sectors under a cue sheet; one image also gets a Form 2 sector and an audio track)
// and test plug-ins activated for real: sector patching and its guards, extents, the CD-DA view,
// file replacement, lookups and reads, the mounted disc, read sessions and disc requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "exec/fntrace.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_plan_install.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/runtime_fixture.h"

namespace {

using namespace runtime_test;
using namespace disc_test;

constexpr const char *kPlugin = "disc.view.test";
constexpr const char *kFile = "FILE.DAT";
// Takes three sectors: two full ones with 4,096 bytes and a third with the remaining 904.
constexpr std::size_t kFileBytes = 5000;

// The plug-in's activation callback is a plain function without arguments, so the code a test
// wants to run inside activation is passed through this global.
std::function<void()> g_activation;
void run_activation()
{
    if (g_activation)
        g_activation();
}

// Builds sectors of 2,336 bytes, which is a raw sector without its 12 sync bytes and 4 header
// bytes. Each starts with the 4-byte subheader written twice; the two copies must agree, or
// appending the extent is refused.
std::vector<u8> extent_sectors(u32 count, u8 fill)
{
    std::vector<u8> bytes(static_cast<std::size_t>(count) * 2336, fill);
    for (u32 i = 0; i < count; ++i) {
        u8 *sector = &bytes[static_cast<std::size_t>(i) * 2336];
        const u8 sub[4] = {0, 0, 0x08, 0};
        std::memcpy(sector, sub, 4);
        std::memcpy(sector + 4, sub, 4);
    }
    return bytes;
}

std::vector<u8> audio_bytes(u32 count)
{
    std::vector<u8> bytes;
    for (u32 i = 0; i < count; ++i)
        append(bytes, audio_sector(i));
    return bytes;
}

// Makes a resource directly in the form a resolved plan holds. The digest is a filler and is not
// computed from the bytes.
ModResolution::Resource resource(const std::string &id, std::vector<u8> bytes)
{
    ModResolution::Resource r;
    r.package = "pkg";
    r.feature = "feat";
    r.id = id;
    r.sha256 = std::string(64, '0');
    r.bytes = std::make_shared<const std::vector<u8>>(std::move(bytes));
    return r;
}

// Makes a guarded write whose replacement is as long as the bytes it expects to find.
ModResolution::Write write_of(ModPatchTarget target, u64 offset, std::vector<u8> expected, u8 fill)
{
    ModResolution::Write w;
    w.target = target;
    w.offset = offset;
    // The length must be taken before the next line moves the expected bytes away; the other way
    // round, the replacement would be empty.
    w.replacement.assign(expected.size(), fill);
    w.expected = std::move(expected);
    return w;
}

// An overlay carries no expected bytes, so unlike a write it has no guard that could fail.
ModResolution::Overlay overlay_of(ModPatchTarget target, u64 offset, std::vector<u8> payload)
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    return o;
}

std::string captured_stderr_of(const std::function<void()> &call)
{
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

// The top byte is widened to an unsigned type before the shift; as a plain int, a value of 0x80 or
// more would be shifted into the sign bit.
u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u32 be32(const u8 *p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Builds a small disc for each test and keeps its user-data image and its raw image, so expected
// sectors can be cut from either by LBA. Tests call install to set up a plan, then activate to run
// mod calls inside plug-in activation, and then read the result through the drive-side or plug-in
// functions.
class DiscView : public ModRuntime {
protected:
    void SetUp() override
    {
        ModRuntime::SetUp();
        // The activation function, the resolver and the game-started flag are global, so they are
        // reset here and again in TearDown to keep tests independent.
        g_activation = nullptr;
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        fntrace_restore_game_started(0);
        dir_ = scratch_dir();
        build_disc();
        ASSERT_TRUE(mod_register_activation_plugin(kPlugin, run_activation));
    }

    void TearDown() override
    {
        g_activation = nullptr;
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        fntrace_restore_game_started(0);
        ModRuntime::TearDown();
    }

    // disc.bin/disc.cue: SYSTEM.CNF, FILE.DAT (5,000 bytes) and DIR/INNER.DAT as raw Mode 2 Form 1.
    void build_disc()
    {
        const fs::path root = dir_ / "root";
        fs::create_directories(root / "DIR");
        write_text(root / "SYSTEM.CNF", kSystemCnf);
        content_ = pattern(kFileBytes, 5);
        write_bytes(root / kFile, content_);
        write_bytes(root / "DIR" / "INNER.DAT", pattern(100, 6));
        ASSERT_TRUE(make_iso(root, dir_ / "disc.iso"));
        iso_ = read_bytes(dir_ / "disc.iso");
        // Both images use the same sector numbers: sector n starts at n * 2048 in iso_ and at n *
        // 2352 in raw_.
        raw_ = raw_from_iso(iso_);
        write_bytes(dir_ / "disc.bin", raw_);
        write_text(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        disc_ = dir_ / "disc.cue";
        // The first LBA behind the disc, and so the place where the first appended extent must
        // start.
        sectors_ = static_cast<u32>(iso_.size() / 2048);
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(disc_.string()));
        PS1::ISOFileEntry entry;
        ASSERT_TRUE(reader.FindFile(kFile, entry));
        // genisoimage decides where files go, so the positions are read back from the image and
        // not written into the tests.
        file_lba_ = entry.lba;
        root_lba_ = reader.GetRootDirectory().first;
    }

    // The same disc with FILE.DAT's second sector made Form 2 and an audio track of 20 sectors.
    fs::path build_mixed_disc()
    {
        std::vector<u8> data = raw_;
        // The file's first sector stays readable and its second does not, so a read of FILE.DAT
        // fails part of the way through.
        const Sector form2 = mode2_form2_sector(file_lba_ + 1, pattern(2324, 8).data());
        std::memcpy(&data[static_cast<std::size_t>(file_lba_ + 1) * 2352], form2.data(), 2352);
        write_bytes(dir_ / "mixed.bin", data);
        // The 20 audio sectors follow the data track directly, so the audio track starts at LBA
        // sectors_ of the image.
        write_bytes(dir_ / "audio.bin", audio_bytes(20));
        write_text(dir_ / "mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        return dir_ / "mixed.cue";
    }

    // An installed plan over the disc with the test plug-in and these resources, writes and
    // overlays, indexed as plan installation indexes them; the drive reads the patched view.
    void install(std::vector<ModResolution::Resource> resources = {}, std::vector<ModResolution::Write> writes = {},
                 std::vector<ModResolution::Overlay> overlays = {}, const fs::path &disc = {})
    {
        install_plan({plugin(kPlugin)});
        RuntimeMods &s = state();
        s.plan.resources = std::move(resources);
        s.plan.writes = std::move(writes);
        s.plan.overlays = std::move(overlays);
        s.committed_disc_path = disc.empty() ? disc_ : disc;
        // The indexes are built from the plan's lists, so this must come after all three are set;
        // the plan must not change afterwards without building them again.
        build_disc_indexes(s);
        s.disc_patches_enabled = true;
    }

    void activate(std::function<void()> activation)
    {
        // The function usually captures a test's local variables by reference, so it is dropped as
        // soon as activation is over.
        g_activation = std::move(activation);
        mod_runtime_activate_plugins();
        g_activation = nullptr;
    }

    Sector stock_raw(u32 lba) const { return Sector(raw_.begin() + lba * 2352, raw_.begin() + (lba + 1) * 2352); }
    std::vector<u8> stock_user(u32 lba) const { return std::vector<u8>(iso_.begin() + lba * 2048, iso_.begin() + (lba + 1) * 2048); }

    std::vector<u8> read_file(const char *path)
    {
        u32 size = 0;
        // The first call, with no buffer, asks for the size, and the second reads the data. A
        // failure of either gives an empty vector.
        if (!psx_mod_read_disc_file(path, nullptr, 0, &size))
            return {};
        std::vector<u8> bytes(size);
        if (!psx_mod_read_disc_file(path, bytes.data(), size, &size))
            return {};
        return bytes;
    }

    fs::path dir_;
    fs::path disc_;
    std::vector<u8> iso_;
    std::vector<u8> raw_;
    std::vector<u8> content_;
    u32 sectors_ = 0;
    u32 file_lba_ = 0;
    u32 root_lba_ = 0;
};

// ---- Sector patching ----

TEST_F(DiscView, ASectorWithNothingIndexedComesBackByteForByte)
{
    install({}, {write_of(ModPatchTarget::disc_user, 20 * 2048 + 5, stock_user(20), 0xAA)});
    for (u32 lba : {0u, 16u, 19u, 21u}) {
        Sector raw = stock_raw(lba);
        // The second argument tells how the buffer is laid out: 1 for a raw sector of 2,352 bytes,
        // 0 for the 2,048 user bytes alone.
        mod_runtime_patch_disc_sector(lba, 1, raw.data(), 2352);
        EXPECT_EQ(raw, stock_raw(lba)) << lba;
        std::vector<u8> user = stock_user(lba);
        mod_runtime_patch_disc_sector(lba, 0, user.data(), 2048);
        EXPECT_EQ(user, stock_user(lba)) << lba;
    }
}

// Two writes and an overlay meet in one sector, which is then read as Form 1, as Form 2 and with
// two shorter lengths to find out when the user-data pass takes part.
TEST_F(DiscView, ARawForm1ReadTakesRawThenUserWritesAndAnOverlayByteWinsOverAWrite)
{
    const u32 lba = 20;
    const Sector stock = stock_raw(lba);
    // Raw bytes 2200 to 2203 lie behind the user data, so the raw write and the user writes don't
    // touch each other's guards.
    std::vector<u8> raw_guard(stock.begin() + 2200, stock.begin() + 2204);
    // User data starts at raw byte 24, after sync (12), header (4) and subheader (8). User bytes
    // 10 to 13 are therefore raw bytes 34 to 37, and the overlay at user byte 12 hits raw byte 36.
    std::vector<u8> user_guard(stock.begin() + 24 + 10, stock.begin() + 24 + 14);
    install({},
            {write_of(ModPatchTarget::disc_raw, lba * 2352ull + 2200, raw_guard, 0xA1),
             write_of(ModPatchTarget::disc_user, lba * 2048ull + 10, user_guard, 0xB2)},
            {overlay_of(ModPatchTarget::disc_user, lba * 2048ull + 12, {0xC3})});

    struct Case {
        const char *name;
        bool form2;
        int length;
        bool user_pass;
    };
    // 2,072 is 24 + 2,048, the shortest read that holds the whole user area. One byte less must
    // leave the user writes out altogether and not apply them in part.
    for (const Case &c : {Case{"form 1", false, 2352, true}, Case{"form 2", true, 2352, false},
                          Case{"2,071 bytes", false, 2071, false}, Case{"2,072 bytes", false, 2072, true}}) {
        Sector sector = stock;
        // Byte 18 is the submode byte of the subheader, and 0x20 is its Form 2 bit.
        if (c.form2)
            sector[18] |= 0x20;
        const Sector before = sector;
        mod_runtime_patch_disc_sector(lba, 1, sector.data(), c.length);
        // In the two short reads, byte 2200 lies outside the length given, so there is no patched
        // byte to check.
        if (c.length > 2200) {
            EXPECT_EQ(sector[2200], 0xA1) << c.name;
        }
        std::vector<u8> user(sector.begin() + 24 + 10, sector.begin() + 24 + 14);
        if (c.user_pass)
            EXPECT_EQ(user, (std::vector<u8>{0xB2, 0xB2, 0xC3, 0xB2})) << c.name << ": the overlay's byte is read";
        else
            EXPECT_EQ(user, std::vector<u8>(before.begin() + 34, before.begin() + 38)) << c.name << ": raw pass only";
    }
    // Passes that were left out for length or form are no guard failures, so the overlay must
    // still be in force.
    EXPECT_FALSE(state().disc_overlay_rejected);
}

TEST_F(DiscView, NothingIsPatchedBeforeTheDriveIsToldToReadThePatchedView)
{
    const Sector stock = stock_raw(20);
    install({}, {write_of(ModPatchTarget::disc_raw, 20 * 2352ull + 100, std::vector<u8>(stock.begin() + 100, stock.begin() + 101), 0x77)});
    // install turns patching on, so it is turned off here to get the state before the drive
    // changes to the patched view.
    state().disc_patches_enabled = false;
    Sector sector = stock;
    mod_runtime_patch_disc_sector(20, 1, sector.data(), 2352);
    EXPECT_EQ(sector, stock) << "the boot executable is read unpatched";
    mod_runtime_enable_disc_patches();
    // The same buffer is used again: the first call left it as stock, so the write's guard still
    // holds.
    mod_runtime_patch_disc_sector(20, 1, sector.data(), 2352);
    EXPECT_EQ(sector[100], 0x77);
}

// The plan holds one write with a wrong guard and one with a right guard in different sectors, so
// the test can show that the first failure also stops the second write.
TEST_F(DiscView, AFailedGuardSaysSoOnceAndTurnsEveryPatchOffButExtentsStillRead)
{
    // Sectors of the system area, which no file read touches.
    const Sector stock = stock_raw(5);
    const Sector next = stock_raw(6);
    std::vector<u8> wrong(stock.begin() + 300, stock.begin() + 302);
    // Flipping all bits makes the second expected byte certain to differ. The message still names
    // 300, the start of the write, and not 301, where the bytes differ.
    wrong[1] ^= 0xFF;
    std::vector<u8> good(next.begin() + 300, next.begin() + 302);
    install({resource("ext", extent_sectors(2, 0x5E))},
            {write_of(ModPatchTarget::disc_raw, 5 * 2352ull + 300, wrong, 0x11),
             write_of(ModPatchTarget::disc_raw, 6 * 2352ull + 300, good, 0x22)});
    u32 first = 0;
    activate([&] { ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 2, &first), 1); });
    // Read once before the failure, so that the refusal at the end can be put down to the rejected
    // plan.
    ASSERT_EQ(read_file(kFile), content_) << "plug-in reads work before the failure";

    Sector sector = stock;
    const std::string message = captured_stderr_of([&] { mod_runtime_patch_disc_sector(5, 1, sector.data(), 2352); });
    EXPECT_EQ(message, "quillfern: disc mod plan " + std::string(64, 'a') +
                           " rejected at LBA 5+300 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(sector, stock) << "that read returns stock bytes";
    Sector later = next;
    // No second message: the rejection is reported when it happens and not again for each later
    // sector.
    EXPECT_EQ(captured_stderr_of([&] { mod_runtime_patch_disc_sector(6, 1, later.data(), 2352); }), "");
    EXPECT_EQ(later, next) << "a later read with a holding guard is stock too";

    u8 extent[2352];
    EXPECT_EQ(mod_runtime_read_disc_extent(first, 0, extent, 2048), 1);
    // With 0 as the second argument the read gives user data, so the first byte is the fill value
    // and not part of the subheader.
    EXPECT_EQ(extent[0], 0x5E);
    // Starts at 7 so that the 0 below shows the failing call clearing the size.
    u32 size = 7;
    EXPECT_EQ(psx_mod_read_disc_file(kFile, nullptr, 0, &size), 0) << "plug-in reads through the view fail";
    EXPECT_EQ(size, 0u);
}

// ---- Extents ----

TEST_F(DiscView, ARawExtentSectorHasSyncTimeCodeAndModeTwoAndTheTrackEndsAtTheEnlargedCount)
{
    std::vector<u8> bytes = extent_sectors(3, 0x42);
    install({resource("ext", bytes)});
    u32 first = 0;
    int appended = 0;
    activate([&] { appended = psx_mod_append_disc_extent("ext", 0, 3, &first); });
    ASSERT_EQ(appended, 1);
    EXPECT_EQ(first, sectors_);
    EXPECT_EQ(mod_runtime_disc_extent_start(), sectors_);
    // The drive has to see the larger count, or reads of the appended sectors would count as being
    // past the end of the disc.
    EXPECT_EQ(mod_runtime_disc_sector_count(sectors_), sectors_ + 3);

    u8 raw[2352];
    ASSERT_EQ(mod_runtime_read_disc_extent(first + 1, 1, raw, 2352), 1);
    const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(raw, sync, 12), 0);
    // A sector's time code runs 150 frames, or two seconds, ahead of its LBA. At 75 frames a
    // second, LBA 0 is 00:02:00; 4,500 frames make a minute.
    const u32 frames = first + 1 + 150;
    EXPECT_EQ(raw[12], to_bcd(frames / 4500));
    EXPECT_EQ(raw[13], to_bcd(frames / 75 % 60));
    EXPECT_EQ(raw[14], to_bcd(frames % 75));
    EXPECT_EQ(raw[15], 2);
    // The resource supplies everything after byte 16; sync, time code and mode are made by the
    // runtime from the LBA.
    EXPECT_EQ(std::memcmp(raw + 16, &bytes[2336], 2336), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(first + 3, 1, raw, 2352), 0) << "behind the extent";
    EXPECT_EQ(mod_runtime_read_disc_extent(first, 1, raw, 2351), 0) << "room for a raw sector";

    // The drive shows the extent as one more data track.
    iso_handle *h = iso_open(disc_.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_track_count(h), 2);
    EXPECT_EQ(iso_track_start_lba(h, 2), sectors_);
    EXPECT_EQ(iso_sector_count(h), sectors_ + 3);
    // A 2,048-byte read through the drive skips the subheader, so its first byte is the fill
    // value.
    ASSERT_EQ(iso_read_sector(h, first + 2, raw, 2048), 1);
    EXPECT_EQ(raw[0], 0x42);
    iso_close(h);
}

TEST_F(DiscView, AnExtentShortOfOneByteOrWithUnequalSubheaderHalvesAppendsNothing)
{
    std::vector<u8> uneven = extent_sectors(2, 0);
    // Byte 6 is the submode in the second copy of the subheader, where the first copy has 0x08. It
    // is spoiled in the second sector, so a check of the first sector alone would miss it.
    uneven[2336 + 6] = 0x09;
    // Two sectors need 4,672 bytes and this resource has 4,671.
    install({resource("short", std::vector<u8>(2 * 2336 - 1, 0)), resource("uneven", uneven),
             resource("good", extent_sectors(2, 0))});
    std::vector<int> results;
    u32 first = 99;
    activate([&] {
        results.push_back(psx_mod_append_disc_extent("short", 0, 2, &first));
        results.push_back(psx_mod_append_disc_extent("uneven", 0, 2, &first));
        // Starts at sector 1 and asks for two, but the resource ends after sector 1.
        results.push_back(psx_mod_append_disc_extent("good", 1, 2, &first));
        results.push_back(psx_mod_append_disc_extent("good", 0, 0, &first));
        results.push_back(psx_mod_append_disc_extent("absent", 0, 1, &first));
    });
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(state().disc_extents.empty());
    // The base must stay 0 as well; a base set without an extent would make the runtime report an
    // extent start where nothing was appended.
    EXPECT_EQ(state().extent_base_lba, 0u);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(psx_mod_append_disc_extent("good", 0, 2, &first), 0) << "outside activation";
}

// ---- The CD-DA view ----

TEST_F(DiscView, NinetyEightAppendedTracksFitAndTheNinetyNinthIsRefused)
{
    // A CD numbers its tracks up to 99, and the data track takes number 1, which leaves 98 for
    // appended ones. Two calls with 49 tracks reach the limit exactly.
    install({resource("pcm", audio_bytes(98))});
    std::vector<ZIDOviCddaTrack> tracks(49);
    for (u32 i = 0; i < 49; ++i)
        tracks[i] = ZIDOviCddaTrack{"pcm", static_cast<u64>(i) * 2352, 1, 0};
    std::vector<u32> firsts(49), counts(49);
    std::vector<int> results;
    activate([&] {
        results.push_back(psx_mod_append_cdda_tracks(tracks.data(), 49, firsts.data(), counts.data()));
        // Uses the same ranges once more and gets 49 further tracks: equal entries are appended
        // again, not merged.
        results.push_back(psx_mod_append_cdda_tracks(tracks.data(), 49, firsts.data(), counts.data()));
        results.push_back(psx_mod_append_cdda_tracks(tracks.data(), 1, firsts.data(), counts.data()));
    });
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(state().cdda_tracks.size(), 98u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 99);
    // Track 2 starts at 150 and each track is one sector long, so track 99 lies 97 sectors further
    // on, at 247.
    EXPECT_EQ(mod_runtime_cdda_track_start(99), 150u + 97u);
    EXPECT_EQ(mod_runtime_cdda_track_start(100), 0u);
}

TEST_F(DiscView, AListNamingTheDataTrackAppendsNothingAndZeroesBothArrays)
{
    const fs::path mixed = build_mixed_disc();
    install({resource("pcm", audio_bytes(4))}, {}, {}, mixed);
    // The first two entries are good and the third names image track 1, the data track. The list
    // is taken as a whole, so the good entries must not be appended either.
    const ZIDOviCddaTrack tracks[3] = {{"pcm", 0, 2, 0}, {"pcm", 2 * 2352, 2, 0}, {nullptr, 0, 0, 1}};
    // Filled with 9 so that zeros afterwards show that the failing call cleared both arrays.
    u32 firsts[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    int result = -1;
    activate([&] { result = psx_mod_append_cdda_tracks(tracks, 3, firsts, counts); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(state().cdda_tracks.empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(firsts[i], 0u);
        EXPECT_EQ(counts[i], 0u);
    }
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
}

TEST_F(DiscView, TheViewStartsTrackOneAtZeroAppendsFrom150AndMapsImageTracks)
{
    const fs::path mixed = build_mixed_disc();
    const std::vector<u8> pcm = audio_bytes(3);
    install({resource("pcm", pcm)}, {}, {}, mixed);
    // The second entry has no resource and takes image track 2; its length comes from the image.
    const ZIDOviCddaTrack tracks[2] = {{"pcm", 0, 3, 0}, {nullptr, 0, 0, 2}};
    u32 firsts[2] = {}, counts[2] = {};
    int result = 0;
    activate([&] { result = psx_mod_append_cdda_tracks(tracks, 2, firsts, counts); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(firsts[0], 150u);
    EXPECT_EQ(counts[0], 3u);
    // Follows the three resource sectors directly: 150 + 3.
    EXPECT_EQ(firsts[1], 153u);
    EXPECT_EQ(counts[1], 20u) << "the audio track runs to the end of the image";
    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(3), 153u);
    // Track 0 asks for the end of the view: 153 + 20.
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 173u) << "the lead-out";

    u8 sector[2352];
    u32 source = 7;
    // Sector 149 lies before the first appended track. The result is 0 and the source, set to 7
    // before, is cleared.
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, sector, 2352, &source), 0);
    EXPECT_EQ(source, 0u);
    // A result of 1 means that the sector was copied from a resource; 151 is the second sector of
    // the track that starts at 150.
    ASSERT_EQ(mod_runtime_read_cdda_sector(151, sector, 2352, &source), 1);
    EXPECT_EQ(std::memcmp(sector, &pcm[2352], 2352), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, sector, 2351, &source), 0);
    // A result of 2 means that the audio is in the disc image, and the caller gets its LBA there
    // through the last argument.
    ASSERT_EQ(mod_runtime_read_cdda_sector(153 + 4, sector, 2352, &source), 2);
    EXPECT_EQ(source, sectors_ + 4) << "the image LBA of the audio track's fifth sector";
    EXPECT_EQ(mod_runtime_read_cdda_sector(173, sector, 2352, &source), 0);

    state().disc_patches_enabled = false;
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0) << "no view before the drive reads the patched view";
}

// ---- File replacement ----

TEST_F(DiscView, AReplacedFileIsReadFromNewSectorsBehindTheDiscThroughItsPatchedRecord)
{
    install();
    const std::vector<u8> replacement = pattern(3000, 11);
    const std::vector<u8> shorter = pattern(100, 12);
    u32 first = 0, second = 0;
    std::vector<int> results;
    activate([&] {
        // 3,000 bytes fill one sector and 952 bytes of a second, so the replacement takes two.
        results.push_back(psx_mod_replace_disc_file("FILE.DAT", replacement.data(), 3000, &first));
        results.push_back(psx_mod_replace_disc_file("\\DIR", replacement.data(), 3000, &second));
    });
    EXPECT_EQ(results, (std::vector<int>{1, 0})) << "a directory is not replaced";
    EXPECT_EQ(first, sectors_);
    ASSERT_EQ(state().disc_extents.size(), 1u);
    EXPECT_EQ(state().disc_extents[0].sector_count, 2u);

    u32 lba = 0, size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("file.dat", &lba, &size), 1);
    EXPECT_EQ(lba, first);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(read_file(kFile), replacement);

    // The root directory's record of the file, read through the patched view.
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(disc_.string()));
    u8 directory[2048];
    ASSERT_TRUE(read_effective_user_sector(reader, root_lba_, directory));
    // The position counts user bytes from the start of the disc, so dividing by 2048 gives the
    // sector and the remainder the place in it. It points at the record's extent field: the LBA in
    // both byte orders, followed by the size in both, 16 bytes in all.
    const u64 position = state().record_patches.at(0).position;
    ASSERT_EQ(position / 2048, root_lba_);
    const u8 *field = directory + position % 2048;
    EXPECT_EQ(le32(field), first);
    EXPECT_EQ(be32(field + 4), first);
    EXPECT_EQ(le32(field + 8), 3000u);
    EXPECT_EQ(be32(field + 12), 3000u);

    // Each new sector equals the Mode 2 Form 1 sector the disc tests' builder writes for it.
    std::vector<u8> user(2048, 0);
    for (u32 i = 0; i < 2; ++i) {
        std::fill(user.begin(), user.end(), 0);
        // The second sector gets the last 952 bytes and the buffer's zeros fill up the rest, so
        // the padding is compared too.
        std::copy(replacement.begin() + i * 2048, replacement.begin() + std::min<std::size_t>(3000, (i + 1) * 2048),
                  user.begin());
        const Sector built = mode2_form1_sector(first + i, user.data());
        // Skips the 16 bytes of sync and header, then compares the subheader (8), data (2,048) and
        // error detection code (4). The error correction bytes behind them are left out.
        EXPECT_EQ(std::memcmp(state().disc_extents[0].sectors + i * 2336, &built[16], 2060), 0) << i;
    }

    // A second replacement of the file takes over the same record patch.
    activate([&] { results.push_back(psx_mod_replace_disc_file("FILE.DAT", shorter.data(), 100, &second)); });
    EXPECT_EQ(results.back(), 1);
    EXPECT_EQ(second, sectors_) << "activation emptied the tables first";
    EXPECT_EQ(state().record_patches.size(), 1u);
    u32 again = 0;
    // Both replacements run in one activation this time, so nothing is emptied between them and
    // the second goes behind the two sectors of the first.
    activate([&] {
        psx_mod_replace_disc_file("FILE.DAT", replacement.data(), 3000, &first);
        psx_mod_replace_disc_file("FILE.DAT", shorter.data(), 100, &again);
    });
    EXPECT_EQ(again, sectors_ + 2);
    EXPECT_EQ(state().record_patches.size(), 1u);
    EXPECT_EQ(state().disc_extents.size(), 2u) << "the earlier extent stays, unreferenced";
    EXPECT_EQ(read_file(kFile), shorter);
}

TEST_F(DiscView, TheEdcOfAZeroSectorWithADataSubheaderIsPinned)
{
    install();
    const std::vector<u8> zeros(2048, 0);
    u32 first = 0;
    activate([&] { ASSERT_EQ(psx_mod_replace_disc_file(kFile, zeros.data(), 2048, &first), 1); });
    const u8 *sector = state().disc_extents.at(0).sectors;
    EXPECT_EQ(std::vector<u8>(sector, sector + 8), (std::vector<u8>{0, 0, 8, 0, 0, 0, 8, 0}));
    // The code lies behind the subheader and data, at 8 + 2,048. Fixed bytes are used so that the
    // test doesn't depend on the sector builder of the disc tests, which could share a mistake.
    EXPECT_EQ(std::vector<u8>(sector + 2056, sector + 2060), (std::vector<u8>{0x0b, 0x88, 0x81, 0x94}));
}

TEST_F(DiscView, FileReplacementRefusesOutsideActivationAndBadArguments)
{
    install();
    const std::vector<u8> bytes(10, 1);
    u32 first = 5;
    // The arguments are good, so the refusal comes from the time of the call alone; the first LBA
    // is cleared nonetheless.
    EXPECT_EQ(psx_mod_replace_disc_file(kFile, bytes.data(), 10, &first), 0) << "outside activation";
    EXPECT_EQ(first, 0u);
    std::vector<int> results;
    activate([&] {
        results.push_back(psx_mod_replace_disc_file(kFile, bytes.data(), 0, &first));
        // The size is far larger than the 10-byte buffer, so it has to be refused before any data
        // is read.
        results.push_back(psx_mod_replace_disc_file(kFile, bytes.data(), 737280001u, &first));
        results.push_back(psx_mod_replace_disc_file(kFile, nullptr, 10, &first));
        results.push_back(psx_mod_replace_disc_file("", bytes.data(), 10, &first));
        results.push_back(psx_mod_replace_disc_file("NOPE.DAT", bytes.data(), 10, &first));
        results.push_back(psx_mod_replace_disc_file(kFile, bytes.data(), 10, nullptr));
    });
    EXPECT_EQ(results, (std::vector<int>(6, 0)));
    // A refused call must leave no half-made entry in any of the three tables, or a later read
    // would find a record without its sectors.
    EXPECT_TRUE(state().disc_extents.empty());
    EXPECT_TRUE(state().record_patches.empty());
    EXPECT_TRUE(state().replacement_sectors.empty());
}

// ---- Lookups and reads ----

TEST_F(DiscView, LookupsCompareWholeUpperCasedNamesWithoutVersions)
{
    install();
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(disc_.string()));
    struct Case {
        const char *path;
        bool found;
    };
    // Either slash separates names, and a leading or doubled one is skipped. A version in the path
    // finds nothing because names are compared without it, a file can't be used as a folder, and
    // the start of a name is not enough.
    for (const Case &c : {Case{"SYSTEM.CNF;1", false}, Case{"system.cnf", true}, Case{"\\SYSTEM.CNF", true},
                          Case{"/dir//inner.dat", true}, Case{"SYSTEM.CNF/X", false}, Case{"DIR/NOPE", false},
                          Case{".", false}, Case{"SYSTEM", false}}) {
        EffectiveFile file;
        EXPECT_EQ(find_effective_file(reader, c.path, file), c.found) << c.path;
    }
    EffectiveFile root;
    // An empty path does find the root, as a directory; the read functions below have to refuse it
    // themselves.
    ASSERT_TRUE(find_effective_file(reader, "", root));
    EXPECT_TRUE(root.directory);
    EXPECT_EQ(root.lba, root_lba_);
    u32 size = 9;
    EXPECT_EQ(psx_mod_read_disc_file("/", nullptr, 0, &size), 0) << "the root is no file";
    EXPECT_EQ(psx_mod_read_disc_file("", nullptr, 0, &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST_F(DiscView, DirectoryRecordsForDotAndDotDotNeverMatchAndOverflowingSizesAreRefused)
{
    install();
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(disc_.string()));
    EffectiveFile file;
    // ISO 9660 gives these two records the one-byte names 0 and 1. The string is built with a
    // length because the literal "\0" would become an empty path, which finds the root.
    EXPECT_FALSE(find_effective_file(reader, std::string(1, '\0'), file)) << "the \".\" record";
    EXPECT_FALSE(find_effective_file(reader, std::string(1, '\1'), file)) << "the \"..\" record";

    // The root's data length in the volume descriptor, changed through a record patch.
    struct Case {
        u32 size;
        bool found;
    };
    // 0xFFFFF800 is the largest 32-bit multiple of 2,048. One more would round up to 2^32 and
    // overflow to zero sectors, so it is refused; a length of 0 leaves no records to search.
    for (const Case &c : {Case{0xFFFFF800u, true}, Case{0xFFFFF801u, false}, Case{0, false}}) {
        RecordPatch patch;
        // The volume descriptor is in sector 16, its root directory record starts at byte 156, and
        // the data length is 10 bytes into that record.
        patch.position = 16 * 2048 + 156 + 10;
        patch.bytes = {static_cast<u8>(c.size), static_cast<u8>(c.size >> 8), static_cast<u8>(c.size >> 16),
                       static_cast<u8>(c.size >> 24)};
        state().record_patches = {patch};
        EXPECT_EQ(find_effective_file(reader, "SYSTEM.CNF", file), c.found) << std::hex << c.size;
    }
}

TEST_F(DiscView, AReadNeedsRoomForTheWholeFile)
{
    install();
    u32 size = 0;
    ASSERT_EQ(psx_mod_read_disc_file(kFile, nullptr, 0, &size), 1);
    EXPECT_EQ(size, kFileBytes);
    std::vector<u8> buffer(kFileBytes);
    size = 3;
    // One byte too few gives no partial read: the call fails and clears the size, which was 3.
    EXPECT_EQ(psx_mod_read_disc_file(kFile, buffer.data(), kFileBytes - 1, &size), 0);
    EXPECT_EQ(size, 0u);
    // A null buffer asks for the size only when the room is 0 as well; with any other room it is
    // refused.
    EXPECT_EQ(psx_mod_read_disc_file(kFile, nullptr, 10, &size), 0);
    EXPECT_EQ(psx_mod_read_disc_file(kFile, buffer.data(), kFileBytes, nullptr), 0);
    ASSERT_EQ(psx_mod_read_disc_file(kFile, buffer.data(), kFileBytes, &size), 1);
    EXPECT_EQ(buffer, content_);
    u32 lba = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("DIR\\INNER.DAT", &lba, &size), 1);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(psx_mod_disc_file_extent("DIR", &lba, &size), 0);
    EXPECT_EQ(lba, 0u);
}

int g_progress_calls = 0;
void count_progress() { ++g_progress_calls; }

TEST_F(DiscView, LongReadsCallTheProgressHookBeforeEachTwoMebibytesAndAtTheEnd)
{
    install();
    g_progress_calls = 0;
    // The hook is global and has to be removed before the test ends, or reads in later tests would
    // go on counting.
    mod_runtime_set_progress_hook(count_progress);
    EXPECT_EQ(read_file(kFile), content_);
    mod_runtime_set_progress_hook(nullptr);
    // The file is shorter than 2 MiB, so there is one step and the call at the end. read_file also
    // asks for the size first, and that query adds no call.
    EXPECT_EQ(g_progress_calls, 2) << "before offset 0 and once at the end";
}

TEST_F(DiscView, TheRuntimesFileReadsSayWhyTheyFail)
{
    // The outputs start out non-empty so that the checks can see a failing call clear them.
    std::vector<u8> sectors(3, 1);
    u32 lba = 1, size = 1;
    std::string error;
    // No plan is installed at this point, so there is no disc to read from.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(kFile, 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "FILE.DAT: no disc mounted");
    EXPECT_TRUE(sectors.empty());
    EXPECT_EQ(lba + size, 0u);

    install({}, {}, {}, build_mixed_disc());
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("GONE.DAT", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "GONE.DAT: not found on the disc");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "DIR: not found on the disc");
    // The second argument is the largest size accepted, and 4,999 is one byte too small for this
    // file. The next call passes 0, which sets no limit, and gets as far as reading sectors.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(kFile, 4999, sectors, lba, size, &error));
    EXPECT_EQ(error, "FILE.DAT: unsupported size 5000");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(kFile, 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "FILE.DAT: unreadable sector " + std::to_string(file_lba_ + 1)) << "a Form 2 sector";
    // The first sector had already been read; it must not be handed out as if it were the file.
    EXPECT_TRUE(sectors.empty());

    // A limit equal to the size is accepted, and the error text may be left out.
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("DIR/INNER.DAT", 100, sectors, lba, size, nullptr));
    EXPECT_EQ(sectors.size(), 2048u) << "whole sectors";
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(std::vector<u8>(sectors.begin(), sectors.begin() + 100), pattern(100, 6));

    state().committed_disc_path = dir_ / "missing.cue";
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors(kFile, 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "FILE.DAT: cannot open disc");
}

// ---- The mounted disc and read sessions ----

const char *g_answered_path = nullptr;
// The resolver takes no arguments, so the answer comes from a global pointer; the strings the test
// points it at must live until the last lookup.
const char *answer_path() { return g_answered_path; }
int answer_disc_two() { return 2; }

TEST_F(DiscView, TheMountedDiscIsTheHostsAnswerWithTheCommittedDiscMappedToTheDerivedOne)
{
    install();
    RuntimeMods &s = state();
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
    EXPECT_EQ(mounted_disc_path(s), disc_) << "without the host's functions: the installed disc";
    s.effective_disc_path = dir_ / "derived.bin";
    EXPECT_EQ(mounted_disc_path(s), dir_ / "derived.bin");

    mod_runtime_set_mounted_disc_resolver(answer_path, answer_disc_two);
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    // The link has another path but is the same file, so comparing path texts would miss that it
    // is the committed disc.
    fs::create_hard_link(disc_, dir_ / "linked.cue");
    const std::string linked = (dir_ / "linked.cue").string();
    const std::string other = (dir_ / "disc.iso").string();
    g_answered_path = linked.c_str();
    EXPECT_EQ(mounted_disc_path(s), dir_ / "derived.bin") << "a hard link is the same file";
    g_answered_path = other.c_str();
    EXPECT_EQ(mounted_disc_path(s), dir_ / "disc.iso");
    // An empty or null answer from the host means no disc. It must not fall back to the installed
    // one, which is used only when no resolver is set.
    g_answered_path = "";
    EXPECT_EQ(mounted_disc_path(s), fs::path());
    g_answered_path = nullptr;
    EXPECT_EQ(mounted_disc_path(s), fs::path());
    // Without a derived disc there is nothing to map to, so the host's own path comes back even
    // though it is a link to the committed disc.
    s.effective_disc_path.clear();
    g_answered_path = linked.c_str();
    EXPECT_EQ(mounted_disc_path(s), dir_ / "linked.cue");
}

TEST_F(DiscView, AReadSessionOpensAnImageOncePerThreadAndFreesItWithTheOutermostScope)
{
    PS1::ISOReader own;
    EXPECT_EQ(mod_disc_read_reader(disc_.string(), own), &own) << "no session: the caller's reader";
    PS1::ISOReader *cached = nullptr;
    {
        ModDiscReadSession outer;
        // Within a session the reader belongs to the session and not to the caller, so the pointer
        // must not be kept past the outermost scope.
        cached = mod_disc_read_reader(disc_.string(), own);
        ASSERT_NE(cached, nullptr);
        EXPECT_NE(cached, &own);
        {
            ModDiscReadSession inner;
            EXPECT_EQ(mod_disc_read_reader(disc_.string(), own), cached);
        }
        EXPECT_EQ(mod_disc_read_reader(disc_.string(), own), cached) << "the inner scope keeps it";
        // An image that can't be opened gives null here, not the caller's own reader, so callers
        // have to check the result.
        EXPECT_EQ(mod_disc_read_reader((dir_ / "missing.cue").string(), own), nullptr);
        // Asked for again because the failed open may have changed what the session holds; the
        // checks below compare with this pointer and not with the earlier one.
        PS1::ISOReader *again = mod_disc_read_reader(disc_.string(), own);
        ASSERT_NE(again, nullptr);
        PS1::ISOReader *other_thread = nullptr;
        std::thread([&] {
            PS1::ISOReader mine;
            // The other thread needs a session of its own; the outer one doesn't reach it, and it
            // would get its local reader back. The outer session is still open meanwhile, so the
            // two readers can't end up at the same address.
            ModDiscReadSession session;
            other_thread = mod_disc_read_reader(disc_.string(), mine);
        }).join();
        EXPECT_NE(other_thread, again) << "readers are never shared between threads";
    }
    EXPECT_EQ(mod_disc_read_reader(disc_.string(), own), &own);
}

// ---- Disc requests ----

int g_wanted = 0;
const ModResolution::Plugin *g_asked_plugin = nullptr;
int want_disc(int *request)
{
    *request = 1;
    // Keeps the plug-in that is current during the call, so the test can see that the provider
    // runs in its owner's context.
    g_asked_plugin = state().current_plugin;
    return g_wanted;
}
int throw_for_disc(int *request)
{
    *request = 1;
    // The request was already set to 1 when this throws, so a 0 seen by the test proves that the
    // runtime cleared it.
    throw std::runtime_error("no disc for you");
}

TEST_F(DiscView, APlugInsDiscRequestIsAskedWithItsContextOnceTheGameStarted)
{
    install();
    psx_mod_set_disc_request_provider(want_disc);
    EXPECT_EQ(g_disc_request_provider, nullptr) << "only while plug-ins activate";
    // Registering during activation also records the current plug-in as owner, whose context is
    // set for later calls.
    activate([] { psx_mod_set_disc_request_provider(want_disc); });
    ASSERT_EQ(g_disc_request_provider, &want_disc);
    EXPECT_EQ(g_disc_request_owner, &state().plan.plugins[0]);

    g_wanted = 2;
    int request = 5;
    // The provider would ask for disc 2, but it is not consulted before the game has started; the
    // request, set to 5, is cleared.
    EXPECT_EQ(mod_runtime_disc_request(&request), 0) << "the game has not started";
    EXPECT_EQ(request, 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(mod_runtime_disc_request(&request), 2);
    EXPECT_EQ(request, 1);
    EXPECT_EQ(g_asked_plugin, &state().plan.plugins[0]);
    EXPECT_EQ(state().current_plugin, nullptr) << "the context is restored";
    EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);

    // While this flag is set the provider's answer must not be used, although the provider is
    // registered and the game has started.
    state().own_view_plan = true;
    EXPECT_EQ(mod_runtime_disc_request(&request), 0);
    state().own_view_plan = false;

    // Set directly because registration is refused outside activation; the owner recorded earlier
    // stays in place.
    g_disc_request_provider = throw_for_disc;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mod_runtime_disc_request(&request), 0) << "a provider that throws asks for nothing";
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(request, 0);
    EXPECT_EQ(state().current_plugin, nullptr);

    // Unlike a new provider, null is accepted outside activation. It clears the owner together
    // with the provider, so no pointer into the plan is left over.
    psx_mod_set_disc_request_provider(nullptr);
    EXPECT_EQ(g_disc_request_provider, nullptr);
    EXPECT_EQ(g_disc_request_owner, nullptr);
}

} // namespace
