// The flat disc interface with a scripted mod runtime: appended extents, a CD-DA layout,
// sector patches and the read timing spans. This executable links only the disc library and so no
// wiring: the doubles below stand in for the mod runtime and the diagnostics, installed in the
// disc's hooks by the fixture.
#include "debug/host_span_ring.h"
#include "disc/cdrom_hooks.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "mods/mod_runtime.h"

#include "cd_image_builder.h"
#include "test_support.h"

#include <cstdlib>

using namespace disc_test;

namespace {

// Script and log shared by the doubles below: a test sets the extent and layout fields and then
// reads back patches and spans. The defaults describe an idle runtime. An extent_start of 0 means
// no extent, and 0xFFFFFFFF keeps the two special LBAs from matching a sector the tests ask for.
struct ModScript {
    u32 extent_start = 0;
    u32 extent_end = 0;
    std::vector<u32> cdda_starts; // index n - 1 for track n; empty: no layout
    u32 cdda_end = 0;
    u32 cdda_own_lba = 0xFFFFFFFFu;   // served from the layout's own PCM
    u32 cdda_mapped_lba = 0xFFFFFFFFu; // mapped to the stock disc at cdda_source
    u32 cdda_source = 0;
    int patches = 0;
    std::vector<std::pair<int, u32>> spans;
};
ModScript g_mod;

} // namespace

extern "C" {

u32 mod_runtime_disc_extent_start(void) { return g_mod.extent_start; }
// The count only grows: with an extent ending at 1100, a disc of 30 sectors answers 1100, while a
// disc already longer than the extent keeps its own n.
u32 mod_runtime_disc_sector_count(u32 n) { return g_mod.extent_start && g_mod.extent_end > n ? g_mod.extent_end : n; }
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, int length)
{
    // The extent is half open, so extent_end itself is refused, as is a buffer too short for the
    // kind of sector asked for.
    if (!g_mod.extent_start || lba < g_mod.extent_start || lba >= g_mod.extent_end || length < (raw ? 2352 : 2048))
        return 0;
    // Raw and cooked reads get different fill bytes, 0xE1 and 0xE0, so a test can tell which kind
    // reached the double.
    std::memset(buffer, 0xE0 + (raw ? 1 : 0), raw ? 2352 : 2048);
    return 1;
}
void mod_runtime_patch_disc_sector(u32, int, u8 *buffer, int length)
{
    ++g_mod.patches;
    // The mark goes on the last byte of the length handed in: index 2047 for a cooked sector, 2351
    // for a raw one.
    buffer[length - 1] = 0x5A;
}
int mod_runtime_cdda_track_count(void) { return (int)g_mod.cdda_starts.size(); }
u32 mod_runtime_cdda_track_start(int n)
{
    if (g_mod.cdda_starts.empty())
        return 0;
    // Track 0 asks for the end of the layout, not for a track.
    if (n == 0)
        return g_mod.cdda_end;
    return n >= 1 && (std::size_t)n <= g_mod.cdda_starts.size() ? g_mod.cdda_starts[(std::size_t)n - 1] : 0;
}
// Three answers: 1 when the buffer has been filled here, 2 when *source names the stock disc
// sector to read instead, and 0 when the layout has nothing at this LBA.
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int length, u32 *source)
{
    if (!buffer || !source || length < 2352 || g_mod.cdda_starts.empty())
        return 0;
    if (lba == g_mod.cdda_own_lba) {
        std::memset(buffer, 0xCD, 2352);
        return 1;
    }
    if (lba == g_mod.cdda_mapped_lba) {
        *source = g_mod.cdda_source;
        return 2;
    }
    return 0;
}
u64 host_span_begin(void) { return 1; }
// Kind and value are logged in call order and the begin stamp is dropped, so tests compare spans
// without depending on a clock.
void host_span_end(int kind, u64, u32 value) { g_mod.spans.emplace_back(kind, value); }
}

namespace {

// Mounts a 30-sector disc for each test: LBA 0 to 19 are Mode 2 Form 1 data, LBA 20 to 29 are
// audio. g_mod is reset first, so a script left by one test cannot reach the next.
struct FlatMods : ::testing::Test {
    fs::path dir;
    iso_handle *h = nullptr;
    std::vector<u8> bin;

