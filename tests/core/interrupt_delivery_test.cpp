// Interrupt delivery: the gate, exception entry (EPC, CAUSE, vector decode), the nested handler
// run with its escapes, the exit's cooldowns and the timing section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/guest_machine.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_scheduler.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "core/traps.h"

// Netplay and the self-check, as the delivery sees them, steered through link wraps.
int g_netplay_on = 0;
int g_selfcheck_on = 0;
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay_on; }
extern "C" int __wrap_psx_selfcheck_enabled(void) { return g_selfcheck_on; }

namespace {

using testsupport::scripted_guest;

constexpr u32 kHandler = 0x80050100;
constexpr u32 kResumePc = 0x80010100;

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        psx_irq_delivery_clear(1);
        psx_write_word(0x80000080, 0x3C1A8005); // LUI k0,0x8005
        psx_write_word(0x80000084, 0x275A0100); // ADDIU k0,k0,0x0100
        i_stat = 0;
        i_mask = 0;
        cpu.cop0[PSX_COP0_SR] = 0x401;
    }
    u64 deliveries() const { return g_irq_deliver_count; }
    u64 cooldown_left() const
    {
        u64 left = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
        return left;
    }
    const PsxIrqContextRecord &last_record() const
    {
        return g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_ENTRIES - 1)];
    }
    CPUState cpu;
};

TEST_F(Delivery, EnabledPendingInterruptRunsTheHandler)
{
    i_stat = i_mask = 1;
    u32 seen_epc = 0, seen_k0 = 0, seen_sr = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        seen_epc = c->cop0[PSX_COP0_EPC];
        seen_k0 = c->gpr[26];
        seen_sr = c->cop0[PSX_COP0_SR];
        EXPECT_TRUE(psx_get_in_exception());
    };
    const u64 before = deliveries();
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(deliveries(), before + 1);
    EXPECT_EQ(seen_epc, kResumePc);
    EXPECT_EQ(seen_k0, kHandler) << "the vector's LUI/ADDIU register receives the handler";
    EXPECT_EQ(seen_sr, 0x404u) << "mode stack pushed";
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 0u) << "exception code 0, interrupt";
    EXPECT_FALSE(psx_get_in_exception());
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u) << "popped at exit when IEc was clear";
}

TEST_F(Delivery, FastSrExitWritesNoGateCode)
{
    i_stat = i_mask = 1;
    const u64 delivered_before = deliveries();
    for (u32 sr : {0x001u, 0x400u}) {
        cpu.cop0[PSX_COP0_SR] = sr;
        const u32 gate = psx_interrupt_last_gate_code();
        u64 fast_sr_before = 0, fast_sr_after = 0;
        psx_interrupt_check_path_diag(nullptr, &fast_sr_before, nullptr, nullptr, nullptr, nullptr);
        psx_check_interrupts_at(&cpu, kResumePc);
        psx_interrupt_check_path_diag(nullptr, &fast_sr_after, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(fast_sr_after, fast_sr_before + 1) << std::hex << sr;
        EXPECT_EQ(psx_interrupt_last_gate_code(), gate);
    }
    EXPECT_EQ(deliveries(), delivered_before);
}

TEST_F(Delivery, Gate204OnTheSlowPathInsideAHandler)
{
    i_stat = i_mask = 1;
    u32 gate_inside = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        c->cop0[PSX_COP0_SR] = 0x001;
        psx_check_interrupts(c);
        gate_inside = psx_interrupt_last_gate_code();
    };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(gate_inside, 0x204u);
}

TEST_F(Delivery, DepthOneHandlerMayNestOnce)
{
    i_stat = i_mask = 1;
    u64 nested = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        c->cop0[PSX_COP0_SR] = 0x401;
        const u64 before = g_irq_deliver_count;
        psx_check_interrupts(c);
        nested = g_irq_deliver_count - before;
    };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(nested, 1u) << "depth 1 with IEc and IM2 set may nest once";
}

TEST_F(Delivery, CooldownsAfterTheHandler)
{
    struct Case {
        u32 line;
        bool ack;
        u64 cooldown;
    };
    for (Case c : {Case{0, false, 8192}, Case{0, true, 128}, Case{7, true, 0}}) {
        psx_irq_delivery_clear(1);
        i_mask = 1u << c.line;
        i_stat = 1u << c.line;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        scripted_guest().code[kHandler] = [&](CPUState *) {
            if (c.ack)
                psx_write_word(0x1F801070, ~(1u << c.line));
        };
        psx_check_interrupts_at(&cpu, kResumePc);
        EXPECT_EQ(cooldown_left(), c.cooldown) << "line " << c.line << " ack " << c.ack;
    }
}

