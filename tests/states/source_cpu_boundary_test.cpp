// The reference-timing service's CPU step boundary: frame returns and their captures, the terminal
// frame of an input route, the CPU held by DMA, and the interrupt handoff to compiled code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dma_source.h"
#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "platform/standin_calls.h"
#include "states/input_route_observer.h"
#include "states/source_capture.h"
#include "states/source_cpu_boundary.h"
#include "states/source_gpu_service_internal.h"
#include "tests/states/source_gpu_fixture.h"

// What the neighbours answer, steered by the tests through linker wraps (pass-through by default).
namespace cbt {
int g_halt_passes = 0; // passes for which DMA holds the CPU; -1: pass through
int g_deliverable = -1; // -1: pass through
// Makes the faked interrupt count as delivered. The check wrap then raises g_irq_deliver_count and
// the delay slot wrap returns true. With false both wraps still record the call, so a test can
// tell an attempted handoff from a delivered one.
bool g_deliver = false;
std::vector<std::string> g_calls;
// Sampled inside the check wrap, because the boundary puts g_dirty_safe_resume_pc back before it
// returns and a test could not see the value afterwards.
u32 g_resume_seen = 0, g_pc_seen = 0;
u32 g_slot_args[4] = {};
} // namespace cbt

extern "C" {
// With the linker's wrap option, calls to the plain name from other object files land in the
// __wrap_ function, and the __real_ name reaches the original. C linkage keeps the names unmangled
// so the linker can pair them, and each pair must keep the same signature.
int __real_dma_cpu_source_halted(void);
int __wrap_dma_cpu_source_halted(void)
{
    // A positive count is used up by one on each question, so 3 answers 1, 1, 1 and then 0. A loop
    // that waits for the hold to end therefore finishes, and what is left of the count tells a
    // test how often the question was put.
    if (cbt::g_halt_passes < 0) return __real_dma_cpu_source_halted();
    if (cbt::g_halt_passes == 0) return 0;
    cbt::g_halt_passes -= 1;
    return 1;
}
int __real_psx_precise_irq_before_public(CPUState *cpu, u32 pc);
int __wrap_psx_precise_irq_before_public(CPUState *cpu, u32 pc)
{
    return cbt::g_deliverable < 0 ? __real_psx_precise_irq_before_public(cpu, pc) : cbt::g_deliverable;
}
void __real_psx_check_interrupts(CPUState *cpu);
void __wrap_psx_check_interrupts(CPUState *cpu)
{
    // g_deliverable steers all three interrupt wraps, so the question and the delivery are both
    // faked or both real. Mixing them would let a made-up answer start a real delivery on a CPU
    // state that holds no real program.
    if (cbt::g_deliverable < 0) return __real_psx_check_interrupts(cpu);
    cbt::g_calls.push_back("check");
    cbt::g_resume_seen = g_dirty_safe_resume_pc;
    cbt::g_pc_seen = cpu->pc;
    // The check returns nothing, so the raised counter is the one sign of a delivery that this
    // fake gives. With g_deliver false it stays put, and the boundary must not count a handoff.
    if (cbt::g_deliver) g_irq_deliver_count += 1;
    // A boundary reached while the interrupt is delivered does not hand off again.
    cpu_boundary(cpu, cpu->pc + 8, psx_get_cycle_count());
}
int __real_psx_check_interrupts_delay_slot(CPUState *cpu, u32 pc, u32 target, int taken, u32 word);
int __wrap_psx_check_interrupts_delay_slot(CPUState *cpu, u32 pc, u32 target, int taken, u32 word)
{
    if (cbt::g_deliverable < 0) return __real_psx_check_interrupts_delay_slot(cpu, pc, target, taken, word);
    cbt::g_calls.push_back("slot");
    cbt::g_slot_args[0] = pc;
    cbt::g_slot_args[1] = target;
    cbt::g_slot_args[2] = (u32)taken;
    cbt::g_slot_args[3] = word;
    return cbt::g_deliver;
}
}

