// Who paces presentation: driver vsync trust, the swap interval, the panel probe's pacing period,
// the cadence line, and the guest's NTSC/PAL switch.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/psx_video_timing.h"
#include "host/cadence_settings.h"
#include "host/present_cadence.h"
#include "host/video_settings.h"

namespace {

// The cadence state is process-wide globals, so each case starts from the same NTSC, vsync 1,
// uninterpolated setup and hands the globals back afterwards. Cases feed in a panel rate or a
// video standard, then check the chosen period, swap interval and printed text.
class PresentCadence : public ::testing::Test {
protected:
    void SetUp() override
    {
        present_cadence_reset();
        psx_video_timing_set_pal(0);
        // Records the current timing generation as already seen, so a later sync reacts to a
        // switch the case makes and not to the setup's own set_pal call.
        g_video_timing_generation_seen = static_cast<int>(psx_video_timing_generation());
        g_video_vsync = 1;
        g_frame_interpolation = 0;
        // Trusted unless a case says otherwise, whatever machine runs the test.
        setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
        // Has to follow the setenv, so that the verdict comes from this environment and not from
        // one an earlier case left behind.
        host_driver_vsync_trust_reset();
    }
    void TearDown() override
    {
        unsetenv("PSX_TRUST_DRIVER_VSYNC");
        psx_video_timing_set_pal(0);
        present_cadence_reset();
        g_video_vsync = 1;
    }

    static std::string line()
    {
        char buf[256];
        present_cadence_describe(buf, sizeof buf);
        return buf;
    }
    // Feeds one panel reading and returns what it printed. The last argument is 1 here; the drift
    // case passes 0, under which a tiny change of rate is ignored.
    static std::string take_panel(double hz)
    {
        testing::internal::CaptureStdout();
        present_cadence_take_panel(0, hz, hz, 1);
        return testing::internal::GetCapturedStdout();
    }
};

TEST(VsyncTrust, WslIsUnreliableUnlessTrusted)
{
    // A null field stands for an absent variable or file. A trust value of "1" or "yes" overrides
    // every sign of WSL, while "0" and the empty string leave detection in charge: with the
    // version "microsoft", "yes" gives 0 but "0" gives 1.
    struct Case {
        const char *trust, *interop, *distro, *version;
        int unreliable;
    } cases[] = {
        {nullptr, nullptr, nullptr, "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)", 0},
        {nullptr, nullptr, nullptr, "Linux version 5.15.90.1-microsoft-standard-WSL2", 1},
        {nullptr, nullptr, nullptr, "Linux version 4.4.0-19041-Microsoft", 1},
        {nullptr, nullptr, nullptr, "Linux version 5.15 (wsl build)", 1},
        {nullptr, "/run/WSL/8_interop", nullptr, "Linux version 6.1.0", 1},
        {nullptr, nullptr, "Debian", "Linux version 6.1.0", 1},
        {nullptr, nullptr, nullptr, nullptr, 0}, // no /proc/version: trusted
        {"1", nullptr, "Debian", "Linux version 5.15.90.1-microsoft-standard-WSL2", 0},
        {"yes", nullptr, nullptr, "microsoft", 0},
        {"0", nullptr, nullptr, "microsoft", 1},
        {"", nullptr, nullptr, "microsoft", 1},
    };
    for (const Case &c : cases) {
        // The inputs are passed in rather than read from the machine, so the table gives the same
        // answers on WSL and elsewhere.
        const PsxVsyncTrustInput in{c.trust, c.interop, c.distro, c.version};
        EXPECT_EQ(psx_driver_vsync_unreliable_for(&in), c.unreliable)
            << (c.trust ? c.trust : "-") << " " << (c.version ? c.version : "-");
    }
}

TEST_F(PresentCadence, PanelDecidesPacerAndSwapInterval)
{
    // Swapping in step and owning the cadence are separate answers. A 75 Hz panel is faster than
    // the 59.94 Hz guest, so swaps stay synchronized (1) while the wall clock paces (0). A 48 Hz
    // panel is slower than the 50 Hz guest, so waiting for it would hold the game back and both
    // are 0.
    struct Case {
        bool pal;
        double panel;
        double period_ms;
        int swap;
        int owns;
        const char *printed;
    } cases[] = {
        {false, 60.0, 1000.0 / 60.0, 1, 1, "quillfern: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"},
        {false, 75.0, PSX_NTSC_FRAME_PERIOD_MS, 1, 0,
         "quillfern: host panel 75.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {true, 48.0, PSX_PAL_FRAME_PERIOD_MS, 0, 0,
         "quillfern: host panel 48.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {true, 50.0, PSX_PAL_FRAME_PERIOD_MS, 1, 1, "quillfern: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n"},
        {false, 0.0, PSX_NTSC_FRAME_PERIOD_MS, 0, 0, "quillfern: host refresh unknown; keeping 59.94 Hz pacing\n"},
    };
    for (const Case &c : cases) {
        // Set before the reading, because the panel is matched against this period. Rows run
        // without a reset between them: the 60 Hz row leaves 16.6667 ms, and the 75 Hz row must
        // bring the period back to the NTSC one.
        g_guest_frame_period_ms = c.pal ? PSX_PAL_FRAME_PERIOD_MS : PSX_NTSC_FRAME_PERIOD_MS;
        EXPECT_EQ(take_panel(c.panel), c.printed);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period_ms) << c.panel;
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.panel;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns) << c.panel;
    }
}

