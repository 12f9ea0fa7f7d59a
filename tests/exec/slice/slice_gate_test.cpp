// The slice gate: its switches, the default-timing bound against the next event, the bound models
// of the reference timing mode worked out on hand-built blocks, and the deliverability test it
// shares with the interpreter.
#include <string>
#include <vector>

#include "slice_machine.h"

namespace {

using namespace mips;
using slice_test::Machine;

constexpr u32 kBlock = 0x80010000u;
// The address lies outside the words that place() writes, so a cpu.pc equal to it shows that a
// precise run got through the JR RA and left the block.
constexpr u32 kReturn = 0x80020000u;
// Bit 30 of the status register is CU2, which makes coprocessor 2 (the GTE) usable. SetUp leaves
// it clear, and the GTE read cases add it to 0x401.
constexpr u32 kSrCu2 = 1u << 30;

// Drives psx_slice_block_impl() directly. gate() sets the distance to the next event through
// g_steer and returns the gate's answer: 0 leaves the block to native code with nothing executed,
// 1 means the interpreter has already run it. The g_slice_probe_* words then show the bound and
// deadline that were compared.
class Gate : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        // This has to follow Machine::SetUp(), which assigns a fresh SliceSteer. Without the flag,
        // cycles_to_next_event is forwarded and the deadline given to gate() has no effect.
        g_steer.steer_event = true;
        cpu.gpr[ra] = kReturn;
        cpu.cop0[PSX_COP0_SR] = 0x401; // interrupts enabled, IM2 set
    }
    // A block of `body` followed by JR RA / NOP, so that a precise run of it ends at kReturn.
    void place(const std::vector<u32> &body, u32 at = kBlock)
    {
        std::vector<u32> words = body;
        words.push_back(jr(ra));
        words.push_back(nop());
        interp_test::poke_words(at, words);
    }
    // `count` is the number of body instructions and leaves out the JR RA / NOP that place()
    // appends. `deadline` is in cycles from now, not an absolute cycle.
    int gate(u32 count, u32 deadline, int force = 0, u32 pc = kBlock)
    {
        g_steer.event = deadline;
        return psx_slice_block_impl(&cpu, pc, count, force);
    }
};

// Each instruction adds 1 to v0, so v0 doubles as a count of the body instructions that the
// interpreter executed.
std::vector<u32> ten_alu_instructions()
{
    std::vector<u32> body;
    for (u32 i = 0; i < 10; ++i)
        body.push_back(addiu(v0, v0, 1));
    return body;
}

TEST_F(Gate, MarginSwitchAddsPositiveDecimalCyclesOnly)
{
    struct Case {
        const char *value; // null: unset
        u32 bound;
    };
    // The expected bound is the count of 10 plus the margin, so "12" gives 22. Negative, empty and
    // non-numeric text adds nothing.
    const Case cases[] = {{nullptr, 10}, {"", 10}, {"-5", 10}, {"12", 22}, {"0", 10}, {"abc", 10}};
    place(ten_alu_instructions());
    for (const Case &c : cases) {
        // The reset drops what the previous case left behind, and gate_on() below reads the
        // environment again, so the variable has to change between the two.
        psx_precise_slice_reset();
        if (c.value)
            setenv("PSX_PRECISE_MARGIN", c.value, 1);
        else
            unsetenv("PSX_PRECISE_MARGIN");
        gate_on();
        // The deadline of 1000 is far above the largest bound, 22, so each case stays native and
        // differs only in the probe words.
        EXPECT_EQ(gate(10, 1000), 0) << (c.value ? c.value : "unset");
        EXPECT_EQ(g_slice_probe_bound, c.bound) << (c.value ? c.value : "unset");
        EXPECT_EQ(g_slice_probe_deadline, 1000u);
        EXPECT_EQ(g_slice_probe_pc, kBlock);
    }
}

