// Idle-loop skipping driven the way the interrupt check drives it: one observation per loop turn,
// each turn charging its cycles first, the horizon from a probe the test sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "tests/core/clock_test_reset.h"

namespace {

constexpr u32 kLoop = 0x80012340u;
constexpr u32 kInner = 0x80012360u;
constexpr u32 kCounter = 0x80030000u;

u32 g_horizon = 1000;
u32 horizon_probe() { return g_horizon; }

struct HostWrite {
    u32 address, value;
};
std::vector<HostWrite> g_host_writes;
void record_host_write(u32 address, u32 value) { g_host_writes.push_back({address, value}); }

class IdleSkip : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_guest_clock_for_test();
        psx_idle_skip_reset();
        unsetenv("PSX_IDLE_SKIP");
        unsetenv("PSX_IDLE_SKIP_EXT");
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        g_horizon = 1000;
        g_host_writes.clear();
        g_psx_call_bail = 0;
        g_precise_mode = 0;
        g_ls_mode = 0;
        track = 0;
        last_address = last_value = 0xFFFFFFFFu;
    }
    void TearDown() override
    {
        psx_idle_skip_reset();
        g_psx_call_bail = 0;
        g_precise_mode = 0;
        g_ls_mode = 0;
        unsetenv("PSX_IDLE_SKIP");
        unsetenv("PSX_IDLE_SKIP_EXT");
    }

    // One turn: its cycles, then the check at pc.
    void turn(u32 quantum, u32 pc = kLoop)
    {
        psx_cyc_charge(quantum);
        psx_idle_note_check(&cpu, pc);
    }
    void turns(int count, u32 quantum, u32 pc = kLoop)
    {
        for (int i = 0; i < count; ++i)
            turn(quantum, pc);
    }
    // A word store of the turn as the bus records it.
    void store(u32 address, u32 value)
    {
        ++g_guest_store_count;
        if (track) {
            last_address = address;
            last_value = value;
        }
    }
    void use_store_counter_site()
    {
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer(record_host_write);
        psx_idle_skip_set_store_tracker(&track, &last_address, &last_value);
        const u32 sites[] = {kLoop};
        psx_idle_skip_set_store_counter_sites(sites, 1);
    }

    CPUState cpu{};
    s32 track = 0;
    u32 last_address = 0, last_value = 0;
};

TEST_F(IdleSkip, PollLoopSkipsToTheHorizonOnceTheStreakReachesFour)
{
    turns(5, 20); // the candidate, a snapshot, then a streak of 3
    EXPECT_EQ(g_idle_skip_count, 0u);
    const u64 before = psx_get_cycle_count();
    turn(20);
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 1000u); // 50 turns of 20
    EXPECT_EQ(g_idle_skip_last_pc, kLoop);
    EXPECT_EQ(g_idle_skip_last_quantum, 20u);
    EXPECT_EQ(psx_get_cycle_count() - before, 20u + 1000u);
}

TEST_F(IdleSkip, AfterASkipFourIdenticalTurnsAreNeededAgain)
{
    turns(6, 20);
    ASSERT_EQ(g_idle_skip_count, 1u);
    turns(3, 20);
    EXPECT_EQ(g_idle_skip_count, 1u);
    turn(20);
    EXPECT_EQ(g_idle_skip_count, 2u);
    EXPECT_EQ(g_idle_skip_cycles, 2000u);
}

TEST_F(IdleSkip, HorizonOfOneTurnOrLessSkipsNothing)
{
    for (u32 horizon : {20u, 19u, 1u}) {
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        g_horizon = horizon;
        turns(12, 20);
        EXPECT_EQ(g_idle_skip_count, 0u) << horizon;
    }
    psx_idle_skip_reset();
    g_idle_skip_enabled = 1;
    psx_idle_skip_set_horizon_probe(horizon_probe);
    g_horizon = 21; // a turn and one cycle: two turns
    turns(6, 20);
    EXPECT_EQ(g_idle_skip_cycles, 40u);
}

