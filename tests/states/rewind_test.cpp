// Rewind: settings and their snapping, the capture cadence, captures into the ring with their
// thumbnails, the hotkey's messages, navigation and slide with injected times, loads (the
// scheduler's resume jump lands in the test), blocking, and the panel image pixel by pixel.
#include <algorithm>
#include <csetjmp>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

#include "blob_machine.h"
#include "disc/cdrom_internal.h"
#include "media/mdec_internal.h"
#include "netplay_wrap.h"
#include "core/psx_scheduler.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/standin_calls.h"
#include "states/font8.h"
#include "input/host_keymap.h"
#include "states/psx_rewind.h"

using namespace blobtest;

namespace {

// Each test starts from a freshly booted machine, a reset rewind module and an environment without
// the four variables. Rewind state and the netplay flag are process-wide; both are reset around or
// after a test, and other globals a test changes it has to put back itself.
class RewindTest : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        // The variables go before the reset, since they outrank preferences: one set in the
        // caller's shell would otherwise change the intervals and depths the tests count on.
        for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
            unsetenv(v);
        psx_rewind_reset_for_tests();
        boot_machine();
        std::memset(&cpu, 0, sizeof cpu);
        memory_wire_cpu(&cpu);
        // The pc has to be non-zero, because a poll with pc 0 takes no capture and leaves it due.
        cpu.pc = 0x80012340u;
        standin_calls_reset();
        standin_record_osd_pushes();
    }
    void TearDown() override
    {
        for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"})
            unsetenv(v);
        netplay_wrap::reset();
        psx_rewind_reset_for_tests();
    }
    void configure_on()
    {
        psx_rewind_set_enabled(1);
        testing::internal::CaptureStderr();
        ASSERT_EQ(1, psx_rewind_configure(kBios, kEntry));
        testing::internal::GetCapturedStderr();
    }
    // One presented frame and the boundary after it.
    void frame()
    {
        // The note counts the frame and may make a capture due; the poll takes it. The other way
        // round, a capture would wait for the following call.
        psx_rewind_note_frame();
        psx_rewind_poll(&cpu, cpu.pc);
    }
    std::vector<std::string> osd()
    {
        std::vector<std::string> out;
        for (const StandinCall &c : standin_calls_named("host_osd_push"))
            out.push_back(c.args);
        return out;
    }
    std::vector<u32> frames()
    {
        std::vector<u32> out;
        for (int i = 0; i < psx_rewind_snap_count(); ++i)
            out.push_back(psx_rewind_entry_frame(i));
        return out;
    }
    // Performs a pending load; the resume jump comes back here.
    void boundary_with_resume()
    {
        // setjmp returns 0 on the direct call, which runs the poll; the resume jump returns here
        // with a non-zero value and skips it, so the poll isn't repeated. The buffer is good only
        // until this function returns, so each pending load needs a new call.
        if (setjmp(g_scheduler_jmpbuf) == 0)
            psx_rewind_poll(&cpu, cpu.pc);
    }
};

// ---- Settings ----

TEST_F(RewindTest, EnvironmentValuesAreClampedAndSnapped)
{
    // Ties go down: interval 6 lies midway between 4 and 8 and gives 4, depth 75 midway between 50
    // and 100 gives 50. Depth is held to 50..200, while intervals of -3 and 61 give 15, the
    // default, and 0 gives 1. The movie interval is only clamped, to 1..16, so 5 stays 5.
    const struct {
        const char *var, *value;
        u32 (*get)(void);
        u32 want;
    } cases[] = {
        {"PSX_REWIND_INTERVAL", "6", psx_rewind_interval, 4},   {"PSX_REWIND_INTERVAL", "10", psx_rewind_interval, 8},
        {"PSX_REWIND_INTERVAL", "14", psx_rewind_interval, 15}, {"PSX_REWIND_INTERVAL", "0", psx_rewind_interval, 1},
        {"PSX_REWIND_INTERVAL", "61", psx_rewind_interval, 15}, {"PSX_REWIND_INTERVAL", "-3", psx_rewind_interval, 15},
        {"PSX_REWIND_DEPTH", "75", psx_rewind_depth, 50},       {"PSX_REWIND_DEPTH", "125", psx_rewind_depth, 100},
        {"PSX_REWIND_DEPTH", "175", psx_rewind_depth, 150},     {"PSX_REWIND_DEPTH", "3", psx_rewind_depth, 50},
        {"PSX_REWIND_DEPTH", "201", psx_rewind_depth, 200},     {"PSX_REWIND_FMV_INTERVAL", "0", psx_rewind_fmv_interval, 1},
        {"PSX_REWIND_FMV_INTERVAL", "17", psx_rewind_fmv_interval, 16},
        {"PSX_REWIND_FMV_INTERVAL", "5", psx_rewind_fmv_interval, 5},
    };
    for (const auto &c : cases) {
        psx_rewind_reset_for_tests();
        setenv(c.var, c.value, 1);
        psx_rewind_enabled();
        EXPECT_EQ(c.want, c.get()) << c.var << "=" << c.value;
        unsetenv(c.var);
    }
}