    void SetUp() override
    {
        g_mod = ModScript{};
        g_cdrom_hooks.mod_runtime_disc_extent_start = mod_runtime_disc_extent_start;
        g_cdrom_hooks.mod_runtime_disc_sector_count = mod_runtime_disc_sector_count;
        g_cdrom_hooks.mod_runtime_read_disc_extent = mod_runtime_read_disc_extent;
        g_cdrom_hooks.mod_runtime_patch_disc_sector = mod_runtime_patch_disc_sector;
        g_cdrom_hooks.mod_runtime_cdda_track_count = mod_runtime_cdda_track_count;
        g_cdrom_hooks.mod_runtime_cdda_track_start = mod_runtime_cdda_track_start;
        g_cdrom_hooks.mod_runtime_read_cdda_sector = mod_runtime_read_cdda_sector;
        g_cdrom_hooks.host_span_begin = host_span_begin;
        g_cdrom_hooks.host_span_end = host_span_end;
        unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
        dir = scratch_dir();
        for (u32 i = 0; i < 30; ++i)
            append(bin, i < 20 ? mode2_form1_sector(i, pattern(2048, i).data()) : audio_sector(i));
        write_bytes(dir / "disc.bin", bin);
        write_text(dir / "disc.cue", "FILE disc.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                     " TRACK 02 AUDIO\n  INDEX 01 00:00:20\n");
        h = iso_open((dir / "disc.cue").c_str());
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        iso_close(h);
        // The hooks are global to the executable, so they are emptied once the handle is closed.
        // The variable is unset here too, because a test that stops early at an ASSERT would
        // otherwise leave it set.
        g_cdrom_hooks = CdromHooks{};
        unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
    }
};

std::string q_hex(iso_handle *h, u32 lba, bool cdda = false)
{
    u8 q[12];
    int flag = 0;
    const int ok = cdda ? iso_read_cdda_subq(h, lba, q, 12, &flag) : iso_read_subq(h, lba, q, 12, &flag);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(flag, 1);
    return hex(q, 12);
}

// Builds the 12-byte Q record by hand: control, track and index, the time within the track, a zero
// byte, then the absolute time, which runs 150 sectors ahead of the LBA. LBA 1000 becomes 1150
// sectors, or 00:15:25 at 75 a second. The track number is passed in as BCD.
std::string expected_q(u8 control, u8 track, u8 index, u32 relative, u32 lba)
{
    u8 q[12] = {control, track, index};
    PS1::write_bcd_msf(q + 3, relative);
    q[6] = 0;
    PS1::write_bcd_msf(q + 7, lba + 150);
    PS1::finish_subq_record(q);
    return hex(q, 12);
}

} // namespace

TEST_F(FlatMods, ExtentTrackBehindATwoTrackDisc)
{
    // The extent lies far beyond the disc's 30 sectors and has to show up as a third, data track,
    // with its pregap and start at the same LBA.
    g_mod.extent_start = 1000;
    g_mod.extent_end = 1100;
    EXPECT_EQ(iso_track_count(h), 3);
    EXPECT_EQ(iso_track_start_lba(h, 3), 1000u);
    EXPECT_EQ(iso_track_pregap_lba(h, 3), 1000u);
    EXPECT_EQ(iso_track_is_audio(h, 3), 0);
    EXPECT_EQ(iso_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_track_start_lba(h, 2), 20u);
    EXPECT_EQ(iso_sector_count(h), 1100u);
    EXPECT_EQ(iso_cdda_track_count(h), 3);

    const std::string at_start = expected_q(0x41, 0x03, 1, 0, 1000);
    EXPECT_EQ(q_hex(h, 1000), at_start);
    EXPECT_EQ(q_hex(h, 1042), expected_q(0x41, 0x03, 1, 42, 1042));
    EXPECT_EQ(q_hex(h, 1000, true), at_start);
    // 1100 is the first LBA after the extent. Track 2 starts at 20, hence the relative time of
    // 1100 - 20 = 1080 and the audio control byte 0x01.
    EXPECT_EQ(q_hex(h, 1100), expected_q(0x01, 0x02, 1, 1080, 1100)); // past the extent: track 2
    // With the variable set, Q has to stay the same both in the extent and on the stock disc.
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", "tape.bin", 1);
    EXPECT_EQ(q_hex(h, 1000), at_start);
    EXPECT_EQ(q_hex(h, 5), expected_q(0x41, 0x01, 1, 5, 5));

    std::vector<u8> sector(2352);
    ASSERT_EQ(iso_read_sector(h, 1010, sector.data(), 2048), 1);
    EXPECT_EQ(sector[0], 0xE0);
    EXPECT_EQ(sector[2047], 0x5A); // patched after the read
    ASSERT_EQ(iso_read_raw_sector(h, 1010, sector.data(), 2352), 1);
    EXPECT_EQ(sector[0], 0xE1);
    EXPECT_EQ(g_mod.patches, 2);
}

TEST_F(FlatMods, ReadsAreTimedAndPatched)
{
    std::vector<u8> sector(2352);
    ASSERT_EQ(iso_read_raw_sector(h, 3, sector.data(), 2352), 1);
    // The last byte is left out of the comparison because the patch double overwrites it; the next
    // line checks it.
    EXPECT_TRUE(std::equal(sector.begin(), sector.end() - 1, bin.begin() + 3 * 2352));
    EXPECT_EQ(sector[2351], 0x5A);
    EXPECT_EQ(iso_read_sector(h, 500, sector.data(), 2048), 0); // outside the disc
    // The failed read at 500 is not patched, though it does leave a span below.
    EXPECT_EQ(g_mod.patches, 1);
    ASSERT_EQ(g_mod.spans.size(), 2u);
    EXPECT_EQ(g_mod.spans[0], std::make_pair((int)HOST_SPAN_DISC_READ, 3u));
    EXPECT_EQ(g_mod.spans[1], std::make_pair((int)HOST_SPAN_DISC_READ, 500u)); // failed reads too
}

TEST_F(FlatMods, CddaLayout)
{
    g_mod.cdda_starts = {0, 400, 700}; // m = 3: data track 1, audio tracks 2 and 3
    g_mod.cdda_end = 900;
    g_mod.cdda_own_lba = 450;
    g_mod.cdda_mapped_lba = 710;
    g_mod.cdda_source = 25;
    EXPECT_EQ(iso_cdda_track_count(h), 3);
    EXPECT_EQ(iso_cdda_sector_count(h), 900u);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 2), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 3), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(h, 4), 0);
    // Track 4 is past the layout, and the two calls have to agree there as well.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(iso_cdda_track_pregap_lba(h, n), iso_cdda_track_start_lba(h, n)) << n;
    EXPECT_EQ(iso_cdda_track_start_lba(h, 3), 700u);
    EXPECT_EQ(iso_track_count(h), 2); // the data view is unchanged

    std::vector<u8> sector(2352);
    ASSERT_EQ(iso_read_cdda_sector(h, 450, sector.data(), 2352), 1);
    EXPECT_EQ(sector[100], 0xCD);
    // 710 maps to stock sector 25, inside the audio track. The whole sector is compared, so a
    // patch mark in its last byte would show.
    ASSERT_EQ(iso_read_cdda_sector(h, 710, sector.data(), 2352), 1);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bin.begin() + 25 * 2352)); // stock, unpatched
    // 800 lies within track 3 of the layout but is neither its own nor mapped, so the double
    // answers 0 and the read fails.
    EXPECT_EQ(iso_read_cdda_sector(h, 800, sector.data(), 2352), 0);
    EXPECT_EQ(g_mod.patches, 0);
    EXPECT_TRUE(g_mod.spans.empty());

    // Times count from the layout's track starts, not the stock disc's: 420 - 400 = 20 and 705 -
    // 700 = 5.
    EXPECT_EQ(q_hex(h, 420, true), expected_q(0x01, 0x02, 1, 20, 420));
    EXPECT_EQ(q_hex(h, 705, true), expected_q(0x01, 0x03, 1, 5, 705));
    EXPECT_EQ(q_hex(h, 10, true), expected_q(0x41, 0x01, 1, 10, 10));
}
