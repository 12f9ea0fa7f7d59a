// The shadow comparison of compiled overlay functions against the interpreter.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/interrupt_delivery.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_phase.h"
#include "exec/overlay_tier_witness.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "exec/psx_bios_backend.h"
#include "overlay_shadow_fixture.h"

namespace shadowtest {

// Runs guest routines through the overlay loader with the comparison switched on and checks what
// it counts, records and restores. A compared call goes to the interpreter first, whose result
// stays in the CPU state; the compiled twin is then replayed against the recorded accesses, and
// the first difference is kept as a record. The wrappers let a test act between those two steps or
// fake the dispatcher. Tests steer a call through the shared seams and the library's test
// variables, so both must be set before it is made. Environment settings must be in place before
// the loader starts.
Seams &seams()
{
    static Seams s;
    return s;
}

// Holds the frame of escaping_call, so a jump here is valid only while that function is still
// running.
std::jmp_buf g_escape_to;

void escape_now()
{
    // The fix-up has to come before the jump, because longjmp skips the rest of the comparison and
    // with it the code that would put its state back. Passing the current epoch makes the escape
    // count as one that leaves the comparison; one epoch higher would count as an inner escape.
    overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
    std::longjmp(g_escape_to, 1);
}

} // namespace shadowtest

using shadowtest::seams;

extern "C" {
int __real_psx_get_in_exception(void);
// Forcing can only turn the answer on: with the seam at 0 the real query still decides.
int __wrap_psx_get_in_exception(void) { return seams().force_in_exception || __real_psx_get_in_exception(); }

int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address);
int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address)
{
    const int ran = __real_dirty_ram_dispatch(cpu, target, return_address);
    // The hook runs when the interpreter has finished but before its recording is judged and
    // before the twin is replayed. A hook can therefore spoil the recording, take a hold or escape
    // at exactly that point.
    if (seams().after_interp != nullptr)
        seams().after_interp();
    return ran;
}

void __real_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address);
void __wrap_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    // Counted before the branch, so faked and real continuations both add to the total.
    ++seams().dispatch_calls;
    if (seams().dispatch_loops) {
        // The PC stays on the target, so the caller finds the routine still not back at its return
        // address and has to dispatch again.
        cpu->pc = target;
        return;
    }
    __real_psx_dispatch_call(cpu, target, return_address);
}
}