TEST_F(RewindTest, PreferencesSnapAndTheSwitchComesFromTheEnvironmentFirst)
{
    psx_rewind_set_interval(10);
    psx_rewind_set_depth(125);
    EXPECT_EQ(0, psx_rewind_enabled()); // no preference: off
    EXPECT_EQ(8u, psx_rewind_interval());
    EXPECT_EQ(100u, psx_rewind_depth());
    psx_rewind_set_interval(14); // resolved: the setter acts at once
    EXPECT_EQ(15u, psx_rewind_interval());

    // A null env leaves the variable unset, and a pref of -1 leaves the preference unset. A
    // variable that is set decides over the preference: with a leading 0, as in "0yes", rewind is
    // off, and "yes" turns it on even with preference 0.
    const struct {
        const char *env;
        int pref;
        int want;
    } cases[] = {{"0", 1, 0}, {"0yes", 1, 0}, {"1", -1, 1}, {"yes", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const auto &c : cases) {
        psx_rewind_reset_for_tests();
        if (c.env)
            setenv("PSX_REWIND", c.env, 1);
        if (c.pref >= 0)
            psx_rewind_set_enabled(c.pref);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.want, psx_rewind_configure(kBios, kEntry)) << (c.env ? c.env : "unset") << " " << c.pref;
        testing::internal::GetCapturedStderr();
        unsetenv("PSX_REWIND");
    }
}

TEST_F(RewindTest, ConfigureAnnouncesItselfOrSwitchesOffWhenMemoryRunsOut)
{
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, psx_rewind_configure(kBios, kEntry));
    // 50 entries at 15 frames each are 750 frames, or 12.5 seconds at 60 frames per second.
    EXPECT_EQ("quillfern: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, psx_rewind_enabled());
    // The failure is armed for one allocation only, so the last configure below returns 0 because
    // the failed one switched rewind off, not because memory runs out again.
    psx_rewind_fail_next_alloc_for_tests();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, psx_rewind_configure(kBios, kEntry));
    EXPECT_EQ("quillfern: rewind alloc failed — disabled\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, psx_rewind_enabled());
    EXPECT_EQ(0, psx_rewind_configure(kBios, kEntry));
}

TEST_F(RewindTest, TheAnnouncementNamesTheKeyTheKeyMapBindsNow)
{
    const std::string path = "rewind_keymap_" + std::to_string(getpid()) + ".ini";
    {
        std::ofstream(path) << "[KeyMap]\nRewind = Ctrl+F2\n";
    }
    host_keymap_load(path.c_str());
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, psx_rewind_configure(kBios, kEntry));
    const std::string said = testing::internal::GetCapturedStderr();
    // The key map is process-wide and TearDown doesn't touch it, so it is reloaded here; other
    // tests expect F8 in the message.
    host_keymap_load(nullptr);
    std::remove(path.c_str());
    EXPECT_EQ("quillfern: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — Ctrl+F2\n", said);
}

// ---- Cadence and captures ----

TEST_F(RewindTest, CapturesAtTheFirstFrameThenEveryInterval)
{
    configure_on();
    // 31 is the smallest count that gives three captures: frames 1, 1 + 15 and 1 + 30. The
    // selection stays with the newest, index 2.
    for (int i = 0; i < 31; ++i)
        frame();
    EXPECT_EQ((std::vector<u32>{1, 16, 31}), frames());
    EXPECT_EQ(2, psx_rewind_selection());
}

