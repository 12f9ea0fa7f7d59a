// The scheduler and guest threads: TCB rules, context save and restore, escapes, ChangeThread in
// both thread modes, fibers and the scheduler's state section.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "../support/guest_machine.h"
#include "../support/scratch_dir.h"
#include "core/interrupt_delivery.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "mods/mod_runtime.h"

// The escape clean-up's calls into the mod runtime and the overlay loader, seen through link
// wraps that forward every call.
struct EscapeFixups {
    int mod_context_restores;
    // True only if the last restore was given a context with all the compared fields zero; a null
    // pointer counts as false.
    bool mod_context_all_zero;
    int overlay_fixups;
};
// Only the wraps below add to the counts. The escape test clears them just before it jumps, so
// calls made earlier do not count.
EscapeFixups g_fixups;

// With the linker's wrap option, calls to the function arrive at the __wrap_ name, and the __real_
// name reaches the wrapped function.
extern "C" void __real_mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in);
extern "C" void __wrap_mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in)
{
    static const PsxModFunctionEntryContext kZero = {};
    ++g_fixups.mod_context_restores;
    g_fixups.mod_context_all_zero = in && in->entry_depth == kZero.entry_depth &&
                                    in->replacement_depth == kZero.replacement_depth && !in->plugin && !in->cpu &&
                                    in->finish_requested == 0 && in->host_output_depth == 0;
    __real_mod_runtime_function_entry_context_restore(in);
}
extern "C" void __real_overlay_loader_shadow_scheduler_escape_fixup(void);
extern "C" void __wrap_overlay_loader_shadow_scheduler_escape_fixup(void)
{
    ++g_fixups.overlay_fixups;
    __real_overlay_loader_shadow_scheduler_escape_fixup();
}

namespace {

using testsupport::scripted_guest;

constexpr u32 kPcbAddr = 0x80000200;  // kernel's process control block (holds the current TCB)
constexpr u32 kTcbTable = 0x80000300; // 3 TCBs of 192 bytes

// Reads the crash report from the current directory, or gives an empty string if there is none.
// The death tests use it to see what their child process wrote, since the child works in the same
// directory.
std::string crash_file()
{
    std::ifstream in("psx_crash.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture with the kernel tables that the scheduler reads from guest RAM. A test scripts guest
// code as lambdas keyed by address, sets cpu.pc and calls psx_scheduler_run, or makes a system
// call directly.
class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        testsupport::enter_private_dir();
        // The kernel's low-memory words: 0x108 points to the process control block, 0x110 to the
        // TCB table, and 0x114 holds the table's size in bytes, here 3 * 192 = 576.
        psx_write_word(0x108, kPcbAddr);
        psx_write_word(0x110, kTcbTable);
        psx_write_word(0x114, 3 * PSX_TCB_BYTES);
        for (u32 i = 0; i < 3; ++i)
            psx_write_word(tcb(i), PSX_TCB_STATUS_IN_USE);
        // The first word of the control block names the current thread, so thread 0 is running at
        // the start.
        psx_write_word(kPcbAddr, tcb(0));
        psx_hle_scheduler_set_default(1);
    }
    // Gives 0x80000300, 0x800003C0 and 0x80000480 for the three threads. Index 3 is the first
    // address after the table.
    static u32 tcb(u32 i) { return kTcbTable + i * PSX_TCB_BYTES; }
    CPUState cpu;
};

TEST_F(Scheduler, TcbValidityNeeds192ByteSteps)
{
    EXPECT_TRUE(psx_sched_tcb_valid(&cpu, tcb(2)));
    // The address lies inside the table but not a multiple of 192 from its start. The next two are
    // aligned but lie one entry after and one entry before the table.
    EXPECT_FALSE(psx_sched_tcb_valid(&cpu, tcb(1) + 4));
    EXPECT_FALSE(psx_sched_tcb_valid(&cpu, tcb(3)));
    EXPECT_FALSE(psx_sched_tcb_valid(&cpu, kTcbTable - PSX_TCB_BYTES));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
}

TEST_F(Scheduler, SaveNeverWritesK0AndRestoreLeavesTheResumePcThere)
{
    // Each register gets a value that names it, so one stored in the wrong slot is noticed.
    for (u32 i = 1; i < 32; ++i)
        cpu.gpr[i] = 0x1000 + i;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    // The registers start at offset 8 of the TCB, so this is the slot of register 26, k0. The
    // marker has to survive the save.
    psx_write_word(tcb(1) + 8 + 4 * 26, 0xDEAD);
    psx_save_context_to_tcb(&cpu, tcb(1), 0x80012000);
    EXPECT_EQ(psx_read_word(tcb(1) + 8 + 4 * 26), 0xDEADu);
    EXPECT_EQ(psx_read_word(tcb(1) + 8 + 4 * 31), 0x101Fu);
    EXPECT_EQ(psx_read_word(tcb(1) + 136), 0x80012000u);
    // An exception entry shifts the low mode bits of SR left by two: 0x401 becomes 0x404, while
    // bit 10 stays. The restore shifts them back, which gives 0x401 again.
    EXPECT_EQ(psx_read_word(tcb(1) + 148), 0x404u) << "saved as an exception entry leaves it";

    CPUState other = cpu;
    for (u32 i = 1; i < 32; ++i)
        other.gpr[i] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&other, tcb(1)), 0x80012000u);
    // The resume PC is returned and also left in k0, so a thread's own k0 does not survive a
    // switch.
    EXPECT_EQ(other.gpr[26], 0x80012000u);
    EXPECT_EQ(other.gpr[5], 0x1005u);
    EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x401u) << "popped";
}

