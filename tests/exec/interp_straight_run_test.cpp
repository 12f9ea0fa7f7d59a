// Straight runs: where a run of interpreted instructions inside one RAM page stops, and that a
// program run in straight runs leaves exactly the machine that single steps leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/memory_internal.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "exec/overlay_loader.h"
#include "input/card_data_writes.h"
#include "interp_runner.h"
#include "tests/guest/guest.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80010000u;
constexpr u32 kPage = 0x1000u;
constexpr u32 kUndecodable = 0xC0000000u; // LWC0
constexpr u64 kNoLimit = ~0ull;

struct StopCase {
    const char *name;
    std::vector<u32> code; // at kCode
    u32 lo, hi;            // the span, as offsets from kCode
    u32 stop;              // stop PC as an offset from kCode (0: none)
    u64 budget;
    u64 expect_ran;        // instructions counted, delay slots included
    u32 expect_last;       // offset of the last instruction run
    int expect_transferred;
    int expect_unsupported;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const std::vector<u32> kStraight = {addiu(v0, zero, 1), addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1),
                                    addiu(v0, v0, 1),   addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1)};

const StopCase kStopCases[] = {
    {"BranchEndsTheRunAfterItsSlot",
     {addiu(v0, zero, 1), addiu(v0, v0, 1), beq(zero, zero, 2), addiu(v1, zero, 7), nop(), nop()},
     0, kPage, 0, kNoLimit, 4, 8, 1, 0},
    {"BranchSlotPastTheSpanRunsAllTheSame",
     {nop(), beq(zero, zero, 2), addiu(v1, zero, 7), nop(), nop()}, 0, 8, 0, kNoLimit, 3, 4, 1, 0},
    {"BranchWithALoadInItsSlot", {nop(), bne(zero, zero, 2), lw(v1, 0, sp), nop(), nop()}, 0, kPage, 0, kNoLimit, 3,
     4, 1, 0},
    {"NotTakenBranchEndsTheRunAfterItsNop", {bne(zero, zero, 2), nop(), nop()}, 0, kPage, 0, kNoLimit, 2, 0, 1, 0},
    {"JumpRunsItsSlot", {j(kCode + 12), addiu(v1, zero, 7), nop(), nop()}, 0, kPage, 0, kNoLimit, 2, 0, 1, 0},
    {"LeavingTheSpanStops", kStraight, 0, 12, 0, kNoLimit, 3, 8, 0, 0},
    {"ReachingTheStopPcStops", kStraight, 0, kPage, 20, kNoLimit, 5, 16, 0, 0},
    {"BudgetStops", kStraight, 0, kPage, 0, 2, 2, 4, 0, 0},
    {"ZeroBudgetRunsOne", kStraight, 0, kPage, 0, 0, 1, 0, 0, 0},
    {"UnboundedBudgetRunsToTheSpanEnd", kStraight, 0, 32, 0, kNoLimit, 8, 28, 0, 0},
    {"MoveToStatusStops", {mtc0(t0, PSX_COP0_SR), addiu(v0, zero, 1), addiu(v0, v0, 1)}, 0, 12, 0, kNoLimit, 1, 0, 0, 0},
    {"MoveToCauseStops", {mtc0(zero, PSX_COP0_CAUSE), addiu(v0, zero, 1)}, 0, 8, 0, kNoLimit, 1, 0, 0, 0},
    {"LoadAddressErrorEndsTheRun", {addiu(t0, zero, 1), lw(v0, 0, t0), nop()}, 0, kPage, 0, kNoLimit, 2, 4, 1, 0},
    {"StoreAddressErrorEndsTheRun", {nop(), sw(v0, 2, zero), nop()}, 0, kPage, 0, kNoLimit, 2, 4, 1, 0},
    {"UnsupportedStopsUncounted", {nop(), nop(), kUndecodable, nop()}, 0, kPage, 0, kNoLimit, 2, 8, 1, 1},
    {"PcOutsideTheSpanRunsOne", kStraight, 0x100, 0x200, 0, kNoLimit, 1, 0, 0, 0},
    {"EmptySpanRunsOne", kStraight, 0, 0, 0, kNoLimit, 1, 0, 0, 0},
};

class StraightRunStops : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { interp_test::reset_machine(cpu); }
    CPUState cpu;
};

