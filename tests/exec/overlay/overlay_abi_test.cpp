// The overlay ABI: constants, the callback table, and the loader's own callbacks (interrupt
// checks at compiled check points, cycle charge, bad-entry report, calls out of compiled code).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_phase.h"
#include "exec/overlay_abi.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_slot_owners.h"
#include "exec/mod_immediate.h"
#include "geometry/gte.h"
#include "mods/mod_runtime.h"

// What the deliveries saw: I_STAT at the call, the idle-note suppression depth and the resume PC.
namespace {
// Linker doubles stand in for interrupt delivery, the deliverability test and the dispatcher, so
// these tests can watch the loader's callbacks without running guest code. A fixture test sets
// switches, raises an interrupt and calls a wrapper; the doubles append to g_deliveries or bump
// counters, and the loader's own outcome counts are compared with them. The doubles, the
// environment and the loader's state are all process-wide, which is why the fixture clears them
// before and after each test. The plain tests cover the constants, the slot order of the table and
// the cycle charge, which puts its scale back itself.
struct Delivery {
    u32 i_stat;
    int idle_suppress;
    u32 pc; // 0 for psx_check_interrupts
};
std::vector<Delivery> g_deliveries;
int g_deliverable_calls;
// Starts as "deliverable", so a test that does not set it sees each check that passes the cheaper
// refusals go on to a delivery.
int g_deliverable_answer = 1;
u32 g_phase_in_dispatch;
} // namespace

// Under the linker's --wrap option, calls to psx_check_interrupts land here. I_STAT is copied at
// the moment of the call, because the loader may change it only for the duration of the delivery.
// The stored PC 0 marks this form, which carries no resume address.
extern "C" void __wrap_psx_check_interrupts(CPUState *) { g_deliveries.push_back({i_stat, g_idle_note_suppress, 0}); }
extern "C" void __wrap_psx_check_interrupts_at(CPUState *, u32 pc)
{
    g_deliveries.push_back({i_stat, g_idle_note_suppress, pc});
}
// Counts its calls as well as answering, so a test can prove that an earlier refusal stopped the
// check before it got this far.
extern "C" int __wrap_psx_interrupt_delivery_needed(CPUState *)
{
    ++g_deliverable_calls;
    return g_deliverable_answer;
}
// Captures the phase while the dispatch is running. The caller restores it on return, so looking
// at g_exec_phase afterwards could not show the value in between.
extern "C" void __wrap_psx_dispatch_call(CPUState *, u32, u32) { g_phase_in_dispatch = g_exec_phase; }

namespace {

// A switch left in the environment would be read again by the next start_with(), so a new switch
// used by these tests belongs in this list too.
const char *const kIrqSwitches[] = {"PSX_OVERLAY_IRQ_SUPPRESS",  "PSX_OVERLAY_IRQ_RATELIMIT",
                                    "PSX_OVERLAY_IRQ_BUDGET",    "PSX_OVERLAY_IRQ_NO_CDROM",
                                    "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP",
                                    "PSX_OVERLAY_UNIT_IRQ_DEFER"};

// Both bits are needed: IEc (bit 0) is the global enable and IM2 (bit 10) opens the hardware
// interrupt line, giving 0x001 + 0x400.
constexpr u32 kSrEnabled = 0x401; // IEc and IM2

class OverlayChecks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Runs on both sides of a test: before it, so switches exported by the shell cannot change the
    // result, and after it, so the doubles and loader counts do not leak into whatever runs next.
    static void reset()
    {
        for (const char *name : kIrqSwitches)
            unsetenv(name);
        overlay_loader_reset_irq_checks();
        overlay_loader_reset_state();
        g_deliveries.clear();
        g_deliverable_calls = 0;
        g_deliverable_answer = 1;
        g_call_unit_depth = 0;
        g_idle_note_suppress = 0;
        i_stat = 0;
        i_mask = 0;
    }

