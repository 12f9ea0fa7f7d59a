// Timed guest loads, multiply/divide and GTE timing.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <vector>

#include "clock_test_reset.h"

namespace {

// Bus fake: every read answers its address and remembers the guest cycle it happened at.
struct BusRead {
    // Address of the read, in the order the loads issued them; an empty g_reads means that no bus
    // read took place.
    u32 address;
    u64 cycle;
};
std::vector<BusRead> g_reads;
u32 fake_read(u32 address)
{
    // The clock is sampled inside the read itself, so a test can tell the cycles charged before
    // the read from those charged after it.
    g_reads.push_back({address, psx_get_cycle_count()});
    return address;
}
u32 g_steps_taken;
// Installed as the step observer by one test; the argument is ignored because only the number of
// calls matters.
void count_step(u32) { g_steps_taken++; }

// Gives each test a zeroed CPU state, a guest clock at 0 and the fake bus. The timing switches
// come from the environment, so after setting one a test has to call psx_timed_loads_reread_env
// before it issues a load.
class TimedLoads : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override
    {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        psx_timed_loads_reread_env();
        reset_guest_clock_for_test();
        psx_devices_mmio_sync();
        g_reads.clear();
        g_steps_taken = 0;
        cpu.read_word = fake_read;
        cpu.read_half = fake_read;
        cpu.read_byte = fake_read;
        // No load is pending at the start, so a test's first load pays the 2-cycle surcharge
        // unless the test sets a pending register itself.
        cpu.load_pending_reg = PSX_LOAD_REG_NONE;
        cpu.load_fudge = PSX_LOAD_REG_NONE;
    }
    void TearDown() override
    {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        // Re-reading after the variables are gone keeps one test's switches from leaking into the
        // next.
        psx_timed_loads_reread_env();
        reset_guest_clock_for_test();
    }
};

// Declared ahead of the struct so that PrintTo is known early; googletest finds PrintTo by
// argument-dependent lookup and prints a case by its name instead of its raw bytes.
struct LoadCase;
void PrintTo(const LoadCase &c, std::ostream *os);