namespace {

using namespace shadowtest;

std::string dump_candidate(u32 entry)
{
    char text[1024];
    overlay_loader_dump_candidates_at(entry, text, sizeof text);
    return text;
}

bool device_touched(u32 entry) { return dump_candidate(entry).find("\"device_touch\":1") != std::string::npos; }

u32 diff_passes(u32 entry)
{
    const std::string text = dump_candidate(entry);
    const size_t at = text.find("\"diff_passes\":");
    // The key with its quotes and colon is 14 characters long, so the number starts at at + 14. A
    // missing key gives ~0u, which equals none of the counts the tests expect.
    return at == std::string::npos ? ~0u : u32(std::strtoul(text.c_str() + at + 14, nullptr, 10));
}

// Runs a call that may escape; 1 when it escaped.
int escaping_call(ShadowTest *, int (*run)())
{
    // setjmp gives 0 on the first pass and 1 when escape_now jumps back. It must be called in this
    // function, around run, so that the frame still exists when the jump arrives.
    if (setjmp(g_escape_to) != 0)
        return 1;
    run();
    return 0;
}

// escaping_call takes a plain function pointer, which cannot capture the fixture's cpu. A test
// must therefore set this pointer before it hands over run_hook_call.
CPUState *g_cpu;
int run_hook_call()
{
    // The same register set-up as the fixture's call, written out because a plain function cannot
    // reach that member.
    g_cpu->gpr[4] = 0x1000;
    g_cpu->gpr[5] = 0x234;
    g_cpu->gpr[31] = kReturn;
    g_cpu->pc = 0;
    return overlay_loader_dispatch(g_cpu, kHook);
}

TEST_F(ShadowTest, FirstThirtyTwoCallsAreComparedThenTheCandidateRunsNatively)
{
    // The first argument changes with each call, so a stale v0 would show: i = 0 gives 0x100 +
    // 0x20 = 0x120, and i = 39 gives 0x147.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(call(kAdd, 0x100 + i, 0x20), 1) << i;
        EXPECT_EQ(cpu.gpr[2], u32(0x120 + i)) << i;
        EXPECT_EQ(cpu.pc, kReturn);
    }
    EXPECT_EQ(counters().comparisons, 32u);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(counters().skipped, 0u);
    EXPECT_EQ(diff_passes(kAdd), 32u);
    EXPECT_EQ(*var<int>("test_calls"), 40); // 32 replays, then 8 real native runs
    EXPECT_EQ(stats().native_dispatches, 8u);
    EXPECT_EQ(overlay_shadow_record_count(), 0);
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(ShadowTest, ComparisonOffRunsNativelyAtOnce)
{
    // The fixture turns the comparison on at the end of its set-up, so it has to be switched off
    // here.
    overlay_loader_set_diff_mode(0);
    ASSERT_EQ(call(kWrongV0), 1);
    EXPECT_EQ(cpu.gpr[2], 0x1235u); // the wrong twin ran for real
    EXPECT_EQ(counters().comparisons, 0u);
}

TEST_F(ShadowTest, WrongRegisterIsKindTwoAndTheCandidateIsRefusedFromThenOn)
{
    ASSERT_EQ(call(kWrongV0), 1);
    EXPECT_EQ(cpu.gpr[2], 0x1234u); // the interpreter's run stands
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    const OverlayShadowRecord r = record(0);
    EXPECT_EQ(r.seq, 1u);
    // The record holds the physical address: 0x80100100 without its top three bits is 0x00100100.
    EXPECT_EQ(r.addr, 0x00100100u);
    EXPECT_EQ(r.kind, OVERLAY_DIV_GPR);
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(r.reg, 2);
    EXPECT_EQ(r.reg_native, 0x1235u);
    EXPECT_EQ(r.reg_interp, 0x1234u);
    EXPECT_EQ(r.hi, 0);
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.ram_off, -1);
    EXPECT_EQ(r.trace_ops, 0u);
    // Equal cycle counts show that the wrong register is the reason for the record and not a
    // timing difference.
    EXPECT_EQ(r.cycle_native, r.cycle_interp);
    EXPECT_EQ(counters().divergences, 1u);
    EXPECT_TRUE(device_touched(kWrongV0));
    EXPECT_EQ(diff_passes(kWrongV0), 0u);

    // The first divergence in detail.
    OverlayShadowDetail d;
    overlay_shadow_detail(&d);
    EXPECT_EQ(d.captured, 1);
    EXPECT_EQ(d.addr, 0x00100100u);
    EXPECT_EQ(d.native[2], 0x1235u);
    EXPECT_EQ(d.interp[2], 0x1234u);
    EXPECT_EQ(d.native[31], kReturn);
    EXPECT_EQ(d.interp[31], kReturn);

    // From then on: reason 4, no comparison, no native run.
    EXPECT_EQ(call(kWrongV0), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 4);
    // The refused call returns 0 before a comparison starts, so the count stays at 1 and the twin
    // has run just once, in the first replay.
    EXPECT_EQ(counters().comparisons, 1u);
    EXPECT_EQ(*var<int>("test_calls"), 1);
}