    // Sets the switches, then reads them as the loader's start-up does.
    static void start_with(std::initializer_list<std::pair<const char *, const char *>> env)
    {
        // The last argument 1 makes setenv overwrite, so a second start_with() in one test can
        // change a value. Switches from an earlier call stay set until reset().
        for (const auto &[name, value] : env)
            setenv(name, value, 1);
        overlay_loader_read_irq_env();
    }

    // Opens the eleven mask bits 0 to 10, so that i_stat alone decides what is pending. The CPU
    // side stays closed until the test also writes SR.
    static void pend(u32 bits)
    {
        i_stat = bits;
        i_mask = 0x7FF;
    }

    static std::vector<u64> outcomes()
    {
        // The loader fills six separate counters through pointers; the order here fixes the index
        // used by the tests, for example outcomes()[1] for suppressed checks.
        std::vector<u64> v(6);
        overlay_loader_get_ci_skip_diag(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v; // in unit, suppressed, none pending, SR masked, not deliverable, entered
    }

    CPUState cpu_{};
};

TEST(OverlayAbi, ConstantsAreTheOnesLibrariesAreBuiltAgainst)
{
    EXPECT_EQ(overlay_loader_abi_tag(), 37u);
    EXPECT_EQ(overlay_loader_codegen_ver(), 19u);
    EXPECT_EQ(overlay_loader_codegen_hash(), 0x976CEF21u);
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
    EXPECT_EQ(PSX_OVERLAY_COMPILER_FLAVOUR, 0u);
    // 59 slots of 8 bytes each make 472. Adding, removing or widening a slot changes this size,
    // and libraries built against the old layout would then read the wrong slots.
    EXPECT_EQ(sizeof(OverlayCallbacks), 472u);
}

TEST(OverlayAbi, TableHoldsTheFiftyNineSlotsInOrderWithSlotSevenNull)
{
    // Position is the contract: compiled libraries reach a callback by its place in the table, so
    // swapping two entries breaks them even though the size stays the same. Slot 7 keeps its place
    // as null so that the slots after it do not move.
    const void *const expected[PSX_OVERLAY_CALLBACK_SLOTS] = {
        (void *)overlay_dispatch_call_probed, (void *)overlay_ci_wrapper, (void *)overlay_ci_at_wrapper,
        (void *)overlay_cpu_charge, (void *)gte_execute, (void *)psx_syscall, (void *)psx_unknown_dispatch,
        nullptr, (void *)psx_restore_state_escape, (void *)&g_psx_call_bail, (void *)&g_psx_bail_first,
        (void *)&g_psx_bail_resolved, (void *)psx_ws_backdrop_x, (void *)psx_ws_x_margin,
        (void *)psx_ws_sprite_tag, (void *)psx_ws_backdrop_value, (void *)psx_native_bad_entry,
        (void *)psx_cyc_load_word_slow, (void *)psx_cyc_load_half_slow, (void *)psx_cyc_load_byte,
        (void *)psx_cyc_lwc2_read, (void *)psx_icache_fetch_fn, (void *)psx_muldiv_set, (void *)psx_muldiv_stall,
        (void *)psx_mult_latency_s, (void *)psx_mult_latency_u, (void *)psx_gte_stall, (void *)psx_gte_read,
        (void *)psx_slice_block_impl, (void *)gte_read_data, (void *)gte_read_ctrl, (void *)gte_write_data,
        (void *)gte_write_ctrl, (void *)psx_rfe_mark_escape, (void *)psx_ws_player_x_bound,
        (void *)gte_precision_store_word, (void *)psx_ws_depth_bound, (void *)psx_ws_plane_nx,
        (void *)psx_ws_xclip_bound, (void *)psx_ws_cull_keep_result, (void *)psx_ws_aspect_cone_result,
        (void *)psx_ws_angle_widen, (void *)psx_game_text_native_ok, (void *)&pgxp_hooks_table,
        (void *)psx_ws_screen_x_bound, (void *)psx_mod_function_entry, (void *)&g_debug_last_store_pc,
        (void *)psx_ws_masked_reject, (void *)psx_ws_nclip_branch, (void *)psx_ws_cull_scale,
        (void *)gte_nclip_exact_sign, (void *)psx_mod_instruction, (void *)psx_mod_memory_address,
        (void *)psx_mod_immediate_select, (void *)psx_mod_try_function_replacement,
        (void *)psx_cpu_step_boundary_enabled, (void *)psx_cpu_step_boundary_fn, (void *)psx_game_break,
        (void *)source_gpu_runtime_latch_bltz};
    // Reading the struct as an array of pointers works because it consists of pointer-sized
    // members without padding, which the size check of 472 bytes supports.
    const auto *slots = reinterpret_cast<void *const *>(overlay_loader_callbacks());
    for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i)
        EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
    // Two calls must give the same address, so a pointer handed to a library earlier still refers
    // to the current table.
    EXPECT_EQ(overlay_loader_callbacks(), overlay_loader_callbacks());
}

