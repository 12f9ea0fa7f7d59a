// The VSync-query shortcut against the routine of tests/guest/vsync_query.S: the same call run
// once by the interpreter and once through the shortcut on the same memory leaves the same
// registers and stack words; fallbacks, the event-horizon skip and the site lists around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/interrupts.h"
#include "core/psx_icache.h"
#include "core/psx_cycles.h"
#include "core/vsync_query_hle.h"
#include "exec/dirty_ram_interp.h"
#include "tests/core/clock_test_reset.h"
#include "tests/exec/interp_runner.h"

namespace {

constexpr u32 kLayoutMagic = 0x51595356u; // "VSYQ"
constexpr u32 kCaller = 0x80040000u;      // the call's return address (nothing runs there)
constexpr u32 kStack = 0x801FFE00u;
constexpr u32 kSite = 0x80012344u;

// Field order follows the five words after the magic word in guest memory. find_layout fills the
// struct positionally in that order, so a field moved here would silently take another address.
struct Layout {
    u32 func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
};

// The probes are plain functions without a context argument, so their answers live in globals that
// a test changes before its call. SetUp puts the defaults back: loading, next event 5000 cycles
// away, CD-ROM interrupt at the largest u32.
int g_loading = 1;
u32 g_next_event = 5000;
u32 g_cdrom_irq = 0xFFFFFFFFu;
int loading_probe() { return g_loading; }
u32 next_event_probe() { return g_next_event; }
u32 cdrom_irq_probe(u32) { return g_cdrom_irq; }

// outcome() fills this by position, so the order of the fields must match its initialiser list.
struct Outcome {
    int handled;
    u32 pc, v0, v1, sp, ra, s0, s1;
    u32 stack[3]; // sp - 16, sp - 12, sp - 8 of the caller: s0, s1, ra as saved
};

class VsyncQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_guest_clock_for_test();
        psx_vsync_query_hle_reset();
        // The probes go in after the reset; the table-driven test below repeats the same order for
        // every row.
        psx_vsync_query_hle_set_probes(loading_probe, next_event_probe, cdrom_irq_probe);
        g_loading = 1;
        g_next_event = 5000;
        g_cdrom_irq = 0xFFFFFFFFu;
        g_precise_mode = 0;
        load_program();
    }
    void TearDown() override { psx_vsync_query_hle_reset(); }

    // The same memory and a cold instruction cache for every call, so that two calls cost alike.
    void load_program()
    {
        // The machine is reset before the image is loaded and the registers are set, so a second
        // call in the same test starts from the same state as the first. The shortcut's own
        // configuration, sites and counters are not touched here.
        interp_test::reset_machine(cpu);
        psx_icache_reset();
        const char *dir = std::getenv("PSX_GUEST_DIR");
        // A fatal assertion leaves just this function. When it fires under SetUp, googletest skips
        // the test body; when a test calls load_program itself, the body carries on.
        ASSERT_NE(dir, nullptr);
        interp_test::ExeImage image;
        ASSERT_TRUE(interp_test::load_psx_exe(std::string(dir) + "/vsync_query.exe", &image));
        ASSERT_TRUE(find_layout());
        // A distinctive value: the query must hand it back in v0, which proves that the counter
        // was really read.
        psx_write_word(layout.counter, 0x00C0FFEEu);
        psx_write_word(layout.timer1_cache, 77);
        // Fills kStack - 32 to kStack - 4 with distinct words. The three compared slots start as
        // 0xDEAD0004 to 0xDEAD0006, so a register saved by one run and not by the other shows as a
        // difference.
        for (u32 i = 0; i < 8; ++i)
            psx_write_word(kStack - 32 + 4 * i, 0xDEAD0000u + i);
        cpu.gpr[mips::sp] = kStack;
        cpu.gpr[mips::ra] = kCaller;
        cpu.gpr[16] = 0x5050A0A0u;
        cpu.gpr[17] = 0x1717E1E1u;
        // An argument of -1 makes the call a query; with 0 the shortcut declines, as the fallback
        // test shows.
        cpu.gpr[mips::a0] = 0xFFFFFFFFu;
    }
    bool find_layout()
    {
        // Walks the start of the image word by word up to 0x80011FFC. Without a match the layout
        // stays as it was, and load_program turns the false result into a fatal failure.
        for (u32 a = 0x80010000u; a < 0x80012000u; a += 4) {
            if (psx_read_word(a) == kLayoutMagic) {
                layout = Layout{psx_read_word(a + 4), psx_read_word(a + 8), psx_read_word(a + 12),
                                psx_read_word(a + 16), psx_read_word(a + 20)};
                return true;
            }
        }
        return false;
    }
    Outcome outcome(int handled)
    {
        Outcome o{handled, cpu.pc, cpu.gpr[mips::v0], cpu.gpr[mips::v1], cpu.gpr[mips::sp], cpu.gpr[mips::ra],
                  cpu.gpr[16], cpu.gpr[17], {}};
        // Addresses count from the fixed kStack and not from the current sp, so both runs are read
        // at the same slots even if one left sp wrong.
        for (u32 i = 0; i < 3; ++i)
            o.stack[i] = psx_read_word(kStack - 16 + 4 * i);
        return o;
    }
    Outcome interpret()
    {
        const interp_test::RunResult r = interp_test::run_until(cpu, layout.func, kCaller, 10000);
        EXPECT_EQ(r.stop, interp_test::Stop::Returned) << "the routine did not return";
        // Sets pc to the return address by hand, and outcome(1) marks the run as handled, so
        // expect_same demands that the shortcut itself sets pc to ra and returns 1.
        cpu.pc = kCaller;
        return outcome(1);
    }
    // The shortcut runs while the argument is evaluated, before outcome() reads the registers it
    // left.
    Outcome shortcut() { return outcome(psx_vsync_query_hle_try(&cpu, layout.func)); }

    CPUState cpu{};
    Layout layout{};
};