TEST_F(RewindTest, MoviesCaptureEveryFourFrames)
{
    configure_on();
    gpu_write_gp1(0x08000011u); // 24-bit colour
    gpu_write_gp1(0x03000000u);
    ASSERT_EQ(1, gpu_display_is_depth24());
    for (int i = 0; i < 9; ++i)
        frame();
    EXPECT_EQ((std::vector<u32>{1, 5, 9}), frames());
}

TEST_F(RewindTest, RecentMdecDecodesAndXaStreamsAlsoCaptureEveryFourFrames)
{
    const u64 saved_decode = mdec_last_color_decode_cycle;
    const s32 saved_xa = cdrom::xa_stream_active;
    const std::pair<const char *, std::function<void()>> movies[] = {
        {"a colour decode just now", [] { mdec_last_color_decode_cycle = psx_cycle_count; }},
        {"an XA stream", [] { cdrom::xa_stream_active = 1; }},
    };
    for (const auto &[what, start] : movies) {
        SCOPED_TRACE(what);
        psx_rewind_reset_for_tests();
        configure_on();
        start();
        for (int i = 0; i < 9; ++i)
            frame();
        // Both globals are put back before the next case starts, since a decode that still counted
        // as recent would let the XA case pass without its stream.
        mdec_last_color_decode_cycle = saved_decode;
        cdrom::xa_stream_active = saved_xa;
        EXPECT_EQ((std::vector<u32>{1, 5, 9}), frames());
    }
}

TEST_F(RewindTest, NoFrameCountsInNetplay)
{
    configure_on();
    netplay_wrap::active = 1;
    for (int i = 0; i < 40; ++i)
        frame();
    netplay_wrap::reset();
    frame();
    EXPECT_EQ((std::vector<u32>{1}), frames());
}

TEST_F(RewindTest, NoFrameCountsWhileOpenOrBlocked)
{
    configure_on();
    frame();
    ASSERT_EQ(1, psx_rewind_toggle());
    for (int i = 0; i < 40; ++i)
        frame();
    psx_rewind_cancel();
    psx_rewind_set_title_blocked(1);
    for (int i = 0; i < 40; ++i)
        frame();
    psx_rewind_set_title_blocked(0);
    // Frame 1 was captured before the panel opened, and the 80 frames since then left the count at
    // 1, so these 15 lead exactly to the capture at 16.
    for (int i = 0; i < 15; ++i)
        frame();
    EXPECT_EQ((std::vector<u32>{1, 16}), frames());
}

TEST_F(RewindTest, CaptureWithoutSafeResumePcStaysDue)
{
    configure_on();
    cpu.pc = 0;
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, 0);
    EXPECT_EQ(0, psx_rewind_snap_count());
    cpu.pc = 0x80012340u;
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ((std::vector<u32>{1}), frames());
}

TEST_F(RewindTest, FullTableDropsItsOldestEntry)
{
    configure_on();
    // 765 frames give 51 captures, at 1, 16 and so on up to 1 + 50 * 15 = 751. The table holds 50,
    // so the entry of frame 1 goes and index 0 becomes frame 16.
    for (int i = 0; i < 51 * 15; ++i)
        frame();
    ASSERT_EQ(50, psx_rewind_snap_count());
    EXPECT_EQ(16u, psx_rewind_entry_frame(0));
    EXPECT_EQ(751u, psx_rewind_entry_frame(49));
    EXPECT_EQ(49, psx_rewind_selection());
}

TEST_F(RewindTest, LaterDepthChangeNeverOutgrowsTheTables)
{
    configure_on();
    // The tables were sized for 50 entries by configure. The setter changes the reported depth to
    // 200, yet 60 captures still leave 50, the last at 1 + 59 * 15 = 886.
    psx_rewind_set_depth(200);
    EXPECT_EQ(200u, psx_rewind_depth());
    for (int i = 0; i < 60 * 15; ++i)
        frame();
    EXPECT_EQ(50, psx_rewind_snap_count());
    EXPECT_EQ(886u, psx_rewind_entry_frame(49));
}