TEST_F(ShadowTest, WrongStoreIsKindSixteenWithTheCheckersFirstMismatch)
{
    // Clearing the word first proves that the 0x55 read back later comes from this call.
    psx_write_word(kData, 0);
    ASSERT_EQ(call(kStore, kData, 0x55), 1);
    EXPECT_EQ(psx_read_word(kData), 0x55u); // the interpreter's store; the replay's was only checked
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    const OverlayShadowRecord r = record(0);
    EXPECT_EQ(r.kind, OVERLAY_DIV_REPLAY);
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.reg, -1);
    // Both runs made one access, so the number of accesses agrees and the mismatch lies in the
    // value: the twin stores 0x55 ^ 1 = 0x54.
    EXPECT_EQ(r.trace_ops, 1u);
    EXPECT_EQ(r.replay_ops, 1u);
    EXPECT_EQ(r.trace_kind, 3); // a stored value differed
    EXPECT_EQ(r.trace_addr, kData);
    EXPECT_EQ(r.trace_expected, 0x54u); // what the replay stored
    EXPECT_EQ(r.trace_actual, 0x55u);   // what the interpreter stored
    EXPECT_TRUE(device_touched(kStore));
}

TEST_F(ShadowTest, RightStoreReplaysTheRecordingExactly)
{
    // The add twin makes no access: an empty recording replayed by an access-free run passes, and
    // a store the interpreter makes is answered by the twin's (wrong) store only for kStore.
    psx_write_word(kData, 0);
    ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(diff_passes(kAdd), 1u);
}

struct SkipCase {
    const char *name;
    // A plain function pointer, so the lambdas in the case table must not capture anything.
    void (*after_interp)();
};

class SkippedComparison : public ShadowTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkippedComparison, CountsASkipAndKeepsTheCandidatesState)
{
    // The hook marks the recording as unusable after the interpreter's run, which leaves nothing
    // the twin could be checked against.
    seams().after_interp = GetParam().after_interp;
    ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    // A skipped comparison counts in both totals, so comparisons minus skipped gives the ones that
    // reached a verdict.
    EXPECT_EQ(counters().comparisons, 1u);
    EXPECT_EQ(counters().skipped, 1u);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(*var<int>("test_calls"), 0); // nothing was replayed
    EXPECT_EQ(diff_passes(kAdd), 0u);
    EXPECT_FALSE(device_touched(kAdd));
    EXPECT_EQ(g_ls_mode, 0);

    // A skip neither adds a pass nor bars the candidate: the next call is compared as usual and
    // brings the first pass.
    seams().after_interp = nullptr;
    ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(counters().comparisons, 2u);
    EXPECT_EQ(diff_passes(kAdd), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Recording, SkippedComparison,
    ::testing::Values(SkipCase{"ExceptionTaken", [] { ls_note_exception_entry(); }},
                      SkipCase{"Unreplayable", [] { ls_shadow_record_unreplayable(); }}),
    [](const ::testing::TestParamInfo<SkipCase> &info) { return std::string(info.param.name); });

// Global because the hook is a captureless lambda. It starts at -1, so a hook that never ran
// cannot be mistaken for an answer of 0 or 1.
int g_bail_answer;

TEST_F(ShadowTest, ThreadSwitchDuringTheReplayIsKindEighteenAndBlacklists)
{
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0); // no replay runs
    g_bail_answer = -1;
    *var<void (*)(CPUState *)>("test_hook") = [](CPUState *) {
        g_bail_answer = overlay_loader_shadow_native_thread_switch_bail();
    };
    ASSERT_EQ(call(kHook), 1);
    EXPECT_EQ(g_bail_answer, 1);
    EXPECT_EQ(g_psx_call_bail, 0); // the call-bail flag is put back
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    EXPECT_EQ(record(0).kind, OVERLAY_DIV_SCHEDULER);
    EXPECT_EQ(record(0).index, -1);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00100300");
    // Entries lie 0x100 apart, so candidate_of(kHook) is 0x300 >> 8 = 3. Blacklisting takes it out
    // of the registered count, which falls from 4 to 3.
    EXPECT_EQ(overlay_loader_candidate_state(candidate_of(kHook)), 2);
    EXPECT_EQ(overlay_loader_registered_count(), 3u);
    EXPECT_EQ(call(kHook), 0);
}