TEST_F(Gate, BlockThatCanReachTheNextEventRunsPrecisely)
{
    place(ten_alu_instructions());
    gate_on();
    EXPECT_EQ(gate(10, 11), 0) << "bound 10 < deadline 11: native";
    EXPECT_EQ(g_slice_fired, 0u);
    EXPECT_EQ(cpu.gpr[v0], 0u) << "the gate ran nothing";

    // The run does not stop after `count` instructions: it goes on through JR RA and its delay
    // slot until it reaches a dispatchable PC, which is why cpu.pc ends at kReturn.
    EXPECT_EQ(gate(10, 10), 1) << "bound 10 >= deadline 10: precise";
    EXPECT_EQ(g_slice_fired, 1u);
    EXPECT_EQ(cpu.gpr[v0], 10u) << "the block ran in the interpreter";
    EXPECT_EQ(cpu.pc, kReturn) << "compiled code resumes where the run left";
    EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_DISPATCHABLE));
    EXPECT_EQ(g_slice_entry_deliverable, 0);
}

TEST_F(Gate, DeliverableInterruptMakesEvenASmallBlockPrecise)
{
    place(ten_alu_instructions());
    gate_on();
    u32 seen_epc = 0;
    // The exception vector poked by Machine::SetUp() jumps to this address. The handler records
    // EPC and clears i_stat, so the interrupt is not taken again.
    testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *c) {
        seen_epc = c->cop0[PSX_COP0_EPC];
        i_stat = 0;
    };
    i_stat = i_mask = 1;
    // With the same numbers, 10 against 11, the previous test stays native, so the pending
    // interrupt alone turns the answer to 1.
    EXPECT_EQ(gate(10, 11), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1);
    EXPECT_EQ(seen_epc, kBlock) << "delivered before the block's first instruction";
    EXPECT_EQ(g_slice_irq_taken, 1u);
}

TEST_F(Gate, SwitchesAndRefusals)
{
    place(ten_alu_instructions());
    // A deadline of 0 is reached by any bound, so the 0 returned here can only come from the
    // switch being off.
    EXPECT_EQ(gate(10, 0), 0) << "gate off";

    setenv("PSX_PRECISE_SLICE", "1junk", 1);
    // The initialiser is called directly because gate_on() would overwrite the variable with "1".
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, 1) << "the first character decides";
    setenv("PSX_PRECISE_SLICE", "0", 1);
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, 0);

    gate_on();
    g_precise_mode = 1;
    EXPECT_EQ(gate(10, 0), 0) << "refused while a precise run is in progress";
    g_precise_mode = 0;

    // The start value of -1 tells a handler that never ran apart from a gate that refused with 0.
    int inside = -1;
    testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *c) {
        inside = psx_slice_block_impl(c, kBlock, 10, 1);
        i_stat = 0;
    };
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kBlock);
    EXPECT_EQ(inside, 0) << "refused while an exception is active, even forced";

    // The handler has cleared i_stat and the bound 10 is below 1000, so `force` is the one reason
    // left for a precise run. The same holds for PSX_PRECISE_ALWAYS below.
    EXPECT_EQ(gate(10, 1000, 1), 1) << "force";
    psx_precise_slice_reset();
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    gate_on();
    EXPECT_EQ(gate(10, 1000), 1) << "PSX_PRECISE_ALWAYS";
}

TEST_F(Gate, MarginOverflowRunsPreciselyWithTheWidestBound)
{
    place(ten_alu_instructions());
    setenv("PSX_PRECISE_MARGIN", "4294967295", 1);
    gate_on();
    // A wrapping sum would give 1 + 4294967295 = 0 and keep the block native. The bound saturates
    // at 0xFFFFFFFF instead, which is also the one value that can reach this deadline.
    EXPECT_EQ(gate(1, 0xFFFFFFFFu), 1);
    EXPECT_EQ(g_slice_probe_bound, 0xFFFFFFFFu);
}

TEST_F(Gate, BoundModelSwitchTakesExactNamesOnly)
{
    struct Case {
        const char *value;
        int model;
    };
    // A trailing space or capital letters make the name unknown, and an unknown name selects model
    // 0, just as an unset variable does.
    const Case cases[] = {{nullptr, 0}, {"icache", 2}, {"icache ", 0}, {"none", 3},
                          {"nosteal", 1}, {"NONE", 0}, {"", 0}};
    for (const Case &c : cases) {
        psx_precise_slice_reset();
        if (c.value)
            setenv("PSX_SLICE_BOUND", c.value, 1);
        else
            unsetenv("PSX_SLICE_BOUND");
        // No gate_on() is needed here: after a reset, the query itself takes the model from the
        // environment.
        EXPECT_EQ(psx_slice_bound_model(), c.model) << '"' << (c.value ? c.value : "unset") << '"';
    }
}

