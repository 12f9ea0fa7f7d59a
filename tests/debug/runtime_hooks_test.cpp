// The debug server's runtime hooks: the frame recorder with its frame history, display ring and
// fingerprint ring, the one-shot dispatch break, the cycle watch and the save-state-loaded notice.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_recorders.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/frame_trace.h"
#include "gpu/gpu.h"

namespace {

// Calls the debug runtime's hooks directly, with no client connection, and checks the records and
// globals they leave behind. Tests build the guest state by hand from a local CPUState, the frame
// and cycle counters, the interrupt registers and bytes in RAM or VRAM. Recorder tests take the
// rings first, then register a CPU, then record; the break and cycle-watch tests arm their trigger
// and go through the dispatch hook. All of this state is process-wide, so the fixture resets it
// around the tests.
constexpr u64 kSeed = 0x14650FB0739D0383ull;

class RuntimeHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared so that settings from the environment the test program was started in cannot
        // change the results.
        unsetenv("PSX_DISPLAY_RING");
        unsetenv("PSX_CYC_WATCH");
        unsetenv("PSX_CYC_WATCH_N");
        // After this reset no CPU may be registered, even if an earlier test set one; the recorder
        // test without a CPU depends on it.
        debug_runtime_reset();
        debug_recorders_reset();
        // The watch tests count hits from zero and compare an unused ring entry with zeros, so
        // entries from an earlier test must not remain.
        std::memset(&g_cyc_watch, 0, sizeof g_cyc_watch);
        psx_cycle_count = 0;
        s_frame_count = 0;
        gpu_init();
    }
    void TearDown() override
    {
        // A CPUState registered by a test was a local of its body and is gone by now, so the
        // runtime must not carry that pointer further.
        debug_runtime_reset();
        unsetenv("PSX_DISPLAY_RING");
        s_frame_count = 0;
    }

    // Prepares the ring buffers the recorder writes to. A test that changes PSX_DISPLAY_RING has
    // to do so before this call.
    static void take_rings(void)
    {
        ::testing::internal::CaptureStdout();
        debug_startup_rings();
        ::testing::internal::GetCapturedStdout();
    }

    // Arms the watch through its environment switches, as a startup would. The spec is one address
    // for point mode or two joined by a dash for region mode; the limit is the number of hits
    // after which the watch disarms itself.
    static void arm_cycle_watch(const char *spec, const char *limit)
    {
        setenv("PSX_CYC_WATCH", spec, 1);
        setenv("PSX_CYC_WATCH_N", limit, 1);
        ::testing::internal::CaptureStdout();
        debug_startup_read_switches();
        ::testing::internal::GetCapturedStdout();
        // Removed once read, so a later reading of the switches does not arm the watch again.
        unsetenv("PSX_CYC_WATCH");
        unsetenv("PSX_CYC_WATCH_N");
    }

    static void dispatch_at(u64 cycle, u32 target)
    {
        // The hook stamps hits with this counter, so it is set before the call. The cycle watch
        // needs no registers, hence the null CPU.
        psx_cycle_count = cycle;
        debug_server_dirty_break_maybe_pause(target, nullptr);
    }

    // Records frame s_frame_count and advances it, as the host frame does.
    static void run_frame(void)
    {
        debug_server_record_frame();
        ++s_frame_count;
    }

    // Reads a value at a byte offset of the raw record. Copying the bytes avoids alignment and
    // aliasing trouble; the caller must keep offset plus size within the record, as nothing checks
    // it.
    template <typename T> static T field(const PsxFrameHistoryRecord &r, size_t offset)
    {
        T value;
        std::memcpy(&value, r.bytes + offset, sizeof value);
        return value;
    }
};

// ---- Dispatch break ----