TEST_P(StraightRunStops, AtTheRightInstruction)
{
    const StopCase &c = GetParam();
    interp_test::poke_words(kCode, c.code);
    g_unsupported_seen = 1; // cleared by the run
    const u64 before = g_dirty_ram_insns_run + 5;
    g_dirty_ram_insns_run = before; // a nonzero count must not shorten an unbounded run
    ExecStraightRun run{kCode, c.code[0], 0, 0};
    exec_run_straight(&cpu, &run, kCode + c.lo, kCode + c.hi, c.stop ? kCode + c.stop : 0, c.budget);
    EXPECT_EQ(g_dirty_ram_insns_run - before, c.expect_ran);
    EXPECT_EQ(run.pc, kCode + c.expect_last);
    EXPECT_EQ(run.word, c.code[c.expect_last / 4]);
    EXPECT_EQ(run.transferred, c.expect_transferred);
    EXPECT_EQ(g_unsupported_seen, c.expect_unsupported);
    if (!c.expect_transferred) {
        EXPECT_EQ(run.next, run.pc + 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StraightRunStops, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST(StraightRun, BranchRunsItsSlotAndSetsTheTarget)
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    interp_test::poke_words(kCode, {addiu(v0, zero, 1), beq(zero, zero, 2), addiu(v1, zero, 7), nop()});
    ExecStraightRun run{kCode, addiu(v0, zero, 1), 0, 0};
    exec_run_straight(&cpu, &run, kCode, kCode + kPage, 0, kNoLimit);
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(cpu.gpr[v0], 1u);
    EXPECT_EQ(cpu.gpr[v1], 7u);
}

// A span in a RAM mirror past the RAM size is fetchable but is not RAM proper: one instruction, and
// no executed-code bit for an address outside RAM.
TEST(StraightRun, SpanInARamMirrorRunsOneInstruction)
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    constexpr u32 kMirror = 0x80200000u + (kCode & 0xFFFFFu);
    interp_test::poke_words(kCode, kStraight);
    const u64 before = g_dirty_ram_insns_run;
    ExecStraightRun run{kMirror, kStraight[0], 0, 0};
    exec_run_straight(&cpu, &run, kMirror, kMirror + kPage, 0, kNoLimit);
    EXPECT_EQ(g_dirty_ram_insns_run - before, 1u);
    EXPECT_EQ(run.next, kMirror + 4);
    EXPECT_EQ(cpu.gpr[v0], 1u);
}

// A branch in the last word of RAM, in a run whose page reaches past RAM and whose stop PC is the RAM
// end: its delay slot is fetched through the RAM mirror (word 0), as single steps fetch it.
TEST(StraightRun, BranchSlotPastTheRamEndComesFromTheMirror)
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    constexpr u32 kRamEnd = 0x80200000u;
    constexpr u32 kBranch = kRamEnd - 4;
    const u32 mirrored = addiu(v1, zero, 7);
    std::memcpy(memory_get_ram_ptr(), &mirrored, 4); // guest stores to the first words are dropped
    interp_test::poke_words(kBranch - 4, {nop(), beq(zero, zero, 2)});
    ExecStraightRun run{kBranch - 4, nop(), 0, 0};
    exec_run_straight(&cpu, &run, kBranch - 4, kBranch - 4 + kPage, kRamEnd, kNoLimit);
    EXPECT_EQ(run.pc, kBranch);
    EXPECT_EQ(run.transferred, 1);
    EXPECT_EQ(cpu.pc, kBranch + 12);
    EXPECT_EQ(cpu.gpr[v1], 7u);
}

// ---- Hooks and charge modes switched on by code a run calls out to ----
//
// A straight run tests the rarely armed hooks and the charge modes once and then skips those tests
// until it calls out to code that can change them, such as a device catch-up inside a charge or a
// store. The instruction after such a call sees the change.

std::vector<u32> g_boundary_pcs;
u64 g_run_start = 0;
s64 g_changed_at = -1; // the run's instruction during which the change happened (-1: none yet)

void record_boundary(CPUState *, u32 pc, u64) { g_boundary_pcs.push_back(pc); }
void arm_boundary_hook() { g_psx_cpu_step_boundary_callback = record_boundary; }

