// The precise run: delivery at the exact instruction boundary of a root-counter interrupt, one
// delivery per run, where runs end and why, the state words they restore, and slice-diag.json.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "core/timers.h"
#include "exec/dirty_ram_dispatch.h"
#include "slice_machine.h"

namespace {

using namespace mips;
using slice_test::Machine;

constexpr u32 kLoop = 0x80010000u;
constexpr u32 kDone = 0x80010020u;
constexpr u32 kTimer2Mode = 0x1F801124u;
constexpr u32 kTimer2Target = 0x1F801128u;
constexpr u32 kIrqTimer2 = 1u << 6;
constexpr u32 kLoopCount = 200;

// t0 counts iterations up to t2 = kLoopCount; the loop is three blocks of the compiled program:
// [kLoop, +12) the body and its branch, [+16, +20) the exit.
const std::vector<u32> kLoopProgram = {
    addiu(t0, t0, 1),      // kLoop
    addiu(t1, t1, 3),      // +4
    bne(t0, t2, -3),       // +8 -> kLoop
    addiu(v0, v0, 1),      // +12 (slot)
    j(kDone),              // +16
    nop(),                 // +20
    nop(), nop(),          // +24, +28
    break_(0),             // kDone
};

class PreciseRun : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        interp_test::poke_words(kLoop, kLoopProgram);
        cpu.gpr[t2] = kLoopCount;
        cpu.cop0[PSX_COP0_SR] = 0x401;
    }
    // Root counter 2 on the system clock raises its interrupt once, `target` cycles on.
    void arm_timer2(u32 target)
    {
        timers_write(kTimer2Target, target);
        timers_write(kTimer2Mode, 0x0010);
        i_mask = kIrqTimer2;
    }
};

// The oracle: the interpreter alone, polling nothing, with the pending interrupt looked at after
// every instruction. Answers the PC of the first instruction boundary where it is pending.
u32 first_pending_boundary(CPUState &cpu, u32 pc)
{
    for (u32 n = 0; n < 10000 && pc != kDone; ++n) {
        psx_cycles_flush_pending();
        if (i_stat & i_mask)
            return pc;
        pc = interp_test::step(cpu, pc).next;
    }
    return 0;
}

// The compiled side: each block asks the gate, which (PSX_PRECISE_ALWAYS) runs it precisely.
void run_compiled_loop(CPUState &cpu)
{
    u32 pc = kLoop;
    for (u32 n = 0; n < 10000 && pc != kDone; ++n) {
        const u32 count = pc == kLoop ? 4u : 2u;
        ASSERT_EQ(psx_slice_block_impl(&cpu, pc, count, 0), 1);
        pc = cpu.pc;
    }
    ASSERT_EQ(pc, kDone);
}

TEST_F(PreciseRun, RootCounterInterruptIsTakenAtTheExactBoundary)
{
    constexpr u32 kTarget = 301;
    CPUState oracle = cpu;
    arm_timer2(kTarget);
    const u32 expected_epc = first_pending_boundary(oracle, kLoop);
    ASSERT_NE(expected_epc, 0u) << "the counter fires inside the loop";
    ASSERT_NE(expected_epc, kLoop) << "choose a target that falls inside a block";

    // The same machine state again, now with the compiled loop under the gate.
    SetUp();
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    gate_on();
    arm_timer2(kTarget);
    std::vector<u32> epcs;
    testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *c) {
        epcs.push_back(c->cop0[PSX_COP0_EPC]);
        i_stat = 0;
    };
    run_compiled_loop(cpu);
    ASSERT_EQ(epcs.size(), 1u);
    EXPECT_EQ(epcs[0], expected_epc);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    EXPECT_EQ(cpu.gpr[t0], kLoopCount) << "the loop ran to its end";
    EXPECT_EQ(cpu.gpr[t1], 3 * kLoopCount);
    EXPECT_EQ(g_slice_last_committed, expected_epc);
    EXPECT_EQ(g_slice_last_imask, kIrqTimer2);
}