TEST_F(OverlayChecks, RateLimitZeroRunsEveryCheckAndSuppressesNone)
{
    // Zero cannot be a usable interval, so it is raised to 1: the message and the limit read back
    // below both say 1, and five calls give five deliveries.
    start_with({{"PSX_OVERLAY_IRQ_RATELIMIT", "0"}});
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)");
    pend(1);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    for (int i = 0; i < 5; ++i)
        overlay_ci_wrapper(&cpu_);
    int on = 0;
    u32 limit = 0;
    // Starts at a value the loader would not report here, so a getter that left it untouched fails
    // the test instead of passing by chance.
    u64 suppressed = 99;
    overlay_loader_get_irq_suppress(&on, &limit, &suppressed);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(limit, 1u);
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(g_deliveries.size(), 5u);
    EXPECT_EQ(outcomes(), (std::vector<u64>{0, 0, 0, 0, 0, 5}));
}

TEST_F(OverlayChecks, RateLimitRunsEveryNthCheck)
{
    // The value is written in hexadecimal on purpose: the parser accepts the 0x prefix. With an
    // interval of 3, six calls give 6 / 3 = 2 deliveries and 4 suppressed checks.
    start_with({{"PSX_OVERLAY_IRQ_RATELIMIT", "0x3"}});
    pend(1);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    for (int i = 0; i < 6; ++i)
        overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_deliveries.size(), 2u);
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 4u);
}

TEST_F(OverlayChecks, SuppressSwitchSkipsEveryCheckAndTheDebugSwitchResetsItsCounts)
{
    start_with({{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}});
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    pend(1);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    overlay_ci_wrapper(&cpu_);
    // Both forms of the check go through the same suppression and add to the same counter, hence
    // the count of 2 below.
    overlay_ci_at_wrapper(&cpu_, 0x80010000);
    EXPECT_TRUE(g_deliveries.empty());
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 2u);
    // Switching off at run time also returns the count from 2 to 0, and the next check is
    // delivered at once although the environment variable is still set.
    overlay_loader_set_irq_suppress(0, 0);
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 0u);
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_deliveries.size(), 1u);
}