TEST_F(Gate, ReferenceSwitchesForTheGpuRuntime)
{
    struct Case {
        const char *deadline, *handoff, *slot;
        int want_handoff, want_slot;
    };
    // "phase" turns the handoff on unless PSX_SLICE_IRQ_HANDOFF says otherwise, as the "0" in the
    // third case does. "1x" counts as on, "phases" does not match, and a slot value of "2" leaves
    // that switch off.
    const Case cases[] = {{nullptr, nullptr, nullptr, 0, 0}, {"phase", nullptr, "1", 1, 1},
                          {"phase", "0", "2", 0, 0},       {"phases", nullptr, nullptr, 0, 0},
                          {nullptr, "1x", nullptr, 1, 0}};
    for (const Case &c : cases) {
        psx_precise_slice_reset();
        // Cases set only the variables they name, so values from the case before must be removed
        // first.
        slice_test::clear_switches();
        if (c.deadline)
            setenv("PSX_SLICE_GPU_DEADLINE", c.deadline, 1);
        if (c.handoff)
            setenv("PSX_SLICE_IRQ_HANDOFF", c.handoff, 1);
        if (c.slot)
            setenv("PSX_SLICE_SLOT_TAKE", c.slot, 1);
        // Called for its side effect of loading the switches; the model it returns is not looked
        // at.
        psx_slice_bound_model();
        EXPECT_EQ(g_psx_slice_irq_handoff, c.want_handoff);
        EXPECT_EQ(g_psx_slice_slot_take, c.want_slot);
    }
}

// ---- Reference timing: the bound models on hand-built blocks ----

// LW (a load), MULT (37), RTPS (GTE latency 14), ADDU: count 4.
const std::vector<u32> kCostBlock = {lw(t0, 0x100, zero), mult(t1, t2), cop2_cmd(0x0180001), addu(v0, v0, v1)};

// Repeats the gate set-up with the reference timing on, where the bound is an estimate of cycles
// by instruction kind instead of the plain instruction count.
class ReferenceGate : public Gate {
protected:
    void SetUp() override
    {
        Gate::SetUp();
        // Machine::SetUp() clears this flag, so it can be set only after Gate::SetUp() has run.
        g_source_gpu_runtime_on = 1;
        place(kCostBlock);
        g_psx_icache_active = 0;
    }
    void TearDown() override
    {
        g_source_gpu_runtime_on = 0;
        Gate::TearDown();
    }
    // Selects a bound model by name, or the default with null, and turns the gate on again. Other
    // switches, such as the margin, stay in the environment, so a test that sets one must unset it
    // before the next model.
    void model(const char *name)
    {
        psx_precise_slice_reset();
        if (name)
            setenv("PSX_SLICE_BOUND", name, 1);
        else
            unsetenv("PSX_SLICE_BOUND");
        gate_on();
    }
};

