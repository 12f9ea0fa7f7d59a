// The interpreter's diagnostics: the call-return watch over interpreted JALRs, SD_WATCH_PC, site
// histories and the preload snapshot at game entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_watches.h"
#include "exec/dispatch_probe.h"
#include "exec/fntrace.h"
#include "exec/interp_diag.h"
#include "exec/overlay_dispatch.h"
#include "host/host_frame.h"
#include "interp_runner.h"

namespace {

using namespace mips;

// The caller's loop, the callee and the end word lie within the 0x200 bytes that run_calls marks
// executable, so one mark covers all three.
constexpr u32 kCode = 0x80030000;
constexpr u32 kCallee = 0x80030100;
constexpr u32 kEnd = 0x80030080;

class CallRetWatch : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        interp_test::reset_machine(cpu);
        dirty_ram_dispatch_reset();
        callret_reset();
    }
    void TearDown() override { callret_reset(); }

    // `calls` JALRs through t1 from kCode + 4 (link register rd), each to a callee that returns.
    void run_calls(u32 calls, u32 rd = ra)
    {
        // The branch at kCode + 16 goes back four words from its delay slot, to the JALR at kCode
        // + 4, and a return lands on the decrement at kCode + 12. The count is tested after the
        // call, so `calls` must be at least 1: zero would be decremented to -1 and the loop would
        // go on.
        interp_test::poke_words(kCode, {addiu(t0, zero, static_cast<s32>(calls)), jalr(rd, t1), nop(),
                                        addiu(t0, t0, -1), bne(t0, zero, -4), nop(), j(kEnd), nop()});
        // The callee returns through the same register the JALR linked, so the loop also works
        // when rd is not ra.
        interp_test::poke_words(kCallee, {jr(rd), nop()});
        interp_test::poke_words(kEnd, {nop()});
        dirty_ram_mark_executable_range(kCode, 0x200);
        cpu.gpr[t1] = kCallee;
        // A fixed stack pointer gives the records a known sp_b to be compared with.
        cpu.gpr[sp] = 0x801FFF00;
        const interp_test::RunResult run = interp_test::run_until(cpu, kCode, kEnd, 100000);
        // A fatal assertion in a helper leaves only the helper; the test that called run_calls
        // goes on to its own checks.
        ASSERT_EQ(run.stop, interp_test::Stop::Returned) << std::hex << run.pc;
    }
};

TEST_F(CallRetWatch, EmptyWindowIsDisarmed)
{
    // Both bounds sit on the JALR itself, so a window that included its upper end would record
    // these calls.
    g_callret_lo = g_callret_hi = kCode + 4;
    EXPECT_EQ(callret_armed(), 0);
    run_calls(3);
    EXPECT_EQ(g_callret_seq, 0u);
    g_callret_hi = kCode + 8;
    EXPECT_EQ(callret_armed(), 1);
}

TEST_F(CallRetWatch, JalrAtTheWindowsEndIsNotRecorded)
{
    // The window is half open: [kCode, kCode + 4) stops just short of the JALR at kCode + 4, and
    // one more word takes it in.
    g_callret_lo = kCode;
    g_callret_hi = kCode + 4;
    run_calls(3);
    EXPECT_EQ(g_callret_seq, 0u);
    g_callret_hi = kCode + 8;
    run_calls(3);
    EXPECT_EQ(g_callret_seq, 3u);
}

TEST_F(CallRetWatch, RingKeepsTheLast64RecordsOfSeventyCalls)
{
    g_callret_lo = kCode;
    g_callret_hi = kCode + 0x10;
    run_calls(70);
    EXPECT_EQ(g_callret_seq, 70u);
    // Sequences 6 to 69 remain. The mask picks the slot, which needs a power-of-two ring: 64 to 69
    // have replaced 0 to 5 in the first six slots.
    for (u64 seq = 70 - PSX_CALLRET_RING; seq < 70; ++seq) {
        const CallRetRecord &r = g_callret_ring[seq & (PSX_CALLRET_RING - 1)];
        EXPECT_EQ(r.pc, kCode + 4);
        EXPECT_EQ(r.tgt, kCallee);
        // The link address is the word after the JALR's delay slot: kCode + 4 + 8.
        EXPECT_EQ(r.ra_b, kCode + 12);
        EXPECT_EQ(r.sp_b, 0x801FFF00u);
        EXPECT_NE(r.path, 0u) << "every call ended";
    }
    // Records that are no longer in the ring are not closed over newer ones.
    const u64 stale_token = 1;
    // Slot 0 now holds sequence 64, since 64 & 63 is 0. The copy shows whether ending an old token
    // alters that newer record.
    const CallRetRecord before = g_callret_ring[0];
    callret_end(stale_token, &cpu, 99);
    EXPECT_EQ(g_callret_ring[0].path, before.path);
}

