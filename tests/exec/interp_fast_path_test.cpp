// The interpreter's short cuts for loads and stores give exactly the machine of the general paths:
// byte loads from RAM read inline against the timed byte load, loads and stores in delay slots run
// without the slot record against the slot runner that keeps one, and a store into a page of
// executed code that nothing else watches clears its marks inline as the bus would.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory_internal.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80010000u;
constexpr u32 kData = 0x80030000u;
constexpr u32 kVectorRam = 0x80000080u;

// What a run leaves that the short cuts could change.
struct Outcome {
    u32 gpr[32], hi, lo, cop0[32];
    u64 cycles, instructions;
    u8 absorb[33], absorb_which, fudge, timed_reg;
    u32 timed_cycles, pending_reg, pending_value, pending_age;
    u32 data[4];
    interp_test::Stop stop;
};

void expect_same(const Outcome &fast, const Outcome &general)
{
    EXPECT_EQ(fast.stop, general.stop);
    EXPECT_EQ(fast.instructions, general.instructions);
    for (u32 r = 0; r < 32; ++r)
        EXPECT_EQ(fast.gpr[r], general.gpr[r]) << "r" << r;
    EXPECT_EQ(fast.hi, general.hi);
    EXPECT_EQ(fast.lo, general.lo);
    for (u32 r = 0; r < 32; ++r)
        EXPECT_EQ(fast.cop0[r], general.cop0[r]) << "cop0 r" << r;
    EXPECT_EQ(fast.cycles, general.cycles);
    EXPECT_EQ(0, std::memcmp(fast.absorb, general.absorb, sizeof fast.absorb));
    EXPECT_EQ(fast.absorb_which, general.absorb_which);
    EXPECT_EQ(fast.fudge, general.fudge);
    EXPECT_EQ(fast.timed_reg, general.timed_reg);
    EXPECT_EQ(fast.timed_cycles, general.timed_cycles);
    EXPECT_EQ(fast.pending_reg, general.pending_reg);
    EXPECT_EQ(fast.pending_value, general.pending_value);
    EXPECT_EQ(fast.pending_age, general.pending_age);
    EXPECT_EQ(0, std::memcmp(fast.data, general.data, sizeof fast.data));
}

Outcome outcome_of(const CPUState &cpu, const interp_test::RunResult &result)
{
    Outcome o{};
    std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
    o.hi = cpu.hi;
    o.lo = cpu.lo;
    std::memcpy(o.cop0, cpu.cop0, sizeof o.cop0);
    o.cycles = psx_get_cycle_count();
    o.instructions = result.instructions;
    std::memcpy(o.absorb, cpu.load_absorb, sizeof o.absorb);
    o.absorb_which = cpu.load_absorb_which;
    o.fudge = cpu.load_fudge;
    o.timed_reg = cpu.load_pending_reg;
    o.timed_cycles = cpu.load_pending_cycles;
    o.pending_reg = cpu.pending_load_reg;
    o.pending_value = cpu.pending_load_value;
    o.pending_age = cpu.pending_load_age;
    std::memcpy(o.data, g_psx_ram + (kData & 0x1FFFFFu), sizeof o.data);
    o.stop = result.stop;
    return o;
}

// A program and the registers it starts with; it ends at its last word's address + 4 or, when it
// faults, at the exception vector.
struct ProgramCase {
    const char *name;
    std::vector<u32> code;
    u32 a0, t0;
    bool faults;
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

enum class Runner { Stepped, Straight };

// Brings up a fresh machine whose data words hold kData + 4 at kData (an aligned pointer), kData + 6
// after it (a misaligned one) and two words of bytes with their top bits set, and runs the program.
Outcome run_case(const ProgramCase &c, Runner runner, u32 (*read_byte)(u32))
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dirty_ram_reset_for_boot();
    interp_test::poke_words(kCode, c.code);
    interp_test::poke_words(kData, {kData + 4, kData + 6, 0x8081F2F3u, 0x7F00FF01u});
    if (read_byte)
        cpu.read_byte = read_byte;
    cpu.gpr[a0] = c.a0;
    cpu.gpr[t0] = c.t0;
    cpu.gpr[v0] = 0x5A5A5A5Au;
    const u32 stop = c.faults ? kVectorRam : kCode + 4 * static_cast<u32>(c.code.size());
    const interp_test::RunResult result = runner == Runner::Stepped
                                              ? interp_test::run_until(cpu, kCode, stop, 1000)
                                              : interp_test::run_straight_until(cpu, kCode, stop, 1000);
    EXPECT_EQ(result.stop, interp_test::Stop::Returned) << std::hex << "stopped at " << result.pc;
    return outcome_of(cpu, result);
}