// ---- Hotkey, navigation, slide ----

TEST_F(RewindTest, HotkeyMessages)
{
    // The toggle returns 0 when it refuses and 1 when it opens or closes. Six toggles give five
    // messages, as the closing one is silent.
    EXPECT_EQ(0, psx_rewind_toggle());
    configure_on();
    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(0, psx_rewind_toggle());
    psx_rewind_set_title_blocked(0);
    EXPECT_EQ(1, psx_rewind_toggle());
    EXPECT_EQ(1, psx_rewind_is_open());
    EXPECT_EQ(1, psx_rewind_toggle());
    frame();
    EXPECT_EQ(1, psx_rewind_toggle());
    netplay_wrap::active = 1;
    EXPECT_EQ(0, psx_rewind_toggle());
    netplay_wrap::reset();
    // Plain ASCII: the on-screen display's 8 x 8 font has nothing else, and the way to turn rewind
    // on is the Rewind mod (there is no rewind switch among the settings).
    EXPECT_EQ((std::vector<std::string>{"Rewind is off - turn on the Rewind mod, 1800", "Rewind is off in this mode, 1500",
                                        "Rewind (no snaps yet), 1200", "Rewind, 1200", "Rewind off during netplay, 1500"}),
              osd());
}

TEST_F(RewindTest, HeldRightStepsAtOnceThenAfter280ThenEvery70)
{
    configure_on();
    for (int i = 0; i < 5 * 15; ++i)
        frame();
    ASSERT_EQ(5, psx_rewind_snap_count());
    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_move(-4);
    ASSERT_EQ(0, psx_rewind_selection());
    psx_rewind_nav_held(0, 1, 0, 0, 1000); // held since the panel opened: not a press
    EXPECT_EQ(0, psx_rewind_selection());
    psx_rewind_nav_held(0, 0, 0, 0, 1010);
    // The press at 1020 steps at once, 1299 is 279 later and does nothing, 1300 reaches 280, and
    // from there a step falls due after each 70. At 1510 the selection already stands at 4, the
    // newest, and stays.
    const struct {
        u32 now;
        int sel;
    } steps[] = {{1020, 1}, {1299, 1}, {1300, 2}, {1369, 2}, {1370, 3}, {1440, 4}, {1510, 4}, {1580, 4}};
    for (const auto &s : steps) {
        psx_rewind_nav_held(0, 1, 0, 0, s.now);
        EXPECT_EQ(s.sel, psx_rewind_selection()) << s.now;
    }
}

TEST_F(RewindTest, CancelOnlyClosesAndAcceptWithoutSnapshotsDoesNothing)
{
    configure_on();
    ASSERT_EQ(1, psx_rewind_toggle());
    // All buttons are seen released first, so the accept at 20 is a real press; it still leaves
    // the panel open, as there is no entry to load.
    psx_rewind_nav_held(0, 0, 0, 0, 10);
    psx_rewind_nav_held(0, 0, 1, 0, 20);
    EXPECT_EQ(1, psx_rewind_is_open());
    EXPECT_EQ(0, psx_rewind_accept());
    psx_rewind_nav_held(0, 1, 1, 1, 30); // cancel wins over everything else
    EXPECT_EQ(0, psx_rewind_is_open());
    EXPECT_EQ(0, psx_rewind_move(1));
}

TEST_F(RewindTest, SlideEasesInAndOut)
{
    configure_on();
    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_present_tick(0); // the start is taken at the first tick, 1 for time 0
    EXPECT_FLOAT_EQ(0.0f, psx_rewind_slide());
    // The start counts as 1, so 91 is 90 of 180 units: a = 0.5 and 1 - (1 - 0.5)^2 = 0.75.
    psx_rewind_present_tick(91);
    EXPECT_NEAR(0.75, psx_rewind_slide(), 1e-4); // a = 0.5
    psx_rewind_present_tick(181);
    EXPECT_FLOAT_EQ(1.0f, psx_rewind_slide());
    float slide = 0;
    EXPECT_EQ(1, psx_rewind_needs_present(&slide));
    psx_rewind_toggle();
    psx_rewind_present_tick(500);
    // Closing follows (1 - a)^2 from the tick at 500: 45 of 180 is 0.25, and 0.75^2 = 0.5625. At
    // 681 the time is up and nothing is left to present.
    psx_rewind_present_tick(545);
    EXPECT_NEAR(0.5625, psx_rewind_slide(), 1e-4); // a = 0.25
    psx_rewind_present_tick(681);
    EXPECT_FLOAT_EQ(0.0f, psx_rewind_slide());
    EXPECT_EQ(0, psx_rewind_needs_present(&slide));
    const u32 *px = nullptr;
    int w = 1, h = 1;
    EXPECT_EQ(0, psx_rewind_overlay_image(&px, &w, &h));
    EXPECT_EQ(nullptr, px);
    EXPECT_EQ(0, w);
}