TEST_F(CallRetWatch, JalrIntoAnotherRegisterIsAPlainJump)
{
    g_callret_lo = kCode;
    g_callret_hi = kCode + 0x10;
    run_calls(2, t2);
    ASSERT_EQ(g_callret_seq, 2u);
    EXPECT_EQ(g_callret_ring[0].path, static_cast<u32>(CALLRET_PLAIN_JUMP));
    // The record is closed at the callee's first instruction, not at kCode + 12 where the callee
    // later returns through t2.
    EXPECT_EQ(g_callret_ring[0].pc_a, kCallee);
}

TEST(SiteJson, FortyEntriesPrintTheLast32OldestFirst)
{
    DispatchSiteCounter site{};
    for (u32 i = 0; i < 40; ++i)
        site.history[i & (PSX_SITE_HISTORY - 1)] = DispatchSiteEntry{100 + i, i + 1, 5000u + i};
    // This counts the entries ever written, not those kept. Entries 32 to 39 went over slots 0 to
    // 7, so the oldest one left is 40 - 32 = 8, where the expected text starts.
    site.written = 40;
    site.cur_frame = 140;
    site.cur_count = 3;
    site.max_per_frame = 40;
    std::ostringstream expected;
    expected << "  \"dispatch_8001A954\": {\"max_per_frame\":40,\"cur_frame\":140,\"cur_count\":3,\"history\":[";
    for (u32 i = 8; i < 40; ++i)
        expected << (i == 8 ? "" : ",") << "{\"f\":" << 100 + i << ",\"n\":" << i + 1 << ",\"cyc\":" << 5000 + i << "}";
    expected << "]},\n";
    char buf[4096];
    const int n = site_json(buf, sizeof buf, "dispatch_8001A954", &site);
    EXPECT_EQ(std::string(buf), expected.str());
    // The returned length leaves out the terminating null.
    EXPECT_EQ(n, static_cast<int>(expected.str().size()));
}

TEST(SiteJson, StopsAtItsMarginAndStillCloses)
{
    // Near-maximal values make wide items: ten digits for f and n and twenty for cyc come to 58
    // characters, or 59 with the comma. From i = 16 on, f wraps round to 0 and those items are
    // shorter.
    DispatchSiteCounter site{};
    for (u32 i = 0; i < 32; ++i)
        site.history[i] = DispatchSiteEntry{0xFFFFFFF0u + i, 0xFFFFFFF0u, ~0ull};
    site.written = 32;
    for (int size : {96, 200, 300, 700}) {
        // The filler exposes a missing terminator: the text would then run on past n and the
        // length check would fail.
        std::string buf(static_cast<size_t>(size), 'x');
        const int n = site_json(buf.data(), size, "s", &site);
        ASSERT_LT(n, size);
        const std::string text(buf.c_str());
        EXPECT_EQ(static_cast<int>(text.size()), n);
        // A return of 0 means an empty text, which has no closing to look at; substr would throw
        // on it.
        if (n > 0) {
            EXPECT_EQ(text.substr(text.size() - 4), "]},\n") << size;
            EXPECT_LE(n, size - 96 + 60) << "items stop once fewer than 96 bytes remain";
        }
    }
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(site_json(tiny, sizeof tiny, "s", &site), 0);
    EXPECT_EQ(tiny[0], '\0');
}

class SdWatch : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The variable goes before the reset, so the watched address does not carry over into the
        // next test.
        unsetenv("SD_WATCH_PC");
        sd_watch_reset();
    }
};

