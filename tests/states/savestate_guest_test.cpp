// A real guest across a save and a load: the demo program (a prime sieve, then polling the
// interrupt controller through 60 video frames) is saved to a slot a few frames in, runs on while
// the machine is noted at every frame, is loaded back, and must go through the very same states
// again and still end with its own success status.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "debug/debug_runtime.h"
#include "disc/cdrom.h"
#include "platform/guest_runner.h"
#include "platform/standin_calls.h"
#include "tests/states/mod_section_provider.h"
#include "states/savestate.h"
#include "tests/support/guest_run.h"

namespace {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;
constexpr int kNotedFrames = 8;

// The guest programs' folder: as the test runner sets it, else this build's own.
const char *guest_dir(void)
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_STATES_GUEST_DIR;
}

// What the machine looks like at one frame: RAM, the clock and the devices the demo uses.
struct FrameNote {
    u64 ram_hash, cycles;
    u32 istat, imask, since_vblank, dicr;
    u32 timers[15];
    bool operator==(const FrameNote &) const = default;
};

FrameNote note_machine(void)
{
    FrameNote n{};
    u64 h = 1469598103934665603ull;
    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); ++i)
        h = (h ^ ram[i]) * 1099511628211ull;
    n.ram_hash = h;
    n.cycles = psx_cycle_count;
    n.istat = i_stat;
    n.imask = i_mask;
    n.since_vblank = interrupts_get_cycles_since_vblank();
    n.dicr = dma_get_dicr();
    timers_get_snapshot(n.timers, n.timers + 3, n.timers + 6, n.timers + 9, n.timers + 12);
    return n;
}

// RAM the demo never touches (between its image and its stack): only a load can undo this.
void scribble_unused_ram(void)
{
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0x100000; i < 0x180000; ++i)
        ram[i] ^= static_cast<u8>(i | 1);
}

struct RoundTrip {
    int phase = 0; // 0 run, 1 save asked, 2 noting after the save, 3 load asked, 4 noting after the load, 5 done
    std::vector<FrameNote> after_save, after_load;
};

RoundTrip s_trip;

void on_frame(u64 frame)
{
    RoundTrip &t = s_trip;
    switch (t.phase) {
    case 0:
        if (frame == 5 && savestate_request_save(0))
            t.phase = 1;
        break;
    case 1: // the first frame after the save point is noted, as after the load
        if (!savestate_pending()) {
            t.phase = 2;
            t.after_save.push_back(note_machine());
        }
        break;
    case 2:
        t.after_save.push_back(note_machine());
        if (t.after_save.size() == kNotedFrames && savestate_request_load(0)) {
            scribble_unused_ram();
            t.phase = 3;
        }
        break;
    case 3:
        if (savestate_take_load_completed()) {
            t.phase = 4;
            t.after_load.push_back(note_machine());
        }
        break;
    case 4:
        t.after_load.push_back(note_machine());
        if (t.after_load.size() == kNotedFrames)
            t.phase = 5;
        break;
    default: break;
    }
}

TEST(SaveStateGuest, DemoRunsThroughTheSameStatesAfterALoad)
{
    const char *dir = guest_dir();
    const std::filesystem::path root = std::filesystem::current_path() / "ss_guest_states";
    std::filesystem::remove_all(root);
    savestate_reset_for_tests();
    mod_section::reset();
    savestate_configure(root.c_str(), kBios, kEntry, "", 0);
    s_trip = RoundTrip{};

    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(dir) + "/demo.exe";
    options.frame_limit = 400;
    options.frame_hook = on_frame;
    const auto [run, err] = testsupport::run_guest_printing(options);

    ASSERT_EQ(QuillfernV4::GuestRunEnd::Returned, run.end) << run.error << err;
    EXPECT_EQ(0u, run.status) << "the demo's own check of its primes and frames";
    ASSERT_EQ(5, s_trip.phase) << err;
    ASSERT_EQ(s_trip.after_save.size(), s_trip.after_load.size());
    for (size_t i = 0; i < s_trip.after_save.size(); ++i)
        EXPECT_TRUE(s_trip.after_save[i] == s_trip.after_load[i]) << "frame " << i << " after the restore point";
    EXPECT_NE(std::string::npos, err.find("savestate: SAVED slot 0 @ pc=0x")) << err;
    EXPECT_NE(std::string::npos, err.find("savestate: LOADED slot 0 -> resuming pc=0x")) << err;
    std::filesystem::remove_all(root);
    savestate_reset_for_tests();
}

} // namespace

namespace {

struct AnchorRun {
    int asked = 0;
    int taken = 0;
    int taken_again = 0;
    std::vector<u8> blob;
};

AnchorRun s_anchor;

void on_anchor_frame(u64 frame)
{
    AnchorRun &a = s_anchor;
    if (frame == 4)
        a.asked = savestate_request_anchor();
    if (!a.asked || a.taken)
        return;
    u8 *blob = nullptr;
    size_t len = 0;
    a.taken = savestate_take_anchor(&blob, &len);
    if (a.taken == 1) {
        a.blob.assign(blob, blob + len);
        std::free(blob);
        a.taken_again = savestate_take_anchor(&blob, &len);
    }
}

// An anchor is a state saved at the next safe point and loaded straight back: the guest goes on
// undisturbed and the blob is handed over once.
TEST(SaveStateGuest, AnchorIsSavedLoadedBackAndHandedOverOnce)
{
    const char *dir = guest_dir();
    savestate_reset_for_tests();
    mod_section::reset();
    standin_calls_reset();
    savestate_configure(nullptr, kBios, kEntry, "", 0);
    s_anchor = AnchorRun{};
    s_fp_reset_on_load = 1;
    s_fp_total = 5;

    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(dir) + "/demo.exe";
    options.frame_limit = 400;
    options.frame_hook = on_anchor_frame;
    const auto [run, err] = testsupport::run_guest_printing(options);

    ASSERT_EQ(QuillfernV4::GuestRunEnd::Returned, run.end) << run.error << err;
    EXPECT_EQ(0u, run.status);
    ASSERT_EQ(1, s_anchor.asked);
    ASSERT_EQ(1, s_anchor.taken) << err;
    EXPECT_EQ(0, s_anchor.taken_again);
    ASSERT_GT(s_anchor.blob.size(), 36u);
    EXPECT_EQ(0, std::memcmp(s_anchor.blob.data(), "BXSP", 4));
    EXPECT_NE(std::string::npos, err.find("savestate: LOADED slot 0 -> resuming pc=0x")) << err;
    EXPECT_NE(std::string::npos, err.find(" [blob]\n")) << err;
    EXPECT_TRUE(standin_calls_named("psx_frontend_on_savestate_notify").empty()) << "the anchor's load is quiet";
    EXPECT_EQ(1u, standin_calls_named("psx_frontend_on_savestate_loaded").size());
    EXPECT_EQ(0, s_fp_reset_on_load) << "the debug server heard of the load";
    EXPECT_EQ(0u, s_fp_total);
    EXPECT_GT(cdrom_savestate_boost_vblanks_remaining(), 0) << "the drive's post-load boost is armed";
    savestate_reset_for_tests();
}

} // namespace