TEST_F(Scheduler, SentinelResumePcIsFatal)
{
    // The child process exits here; the parent then reads the report it left behind.
    EXPECT_EXIT(psx_save_context_to_tcb(&cpu, tcb(1), PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(crash_file().find("(save_context_to_tcb)"), std::string::npos);
}

TEST_F(Scheduler, RunsTheCurrentThreadAndReturnsWhenDispatchReturns)
{
    // With no process control block there is no current TCB, so the run consists of this one flow
    // of code and ends with it.
    psx_write_word(0x108, 0);
    std::vector<u32> trace;
    scripted_guest().code[0x80010000] = [&](CPUState *c) {
        trace.push_back(1);
        // Setting pc hands over to the next block. The second block sets no new one, and the run
        // returns.
        c->pc = 0x80010100;
    };
    scripted_guest().code[0x80010100] = [&](CPUState *) { trace.push_back(2); };
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(trace, (std::vector<u32>{1, 2}));
    EXPECT_FALSE(psx_scheduler_running());
}

TEST_F(Scheduler, ResumeAtEscapesIntoTheLoop)
{
    psx_write_word(0x108, 0);
    int resumed = 0;
    // psx_scheduler_resume_at does not return here: it jumps back into the scheduler loop, which
    // then goes on at 0x80020000.
    scripted_guest().code[0x80010000] = [](CPUState *) { psx_scheduler_resume_at(0x80020000); };
    scripted_guest().code[0x80020000] = [&](CPUState *) { ++resumed; };
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(resumed, 1);
    // The mark outlives the run, so it is cleared here to keep it out of later tests.
    EXPECT_TRUE(psx_scheduler_top_level_resume_active());
    psx_scheduler_top_level_resume_clear();
}

TEST_F(Scheduler, NonDispatchableResumeIsFatal)
{
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1), "");
    // The whole file is compared, so each report has to replace the one before it. Address 0 and
    // the exception sentinel, 0x80000048, are both refused.
    EXPECT_EQ(crash_file(), "savestate restore: non-dispatchable resume PC 0x00000000\n");
    EXPECT_EXIT(psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

TEST_F(Scheduler, ReturnToLobby)
{
    psx_request_return_to_lobby();
    EXPECT_TRUE(psx_return_to_lobby_requested()) << "outside the scheduler only the flag is set";
    psx_clear_return_to_lobby();
    psx_write_word(0x108, 0);
    int after = 0;
    scripted_guest().code[0x80010000] = [&](CPUState *) {
        // Inside the scheduler the request leaves the guest code at once, so the increment after
        // it must not be reached.
        psx_request_return_to_lobby();
        ++after;
    };
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(after, 0) << "the loop returned at once";
    EXPECT_EQ(g_sched_escape.kind, static_cast<u32>(PSX_ESCAPE_RETURN_TO_LOBBY));
    psx_clear_return_to_lobby();
}

// A longjmp into the scheduler abandons host frames in the middle of their work; the loop puts
// back everything they would have undone, and drops the cycles they had not committed.
TEST_F(Scheduler, EscapeCleansUpWhatTheAbandonedFramesLeft)
{
    psx_write_word(0x108, 0);
    // What the resumed block finds. The depths, flags and batch counts start at values that the
    // checks reject, so the test also fails if that block never runs.
    struct Seen {
        int host_call_depth = -1, dispatch_depth = -1, call_bail = -1, precise = -1, in_service = -1;
        int call_unit_depth = -1, bb_defer = -1;
        u32 batch = 1, batch_limit = 1;
        const u32 *local_acc = nullptr;
        u64 cycles = 0;
    } seen;
    // Static, so the global pointer to it stays valid whatever host frames the jump drops.
    static u32 s_local;
    u64 committed = 0;
    scripted_guest().code[0x80010000] = [&](CPUState *) {
        // From here on the block sets up what a host call, nested dispatches and a device service
        // would leave if they were cut off halfway.
        psx_snapshot_host_call_begin();
        g_psx_dispatch_depth = 4;
        g_psx_call_bail = 1;
        g_precise_mode = 1;
        psx_in_device_service = 1;
        g_call_unit_depth = 2;
        s_local = 77;
        g_psx_cyc_local_acc = &s_local;
        g_psx_cyc_bb_defer = 3;
        g_psx_cyc_batch_limit = 64;
        // These 40 batched cycles and the 77 in s_local are pending, not committed. If the
        // clean-up flushed them, the count seen later would be 117 too high.
        g_psx_cyc_batch = 40;
        // Taken before the jump: the resumed block has to read exactly this count.
        committed = psx_cycle_count;
        g_fixups = {};
        psx_scheduler_resume_at(0x80020000);
    };
    scripted_guest().code[0x80020000] = [&](CPUState *) {
        seen.host_call_depth = psx_snapshot_host_call_depth();
        seen.dispatch_depth = g_psx_dispatch_depth;
        seen.call_bail = g_psx_call_bail;
        seen.precise = g_precise_mode;
        seen.in_service = psx_in_device_service;
        seen.call_unit_depth = g_call_unit_depth;
        seen.bb_defer = g_psx_cyc_bb_defer;
        seen.batch = g_psx_cyc_batch;
        seen.batch_limit = g_psx_cyc_batch_limit;
        seen.local_acc = g_psx_cyc_local_acc;
        seen.cycles = psx_get_cycle_count();
    };
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(seen.host_call_depth, 0);
    EXPECT_EQ(seen.dispatch_depth, 0);
    EXPECT_EQ(seen.call_bail, 0);
    EXPECT_EQ(seen.precise, 0);
    EXPECT_EQ(seen.in_service, 0);
    EXPECT_EQ(seen.call_unit_depth, 0);
    EXPECT_EQ(seen.bb_defer, 0);
    EXPECT_EQ(seen.batch, 0u);
    EXPECT_EQ(seen.batch_limit, 0u);
    EXPECT_EQ(seen.local_acc, nullptr);
    EXPECT_EQ(s_local, 0u) << "the accumulator is zeroed before it is forgotten";
    EXPECT_EQ(seen.cycles, committed) << "the batched and accumulated cycles are dropped, not committed";
    // One escape must call each of the two fix-ups exactly once.
    EXPECT_EQ(g_fixups.mod_context_restores, 1);
    EXPECT_TRUE(g_fixups.mod_context_all_zero);
    EXPECT_EQ(g_fixups.overlay_fixups, 1);
}

TEST_F(Scheduler, ChangeThreadInHleModeSwitchesThroughTheScheduler)
{
    // Thread 1 waits to run at 0x80030000; thread 0 calls ChangeThread(1) and is resumed later
    // at its ra.
    psx_write_word(tcb(1) + 136, 0x80030000);
    std::vector<std::string> trace;
    scripted_guest().code[0x80010000] = [&](CPUState *c) {
        trace.push_back("t0");
        // The ChangeThread system call takes 3 in a0 and the target's TCB address in a1; ra is
        // where the caller goes on when it is next chosen.
        c->gpr[4] = 3;
        c->gpr[5] = tcb(1);
        c->gpr[31] = 0x80010100;
        psx_syscall(c);
        // Reached only if psx_syscall returned. In this mode a switch leaves the calling host
        // frame for good, and the thread goes on at its ra as a new dispatch.
        trace.push_back("never");
    };
    scripted_guest().code[0x80030000] = [&](CPUState *c) {
        trace.push_back("t1");
        EXPECT_EQ(psx_sched_current_tcb(c), tcb(1));
        c->gpr[4] = 3;
        c->gpr[5] = tcb(0);
        c->gpr[31] = 0x80030100;
        psx_syscall(c);
    };
    scripted_guest().code[0x80010100] = [&](CPUState *) { trace.push_back("t0 again"); };
    // When thread 0's code returns, the scheduler goes back to the thread that switched to it.
    scripted_guest().code[0x80030100] = [&](CPUState *) { trace.push_back("t1 end"); };
    // Offset 136 of a TCB is the resume PC, the same slot that the save test checks.
    psx_write_word(tcb(0) + 136, 0x80010000);
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(trace, (std::vector<std::string>{"t0", "t1", "t0 again", "t1 end"}));
}

TEST_F(Scheduler, ChangeThreadToItselfContinues)
{
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(0);
    // No switch is needed, so the call returns to its caller, and pc stays 0 because there is no
    // new target.
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Scheduler, SnapshotSection)
{
    u8 section[16];
    // Thread 2 is not the current one, so the value found after the read can only come from the
    // section.
    psx_sched_set_return_tcb(tcb(2));
    ASSERT_EQ(psx_scheduler_snapshot_write(section, 16), 1);
    EXPECT_EQ(psx_scheduler_snapshot_write(section, 15), 0);
    const u8 *ram = memory_get_ram_ptr();
    // Validation needs the RAM image as well, because the saved address is judged against the TCB
    // table found there.
    EXPECT_TRUE(psx_scheduler_snapshot_validate(section, 16, ram, PSX_RAM_2MB_BYTES));
    // Cleared so that the read has something to restore.
    psx_sched_set_return_tcb(0);
    EXPECT_EQ(psx_scheduler_snapshot_read(section, 16, &cpu), 1);
    EXPECT_EQ(psx_sched_return_tcb(), tcb(2));
    // A nonzero byte at offset 8 makes the section invalid for both calls. It is set back below,
    // so that the last check can fail only because of the address.
    section[8] = 1;
    EXPECT_FALSE(psx_scheduler_snapshot_validate(section, 16, ram, PSX_RAM_2MB_BYTES));
    EXPECT_EQ(psx_scheduler_snapshot_read(section, 16, &cpu), 0);
    section[8] = 0;
    // Moves the low byte of tcb(2), 0x80000480, to 0x84, which is no multiple of 192 from the
    // table's start.
    section[0] += 4;
    EXPECT_FALSE(psx_scheduler_snapshot_validate(section, 16, ram, PSX_RAM_2MB_BYTES)) << "not a TCB boundary";
}

// The same machine with the HLE scheduler switched off. Each guest thread then runs on a host
// fiber of its own, and psx_syscall returns to its caller once that thread is switched back to,
// instead of leaving the frame.
class FiberMode : public Scheduler {
protected:
    void SetUp() override
    {
        Scheduler::SetUp();
        // After the base set-up, which switches the HLE mode on.
        psx_hle_scheduler_set_default(0);
    }
    void TearDown() override { psx_hle_scheduler_set_default(1); }
};

TEST_F(FiberMode, ChangeThreadRunsTheTargetOnItsOwnFiberAndComesBack)
{
    psx_write_word(tcb(1) + 136, 0x80030000);
    std::vector<std::string> trace;
    scripted_guest().code[0x80030000] = [&](CPUState *c) {
        trace.push_back("t1");
        EXPECT_NE(psx_fiber_current(), nullptr);
        c->gpr[4] = 3;
        c->gpr[5] = tcb(0);
        c->gpr[31] = 0x80030100;
        psx_syscall(c);
        // The fiber stops inside the psx_syscall above, so this line runs only when thread 1 is
        // switched to a second time.
        trace.push_back("t1 resumed");
    };
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1);
    cpu.gpr[31] = 0x80010100;
    // The call returns when thread 1 switches back to thread 0; the reason code tells this return
    // from a ChangeThread to itself.
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(g_psx_pc0_reason, static_cast<u32>(PSX_PC0_FIBER_RETURN));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
    EXPECT_EQ(trace, (std::vector<std::string>{"t1"}));
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1);
    // This lets thread 1 run past its system call to the end of its code, after which control
    // comes back here.
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"t1", "t1 resumed"}));
}