TEST_F(RuntimeHooks, BreakHitsOnceInsideItsHalfOpenRangeOfFullAddresses)
{
    CPUState cpu = {};
    // Each register holds 0x1000 plus its number, so the stored values show which register they
    // came from: 31 gives 0x101F, 29 gives 0x101D and 4 to 7 give the arguments.
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u + static_cast<u32>(i);
    s_frame_count = 42;
    debug_dirty_break_arm(0x80010000u, 0x80010100u);
    struct Case {
        u32 target;
        u32 expected;
    };
    // The order matters: the exclusive end, an address just below the start and the same RAM
    // through another segment all miss, then 0x80010040 hits. The last address is in range too but
    // misses because the hit disarmed the break.
    const Case cases[] = {{0x80010100u, 0}, {0x8000FFFCu, 0}, {0x00010010u, 0}, {0x80010040u, 1}, {0x80010044u, 0}};
    for (const Case &c : cases) EXPECT_EQ(debug_server_dirty_break_maybe_pause(c.target, &cpu), c.expected) << std::hex << c.target;
    EXPECT_EQ(g_dirty_break.hits, 1u);
    EXPECT_EQ(g_dirty_break.active, 0);
    EXPECT_EQ(g_dirty_break.target, 0x80010040u);
    EXPECT_EQ(g_dirty_break.ra, 0x101Fu);
    EXPECT_EQ(g_dirty_break.sp, 0x101Du);
    const u32 args[] = {g_dirty_break.a0, g_dirty_break.a1, g_dirty_break.a2, g_dirty_break.a3};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(args[i], 0x1004u + i);
    EXPECT_EQ(g_dirty_break.frame, 42u);
}

TEST_F(RuntimeHooks, BreakWithoutCpuStoresZeroRegisters)
{
    CPUState cpu = {};
    // All ones, so registers left over from this first hit would show after the second one without
    // a CPU.
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0xFFFFFFFFu;
    debug_dirty_break_arm(0x80010000u, 0x80010100u);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &cpu), 1u);
    // Armed again because a hit disarms the break. The hit count carries on across arming and
    // reaches 2.
    debug_dirty_break_arm(0x80010000u, 0x80010100u);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, nullptr), 1u);
    const u32 stored[] = {g_dirty_break.ra, g_dirty_break.a0, g_dirty_break.a1,
                          g_dirty_break.a2, g_dirty_break.a3, g_dirty_break.sp};
    for (u32 value : stored) EXPECT_EQ(value, 0u);
    EXPECT_EQ(g_dirty_break.hits, 2u);
}

// ---- Cycle watch ----

TEST_F(RuntimeHooks, CycleWatchPointModeRecordsUpToItsLimitOncePerDispatch)
{
    arm_cycle_watch("0x80012340", "3");
    ASSERT_EQ(g_cyc_watch.armed, 1);
    dispatch_at(100, 0x80012340u);
    dispatch_at(100, 0x80012340u); // the same dispatch reported twice
    dispatch_at(150, 0x80099990u);
    dispatch_at(200, 0xA0012340u); // the anchor through another segment
    dispatch_at(300, 0x80012340u);
    // The fourth separate arrival at the anchor comes after the limit of three has disarmed the
    // watch.
    dispatch_at(400, 0x80012340u);
    EXPECT_EQ(g_cyc_watch.hits, 3u);
    EXPECT_EQ(g_cyc_watch.armed, 0);
    // Index, address without its segment bits, and cycle. The repeat at cycle 100 and the other
    // address at 150 leave no entry, and the zero row shows that nothing was written past the
    // limit.
    const PsxCycWatchHit expected[] = {{0, 0x12340u, 100}, {1, 0x12340u, 200}, {2, 0x12340u, 300}, {0, 0, 0}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(g_cyc_watch.ring[i].index, expected[i].index) << i;
        EXPECT_EQ(g_cyc_watch.ring[i].physical, expected[i].physical) << i;
        EXPECT_EQ(g_cyc_watch.ring[i].value, expected[i].value) << i;
    }
}

TEST_F(RuntimeHooks, CycleWatchRegionModeMeasuresAnchorToEnd)
{
    arm_cycle_watch("0x80012340-0x80012400", "2");
    dispatch_at(50, 0x80012400u); // an end before any anchor
    EXPECT_EQ(g_cyc_watch.hits, 0u);
    dispatch_at(1000, 0x80012340u);
    dispatch_at(1100, 0x80012340u); // the anchor again inside the region
    dispatch_at(1200, 0x80055550u);
    dispatch_at(1500, 0x80012400u);
    ASSERT_EQ(g_cyc_watch.hits, 1u);
    EXPECT_EQ(g_cyc_watch.ring[0].index, 0u);
    EXPECT_EQ(g_cyc_watch.ring[0].physical, 0x12400u);
    // Measured from the first anchor, 1500 - 1000 = 500; restarting at the second anchor would
    // give 400. The unrelated dispatch at 1200 does not end the region.
    EXPECT_EQ(g_cyc_watch.ring[0].value, 500u);
    dispatch_at(1600, 0x80012400u); // outside a region again
    EXPECT_EQ(g_cyc_watch.hits, 1u);
    dispatch_at(2000, 0x80012340u);
    dispatch_at(2070, 0x80012400u);
    EXPECT_EQ(g_cyc_watch.ring[1].value, 70u);
    // The second region, 2070 - 2000 = 70 cycles, reaches the limit of two.
    EXPECT_EQ(g_cyc_watch.armed, 0);
}