TEST_F(OverlayChecks, PendingInterruptWithImTwoButNotIecCountsAsMaskedBySr)
{
    pend(1);
    // IM2 is set but IEc is clear, so the interrupt is pending yet masked by the CPU. It must
    // count in the SR bucket (index 3), not as "none pending".
    cpu_.cop0[PSX_COP0_SR] = 0x00000400;
    overlay_ci_wrapper(&cpu_);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(outcomes(), (std::vector<u64>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(g_deliverable_calls, 0) << "the costly test runs only after the cheap refusals";
}

TEST_F(OverlayChecks, CheapRefusalsComeBeforeTheDeliverabilityTest)
{
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    overlay_ci_wrapper(&cpu_); // nothing pending
    EXPECT_EQ(g_deliverable_calls, 0);
    pend(1);
    // The second check passes the pending and SR tests and is then refused by the double. So the
    // two calls land in different buckets, index 2 and index 4, and the double is asked only once.
    g_deliverable_answer = 0;
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_deliverable_calls, 1);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(outcomes(), (std::vector<u64>{0, 0, 1, 0, 1, 0}));
}

TEST_F(OverlayChecks, DeferCdromHidesBitTwoDuringDeliveryAndSetsItAgain)
{
    start_with({{"PSX_OVERLAY_IRQ_DEFER_CDROM", "1"}});
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    // Bits 0 and 2 are pending. With the CD-ROM bit hidden, delivery sees 0x5 & ~0x4 = 0x1.
    pend(0x5);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    overlay_ci_wrapper(&cpu_);
    overlay_ci_at_wrapper(&cpu_, 0x80010040);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].i_stat, 0x1u);
    EXPECT_EQ(g_deliveries[1].i_stat, 0x1u);
    // The hidden bit has to come back after each delivery; otherwise the CD-ROM interrupt would be
    // lost instead of postponed.
    EXPECT_EQ(i_stat, 0x5u);
}

// The counterpart of the deferral test: the same pending bits reach the delivery unchanged, so the
// hiding there comes from the switch.
TEST_F(OverlayChecks, WithoutDeferTheDeliverySeesTheCdromBit)
{
    pend(0x5);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    overlay_ci_wrapper(&cpu_);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].i_stat, 0x5u);
}

TEST_F(OverlayChecks, CdromOnlySwitchSkipsChecksWhoseOnlyPendingInterruptIsTheCdrom)
{
    start_with({{"PSX_OVERLAY_IRQ_NO_CDROM", "1"}});
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    // First the CD-ROM is the only source, so the check is suppressed. With 0x5 another source is
    // pending too and the check runs, which leaves exactly one suppressed check.
    pend(0x4);
    overlay_ci_wrapper(&cpu_);
    EXPECT_TRUE(g_deliveries.empty());
    pend(0x5);
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(outcomes()[1], 1u);
}

TEST_F(OverlayChecks, UnitDeferSkipsChecksInsideCallUnitsOnly)
{
    start_with({{"PSX_OVERLAY_UNIT_IRQ_DEFER", "y"}});
    pend(1);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    // A depth above zero means compiled code is inside a call unit. The same pending interrupt is
    // held back at depth 1 and delivered at depth 0, so deferring only delays it.
    g_call_unit_depth = 1;
    overlay_ci_wrapper(&cpu_);
    EXPECT_TRUE(g_deliveries.empty());
    g_call_unit_depth = 0;
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(outcomes()[0], 1u);
}

TEST_F(OverlayChecks, IdleNoteIsSuppressedOnlyWhenResumingAtTheReturnAddress)
{
    pend(1);
    cpu_.cop0[PSX_COP0_SR] = kSrEnabled;
    // Register 31 is the MIPS return address. The first check resumes exactly there and must raise
    // the suppression depth for the delivery; the second resumes elsewhere and must leave it at 0.
    cpu_.gpr[31] = 0x80012340;
    overlay_ci_at_wrapper(&cpu_, 0x80012340);
    overlay_ci_at_wrapper(&cpu_, 0x80012000);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].idle_suppress, 1);
    EXPECT_EQ(g_deliveries[0].pc, 0x80012340u);
    EXPECT_EQ(g_deliveries[1].idle_suppress, 0);
    // The raised depth is undone after the delivery, or later idle notes would stay suppressed.
    EXPECT_EQ(g_idle_note_suppress, 0);
}

TEST_F(OverlayChecks, SwitchLinesOfBudgetAndPostPumpGoToTheLastMessage)
{
    start_with({{"PSX_OVERLAY_IRQ_BUDGET", "100"}});
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 100 guest cycle(s)");
    // The budget switch is still in the environment at this second start, yet the post-pump line
    // is the one left as last message.
    start_with({{"PSX_OVERLAY_IRQ_POST_PUMP", "1"}});
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
}

