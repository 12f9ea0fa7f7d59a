// A damaged image through the drive's ports: a sector the image should hold but cannot give ends
// the read with the error answer of a failed seek (INT5, status | 0x05) instead of zeros, so that a
// game's own retry or error path runs; the host says so once per cause; the sectors before the
// damage read as before. A sector that is not on the disc at all still reads as zeros.
#include "cdrom_read_harness.h"
#include "chd_writer.h"
#include "test_support.h"

namespace {

using namespace cdrom_test;

const Reply kDataReady{1, {0x22}};
constexpr u8 kReadError = 0x07; // motor on, error, seek error
constexpr u32 kPeriod = 451'584;

u8 bcd(u32 v) { return (u8)((v / 10) << 4 | (v % 10)); }

class CdromDamage : public CdromRead {
protected:
    // The read stream at `lba` in 2,048-byte mode; answers the ReadN's first response.
    static Reply read_from(u32 lba)
    {
        const u32 position = lba + 150;
        return read_at(bcd(position / 4500), bcd(position / 75 % 60), bcd(position % 75));
    }

    // The one-track disc of 100 raw sectors as a CHD of eight-sector hunks, hunk `broken` failing
    // its CRC (its first byte is the ECC bitmap).
    fs::path chd_with_broken_hunk(u32 broken)
    {
        disc_test::CdTrack track;
        track.type = "MODE2_RAW";
        track.data = disc_test::read_bytes(make_cue_disc(dir(), 1).parent_path() / "disc.bin");
        disc_test::ChdWritten chd = disc_test::write_chd(disc_test::cd_content({track}));
        chd.file.at(chd.hunk_offsets.at(broken)) ^= 0x01;
        disc_test::write_bytes(dir() / "broken.chd", chd.file);
        return dir() / "broken.chd";
    }
};

struct DamageCase {
    const char *what;
    u32 first_bad;
    std::string reason; // after "cannot be read: "
};

TEST_F(CdromDamage, AnUnreadableSectorEndsTheReadWithTheErrorAnswerAndIsToldOnce)
{
    const DamageCase cases[] = {
        {"a CHD hunk that fails its CRC", 48, "CHD hunk 6 fails its CRC check"},
        {"a track file cut after the mount", 50, ""},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset_all();
        fs::path image;
        if (c.reason.empty()) {
            image = make_cue_disc(dir(), 1);
            mount(image);
            fs::resize_file(dir() / "disc.bin", (std::uintmax_t)c.first_bad * 2352);
        } else {
            image = chd_with_broken_hunk(6);
            mount(image);
        }
        const std::string reason =
            c.reason.empty() ? "its track file " + (dir() / "disc.bin").string() + " is shorter than when it was mounted"
                             : c.reason;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(read_from(c.first_bad - 2), (Reply{3, {0x02}}));
        EXPECT_EQ(next_reply(), kDataReady);
        EXPECT_EQ(next_reply(), kDataReady);
        EXPECT_EQ(cdrom_get_delivered_lba(), (s32)c.first_bad - 1);
        EXPECT_EQ(next_reply(), (Reply{5, {kReadError}}));
        EXPECT_EQ(command(0x01), (Reply{3, {0x02}})) << "the read stopped";
        // The game's retry meets the same answer.
        EXPECT_EQ(read_from(c.first_bad), (Reply{3, {0x02}}));
        EXPECT_EQ(next_reply(), (Reply{5, {kReadError}}));
        // The sectors before the damage read as before.
        EXPECT_EQ(read_from(c.first_bad - 2), (Reply{3, {0x02}}));
        EXPECT_EQ(next_reply(), kDataReady);
        request_data(true);
        EXPECT_EQ(port_bytes(4096), sector_data(c.first_bad - 2));
        request_data(false);
        command(0x09);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillfern: disc image " + image.string() + ": sector " +
                                                                 std::to_string(c.first_bad) + " cannot be read: " +
                                                                 reason + "\n");
    }
}

TEST_F(CdromDamage, WhileAnInterruptWaitsTheDriveTriesTheUnreadableSectorAgain)
{
    mount(chd_with_broken_hunk(6));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_from(47), (Reply{3, {0x02}}));
    run_until_flag();
    EXPECT_EQ(flag(), 1);
    run(4 * kPeriod);
    EXPECT_EQ(flag(), 1) << "nothing replaces the waiting data ready";
    EXPECT_EQ(cdrom_get_delivered_lba(), 47);
    EXPECT_EQ(take_reply(), kDataReady);
    EXPECT_EQ(next_reply(), (Reply{5, {kReadError}})) << "the sector after the acknowledged one";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(CdromDamage, ASectorPastTheEndOfTheDiscReadsAsZerosWithoutALine)
{
    mount(make_cue_disc(dir(), 1));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_from(kTrackSectors - 1), (Reply{3, {0x02}}));
    EXPECT_EQ(next_reply(), kDataReady);
    EXPECT_EQ(next_reply(), kDataReady);
    EXPECT_EQ(cdrom_get_delivered_lba(), (s32)kTrackSectors);
    request_data(true);
    EXPECT_EQ(port_bytes(4096), std::vector<u8>(2048, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