TEST_F(PreciseRun, OneDeliveryPerRunAndTheRunLeavesWithoutAPendingLoad)
{
    // The handler leaves a load in its delay slot and acknowledges nothing: the interrupt stays
    // deliverable, but the run takes no second one; it steps on until the load has committed.
    int handler_runs = 0;
    testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *c) {
        ++handler_runs;
        c->pending_load_reg = a0;
        c->pending_load_value = 0x1234;
        c->pending_load_age = 0;
    };
    i_stat = i_mask = 1;
    cpu.pc = kLoop;
    psx_run_precise(&cpu);
    EXPECT_EQ(handler_runs, 1);
    ASSERT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_DISPATCHABLE));
    EXPECT_NE(g_slice_exit_pc, kLoop) << "not at the delivery PC: a load was pending there";
    EXPECT_EQ(cpu.pending_load_reg, 0u);
    EXPECT_EQ(cpu.gpr[a0], 0x1234u);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(g_slice_exit_want, 1u);
    // The second interrupt waits for the next poll after the run.
    g_psx_cyc_batch = 0;
    while (psx_interrupt_cooldown_active())
        psx_advance_cycles(1);
    EXPECT_EQ(precise_irq_deliverable(&cpu), 1);
    psx_check_interrupts_at(&cpu, g_slice_exit_pc);
    EXPECT_EQ(handler_runs, 2);
}

TEST_F(PreciseRun, ExitReasons)
{
    struct Case {
        const char *what;
        std::vector<u32> code;
        bool interrupt_midway; // an instruction unmasks a pending interrupt, whose handler bails
        u32 reason, exit_pc, iterations, want;
    };
    const Case cases[] = {
        {"reaches a dispatchable PC", {addiu(v0, v0, 1), j(0x80011000), nop()}, false, 1, 0x80011000, 1, 1},
        {"unsupported instruction", {addiu(v0, v0, 1), 0xFC000000u}, false, 2, kLoop + 4, 1, 0},
        {"call bail after a delivery",
         {lui(t0, 0x1F80), ori(t1, zero, 1), sw(t1, 0x1074, t0), addiu(v0, v0, 1)},
         true, 3, kLoop + 12, 2, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        interp_test::poke_words(kLoop, c.code);
        testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *) {
            g_psx_call_bail = 1;
            i_stat = 0;
        };
        if (c.interrupt_midway)
            i_stat = 1;
        cpu.pc = kLoop;
        psx_run_precise(&cpu);
        EXPECT_EQ(g_slice_exit_reason, c.reason) << c.what;
        EXPECT_EQ(g_slice_exit_pc, c.exit_pc) << c.what;
        EXPECT_EQ(cpu.pc, c.exit_pc) << c.what;
        EXPECT_EQ(g_slice_exit_iter, c.iterations) << c.what;
        EXPECT_EQ(g_slice_exit_want, c.want) << c.what;
        EXPECT_EQ(g_slice_last_first_pc, kLoop) << c.what;
        EXPECT_EQ(g_slice_last_first_insn, c.code[0]) << c.what;
    }
}

TEST_F(PreciseRun, GivesUpAfter200000Instructions)
{
    // RAM is zero: NOPs all the way, never a transfer of control.
    // The limit as a number of its own, so that a changed constant fails here.
    constexpr u32 kLimit = 200000;
    cpu.pc = kLoop + 0x1000;
    const u64 before = g_dirty_ram_insns_run;
    psx_run_precise(&cpu);
    EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_LIMIT));
    EXPECT_EQ(g_slice_exit_iter, kLimit);
    EXPECT_EQ(g_dirty_ram_insns_run - before, static_cast<u64>(kLimit));
    EXPECT_EQ(cpu.pc, kLoop + 0x1000 + 4 * kLimit);
}

TEST_F(PreciseRun, PcOutsideRamEndsTheRunWithoutReadingThere)
{
    for (u32 pc : {0xBFC00000u, 0x80200000u, 0x80010002u}) {
        cpu.pc = pc;
        psx_run_precise(&cpu);
        EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_UNSUPPORTED)) << std::hex << pc;
        EXPECT_EQ(g_slice_exit_pc, pc);
        EXPECT_EQ(g_slice_exit_iter, 0u);
    }
    // A run that walks off the end of RAM stops there too.
    cpu.pc = 0x801FFFF8u;
    psx_run_precise(&cpu);
    EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_UNSUPPORTED));
    EXPECT_EQ(g_slice_exit_pc, 0x80200000u);
}

