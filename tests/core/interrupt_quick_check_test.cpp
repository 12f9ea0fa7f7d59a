// The quick interrupt check of the interpreter's pumps: it answers 1 only where the full check
// would take one of its fast returns, and then counts exactly what the full check counts; it
// leaves the pending cycle batch alone.
#include <gtest/gtest.h>

#include "../support/guest_machine.h"
#include "core/idle_skip.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "exec/lockstep.h"
#include "states/savestate.h"

// Netplay as the delivery sees it (the link wrap lives with the delivery tests).
extern int g_netplay_on;

namespace {

constexpr u32 kPc = 0x80010100;

struct Counts {
    u64 entries = 0, fast_sr = 0, fast_none = 0, maintenance = 0, deliveries = 0;
    bool operator==(const Counts &) const = default;
};

Counts counts()
{
    Counts c;
    psx_interrupt_check_path_diag(&c.entries, &c.fast_sr, &c.fast_none, nullptr, nullptr, &c.deliveries);
    c.maintenance = psx_interrupt_fast_maintenance();
    return c;
}

Counts delta(const Counts &after, const Counts &before)
{
    return Counts{after.entries - before.entries, after.fast_sr - before.fast_sr, after.fast_none - before.fast_none,
                  after.maintenance - before.maintenance, after.deliveries - before.deliveries};
}

class QuickCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        psx_irq_delivery_clear(1);
        psx_write_word(0x80000080, 0x3C1A8005); // LUI k0,0x8005
        psx_write_word(0x80000084, 0x275A0100); // ADDIU k0,k0,0x0100
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override { g_psx_guest_time_frozen = 0; }
    CPUState cpu;
};

struct Case {
    const char *name;
    u32 pending_lines, sr, cause;
    int quick; // what the quick check answers
};

TEST_F(QuickCheck, AnswersOnlyForTheFastReturnsAndCountsThemAsTheCheckDoes)
{
    const Case cases[] = {
        {"nothing pending", 0, 0x401, 0, 1},
        {"nothing pending, interrupts off", 0, 0x000, 0, 1},
        {"pending, IEc clear", 1, 0x400, 0, 1},
        {"pending, IM2 clear", 1, 0x001, 0, 1},
        {"pending and enabled", 1, 0x401, 0, 0},
        {"software interrupt", 0, 0x101, 0x100, 0},
    };
    for (const Case &c : cases) {
        // The same state twice: once through the quick check, once through the full one.
        Counts quick_counts, full_counts;
        for (int full = 0; full < 2; full++) {
            psx_irq_delivery_clear(1);
            i_stat = i_mask = c.pending_lines;
            cpu.cop0[PSX_COP0_SR] = c.sr;
            cpu.cop0[PSX_COP0_CAUSE] = c.cause;
            const Counts before = counts();
            if (full) {
                cpu.pc = kPc;
                psx_check_interrupts_at(&cpu, kPc);
                full_counts = delta(counts(), before);
            } else {
                EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), c.quick) << c.name;
                quick_counts = delta(counts(), before);
            }
        }
        if (c.quick) {
            EXPECT_EQ(quick_counts, full_counts) << c.name;
            EXPECT_EQ(quick_counts.maintenance, 1u) << c.name;
        } else {
            EXPECT_EQ(quick_counts, Counts{}) << c.name << ": nothing done";
        }
    }
}

// Idle skipping, netplay and a waiting save need the full check's work even when nothing is pending: the
// quick check refuses and counts nothing, and answers again once they are gone.
TEST_F(QuickCheck, LeavesIdleSkippingAndAWaitingSaveToTheFullCheck)
{
    const int saved_idle = g_idle_skip_enabled;
    struct Blocker {
        const char *name;
        void (*arm)();
        void (*disarm)(int saved_idle);
    };
    const Blocker blockers[] = {
        {"idle skipping on", [] { g_idle_skip_enabled = 1; }, [](int saved) { g_idle_skip_enabled = saved; }},
        {"netplay", [] { g_netplay_on = 1; }, [](int) { g_netplay_on = 0; }},
        {"save waiting",
         [] {
             savestate_configure("quick_check_states", 0x1234u, 0x80010000u, "", 0);
             ASSERT_EQ(savestate_request_save(4), 1);
         },
         [](int) { savestate_reset_for_tests(); }},
    };
    g_idle_skip_enabled = 0;
    for (const Blocker &b : blockers) {
        psx_irq_delivery_clear(1);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        b.arm();
        const Counts before = counts();
        EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), 0) << b.name;
        EXPECT_EQ(delta(counts(), before), Counts{}) << b.name << ": nothing done";
        b.disarm(0);
        EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), 1) << b.name << " gone";
    }
    g_idle_skip_enabled = saved_idle;
}

// Every 16,384th fast return runs the polls, which only the full check does.
TEST_F(QuickCheck, LeavesTheMaintenancePollToTheFullCheck)
{
    for (u32 i = 1; i < 16384; i++) ASSERT_EQ(psx_check_interrupts_quick(&cpu, kPc), 1) << i;
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 16383u);
    EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), 0);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 16383u);
    psx_check_interrupts(&cpu);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 16384u);
}

TEST_F(QuickCheck, FrozenTimeNeedsNothing)
{
    g_psx_guest_time_frozen = 1;
    i_stat = i_mask = 1;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    const Counts before = counts();
    EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), 1);
    EXPECT_EQ(delta(counts(), before), Counts{});
}