// ---- Byte loads from RAM ----

u32 s_bus_byte_reads = 0;

// The bus's byte reader behind a function of the test's own: the interpreter then takes the timed
// byte load, the general path.
u32 counted_read_byte(u32 address)
{
    ++s_bus_byte_reads;
    return psx_read_byte(address);
}

const ProgramCase kByteCases[] = {
    {"LbSignExtends", {lb(v0, 8, a0), addu(v1, v0, zero), addu(v1, v0, zero)}, kData, 0, false},
    {"LbuZeroExtends", {lbu(v0, 11, a0), addu(v1, v0, zero), addu(v1, v0, zero)}, kData, 0, false},
    {"AfterAWordLoadStillInItsSlot", {lw(t1, 0, a0), lbu(v0, 9, a0), addu(v1, v0, t1), nop()}, kData, 0, false},
    {"IntoTheRegisterOfAPendingLoad", {lw(v0, 0, a0), lb(v0, 12, a0), addu(v1, v0, zero), nop()}, kData, 0, false},
    {"ReadingTheRegisterAPendingLoadWrites", {lw(t0, 0, a0), lbu(v0, 0, t0), nop(), nop()}, kData, kData + 8,
     false},
    {"ThroughTheUncachedSegment", {lbu(v0, 10, a0), addu(v1, v0, zero)}, kData | 0x20000000u, 0, false},
    {"ThroughARamMirror", {lbu(v0, 13, a0), addu(v1, v0, zero)}, kData + 0x200000u, 0, false},
    {"BackToBack", {lbu(v0, 8, a0), lbu(v1, 9, a0), lb(t1, 10, a0), addu(t2, v0, v1), addu(t2, t2, t1)}, kData, 0,
     false},
};