TEST_F(RewindTest, BlockingCancelsADueCaptureAndClosesThePanel)
{
    configure_on();
    psx_rewind_note_frame();
    ASSERT_EQ(1, psx_rewind_toggle());
    // The call returns 1 here, with a panel to close, and 0 at the end, with none. The noted
    // frame's capture is dropped, so polling after the unblock takes nothing.
    EXPECT_EQ(1, psx_rewind_set_title_blocked(1));
    EXPECT_EQ(0, psx_rewind_is_open());
    psx_rewind_set_title_blocked(0);
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(0, psx_rewind_snap_count());
    EXPECT_EQ(0, psx_rewind_set_title_blocked(1));
}

// ---- Loads ----

TEST_F(RewindTest, LoadingTheThirdNewestMakesItTheNewest)
{
    configure_on();
    for (int i = 0; i < 5 * 15; ++i) {
        // The byte holds i while frame i + 1 is noted, so the capture of frame 31 contains 30.
        memory_get_ram_ptr()[100] = static_cast<u8>(i);
        frame();
    }
    ASSERT_EQ((std::vector<u32>{1, 16, 31, 46, 61}), frames());
    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_move(-2);
    // Accepting only asks for the load and closes the panel; the next poll carries it out, which
    // is why RAM is checked after the boundary.
    ASSERT_EQ(1, psx_rewind_accept());
    EXPECT_EQ(0, psx_rewind_is_open());
    standin_calls_reset();
    testing::internal::CaptureStderr();
    boundary_with_resume();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<u32>{1, 16, 31}), frames());
    EXPECT_EQ(2, psx_rewind_selection());
    EXPECT_EQ(30, memory_get_ram_ptr()[100]); // as it was when frame 31 was captured
    EXPECT_EQ((std::vector<std::string>{"Rewind loaded, 1200"}), osd());
    EXPECT_EQ(1u, standin_calls_named("psx_frontend_on_savestate_loaded").size());
    // The load sets the frame count back from 75 to 31. Fourteen notes reach 45, one short of the
    // next capture, and the fifteenth reaches 46.
    for (int i = 0; i < 14; ++i)
        psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(3, psx_rewind_snap_count());
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ((std::vector<u32>{1, 16, 31, 46}), frames());
}

TEST_F(RewindTest, RefusedSnapshotRestoresTheMachineAndKeepsTheHistory)
{
    configure_on();
    for (int i = 0; i < 2 * 15; ++i)
        frame();
    ASSERT_EQ(2, psx_rewind_snap_count());
    mod_section::activate(); // every blob of this run now has a foreign cookie
    // Written after the captures, so a snapshot applied even in part and not undone would differ
    // from the blob taken next.
    memory_get_ram_ptr()[7] = 0xAB;
    const std::vector<u8> before = raw_blob(cpu);
    ASSERT_EQ(1, psx_rewind_toggle());
    ASSERT_EQ(1, psx_rewind_accept());
    testing::internal::CaptureStderr();
    boundary_with_resume();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, raw_blob(cpu));
    EXPECT_EQ(2, psx_rewind_snap_count());
    EXPECT_EQ(0, psx_rewind_is_open());
}

