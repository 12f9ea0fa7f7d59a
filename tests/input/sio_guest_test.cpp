// A real guest reads the pad: tests/guest/pad.c drives serial port 0 through its registers and
// interrupt line 7, in this process through the guest runner and end to end through psx-run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "platform/guest_runner.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;

// Runs a compiled guest program against the emulated port and judges it by its exit status and the
// text it prints. The fixture finds the program through PSX_GUEST_DIR, and run() performs one
// complete guest run with the given pad buttons.
class SioGuest : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        const char *guest_dir = std::getenv("PSX_GUEST_DIR");
        // Has to come before the string is built, since constructing a std::string from a null
        // pointer is undefined. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_NE(guest_dir, nullptr);
        exe_ = std::string(guest_dir) + "/pad.exe";
    }

    QuillfernV4::GuestRunResult run(int pad1_buttons, std::string &tty)
    {
        // Clears text left by an earlier run, because the tests compare the output from its first
        // character.
        psx_guest_tty_reset();
        QuillfernV4::GuestRunOptions options;
        options.exe_path = exe_;
        options.pad1_buttons = pad1_buttons;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        tty.assign(4096, '\0');
        // The snapshot writes into the 4,096 bytes prepared above and returns how many it filled;
        // shrinking to that count removes the padding zeros.
        tty.resize(psx_guest_tty_snapshot(tty.data(), (u32)tty.size(), nullptr));
        return result;
    }

    std::string exe_;
};

TEST_F(SioGuest, TheGuestPollsThePadThroughThePortAndItsInterrupt)
{
    std::string tty;
    const QuillfernV4::GuestRunResult result = run(0xFFFE, tty);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << tty;
    EXPECT_EQ(tty.substr(0, tty.find('\n') + 1), "pad: ff 41 5a fe ff\n");
    unsigned ticks = 0;
    ASSERT_EQ(std::sscanf(tty.c_str() + tty.find('\n') + 1, "pad: ack after %u ticks", &ticks), 1) << tty;
    // A tick is 8 cycles: 1,258 / 8 rounds down to 157, and 157 * 8 is 1,256. The upper bound
    // admits up to 174 ticks, leaving room for the guest's own delay in noticing the interrupt.
    EXPECT_GE(ticks * 8, 1256u) << "1,258 cycles rounded down to a tick";
    EXPECT_LT(ticks * 8, 1400u);
}

TEST_F(SioGuest, WithoutAPadTheFirstByteGoesUnacknowledged)
{
    std::string tty;
    // A button value of -1 leaves the port empty. The guest still returns normally and reports the
    // missing acknowledge itself, through status 1.
    const QuillfernV4::GuestRunResult result = run(-1, tty);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(tty, "pad: no acknowledge after byte 0\n");
}

} // namespace
