// A real guest drives the drive: tests/guest/cdrom.c runs on the emulated console with an ISO
// image built here, talks to the controller through its ports and prints every response on the
// TTY. The expected lines are worked out from the image: a one-track data disc whose lead-out is
// its sector count. tests/guest/cdrom_file.c and cdrom_whole.c read a file of the disc through
// its root directory with ReadN and DMA channel 3; their CRC-32 must be zlib's of the file, from
// the image as .iso, as .bin under a cue sheet and as .chd. tests/guest/cdrom_damaged.c reads the
// same file from damaged copies and must meet the drive's read error where the damage begins.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <zlib.h>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "chd_fixtures.h"
#include "core/memory.h"
#include "disc/iso_reader.h"
#include "iso_fixtures.h"
#include "platform/guest_runner.h"

namespace {

using namespace cdrom_test;

std::string bcd_hex(u32 v)
{
    char text[3];
    std::snprintf(text, sizeof text, "%x%x", (v / 10) % 10, v % 10);
    return text;
}

// The program's lines for a disc of `sectors` sectors.
std::string expected_lines(u32 sectors)
{
    const u32 lead_out = sectors + 150;
    return "test20 3 94 09 19 c0\n"
           "getstat 3 02\n"
           "setloc 3 02\n"
           "seekl 3 02\n"
           "seekl-done 2 02\n"
           "getlocp 3 01 01 00 00 16 00 02 16\n"
           "gettn 3 02 01 01\n"
           "gettd 3 02 " +
           bcd_hex(lead_out / 4500) + " " + bcd_hex((lead_out / 75) % 60) + "\n";
}

class CdromGuest : public CdromHarness {
protected:
    void SetUp() override
    {
        CdromHarness::SetUp();
        const char *guest_dir = std::getenv("PSX_GUEST_DIR");
        ASSERT_NE(guest_dir, nullptr);
        exe_ = std::string(guest_dir) + "/cdrom.exe";
        iso_ = make_iso_disc(dir());
        ASSERT_FALSE(iso_.empty()) << "genisoimage failed";
        sectors_ = (u32)(fs::file_size(iso_) / 2048);
        ASSERT_GT(sectors_, 16u);
    }