TEST_F(RewindTest, DiscardHistoryEmptiesTheRing)
{
    EXPECT_EQ(0, psx_rewind_discard_history());
    configure_on();
    for (int i = 0; i < 16; ++i)
        frame();
    // The return value counts the dropped entries, frames 1 and 16. Frame numbering goes on, so
    // the next frame is 17.
    EXPECT_EQ(2, psx_rewind_discard_history());
    EXPECT_EQ(0, psx_rewind_snap_count());
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ((std::vector<u32>{17}), frames()); // due at once again
}

// ---- The panel image ----

TEST_F(RewindTest, PanelImageAtItsPositions)
{
    configure_on();
    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_present_tick(1);
    psx_rewind_present_tick(200);
    const u32 *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(1, psx_rewind_overlay_image(&px, &w, &h));
    ASSERT_EQ(640, w);
    ASSERT_EQ(176, h);
    auto at = [&](int x, int y) { return px[y * 640 + x]; };
    EXPECT_EQ(0xE0101218u, at(0, 0));
    EXPECT_EQ(0xE0101218u, at(639, 175));
    EXPECT_EQ(0xFFFFD24Du, at(13, 8));  // the top of "R"
    EXPECT_EQ(0xFFFFD24Du, at(12, 8));  // its first column
    EXPECT_EQ(0xE0101218u, at(11, 8)); // its left margin
    EXPECT_EQ(0xFF888888u, at(121, 8)); // "N" of "NO SNAPSHOTS YET"
    EXPECT_EQ(0xFFAAAAAAu, at(513, 159)); // "F" of "F8 MENU"
    EXPECT_EQ(0xFFD7DCE6u, at(12, 163));  // the D-pad's bar
    EXPECT_EQ(0xFFD7DCE6u, at(19, 156));  // its upright
    EXPECT_EQ(0xE0101218u, at(12, 156));
    EXPECT_EQ(0xFF5FA8FFu, at(116, 158)); // the Cross's first diagonal
    EXPECT_EQ(0xFFFF6B6Bu, at(231, 163)); // the Circle's ring
    EXPECT_EQ(0xE0101218u, at(224, 163)); // and its inside
    psx_rewind_cancel();

    for (int i = 0; i < 5 * 15; ++i) // display off: transparent thumbnails
        frame();
    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_move(-1); // selection 3 of 5
    psx_rewind_present_tick(300);
    psx_rewind_present_tick(600);
    ASSERT_EQ(1, psx_rewind_overlay_image(&px, &w, &h));
    EXPECT_EQ(0xFFE8E8E8u, at(124, 8)); // "4" of "4 / 5   F46": the top of its upright
    EXPECT_EQ(0xE0101218u, at(121, 8));
    // The selected thumbnail covers x 260 to 379 and y 20 to 109, 120 x 90 pixels, inside a gold
    // frame 3 pixels wide: 257 to 259 on the left, starting again at 380.
    EXPECT_EQ(0xFFFFD24Du, at(257, 17));       // the gold frame
    EXPECT_EQ(0xFFFFD24Du, at(259, 19));
    EXPECT_EQ(0x00000000u, at(260, 20));       // the selected thumbnail
    EXPECT_EQ(0x00000000u, at(379, 109));
    EXPECT_EQ(0xFFFFD24Du, at(380, 110));
    // Other thumbnails are 96 x 72 with a grey frame 1 pixel wide. 260 - 106 = 154 is the left
    // edge of this one, and the right neighbour starts at 260 + 106 + 24 = 390, where 24 is 120 -
    // 96.
    EXPECT_EQ(0xFF3A3A3Au, at(153, 27));       // the one before: 106 to the left
    EXPECT_EQ(0x00000000u, at(154, 28));
    EXPECT_EQ(0x00000000u, at(249, 99));
    EXPECT_EQ(0xFF3A3A3Au, at(389, 27));       // the one after: 106 + 24 to the right
    EXPECT_EQ(0x00000000u, at(390, 28));
    // Entry 0 is two more steps to the left, at 154 - 2 * 106 = -58, and ends at x 37, so column 0
    // lies inside it.
    EXPECT_EQ(0x00000000u, at(0, 28));         // the oldest, clipped at x 0
}