TEST_F(ShadowTest, SeventeenthDivergenceOfOneEntryAddsNoRecord)
{
    ASSERT_EQ(call(kWrongV0), 1);
    // Refused with reason 4 from now on: the comparison is run directly.
    for (int i = 0; i < 16; ++i) {
        // The previous run left its own PC in cpu, so PC and return address are set again; a0 and
        // a1 still hold the values from the first call.
        cpu.gpr[31] = kReturn;
        cpu.pc = 0;
        run_shadow_diff(&cpu, candidate_of(kWrongV0), kWrongV0);
    }
    // One dispatched and 16 direct comparisons make 17 divergences. The counter goes on, while the
    // records for this entry stop at 16, the last with sequence number 16.
    EXPECT_EQ(counters().divergences, 17u);
    EXPECT_EQ(overlay_shadow_record_count(), 16);
    EXPECT_EQ(record(15).seq, 16u);
}

TEST_F(ShadowTest, InsideAnExceptionASelectedCallIsGated)
{
    // The call fails with reason 6 before interpreter or twin is started for a comparison, so only
    // the gate's own counter moves.
    seams().force_in_exception = 1;
    EXPECT_EQ(call(kAdd), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 6);
    EXPECT_EQ(stats().interior_gated, 1u);
    EXPECT_EQ(counters().comparisons, 0u);
    EXPECT_EQ(*var<int>("test_calls"), 0);
}

TEST_F(ShadowTest, EscapeOutOfTheNativeReplayRestoresEverything)
{
    // One clean pass comes first, so the 0 checked after the escape shows that the passes were
    // taken away and not that there were none.
    ASSERT_EQ(call(kHook), 1);
    ASSERT_EQ(diff_passes(kHook), 1u);
    *var<void (*)(CPUState *)>("test_hook") = [](CPUState *) { escape_now(); };
    // Static so that the captureless hook can write to it. It keeps the clock as it stood just
    // before the replay began.
    static u64 s_cycle_after_interp;
    seams().after_interp = [] { s_cycle_after_interp = psx_get_cycle_count(); };
    // Three distinctive values that must survive the escape; a default left behind by the replay
    // would not match them.
    g_debug_current_func_addr = 0x80012340u;
    g_exec_phase = 1;
    g_ls_shadow_mmio_watch = 7;
    g_cpu = &cpu;

    EXPECT_EQ(escaping_call(this, run_hook_call), 1);
    EXPECT_EQ(counters().escapes, 1u);
    EXPECT_EQ(counters().escapes_native, 1u);
    EXPECT_EQ(diff_passes(kHook), 0u);
    EXPECT_TRUE(device_touched(kHook));
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    // Starts at -1, so the later check for 0 also proves that the query wrote a value.
    int suppress = -1;
    overlay_loader_get_irq_suppress(&suppress, nullptr, nullptr);
    EXPECT_EQ(suppress, 0);
    EXPECT_EQ(g_debug_current_func_addr, 0x80012340u);
    EXPECT_EQ(g_exec_phase, 1u);
    EXPECT_EQ(g_ls_shadow_mmio_watch, 7u);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_get_cycle_count(), s_cycle_after_interp); // the replay's clock is gone
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);

    // The next dispatches behave normally.
    seams().after_interp = nullptr;
    EXPECT_EQ(call(kHook), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 4);
    ASSERT_EQ(call(kAdd), 1);
    // The three are the clean hook call, the one that escaped and this call of kAdd. The refused
    // call in between was not compared.
    EXPECT_EQ(counters().comparisons, 3u);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(diff_passes(kAdd), 1u);
}

