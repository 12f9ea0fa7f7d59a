// The dispatch fallback, the span runner and calls from interpreted code into native code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/guest_machine.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/text_source_guard.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "interp_runner.h"

// The dispatcher's entry poll is its only caller of psx_check_interrupts_at; a link wrap records
// the PCs it polls at and forwards the call.
std::vector<u32> g_entry_polls;
extern "C" void __real_psx_check_interrupts_at(CPUState *cpu, u32 pc);
extern "C" void __wrap_psx_check_interrupts_at(CPUState *cpu, u32 pc)
{
    g_entry_polls.push_back(pc);
    __real_psx_check_interrupts_at(cpu, pc);
}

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
        dirty_ram_dispatch_reset();
        dirty_ram_ld_delay_discard();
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

TEST_F(DispatchFallback, BlockEntryLogKeepsTheLastBlockWithItsArguments)
{
    interp_test::poke_words(kCode, {jr(ra), nop()});
    const u64 logged = g_dirty_ram_block_log_seq;
    const u64 saved_frame = s_frame_count;
    s_frame_count = 0x100000007ull;
    const u32 words[] = {0xA0, 0xA1, 0xA2, 0xA3, 0x70, 0x71, 0x72};
    const u32 regs[] = {a0, a1, a2, a3, t0, t1, t2};
    for (size_t i = 0; i < 7; ++i)
        cpu.gpr[regs[i]] = words[i];
    cpu.gpr[ra] = kReturn;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    s_frame_count = saved_frame;
    ASSERT_EQ(g_dirty_ram_block_log_seq, logged + 1);
    const DirtyRamBlockLog &log = g_dirty_ram_block_log;
    EXPECT_EQ(log.seq, logged);
    EXPECT_EQ(log.target, kCode);
    EXPECT_EQ(log.ra, kReturn);
    EXPECT_EQ((std::vector<u32>{log.a0, log.a1, log.a2, log.a3, log.t0, log.t1, log.t2}),
              std::vector<u32>(std::begin(words), std::end(words)));
    EXPECT_EQ(log.sp, cpu.gpr[sp]);
    EXPECT_EQ(log.frame, 7u) << "the low 32 bits of the frame count";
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

// Homes h0 .. h0 + 126 hold one target each; a target whose home is h0 then needs the 128th and
// last probe, and one more with the same home finds no slot at all.
TEST_F(DispatchFallback, ThePcTableProbesExactly128Slots)
{
    dirty_ram_mark_executable_range(0x80000000, 0x200000);
    const u32 kinv = inverse_of_odd(0x9E3779B1u);
    // The table lives for the process: start where 128 slots in a row are still empty.
    u32 h0 = 0x2000;
    while (std::any_of(g_dirty_ram_pc_table + h0, g_dirty_ram_pc_table + h0 + 128,
                       [](const DirtyRamPcEntry &e) { return e.pc != 0; }))
        h0 += 128;
    auto phys_with_home = [&](u32 h) { return (h * kinv) & 0x3FFFFu; };
    for (u32 i = 0; i < 127; ++i)
        dirty_ram_dispatch(&cpu, 0x80000000u | phys_with_home(h0 + i), 0);
    const u32 last_probe = phys_with_home(h0) + 0x40000u, no_probe = phys_with_home(h0) + 0x80000u;
    for (u32 target : {last_probe, no_probe}) {
        interp_test::poke_words(0x80000000u | target, {jr(ra), nop()});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | target, kReturn), 1);
    }
    EXPECT_NE(dirty_ram_pc_table_find(last_probe), nullptr) << "the 128th probe";
    EXPECT_EQ(dirty_ram_pc_table_find(no_probe), nullptr) << "no 129th probe";
}

// Without a pending interrupt or a deferred switch, the dispatcher polls before the first
// instruction on every 64th entry.
TEST_F(DispatchFallback, EntryPollComesEvery64thEntry)
{
    interp_test::poke_words(kCode, {jr(ra), nop()});
    i_stat = i_mask = 0;
    g_entry_polls.clear();
    std::vector<int> polled_at;
    for (int n = 0; n < 128; ++n) {
        const size_t before = g_entry_polls.size();
        dirty_ram_dispatch(&cpu, kCode, kReturn);
        if (g_entry_polls.size() != before) {
            EXPECT_EQ(g_entry_polls.back(), kCode) << "polled with the target as resume PC";
            polled_at.push_back(n);
        }
    }
    ASSERT_EQ(polled_at.size(), 2u);
    EXPECT_EQ(polled_at[1] - polled_at[0], 64);
}