// Each capture shows the picture of its own frame, through a full table that drops its oldest
// entries and through a load that drops the newest: a thumbnail that followed another entry, or a
// record two entries share, shows the wrong colour.
TEST_F(RewindTest, EveryEntryKeepsItsOwnThumbnailAsEntriesComeAndGo)
{
    configure_on();
    gpu_write_gp1(0x08000001u); // 320 pixels, 240 lines, 15-bit
    gpu_write_gp1(0x05000000u); // picture at VRAM (0, 0)
    gpu_write_gp1(0x03000000u); // display on
    std::map<u32, u32> shown;   // entry frame -> the thumbnail colour it was captured with
    auto capture_group = [&](u32 k) {
        // 1237 is odd, so the k used here give different 15-bit colours even after the mask wraps
        // them: k = 27 gives 33498, stored as 730.
        const u16 colour = static_cast<u16>((k * 1237u + 99u) & 0x7FFFu);
        std::fill(gpu_get_vram(), gpu_get_vram() + 1024 * 512, colour);
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const u32 argb = gpu_display_pixel_argb(&info, 0, 0) | 0xFF000000u;
        for (int i = 0; i < 15; ++i)
            frame();
        // After a load frame numbers repeat, and this overwrites the colour of the dropped entry
        // with the same number.
        shown[psx_rewind_entry_frame(psx_rewind_snap_count() - 1)] = argb;
    };
    const u32 *px = nullptr;
    int w = 0, h = 0;
    // The selected thumbnail's first pixel, and the one before it (106 pixels to the left).
    auto expect_thumbnails = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(1, psx_rewind_toggle());
        psx_rewind_present_tick(1);
        psx_rewind_present_tick(400);
        psx_rewind_move(-1000);
        for (int i = 0; i < psx_rewind_snap_count(); ++i) {
            ASSERT_EQ(1, psx_rewind_overlay_image(&px, &w, &h));
            EXPECT_EQ(shown.at(psx_rewind_entry_frame(i)), px[20 * 640 + 260]) << "entry " << i;
            if (i > 0) {
                EXPECT_EQ(shown.at(psx_rewind_entry_frame(i - 1)), px[28 * 640 + 154]) << "entry " << i - 1;
            }
            psx_rewind_move(1);
        }
        psx_rewind_cancel();
        // Two ticks let the closing slide finish, so the next call, whose times begin at 1 again,
        // starts from a shut panel.
        psx_rewind_present_tick(800);
        psx_rewind_present_tick(1200);
    };
    for (u32 k = 0; k < 53; ++k)
        capture_group(k);
    ASSERT_EQ(50, psx_rewind_snap_count());
    ASSERT_EQ(46u, psx_rewind_entry_frame(0));
    expect_thumbnails("full, three oldest dropped");

    ASSERT_EQ(1, psx_rewind_toggle());
    psx_rewind_move(-10); // entry 39 of 50
    ASSERT_EQ(1, psx_rewind_accept());
    testing::internal::CaptureStderr();
    boundary_with_resume();
    testing::internal::GetCapturedStderr();
    // Entries 0 to 39 stay, the last at 46 + 39 * 15 = 631. Counting resumes there, so each later
    // group is captured on its last frame, not its first; 13 of them make 53, and three old ones
    // go again.
    ASSERT_EQ(40, psx_rewind_snap_count());
    for (u32 k = 53; k < 66; ++k)
        capture_group(k);
    ASSERT_EQ(50, psx_rewind_snap_count());
    expect_thumbnails("after a load and a full table again");
}

} // namespace

namespace {

TEST(Font8, LowerCaseDrawsAsCapitalsAndUnknownCharactersAsQuestionMarks)
{
    EXPECT_EQ(font8_glyph('A'), font8_glyph('a'));
    EXPECT_EQ(font8_glyph('Z'), font8_glyph('z'));
    for (char c : {'{', '~', '\x7F', '\x01', '_'})
        EXPECT_EQ(font8_glyph('?'), font8_glyph(c)) << static_cast<int>(c);
    const u8 *space = font8_glyph(' ');
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, space[i]);
    u32 px[16 * 8] = {};
    font8_draw_text(px, 16, 8, -4, 0, "II", 0xFFFFFFFFu); // clipped on the left, nothing outside
    int lit = 0;
    for (u32 p : px)
        lit += p != 0;
    EXPECT_GT(lit, 0);
}

} // namespace