TEST_F(ShadowTest, EscapeDuringTheInterpreterRunCountsOnlyAnEscape)
{
    ASSERT_EQ(call(kHook), 1);
    // This escape happens before the replay, so the twin is not to blame: it keeps its earlier
    // pass, and the next call raises the count to 2.
    seams().after_interp = [] { escape_now(); };
    g_cpu = &cpu;
    EXPECT_EQ(escaping_call(this, run_hook_call), 1);
    EXPECT_EQ(counters().escapes, 1u);
    EXPECT_EQ(counters().escapes_native, 0u);
    EXPECT_EQ(diff_passes(kHook), 1u);
    EXPECT_FALSE(device_touched(kHook));
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(g_ls_mode, 0);

    seams().after_interp = nullptr;
    ASSERT_EQ(call(kHook), 1);
    EXPECT_EQ(diff_passes(kHook), 2u);
}

TEST_F(ShadowTest, EscapeToAnInnerExceptionLeavesTheComparisonRunning)
{
    // An escape whose target was set up after the comparison began unwinds only inside it.
    *var<void (*)(CPUState *)>("test_hook") = [](CPUState *) {
        // With an epoch one above the current one, the fix-up must leave the running comparison
        // alone. The hook then returns normally, and the replay finishes and counts as a pass.
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch() + 1);
    };
    ASSERT_EQ(call(kHook), 1);
    EXPECT_EQ(counters().escapes, 0u);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(diff_passes(kHook), 1u);
}

TEST_F(ShadowTest, SchedulerEscapeEndsAnyRunningComparison)
{
    *var<void (*)(CPUState *)>("test_hook") = [](CPUState *) {
        // This fix-up takes no epoch, so no inner target can exempt the comparison. It ends during
        // the replay and is charged to the native side, as escapes_native shows.
        overlay_loader_shadow_scheduler_escape_fixup();
        std::longjmp(g_escape_to, 1);
    };
    g_cpu = &cpu;
    EXPECT_EQ(escaping_call(this, run_hook_call), 1);
    EXPECT_EQ(counters().escapes, 1u);
    EXPECT_EQ(counters().escapes_native, 1u);
    EXPECT_TRUE(device_touched(kHook));
}

TEST_F(ShadowTest, ReplayThatNeverReturnsStopsAfterItsStepLimit)
{
    // The twin leaves a PC that is not ra; the dispatcher keeps it there.
    struct Perturb {
        // The library symbol is found by name and cast to this local type, so the order and width
        // of the members must match the array the twin reads.
        u32 offset;
        u8 mask;
    };
    Perturb *p = var<Perturb>("test_perturb");
    // The mask is XORed into the PC, which moves the return from 0x80180000 to 0x80180040.
    p[0] = {u32(offsetof(CPUState, pc)), 0x40};
    *var<int>("test_perturb_count") = 1;
    seams().dispatch_loops = 1;
    ASSERT_EQ(call(kAdd), 1);
    // Each replay step makes one dispatch, so the number of wrapped calls equals the step limit
    // exactly.
    EXPECT_EQ(seams().dispatch_calls, u64(OVERLAY_SHADOW_REPLAY_STEPS));
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    EXPECT_EQ(record(0).kind, OVERLAY_DIV_PC);
    EXPECT_EQ(record(0).reg_native, kReturn ^ 0x40u);
    EXPECT_EQ(record(0).reg_interp, kReturn);
}

TEST_F(ShadowTest, HeldTierWitnessRunsNoReplay)
{
    // The witness is taken once the comparison has begun (a hold switches native execution off,
    // which would refuse the call before the gate).
    seams().after_interp = [] { overlay_loader_tier_hold(0); };
    // The call still returns 1 because the interpreter has already done the work; the hold blocks
    // just the replay.
    ASSERT_EQ(call(kAdd), 1);
    seams().after_interp = nullptr;
    OverlayTierWitness w;
    // The witness is read before the release, while the hold is still in force.
    overlay_loader_tier_witness(&w);
    overlay_loader_tier_release(0);
    EXPECT_EQ(*var<int>("test_calls"), 0);
    EXPECT_EQ(w.blocked_dispatches, 1u);
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    EXPECT_EQ(record(0).kind, OVERLAY_DIV_PC); // nothing ran on the copy
}