TEST_F(Delivery, CooldownHoldsTheNextDeliveryBack)
{
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kResumePc);
    const u64 after_first = deliveries();
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(deliveries(), after_first);
    EXPECT_EQ(psx_interrupt_last_gate_code(), 0x202u);
}

TEST_F(Delivery, NoResumePcUsesTheSentinel)
{
    i_stat = i_mask = 1;
    u32 reason_inside = 99, epc_inside = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        reason_inside = g_exc_escape_reason;
        epc_inside = c->cop0[PSX_COP0_EPC];
    };
    psx_write_word(PSX_EXCEPTION_SENTINEL, 0xFFFFFFFF);
    psx_check_interrupts(&cpu);
    EXPECT_EQ(epc_inside, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(reason_inside, static_cast<u32>(PSX_EXC_REASON_SENTINEL));
    EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), 0u) << "a NOP is stored there";
}

TEST_F(Delivery, RfeEscapeTurnsReasonThreeIntoOne)
{
    i_stat = i_mask = 1;
    int after_escape = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        psx_write_word(0x1F801070, ~1u);
        psx_rfe_mark_escape();
        c->pc = 0x80010200;
        psx_rfe_escape_check(c);
        ++after_escape;
    };
    psx_check_interrupts(&cpu);
    EXPECT_EQ(after_escape, 0) << "the escape unwound the handler";
    EXPECT_EQ(last_record().escape_reason, static_cast<u32>(PSX_EXC_REASON_RFE));
    EXPECT_EQ(last_record().restored, 0u);
}

TEST_F(Delivery, HandlerReturningToTheSentinelKeepsReasonThree)
{
    i_stat = i_mask = 1;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        psx_write_word(0x1F801070, ~1u);
        psx_rfe_mark_escape();
        c->pc = PSX_EXCEPTION_SENTINEL;
        psx_rfe_escape_check(c);
    };
    psx_check_interrupts(&cpu);
    EXPECT_EQ(last_record().escape_reason, static_cast<u32>(PSX_EXC_REASON_SENTINEL));
    EXPECT_EQ(last_record().restored, 1u) << "reason 3 restores the registers";
}

TEST_F(Delivery, InterruptBeforeATakenBranchDelaySlot)
{
    i_stat = i_mask = 1;
    u32 cause = 0, epc = 0, jumpdest = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        cause = c->cop0[PSX_COP0_CAUSE];
        epc = c->cop0[PSX_COP0_EPC];
        jumpdest = c->cop0[6];
    };
    EXPECT_TRUE(psx_check_interrupts_delay_slot(&cpu, 0x80010104, 0x80010200, 1, 0x24020001));
    EXPECT_EQ(cause & 0xC0000000u, 0xC0000000u);
    EXPECT_EQ(epc, 0x80010100u);
    EXPECT_EQ(jumpdest, 0x80010200u);
    EXPECT_FALSE(interrupts_source_irq_slot_live());
}

TEST_F(Delivery, VectorLowHalfIsSignExtended)
{
    psx_write_word(0x80000084, 0x275A8100); // ADDIU k0,k0,0x8100
    i_stat = i_mask = 1;
    int ran = 0;
    scripted_guest().code[0x80048100] = [&](CPUState *) { ++ran; };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(ran, 1);
}

TEST_F(Delivery, BevUsesTheRomVector)
{
    cpu.cop0[PSX_COP0_SR] = 0x401 | (1u << 22);
    i_stat = i_mask = 1;
    int ran = 0;
    scripted_guest().code[0xBFC00180] = [&](CPUState *) { ++ran; };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(ran, 1);
}

TEST_F(Delivery, StateRestoreInsideAHandlerRestartsIt)
{
    i_stat = i_mask = 1;
    std::vector<int> trace;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        trace.push_back(1);
        c->pc = 0x80060000;
        psx_restore_state_escape();
    };
    scripted_guest().code[0x80060000] = [&](CPUState *) { trace.push_back(2); };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(trace, (std::vector<int>{1, 2}));
    EXPECT_EQ(last_record().handler_restarts, 1u);
}