// The device-step observer arms the step-boundary hook at the run's first catch-up.
void arm_at_first_catch_up(u32)
{
    if (g_changed_at >= 0)
        return;
    g_changed_at = static_cast<s64>(g_dirty_ram_insns_run - g_run_start);
    arm_boundary_hook();
}

// A store that reaches a device which arms the step-boundary hook.
void store_arming_the_hook(u32 address, u32 value)
{
    g_changed_at = static_cast<s64>(g_dirty_ram_insns_run - g_run_start);
    arm_boundary_hook();
    psx_write_word(address, value);
}

class QuietStraightRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu);
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interrupts_init();
        g_boundary_pcs.clear();
        g_changed_at = -1;
    }
    void TearDown() override
    {
        psx_cycles_set_step_observer(nullptr);
        g_psx_cpu_step_boundary_callback = nullptr;
        psx_cycles_reset_for_boot();
        psx_icache_reset();
    }
    // Runs `code` at kCode in one straight run to its end, counting from the run's start.
    void run(const std::vector<u32> &code)
    {
        interp_test::poke_words(kCode, code);
        g_run_start = g_dirty_ram_insns_run;
        ExecStraightRun run{kCode, code[0], 0, 0};
        exec_run_straight(&cpu, &run, kCode, kCode + 4 * static_cast<u32>(code.size()), 0, kNoLimit);
        ASSERT_EQ(g_dirty_ram_insns_run - g_run_start, code.size());
    }
    // The PCs of code's instructions from index `first` on.
    static std::vector<u32> pcs_from(u64 first, size_t count)
    {
        std::vector<u32> pcs;
        for (u64 i = first; i < count; ++i)
            pcs.push_back(kCode + 4 * static_cast<u32>(i));
        return pcs;
    }
    CPUState cpu;
};

// With the instruction-cache model off, each instruction charges one cycle. With the next catch-up
// three cycles away, the first charge opens a batch of limit 3, the second fills it to 2 and the
// third reaches the limit: the catch-up runs inside instruction 2.
TEST_F(QuietStraightRun, AHookArmedByACatchUpInAChargeRunsFromTheNextInstruction)
{
    g_psx_icache_active = 0;
    psx_next_service_cycle = psx_cycle_count + 3;
    psx_cycles_set_step_observer(arm_at_first_catch_up);
    run(kStraight);
    EXPECT_EQ(g_changed_at, 2);
    EXPECT_EQ(g_boundary_pcs, pcs_from(3, kStraight.size()));
}

TEST_F(QuietStraightRun, AHookArmedByAStoreRunsFromTheNextInstruction)
{
    cpu.write_word = store_arming_the_hook;
    cpu.gpr[t0] = 0x80020000u;
    run({addiu(v0, zero, 1), addiu(v0, v0, 1), sw(v0, 0, t0), addiu(v0, v0, 1), addiu(v0, v0, 1)});
    EXPECT_EQ(g_changed_at, 2);
    EXPECT_EQ(g_boundary_pcs, pcs_from(3, 5));
    EXPECT_EQ(cpu.gpr[v0], 4u);
}

// ---- Stores a straight run takes inline ----
//
// A straight run stores to RAM itself when the CPU's store function is the bus's own and the store
// is plain; every store that a layer, a filter, a watch or the page bookkeeping must see still
// reaches the bus's function, whose effect each case checks.

constexpr u32 kData = 0x80030000u;

u32 g_overlay_flushes = 0;
void count_overlay_flush() { ++g_overlay_flushes; }

u32 ram_word_at(u32 address)
{
    u32 word;
    std::memcpy(&word, g_psx_ram + (address & 0x1FFFFFFFu), 4);
    return word;
}

u64 word_watch_seq()
{
    u64 seq = 0;
    memory_get_word_watch(&seq);
    return seq;
}

// Taken just before each case's store.
u64 g_watch_seq_before = 0;
u32 g_code_gen_before = 0;

struct StoreCase {
    const char *name;
    u32 address;
    u32 store; // the store instruction: sw, sh or sb of v0 at 0(t0)
    void (*arrange)(CPUState &cpu);
    void (*check)(const CPUState &cpu, u32 address);
};

void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.name; }

constexpr u32 kValue = 0x11223344u;

