// The dispatcher's rules at the transfers of control inside one interpreted block, where the
// straight runs go on past a branch that stays on their page: the interrupt pump at every block
// boundary, the return address, and code that the block writes over its own instructions.
#include <gtest/gtest.h>

#include "../support/guest_machine.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_interp_internal.h"
#include "interp_runner.h"

namespace {

using namespace mips;
using testsupport::scripted_guest;

constexpr u32 kCode = 0x80070000; // apart from the other dispatch tests: the PC table is never cleared
constexpr u32 kHandler = 0x80050100;
constexpr u32 t3 = 11;

class BlockBoundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        psx_irq_delivery_clear(1);
        g_overlay_region_floor = 0;
        g_text_image_lo = 0;
        g_psx_call_bail = 0;
        // No entry poll: the dispatch's poll counter is not at a multiple of 64.
        s_interp_entry_poll = 0;
        i_stat = 0;
        i_mask = 0;
        psx_write_word(0x80000080, 0x3C1A8005); // LUI k0,0x8005
        psx_write_word(0x80000084, 0x275A0100); // ADDIU k0,k0,0x0100
        cpu.gpr[sp] = 0x801FFF00;
    }
    void TearDown() override
    {
        i_stat = 0;
        i_mask = 0;
        psx_irq_delivery_clear(1);
    }
    u64 fast_exits() const
    {
        u64 fast_sr = 0, fast_none = 0;
        psx_interrupt_check_path_diag(nullptr, &fast_sr, &fast_none, nullptr, nullptr, nullptr);
        return fast_sr + fast_none;
    }
    CPUState cpu;
};

// Every branch is a block boundary, taken or not: K turns of a loop make K pumps, each a check
// that takes its fast return (the last one, not taken, lands on the return address).
TEST_F(BlockBoundary, ThePumpRunsAtEveryBranch)
{
    for (u32 sr : {0x000u, 0x401u}) {
        for (u32 turns : {1u, 2u, 100u}) {
            cpu.cop0[PSX_COP0_SR] = sr;
            i_stat = sr ? 0 : 1; // pending but disabled, or enabled with nothing pending
            i_mask = 1;
            interp_test::poke_words(kCode, {addiu(v0, zero, static_cast<s32>(turns)), addiu(v0, v0, -1),
                                            bne(v0, zero, -2), nop()});
            const u64 before = fast_exits();
            EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
            EXPECT_EQ(cpu.pc, kCode + 16);
            EXPECT_EQ(fast_exits() - before, turns) << "SR " << sr << ", " << turns << " turns";
        }
    }
}

// The loop enables the interrupt line with a store on its third turn; the next branch after the
// store is the first block boundary where it is pending, and the handler runs there, with the
// branch target as the point it returns to. The loop then finishes its ten turns.
TEST_F(BlockBoundary, AnInterruptPendingAtABranchIsTakenThere)
{
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_stat = 1;
    u32 handled = 0, epc = 0, turn = 0;
    u64 ran_before_handler = 0;
    const u64 start = g_dirty_ram_insns_run;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        ++handled;
        epc = c->cop0[PSX_COP0_EPC];
        turn = c->gpr[v0];
        ran_before_handler = g_dirty_ram_insns_run - start;
        psx_write_word(0x1F801070, 0); // acknowledge
        psx_write_word(0x1F801074, 0);
    };
    interp_test::poke_words(kCode, {
                                       lui(t0, 0x1F80),
                                       ori(t0, t0, 0x1074), // I_MASK
                                       addiu(t1, zero, 1),
                                       addiu(v0, zero, 0),
                                       addiu(v0, v0, 1), // loop (+16)
                                       addiu(t2, zero, 3),
                                       bne(v0, t2, 2), // to skip unless on the third turn
                                       nop(),
                                       sw(t1, 0, t0),
                                       slti(t3, v0, 10), // skip (+36)
                                       bne(t3, zero, -7), // to loop
                                       nop(),
                                   });
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 48), 1);
    EXPECT_EQ(handled, 1u);
    EXPECT_EQ(epc, kCode + 16) << "resumes at the loop branch's target";
    EXPECT_EQ(turn, 3u);
    EXPECT_EQ(ran_before_handler, 4u + 7u + 7u + 8u) << "up to the delay slot after the store";
    EXPECT_EQ(cpu.pc, kCode + 48);
    EXPECT_EQ(cpu.gpr[v0], 10u);
}

// A branch to the return address ends the block there even when it stays on the page.
TEST_F(BlockBoundary, ABranchOntoTheReturnAddressEndsTheBlock)
{
    interp_test::poke_words(kCode, {addiu(v0, zero, 0), addiu(v0, v0, 1), slti(t0, v0, 5), bne(t0, zero, -3),
                                    nop(), j(kCode + 40), nop(), nop(), nop(), nop(), addiu(v1, zero, 7)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 40), 1);
    EXPECT_EQ(cpu.pc, kCode + 40);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(cpu.gpr[v1], 0u) << "the instruction at the return address is the caller's";
}