// The span is cleared whichever way a run fails, so no later call site is taken for part of it.
TEST_F(DispatchFallback, SpanIsClearedAfterEveryFailure)
{
    constexpr u32 kUndecodable = 0xC0000000u; // LWC0
    struct Case {
        const char *what;
        std::vector<u32> code; // at the entry
        u64 budget;
        u32 reason;
    } cases[] = {
        {"null PC", {nop(), kUndecodable, nop()}, 1000, DIRTY_SPAN_NULL_PC},
        {"bad call site", {j(0x80040000), nop()}, 1000, DIRTY_SPAN_BAD_CALL_SITE},
        {"instruction budget", {beq(zero, zero, -1), nop()}, 10, DIRTY_SPAN_BUDGET},
        {"dispatch refused", {kUndecodable}, 1000, DIRTY_SPAN_REFUSED},
        {"call bail", {jal(kCompiled), nop(), nop()}, 1000, DIRTY_SPAN_CALL_BAIL},
        {"returned elsewhere", {jal(kCompiled + 0x100), nop(), nop()}, 1000, DIRTY_SPAN_RETURNED_ELSEWHERE},
    };
    scripted_guest().code[kCompiled] = [](CPUState *) { g_psx_call_bail = 1; };
    scripted_guest().code[kCompiled + 0x100] = [](CPUState *) {};
    dirty_ram_mark_executable_range(kCode, 0x100);
    for (const Case &c : cases) {
        const u32 entry = kCode, ret = kCode + 0x40;
        interp_test::poke_words(entry, c.code);
        cpu.gpr[ra] = kReturn;
        g_psx_call_bail = 0;
        scripted_guest().call_redirect = c.reason == DIRTY_SPAN_RETURNED_ELSEWHERE ? 0x80040100 : 0;
        EXPECT_EQ(dirty_ram_run_span(&cpu, entry, ret, c.budget), 0) << c.what;
        DirtyRamSpanFailure f;
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, c.reason) << c.what;
        u32 lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(lo | hi, 0u) << c.what;
    }
    g_psx_call_bail = 0;
    scripted_guest().call_redirect = 0;

    // A call site in the failed span's range runs its callee natively again.
    int ran = 0;
    scripted_guest().code[kCompiled] = [&](CPUState *) { ++ran; };
    interp_test::poke_words(kCode, {jal(kCompiled), nop(), lw(ra, 0, sp), nop(), jr(ra), nop()});
    psx_write_word(cpu.gpr[sp], kReturn);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kReturn), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cpu.pc, kReturn);
}

// Interpretation in the low 64 KiB hands off to compiled kernel code where a kernel patch range
// ends and the kernel body there is blessed, unless a load is still pending.
class KernelHandOff : public DispatchFallback {
protected:
    static constexpr u32 kPatchLo = 0x1000, kPatchHi = 0x1008;
    void SetUp() override
    {
        DispatchFallback::SetUp();
        static const PsxKernelBody bodies[] = {{kPatchHi, kPatchHi, kPatchHi}};
        static const PsxKernelPatchRange patches[] = {{kPatchLo, kPatchHi}};
        static PsxBiosImageInfo image = {0x500, 0x2000, 0x10000, 0, 0, 524288, 0, 0, "", "kernel-test", nullptr};
        backend = testsupport::scripted_backend();
        backend.image = &image;
        backend.kernel_bodies = bodies;
        backend.kernel_body_count = 1;
        backend.kernel_patch_ranges = patches;
        backend.kernel_patch_range_count = 1;
        psx_bios_activate(&backend);
        ::testing::internal::CaptureStdout();
        psx_kernel_bless_reset_for_boot();
        psx_kernel_bless_dispatchable(kPatchHi);
        ::testing::internal::GetCapturedStdout();
        // What follows the patch range, should interpretation go on there.
        interp_test::poke_words(0x80000000u | kPatchHi, {addiu(a0, zero, 7), jr(ra), nop()});
        psx_write_word(0x80002000, 0x1234);
        cpu.gpr[t0] = 0x80002000;
    }
    PsxBiosBackend backend;
};

// The range ends and the body keys are RAM offsets; the code may run through any segment.
TEST_F(KernelHandOff, AtTheEndOfAPatchRangeInEverySegment)
{
    interp_test::poke_words(0x80000000u | kPatchLo, {addiu(v0, zero, 1), addiu(v1, zero, 2)});
    for (u32 segment : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        cpu.gpr[v0] = cpu.gpr[v1] = cpu.gpr[a0] = 0;
        const u64 handoffs = g_dirty_ram_native_handoffs;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, segment | kPatchLo, kReturn), 1);
        EXPECT_EQ(cpu.pc, segment | kPatchHi) << std::hex << segment;
        EXPECT_EQ(g_dirty_ram_native_handoffs, handoffs + 1) << std::hex << segment;
        EXPECT_EQ(cpu.gpr[v0], 1u);
        EXPECT_EQ(cpu.gpr[v1], 2u);
        EXPECT_EQ(cpu.gpr[a0], 0u) << "nothing past the range end was interpreted";
    }
}

TEST_F(KernelHandOff, NotWhileALoadIsPending)
{
    interp_test::poke_words(0x80000000u | kPatchLo, {lw(v0, 0, t0), addiu(v1, zero, 2)});
    const u64 handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | kPatchLo, kReturn), 1);
    EXPECT_EQ(g_dirty_ram_native_handoffs, handoffs);
    EXPECT_EQ(cpu.gpr[a0], 7u) << "interpretation went on past the range end";
    EXPECT_EQ(cpu.gpr[v0], 0x1234u);
    EXPECT_EQ(cpu.pc, kReturn);
}

TEST_F(KernelHandOff, NotInsideARange)
{
    interp_test::poke_words(0x80000000u | (kPatchLo - 4), {addiu(v0, zero, 1)});
    interp_test::poke_words(0x80000000u | kPatchLo, {addiu(v1, zero, 2), beq(zero, zero, 1), nop(), nop()});
    const u64 handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000000u | (kPatchLo - 4), kReturn), 1);
    EXPECT_EQ(g_dirty_ram_native_handoffs, handoffs) << "stepping into a range is no hand-off";
}

} // namespace