void expect_same(const Outcome &a, const Outcome &b)
{
    EXPECT_EQ(a.handled, b.handled);
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.v0, b.v0);
    EXPECT_EQ(a.v1, b.v1);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(a.ra, b.ra);
    EXPECT_EQ(a.s0, b.s0);
    EXPECT_EQ(a.s1, b.s1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.stack[i], b.stack[i]) << "stack word " << i;
}

// Needs a layout that find_layout has already filled, so call it after load_program.
void configure(const Layout &l)
{
    psx_vsync_query_hle_configure(l.func, l.counter, l.gpustat_ptr, l.timer1_ptr, l.timer1_cache);
}

TEST_F(VsyncQuery, ShortcutLeavesWhatTheGuestRoutineLeaves)
{
    const Outcome guest = interpret();
    EXPECT_EQ(guest.v0, 0x00C0FFEEu);
    EXPECT_EQ(guest.stack[0], 0x5050A0A0u); // s0
    EXPECT_EQ(guest.stack[1], 0x1717E1E1u); // s1
    EXPECT_EQ(guest.stack[2], kCaller);     // ra

    // Restores memory, stack pattern, registers and a cold cache, so the shortcut cannot inherit
    // the saved words or the timer cache that the interpreted run wrote.
    load_program();
    configure(layout);
    const Outcome replayed = shortcut();
    expect_same(guest, replayed);
}

TEST_F(VsyncQuery, FallbacksLeaveTheCallToTheGuestCode)
{
    configure(layout);
    cpu.gpr[mips::a0] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 0);
    cpu.gpr[mips::a0] = 0xFFFFFFFFu;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 0);
    psx_vsync_query_hle_set_enabled(1);
    g_precise_mode = 1;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 0);
    g_precise_mode = 0;
    psx_write_word(layout.gpustat_ptr, 0x1F801810u);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 0);
    // The first pointer is made right again before the second is spoiled, so the next refusal can
    // come from the timer pointer alone.
    psx_write_word(layout.gpustat_ptr, 0x1F801814u);
    psx_write_word(layout.timer1_ptr, 0x1F801100u);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, layout.func + 4), 0); // not the routine: not counted
    // A declined call must leave the registers as they were, because the guest routine then runs
    // from its entry.
    EXPECT_EQ(cpu.gpr[mips::sp], kStack);
    EXPECT_EQ(cpu.gpr[mips::v0], 0u);

    char json[512];
    // Of six calls the last, at func + 4, is not counted. The other five split 2 + 1 + 2 over the
    // fallback counters, with none handled.
    psx_vsync_query_hle_stats_json(json, sizeof json);
    EXPECT_STREQ(json, "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,"
                       "\"calls\":5,\"handled\":0,\"fallback_mode\":2,\"fallback_diagnostic\":1,"
                       "\"fallback_layout\":2,\"horizon_sites\":0,\"horizon_hits\":0,\"horizon_cycles\":0,"
                       "\"extra_horizon_sites\":0,\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
}