class InlineByteLoad : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(InlineByteLoad, LeavesTheMachineTheTimedByteLoadLeaves)
{
    for (const Runner runner : {Runner::Stepped, Runner::Straight}) {
        s_bus_byte_reads = 0;
        const Outcome general = run_case(GetParam(), runner, counted_read_byte);
        EXPECT_GT(s_bus_byte_reads, 0u) << "the general path reads through the CPU's function";
        const Outcome fast = run_case(GetParam(), runner, nullptr);
        expect_same(fast, general);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InlineByteLoad, ::testing::ValuesIn(kByteCases),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// ---- Loads and stores in delay slots ----

// With a rare hook armed every delay slot takes the slot runner that keeps the slot record.
void count_histogram(u32) {}

Outcome run_with_slot_record(const ProgramCase &c, Runner runner)
{
    g_input_instruction_histogram_callback = count_histogram;
    g_input_instruction_histogram_active = 1;
    const Outcome o = run_case(c, runner, nullptr);
    g_input_instruction_histogram_active = 0;
    g_input_instruction_histogram_callback = nullptr;
    return o;
}

// Each program's branch (taken or not) has the access in its delay slot; `end` is the word after it.
const ProgramCase kSlotCases[] = {
    {"AlignedStore", {beq(zero, zero, 2), sw(v0, 4, a0), nop(), addiu(v1, zero, 1)}, kData, 0, false},
    {"StoreInAnUntakenSlot", {bne(zero, zero, 2), sh(v0, 6, a0), nop(), addiu(v1, zero, 1)}, kData, 0, false},
    {"ByteStoreAnywhere", {beq(zero, zero, 2), sb(v0, 7, a0), nop(), nop()}, kData, 0, false},
    {"AlignedLoadThenItsUse", {beq(zero, zero, 2), lw(v1, 8, a0), nop(), addu(t1, v1, zero), addu(t1, v1, zero)},
     kData, 0, false},
    {"HalfLoads", {beq(zero, zero, 2), lh(v1, 8, a0), nop(), bne(zero, zero, 2), lhu(t1, 10, a0), nop(), nop()},
     kData, 0, false},
    {"UnalignedPairs", {beq(zero, zero, 2), lwl(v1, 9, a0), nop(), beq(zero, zero, 2), lwr(v1, 6, a0), nop(),
                        beq(zero, zero, 2), swl(v0, 1, a0), nop(), bne(zero, zero, 2), swr(v0, 14, a0), nop()},
     kData, 0, false},
    {"MisalignedWordStoreFaults", {beq(zero, zero, 2), sw(v0, 2, a0), nop(), nop()}, kData, 0, true},
    {"MisalignedHalfLoadFaults", {bne(zero, zero, 2), lh(v1, 9, a0), nop(), nop()}, kData, 0, true},
    {"MisalignedWordLoadInAJumpsSlotFaults", {j(kCode + 12), lw(v1, 1, a0), nop(), nop()}, kData, 0, true},
        // The base register's load is committed before the slot instruction (two after the load): its
    // new value decides, the old one (aligned here) would not fault.
    {"BaseLoadedTwoBeforeIsAligned", {lw(t0, 0, a0), beq(zero, zero, 2), sw(v0, 0, t0), nop(), nop()}, kData,
     kData + 2, false},
    {"BaseLoadedTwoBeforeIsMisaligned", {lw(t0, 4, a0), beq(zero, zero, 2), sw(v0, 0, t0), nop(), nop()}, kData,
     kData + 8, true},
    {"BaseLoadedJustBeforeTheBranch", {nop(), lw(t0, 4, a0), beq(zero, zero, 2), lw(v1, 0, t0), nop(), nop()},
     kData, kData + 8, true},
    {"OutsideRamTakesTheSlotRunner", {beq(zero, zero, 2), sw(v0, 0, a0), nop(), lw(v1, 0, a0), nop()},
     0x1F800010u, 0, false},
};

class SlotAccess : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(SlotAccess, LeavesTheMachineTheSlotRunnerLeaves)
{
    for (const Runner runner : {Runner::Stepped, Runner::Straight}) {
        const Outcome general = run_with_slot_record(GetParam(), runner);
        const Outcome fast = run_case(GetParam(), runner, nullptr);
        expect_same(fast, general);
        if (GetParam().faults) {
            EXPECT_NE(fast.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u) << "the fault is the branch's";
            EXPECT_EQ(fast.cop0[PSX_COP0_EPC] % 4, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotAccess, ::testing::ValuesIn(kSlotCases),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// A fault in a slot reports the branch: EPC at the branch, BD set, BadVaddr the access.
TEST(SlotAccessFault, ReportsTheBranch)
{
    const ProgramCase c{"", {nop(), beq(zero, zero, 2), sw(v0, 2, a0), nop(), nop()}, kData, 0, true};
    const Outcome o = run_case(c, Runner::Straight, nullptr);
    EXPECT_EQ(o.cop0[PSX_COP0_EPC], kCode + 4);
    EXPECT_EQ(o.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (5u << 2));
    EXPECT_EQ(o.cop0[8], kData + 2);
}

// ---- Stores into pages of executed code ----

bool exec_page_marked(u32 page) { return (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u; }

// A straight run whose store lands on its own page: the marks of the instructions before the store
// are gone, those after it are set again, and the dispatch planes of the page are cleared too.
TEST(StoreIntoExecutedPage, ClearsThePagesMarksLikeTheBus)
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    psx_cycles_reset_for_boot();
    dirty_ram_reset_for_boot();
    const u32 phys = kCode & 0x1FFFFFu;
    const u32 page = phys >> 12;
    const std::vector<u32> code = {addiu(v1, zero, 1), sw(v1, 0x100, t0), addiu(v1, v1, 1), addiu(v1, v1, 1)};
    interp_test::poke_words(kCode, code);
    cpu.gpr[t0] = kCode;
    g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= 1u << 5;
    g_dirty_ram_dispatch_page_bitmap[page >> 5] |= 1u << (page & 31);
    for (u32 *plane : g_dirty_ram_dispatch_seg_bitmap)
        plane[phys >> 7] |= 1u << 6;
    const u64 stores_before = g_guest_store_count;
    const interp_test::RunResult result =
        interp_test::run_straight_until(cpu, kCode, kCode + 4 * static_cast<u32>(code.size()), 100);
    ASSERT_EQ(result.stop, interp_test::Stop::Returned);
    EXPECT_EQ(cpu.gpr[v1], 3u);
    EXPECT_EQ(g_guest_store_count, stores_before + 1);
    u32 stored = 0;
    std::memcpy(&stored, g_psx_ram + phys + 0x100, 4);
    EXPECT_EQ(stored, 1u);
    EXPECT_TRUE(exec_page_marked(page));
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7], 0xCu) << "only the two instructions after the store";
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[phys >> 7], 0u);
    for (const u32 *plane : g_dirty_ram_dispatch_seg_bitmap)
        EXPECT_EQ(plane[phys >> 7], 0u);
}

} // namespace