// A guest thread that switches away keeps owning the fiber made for it, so that the fiber is freed
// once the thread has finished and its record is reused; the emulation thread's fiber is owned by
// no record.
TEST_F(FiberMode, ThreadsOwnTheirFibersButNotTheMainOne)
{
    psx_write_word(tcb(1) + 136, 0x80030000);
    scripted_guest().code[0x80030000] = [&](CPUState *c) {
        c->gpr[4] = 3;
        c->gpr[5] = tcb(0);
        c->gpr[31] = 0x80030100;
        psx_syscall(c);
    };
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1);
    cpu.gpr[31] = 0x80010100;
    psx_syscall(&cpu);
    const PsxHostThread *main_thread = nullptr, *thread = nullptr;
    // Finds the two records by TCB address. Unused entries are skipped, since only a used record's
    // address counts.
    for (u32 i = 0; i < PSX_HOST_THREADS; ++i) {
        const PsxHostThread &rec = psx_sched_host_threads()[i];
        if (rec.used && rec.tcb == tcb(0))
            main_thread = &rec;
        if (rec.used && rec.tcb == tcb(1))
            thread = &rec;
    }
    ASSERT_NE(main_thread, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(main_thread->owns_fiber, 0u);
    EXPECT_EQ(thread->owns_fiber, 1u);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(1);
    psx_syscall(&cpu); // lets the thread finish
}