TEST_F(VsyncQuery, RegisteredSiteDuringALoadSkipsToTheNextEvent)
{
    configure(layout);
    psx_vsync_query_hle_add_event_horizon_site(kSite);
    cpu.gpr[mips::ra] = kSite;
    const u64 with_skip_start = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 1);
    const u64 with_skip = psx_get_cycle_count() - with_skip_start;

    // Same memory and cold cache again, while layout and site stay registered. The two calls then
    // differ in g_loading alone, and the cycle difference is the skip itself: exactly
    // g_next_event, 5000.
    load_program();
    cpu.gpr[mips::ra] = kSite;
    g_loading = 0;
    const u64 plain_start = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 1);
    const u64 plain = psx_get_cycle_count() - plain_start;
    EXPECT_EQ(with_skip - plain, 5000u);

    u64 hits = 0, cycles = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    // One hit from two calls: the call made with loading off adds nothing to the totals.
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(cycles, 5000u);
}

TEST_F(VsyncQuery, HorizonSkipNeedsAFarEnoughEventAndAnAcceptedSite)
{
    struct Case {
        const char *name;
        u32 next_event, cdrom_irq;
        int site; // 0 none, 1 registered, 2 extra
        int any, extra_enabled;
        u64 hits;
    } cases[] = {
        {"next event 64 away, CD-ROM 2,000,000 away", 64, 2000000, 1, 0, 1, 0},
        {"next event 64 away, CD-ROM 3,000 away", 64, 3000, 1, 0, 1, 1},
        {"next event past 1,200,000", 1200001, 0xFFFFFFFFu, 1, 0, 1, 0},
        {"unregistered site", 5000, 0xFFFFFFFFu, 0, 0, 1, 0},
        {"unregistered site with skip-any", 5000, 0xFFFFFFFFu, 0, 1, 1, 1},
        {"extra site", 5000, 0xFFFFFFFFu, 2, 0, 1, 1},
        {"extra site with extra sites off", 5000, 0xFFFFFFFFu, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Clears the hits, sites and switches of the previous row; otherwise a registered site or
        // an earlier hit would carry over into the next expectation.
        psx_vsync_query_hle_reset();
        psx_vsync_query_hle_set_probes(loading_probe, next_event_probe, cdrom_irq_probe);
        load_program();
        configure(layout);
        g_next_event = c.next_event;
        g_cdrom_irq = c.cdrom_irq;
        psx_vsync_query_hle_set_horizon_any(c.any);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_enabled);
        if (c.site == 1)
            psx_vsync_query_hle_add_event_horizon_site(kSite);
        if (c.site == 2)
            psx_vsync_query_hle_add_extra_event_horizon_site(kSite);
        cpu.gpr[mips::ra] = kSite;
        // The query is handled in every row, skip or no skip; the hit count alone tells the rows
        // apart.
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 1) << c.name;
        u64 hits = 0;
        psx_vsync_query_hle_horizon_totals(&hits, nullptr);
        EXPECT_EQ(hits, c.hits) << c.name;
    }
}

TEST_F(VsyncQuery, SiteListsKeepTheFirstFortyEight)
{
    for (u32 i = 1; i <= 50; ++i)
        psx_vsync_query_hle_add_event_horizon_site(0x80020000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000u);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000u);
    configure(layout);
    // Entry 48 (0x800200C0) is the last one kept and entry 49 (0x800200C4) the first one dropped.
    // Both calls are handled, but one hit of 5000 cycles is expected. The extra site added twice
    // counts once.
    for (u32 i : {48u, 49u}) {
        load_program();
        cpu.gpr[mips::ra] = 0x80020000u + 4 * i;
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, layout.func), 1);
    }
    char json[512];
    psx_vsync_query_hle_stats_json(json, sizeof json);
    const std::string s(json);
    EXPECT_NE(s.find("\"horizon_sites\":48,\"horizon_hits\":1,\"horizon_cycles\":5000,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
}

} // namespace