TEST_F(Delivery, SoftwareInterruptsDeliverWithoutIm2)
{
    cpu.cop0[PSX_COP0_SR] = 0x101;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    int ran = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        ++ran;
        c->cop0[PSX_COP0_CAUSE] &= ~0x100u;
    };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(ran, 1);
}

TEST_F(Delivery, PendingLoadIsSettledAtEntry)
{
    i_stat = i_mask = 1;
    cpu.pending_load_reg = 8;
    cpu.pending_load_value = 0x1234;
    u32 t0 = 0;
    scripted_guest().code[kHandler] = [&](CPUState *c) { t0 = c->gpr[8]; };
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(t0, 0x1234u);
    EXPECT_EQ(cpu.pending_load_reg, 0u);
}

TEST_F(Delivery, RecordNotesARunningCdromTransfer)
{
    dma_init();
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(last_record().cdrom_dma_active, 0u);

    // A CD-ROM transfer into RAM waits for sector data, which never comes in this machine.
    dma_write(0x1F8010F0, 1u << 15);
    dma_write(0x1F8010B0, 0x00001000);
    dma_write(0x1F8010B4, 16);
    dma_write(0x1F8010B8, 0x01000000);
    ASSERT_TRUE(dma_cdrom_transfer_active());
    psx_irq_delivery_clear(1);
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(last_record().cdrom_dma_active, 1u);
    dma_init();
}

// Every return from the check lowers the lockstep record-suppression counter by one (never below
// 0), except the early return in frozen time; a latched check raises it first, and a delivery's
// exit lowers it once more.
TEST_F(Delivery, SuppressionCounterComesDownOnEveryReturn)
{
    struct Case {
        const char *what;
        int start;
        int after;
    };
    auto run = [&](const Case &c, auto &&prepare) {
        psx_irq_delivery_clear(1);
        i_stat = i_mask = 0;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        prepare();
        g_ls_suppress_record = c.start;
        psx_check_interrupts_at(&cpu, kResumePc);
        EXPECT_EQ(g_ls_suppress_record, c.after) << c.what;
        g_psx_guest_time_frozen = 0;
    };
    run({"nothing pending", 3, 2}, [] {});
    run({"nothing pending, at 0", 0, 0}, [] {});
    run({"interrupts disabled", 3, 2}, [&] {
        i_stat = i_mask = 1;
        cpu.cop0[PSX_COP0_SR] = 0x001;
    });
    run({"frozen time", 3, 3}, [] { g_psx_guest_time_frozen = 1; });
    int inside = -1;
    scripted_guest().code[kHandler] = [&](CPUState *) { inside = g_ls_suppress_record; };
    run({"delivered", 3, 2}, [] { i_stat = i_mask = 1; });
    EXPECT_EQ(inside, 4) << "latched before the handler ran";
    run({"held back by the cooldown", 3, 3}, [&] {
        i_stat = i_mask = 1;
        psx_check_interrupts_at(&cpu, kResumePc);
    });
    g_ls_suppress_record = 0;
}

// A blocked gate code is written to the event ring only when it differs from the previous code;
// a delivery (0x100) counts as a code without being written.
TEST_F(Delivery, GateEventIsWrittenOnlyWhenTheCodeChanges)
{
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kResumePc); // delivers, leaves a cooldown
    event_ring_clear();
    psx_check_interrupts_at(&cpu, kResumePc); // 0x202
    psx_check_interrupts_at(&cpu, kResumePc); // 0x202 again: not written
    psx_irq_delivery_clear(1);
    psx_check_interrupts_at(&cpu, kResumePc); // delivers: 0x100, not written
    psx_check_interrupts_at(&cpu, kResumePc); // 0x202 after the delivery: written
    psx_irq_delivery_clear(1);
    i_mask = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100;
    cpu.cop0[PSX_COP0_SR] = 0x100;            // a software interrupt with IEc clear
    psx_check_interrupts_at(&cpu, kResumePc); // 0x203
    psx_check_interrupts_at(&cpu, kResumePc); // 0x203 again: not written
    cpu.cop0[PSX_COP0_CAUSE] = 0;
    std::vector<int> gates;
    EventRingRecord r{};
    for (u64 seq = 0; event_ring_get(seq, &r); ++seq)
        if (r.kind == EVR_IRQ_GATE)
            gates.push_back(r.detail);
    EXPECT_EQ(gates, (std::vector<int>{0x02, 0x02, 0x03}));
}