TEST_F(ReferenceGate, CostTermsOfTheBoundModels)
{
    struct Case {
        const char *what;
        const char *model;
        // Also chooses the estimate in models 0 and 1: the fine one is used once the coarse one
        // reaches the deadline. With "nosteal", 512 >= 400 leads to the fine 123, which is below
        // 400, so the block still stays native.
        u32 deadline;
        int transfer_active;
        // 0 means the I-cache is off, 1 that its tags are consulted, and -1 that its state is
        // unknown, when each of the four instructions is charged a miss of 7.
        s32 icache_state;
        u32 bound;
    };
    const Case cases[] = {
        // Model 0: coarse = 4 x 328 = 1312; when that reaches the deadline the fine estimate is
        // 8 x 4 + 240 (LW) + 37 (MULT) + 14 (RTPS) = 323.
        {"default coarse", nullptr, 100000, 0, 0, 1312},
        {"default fine", nullptr, 1000, 0, 0, 323},
        // Model 1 while quiet: 4 x 128 = 512, fine 32 + 40 + 37 + 14 = 123; busy: as model 0.
        {"nosteal quiet coarse", "nosteal", 100000, 0, 0, 512},
        {"nosteal quiet fine", "nosteal", 400, 0, 0, 123},
        {"nosteal busy", "nosteal", 100000, 1, 0, 1312},
        // Model 2: 4 + 40 + 37 + 14 = 95 plus I-cache misses: disabled 0, one missed line 7,
        // state unknown 7 x 4 = 28; busy loads cost 240.
        {"icache disabled", "icache", 100000, 0, 0, 95},
        {"icache one missed line", "icache", 100000, 0, 1, 102},
        {"icache state unknown", "icache", 100000, 0, -1, 123},
        {"icache busy", "icache", 100000, 1, 1, 302},
        // Model 3: the margin alone.
        {"none", "none", 100000, 0, 0, 0},
    };
    for (const Case &c : cases) {
        model(c.model);
        g_steer.transfer_active = c.transfer_active;
        g_psx_icache_active = c.icache_state;
        for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i)
            g_psx_icache_tv[i] = 1; // no valid tag
        EXPECT_EQ(gate(4, c.deadline), 0) << c.what;
        EXPECT_EQ(g_slice_probe_bound, c.bound) << c.what;
    }
}

TEST_F(ReferenceGate, IcacheModelCountsHitsAndItsEstimates)
{
    model("icache");
    g_psx_icache_active = 1;
    for (u32 i = 0; i < PSX_ICACHE_WORDS; ++i)
        g_psx_icache_tv[i] = 1;
    // A tag entry holds the full address of its word. Filling just the entry of the block's first
    // word is enough for the whole line to count as a hit, so no miss is added to 95.
    g_psx_icache_tv[(kBlock >> 2) & (PSX_ICACHE_WORDS - 1)] = kBlock;
    EXPECT_EQ(gate(4, 100000), 0);
    EXPECT_EQ(g_slice_probe_bound, 95u) << "the block's one line hits";
    // Starting mid-line, the block touches two lines: the start's and the next line start's.
    interp_test::poke_words(kBlock + 8, kCostBlock);
    // The four instructions lie at +8, +12, +16 and +20, across the line boundary at +16. The tag
    // set for kBlock does not help, because the first line is looked up by the word at +8, so both
    // lines cost 7.
    EXPECT_EQ(gate(4, 100000, 0, kBlock + 8), 0);
    EXPECT_EQ(g_slice_probe_bound, 95u + 7u + 7u);
    // Two gate calls since the reset in model() give a count of two.
    EXPECT_EQ(g_source_cpu_facts_uncached, 2u);
}

TEST_F(ReferenceGate, StallsMarginAndTheGpuDeadline)
{
    model(nullptr);
    const u64 now = psx_get_cycle_count();
    // The two waits add up, 50 + 20 = 70, instead of the longer one covering the shorter.
    cpu.gte_ready_cycle = now + 50;
    cpu.muldiv_ready_cycle = now + 20;
    EXPECT_EQ(gate(4, 100000), 0);
    EXPECT_EQ(g_slice_probe_bound, 1312u + 70u);
    // Left in place, these stalls would also raise the bounds expected below.
    cpu.gte_ready_cycle = cpu.muldiv_ready_cycle = 0;

    psx_precise_slice_reset();
    setenv("PSX_PRECISE_MARGIN", "12", 1);
    gate_on();
    EXPECT_EQ(gate(4, 100000), 0);
    EXPECT_EQ(g_slice_probe_bound, 1324u);
    unsetenv("PSX_PRECISE_MARGIN");

    model(nullptr);
    g_steer.gpu_event = 5000;
    g_steer.gpu_slice_deadline = 700;
    // The event steered by gate() is 100000 cycles away, so the 5000 seen in the probe can only
    // come from the GPU runtime.
    EXPECT_EQ(gate(4, 100000), 0);
    EXPECT_EQ(g_slice_probe_deadline, 5000u) << "the runtime's next event";
    psx_precise_slice_reset();
    setenv("PSX_SLICE_GPU_DEADLINE", "phase", 1);
    gate_on();
    EXPECT_EQ(gate(4, 100000), 0);
    EXPECT_EQ(g_slice_probe_deadline, 700u) << "its slice deadline with \"phase\"";
    EXPECT_EQ(g_slice_probe_bound, 323u) << "coarse 1312 >= 700: the fine estimate";
}