TEST_F(SdWatch, PrintsAtMostEightLinesInTheExactForm)
{
    setenv("SD_WATCH_PC", "80030010", 1);
    sd_watch_reset();
    const u32 sr = 0x40000401;
    ::testing::internal::CaptureStderr();
    // One instruction past the watched address: this call must neither print nor use up one of the
    // eight lines.
    sd_watch("exec_ctx", &sr, 0x80030014, 1);
    // Ten matching calls pass results 0 to 9. The first eight are printed, so a line's result
    // equals its index in the output.
    for (int i = 0; i < 10; ++i)
        sd_watch("exec_ctx_slot", &sr, 0x80030010, i);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "[sd-watch] exec_ctx_slot pc=80030010 cycle=%llu precise=0 istat=%08X imask=%08X "
                      "sr=40000401 inexc=0 cooldown=0 result=%d",
                      static_cast<unsigned long long>(psx_get_cycle_count()), i_stat, i_mask, count);
        EXPECT_EQ(line, expected);
        ++count;
    }
    EXPECT_EQ(count, PSX_SD_WATCH_MAX_LINES);
}

TEST_F(SdWatch, UnsetOrZeroPrintsNothing)
{
    for (const char *value : {static_cast<const char *>(nullptr), "0", ""}) {
        if (value)
            setenv("SD_WATCH_PC", value, 1);
        else
            unsetenv("SD_WATCH_PC");
        sd_watch_reset();
        ::testing::internal::CaptureStderr();
        // Address 0 is probed too, because a watch that is off must not act as a watch on address
        // 0.
        for (u32 pc : {0u, 4u, 0x80030010u})
            sd_watch("dirty_irq_before", nullptr, pc, 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

class PreloadSnapshot : public ::testing::Test {
protected:
    CPUState cpu{};
    // Member initializers run before SetUp, so these hold the values from before the fixture
    // changes them.
    u32 saved_text_lo = g_text_image_lo;
    u32 saved_floor = g_overlay_region_floor;
    void SetUp() override
    {
        interp_test::reset_machine(cpu);
        dirty_ram_dispatch_reset();
        dirty_ram_pc_table_preload_reset();
        // Game entry is marked once, so the mark has to be taken back for each test to see a fresh
        // one.
        fntrace_restore_game_started(0);
        // These bounds are physical addresses: below 0x10000 counts as kernel, from there up to
        // 0x98000 as game text, and above that as overlay.
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        s_frame_count = 777;
    }
    void TearDown() override
    {
        fntrace_restore_game_started(0);
        dirty_ram_pc_table_preload_reset();
        dirty_ram_dispatch_reset();
        g_text_image_lo = saved_text_lo;
        g_overlay_region_floor = saved_floor;
        s_frame_count = 0;
    }
    static void put(u32 slot, u32 pc, u64 hits, u64 entries)
    {
        // With nonzero hits, the counters and occupant fields are all nonzero, so a field that the
        // fold failed to clear would show.
        g_dirty_ram_pc_table[slot] = DirtyRamPcEntry{pc, hits, hits * 10, entries, 0xC0FFEE, 1, 0x80010000};
        // Writing the slot directly bypasses the dispatcher, so the claim has to be noted by hand.
        dirty_ram_pc_table_note_claim(slot);
    }
};

// An entry the dispatcher claims for its target is folded at game entry like one placed by hand.
TEST_F(PreloadSnapshot, FoldsTheEntriesTheDispatcherClaimed)
{
    constexpr u32 kRoutine = 0x800A2340u;
    constexpr u32 kReturn = 0x800A2400u;
    interp_test::poke_words(kRoutine, {jr(31), nop()});
    cpu.gpr[31] = kReturn;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kRoutine, kReturn), 1);
    ASSERT_EQ(cpu.pc, kReturn);
    fntrace_mark_game_started(&cpu);
    PsxInterpPreload p{};
    dirty_ram_pc_table_preload(&p);
    EXPECT_EQ(p.addresses[2], 1u) << "the routine lies above the overlay floor";
    EXPECT_EQ(p.hits[2], 1u);
}

TEST_F(PreloadSnapshot, TakenOnceAtGameEntryAndClearsTheTablesCounters)
{
    put(1, 0xBFC00800u, 4, 1);  // overlay place: the ROM is neither low RAM nor game text
    put(2, 0x80001000u, 5, 2);  // kernel
    put(3, 0xA0002000u, 6, 3);  // kernel, whatever the segment
    put(4, 0x80010000u, 7, 4);  // text
    put(5, 0x800A0000u, 8, 5);  // overlay
    put(6, 0x80020000u, 0, 9);  // no hits: not folded
    g_dirty_ram_blocks_run = 11;
    g_dirty_ram_insns_run = 22;
    g_dirty_ram_aborts = 33;

    fntrace_mark_game_started(&cpu);
    PsxInterpPreload p{};
    dirty_ram_pc_table_preload(&p);
    EXPECT_EQ(p.game_started, 1u);
    EXPECT_EQ(p.frame, 777u);
    EXPECT_EQ(p.addresses[0], 2u);
    // The two kernel entries add up: hits 5 + 6 = 11 and entries 2 + 3 = 5.
    EXPECT_EQ(p.hits[0], 11u);
    EXPECT_EQ(p.entries[0], 5u);
    EXPECT_EQ(p.addresses[1], 1u);
    EXPECT_EQ(p.hits[1], 7u);
    EXPECT_EQ(p.addresses[2], 2u); // the ROM address and the overlay
    // 4 hits from the ROM address and 8 from the overlay.
    EXPECT_EQ(p.hits[2], 12u);
    EXPECT_EQ(p.run[0], 11u);
    EXPECT_EQ(p.run[1], 22u);
    EXPECT_EQ(p.run[2], 33u);
    for (u32 slot = 1; slot <= 5; ++slot) {
        const DirtyRamPcEntry &e = g_dirty_ram_pc_table[slot];
        // The slot keeps its address and so stays claimed; its counters start again from zero.
        EXPECT_NE(e.pc, 0u);
        EXPECT_EQ(e.hits + e.insns + e.entries + e.occ_crc + e.occ_ok + e.ext_ra, 0u) << slot;
    }
    EXPECT_EQ(g_dirty_ram_pc_table[6].entries, 9u) << "an entry without hits is left alone";

    // The mark is set once: a second game-entry call changes nothing.
    g_dirty_ram_insns_run = 999;
    // A second fold would raise the text addresses to 2 and clear this entry's hits.
    put(7, 0x80010040u, 3, 1);
    fntrace_mark_game_started(&cpu);
    PsxInterpPreload again{};
    dirty_ram_pc_table_preload(&again);
    EXPECT_EQ(again.run[1], 22u);
    EXPECT_EQ(again.addresses[1], 1u);
    EXPECT_EQ(g_dirty_ram_pc_table[7].hits, 3u);

    // A state load that finds the game started folds again but keeps the counters of game entry.
    dirty_ram_pc_table_game_load();
    dirty_ram_pc_table_preload(&again);
    // Still 22, although the live counter is 999. The text addresses go from 1 to 2 because the
    // fold adds slot 7 to the earlier total; slot 4 has no hits left to be counted again.
    EXPECT_EQ(again.run[1], 22u);
    EXPECT_EQ(again.addresses[1], 2u);
}

} // namespace