TEST_F(FiberMode, ChangeThreadToItselfGivesReasonOne)
{
    cpu.gpr[4] = 3;
    cpu.gpr[5] = tcb(0);
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(g_psx_pc0_reason, static_cast<u32>(PSX_PC0_CHANGETHREAD_SELF));
}

// The table holds 32 host threads: the caller and 31 new ones run; the 33rd is refused.
TEST_F(FiberMode, TheThirtyThirdThreadExactlyOverflowsTheTable)
{
    // More TCBs than host-thread records, so the limit met below is that of the host table and not
    // of the guest's.
    constexpr u32 kThreads = 40;
    psx_write_word(0x114, kThreads * PSX_TCB_BYTES);
    for (u32 i = 0; i < kThreads; ++i) {
        psx_write_word(tcb(i), PSX_TCB_STATUS_IN_USE);
        psx_write_word(tcb(i) + 136, 0x80030000);
    }
    static int s_started;
    // A static keeps its value when the test is repeated in the same process, so it is set back
    // here.
    s_started = 0;
    scripted_guest().code[0x80030000] = [&](CPUState *c) {
        ++s_started;
        c->gpr[4] = 3;
        c->gpr[5] = tcb(0);
        c->gpr[31] = 0x80030000;
        psx_syscall(c);
    };
    auto switch_to = [&](u32 i) {
        cpu.gpr[4] = 3;
        cpu.gpr[5] = tcb(i);
        cpu.gpr[31] = 0x80010100;
        psx_syscall(&cpu);
    };
    // All the switching happens in the child process, so the filled table does not reach later
    // tests. The 31 new threads and the caller take all 32 records, and switch_to(32) must end the
    // process; if it came back, the child would not exit and the expectation would fail.
    EXPECT_EXIT(
        {
            for (u32 i = 1; i <= 31; ++i)
                switch_to(i);
            std::fprintf(stderr, "%d new threads ran\n", s_started);
            switch_to(32);
            std::fprintf(stderr, "the 33rd thread ran\n");
        },
        ::testing::ExitedWithCode(1), "(^|\n)31 new threads ran\n");
    EXPECT_EQ(crash_file(), "BIOS thread fiber table full\n");
}