// ---- Frame recorder ----

TEST_F(RuntimeHooks, FrameRecordKeepsItsLayout)
{
    take_rings();
    CPUState cpu = {};
    for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x100u * static_cast<u32>(i) + 7;
    cpu.hi = 0xAAAA0001u;
    cpu.lo = 0xAAAA0002u;
    cpu.cop0[12] = 0x40000401u;
    cpu.cop0[13] = 0x00000400u;
    cpu.cop0[14] = 0x80012344u;
    debug_server_set_cpu(&cpu);
    i_stat = 0x5;
    i_mask = 0x7D;
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 128; ++i) ram[0x2000 + i] = static_cast<u8>(i ^ 0x5A);
    debug_snapshot_slot_set(1, 1, 0x80002000u);
    // Same address as slot 1 but inactive: the record keeps the address and leaves the data zero.
    debug_snapshot_slot_set(2, 0, 0x80002000u);
    // Past one turn of the 36,000-entry history, so the record lands in slot 36,005 - 36,000 = 5.
    s_frame_count = 36005;
    debug_server_record_frame();

    EXPECT_EQ(s_frame_count, 36005u) << "the caller advances the frame counter";
    // The count is the frame number plus one, not the number of records made, which is one here.
    EXPECT_EQ(g_debug_rings.history_count, 36006u);
    const PsxFrameHistoryRecord &r = g_debug_rings.frame_history[5];
    // Literal byte offsets pin the stored layout itself, so a moved field fails here even if the
    // code that reads records moves with it.
    EXPECT_EQ(field<u32>(r, 0), 36005u);
    EXPECT_EQ(field<s32>(r, 4), -1);
    EXPECT_EQ(field<u32>(r, 8), 0u);
    EXPECT_EQ(field<u32>(r, 12), 7u);
    // Registers start at byte 12 with four bytes each, so register 31 sits at 136, right before
    // the field at 140.
    EXPECT_EQ(field<u32>(r, 12 + 31 * 4), 0x1F07u);
    EXPECT_EQ(field<u32>(r, 140), 0xAAAA0001u);
    EXPECT_EQ(field<u32>(r, 144), 0xAAAA0002u);
    EXPECT_EQ(field<u32>(r, 148), 0x40000401u);
    EXPECT_EQ(field<u32>(r, 152), 0x00000400u);
    EXPECT_EQ(field<u32>(r, 156), 0x80012344u);
    EXPECT_EQ(field<u32>(r, 160), 0x5u);
    EXPECT_EQ(field<u32>(r, 164), 0x7Du);
    EXPECT_EQ(field<u32>(r, 184), 0u) << "dispatch count";
    EXPECT_EQ(field<u64>(r, 192), 36005u) << "total dispatches";
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes + 232), "(no tracking)");
    EXPECT_EQ(field<u32>(r, 264 + 4), 0x80002000u);
    EXPECT_EQ(field<u32>(r, 264 + 8), 0x80002000u);
    for (u32 i = 0; i < 128; ++i) {
        // Snapshot data starts at byte 280 with 128 bytes per slot: slot 1 at 408, slot 2 at 536,
        // and slot 3 ends at 792, from where the rest must be zero.
        ASSERT_EQ(r.bytes[280 + 128 + i], static_cast<u8>(i ^ 0x5A)) << i;
        ASSERT_EQ(r.bytes[280 + 256 + i], 0) << "an inactive slot keeps zeros";
    }
    for (size_t i = 792; i < sizeof r.bytes; ++i) ASSERT_EQ(r.bytes[i], 0) << i;
    PsxFrameRecord back;
    ASSERT_EQ(debug_frame_record_get(36005, &back), 1);
    EXPECT_EQ(back.epc, 0x80012344u);
    EXPECT_EQ(debug_frame_record_get(5, &back), 0) << "the slot holds a later frame";
}