const StoreCase kStoreCases[] = {
    {"PlainWordIsStoredCountedAndSeenByTheCardWatch", kData + 8, sw(v0, 0, t0),
     [](CPUState &) { card_data_writes_arm(0x44, 1, 2, 0); },
     [](const CPUState &, u32 address) {
         EXPECT_EQ(ram_word_at(address), kValue);
         const CardDataWrite *ring = nullptr;
         u64 seq = 0;
         u32 head = 0;
         card_data_writes_get(&ring, &seq, &head);
         ASSERT_EQ(seq, 1u);
         EXPECT_EQ(ring[0].address, address & 0x1FFFFFu);
         EXPECT_EQ(ring[0].store_pc, kCode);
     }},
    {"PlainHalfLeavesItsNeighbours", kData + 10, sh(v0, 0, t0), nullptr,
     [](const CPUState &, u32 address) { EXPECT_EQ(ram_word_at(address - 2), 0x3344A5A5u); }},
    {"PlainByteLeavesItsNeighbours", kData + 9, sb(v0, 0, t0), nullptr,
     [](const CPUState &, u32 address) { EXPECT_EQ(ram_word_at(address - 1), 0xA5A544A5u); }},
    {"TrackedLastStoreIsRecorded", kData + 8, sw(v0, 0, t0), [](CPUState &) { g_psx_track_last_store = 1; },
     [](const CPUState &, u32 address) {
         EXPECT_EQ(g_guest_last_store_addr, address);
         EXPECT_EQ(g_guest_last_store_val, kValue);
     }},
    {"PendingOverlayCyclesAreFlushed", kData + 8, sw(v0, 0, t0),
     [](CPUState &) { g_overlay_flush_pending_cycles = count_overlay_flush; },
     [](const CPUState &, u32 address) {
         EXPECT_EQ(g_overlay_flushes, 1u);
         EXPECT_EQ(ram_word_at(address), kValue);
     }},
    {"WatchedWordIsRecorded", 0x80000000u | PSX_WATCHED_WORD_PHYS, sw(v0, 0, t0), nullptr,
     [](const CPUState &, u32) { EXPECT_EQ(word_watch_seq(), g_watch_seq_before + 1); }},
    {"IsolatedCacheKeepsRamUnchanged", kData + 8, sw(v0, 0, t0),
     [](CPUState &cpu) { cpu.cop0[PSX_COP0_SR] = 0x10000u; },
     [](const CPUState &, u32 address) { EXPECT_EQ(ram_word_at(address), 0xA5A5A5A5u); }},
    // With the kernel page unwatched, so that only the low bytes' own rule sends the store on.
    {"LowBytesAreNotedForTheOldView", 0x80000004u, sw(v0, 0, t0),
     [](CPUState &) { g_dirty_store_watch_pages[0] &= ~1u; },
     [](const CPUState &, u32) {
         memory_set_low_ram_view_old(1);
         u32 old;
         std::memcpy(&old, memory_low_ram_view() + 4, 4);
         memory_set_low_ram_view_old(0);
         EXPECT_EQ(old, kValue);
     }},
    {"StoreNextToExecutedCodeClearsItsPage", kData + 8, sw(v0, 0, t0),
     [](CPUState &) {
         const u32 page = (kData & 0x1FFFFFu) >> 12;
         g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
         g_dirty_ram_exec_pc_bitmap[(kData & 0x1FFFFFu) >> 7] |= 1u;
     },
     [](const CPUState &, u32) {
         const u32 page = (kData & 0x1FFFFFu) >> 12;
         EXPECT_EQ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u, 0u);
         EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(kData & 0x1FFFFFu) >> 7], 0u);
     }},
    {"StoreIntoTheKernelAreaDirtiesItsPage", 0x80008000u, sw(v0, 0, t0), nullptr,
     [](const CPUState &, u32) { EXPECT_EQ(g_dirty_ram_code_gen, g_code_gen_before + 1); }},
};