struct LoadCase {
    // Also becomes the suffix of the test name, so it must be unique within the suite and use only
    // characters that googletest accepts there.
    const char *name;
    u32 address;
    u32 size;
    u32 pending_reg;  // 32 = no load pending, so the 2-cycle surcharge applies
    // Expected load_pending_cycles after the load. The surcharge is not part of it: both CdromWord
    // rows expect 26.
    u32 latency;
    u32 cycles_before_read;  // own cycle + pre-read charge
    u32 cycles_total;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class TimedLoadCases : public TimedLoads, public ::testing::WithParamInterface<LoadCase> {};

// Picks the entry point by access width; a size other than 4 or 2 is treated as a byte. The
// trailing 0 is an empty dependency mask, so no register's absorb budget is cancelled on the way.
u32 load(CPUState *cpu, u32 address, u32 size, u32 rt)
{
    if (size == 4)
        return psx_cyc_load_word_slow(cpu, address, rt, 0);
    if (size == 2)
        return psx_cyc_load_half_slow(cpu, address, rt, 0);
    return psx_cyc_load_byte(cpu, address, rt, 0);
}

TEST_P(TimedLoadCases, ChargesTheRegionsBusTime)
{
    const LoadCase &c = GetParam();
    cpu.load_pending_reg = (u8)c.pending_reg;
    load(&cpu, c.address, c.size, 8);
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_EQ(cpu.load_pending_cycles, c.latency);
    EXPECT_EQ(cpu.load_pending_reg, 8u);
    // Absolute cycles can be compared because SetUp put the clock at 0. CdromWord reads at 1 + 24
    // + 2 = 27 and ends at 29, so 2 cycles follow the read; Ram reads at 8 and ends at 8, so none
    // do.
    EXPECT_EQ(g_reads[0].cycle, c.cycles_before_read);
    EXPECT_EQ(psx_get_cycle_count(), c.cycles_total);
}

// Own cycle 1; pre-read charge L + F - post; F = 2 with no load pending.
INSTANTIATE_TEST_SUITE_P(
    Regions, TimedLoadCases,
    ::testing::Values(LoadCase{"CdromWord", 0x1F801800, 4, 32, 26, 1 + 24 + 2, 1 + 26 + 2},
                      LoadCase{"CdromWordAfterLoad", 0x1F801800, 4, 5, 26, 1 + 24, 1 + 26},
                      LoadCase{"CdromByte", 0x1F801801, 1, 32, 8, 1 + 6 + 2, 1 + 8 + 2},
                      LoadCase{"CdromHalf", 0x1F801800, 2, 32, 14, 1 + 12 + 2, 1 + 14 + 2},
                      LoadCase{"SpuWord", 0x1F801C00, 4, 32, 38, 1 + 36 + 2, 1 + 38 + 2},
                      LoadCase{"SpuHalf", 0x1F801C00, 2, 32, 18, 1 + 16 + 2, 1 + 18 + 2},
                      LoadCase{"IStat", 0x1F801070, 4, 32, 3, 1 + 1 + 2, 1 + 3 + 2},
                      LoadCase{"UnlistedIo", 0x1F801060, 4, 32, 2, 1 + 0 + 2, 1 + 2 + 2},
                      LoadCase{"Ram", 0x80001000, 4, 32, 5, 1 + 5 + 2, 1 + 5 + 2},
                      LoadCase{"RamMirror", 0x00601000, 4, 32, 5, 1 + 5 + 2, 1 + 5 + 2},
                      LoadCase{"Bios", 0xBFC00000, 4, 32, 2, 1 + 2 + 2, 1 + 2 + 2}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST_F(TimedLoads, ScratchpadChargesNothing)
{
    const u64 before = psx_get_cycle_count();
    // One absorbed cycle pays for the load's own cycle. What remains is the cost of the scratchpad
    // region, which has to be zero even though no load was pending.
    cpu.load_absorb[0] = 1;
    psx_cyc_load_word_slow(&cpu, 0x1F800010, 9, 0);
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(cpu.load_pending_cycles, 0u);
    EXPECT_EQ(cpu.load_pending_reg, 9u);
}

// Loads 5 and then 6 with nothing between them. The second costs 1 + 5 = 6 cycles where a lone RAM
// load costs 8, and the register it retired is remembered in load_fudge.
TEST_F(TimedLoads, SecondLoadRetiresTheFirstWithoutSurcharge)
{
    psx_cyc_load_word_slow(&cpu, 0x80000000, 5, 0);
    EXPECT_EQ(cpu.load_pending_reg, 5u);
    const u64 before = psx_get_cycle_count();
    psx_cyc_load_word_slow(&cpu, 0x80000004, 6, 0);
    EXPECT_EQ(cpu.load_fudge, 5u);
    EXPECT_EQ(cpu.load_absorb[5], 0u);
    EXPECT_EQ(psx_get_cycle_count() - before, 1u + 5u);
}

// A load overwrites the register that the pending load was meant for. The 9 outstanding cycles end
// up in slot 0 instead of slot 7, and load_fudge becomes 0 instead of 7.
TEST_F(TimedLoads, LoadIntoThePendingRegisterDiscardsItsBudget)
{
    cpu.load_pending_reg = 7;
    cpu.load_pending_cycles = 9;
    cpu.load_absorb_which = 3;
    psx_cyc_load_word_slow(&cpu, 0x80000000, 7, 0);
    EXPECT_EQ(cpu.load_absorb[0], 9u);
    EXPECT_EQ(cpu.load_fudge, 0u);
}

TEST_F(TimedLoads, AbsorbedOwnCycleIsNotCharged)
{
    cpu.load_absorb[0] = 3;
    const u64 before = psx_get_cycle_count();
    psx_cyc_load_word_slow(&cpu, 0x80000000, 4, 0);
    // The budget in slot 0 covers the load's own cycle, which leaves latency 5 plus surcharge 2: 7
    // cycles instead of 8.
    EXPECT_EQ(psx_get_cycle_count() - before, 5u + 2u);
}

TEST_F(TimedLoads, DependenciesCancelTheirBudgets)
{
    cpu.load_absorb[4] = 6;
    cpu.load_absorb[9] = 6;
    // Bit n of the mask names register n as a source of the load. Bits 4 and 0 are set, so slot 4
    // is emptied while slot 9, which is not named, keeps its 6.
    psx_cyc_load_word_slow(&cpu, 0x80000000, 2, (1u << 4) | 1u);
    EXPECT_EQ(cpu.load_absorb[4], 0u);
    EXPECT_EQ(cpu.load_absorb[9], 6u);
}

TEST_F(TimedLoads, MmioWaitOffLeavesOnlyTheBaseLatency)
{
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_timed_loads_reread_env();
    psx_cyc_load_word_slow(&cpu, 0x1F801800, 8, 0);
    // With the wait switched off, the CD-ROM word drops from a latency of 26 to 2, the same as the
    // UnlistedIo row.
    EXPECT_EQ(cpu.load_pending_cycles, 2u);
}

TEST_F(TimedLoads, LoadDelayOffIsAPlainReadButLwc2StaysTimed)
{
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_timed_loads_reread_env();
    EXPECT_EQ(psx_load_delay_enabled(), 0);
    // The fake bus answers with the address, so this equality shows that the data still passes
    // through when the timing is off.
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x1F801800, 8, 0), 0x1F801800u);
    psx_cyc_load_word_timing_only(&cpu, 0x80000000, 8, 0);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    // The one read belongs to the plain load; the timing-only call added neither a read nor a
    // cycle.
    EXPECT_EQ(g_reads.size(), 1u);
    psx_cyc_lwc2_read(&cpu, 0x80000000);
    EXPECT_GT(psx_get_cycle_count(), 0u);
}

TEST_F(TimedLoads, PollProofAddsToRamLoadsOnly)
{
    // RAM, scratchpad and I/O, in that order; index 0 is the one entry expected to get slower.
    const u32 addresses[] = {0x80000000, 0x1F800000, 0x1F801070};
    u64 without[3];
    for (int i = 0; i < 3; i++) {
        // A fresh copy for each load, because a load left pending by the previous round would
        // remove the surcharge and spoil the comparison between the two passes.
        CPUState fresh = cpu;
        const u64 before = psx_get_cycle_count();
        psx_cyc_load_word_slow(&fresh, addresses[i], 8, 0);
        without[i] = psx_get_cycle_count() - before;
    }
    setenv("PSX_POLL_PROOF", "16", 1);
    psx_timed_loads_reread_env();
    for (int i = 0; i < 3; i++) {
        CPUState fresh = cpu;
        const u64 before = psx_get_cycle_count();
        psx_cyc_load_word_slow(&fresh, addresses[i], 8, 0);
        EXPECT_EQ(psx_get_cycle_count() - before, without[i] + (i == 0 ? 16u : 0u)) << i;
    }
}

TEST_F(TimedLoads, TimingOnlyChargesTheWholeLatencyAndReadsNothing)
{
    psx_cyc_load_word_timing_only(&cpu, 0x1F801800, 8, 0);
    EXPECT_TRUE(g_reads.empty());
    // The same 29 cycles that the CdromWord case takes with its read.
    EXPECT_EQ(psx_get_cycle_count(), 1u + 26u + 2u);
}

// This load has no cycle of its own and its latency is one lower than that of a word load: 4
// instead of 5 from RAM, 25 instead of 26 from the CD-ROM. It leaves no register pending, so the
// second call pays the 2-cycle surcharge again.
TEST_F(TimedLoads, Lwc2FromRamAndIo)
{
    cpu.load_absorb[0] = 4;
    psx_cyc_lwc2_read(&cpu, 0x80000000);
    EXPECT_EQ(cpu.load_absorb[0], 0u);
    EXPECT_EQ(cpu.load_pending_cycles, 4u);
    EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
    EXPECT_EQ(psx_get_cycle_count(), 4u + 2u);
    const u64 before = psx_get_cycle_count();
    psx_cyc_lwc2_read(&cpu, 0x1F801800);
    EXPECT_EQ(cpu.load_pending_cycles, 25u);
    EXPECT_EQ(g_reads.back().cycle - before, 24u + 2u);
    EXPECT_EQ(psx_get_cycle_count() - before, 25u + 2u);
}

// Reading the interrupt status must step the guest clock, which the observer counts, while the
// read at 0x1F801100 must not step it at all.
TEST_F(TimedLoads, ReferenceVariantCatchesDevicesUpBeforeExactReads)
{
    psx_cycles_set_step_observer(count_step);
    source_bus_load(&cpu, 0x1F801070, 8, 0, 4, 0, 0);
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_GT(g_steps_taken, 0u);
    EXPECT_EQ(cpu.load_pending_cycles, 3u);
    g_steps_taken = 0;
    source_bus_load(&cpu, 0x1F801100, 8, 0, 4, 0, 0);
    EXPECT_EQ(g_steps_taken, 0u);
    // The observer is global and would go on counting in later tests.
    psx_cycles_set_step_observer(nullptr);
}

// The total of 29 cycles matches the CdromWord case, but the read happens at cycle 3 instead of
// 27: here nearly all of the wait comes after the read.
TEST_F(TimedLoads, ReferenceVariantCdromWordTiming)
{
    const u64 before = psx_get_cycle_count();
    source_bus_load(&cpu, 0x1F801800, 8, 0, 4, 0, 0);
    EXPECT_EQ(cpu.load_pending_cycles, 26u);
    // Own cycle, then N = 28 with the surcharge, of which T - 2 = 26 come after the read.
    EXPECT_EQ(g_reads[0].cycle - before, 1u + 2u);
    EXPECT_EQ(psx_get_cycle_count() - before, 1u + 28u);
}

// ---- Multiply/divide and GTE ----

struct MultCase {
    bool is_signed;
    // Held in 64 bits so that 0xFFFFFFFF and -1 stay distinct until the test narrows the operand
    // to the type its function takes.
    s64 operand;
    u32 cycles;
};

void PrintTo(const MultCase &c, std::ostream *os)
{
    *os << (c.is_signed ? "mult_" : "multu_") << c.operand;
}

class MultLatency : public ::testing::TestWithParam<MultCase> {};

TEST_P(MultLatency, DependsOnOperandMagnitude)
{
    const MultCase &c = GetParam();
    const u32 got = c.is_signed ? psx_mult_latency_s((s32)c.operand) : psx_mult_latency_u((u32)c.operand);
    EXPECT_EQ(got, c.cycles);
}

// The steps lie at 0x800 and 0x100000. Negative signed operands behave as if their complement were
// measured: -0x800 gives 0x7FF and 7 cycles, -0x801 gives 0x800 and 10.
INSTANTIATE_TEST_SUITE_P(Operands, MultLatency,
                         ::testing::Values(MultCase{false, 0x7FF, 7}, MultCase{false, 0x800, 10},
                                           MultCase{false, 0xFFFFF, 10}, MultCase{false, 0x100000, 14},
                                           MultCase{false, 0, 7}, MultCase{false, 0xFFFFFFFF, 14},
                                           MultCase{true, -1, 7}, MultCase{true, -0x800, 7},
                                           MultCase{true, -0x801, 10}, MultCase{true, 0x7FFFFFFF, 14}));

class UnitTiming : public TimedLoads {};

TEST_F(UnitTiming, MfhiStallsForTheRestOfADivide)
{
    psx_muldiv_set(&cpu, 37);
    psx_advance_cycles(5);
    u64 before = psx_get_cycle_count();
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_get_cycle_count() - before, 32u);