    std::string exe_;
    fs::path iso_;
    u32 sectors_ = 0;
};

TEST_F(CdromGuest, TheGuestReadsTheDrivesAnswersThroughItsPorts)
{
    psx_guest_tty_reset();
    QuillfernV4::GuestRunOptions options;
    options.exe_path = exe_;
    options.disc_path = iso_.string();
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << "steps that timed out";
    std::string tty(4096, '\0');
    tty.resize(psx_guest_tty_snapshot(tty.data(), (u32)tty.size(), nullptr));
    EXPECT_EQ(tty, expected_lines(sectors_));
}

// Runs psx-run and answers its exit status and everything it printed.
int run_psx_run(const std::string &arguments, std::string &output)
{
    const std::string cmd = std::string(PSX_RUN_PATH) + " " + arguments + " 2>&1";
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines psx-run printed from the guest's TTY.
std::string tty_lines(const std::string &output)
{
    std::string tty;
    for (std::size_t at = 0; (at = output.find("tty: ", at)) != std::string::npos;) {
        const std::size_t end = output.find('\n', at);
        tty += output.substr(at + 5, end - at - 5) + "\n";
        at = end;
    }
    return tty;
}

TEST_F(CdromGuest, PsxRunMountsTheDiscItIsGiven)
{
    std::string output;
    ASSERT_EQ(run_psx_run("--disc '" + iso_.string() + "' '" + exe_ + "'", output), 0) << output;
    EXPECT_EQ(tty_lines(output), expected_lines(sectors_));
}

constexpr u32 kPayloadBytes = 50'000; // 25 sectors, the last one partly used
constexpr int kFillerFiles = 60;      // enough records for the root directory to need two sectors

// One disc as disc.iso, disc.bin + disc.cue and disc.chd: PAYLOAD.BIN after the filler files in
// the root directory (so its record lies in the directory's second sector).
class CdromGuestFile : public CdromHarness {
protected:
    void SetUp() override
    {
        CdromHarness::SetUp();
        const fs::path root = dir() / "iso_root";
        fs::create_directories(root);
        payload_ = disc_test::pattern(kPayloadBytes, 4242);
        disc_test::write_bytes(root / "PAYLOAD.BIN", payload_);
        disc_test::write_text(root / "SYSTEM.CNF", disc_test::kSystemCnf);
        for (int i = 0; i < kFillerFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "FILL%03d.DAT", i);
            disc_test::write_bytes(root / name, disc_test::pattern(100 + (std::size_t)i, (u32)i));
        }
        ASSERT_EQ(disc_test::run("genisoimage -quiet -V 'READ TEST' -sysid PLAYSTATION -o " +
                                 disc_test::quote(dir() / "disc.iso") + " " + disc_test::quote(root)),
                  0);
        disc_test::CdTrack track;
        track.type = "MODE2_RAW";
        track.data = disc_test::raw_from_iso(disc_test::read_bytes(dir() / "disc.iso"));
        disc_test::write_bytes(dir() / "disc.bin", track.data);
        disc_test::write_text(dir() / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        ASSERT_TRUE(disc_test::write_checked_chd(dir() / "disc.chd", disc_test::cd_content({track})));
        crc_ = crc32(0L, payload_.data(), (uInt)payload_.size());
    }

    std::string guest(const char *program) const { return std::string(std::getenv("PSX_GUEST_DIR")) + "/" + program; }

    std::string crc_line() const
    {
        char line[32];
        std::snprintf(line, sizeof line, "crc %08lx\n", crc_);
        return line;
    }

    std::vector<u8> payload_;
    unsigned long crc_ = 0;
};

struct GuestImage {
    const char *file;
    u32 whole_slot;
};

const GuestImage kGuestImages[] = {{"disc.iso", 2060}, {"disc.cue", 2340}, {"disc.chd", 2340}};

TEST_F(CdromGuestFile, AGuestFindsAndReadsAFileByDmaWithZlibsCrc)
{
    for (const GuestImage &image : kGuestImages) {
        std::string output;
        ASSERT_EQ(run_psx_run("--disc '" + (dir() / image.file).string() + "' '" + guest("cdrom_file.exe") + "'",
                              output),
                  0)
            << image.file << "\n"
            << output;
        EXPECT_EQ(tty_lines(output), "file PAYLOAD.BIN;1 size 50000\n" + crc_line()) << image.file;
    }
}

TEST_F(CdromGuestFile, AGuestReadsWholeSectorsWithTheirHeaders)
{
    for (const GuestImage &image : kGuestImages) {
        std::string output;
        ASSERT_EQ(run_psx_run("--disc '" + (dir() / image.file).string() + "' '" + guest("cdrom_whole.exe") + "'",
                              output),
                  0)
            << image.file << "\n"
            << output;
        EXPECT_EQ(tty_lines(output),
                  "slot " + std::to_string(image.whole_slot) + "\nheaders 25/25\n" + crc_line())
            << image.file;
    }
}

// How many times text occurs in output.
std::size_t occurrences(const std::string &output, const std::string &text)
{
    std::size_t n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

// A copy of the file, damaged: what tests/guest/cdrom_damaged.c must print of it and the line the
// host must print once.
struct DamagedCase {
    std::string image;
    u32 good; // sectors of the file read before the damage
    std::string line;
};

TEST_F(CdromGuestFile, AGuestMeetsTheDrivesReadErrorWhereADamagedImageCannotBeRead)
{
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open((dir() / "disc.iso").string()));
    PS1::ISOFileEntry file;
    ASSERT_TRUE(reader.FindFile("PAYLOAD.BIN", file));
    const u32 volume = reader.GetVolumeSectorCount();
    const std::vector<u8> iso = disc_test::read_bytes(dir() / "disc.iso");
    ASSERT_EQ(volume, iso.size() / 2048);

    // Cut ten sectors into the file: the sectors after the cut are past the image but inside its
    // volume.
    const u32 cut = file.lba + 10;
    const fs::path short_iso = dir() / "short.iso";
    disc_test::write_bytes(short_iso, std::vector<u8>(iso.begin(), iso.begin() + (std::ptrdiff_t)cut * 2048));
    // The CHD's hunk of eight sectors that holds the file's thirteenth sector fails its CRC.
    disc_test::CdTrack track;
    track.type = "MODE2_RAW";
    track.data = disc_test::raw_from_iso(iso);
    disc_test::ChdWritten chd = disc_test::write_chd(disc_test::cd_content({track}));
    const u32 hunk = (file.lba + 12) / 8;
    chd.file.at(chd.hunk_offsets.at(hunk)) ^= 0x01;
    const fs::path broken_chd = dir() / "broken.chd";
    disc_test::write_bytes(broken_chd, chd.file);

    const std::string bad_cut = std::to_string(cut);
    const std::string bad_hunk = std::to_string(hunk * 8);
    const DamagedCase cases[] = {
        {(dir() / "disc.iso").string(), 25, ""},
        {short_iso.string(), 10,
         "quillfern: disc image " + short_iso.string() + ": sector " + bad_cut + " cannot be read: the image ends at "
             "sector " + bad_cut + ", before its volume's " + std::to_string(volume) + " sectors\n"},
        {broken_chd.string(), hunk * 8 - file.lba,
         "quillfern: disc image " + broken_chd.string() + ": sector " + bad_hunk + " cannot be read: CHD hunk " +
             std::to_string(hunk) + " fails its CRC check\n"},
    };
    for (const DamagedCase &c : cases) {
        SCOPED_TRACE(c.image);
        std::string output;
        ASSERT_EQ(run_psx_run("--disc '" + c.image + "' '" + guest("cdrom_damaged.exe") + "'", output), 0) << output;
        // The good sectors read as before.
        char crc[32];
        std::snprintf(crc, sizeof crc, "crc %08lx\n",
                      crc32(0L, iso.data() + (std::size_t)file.lba * 2048, (uInt)c.good * 2048));
        std::string expected = "file PAYLOAD.BIN;1 size 50000\nsectors " + std::to_string(c.good) + " of 25";
        if (!c.line.empty())
            expected += " then 5 07\nretry 3 02 then 5 07\ngetstat 3 02";
        EXPECT_EQ(tty_lines(output), expected + "\n" + crc);
        if (c.line.empty()) {
            EXPECT_EQ(output.find("cannot be read"), std::string::npos) << output;
        } else {
            EXPECT_EQ(occurrences(output, c.line), 1u) << "once, although the guest read the sector twice\n" << output;
        }
    }
}

TEST_F(CdromGuest, PsxRunRefusesADiscThatDoesNotOpen)
{
    std::string output;
    const std::string missing = (dir() / "missing.iso").string();
    EXPECT_EQ(run_psx_run("--disc '" + missing + "' '" + exe_ + "'", output), 1);
    EXPECT_NE(output.find("the disc image " + missing + " does not open"), std::string::npos) << output;
}

// A guest's run with its TTY: the result and every line it printed.
struct GuestOutput {
    QuillfernV4::GuestRunResult result;
    std::string tty;
};

GuestOutput run_guest(QuillfernV4::GuestRunOptions options)
{
    psx_guest_tty_reset();
    options.frame_limit = 1'200; // twenty seconds of guest time: far beyond what any step needs
    GuestOutput out;
    out.result = QuillfernV4::run_guest_program(options);
    out.tty.assign(4096, '\0');
    out.tty.resize(psx_guest_tty_snapshot(out.tty.data(), (u32)out.tty.size(), nullptr));
    return out;
}

std::string guest_exe(const char *name)
{
    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    return std::string(guest_dir ? guest_dir : ".") + "/" + name;
}

// Guest programs run in this process, so that the CD audio they make is recorded.
class CdromGuestRun : public CdromHarness {};

// tests/guest/cdrom_cdda.c plays track 2 of the generated disc (data, a sine as audio, data)
// and waits for DataEnd; every frame the drive pushed to the SPU is the track's PCM.
TEST_F(CdromGuestRun, AGuestPlaysAnAudioTrackAndTheSpuReceivesItsPcmByteForByte)
{
    using disc_test::GeneratedDisc;
    const GeneratedDisc disc = disc_test::write_generated_disc(dir());
    constexpr u32 kTrack2 = GeneratedDisc::kMode1Frames, kTrack3 = kTrack2 + GeneratedDisc::kAudioFrames;
    write_file(dir() / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 01 " + cue_time(kTrack2) + "\n"
                                   "  TRACK 03 MODE2/2352\n    INDEX 01 " + cue_time(kTrack3) + "\n");
    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_exe("cdrom_cdda.exe");
    options.disc_path = (dir() / "disc.cue").string();
    const GuestOutput out = run_guest(options);
    ASSERT_EQ(out.result.end, QuillfernV4::GuestRunEnd::Returned) << out.result.error << out.result.stop_reason;
    EXPECT_EQ(out.result.status, 0u) << "steps that timed out";
    EXPECT_EQ(out.tty, "setmode 3 02\nplay 3 82\ndataend 4 02\n");

    EXPECT_EQ(audio().pushes, std::vector<int>(GeneratedDisc::kAudioFrames, 588));
    const std::vector<u8> track(disc.bin.begin() + (std::ptrdiff_t)kTrack2 * 2352,
                                disc.bin.begin() + (std::ptrdiff_t)kTrack3 * 2352);
    std::vector<u8> pushed;
    for (s16 v : audio().frames) {
        pushed.push_back((u8)v);
        pushed.push_back((u8)((u16)v >> 8));
    }
    EXPECT_TRUE(pushed == track) << "the pushed frames differ from the track's PCM";
}

// tests/guest/cdrom_swap.c reads the volume id, lives through a disc change that the host makes
// from the roster at a VBlank, and reads the volume id of the second disc.
TEST_F(CdromGuestRun, AGuestReadsTheSecondDiscAfterARosterSelectAtAVBlank)
{
    fs::create_directories(dir() / "one");
    fs::create_directories(dir() / "two");
    const std::string one = make_iso_disc(dir() / "one", "FIRSTDISC").string();
    const std::string two = make_iso_disc(dir() / "two", "SECONDDISC").string();
    ASSERT_FALSE(one.empty() || two.empty()) << "genisoimage failed";
    const char *roster[] = {one.c_str(), two.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);

    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_exe("cdrom_swap.exe");
    options.disc_path = one;
    // The swap comes at the first VBlank after the guest printed the first disc's volume id.
    u64 swapped_at = 0;
    options.frame_hook = [&](u64 frame) {
        char tty[64];
        if (swapped_at || psx_guest_tty_snapshot(tty, sizeof tty, nullptr) == 0)
            return;
        EXPECT_EQ(cdrom_disc_select(2), 1);
        swapped_at = frame;
    };
    const GuestOutput out = run_guest(options);
    ASSERT_EQ(out.result.end, QuillfernV4::GuestRunEnd::Returned) << out.result.error << out.result.stop_reason;
    EXPECT_EQ(out.result.status, 0u) << "the step that failed";
    EXPECT_NE(swapped_at, 0u);
    EXPECT_EQ(out.tty, "volume FIRSTDISC\nlid 11 08\nstat 11\nstat 12\nstat 02\nvolume SECONDDISC\n");
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_GE(out.result.frames - swapped_at, 120u) << "the lid stayed open two seconds";
}

} // namespace