// Snapshots over the scratchpad's end, device registers, the 2 MiB RAM mirror's end and plain RAM
// keep the bytes the bus reads there one at a time.
TEST_F(RuntimeHooks, SnapshotsKeepTheBusBytesAcrossRegions)
{
    take_rings();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    u8 *ram = memory_get_ram_ptr();
    // The middle term changes with each 2 MiB. Without it the pattern would repeat at that
    // distance, as 13 times 2 MiB is a multiple of 256, and a read from the wrong 2 MiB would go
    // unnoticed.
    for (u32 i = 0; i < PSX_RAM_BUFFER_BYTES; ++i) ram[i] = static_cast<u8>(i * 13u + (i >> 21) * 101u + 5u);
    u8 *scratchpad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_BYTES; ++i) scratchpad[i] = static_cast<u8>(i * 29u + 17u);
    i_stat = 0x5;
    i_mask = 0x7D;
    // The first snapshot has 64 bytes inside the 1 KiB scratchpad and 64 beyond it; the third
    // crosses from the last 64 bytes of 2 MiB RAM back to its start.
    const u32 addresses[PSX_SNAPSHOT_SLOTS] = {0x1F8003C0u, 0x1F801070u, 0x801FFFC0u, 0x80010000u};
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) debug_snapshot_slot_set(slot, 1, addresses[slot]);
    s_frame_count = 3;
    debug_server_record_frame();
    PsxFrameRecord r;
    ASSERT_EQ(debug_frame_record_get(3, &r), 1);
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(r.snapshot_address[slot], addresses[slot]);
        for (u32 i = 0; i < PSX_SNAPSHOT_BYTES; ++i)
            ASSERT_EQ(r.snapshot[slot][i], static_cast<u8>(psx_read_byte(addresses[slot] + i))) << i;
    }
    EXPECT_EQ(r.snapshot[1][0], 0x5u) << "I_STAT's low byte";
    // Offset 0 of the pattern gives 0 + 0 + 5.
    EXPECT_EQ(r.snapshot[2][64], 5u) << "RAM offset 0 after the mirror's end";
    // Wiped so the patterns do not reach later tests.
    std::memset(ram, 0, PSX_RAM_BUFFER_BYTES);
    std::memset(scratchpad, 0, PSX_SCRATCHPAD_BYTES);
}

TEST_F(RuntimeHooks, FrameRecorderNeedsACpuAndFmvQuietOnlyCounts)
{
    take_rings();
    s_frame_count = 9;
    // Without a CPU the call does nothing at all; even the history count stays at zero.
    debug_server_record_frame();
    EXPECT_EQ(g_debug_rings.history_count, 0u);
    EXPECT_EQ(s_fp_total, 0u);

    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    debug_server_set_fmv_quiet(1);
    ASSERT_EQ(debug_server_fmv_quiet(), 1);
    debug_server_record_frame();
    // The count still moves to 9 + 1 in quiet mode, although slot 9 is not written and no
    // fingerprint is taken.
    EXPECT_EQ(g_debug_rings.history_count, 10u);
    EXPECT_EQ(s_fp_total, 0u);
    EXPECT_EQ(field<u32>(g_debug_rings.frame_history[9], 0), 0u) << "no record in FMV-quiet mode";
    debug_server_set_fmv_quiet(0);
}

TEST_F(RuntimeHooks, FingerprintRingTakesEachFrameAndResetsOnArmedLoad)
{
    take_rings();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    // Words 0, 1, 4 and 6 start from the seed and the others from zero; the same values must
    // return after the reset below.
    const u64 seeded[] = {kSeed, kSeed, 0, 0, kSeed, 0, kSeed, 0};
    for (int i = 0; i < PSX_FP_WORDS; ++i) EXPECT_EQ(s_fp.words[i], seeded[i]) << i;
    psx_cycle_count = 777;
    s_fp.words[3] = 0xDEAD;
    s_fp.count = 4;
    for (int i = 0; i < 3; ++i) run_frame();
    EXPECT_EQ(s_fp_total, 3u);
    EXPECT_EQ(s_fp_head, 3u);
    // The third frame is number 2 and is stored as 3.
    EXPECT_EQ(s_fp_ring[2].frame_plus_one, 3u);
    EXPECT_EQ(s_fp_ring[2].words[3], 0xDEADu);
    // Still 4 on the third frame: recording copies the running fingerprint without clearing it.
    EXPECT_EQ(s_fp_ring[2].count, 4u);
    EXPECT_EQ(s_fp_ring[2].cycle, 777u);

    EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "not armed";
    EXPECT_EQ(s_fp_total, 3u);
    // The load notice resets the ring only while this flag is set, and using it clears the flag.
    s_fp_reset_on_load = 1;
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_EQ(s_fp_total, 0u);
    EXPECT_EQ(s_fp_head, 0u);
    EXPECT_EQ(s_fp.count, 0u);
    for (int i = 0; i < PSX_FP_WORDS; ++i) EXPECT_EQ(s_fp.words[i], seeded[i]) << i;
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "the reset is one-shot";
    run_frame();
    EXPECT_EQ(s_fp_total, 1u);
}

