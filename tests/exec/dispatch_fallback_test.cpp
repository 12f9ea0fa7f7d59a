// The dispatch fallback, the span runner and calls from interpreted code into native code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/guest_machine.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "interp_runner.h"

namespace {

using namespace mips;
using testsupport::scripted_guest;

constexpr u32 kCode = 0x80030000;   // RAM that becomes dirty when first dispatched
constexpr u32 kReturn = 0x80031000; // where the dispatcher is asked to hand control back
constexpr u32 kCompiled = 0x80004000;

class DispatchFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        dirty_ram_dispatch_reset_for_tests();
        g_overlay_region_floor = 0;
        g_text_image_lo = 0;
        g_psx_func_override_hook = nullptr;
        cpu.gpr[sp] = 0x801FFF00;
        cpu.gpr[ra] = kReturn;
    }
    void TearDown() override { unsetenv("PSX_RECURSION_LIMIT"); }
    CPUState cpu;
};

TEST_F(DispatchFallback, InterpretsUntilTheReturnAddress)
{
    interp_test::poke_words(kCode, {addiu(v0, zero, 5), jr(ra), addiu(v1, zero, 6)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(cpu.gpr[v1], 6u) << "the delay slot ran";
    const DirtyRamPcEntry *e = dirty_ram_pc_table_find(kCode & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hits, 1u);
    EXPECT_EQ(e->insns, 3u);
    const u32 phys = kCode & 0x1FFFFFFF;
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)));
    EXPECT_TRUE(g_dirty_ram_dispatch_seg_bitmap[1][phys >> 7] & (1u << ((phys >> 2) & 31))) << "KSEG0 plane";
}

TEST_F(DispatchFallback, FallingThroughOntoTheReturnAddressReturns)
{
    interp_test::poke_words(kReturn - 8, {addiu(v0, zero, 1), addiu(v0, v0, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kReturn - 8, kReturn), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[v0], 2u);
}

TEST_F(DispatchFallback, CleanImplausibleTargetsAreRefused)
{
    g_overlay_region_floor = 0x100000;
    g_text_image_lo = 0x20000;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x8000FFFC, 0), 0) << "below 64 KiB";
    interp_test::poke_words(0x80020000, {addiu(v0, zero, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80020000, 0), 0) << "at the text start, below the floor";
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    interp_test::poke_words(0x80010000, {0xFFFFFFFFu, 0xFFFFFFFDu});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80010000, 0), 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80010004, 0), 0);
    EXPECT_EQ(dirty_ram_pc_table_find(0x10000), nullptr);
    EXPECT_EQ(dirty_ram_pc_table_find(0x20000), nullptr);
}

TEST_F(DispatchFallback, PlausibleCleanTargetBecomesDirty)
{
    interp_test::poke_words(0x80010008, {addiu(v0, zero, 9), jr(ra), nop()});
    EXPECT_FALSE(dirty_ram_is_dirty(0x80010008));
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80010008, kReturn), 1);
    EXPECT_EQ(cpu.gpr[v0], 9u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x80010008));
}

TEST_F(DispatchFallback, SentinelIsNeverInterpreted)
{
    cpu.pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(dirty_ram_pc_table_find(0x48), nullptr);
    EXPECT_EQ(g_sentinel_reach_traps, 1u);
}

TEST_F(DispatchFallback, UnsupportedInstructions)
{
    const u32 lwc0 = 0xC0000000u;
    interp_test::poke_words(kCode, {lwc0});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0) << "unsupported first instruction: not taken";
    interp_test::poke_words(kCode + 0x100, {nop(), nop(), lwc0});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode + 0x100, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 0x108);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
}

TEST_F(DispatchFallback, EndlessLoopYieldsAtTheInstructionGuard)
{
    interp_test::poke_words(kCode, {j(kCode), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, 1u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_TRUE(cpu.pc == kCode || cpu.pc == kCode + 4);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, cpu.pc, 0), 1) << "and resumes on the next dispatch";
    EXPECT_EQ(g_dirty_ram_guard_yields, 2u);
}

// The guard stops a straight run of a page at the very instruction that reaches its count, not at
// the next transfer: 100 ADDIUs and a jump back make 102 instructions a turn, and 1,000,000 =
// 9,803 turns + 94 instructions.
TEST_F(DispatchFallback, GuardYieldsInsideAStraightRunAtItsExactCount)
{
    std::vector<u32> loop(100, addiu(v0, v0, 1));
    loop.push_back(j(kCode));
    loop.push_back(nop());
    interp_test::poke_words(kCode, loop);
    const u64 yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_EQ(cpu.pc, kCode + 4 * 94);
    EXPECT_EQ(cpu.gpr[v0], 9803u * 100 + 94);
    const DirtyRamPcEntry *e = dirty_ram_pc_table_find(kCode & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->insns, static_cast<u64>(PSX_DIRTY_INSTRUCTION_GUARD));
}

u32 inverse_of_odd(u32 k)
{
    u32 x = k;
    for (int i = 0; i < 5; ++i)
        x *= 2 - k * x;
    return x;
}