TEST_F(ReferenceGate, BlocksOutsideTheFirstTwoMiBOrForcedUseTheCount)
{
    model(nullptr);
    // This is the first address past 2 MiB of RAM. The cost model is not applied there, and the
    // bound is the count of 4 instead of 1312.
    EXPECT_EQ(gate(4, 100000, 0, 0x80200000u), 0);
    EXPECT_EQ(g_slice_probe_bound, 4u);
    EXPECT_EQ(gate(4, 100000, 1), 1);
    EXPECT_EQ(g_slice_probe_bound, 4u);
}

TEST_F(ReferenceGate, HaltedCpuLargeBlocksAndGteReadsNeedPrecision)
{
    model(nullptr);
    g_steer.cpu_halted = 1;
    // The coarse bound 1312 is far below the deadline, so the halt alone makes the gate answer 1.
    EXPECT_EQ(gate(4, 100000), 1) << "DMA-halted";
    g_steer.cpu_halted = 0;

    // Large: more than 0x80000 instructions, or reaching past 2 MiB.
    EXPECT_EQ(gate(0x80001, 100000), 1) << "large and coarse >= deadline";
    // 0x80001 x 328 would still fit in 32 bits, but the gate reports the widest bound for a block
    // this large, not an estimate.
    EXPECT_EQ(g_slice_probe_bound, 0xFFFFFFFFu);
    cpu.cop0[PSX_COP0_SR] |= kSrCu2;
    // Only two words are left before 0x80200000, so a count of 4 runs over the end. The bound does
    // not reach the deadline, which leaves CU2 to decide.
    EXPECT_EQ(gate(4, 100000, 0, 0x801FFFF8u), 1) << "reaches past 2 MiB with CU2";
    cpu.cop0[PSX_COP0_SR] &= ~kSrCu2;
    EXPECT_EQ(gate(4, 100000, 0, 0x801FFFF8u), 0) << "the same without CU2";

    struct Case {
        const char *model;
        u32 read;
        u32 sr;
        int want;
    };
    // A block needs precision when it holds MFC2 or CFC2 with a target other than register zero
    // while CU2 is set. MTC2 does not count, and the rule holds under "none" too, whose bound is
    // 0.
    const Case cases[] = {
        {nullptr, mfc2(t0, 0), kSrCu2, 1},   {nullptr, cfc2(t0, 31), kSrCu2, 1},  {nullptr, mfc2(zero, 0), kSrCu2, 0},
        {nullptr, mfc2(t0, 0), 0, 0},        {"nosteal", mfc2(t0, 0), kSrCu2, 1}, {"icache", mfc2(t0, 0), kSrCu2, 1},
        {"none", mfc2(t0, 0), kSrCu2, 1},    {"none", mfc2(t0, 0), 0, 0},         {nullptr, mtc2(t0, 0), kSrCu2, 0},
    };
    for (const Case &c : cases) {
        model(c.model);
        // The read is the second instruction, so the gate has to look beyond the start of the
        // block to find it.
        place({addiu(v0, v0, 1), c.read});
        // The register is written whole, so a CU2 bit from the case before cannot carry over.
        cpu.cop0[PSX_COP0_SR] = 0x401 | c.sr;
        EXPECT_EQ(gate(2, 100000), c.want) << (c.model ? c.model : "default") << " " << std::hex << c.read;
    }
}

// ---- Deliverability ----

