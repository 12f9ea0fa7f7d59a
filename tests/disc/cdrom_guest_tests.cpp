// A real guest drives the drive: tests/guest/cdrom.c runs on the emulated console with an ISO
// image built here, talks to the controller through its ports and prints every response on the
// TTY. The expected lines are worked out from the image: a one-track data disc whose lead-out is
// its sector count. tests/guest/cdrom_file.c and cdrom_whole.c read a file of the disc through
// its root directory with ReadN and DMA channel 3; their CRC-32 must be zlib's of the file, from
// the image as .iso, as .bin under a cue sheet and as .chd.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <zlib.h>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "core/memory.h"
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

TEST_F(CdromGuest, PsxRunRefusesADiscThatDoesNotOpen)
{
    std::string output;
    const std::string missing = (dir() / "missing.iso").string();
    EXPECT_EQ(run_psx_run("--disc '" + missing + "' '" + exe_ + "'", output), 1);
    EXPECT_NE(output.find("the disc image " + missing + " does not open"), std::string::npos) << output;
}

} // namespace