class InlineStore : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu);
        dirty_ram_reset_for_boot();
        psx_cycles_reset_for_boot();
        card_data_writes_reset();
        saved_sr_ptr = g_mem_sr_ptr;
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        g_overlay_flushes = 0;
    }
    void TearDown() override
    {
        memory_set_sr_ptr(saved_sr_ptr);
        g_overlay_flush_pending_cycles = nullptr;
        g_psx_track_last_store = 0;
        card_data_writes_reset();
        psx_cycles_reset_for_boot();
        dirty_ram_reset_for_boot();
    }
    CPUState cpu;
    u32 *saved_sr_ptr = nullptr;
};

TEST_P(InlineStore, HasTheBusFunctionsEffect)
{
    const StoreCase &c = GetParam();
    const std::vector<u32> code = {c.store, addiu(v1, zero, 1)};
    interp_test::poke_words(kCode, code);
    // Written past the bus, so that no page or watch sees it.
    std::memset(g_psx_ram + ((c.address & ~3u) & 0x1FFFFFu), 0xA5, 8);
    cpu.gpr[v0] = kValue;
    cpu.gpr[t0] = c.address;
    const u64 stores_before = g_guest_store_count;
    g_watch_seq_before = word_watch_seq();
    g_code_gen_before = g_dirty_ram_code_gen;
    if (c.arrange)
        c.arrange(cpu);
    ExecStraightRun run{kCode, code[0], 0, 0};
    exec_run_straight(&cpu, &run, kCode, kCode + 4 * static_cast<u32>(code.size()), 0, kNoLimit);
    EXPECT_EQ(cpu.gpr[v1], 1u);
    EXPECT_EQ(g_guest_store_count, stores_before + 1);
    c.check(cpu, c.address);
}

INSTANTIATE_TEST_SUITE_P(Cases, InlineStore, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase> &info) { return std::string(info.param.name); });

// ---- Straight runs against single steps on real programs ----

struct MachineSnapshot {
    CPUState cpu;
    u64 cycles, committed, insns;
    std::vector<u8> ram;
    std::vector<u32> exec_pc_bits, exec_page_bits, icache_tags;
    std::vector<u32> dispatch_pc_bits, dispatch_seg_bits, dirty_pages;
    u32 code_gen;
};

MachineSnapshot snapshot(const CPUState &cpu, u64 insns)
{
    MachineSnapshot s{};
    s.cpu = cpu;
    s.cycles = psx_get_cycle_count();
    s.committed = psx_cycle_count;
    s.insns = insns;
    const u8 *ram = memory_get_ram_ptr();
    s.ram.assign(ram, ram + g_psx_ram_size);
    s.exec_pc_bits.assign(std::begin(g_dirty_ram_exec_pc_bitmap), std::end(g_dirty_ram_exec_pc_bitmap));
    s.exec_page_bits.assign(std::begin(g_dirty_ram_exec_page_bitmap), std::end(g_dirty_ram_exec_page_bitmap));
    s.icache_tags.assign(std::begin(g_psx_icache_tv), std::end(g_psx_icache_tv));
    s.dispatch_pc_bits.assign(std::begin(g_dirty_ram_dispatch_pc_bitmap), std::end(g_dirty_ram_dispatch_pc_bitmap));
    for (const auto &plane : g_dirty_ram_dispatch_seg_bitmap)
        s.dispatch_seg_bits.insert(s.dispatch_seg_bits.end(), std::begin(plane), std::end(plane));
    for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i)
        s.dirty_pages.push_back(dirty_ram_get_bitmap_word(i));
    s.code_gen = g_dirty_ram_code_gen;
    return s;
}

constexpr u32 kReturn = 0x80000100u;

// Boots a fresh machine with the clock and the instruction cache of a running session, loads the
// program and runs it with `run` from its entry to kReturn.
template <typename Runner>
MachineSnapshot run_program(const std::string &path, Runner run)
{
    CPUState cpu;
    interp_test::reset_machine(cpu);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    interrupts_init();
    g_dirty_ram_code_gen = 0;
    interp_test::ExeImage image;
    EXPECT_TRUE(interp_test::load_psx_exe(path, &image)) << path;
    cpu.gpr[sp] = image.sp;
    cpu.gpr[ra] = kReturn;
    const interp_test::RunResult result = run(cpu, image.entry);
    EXPECT_EQ(result.stop, interp_test::Stop::Returned) << std::hex << "stopped at " << result.pc;
    return snapshot(cpu, result.instructions);
}

class StraightRunProgram : public ::testing::TestWithParam<const char *> {};