TEST_F(OverlayChecks, PostPumpRunsOnlyWhenSwitchedOn)
{
    cpu_.pc = 0x80015000;
    // Without the switch the pump returns without touching the doubles, even though a PC is set.
    overlay_post_dispatch_irq_pump(&cpu_);
    EXPECT_TRUE(g_deliveries.empty());
    start_with({{"PSX_OVERLAY_IRQ_POST_PUMP", "1"}});
    // Nothing is pending in this test, yet the pump reaches the delivery: it does not apply the
    // refusals that a compiled check point goes through.
    overlay_post_dispatch_irq_pump(&cpu_);
    cpu_.pc = 0;
    overlay_post_dispatch_irq_pump(&cpu_);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].pc, 0x80015000u);
    // A PC of 0 still pumps, but the recorded 0 is also what the form without an address stores,
    // so this line does not tell the two forms apart.
    EXPECT_EQ(g_deliveries[1].pc, 0u);
}

TEST_F(OverlayChecks, BadEntryIsRecordedAndFlagged)
{
    psx_native_bad_entry(&cpu_, 0x80010000, 0x80010024);
    // The second report replaces the owner and PC of the first while the count goes on to 2. The
    // flag stays at 1 because it marks that a bad entry happened, not how many.
    psx_native_bad_entry(&cpu_, 0x80020000, 0x80020008);
    u32 owner = 0, pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(owner, 0x80020000u);
    EXPECT_EQ(pc, 0x80020008u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(g_native_bad_entry, 1);
    // Each output is optional, so a caller may pass null for the ones it does not want.
    overlay_loader_bad_entry_stats(nullptr, nullptr, nullptr);
}

TEST_F(OverlayChecks, CallOutOfCompiledCodeRunsAsCompiledCodeAndRestoresThePhase)
{
    // Starts from a phase other than 0, so the test shows the old value being restored and not
    // merely cleared: 2 before, 3 during the dispatch, 2 after.
    g_exec_phase = 2;
    overlay_dispatch_call_probed(&cpu_, 0x80030000, 0x80010008);
    EXPECT_EQ(g_phase_in_dispatch, 3u);
    EXPECT_EQ(g_exec_phase, 2u);
    // The fixture's reset() does not assign the phase itself, so the test puts it back by hand.
    g_exec_phase = 0;
}

// The Q16 reciprocal 0x8000 halves guest time: one cycle charges nothing, the next one whole one.
TEST(OverlayCharge, HalfScaleChargesZeroThenOne)
{
    psx_cycles_reset_for_boot();
    const u32 saved_recip = g_psx_gcs_recip_q16;
    g_psx_gcs_recip_q16 = 0x8000;
    // The fraction carries over between charges. From 0, the first cycle leaves 0x8000, which is
    // less than one whole cycle; the second brings it to 0x10000, which commits one cycle and
    // leaves 0.
    g_psx_gcs_frac = 0;
    const u64 start = psx_get_cycle_count();
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_get_cycle_count() - start, 0u);
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_get_cycle_count() - start, 1u);
    // The scale is global, and the unscaled test after this one asserts 0x10000, so a leftover
    // 0x8000 would make it fail.
    g_psx_gcs_recip_q16 = saved_recip;
    g_psx_gcs_frac = 0;
    psx_cycles_reset_for_boot();
}

TEST(OverlayCharge, UnscaledChargeCommitsEveryCycle)
{
    psx_cycles_reset_for_boot();
    // 0x10000 is 1.0 in Q16. The assertion stops the test here if a scale is active, since the sum
    // 7 + 0 = 7 below holds only without one.
    ASSERT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    const u64 start = psx_get_cycle_count();
    overlay_cpu_charge(7);
    overlay_cpu_charge(0);
    EXPECT_EQ(psx_get_cycle_count() - start, 7u);
    psx_cycles_reset_for_boot();
}

} // namespace