TEST_F(IdleSkip, SkipAboveTheLimitIsNotMade)
{
    g_horizon = 1200000; // 60,000 turns of 20: exactly the limit
    turns(6, 20);
    EXPECT_EQ(g_idle_skip_cycles, 1200000u);
    psx_idle_skip_reset();
    g_idle_skip_enabled = 1;
    psx_idle_skip_set_horizon_probe(horizon_probe);
    g_horizon = 1200001; // 60,001 turns
    turns(12, 20);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, CountdownRegisterIsNeverTakenBelowOne)
{
    g_horizon = 100000;
    cpu.gpr[5] = 10;
    for (int i = 0; i < 6; ++i) {
        --cpu.gpr[5];
        turn(20);
    }
    // Checked at 9 (the candidate), 8 (snapshot), 7, 6, 5, 4: the skip takes 3 turns, leaving 1
    // for the loop's own exit test.
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 60u);
    EXPECT_EQ(cpu.gpr[5], 1u);
}

TEST_F(IdleSkip, TurnsThatChangeMoreThanACountAreNeverIdle)
{
    struct Case {
        const char *name;
        void (*change)(CPUState &);
    } cases[] = {
        {"register down by two", [](CPUState &c) { c.gpr[5] -= 2; }},
        {"register up by one", [](CPUState &c) { c.gpr[5] += 1; }},
        {"two registers", [](CPUState &c) { --c.gpr[5]; --c.gpr[6]; }},
        {"HI", [](CPUState &c) { ++c.hi; }},
        {"LO", [](CPUState &c) { ++c.lo; }},
    };
    for (const Case &c : cases) {
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        cpu = CPUState{};
        cpu.gpr[5] = cpu.gpr[6] = 1000;
        for (int i = 0; i < 12; ++i) {
            c.change(cpu);
            turn(20);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
    }
}

TEST_F(IdleSkip, MmioAccessOrStoreRestartsDetection)
{
    struct Case {
        const char *name;
        bool mmio;
    } cases[] = {{"MMIO access", true}, {"store", false}};
    for (const Case &c : cases) {
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        turns(2, 20);
        if (c.mmio)
            ++g_mmio_access_count;
        else
            store(0x80030000u, 5);
        turn(20); // a new candidate at this check
        turns(4, 20); // a snapshot, then a streak of 3
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
        turn(20);
        EXPECT_EQ(g_idle_skip_count, 1u) << c.name;
    }
}

TEST_F(IdleSkip, InnerCheckAtASecondPcRestartsDetection)
{
    for (int i = 0; i < 20; ++i) {
        turn(10, kLoop);
        turn(10, kInner);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, StoreCounterSiteSkipsMemoryCountingLoopsThroughTheHostWriter)
{
    // Turns of 20 cycles with two inner checks; the counter stores start - 1 (the candidate),
    // start - 2 (the snapshot), then four more, and the fourth identical turn skips.
    struct Case {
        const char *name;
        u32 start;
        u32 horizon;
        u32 turns;   // skipped
        u32 written; // the counter after the skip
    } cases[] = {
        // Stored 9, 8, 7, 6, 5, 4: the count lets 3 turns go and 1 is written.
        {"the counter runs out first", 10, 100000, 3, 1},
        // The six turns' 120 cycles since the devices were brought up to date leave 1000 cycles to
        // the horizon, 50 whole turns; with inner checks a turn must end before it: 49.
        {"a horizon of whole turns", 100000, 1120, 49, 99994 - 49},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_devices_mmio_sync();
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        use_store_counter_site();
        g_horizon = c.horizon;
        g_host_writes.clear();
        u32 value = c.start;
        for (int i = 0; i < 6; ++i) {
            turn(10, kInner);
            turn(10, kInner + 8);
            store(kCounter, --value);
            turn(0, kLoop);
        }
        ASSERT_EQ(g_idle_skip_count, 1u);
        EXPECT_EQ(g_idle_skip_cycles, c.turns * 20u);
        ASSERT_EQ(g_host_writes.size(), 1u);
        EXPECT_EQ(g_host_writes[0].address, kCounter);
        EXPECT_EQ(g_host_writes[0].value, c.written);
        EXPECT_EQ(track, 1);
    }
}

TEST_F(IdleSkip, StoreCounterSiteRefusesWhatThePlainRulesRefuse)
{
    struct Case {
        const char *name;
        int inner_checks;
        int stores;      // per turn
        bool counts;     // the stored value goes down by one
    } cases[] = {
        {"inner checks without memory progress", 2, 0, false},
        {"nine inner checks", 9, 1, true},
        {"two stores in a turn", 2, 2, true},
        {"a store that does not count down", 2, 1, false},
    };
    for (const Case &c : cases) {
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        use_store_counter_site();
        g_horizon = 100000;
        g_host_writes.clear();
        u32 value = 100;
        for (int i = 0; i < 12; ++i) {
            for (int k = 0; k < c.inner_checks; ++k)
                turn(5, kInner + 8u * static_cast<u32>(k));
            for (int s = 0; s < c.stores; ++s)
                store(kCounter, c.counts ? --value : value);
            turn(10, kLoop);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
        EXPECT_TRUE(g_host_writes.empty()) << c.name;
    }
}

TEST_F(IdleSkip, WithoutTheExtensionASiteFollowsThePlainRules)
{
    use_store_counter_site();
    g_idle_skip_ext = 0;
    u32 value = 100;
    for (int i = 0; i < 12; ++i) {
        turn(10, kInner);
        store(kCounter, --value);
        turn(10, kLoop);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
    EXPECT_EQ(track, 0);
}

TEST_F(IdleSkip, NothingIsSkippedWhileDetectionIsBarred)
{
    struct Case {
        const char *name;
        int *flag;
    } cases[] = {
        {"switch off", &g_idle_skip_enabled}, {"call bail pending", &g_psx_call_bail},
        {"precise mode", &g_precise_mode},   {"lockstep mode", &g_ls_mode},
        {"suppressed", &g_idle_note_suppress},
    };
    for (const Case &c : cases) {
        psx_idle_skip_reset();
        g_idle_skip_enabled = 1;
        psx_idle_skip_set_horizon_probe(horizon_probe);
        *c.flag = c.flag == &g_idle_skip_enabled ? 0 : 1;
        turns(12, 20);
        EXPECT_EQ(g_idle_skip_count, 0u) << c.name;
        *c.flag = 0;
    }
}

TEST_F(IdleSkip, EnvironmentDecidesWhenNothingElseHas)
{
    g_idle_skip_enabled = -1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    turns(12, 20);
    EXPECT_EQ(g_idle_skip_count, 0u);

    psx_idle_skip_reset();
    psx_idle_skip_set_horizon_probe(horizon_probe);
    setenv("PSX_IDLE_SKIP", "1", 1);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
    turns(6, 20);
    EXPECT_EQ(g_idle_skip_count, 1u);
}

TEST_F(IdleSkip, RestoreClearsTheDetector)
{
    turns(4, 20);
    psx_idle_skip_resync_after_restore(psx_get_cycle_count());
    turns(5, 20);
    EXPECT_EQ(g_idle_skip_count, 0u);
    turn(20);
    EXPECT_EQ(g_idle_skip_count, 1u);
}

TEST_F(IdleSkip, ObservableHorizonIsTheVBlankWhenNoOtherLineIsEnabled)
{
    psx_idle_skip_set_horizon_probe(nullptr);
    i_mask = 0;
    interrupts_set_cycles_since_vblank(100000);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), interrupts_cycles_to_vblank());
    EXPECT_GT(psx_idle_cycles_to_next_observable_event(), 0u);
}

} // namespace