// The register-restore mode: PSX_SAME_THREAD_RESTORE 0-3 when set; otherwise (also for values
// outside -1..3) 3 in a netplay session or with the self-check on, else 1. A handler that returns
// by RFE to its EPC with no current thread is the same thread under mode 1 only.
TEST_F(Delivery, RestoreModeDefaultsToThreeUnderNetplayAndTheSelfCheck)
{
    struct Case {
        const char *env; // null: unset
        int netplay, selfcheck;
        u32 same_thread;
    } cases[] = {
        {nullptr, 0, 0, 1}, {nullptr, 1, 0, 0}, {nullptr, 0, 1, 0}, {"-1", 1, 1, 0}, {"7", 1, 0, 0},
        {"7", 0, 0, 1},     {"1", 1, 1, 1},     {"3", 0, 0, 0},     {"0", 0, 0, 0},  {"2", 0, 0, 0},
    };
    scripted_guest().code[kHandler] = [](CPUState *c) {
        psx_write_word(0x1F801070, ~1u);
        psx_rfe_mark_escape();
        c->pc = kResumePc;
        psx_rfe_escape_check(c);
    };
    for (const Case &c : cases) {
        if (c.env)
            setenv("PSX_SAME_THREAD_RESTORE", c.env, 1);
        else
            unsetenv("PSX_SAME_THREAD_RESTORE");
        psx_irq_delivery_reset_switches();
        g_netplay_on = c.netplay;
        g_selfcheck_on = c.selfcheck;
        psx_irq_delivery_clear(1);
        i_stat = i_mask = 1;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        const u64 before = deliveries();
        psx_check_interrupts_at(&cpu, kResumePc);
        ASSERT_EQ(deliveries(), before + 1);
        EXPECT_EQ(last_record().same_thread, c.same_thread)
            << (c.env ? c.env : "unset") << " netplay " << c.netplay << " self-check " << c.selfcheck;
    }
    g_netplay_on = g_selfcheck_on = 0;
    unsetenv("PSX_SAME_THREAD_RESTORE");
    psx_irq_delivery_reset_switches();
}

// Under mode 1, a handler of the running thread that returns by RFE to its own EPC keeps the k0 it
// left; every other register comes back from the entry snapshot. Without a current thread k0 is
// restored too.
TEST_F(Delivery, RfeBackToTheSameThreadKeepsK0)
{
    constexpr u32 kPcb = 0x80000200, kTcb = 0x80000300;
    scripted_guest().code[kHandler] = [](CPUState *c) {
        psx_write_word(0x1F801070, ~1u);
        c->gpr[26] = 0xAAAA;
        c->gpr[8] = 0xBBBB;
        psx_rfe_mark_escape();
        c->pc = kResumePc;
        psx_rfe_escape_check(c);
    };
    for (bool thread : {true, false}) {
        psx_write_word(0x108, thread ? kPcb : 0);
        psx_write_word(0x110, kTcb);
        psx_write_word(0x114, PSX_TCB_BYTES);
        psx_write_word(kPcb, kTcb);
        psx_irq_delivery_clear(1);
        i_stat = i_mask = 1;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.gpr[26] = 0x2222;
        cpu.gpr[8] = 0x1111;
        psx_check_interrupts_at(&cpu, kResumePc);
        EXPECT_EQ(last_record().restored, 1u);
        EXPECT_EQ(cpu.gpr[26], thread ? 0xAAAAu : 0x2222u) << (thread ? "same thread" : "no thread");
        EXPECT_EQ(cpu.gpr[8], 0x1111u);
    }
    psx_write_word(0x108, 0);
}

// The handler runs with its own fiber as the exception's owner; the exit puts back the owner of
// the level it interrupted, also after an exception-return escape.
TEST_F(Delivery, OwnerFiberIsRestoredAtTheExit)
{
    PsxFiber *const outer = reinterpret_cast<PsxFiber *>(0x1234);
    g_exception_owner_fiber = outer;
    PsxFiber *inside = nullptr;
    scripted_guest().code[kHandler] = [&](CPUState *c) {
        inside = g_exception_owner_fiber;
        psx_write_word(0x1F801070, ~1u);
        psx_rfe_mark_escape();
        c->pc = kResumePc;
        psx_rfe_escape_check(c);
    };
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kResumePc);
    EXPECT_EQ(inside, psx_fiber_current());
    EXPECT_EQ(g_exception_owner_fiber, outer);
    g_exception_owner_fiber = nullptr;
}