TEST_F(FiberMode, ThirtyThirdThreadOverflowsTheTable)
{
    // The loop asks for 39 new threads, but the table fills up at the 32nd, so the later rounds
    // are not reached.
    constexpr u32 kThreads = 40;
    psx_write_word(0x114, kThreads * PSX_TCB_BYTES);
    for (u32 i = 0; i < kThreads; ++i) {
        psx_write_word(tcb(i), PSX_TCB_STATUS_IN_USE);
        psx_write_word(tcb(i) + 136, 0x80030000);
    }
    // Each new thread switches straight back to thread 0, so every one keeps its record.
    scripted_guest().code[0x80030000] = [&](CPUState *c) {
        c->gpr[4] = 3;
        c->gpr[5] = tcb(0);
        c->gpr[31] = 0x80030000;
        psx_syscall(c);
    };
    EXPECT_EXIT(
        {
            for (u32 i = 1; i < kThreads; ++i) {
                cpu.gpr[4] = 3;
                cpu.gpr[5] = tcb(i);
                cpu.gpr[31] = 0x80010100;
                psx_syscall(&cpu);
            }
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "BIOS thread fiber table full\n");
}

TEST(Fibers, MinimumStackAndSwitching)
{
    struct Ping {
        PsxFiber *main;
        int steps = 0;
    } ping;
    // The calling thread has to become a fiber first, so that the new fiber has something to
    // switch back to.
    ping.main = psx_fiber_convert_thread();
    ASSERT_NE(ping.main, nullptr);
    PsxFiber *f = psx_fiber_create(
        100,
        [](void *arg) {
            auto *p = static_cast<Ping *>(arg);
            // The entry function never returns. Each switch into the fiber does one step and hands
            // control straight back.
            for (;;) {
                ++p->steps;
                psx_fiber_switch(p->main);
            }
        },
        &ping);
    ASSERT_NE(f, nullptr);
    // The 100 bytes asked for are raised to the smallest stack, 8192 bytes.
    EXPECT_EQ(psx_fiber_stack_bytes(f), 8192u);
    psx_fiber_switch(f);
    psx_fiber_switch(f);
    EXPECT_EQ(ping.steps, 2);
    EXPECT_EQ(psx_fiber_current(), ping.main);
    // Switching to null does nothing and comes back, and destroying null is accepted as well.
    psx_fiber_switch(nullptr);
    // The fiber is destroyed while it is parked in its loop; the fiber running at this point is
    // the main one.
    psx_fiber_destroy(f);
    psx_fiber_destroy(nullptr);
}

} // namespace