bool executed(u32 pc)
{
    const u32 index = (pc & 0x1FFFFFFFu) >> 2;
    return (g_dirty_ram_exec_pc_bitmap[index >> 5] >> (index & 31)) & 1;
}

// On its third turn the loop writes a new instruction over one it has run: the turns after run
// the new one. The store clears the page's executed-code marks; what runs after it marks again.
TEST_F(BlockBoundary, CodeTheLoopWritesRunsOnItsNextTurn)
{
    const u32 patched = kCode + 24;
    const u32 replacement = addiu(v1, v1, 1);
    interp_test::poke_words(kCode, {
                                       lui(t0, kCode >> 16),
                                       ori(t0, t0, kCode & 0xFFFF),
                                       lui(t1, replacement >> 16),
                                       ori(t1, t1, replacement & 0xFFFF),
                                       addiu(v0, zero, 0),
                                       addiu(v0, v0, 1), // loop (+20)
                                       addiu(a0, a0, 1),   // replaced on the third turn (+24)
                                       addiu(t2, zero, 3),
                                       bne(v0, t2, 2), // to skip unless on the third turn
                                       nop(),
                                       sw(t1, 24, t0), // (+40)
                                       slti(t3, v0, 6), // skip (+44)
                                       bne(t3, zero, -8), // to loop
                                       nop(),
                                   });
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 56), 1);
    EXPECT_EQ(cpu.pc, kCode + 56);
    EXPECT_EQ(cpu.gpr[a0], 3u);
    EXPECT_EQ(cpu.gpr[v1], 3u);
    EXPECT_FALSE(executed(kCode)) << "marked before the store, cleared by it";
    EXPECT_FALSE(executed(kCode + 40)) << "the store itself ran only before it cleared the page";
    EXPECT_TRUE(executed(kCode + 44));
    EXPECT_TRUE(executed(patched));
}

std::vector<u32> g_boundary_pcs;

void record_boundary(CPUState *, u32 pc, u64) { g_boundary_pcs.push_back(pc); }

// A mod's replacement that declines the call, having armed the step-boundary hook.
int arm_hook_and_decline(CPUState *, u32)
{
    g_psx_cpu_step_boundary_callback = record_boundary;
    return 0;
}

// The block follows each taken branch of the loop after asking the mods for a replacement of the
// target. One that arms a hook there, even declining, has every later instruction see it: the
// loop's second and third turns, delay slots included.
TEST_F(BlockBoundary, AHookArmedWhileFollowingABranchRunsFromItsTarget)
{
    g_boundary_pcs.clear();
    ASSERT_EQ(psx_mod_set_function_replacement(kCode + 4, arm_hook_and_decline), 1);
    interp_test::poke_words(kCode, {addiu(v0, zero, 3), addiu(v0, v0, -1), bne(v0, zero, -2), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    g_psx_cpu_step_boundary_callback = nullptr;
    psx_mod_clear_function_replacements();
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(g_boundary_pcs, (std::vector<u32>{kCode + 4, kCode + 8, kCode + 12, kCode + 4, kCode + 8, kCode + 12}));
}

u64 g_run_start = 0;
s64 g_catch_up_at = -1; // instructions the block had counted at its first catch-up (-1: none yet)

// The device-step observer arms the step-boundary hook at the block's first catch-up.
void arm_hook_at_first_catch_up(u32)
{
    if (g_catch_up_at >= 0)
        return;
    g_catch_up_at = static_cast<s64>(g_dirty_ram_insns_run - g_run_start);
    arm_hook_and_decline(nullptr, 0);
}

// A delay slot that the block cannot run as a plain slot (an MFC0) goes through the full slot
// path, whose charge is not the quiet one: with the instruction-cache model off and the next
// catch-up four cycles away, the catch-up runs inside the slot's own charge (the branch and the
// two ADDIUs before it each charged one cycle) and arms a hook. The loop's later turns see it.
TEST_F(BlockBoundary, AHookArmedByACatchUpInAFullPathSlotRunsFromTheNextTurn)
{
    g_boundary_pcs.clear();
    g_catch_up_at = -1;
    const s32 icache_active = g_psx_icache_active;
    g_psx_icache_active = 0;
    interp_test::poke_words(kCode, {addiu(v0, zero, 3), addiu(v0, v0, -1), bne(v0, zero, -2), mfc0(t3, 12)});
    psx_cycles_flush_pending();
    psx_next_service_cycle = psx_cycle_count + 4;
    psx_cycles_set_step_observer(arm_hook_at_first_catch_up);
    g_run_start = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    psx_cycles_set_step_observer(nullptr);
    g_psx_cpu_step_boundary_callback = nullptr;
    g_psx_icache_active = icache_active;
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(g_catch_up_at, 2);
    EXPECT_EQ(g_boundary_pcs, (std::vector<u32>{kCode + 4, kCode + 8, kCode + 12, kCode + 4, kCode + 8, kCode + 12}));
}

bool g_raised = false;

// The device-step observer raises the VBlank line at the block's first catch-up.
void raise_vblank_at_first_catch_up(u32)
{
    if (g_raised)
        return;
    g_raised = true;
    psx_irq_raise(0, 0);
}

// A loop of taken branches whose pumps all found nothing pending: a catch-up inside an ADDIU of
// its sixth turn raises an enabled interrupt. The branch right after it is the first block
// boundary where it is pending, as in a loop that has just begun: the handler runs there, after
// the first instruction and six whole turns of three (the instruction-cache model is off, so each
// instruction charges one cycle and the seventeenth cycle is that ADDIU's).
TEST_F(BlockBoundary, AnInterruptRaisedInsideALongLoopIsTakenAtTheNextBranch)
{
    const s32 icache_active = g_psx_icache_active;
    g_psx_icache_active = 0;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_mask = 1;
    u32 handled = 0, epc = 0, turns_left = 0;
    u64 ran_before_handler = 0;
    const u64 start = g_dirty_ram_insns_run;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        ++handled;
        epc = c->cop0[PSX_COP0_EPC];
        turns_left = c->gpr[v0];
        ran_before_handler = g_dirty_ram_insns_run - start;
        psx_write_word(0x1F801070, 0); // acknowledge
    };
    interp_test::poke_words(kCode, {addiu(v0, zero, 20), addiu(v0, v0, -1), bne(v0, zero, -2), nop()});
    g_raised = false;
    psx_cycles_flush_pending();
    psx_next_service_cycle = psx_cycle_count + 17;
    psx_cycles_set_step_observer(raise_vblank_at_first_catch_up);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    psx_cycles_set_step_observer(nullptr);
    g_psx_icache_active = icache_active;
    EXPECT_EQ(handled, 1u);
    EXPECT_EQ(epc, kCode + 4) << "resumes at the loop branch's target";
    EXPECT_EQ(turns_left, 14u);
    EXPECT_EQ(ran_before_handler, 1u + 6u * 3u);
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(cpu.gpr[v0], 0u);
}

// A block that runs on past a million instructions yields at the first transfer it would follow
// at or past that count: in a loop of three instructions after one, the end of turn 333,333.
TEST_F(BlockBoundary, ALongLoopYieldsAtItsMillionthInstruction)
{
    const u64 yields = g_dirty_ram_guard_yields;
    cpu.gpr[v1] = 400000;
    interp_test::poke_words(kCode, {addiu(v0, zero, 0), addiu(v0, v0, 1), bne(v0, v1, -2), nop()});
    const u64 start = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields - yields, 1u);
    EXPECT_EQ(g_dirty_ram_insns_run - start, 1000000u);
    EXPECT_EQ(cpu.pc, kCode + 4);
    EXPECT_EQ(cpu.gpr[v0], 333333u);
}