TEST_P(StraightRunProgram, LeavesTheMachineThatSingleStepsLeave)
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(dir, nullptr);
    const std::string path = std::string(dir) + "/" + GetParam() + ".exe";
    const MachineSnapshot stepped = run_program(path, [](CPUState &cpu, u32 entry) {
        return interp_test::run_until(cpu, entry, kReturn, 50'000'000);
    });
    const MachineSnapshot straight = run_program(path, [](CPUState &cpu, u32 entry) {
        return interp_test::run_straight_until(cpu, entry, kReturn, 50'000'000);
    });
    EXPECT_GT(stepped.insns, 100u);
    EXPECT_EQ(straight.insns, stepped.insns);
    EXPECT_EQ(straight.cycles, stepped.cycles);
    EXPECT_EQ(straight.committed, stepped.committed);
    EXPECT_EQ(0, std::memcmp(straight.cpu.gpr, stepped.cpu.gpr, sizeof stepped.cpu.gpr));
    EXPECT_EQ(straight.cpu.hi, stepped.cpu.hi);
    EXPECT_EQ(straight.cpu.lo, stepped.cpu.lo);
    EXPECT_EQ(0, std::memcmp(straight.cpu.cop0, stepped.cpu.cop0, sizeof stepped.cpu.cop0));
    EXPECT_EQ(0, std::memcmp(straight.cpu.load_absorb, stepped.cpu.load_absorb, sizeof stepped.cpu.load_absorb));
    EXPECT_EQ(straight.cpu.load_absorb_which, stepped.cpu.load_absorb_which);
    EXPECT_EQ(straight.cpu.load_fudge, stepped.cpu.load_fudge);
    EXPECT_EQ(straight.cpu.load_pending_reg, stepped.cpu.load_pending_reg);
    EXPECT_EQ(straight.cpu.load_pending_cycles, stepped.cpu.load_pending_cycles);
    EXPECT_EQ(straight.cpu.pending_load_reg, stepped.cpu.pending_load_reg);
    EXPECT_EQ(straight.cpu.pending_load_value, stepped.cpu.pending_load_value);
    EXPECT_EQ(straight.cpu.muldiv_ready_cycle, stepped.cpu.muldiv_ready_cycle);
    EXPECT_TRUE(straight.ram == stepped.ram);
    EXPECT_TRUE(straight.exec_pc_bits == stepped.exec_pc_bits);
    EXPECT_TRUE(straight.exec_page_bits == stepped.exec_page_bits);
    EXPECT_TRUE(straight.icache_tags == stepped.icache_tags);
    EXPECT_TRUE(straight.dispatch_pc_bits == stepped.dispatch_pc_bits);
    EXPECT_TRUE(straight.dispatch_seg_bits == stepped.dispatch_seg_bits);
    EXPECT_TRUE(straight.dirty_pages == stepped.dirty_pages);
    EXPECT_EQ(straight.code_gen, stepped.code_gen);
    EXPECT_EQ(straight.ram.size(), stepped.ram.size());
    u32 done = 0;
    std::memcpy(&done, &stepped.ram[(GUEST_RESULT_ADDR & 0x1FFFFFu) + 4], 4);
    EXPECT_EQ(done, static_cast<u32>(GUEST_DONE_MAGIC));
}

// selfmod stores over the next instruction, into its running page, into another page that ran
// before and into low RAM, from inside straight runs; it checks what it computed itself.
TEST(StraightRunSelfModifying, ComputesWhatItsModifiedCodeComputes)
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(dir, nullptr);
    const MachineSnapshot straight = run_program(std::string(dir) + "/selfmod.exe", [](CPUState &cpu, u32 entry) {
        return interp_test::run_straight_until(cpu, entry, kReturn, 50'000'000);
    });
    u32 result = 1;
    std::memcpy(&result, &straight.ram[GUEST_RESULT_ADDR & 0x1FFFFFu], 4);
    EXPECT_EQ(result, 0u) << "the number of the first routine that went wrong";
}

INSTANTIATE_TEST_SUITE_P(Programs, StraightRunProgram,
                         ::testing::Values("arith", "memops", "selfmod", "alu", "branches", "loaddelay",
                                           "muldiv", "lwlr", "compiled_work"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