TEST_F(Delivery, TimingSectionIs64Bytes)
{
    ASSERT_EQ(interrupts_timing_wire_bytes(), 64u);
    ASSERT_TRUE(interrupts_timing_perturb("irq_cooldown"));
    EXPECT_FALSE(interrupts_timing_perturb("other"));
    u8 section[64];
    interrupts_timing_wire_write(section);
    const u64 left = cooldown_left();
    psx_irq_delivery_clear(1);
    EXPECT_EQ(interrupts_timing_wire_read(section, 63), 0);
    EXPECT_EQ(interrupts_timing_wire_read(section, 65), 0);
    EXPECT_EQ(cooldown_left(), 0u);
    EXPECT_EQ(interrupts_timing_wire_read(section, 64), 1);
    EXPECT_EQ(cooldown_left(), left);
}

class ThreadSwitchAfterHandler : public Delivery {
protected:
    static constexpr u32 kPcb = 0x80000200, kTable = 0x80000300;
    void SetUp() override
    {
        Delivery::SetUp();
        psx_write_word(0x108, kPcb);
        psx_write_word(0x110, kTable);
        psx_write_word(0x114, 2 * PSX_TCB_BYTES);
        psx_write_word(tcb(0), PSX_TCB_STATUS_IN_USE);
        psx_write_word(tcb(1), PSX_TCB_STATUS_IN_USE);
        psx_write_word(tcb(1) + PSX_TCB_RESUME_PC, 0x80070000);
        psx_write_word(kPcb, tcb(0));
        psx_hle_scheduler_set_default(1);
        // The handler wakes thread 1 the way the kernel does: it makes it current.
        scripted_guest().code[kHandler] = [](CPUState *c) {
            psx_write_word(0x1F801070, ~1u);
            psx_sched_set_current_tcb(c, tcb(1));
        };
        scripted_guest().code[0x80070000] = [this](CPUState *) { trace.push_back("thread 1"); };
    }
    static u32 tcb(u32 i) { return kTable + i * PSX_TCB_BYTES; }
    std::vector<std::string> trace;
};

TEST_F(ThreadSwitchAfterHandler, TopLevelSwitchEscapesIntoTheScheduler)
{
    i_stat = i_mask = 1;
    scripted_guest().code[0x80010000] = [this](CPUState *c) {
        trace.push_back("thread 0");
        c->cop0[PSX_COP0_SR] = 0x401;
        psx_check_interrupts_at(c, 0x80010004);
        trace.push_back("not reached");
    };
    psx_write_word(tcb(0) + PSX_TCB_RESUME_PC, 0x80010000);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(trace, (std::vector<std::string>{"thread 0", "thread 1"}));
}

TEST_F(ThreadSwitchAfterHandler, NestedDispatchDefersTheSwitchToASafePoint)
{
    i_stat = i_mask = 1;
    scripted_guest().code[0x80010000] = [this](CPUState *c) {
        trace.push_back("thread 0");
        c->cop0[PSX_COP0_SR] = 0x401;
        g_psx_dispatch_depth = 2;
        c->gpr[16] = 0x5555;
        psx_check_interrupts_at(c, 0x80010004);
        EXPECT_TRUE(psx_defer_switch_pending());
        EXPECT_EQ(psx_sched_current_tcb(c), tcb(0)) << "the interrupted thread stays current";
        EXPECT_EQ(c->gpr[16], 0x5555u);
        trace.push_back("thread 0 continues");
        g_psx_dispatch_depth = 1;
        c->cop0[PSX_COP0_CAUSE] |= 0x100;
        c->cop0[PSX_COP0_SR] = 0x001;
        psx_check_interrupts_at(c, 0x80010008);
        trace.push_back("not reached");
    };
    psx_write_word(tcb(0) + PSX_TCB_RESUME_PC, 0x80010000);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(trace, (std::vector<std::string>{"thread 0", "thread 0 continues", "thread 1"}));
    EXPECT_EQ(psx_read_word(tcb(0) + PSX_TCB_RESUME_PC), 0x80010008u) << "saved at the safe point";
}

} // namespace