    psx_muldiv_set(&cpu, 37);
    // After 36 of 37 cycles one is left, yet no stall is expected; the final cycle is not waited
    // for.
    psx_advance_cycles(36);
    before = psx_get_cycle_count();
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_get_cycle_count() - before, 0u);
}

TEST_F(UnitTiming, StallShrinksTheAbsorbBudget)
{
    // Pairs of budget before and budget after a 4-cycle stall: 6 - 4 leaves 2, and 3 - 4 stops at
    // 0 instead of wrapping in the unsigned field.
    const u32 budgets[][2] = {{6, 2}, {3, 0}};
    for (const auto &b : budgets) {
        cpu.load_absorb[0] = (u8)b[0];
        psx_muldiv_set(&cpu, 4);
        psx_muldiv_stall(&cpu);
        EXPECT_EQ(cpu.load_absorb[0], b[1]);
    }
}

// Starting a command while one is running first waits for the old one: 22 - 2 = 20 cycles. The new
// ready cycle then counts a full 22 from the end of that wait.
TEST_F(UnitTiming, BackToBackGteCommandsWait)
{
    const u32 rtpt = psx_gte_cmd_latency(0x4A280030);
    EXPECT_EQ(rtpt, 22u);
    psx_gte_set(&cpu, rtpt);
    psx_advance_cycles(2);
    const u64 before = psx_get_cycle_count();
    psx_gte_set(&cpu, rtpt);
    EXPECT_EQ(psx_get_cycle_count() - before, 20u);
    EXPECT_EQ(cpu.gte_ready_cycle, psx_cycle_count + 22u);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, cpu.gte_ready_cycle);
}