TEST_F(DispatchFallback, ThePcTableHasABoundedProbe)
{
    // Targets whose homes are 128 consecutive slots fill them; one more target with the first
    // home finds no room, but its bitmap bits are still set.
    dirty_ram_mark_executable_range(0x80000000, 0x80000);
    const u32 kinv = inverse_of_odd(0x9E3779B1u);
    const u32 h0 = 0x1000;
    auto phys_with_home = [&](u32 h) { return (h * kinv) & 0x3FFFFu; };
    for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_PROBES; ++i)
        dirty_ram_dispatch(&cpu, 0x80000000u | phys_with_home(h0 + i), 0);
    const u32 last = phys_with_home(h0) + 0x40000u; // same home, another address
    ASSERT_EQ(last & 3, 0u);
    interp_test::poke_words(0x80000000u | last, {jr(ra), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | last, kReturn), 1);
    EXPECT_EQ(dirty_ram_pc_table_find(last), nullptr);
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[last >> 7] & (1u << ((last >> 2) & 31)));
}

TEST_F(DispatchFallback, RecursionGuardTripsOneAboveTheLimit)
{
    setenv("PSX_RECURSION_LIMIT", "5", 1);
    interp_test::poke_words(kCode, {jr(ra), nop()});
    g_psx_dispatch_depth = 32;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1) << "5 acts as 32; a depth equal to it is fine";
    g_psx_dispatch_depth = 33;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, kCode, kReturn), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
}

TEST_F(DispatchFallback, EntryThroughKseg1SetsTheGameStartMark)
{
    fntrace_set_game_range(kCode);
    interp_test::poke_words(kCode, {jr(ra), nop()});
    dirty_ram_dispatch(&cpu, kCode | 0x20000000u, kReturn);
    EXPECT_TRUE(fntrace_is_game_started());
    fntrace_set_game_range(0);
}

TEST_F(DispatchFallback, JalToCompiledCodeContinuesInTheSameRun)
{
    int ran = 0;
    scripted_guest().code[kCompiled] = [&](CPUState *c) {
        ++ran;
        c->gpr[a0] = 0x77;
    };
    interp_test::poke_words(kCode, {jal(kCompiled), nop(), addu(v0, a0, zero), lw(ra, 0, sp), nop(), jr(ra), nop()});
    psx_write_word(cpu.gpr[sp], kReturn);
    const u64 blocks = g_dirty_ram_blocks_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cpu.gpr[v0], 0x77u);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(g_dirty_ram_blocks_run, blocks + 1) << "one interpreted block around the native call";
    EXPECT_EQ(g_nl_exit_code, 13);
}

int s_override_calls = 0;
int override_that_moves_sp(CPUState *cpu, u32)
{
    ++s_override_calls;
    cpu->gpr[29] -= 16;
    return 1;
}

TEST_F(DispatchFallback, NativeCalleeThatMovesSpStartsABail)
{
    g_psx_func_override_hook = override_that_moves_sp;
    s_override_calls = 0;
    interp_test::poke_words(kCode, {jal(kCompiled), nop(), addiu(v0, zero, 1)});
    const u64 first = g_psx_bail_first;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    EXPECT_EQ(s_override_calls, 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(cpu.pc, kCode + 8) << "control unwinds to the return address the callee left";
    EXPECT_EQ(cpu.gpr[v0], 0u) << "interpretation stopped";
    g_psx_call_bail = 0;
    g_psx_func_override_hook = nullptr;
}

TEST_F(DispatchFallback, JalrWithAnotherLinkRegisterIsAPlainJump)
{
    int ran = 0;
    scripted_guest().code[kCompiled] = [&](CPUState *) { ++ran; };
    cpu.gpr[a0] = kCompiled;
    interp_test::poke_words(kCode, {jalr(a1, a0), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(cpu.pc, kCompiled);
    EXPECT_EQ(cpu.gpr[a1], kCode + 8);
}

TEST_F(DispatchFallback, SpanRefusesBadArguments)
{
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode, 1000), 0);
    DirtyRamSpanFailure f;
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, static_cast<u32>(DIRTY_SPAN_BAD_ARGUMENTS));
    EXPECT_EQ(f.entry, kCode);
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 2, 1000), 0) << "misaligned return";
    EXPECT_EQ(dirty_ram_run_span(&cpu, 0x1F800000, 0x1F800100, 1000), 0) << "no code outside RAM";
    u32 lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u);
}

TEST_F(DispatchFallback, SpanRunsCallsOutAndBack)
{
    int ran = 0;
    scripted_guest().code[kCompiled] = [&](CPUState *) { ++ran; };
    const u32 entry = kCode, ret = kCode + 0x20;
    interp_test::poke_words(entry, {jal(kCompiled), nop(), addiu(v0, zero, 3), j(ret), nop()});
    EXPECT_EQ(dirty_ram_run_span(&cpu, entry, ret, 1000), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cpu.gpr[v0], 3u);
}

TEST_F(DispatchFallback, SpanCalleeReturningElsewhereFails)
{
    scripted_guest().code[kCompiled] = [](CPUState *) {};
    scripted_guest().call_redirect = 0x80040000;
    const u32 entry = kCode, ret = kCode + 0x20;
    interp_test::poke_words(entry, {jal(kCompiled), nop(), j(ret), nop()});
    EXPECT_EQ(dirty_ram_run_span(&cpu, entry, ret, 1000), 0);
    DirtyRamSpanFailure f;
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, static_cast<u32>(DIRTY_SPAN_RETURNED_ELSEWHERE));
    EXPECT_EQ(f.extra, 0x80040000u);
}

} // namespace