TEST_F(Gate, DeliverabilityRules)
{
    struct Case {
        const char *what;
        u32 istat, imask, sr, cause;
        int want;
    };
    // Hardware interrupts need i_stat & i_mask, IEc (bit 0) and IM2 (bit 10). Software ones pair a
    // Cause bit with the same mask bit of SR: Cause 0x100 matches in 0x101, but 0x201 enables only
    // bit 9, so 0x100 & 0x200 = 0.
    const Case cases[] = {
        {"nothing pending", 0, 1, 0x401, 0, 0},
        {"masked off", 1, 2, 0x401, 0, 0},
        {"IEc clear", 1, 1, 0x400, 0, 0},
        {"IM2 clear", 1, 1, 0x001, 0, 0},
        {"enabled", 1, 1, 0x401, 0, 1},
        {"software interrupt without IM2", 0, 0, 0x101, 0x100, 1},
        {"software interrupt masked", 0, 0, 0x201, 0x100, 0},
    };
    for (const Case &c : cases) {
        i_stat = c.istat;
        i_mask = c.imask;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        cpu.cop0[PSX_COP0_CAUSE] = c.cause;
        EXPECT_EQ(precise_irq_deliverable(&cpu), c.want) << c.what;
    }
}

TEST_F(Gate, DeliverabilityCommitsPendingChargesFirst)
{
    const u64 before = psx_cycle_count;
    g_psx_cyc_batch = 5;
    // The answer is ignored. Nothing is pending here, yet the five batched cycles still move into
    // psx_cycle_count.
    precise_irq_deliverable(&cpu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, before + 5);
}

TEST_F(Gate, RefusalsByCooldownCountOnlyOutsidePreciseRuns)
{
    testsupport::scripted_guest().code[slice_test::kVectorHandler] = [&](CPUState *c) {
        const u32 sr = c->cop0[PSX_COP0_SR];
        // Exception entry clears IEc, which would be a reason of its own to refuse. With 0x401 and
        // i_stat still set, the active exception is what remains.
        c->cop0[PSX_COP0_SR] = 0x401; // the handler re-enables interrupts
        // A PC used nowhere else in the test, so that the recorded first refusal can be
        // recognised.
        c->pc = 0x80050200;
        EXPECT_EQ(precise_irq_deliverable(c), 0) << "an exception is active";
        // The handler's change to SR is undone so that the exception exit works on the value that
        // entry left.
        c->cop0[PSX_COP0_SR] = sr;
        c->pc = 0;
    };
    i_stat = i_mask = 1;
    psx_check_interrupts_at(&cpu, kBlock);
    EXPECT_EQ(g_sd_nd_in_exception, 1u);
    EXPECT_EQ(g_sd_nd_first_inexc_pc, 0x80050200u);
    ASSERT_TRUE(psx_interrupt_cooldown_active()) << "the exit starts a cooldown";
    i_stat = 1;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.pc = 0x80012340;
    // The same refusal is asked for first inside a precise run and then outside it, so the counter
    // must go 0, then 2 after two more calls.
    g_precise_mode = 1;
    EXPECT_EQ(precise_irq_deliverable(&cpu), 0);
    EXPECT_EQ(g_sd_nd_cooldown, 0u) << "not counted inside a precise run";
    g_precise_mode = 0;
    EXPECT_EQ(precise_irq_deliverable(&cpu), 0);
    EXPECT_EQ(precise_irq_deliverable(&cpu), 0);
    EXPECT_EQ(g_sd_nd_cooldown, 2u);
    EXPECT_EQ(g_sd_nd_first_cooldown_pc, 0x80012340u);
}

TEST_F(Gate, PublicTestAlsoNeedsAnEligibleInstruction)
{
    // The GTE command sits at kBlock and an ordinary ADDIU at kBlock + 4, so the address passed in
    // picks the kind of instruction tested.
    place({cop2_cmd(0x0180001), addiu(v0, v0, 1)});
    i_stat = i_mask = 1;
    // The test only answers and delivers nothing, so the interrupt stays pending for the calls
    // that follow.
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, kBlock + 4), 1);
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, kBlock), 1) << "a GTE command is eligible in default timing";
    g_source_gpu_runtime_on = 1;
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, kBlock), 0) << "not before a GTE command in reference timing";
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, kBlock + 4), 1);
    g_source_gpu_runtime_on = 0;
    // An eligible instruction is not enough by itself: with nothing pending, the address that gave
    // 1 just before now gives 0.
    i_stat = 0;
    EXPECT_EQ(psx_precise_irq_before_public(&cpu, kBlock + 4), 0);
}

} // namespace