// The same with a long loop body: the run's allowance, which the guard's budget shortens, stops it
// inside the body at the millionth instruction, where the block yields. Each turn is 684
// instructions, so turn 1,462 begins after 1 + 1,461 * 684 = 999,325 and the yield comes after its
// 675th ADDIU, before the turn's branch.
TEST_F(BlockBoundary, ALongLoopBodyYieldsAtItsMillionthInstruction)
{
    const u64 yields = g_dirty_ram_guard_yields;
    cpu.gpr[a0] = 2000;
    cpu.gpr[v1] = 0;
    std::vector<u32> words{addiu(v0, zero, 0)};
    words.insert(words.end(), 681, addiu(v1, v1, 1));
    words.insert(words.end(), {addiu(v0, v0, 1), bne(v0, a0, -683), nop()});
    interp_test::poke_words(kCode, words);
    const u64 start = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 4 * static_cast<u32>(words.size())), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields - yields, 1u);
    EXPECT_EQ(g_dirty_ram_insns_run - start, 1000000u);
    EXPECT_EQ(cpu.pc, kCode + 4 + 675 * 4);
    EXPECT_EQ(cpu.gpr[v0], 1461u);
    EXPECT_EQ(cpu.gpr[v1], 1461u * 681u + 675u);
}

// A dispatch marks its target in the dispatch planes; a store of the block into its own page then
// clears those marks with the page's execution marks, as it clears marks set before the dispatch.
TEST_F(BlockBoundary, AStoreIntoTheBlocksPageClearsTheDispatchMarksOfItsEntry)
{
    const u32 phys = kCode & 0x1FFFFFu;
    const u32 page = phys >> 12;
    const u32 entry_bit = 1u << ((phys >> 2) & 31);
    cpu.gpr[t0] = kCode;
    interp_test::poke_words(kCode, {addiu(v1, zero, 5), sw(v1, 0x100, t0), addiu(v1, v1, 1), nop()});
    g_dirty_ram_dispatch_page_bitmap[page >> 5] &= ~(1u << (page & 31));
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(cpu.gpr[v1], 6u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[phys >> 7] & entry_bit, 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1][phys >> 7] & entry_bit, 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (entry_bit | entry_bit << 1), 0u)
        << "the instructions before the store lost their marks";
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (entry_bit << 2), 0u);
}

} // namespace
