// The interpreter's per-instruction hooks: the step-boundary hook and the instruction histogram see
// every instruction while armed (delay slots included) and none while disarmed, a hook armed by
// another hook during an instruction already runs for it, and the instruction-cache model fills
// lines on a miss except during a lockstep replay.
#include <gtest/gtest.h>

#include <vector>

#include "core/psx_icache.h"
#include "exec/lockstep.h"
#include "interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80003000u;

// Two ALU instructions, a taken branch whose slot runs, a skipped instruction, then BREAK.
const std::vector<u32> kProgram = {
    addiu(v0, zero, 1),
    addiu(v0, v0, 2),
    beq(zero, zero, 2),
    addiu(v1, zero, 7),
    addiu(v1, v1, 1),
    break_(0),
};
const std::vector<u32> kExecutedPcs = {kCode, kCode + 4, kCode + 8, kCode + 12};

std::vector<u32> s_boundary_pcs;
std::vector<u32> s_histogram_pcs;
u32 s_arm_histogram_at = 0;

void record_boundary(CPUState *, u32 pc, u64)
{
    s_boundary_pcs.push_back(pc);
    if (pc == s_arm_histogram_at)
        g_input_instruction_histogram_active = 1;
}

void record_histogram(u32 pc) { s_histogram_pcs.push_back(pc); }

u32 icache_tag(u32 pc) { return g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)]; }

class InterpHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        interp_test::reset_machine(cpu_);
        interp_test::poke_words(kCode, kProgram);
        s_boundary_pcs.clear();
        s_histogram_pcs.clear();
        s_arm_histogram_at = 0;
    }

    void TearDown() override
    {
        g_psx_cpu_step_boundary_callback = nullptr;
        g_input_instruction_histogram_callback = nullptr;
        g_input_instruction_histogram_active = 0;
        g_ls_replay_active = 0;
    }

    // Runs the program and checks that it computed the same results whatever was armed.
    void run_program()
    {
        const interp_test::RunResult run = interp_test::run_until(cpu_, kCode, 0, 100);
        ASSERT_EQ(run.stop, interp_test::Stop::Break);
        EXPECT_EQ(run.pc, kCode + 20);
        EXPECT_EQ(run.instructions, kExecutedPcs.size());
        EXPECT_EQ(cpu_.gpr[v0], 3u);
        EXPECT_EQ(cpu_.gpr[v1], 7u);
    }

    CPUState cpu_{};
};

TEST_F(InterpHooks, StepBoundaryHookSeesEveryInstruction)
{
    g_psx_cpu_step_boundary_callback = record_boundary;
    run_program();
    EXPECT_EQ(s_boundary_pcs, kExecutedPcs);
    EXPECT_TRUE(s_histogram_pcs.empty());
}

TEST_F(InterpHooks, HistogramSamplesEveryInstruction)
{
    g_input_instruction_histogram_callback = record_histogram;
    g_input_instruction_histogram_active = 1;
    run_program();
    EXPECT_EQ(s_histogram_pcs, kExecutedPcs);
    EXPECT_TRUE(s_boundary_pcs.empty());
}

TEST_F(InterpHooks, DisarmedHooksAreNotCalled)
{
    // A histogram callback without the active flag is not armed.
    g_input_instruction_histogram_callback = record_histogram;
    run_program();
    EXPECT_TRUE(s_histogram_pcs.empty());
    EXPECT_TRUE(s_boundary_pcs.empty());
}

TEST_F(InterpHooks, HistogramArmedByTheBoundaryHookSamplesThatInstruction)
{
    g_psx_cpu_step_boundary_callback = record_boundary;
    g_input_instruction_histogram_callback = record_histogram;
    s_arm_histogram_at = kCode + 4;
    run_program();
    EXPECT_EQ(s_boundary_pcs, kExecutedPcs);
    EXPECT_EQ(s_histogram_pcs, std::vector<u32>(kExecutedPcs.begin() + 1, kExecutedPcs.end()));
}

TEST_F(InterpHooks, InstructionCacheFillsOnMissesOutsideAReplay)
{
    psx_icache_reset();
    g_psx_icache_active = 1;
    g_ls_replay_active = 1;
    run_program();
    for (u32 pc : kExecutedPcs)
        EXPECT_NE(icache_tag(pc), pc) << "a replay fetched 0x" << std::hex << pc;

    g_ls_replay_active = 0;
    cpu_.gpr[v0] = cpu_.gpr[v1] = 0;
    run_program();
    for (u32 pc : kExecutedPcs)
        EXPECT_EQ(icache_tag(pc), pc) << "no line holds 0x" << std::hex << pc;
}

} // namespace