TEST_F(PresentCadence, AdaptiveModeIsPassedOnAndOffModesNeverSwap)
{
    // A matching panel gives interval 1 with vsync 1, so each 0 below comes from the one switch
    // just changed.
    take_panel(60.0);
    g_video_vsync = -1;
    EXPECT_EQ(present_effective_swap_interval(), -1);
    g_video_vsync = 0;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    // An interval of 2 is not passed through; it counts as off.
    g_video_vsync = 2;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_video_vsync = 1;
    g_present_vsync_disabled = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_present_vsync_disabled = 0;
    g_frame_interpolation = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_frame_interpolation = 0;
    g_netplay_vsync_forced_off = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
}

TEST_F(PresentCadence, WslNeverUsesDriverVsyncUnlessTrusted)
{
    // With the override gone, the distro name alone is enough to count as WSL, whatever the kernel
    // says.
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    setenv("WSL_DISTRO_NAME", "Debian", 1);
    host_driver_vsync_trust_reset();
    take_panel(60.0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
    // The 60 Hz panel still sets the period to 16.6667 ms; only the driver's part in the pacing is
    // dropped.
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6667 ms/frame); driver vsync off (under WSL)\n");

    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    host_driver_vsync_trust_reset();
    // No new panel reading is needed: the interval follows the renewed trust verdict at once.
    EXPECT_EQ(present_effective_swap_interval(), 1);
    // TearDown does not clear this variable. A failed EXPECT does not end the case, so this line
    // is still reached.
    unsetenv("WSL_DISTRO_NAME");
}

TEST_F(PresentCadence, TheCadenceLineOfEachCase)
{
    take_panel(60.0);
    EXPECT_EQ(line(), "quillfern: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");

    take_panel(75.0);
    // 16.6834 ms is the NTSC period, 1000 / 59.94, where the matching 60 Hz panel gave 1000 / 60 =
    // 16.6667.
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 75 Hz panel\n");

    take_panel(40.0);
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 40 Hz panel\n");

    take_panel(0.0);
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n");

    // Back to a matching panel, so the lines below show that its 16.6667 ms period stays in force
    // when vsync is off or interpolation is on.
    take_panel(60.0);
    g_video_vsync = 0;
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6667 ms/frame)\n");
    g_video_vsync = 1;
    g_frame_interpolation = 1;
    EXPECT_EQ(line(), "quillfern: present cadence: wall-clock pacer (16.6667 ms/frame)\n");
    g_frame_interpolation = 0;

    // A zero period means no wall-clock cap. It wins over the matching panel and vsync 1, both
    // still set, and the pacer is told not to wait.
    g_frame_period_ms = 0.0;
    EXPECT_EQ(line(), "quillfern: present cadence: uncapped (no pacer, no vsync)\n");
    EXPECT_EQ(present_should_wall_pace(), 0);
}

TEST_F(PresentCadence, ASmallPanelDriftOnTheSameDisplayChangesNothing)
{
    take_panel(60.0);
    testing::internal::CaptureStdout();
    // A drift of 0.04 Hz keeps the stored 60.0 and prints nothing, while the 15 Hz jump below is
    // accepted with the same 0 flag.
    present_cadence_take_panel(0, 60.04, 60.04, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
    testing::internal::CaptureStdout();
    present_cadence_take_panel(0, 75.0, 75.0, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 75.0);
}

TEST_F(PresentCadence, GuestStandardSwitchRepacesOnce)
{
    testing::internal::CaptureStdout();
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    // The first call has already taken up this switch, so the second must print no further line.
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: guest video standard PAL: pacing 50.00 Hz\n");
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);

    testing::internal::CaptureStdout();
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: guest video standard NTSC: pacing 59.94 Hz\n");
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, PSX_NTSC_FRAME_PERIOD_MS);
}

TEST_F(PresentCadence, AModFixedRateIgnoresTheStandard)
{
    g_mod_native_vblank_rate = 1;
    // 120 Hz is 8.3333 ms. The switch to PAL below would otherwise replace it with 20 ms.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 120.0;
    testing::internal::CaptureStdout();
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 120.0);
}

} // namespace