// What the interpreter sees while the run steps: sampled by the step-boundary hook.
struct StateWords {
    int precise = -1;
    u32 phase = 0, interp = 0;
};
StateWords s_seen;
void sample_state_words(CPUState *, u32, u64)
{
    s_seen = StateWords{g_precise_mode, g_exec_phase, g_dirty_interp_active};
}

TEST_F(PreciseRun, SavesAndRestoresTheStateWords)
{
    interp_test::poke_words(kLoop, {addiu(v0, v0, 1), jr(ra), nop()});
    cpu.gpr[ra] = 0x80011000;
    s_seen = StateWords();
    g_psx_cpu_step_boundary_callback = sample_state_words;
    g_exec_phase = 3;
    g_dirty_interp_active = 0;
    g_precise_mode = 0;
    cpu.pc = kLoop;
    psx_run_precise(&cpu);
    g_psx_cpu_step_boundary_callback = nullptr;
    EXPECT_EQ(s_seen.precise, 1);
    EXPECT_EQ(s_seen.phase, 1u);
    EXPECT_EQ(s_seen.interp, 1u);
    EXPECT_EQ(g_exec_phase, 3u);
    EXPECT_EQ(g_dirty_interp_active, 0u);
    EXPECT_EQ(g_precise_mode, 0);

    g_precise_mode = 1; // a nested run leaves it set
    cpu.pc = kLoop;
    psx_run_precise(&cpu);
    EXPECT_EQ(g_precise_mode, 1);
}

TEST_F(PreciseRun, ConsumesAPendingCheckpointResumeFirst)
{
    // A state saved in the delay slot of a taken branch to 0x80011000: the run finishes the slot
    // and continues at the branch target.
    interp_test::poke_words(kLoop, {addiu(v0, v0, 5)});
    interp_test::poke_words(0x80011000, {jr(ra), nop()});
    cpu.gpr[ra] = 0x80012000;
    u8 buf[DIRTY_RAM_CHECKPOINT_BYTES] = {};
    dirty_ram_checkpoint_enter(kLoop, 1, 0x80011000, 1);
    dirty_ram_checkpoint_write(buf);
    dirty_ram_checkpoint_leave();
    ASSERT_EQ(dirty_ram_checkpoint_read(buf, sizeof buf), 1);
    ASSERT_EQ(dirty_ram_checkpoint_resume_pending(), 1u);
    cpu.pc = kLoop;
    dirty_ram_checkpoint_resume(&cpu);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0u);
    EXPECT_EQ(cpu.gpr[v0], 5u) << "the slot ran once";
    EXPECT_EQ(cpu.pc, 0x80012000u);
}

TEST_F(PreciseRun, SliceDiagJson)
{
    // Each test process runs in a private folder of its own.
    const std::string dir = "slice_diag_out";
    std::filesystem::create_directories(dir);
    g_psx_precise_slice = 1;
    g_slice_fired = 3;
    g_slice_irq_taken = 2;
    g_dirty_ram_insns_run = 77;
    g_slice_probe_pc = 0x80010000u;
    g_slice_probe_deadline = 10;
    g_slice_probe_bound = 12;
    g_slice_probe_cycle = 123456789012ull;
    g_slice_exit_pc = 0x80010020u;
    g_slice_exit_reason = 1;
    g_slice_exit_iter = 9;
    g_source_cpu_facts_uncached = 4;
    psx_slice_diag_write(dir.c_str());
    std::ifstream in(dir + "/slice-diag.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "{\n"
              "  \"schema\": \"psx-slice-diag-v2\",\n"
              "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
              "  \"precise_slice_enabled\": 1,\n"
              "  \"slices_fired\": 3,\n"
              "  \"slice_irqs\": 2,\n"
              "  \"interpreted_instructions\": 77,\n"
              "  \"last_gate\": {\"pc\": 2147549184, \"deadline\": 10, \"bound\": 12, \"cycle\": 123456789012},\n"
              "  \"last_exit\": {\"pc\": 2147549216, \"reason\": 1, \"iterations\": 9},\n"
              "  \"block_facts_cache\": {\"hits\": 0, \"fills\": 0, \"uncached\": 4}\n"
              "}\n");
    std::filesystem::remove_all(dir);

    psx_slice_diag_write(nullptr);
    psx_slice_diag_write((dir + "/missing/dir").c_str());
    const std::string long_dir(5000, 'a');
    psx_slice_diag_write(long_dir.c_str());
}

} // namespace