// ---- Display ring ----

TEST_F(RuntimeHooks, DisplayRingCopiesTheDisplayedVramAndNotesTheTimeline)
{
    take_rings();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    gpu_write_gp1(0x03000000u); // display on
    // The display start holds x in the low ten bits and y from bit 10, here 32 and 16.
    gpu_write_gp1(0x05000000u | (16u << 10) | 32u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.disabled, 0);
    ASSERT_GT(info.width, 0);
    // Row 3, column 5 of the 1024-wide VRAM lies outside the area displayed from 32, 16, so
    // finding it in the copy shows that more than the visible picture is kept.
    gpu_get_vram()[1024 * 3 + 5] = 0x1234;
    // Until a client asks for display history nothing is copied; the timeline notes the display.
    u64 timeline_before = gpu_timeline_total();
    s_frame_count = 69;
    debug_server_record_frame();
    PsxDisplaySlot slot;
    debug_display_slot_get(69 & 63, &slot);
    EXPECT_EQ(slot.valid, 0);
    EXPECT_EQ(slot.vram, nullptr);
    EXPECT_EQ(gpu_timeline_total(), timeline_before + 1);
    // The first start returns 0 and a repeat returns 1; copying begins with the next recorded
    // frame.
    EXPECT_EQ(debug_display_ring_start(), 0);
    EXPECT_EQ(debug_display_ring_start(), 1) << "started once";

    timeline_before = gpu_timeline_total();
    s_frame_count = 70;
    debug_server_record_frame();
    debug_display_slot_get(70 & 63, &slot);
    ASSERT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.frame, 70u);
    EXPECT_EQ(slot.info.display_x, 32);
    EXPECT_EQ(slot.info.display_y, 16);
    ASSERT_NE(slot.vram, nullptr);
    EXPECT_EQ(std::memcmp(slot.vram, gpu_get_vram(), PSX_DISPLAY_RING_VRAM_BYTES), 0);
    EXPECT_EQ(slot.vram[1024 * 3 + 5], 0x1234);
    ASSERT_EQ(gpu_timeline_total(), timeline_before + 1);
    GpuTimelineEvent e;
    // The total before the frame is also the number of the next event, so it addresses the one
    // just added.
    ASSERT_EQ(gpu_timeline_get(timeline_before, &e), 1);
    EXPECT_EQ(e.kind, 8);
    EXPECT_EQ(e.value, 0u);
    // The display start is packed with y in the upper half and x in the lower.
    EXPECT_EQ(e.extra, (16u << 16) | 32u);

    gpu_write_gp1(0x03000001u); // display off
    s_frame_count = 71;
    debug_server_record_frame();
    // The index is passed without masking here and still finds frame 71. With the display off, the
    // slot takes the frame number but stays invalid, and no timeline event is added.
    debug_display_slot_get(71, &slot);
    EXPECT_EQ(slot.frame, 71u);
    EXPECT_EQ(slot.valid, 0);
    EXPECT_EQ(gpu_timeline_total(), timeline_before + 1);
}

TEST_F(RuntimeHooks, DisplayRingSwitchedOffKeepsEverySlotInvalid)
{
    setenv("PSX_DISPLAY_RING", "0", 1);
    take_rings();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    gpu_write_gp1(0x03000000u);
    // The answer is 0 here as well, the same as for a first successful start, so the return value
    // alone does not tell whether the ring is on.
    EXPECT_EQ(debug_display_ring_start(), 0);
    // Seventy frames go round the ring once and beyond, so all slots are passed, while the frame
    // history keeps counting.
    for (int i = 0; i < 70; ++i) run_frame();
    EXPECT_EQ(g_debug_rings.history_count, 70u);
    for (u32 i = 0; i < PSX_DISPLAY_RING_SLOTS; ++i) {
        PsxDisplaySlot slot;
        debug_display_slot_get(i, &slot);
        EXPECT_EQ(slot.valid, 0) << i;
    }
}

TEST_F(RuntimeHooks, NoClientIsEverConnected)
{
    // The fixture starts no server, and both queries answer 0 in that state.
    EXPECT_EQ(debug_server_is_connected(), 0);
    EXPECT_EQ(debug_server_check_watchpoints(), 0);
}

} // namespace