// 3 of the 43 cycles have passed, so the first read leaves 40 pending on register 12; the second
// read finds nothing left to wait for.
TEST_F(UnitTiming, GteReadAfterNcdtBecomesThePendingLatency)
{
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x16));
    psx_advance_cycles(3);
    psx_gte_read(&cpu, 12);
    EXPECT_EQ(cpu.load_pending_cycles, 40u);
    EXPECT_EQ(cpu.load_pending_reg, 12u);
    psx_gte_read(&cpu, 13);
    EXPECT_EQ(cpu.load_pending_cycles, 0u);
}

TEST_F(UnitTiming, GteLatencyTable)
{
    // Pairs of command number and cycles. The last two rows are commands without a latency and
    // must answer 0. A failing row prints its number in decimal, so 0x30 shows up as 48.
    const u32 table[][2] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},
                            {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16},
                            {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
                            {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
                            {0x02, 0},  {0x3C, 0}};
    for (const auto &row : table)
        EXPECT_EQ(psx_gte_cmd_latency(0x4A000000 | row[0]), row[1]) << row[0];
}

// At scale 2 the 37 cycles become 18.5: 18 go into the ready cycle, and the half is kept as 0x8000
// out of 0x10000 so that it is not lost.
TEST_F(UnitTiming, ScaledDivideKeepsTheHalfCycle)
{
    psx_guest_cycle_scale_set(2);
    psx_muldiv_set(&cpu, 37);
    EXPECT_EQ(cpu.muldiv_ready_cycle, psx_cycle_count + 18u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
}

} // namespace