namespace sgt {
namespace {

using ::testing::ExitedWithCode;

constexpr u32 kPc = 0x80010104;

// Masks the address to an offset within 2 MB of RAM, so 0x80010104 is written at 0x10104. The copy
// is in host byte order and nothing checks the alignment, so pass word-aligned addresses.
void put_word(u32 address, u32 word) { std::memcpy(g_psx_ram + (address & 0x1FFFFF), &word, 4); }

// Fixture for tests that call the CPU step boundary directly on a made-up CPUState. The code under
// test keeps its state in globals, so SetUp and TearDown put those back around each test, and the
// cbt variables decide what the DMA and interrupt neighbours answer.
class CpuBoundary : public SourceGpuService {
protected:
    // The base fixture goes first so that the settings below are the last word. One test also runs
    // TearDown and SetUp by hand between its cases, so both have to stay repeatable.
    void SetUp() override
    {
        SourceGpuService::SetUp();
        standin_calls_reset();
        cpu_boundary_reset();
        g_input_route_terminal_frame = 0;
        g_dma_source_cpu_attention = 0;
        // The boundary capture off, as once its settings are read: the boundary's quick test is live.
        g_source_boundary_probe_due = ~0ull;
        cbt::g_halt_passes = 0;
        cbt::g_deliverable = -1;
        cbt::g_deliver = false;
        cbt::g_calls.clear();
        g_sd_handoff_taken = g_sd_handoff_slot_taken = g_sd_handoff_slot_skipped = 0;
        g_sd_handoff_first_pc = 0;
        g_psx_icache_active = 0;
        std::memset(&cpu, 0, sizeof cpu);
        // These two come after the memset because zero is itself a register number. The value 32
        // lies past the general registers and has no cycles to absorb here, so a held or charged
        // cycle reaches the clock.
        cpu.load_absorb_which = 32;
        cpu.load_pending_reg = PSX_LOAD_REG_NONE;
        // Zero words are MIPS no-ops. The word at kPc - 4 decides which handoff is used: with a
        // no-op there kPc is an ordinary instruction, while a branch there makes kPc a delay slot.
        put_word(kPc - 4, 0);
        put_word(kPc, 0);
    }
    // These globals outlive the fixture object, so a switch left on would change how the boundary
    // behaves in later tests of the same process.
    void TearDown() override
    {
        g_psx_slice_irq_handoff = 0;
        g_psx_slice_slot_take = 0;
        g_psx_render_pass_active = 0;
        g_psx_guest_time_frozen = 0;
        cbt::g_halt_passes = 0;
        cbt::g_deliverable = -1;
        g_input_route_terminal_frame = 0;
        g_dma_source_cpu_attention = 0;
        g_source_boundary_probe_due = 0;
        SourceGpuService::TearDown();
    }
    // A frame request waiting for the boundary, the service clock at `service_cycle`.
    static void request_frame(u64 service_cycle, u32 returns = 0)
    {
        source_gpu::g_service.clock.frame_request_pending = 1;
        source_gpu::g_service.clock.service_cycle = service_cycle;
        // An ASSERT leaves only this helper when it fails; the calling test runs on. The count set
        // here is the one before the frame is taken, so a request made with 6 is seen as 7 once
        // the boundary has handled it.
        ASSERT_EQ(source_gpu_runtime_set_frame_returns(returns), 1);
    }
    // DMA holds the CPU for `passes` passes; the model has said it needs the boundary's attention.
    static void hold_cpu(int passes)
    {
        // Both settings are needed. The boundary asks about a hold only when the attention flag is
        // set, so passes alone would have no effect.
        g_dma_source_cpu_attention = 1;
        cbt::g_halt_passes = passes;
    }
    static std::vector<std::string> call_names()
    {
        std::vector<std::string> names;
        for (const StandinCall &c : standin_calls()) names.push_back(c.name);
        return names;
    }
    CPUState cpu;
};

TEST_F(CpuBoundary, FrameRequestIsTakenAtTheNextBoundaryBeforeTheCapturesInOrder)
{
    g_source_boundary_probe_due = 0; // a boundary capture at every boundary
    request_frame(0, 6);
    set_cycle(1000);
    u64 generation = 0;
    u32 returns_seen = 0, return_copy_seen = 0;
    // The action runs inside the faked probe, in the middle of the boundary, so it sees what a
    // capture would see: the count already moved from 6 to 7, both in the live service and in the
    // copy kept for the return.
    standin_action_set("source_cpu_return_probe", [&] {
        generation = g_psx_device_gen;
        returns_seen = live_service().get(kFrameReturns);
        SourceGpuClock copy;
        source_gpu_runtime_copy_return(&copy, nullptr);
        return_copy_seen = psx_le32_get(copy.bytes + 80 + 40);
        // The scheduler's choices so far; the boundary has it work them out again afterwards.
        psx_next_service_cycle = 4242;
        g_psx_cycle_fast_limit = 4242;
    });
    cpu_boundary(&cpu, kPc, 1000);
    // The probe planted 4242 in both scheduler values, so zero here can only have been written
    // after the return probe ran. Without the reset the scheduler would go on using a deadline
    // worked out before the frame return.
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
    EXPECT_EQ(call_names(), (std::vector<std::string>{"source_cpu_return_probe", "source_ram_page_probe",
                                                      "tas_stateio_save", "source_cpu_boundary_probe"}));
    EXPECT_EQ(standin_calls()[0].args, "0x80010104, 1000, 7");
    EXPECT_EQ(standin_calls()[1].args, "7, 1000");
    EXPECT_EQ(standin_calls()[2].args, "7, 1000");
    EXPECT_EQ(returns_seen, 7u);
    EXPECT_EQ(return_copy_seen, 7u);
    const Service after = live_service();
    EXPECT_EQ(after.get(kRequestPending), 0u);
    EXPECT_EQ(after.get64(kServiceCycle), 1000u);
    // The generation was read during the return probe, so exactly one step must follow the
    // captures.
    EXPECT_EQ(g_psx_device_gen, generation + 1);
    // A second boundary has nothing to take.
    standin_calls_reset();
    cpu_boundary(&cpu, kPc + 4, 1000);
    EXPECT_EQ(call_names(), std::vector<std::string>{"source_cpu_boundary_probe"});
    EXPECT_EQ(live_service().get(kFrameReturns), 7u);
}

// A frozen boundary postpones work and does not drop it: the request stays pending and the count
// stays at 2. Each flag is tested alone, so either one is enough to hold everything back.
TEST_F(CpuBoundary, NothingHappensWhileTimeIsFrozenOrARenderPassIsActive)
{
    for (s32 *flag : {&g_psx_guest_time_frozen, &g_psx_render_pass_active}) {
        request_frame(0, 2);
        set_cycle(500);
        standin_calls_reset();
        *flag = 1;
        cpu_boundary(&cpu, kPc, 500);
        *flag = 0;
        EXPECT_TRUE(standin_calls().empty());
        EXPECT_EQ(live_service().get(kFrameReturns), 2u);
        EXPECT_EQ(live_service().get(kRequestPending), 1u);
    }
}

// Each EXPECT_EXIT body runs in a child process, so the exit under test does not end the test
// program. Code 9 is reached only if the boundary returns, and it matches neither expected code.
// In the first case the pending request moves the count from 4 to 5, the declared frame.
TEST_F(CpuBoundary, TerminalFrameEndsTheRunOrStopsIt)
{
    // The declared frame is taken: the streams are flushed and the run ends well.
    EXPECT_EXIT(
        {
            request_frame(0, 4);
            set_cycle(1000);
            g_input_route_terminal_frame = 5;
            std::fputs("pending line", stderr);
            cpu_boundary(&cpu, kPc, 1000);
            std::_Exit(9);
        },
        ExitedWithCode(0), "pending line");
    // Starting from 5, the pending request makes the count 6, past the declared frame 5, so the
    // run stops with code 2 instead of ending well.
    EXPECT_EXIT(
        {
            request_frame(0, 5);
            set_cycle(1000);
            g_input_route_terminal_frame = 5;
            cpu_boundary(&cpu, kPc, 1000);
            std::_Exit(9);
        },
        ExitedWithCode(2),
        "\\[source-gpu-service\\] terminal observer return does not match declared input endpoint at 1000");
    // No return pending: both counts must already be at the declared frame.
    EXPECT_EXIT(
        {
            ASSERT_EQ(source_gpu_runtime_set_frame_returns(3), 1);
            set_cycle(700);
            g_input_route_terminal_frame = 3;
            cpu_boundary(&cpu, kPc, 700);
            std::_Exit(9);
        },
        ExitedWithCode(0), "");
    // With no request pending nothing can raise the count, so 2 against a declared 3 is an
    // endpoint that was missed. The case above has 3 against 3 and exits with 0.
    EXPECT_EXIT(
        {
            ASSERT_EQ(source_gpu_runtime_set_frame_returns(2), 1);
            set_cycle(700);
            g_input_route_terminal_frame = 3;
            cpu_boundary(&cpu, kPc, 700);
            std::_Exit(9);
        },
        ExitedWithCode(2), "\\[source-gpu-service\\] terminal observer missed its source CPU boundary at 700");
}

// The service clock stands at 2000 while the CPU is at 1000. Taking the return would move the
// service back in time, so the boundary must stop the run and not accept it.
TEST_F(CpuBoundary, ReturnDueBelowTheServiceCycleStops)
{
    EXPECT_EXIT(
        {
            request_frame(2000);
            set_cycle(1000);
            cpu_boundary(&cpu, kPc, 1000);
            std::_Exit(9);
        },
        ExitedWithCode(2), "\\[source-gpu-service\\] invalid CPU boundary at 1000");
}

TEST_F(CpuBoundary, DmaHoldChargesACycleAPassUnlessAReadAbsorbIsPending)
{
    g_source_boundary_probe_due = 0; // a boundary capture at every boundary
    set_cycle(100);
    hold_cpu(3);
    // Three held passes move the clock from 100 to 103. Four captures are made, since the pass
    // that finds the CPU released makes one too, and that last one is at 103.
    cpu_boundary(&cpu, kPc, 100);
    EXPECT_EQ(psx_get_cycle_count(), 103u);
    EXPECT_EQ(standin_calls_named("source_cpu_boundary_probe").size(), 4u);
    EXPECT_EQ(standin_calls_named("source_cpu_boundary_probe").back().args, "0x80010104, 103");

    // Two passes are absorbed by the selected register's pending read.
    cpu.load_absorb_which = 7;
    // The first two of the three held passes lower this count from 2 to 0 and leave the clock
    // alone. The third has nothing left to absorb it and is charged, so 103 becomes 104.
    cpu.load_absorb[7] = 2;
    hold_cpu(3);
    cpu_boundary(&cpu, kPc, 103);
    EXPECT_EQ(cpu.load_absorb[7], 0u);
    EXPECT_EQ(psx_get_cycle_count(), 104u);

    // A frame request raised while held is taken on a later pass.
    request_frame(0, 0);
    set_cycle(200);
    hold_cpu(1);
    standin_calls_reset();
    cpu_boundary(&cpu, kPc, 200);
    EXPECT_EQ(live_service().get(kFrameReturns), 1u);
}

// The quick test before every instruction lets each kind of work through (the branch latch and the
// terminal frame: their own tests).
TEST_F(CpuBoundary, EachKindOfWorkPassesTheQuickTest)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<bool()> done;
    };
    // Each case sets up one kind of work and names the effect that proves it was done. The capture
    // is due at 100 and the boundary is called at 100, which pins that equality already counts as
    // due.
    const Case cases[] = {
        {"frame request", [] { request_frame(0, 3); }, [] { return live_service().get(kFrameReturns) == 4u; }},
        {"DMA hold", [] { hold_cpu(1); }, [] { return psx_get_cycle_count() == 101u; }},
        {"boundary capture due", [] { g_source_boundary_probe_due = 100; },
         [] { return standin_calls_named("source_cpu_boundary_probe").size() == 1u; }},
        {"handoff switch",
         [] {
             g_psx_slice_irq_handoff = 1;
             cbt::g_deliverable = 1;
         },
         [] { return !cbt::g_calls.empty(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp and TearDown once around the whole test, not around each case.
        // Running them here keeps one case's work from opening the quick test for the next and
        // hiding a failure.
        TearDown();
        SetUp();
        set_cycle(100);
        c.arrange();
        cpu_boundary(&cpu, kPc, 100);
        EXPECT_TRUE(c.done());
    }
}

// The attention flag is still 0 from SetUp. Each question would lower the pass count, so finding 3
// afterwards proves that none was asked, which the unchanged clock alone would not show.
TEST_F(CpuBoundary, ADmaModelWithNothingToSayIsNotAskedAboutAHold)
{
    set_cycle(100);
    cbt::g_halt_passes = 3; // would hold the CPU if asked
    cpu_boundary(&cpu, kPc, 100);
    EXPECT_EQ(psx_get_cycle_count(), 100u);
    EXPECT_EQ(cbt::g_halt_passes, 3);
}

TEST_F(CpuBoundary, Cop2InstructionPassesADmaHoldAtOnce)
{
    // The top six bits of this word are 0x12, the COP2 opcode. The boundary asks about the hold
    // once, so 3 passes become 2, and then lets the instruction through without charging a cycle.
    put_word(kPc, 0x4A180001u); // COP2 command
    set_cycle(100);
    hold_cpu(3);
    cpu_boundary(&cpu, kPc, 100);
    EXPECT_EQ(psx_get_cycle_count(), 100u);
    EXPECT_EQ(cbt::g_halt_passes, 2);
}

TEST_F(CpuBoundary, OrdinaryHandoffDeliversWithTheSafeResumePcAndNoNesting)
{
    g_psx_slice_irq_handoff = 1;
    cbt::g_deliverable = 1;
    cbt::g_deliver = true;
    // A marker value. During the delivery the resume address must be kPc, and afterwards this
    // value must be back, so the handoff has to save and restore it.
    g_dirty_safe_resume_pc = 0x1234;
    set_cycle(50);
    cpu_boundary(&cpu, kPc, 50);
    // Before and after the inner boundary; the boundary inside the delivery hands off nothing.
    EXPECT_EQ(cbt::g_calls, (std::vector<std::string>{"check", "check"}));
    EXPECT_EQ(cbt::g_resume_seen, kPc);
    EXPECT_EQ(cbt::g_pc_seen, kPc);
    EXPECT_EQ(g_dirty_safe_resume_pc, 0x1234u);
    // One count for each of the two checks. The check wrap calls cpu_boundary itself, so a
    // boundary that handed off again from inside a delivery would add further calls and counts
    // here.
    EXPECT_EQ(g_sd_handoff_taken, 2u);
    EXPECT_EQ(g_sd_handoff_first_pc, kPc);

    // Off switch, precise mode, or nothing deliverable: no handoff.
    cbt::g_calls.clear();
    // Put back by hand two lines below, because this fixture's own TearDown does not touch the
    // precise mode. The three cases each change one condition and leave the others favourable to a
    // handoff.
    g_precise_mode = 1;
    cpu_boundary(&cpu, kPc, 50);
    g_precise_mode = 0;
    cbt::g_deliverable = 0;
    cpu_boundary(&cpu, kPc, 50);
    cbt::g_deliverable = 1;
    g_psx_slice_irq_handoff = 0;
    cpu_boundary(&cpu, kPc, 50);
    EXPECT_TRUE(cbt::g_calls.empty());

    // Nothing delivered: not counted.
    g_psx_slice_irq_handoff = 1;
    cbt::g_deliver = false;
    cpu_boundary(&cpu, kPc + 4, 50);
    EXPECT_EQ(g_sd_handoff_taken, 2u);
    g_dirty_safe_resume_pc = 0;
}

// The immediate is cut to 16 bits so that a negative offset does not spill into the register
// fields: (u32)-3 becomes 0xFFFD.
u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
u32 r_type(u32 rs, u32 rt, u32 rd, u32 funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }

// The pc passed in is the delay slot's address, not the branch's. Conditional targets are that pc
// plus four times the signed offset, so 0x80010008 with -3 gives 0x8000FFFC. Jumps take their top
// four bits from pc - 4, which is why the slot at 0x90000000 yields a target beginning with 8.
TEST_F(CpuBoundary, DelaySlotBranchOutcomes)
{
    struct Case {
        const char *name;
        u32 pc;
        u32 b;
        s32 rs_value, rt_value;
        // Zero means that the outcome cannot be told, and then target and taken are not compared.
        // JALR with rd equal to rs is such a case: the link has already overwritten the register
        // that held the target by the time the slot is reached.
        int decided;
        u32 target;
        int taken;
    };
    const u32 back = 0x8000FFFCu; // pc + 4 * -3 from 0x80010008
    const Case cases[] = {
        {"J", 0x80010008, 0x08000000u | (0x00123450u >> 2), 0, 0, 1, 0x80123450u, 1},
        {"JAL top bits of pc-4", 0x90000000, 0x0C000000u | (0x00123450u >> 2), 0, 0, 1, 0x80123450u, 1},
        {"JR", 0x80010008, r_type(5, 0, 0, 0x08), 0x7F00, 0, 1, 0x7F00, 1},
        {"JALR", 0x80010008, r_type(5, 0, 31, 0x09), 0x7F00, 0, 1, 0x7F00, 1},
        {"JALR rd = rs", 0x80010008, r_type(5, 0, 5, 0x09), 0x7F00, 0, 0, 0, 0},
        {"BEQ equal", 0x80010008, i_type(0x04, 5, 6, (u32)-3), 7, 7, 1, back, 1},
        {"BEQ differ", 0x80010008, i_type(0x04, 5, 6, (u32)-3), 7, 8, 1, back, 0},
        {"BNE differ", 0x80010008, i_type(0x05, 5, 6, 2), 7, 8, 1, 0x80010010u, 1},
        {"BLEZ negative", 0x80010008, i_type(0x06, 5, 0, 2), -1, 0, 1, 0x80010010u, 1},
        {"BLEZ zero", 0x80010008, i_type(0x06, 5, 0, 2), 0, 0, 1, 0x80010010u, 1},
        {"BGTZ sign bit", 0x80010008, i_type(0x07, 5, 0, 2), (s32)0x80000000u, 0, 1, 0x80010010u, 0},
        {"BGTZ positive", 0x80010008, i_type(0x07, 5, 0, 2), 1, 0, 1, 0x80010010u, 1},
        {"BGEZ zero", 0x80010008, i_type(0x01, 5, 1, 2), 0, 0, 1, 0x80010010u, 1},
        {"BGEZAL negative", 0x80010008, i_type(0x01, 5, 17, 2), -5, 0, 1, 0x80010010u, 0},
        {"BLTZAL negative", 0x80010008, i_type(0x01, 5, 16, 2), -5, 0, 1, 0x80010010u, 1},
        {"BLTZAL zero", 0x80010008, i_type(0x01, 5, 16, 2), 0, 0, 1, 0x80010010u, 0},
        {"BLTZ interpreted", 0x80010008, i_type(0x01, 5, 0, 2), -5, 0, 1, 0x80010010u, 1},
        {"BC2F", 0x80010008, i_type(0x12, 8, 0, 2), 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Registers 5 and 6 match the rs and rt fields used in the table. The values are signed,
        // so 0x80000000 is negative and BGTZ must not take it.
        cpu.gpr[5] = (u32)c.rs_value;
        cpu.gpr[6] = (u32)c.rt_value;
        u32 target = 0;
        int taken = -1;
        const int decided = cpu_boundary_branch_outcome(&cpu, c.pc, c.b, &target, &taken);
        EXPECT_EQ(decided, c.decided) << c.name;
        if (!decided) continue;
        EXPECT_EQ(target, c.target) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

// A latched outcome overrides the one worked out from the registers. Register 5 holds 1
// throughout, for which BLTZ is not taken, so a taken answer can come only from the latch.
TEST_F(CpuBoundary, BltzLatchDecidesItsBranchOnceAndLivesOneBoundary)
{
    const u32 bltz = i_type(0x01, 5, 0, 2);
    cpu.gpr[5] = 1; // not negative: the interpreter's answer is "not taken"
    u32 target = 0;
    int taken = -1;
    // The latch is keyed by the branch's own address, while the outcome is asked for with the
    // delay slot's address four bytes later. The value 5 comes back as 1, so any nonzero value
    // given here counts as taken.
    EXPECT_EQ(source_gpu_runtime_latch_bltz(kPc - 4, 5), 1);
    ASSERT_EQ(cpu_boundary_branch_outcome(&cpu, kPc, bltz, &target, &taken), 1);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(cpu_boundary_branch_outcome(&cpu, kPc, bltz, &target, &taken), 1);
    EXPECT_EQ(taken, 0) << "the latch is consumed";

    // A latch for another branch is not used.
    EXPECT_EQ(source_gpu_runtime_latch_bltz(kPc, 1), 1);
    // The latch was set for a branch at kPc, but this question is about the one at kPc - 4, so the
    // answer falls back to the register.
    ASSERT_EQ(cpu_boundary_branch_outcome(&cpu, kPc, bltz, &target, &taken), 1);
    EXPECT_EQ(taken, 0);

    // Discarded at the end of the next boundary.
    EXPECT_EQ(source_gpu_runtime_latch_bltz(kPc - 4, 1), 1);
    set_cycle(10);
    // The boundary is at an unrelated address, and it still drops the latch. A latch that lived
    // longer could decide a later run of the same branch.
    cpu_boundary(&cpu, kPc + 8, 10);
    ASSERT_EQ(cpu_boundary_branch_outcome(&cpu, kPc, bltz, &target, &taken), 1);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(source_gpu_runtime_latch_bltz(kPc - 4, 0), 0);
}

TEST_F(CpuBoundary, BranchRegisterRoles)
{
    struct Case {
        u32 word;
        u32 roles;
    };
    // The expected values are bit sums: 1 for rs, 2 for rt, 4 for rd and 8 for the implied link
    // register. BLTZAL gives 1 + 8 = 9 and SLLV gives 1 + 2 + 4 = 7. A load reports only its base
    // register, so 0x23 gives 1, while the store 0x2B gives 3 because it reads rt as well.
    const Case cases[] = {
        {i_type(0x01, 5, 0, 0), 1},  {i_type(0x01, 5, 16, 0), 9}, {i_type(0x01, 5, 17, 0), 9},
        {0x0C000000u, 8},            {0x08000000u, 0},            {i_type(0x04, 1, 2, 0), 3},
        {i_type(0x07, 1, 0, 0), 1},  {i_type(0x0F, 0, 2, 0), 2},  {i_type(0x2B, 1, 2, 0), 3},
        {i_type(0x2E, 1, 2, 0), 3},  {i_type(0x23, 1, 2, 0), 1},  {r_type(1, 0, 0, 0x08), 5},
        {r_type(1, 0, 31, 0x09), 5}, {r_type(0, 2, 3, 0x00), 6},  {r_type(1, 2, 3, 0x04), 7},
        {r_type(0, 0, 3, 0x10), 4},  {r_type(1, 0, 0, 0x13), 1},  {r_type(1, 2, 0, 0x1A), 3},
        {r_type(1, 2, 3, 0x21), 7},  {r_type(1, 2, 3, 0x2B), 7},  {r_type(1, 2, 3, 0x0C), 0},
        {i_type(0x12, 8, 0, 0), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(cpu_boundary_branch_roles(c.word), c.roles) << std::hex << c.word;
}

TEST_F(CpuBoundary, DelivereredDelaySlotHandoffStepsTheBranchInTheLoadDelayModel)
{
    g_source_boundary_probe_due = 0; // a boundary capture at every boundary
    g_psx_slice_irq_handoff = 1;
    g_psx_slice_slot_take = 1;
    cbt::g_deliverable = 1;
    cbt::g_deliver = true;
    // BEQ on registers 5 and 6, which are equal, with offset 4. It sits at kPc - 4, so the target
    // is kPc + 16 and the branch is taken. The word put at kPc is the delay slot instruction that
    // the handoff must pass on.
    const u32 beq = i_type(0x04, 5, 6, 4);
    put_word(kPc - 4, beq);
    put_word(kPc, 0x24020001u);
    cpu.gpr[5] = cpu.gpr[6] = 9;
    // Registers 5 and 6 are read by the branch, so stepping it must clear their absorb counts.
    // Register 9 is not read by it, but it has a load pending, which the same step must settle.
    cpu.load_absorb[5] = 4;
    cpu.load_absorb[6] = 4;
    cpu.load_absorb[9] = 4;
    cpu.load_absorb_which = 32;
    cpu.load_pending_reg = 9;
    cpu.load_pending_cycles = 0x1203;
    // A marker, so that the zero expected at the end shows that the handoff itself wrote the
    // field. The faked delivery does not touch pc.
    cpu.pc = 0x5555;
    set_cycle(300);
    compiled_irq_handoff(&cpu, kPc);
    EXPECT_EQ(cbt::g_calls, std::vector<std::string>{"slot"});
    EXPECT_EQ(cbt::g_slot_args[0], kPc);
    EXPECT_EQ(cbt::g_slot_args[1], kPc + 16);
    EXPECT_EQ(cbt::g_slot_args[2], 1u);
    EXPECT_EQ(cbt::g_slot_args[3], 0x24020001u);
    EXPECT_EQ(g_sd_handoff_slot_taken, 1u);
    // The branch's own boundary ran at pc - 4, then its cycle was charged.
    ASSERT_FALSE(standin_calls_named("source_cpu_boundary_probe").empty());
    EXPECT_EQ(standin_calls_named("source_cpu_boundary_probe")[0].args, "0x80010100, 300");
    EXPECT_EQ(psx_get_cycle_count(), 301u);
    EXPECT_EQ(cpu.load_absorb[5], 0u);
    EXPECT_EQ(cpu.load_absorb[6], 0u);
    EXPECT_EQ(cpu.load_absorb[9], 3u);
    EXPECT_EQ(cpu.load_fudge, 9u);
    // The selector is the old 32 combined bit by bit with register 9, which makes 41, not a plain
    // 9.
    EXPECT_EQ(cpu.load_absorb_which, 32u | 9u);
    EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
    EXPECT_EQ(cpu.pc, 0u);

    // A pending read absorbs the branch's cycle instead.
    cpu.load_absorb_which = 7;
    // With register 7 selected and two cycles to absorb, the branch's cycle lowers this to 1 and
    // the clock stays at 301.
    cpu.load_absorb[7] = 2;
    cpu.load_pending_reg = PSX_LOAD_REG_NONE;
    compiled_irq_handoff(&cpu, kPc);
    EXPECT_EQ(psx_get_cycle_count(), 301u);
    EXPECT_EQ(cpu.load_absorb[7], 1u);
}

// The interrupt is deliverable and the fakes would deliver it, so only the slot switch or the
// undecided branch holds it back. Skipping matters because a delivery in a delay slot needs to
// know where the branch goes, and a guess would resume at the wrong place.
TEST_F(CpuBoundary, UndecidedDelaySlotHandoffsAreCountedAndDeliverNothing)
{
    g_psx_slice_irq_handoff = 1;
    cbt::g_deliverable = 1;
    cbt::g_deliver = true;
    put_word(kPc - 4, r_type(5, 0, 5, 0x09));
    compiled_irq_handoff(&cpu, kPc); // slot take off
    g_psx_slice_slot_take = 1;
    compiled_irq_handoff(&cpu, kPc); // JALR linking into its target
    put_word(kPc - 4, i_type(0x12, 8, 0, 2));
    compiled_irq_handoff(&cpu, kPc); // coprocessor branch
    EXPECT_EQ(g_sd_handoff_slot_skipped, 3u);
    EXPECT_TRUE(cbt::g_calls.empty());
    EXPECT_EQ(g_sd_handoff_slot_taken, 0u);
}

TEST_F(CpuBoundary, ESurveyReportsItsFiveLinesAtExit)
{
    // The environment variable is set inside the child, so it does not leak into other tests. The
    // child ends with std::exit because _Exit would skip the exit handlers. The size line is
    // matched by digits only, since sizes depend on the build.
    EXPECT_EXIT(
        {
            setenv("PSX_E_SURVEY", "1", 1);
            // What the service holds when the counts are taken: three words queued of which two are
            // nonzero at each return, a budget left only at the second.
            standin_action_set("source_cpu_return_probe", [] {
                source_gpu::CommandState &c = source_gpu::g_service.command;
                c.queue[0] = 0;
                c.queue[1] = 0xE1000005u;
                c.queue[2] = 7;
                c.queued = 3;
                c.budget = source_gpu::g_service.clock.frame_returns == 2 ? 5 : 0;
            });
            for (u32 frame = 0; frame < 2; ++frame) {
                // The two rounds start from 0 and 1 and are seen by the probe as 1 and 2, so the
                // budget is nonzero once. Two nonzero words out of three at each return add up to
                // 4 of 6.
                request_frame(0, frame);
                set_cycle(1000 + frame);
                cpu_boundary(&cpu, kPc, 1000 + frame);
            }
            std::exit(0);
        },
        ExitedWithCode(0),
        "\\[e-survey\\] boundaries=2 queue_nonzero=2 words_nonzero=4 words_total=6 budget_nonzero=1\n"
        "\\[e-survey\\] source-dma live: upload=0 ll=0 spu=0 \\(of 2 boundaries\\)\n"
        "\\[e-survey\\] IRQ_TIMING transient: source_irq_slot_nonzero=0 s_defer_switch_nonzero=0 \\(of 2\\)\n"
        "\\[e-survey\\] source-sio fsm live: pad_ack=0 memcard=0 \\(of 2 boundaries\\)\n"
        "\\[e-survey\\] source-sio sizes: pads=[0-9]+ memcard=[0-9]+ fsm_pace=[0-9]+ unemitted_scalars=[0-9]+ "
        "mc_slots=[0-9]+\n");
}

} // namespace
} // namespace sgt