// The full check with idle skipping on latches its PC and cycle; off again, the next checks at
// that PC and cycle are known to have run.
void latch_a_check_at(CPUState *cpu, u32 pc)
{
    const int saved_idle = g_idle_skip_enabled;
    g_idle_skip_enabled = 1;
    psx_check_interrupts_at(cpu, pc);
    g_idle_skip_enabled = saved_idle;
}

struct LeaseCase {
    const char *name;
    u32 pending_lines, sr;
    void (*arrange)(CPUState *cpu);
    int quick;       // what the check answers
    int lease;       // 0: none, 1: its nothing-pending counter, 2: its pending-but-refused counter
};

// A quick check lends its answer to the checks after it only when it counted a fast return and
// nothing a repeat does not test can make a later check differ: a check latched at a cycle the
// count has not left (a later check there at its PC would count nothing) and a suppressed
// lockstep record (each fast return takes one away) refuse the lease.
TEST_F(QuickCheck, LendsItsAnswerOnlyWhereTheChecksAfterItTakeTheSameFastReturn)
{
    const u32 kOtherPc = kPc + 0x40;
    const LeaseCase cases[] = {
        {"nothing pending", 0, 0x401, [](CPUState *) {}, 1, 1},
        {"pending, IEc clear", 1, 0x400, [](CPUState *) {}, 1, 2},
        {"pending and enabled", 1, 0x401, [](CPUState *) {}, 0, 0},
        {"time frozen", 0, 0x401, [](CPUState *) { g_psx_guest_time_frozen = 1; }, 1, 0},
        {"checked here at this cycle", 0, 0x401, [](CPUState *c) { latch_a_check_at(c, kPc); }, 1, 0},
        {"checked elsewhere at this cycle", 0, 0x401, [](CPUState *c) { latch_a_check_at(c, kOtherPc); }, 1, 0},
        {"checked elsewhere a cycle ago", 0, 0x401,
         [](CPUState *c) {
             latch_a_check_at(c, kOtherPc);
             psx_cyc_charge(1);
         },
         1, 1},
        {"lockstep record suppressed twice", 0, 0x401, [](CPUState *) { g_ls_suppress_record = 2; }, 1, 0},
        {"lockstep record suppressed once", 0, 0x401, [](CPUState *) { g_ls_suppress_record = 1; }, 1, 1},
    };
    for (const LeaseCase &c : cases) {
        psx_irq_delivery_clear(1);
        g_ls_suppress_record = 0;
        i_stat = i_mask = c.pending_lines;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        c.arrange(&cpu);
        u64 *repeat = &g_psx_quick_checks.entries;
        EXPECT_EQ(psx_check_interrupts_quick_leased(&cpu, kPc, &repeat), c.quick) << c.name;
        u64 *const expected = c.lease == 1   ? &g_psx_quick_checks.fast_none
                              : c.lease == 2 ? &g_psx_quick_checks.fast_sr
                                             : nullptr;
        EXPECT_EQ(repeat, expected) << c.name;
        g_psx_guest_time_frozen = 0;
        g_ls_suppress_record = 0;
    }
}

// Repeats count what the quick checks they stand for count, up to the check that the polls are
// due at, which a repeat refuses with nothing counted, as the quick check does.
TEST_F(QuickCheck, ARepeatCountsAsTheQuickCheckItStandsFor)
{
    for (u32 pending : {0u, 1u}) {
        Counts quick_counts, repeat_counts;
        for (int repeated = 0; repeated < 2; repeated++) {
            psx_irq_delivery_clear(1);
            i_stat = i_mask = pending;
            cpu.cop0[PSX_COP0_SR] = 0x400;
            const Counts before = counts();
            u64 *repeat = nullptr;
            ASSERT_EQ(psx_check_interrupts_quick_leased(&cpu, kPc, &repeat), 1);
            ASSERT_NE(repeat, nullptr);
            for (u32 i = 2; i < 16384; i++) {
                psx_cyc_charge(1);
                ASSERT_EQ(repeated ? psx_check_interrupts_quick_repeat(repeat) : psx_check_interrupts_quick(&cpu, kPc + 8 * i),
                          1)
                    << i;
            }
            const Counts at_polls = counts();
            EXPECT_EQ(repeated ? psx_check_interrupts_quick_repeat(repeat) : psx_check_interrupts_quick(&cpu, kPc), 0);
            EXPECT_EQ(counts(), at_polls) << "nothing counted where the polls are due";
            (repeated ? repeat_counts : quick_counts) = delta(counts(), before);
        }
        EXPECT_EQ(repeat_counts, quick_counts) << "pending " << pending;
        EXPECT_EQ(repeat_counts.maintenance, 16383u);
    }
}

// The full check commits the batch first; the quick one leaves it, which moves neither the
// guest's cycle count nor any device (the batch ends before the next device service).
TEST_F(QuickCheck, LeavesThePendingBatch)
{
    psx_cycles_reset_for_boot();
    psx_cyc_charge(1);
    psx_cyc_charge(1);
    const u32 batch = g_psx_cyc_batch;
    const u64 now = psx_get_cycle_count();
    ASSERT_GT(batch, 0u) << "two charges batched";
    EXPECT_EQ(psx_check_interrupts_quick(&cpu, kPc), 1);
    EXPECT_EQ(g_psx_cyc_batch, batch);
    EXPECT_EQ(psx_get_cycle_count(), now);
    psx_check_interrupts(&cpu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_get_cycle_count(), now);
}

} // namespace
