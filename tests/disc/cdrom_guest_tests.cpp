// A real guest drives the drive: tests/guest/cdrom.c runs on the emulated console with an ISO
// image built here, talks to the controller through its ports and prints every response on the
// TTY. The expected lines are worked out from the image: a one-track data disc whose lead-out is
// its sector count.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "core/memory.h"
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

TEST_F(CdromGuest, PsxRunMountsTheDiscItIsGiven)
{
    std::string output;
    ASSERT_EQ(run_psx_run("--disc '" + iso_.string() + "' '" + exe_ + "'", output), 0) << output;
    std::string tty;
    for (std::size_t at = 0; (at = output.find("tty: ", at)) != std::string::npos;) {
        const std::size_t end = output.find('\n', at);
        tty += output.substr(at + 5, end - at - 5) + "\n";
        at = end;
    }
    EXPECT_EQ(tty, expected_lines(sectors_));
}

TEST_F(CdromGuest, PsxRunRefusesADiscThatDoesNotOpen)
{
    std::string output;
    const std::string missing = (dir() / "missing.iso").string();
    EXPECT_EQ(run_psx_run("--disc '" + missing + "' '" + exe_ + "'", output), 1);
    EXPECT_NE(output.find("the disc image " + missing + " does not open"), std::string::npos) << output;
}

} // namespace