// The dispatcher counts its entries at the freeze address, by physical address, and freezes the
// instruction log at the n-th; entries elsewhere and entries after the freeze are not counted.
class InsnFreeze : public PreloadSnapshot {
protected:
    void TearDown() override
    {
        dirty_ram_watches_reset();
        g_insn_log_frozen = 0;
        // The base teardown has to be called explicitly, or the region bounds and the game-started
        // mark would leak into later tests.
        PreloadSnapshot::TearDown();
    }
};

TEST_F(InsnFreeze, DispatcherFreezesTheLogAtTheNthEntry)
{
    constexpr u32 kRoutine = 0x800A2340u;
    constexpr u32 kOther = 0x800A2380u;
    constexpr u32 kReturn = 0x800A2400u;
    interp_test::poke_words(kRoutine, {jr(31), nop()});
    interp_test::poke_words(kOther, {jr(31), nop()});
    // Stored without its segment bits, as 0x000A2340, while the dispatches below use 0x800A2340.
    g_insn_freeze_addr = kRoutine & 0x1FFFFFFFu;
    g_insn_freeze_nth = 2;
    const u32 targets[] = {kRoutine, kOther, kRoutine, kRoutine};
    // The first entry counts 1, kOther adds nothing, and the third dispatch reaches 2 and freezes
    // the log. The fourth finds it frozen, so the count stays at 2.
    const int frozen_after[] = {0, 0, 1, 1};
    for (size_t i = 0; i < std::size(targets); ++i) {
        cpu.gpr[31] = kReturn;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, targets[i], kReturn), 1);
        EXPECT_EQ(g_insn_log_frozen, frozen_after[i]) << "after entry " << i;
    }
    EXPECT_EQ(g_insn_freeze_count, 2u);
}