// ---- The comparison order ----

struct Field {
    // One byte to disturb in the twin's CPU state: the byte at offset is XORed with mask.
    size_t offset;
    u8 mask;
};
// Most cases disturb the field under test together with one that is compared later, so naming the
// right field proves the order and not merely that a difference is seen. A kind of 0 means that no
// divergence is expected.
struct OrderCase {
    const char *name;
    std::vector<Field> perturbed;
    u32 extra_cycles;
    int kind;
    int index;
};

class ComparisonOrder : public ShadowTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ComparisonOrder, FirstDifferenceInTheFixedOrderIsReported)
{
    struct Perturb {
        u32 offset;
        u8 mask;
    };
    Perturb *p = var<Perturb>("test_perturb");
    const OrderCase &c = GetParam();
    // The entries fill the array from the front, and the count set afterwards tells the twin how
    // many of them to apply.
    for (size_t i = 0; i < c.perturbed.size(); ++i)
        p[i] = {u32(c.perturbed[i].offset), c.perturbed[i].mask};
    *var<int>("test_perturb_count") = int(c.perturbed.size());
    *var<u32>("test_extra_cycles") = c.extra_cycles;
    ASSERT_EQ(call(kAdd), 1);
    // Without a divergence there is no record to read, so this case must end here.
    if (c.kind == 0) {
        EXPECT_EQ(counters().divergences, 0u);
        return;
    }
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    const OverlayShadowRecord r = record(0);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.index, c.index);
    // The hi and lo flags follow the reported kind, not every difference. In the Hi case both
    // registers are disturbed, yet hi is 1 and lo is 0.
    EXPECT_EQ(r.hi, c.kind == OVERLAY_DIV_HI);
    EXPECT_EQ(r.lo, c.kind == OVERLAY_DIV_LO);
    EXPECT_EQ(r.reg, c.kind == OVERLAY_DIV_GPR ? c.index : -1);
    // Both cycle counts are recorded whatever the kind. LoadPendingCycles adds 2 cycles and is
    // still reported under its own kind, with the counts 2 apart.
    EXPECT_EQ(r.cycle_native, r.cycle_interp + c.extra_cycles);
}

// Gives the byte offset of a field or array element in CPUState, so a mask of 1 flips the lowest
// bit on a little-endian host.
#define AT(field) offsetof(CPUState, field)
INSTANTIATE_TEST_SUITE_P(
    Fields, ComparisonOrder,
    ::testing::Values(
        OrderCase{"Pc", {{AT(pc), 1}, {AT(gpr[0]), 1}}, 0, OVERLAY_DIV_PC, -1},
        OrderCase{"Register", {{AT(gpr[7]), 1}, {AT(hi), 1}}, 0, OVERLAY_DIV_GPR, 7},
        OrderCase{"Hi", {{AT(hi), 1}, {AT(lo), 1}}, 0, OVERLAY_DIV_HI, -1},
        OrderCase{"Lo", {{AT(lo), 1}, {AT(cop0[12]), 1}}, 0, OVERLAY_DIV_LO, -1},
        OrderCase{"Cop0", {{AT(cop0[12]), 1}, {AT(gte_data[5]), 1}}, 0, OVERLAY_DIV_COP0, 12},
        OrderCase{"GteData", {{AT(gte_data[5]), 1}, {AT(gte_ctrl[9]), 1}}, 0, OVERLAY_DIV_GTE_DATA, 5},
        OrderCase{"GteCtrl", {{AT(gte_ctrl[9]), 1}, {AT(muldiv_ready_cycle), 1}}, 0, OVERLAY_DIV_GTE_CTRL, 9},
        OrderCase{"MulDivReady", {{AT(muldiv_ready_cycle), 1}, {AT(gte_ready_cycle), 1}}, 0,
                  OVERLAY_DIV_MULDIV_READY, -1},
        OrderCase{"GteReady", {{AT(gte_ready_cycle), 1}, {AT(load_absorb[20]), 1}}, 0, OVERLAY_DIV_GTE_READY, -1},
        OrderCase{"LoadTimingByte", {{AT(load_absorb[20]), 1}, {AT(load_absorb_which), 1}}, 0,
                  OVERLAY_DIV_LOAD_TIMING, 20},
        OrderCase{"LoadWhich", {{AT(load_absorb_which), 1}, {AT(load_fudge), 1}}, 0, OVERLAY_DIV_LOAD_WHICH, -1},
        OrderCase{"LoadFudge", {{AT(load_fudge), 1}, {AT(load_pending_reg), 1}}, 0, OVERLAY_DIV_LOAD_FUDGE, -1},
        OrderCase{"LoadPendingReg", {{AT(load_pending_reg), 1}, {AT(load_pending_cycles), 1}}, 0,
                  OVERLAY_DIV_LOAD_PENDING_REG, -1},
        OrderCase{"LoadPendingCycles", {{AT(load_pending_cycles), 1}}, 2, OVERLAY_DIV_LOAD_PENDING_CYCLES, -1},
        OrderCase{"Cycles", {}, 2, OVERLAY_DIV_CYCLES, -1},
        OrderCase{"FieldsAfterTheLoadDelayWordAreNotCompared", {{AT(pending_load_value), 1}}, 0, 0, -1}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });
#undef AT

// ---- Selection ----

class Selection : public ShadowTest {
protected:
    // kHook has a second range over kAdd's last word, so it overlaps kAdd.
    std::vector<Function> functions() const override
    {
        // The second range covers 0x80100008 to 0x8010000B, the last word of kAdd.
        Function hook{kHook, {{kHook, kRoutineLen}, {kAdd + 8, 4}}};
        return {fn(kAdd), fn(kWrongV0), fn(kStore), hook};
    }
};

struct SelectionCase {
    const char *address;
    // The order is that of the candidate indices, which follow the manifest's order.
    int selected[4]; // kAdd, kWrongV0, kStore, kHook
};

class SelectionByAddress : public Selection, public ::testing::WithParamInterface<SelectionCase> {
protected:
    // The fixture calls this before it starts the loader, which takes the address at start-up. A
    // null address leaves the variable unset, and then every candidate is selected.
    void before_start() override
    {
        if (GetParam().address != nullptr)
            setenv("PSX_OVERLAY_DIFF_ADDR", GetParam().address, 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a variable left set would restrict the
        // loader in later tests.
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
        Selection::TearDown();
    }
};

TEST_P(SelectionByAddress, SelectsByEntryContainingRangeOrOverlappingRange)
{
    // The entry 0x80100000 selects kAdd and also kHook, whose second range overlaps it. 0x00100004
    // lies inside kAdd but is no entry, so the overlap adds nothing and kHook stays out; it also
    // shows that the segment bits are ignored.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(cand_selected_for_diff(c), GetParam().selected[c]) << c;
    if (GetParam().address != nullptr) {
        char expected[96];
        // The message shows the address as it was given, segment bits included, and not the
        // physical form used for matching.
        std::snprintf(expected, sizeof expected, "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X",
                      u32(std::strtoul(GetParam().address, nullptr, 0)));
        EXPECT_EQ(start_msg, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, SelectionByAddress,
                         ::testing::Values(SelectionCase{nullptr, {1, 1, 1, 1}},
                                           SelectionCase{"0x80100000", {1, 0, 0, 1}},
                                           SelectionCase{"0x00100004", {1, 0, 0, 0}},
                                           SelectionCase{"0x80100308", {0, 0, 0, 1}},
                                           SelectionCase{"0x80500000", {0, 0, 0, 0}}));

class WithAddress : public ShadowTest {
protected:
    void before_start() override { setenv("PSX_OVERLAY_DIFF_ADDR", "0x80100000", 1); }
    void TearDown() override
    {
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
        ShadowTest::TearDown();
    }
};

TEST_F(WithAddress, EverySelectedCallIsComparedAndOthersRunNatively)
{
    // Without an address the comparison would stop after 32 passes. With one it goes on: 40
    // comparisons and no native run, while the pass count stays at 32.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(call(kAdd), 1);
    EXPECT_EQ(counters().comparisons, 40u);
    EXPECT_EQ(diff_passes(kAdd), 32u);
    EXPECT_EQ(stats().native_dispatches, 0u);
    ASSERT_EQ(call(kWrongV0), 1);
    EXPECT_EQ(cpu.gpr[2], 0x1235u); // not selected: the wrong twin ran natively
    EXPECT_EQ(counters().comparisons, 40u);
}

class FromBoot : public ShadowTest {
protected:
    void before_start() override { setenv("PSX_OVERLAY_DIFF", "1", 1); }
    void TearDown() override
    {
        unsetenv("PSX_OVERLAY_DIFF");
        ShadowTest::TearDown();
    }
};

TEST_F(FromBoot, EnvironmentTurnsTheComparisonOn)
{
    EXPECT_EQ(start_msg, "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    for (const char *value : {"1", "0", ""}) {
        // The fixture has already switched the comparison on by call, so the loader is reset and
        // started again to let the environment alone decide.
        overlay_loader_reset_all();
        setenv("PSX_OVERLAY_DIFF", value, 1);
        start_loader();
        char text[512];
        overlay_loader_dump_shadow(text, sizeof text);
        const std::string head = std::string("{\"diff_mode\":") + (value[0] == '1' ? "1," : "0,");
        // A result of 0 from find means that the text starts with the expected head.
        EXPECT_EQ(std::string(text).find(head), 0u) << value << ": " << text;
    }
}

// ---- At most 512 records ----

class ManyEntries : public ShadowTest {
protected:
    static constexpr u32 kMany = 0x80200000u; // the many-function library's entries: kMany + 4 * i
    // One entry more than needed: 32 entries with 16 records each fill the 512 places, and the
    // 33rd has to be turned away.
    static constexpr int kEntries = 33;
    void SetUp() override
    {
        ShadowTest::SetUp();
        std::vector<Function> fns;
        for (int k = 0; k < kEntries; ++k) {
            // Each routine is two words long, so entries 8 bytes apart have ranges that touch but
            // do not overlap.
            const u32 entry = kMany + 8 * u32(k);
            put_words(entry, {kJrRa, 0});
            fns.push_back(Function{entry, {{entry, 8}}});
        }
        const std::string many = place(OVERLAY_MANY_SO, gcc("80200000_00000002.so"), fns);
        ASSERT_EQ(load_one_dll_impl(many.c_str(), nullptr), kEntries);
    }
};

TEST_F(ManyEntries, NoMoreThan512RecordsAreKept)
{
    // Every function of that library leaves its PC alone: each comparison diverges on the PC.
    for (int k = 0; k < kEntries; ++k) {
        for (int n = 0; n < 16; ++n) {
            cpu.gpr[31] = kReturn;
            cpu.pc = 0;
            // The fixture's four twins hold indices 0 to 3, so this library's candidates start at
            // 4. The direct call gets round the refusal that follows a first divergence.
            run_shadow_diff(&cpu, 4 + k, kMany + 8 * u32(k));
        }
    }
    EXPECT_EQ(counters().divergences, u64(kEntries) * 16);
    EXPECT_EQ(overlay_shadow_record_count(), OVERLAY_SHADOW_RECORDS);
    // Record 511 belongs to entry 511 / 16 = 31, at 0x00200000 + 8 * 31 = 0x002000F8. All 528
    // divergences are counted even so.
    EXPECT_EQ(record(OVERLAY_SHADOW_RECORDS - 1).addr, (kMany & 0x1FFFFFFFu) + 8 * 31);
    EXPECT_EQ(record(0).kind, OVERLAY_DIV_PC);
}

} // namespace
