// Traps and system calls: the kernel services in the host, the guest vectors, unknown dispatch
// stubs, the crash path and the bail ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "../support/guest_machine.h"
#include "../support/scratch_dir.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "states/source_gpu_runtime.h"

namespace {

std::string crash_file()
{
    std::ifstream in("psx_crash.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Traps : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        testsupport::enter_private_dir();
        psx_traps_reset_switches();
        psx_traps_reset_records();
    }
    void TearDown() override { unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH"); }
    CPUState cpu;
};

TEST_F(Traps, CriticalSectionServices)
{
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.gpr[4] = 1;
    cpu.pc = 0x80010000;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_pc0_reason, static_cast<u32>(PSX_PC0_CRITICAL_SECTION));
    cpu.gpr[4] = 2;
    cpu.pc = 0x80010008;
    EXPECT_EQ(psx_syscall(&cpu), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(Traps, SyscallCommitsThePendingLoad)
{
    cpu.pending_load_reg = 4;
    cpu.pending_load_value = 1;
    cpu.cop0[PSX_COP0_SR] = 1;
    psx_syscall(&cpu);
    EXPECT_EQ(cpu.gpr[2], 1u) << "a0 came from the pending load";
    EXPECT_EQ(cpu.pending_load_reg, 0u);
}

TEST_F(Traps, OtherSyscallsRunTheGuestHandler)
{
    psx_write_word(0x80000080, 0x3C1A8001); // any non-zero word: a handler is installed
    u32 seen_epc = 0;
    testsupport::scripted_guest().code[0x80000080] = [&](CPUState *c) { seen_epc = c->cop0[PSX_COP0_EPC]; };
    cpu.gpr[4] = 9;
    cpu.pc = 0x80012340;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.cop0[PSX_COP0_CAUSE] = 0x7C;
    EXPECT_EQ(psx_syscall(&cpu), 1);
    EXPECT_EQ(seen_epc, 0x80012340u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x20u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x404u) << "mode stack pushed";
}

TEST_F(Traps, SyscallWithoutHandlerCrashes)
{
    cpu.gpr[4] = 9;
    cpu.pc = 0x80012340;
    EXPECT_EXIT(psx_syscall(&cpu), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "SYSCALL 9 with no handler @ PC=0x80012340\n");
}

TEST_F(Traps, BreakEntersAStandardGuestVector)
{
    psx_write_word(0x80000080, 0x3C1A8001); // LUI k0,0x8001
    psx_write_word(0x80000084, 0x275A1234); // ADDIU k0,k0,0x1234
    psx_write_word(0x80000088, 0x03400008); // JR k0
    psx_write_word(0x80020000, 0x0001000D); // BREAK with code 0x400
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_game_break(&cpu, 0x400, 0x80020000, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80020000u);
    EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31, 9u);
    PsxBreakVectorStats stats;
    psx_break_guest_vector_stats(&stats);
    EXPECT_EQ(stats.count, 1u);
    EXPECT_EQ(stats.first_code, 0x400u);
}

TEST_F(Traps, BreakIntoTheKernelAreaIsFatal)
{
    psx_write_word(0x80000080, 0x3C1A8000); // LUI k0,0x8000
    psx_write_word(0x80000084, 0x375A1234); // ORI k0,k0,0x1234 -> 0x80001234, kernel area
    psx_write_word(0x80000088, 0x03400008);
    EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80020000), 0);
    EXPECT_EXIT(psx_game_break(&cpu, 1, 0x80020000, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "BREAK @ PC=0x80020000, code=0x00001\n");
}

TEST_F(Traps, UnknownDispatchFollowsJumpStubs)
{
    psx_write_word(0x80001000, 0x08012345); // J 0x0012345
    psx_unknown_dispatch(&cpu, 0x80001000, 0x00001000);
    EXPECT_EQ(cpu.pc, 0x80048D14u);

    psx_write_word(0x80002000, 0x3C088003); // LUI t0,0x8003
    psx_write_word(0x80002004, 0x25080010); // ADDIU t0,t0,0x10
    psx_write_word(0x80002008, 0x01000008); // JR t0
    psx_unknown_dispatch(&cpu, 0x80002000, 0x2000);
    EXPECT_EQ(cpu.pc, 0x80030010u);

    psx_write_word(0x80003000, 0x24020042); // ADDIU v0,zero,0x42
    psx_write_word(0x80003004, 0x00400008); // JR v0
    psx_write_word(0x80003008, 0x24050007); // ADDIU a1,zero,7 (delay slot)
    psx_unknown_dispatch(&cpu, 0x80003000, 0x3000);
    EXPECT_EQ(cpu.pc, 0x42u);
    EXPECT_EQ(cpu.gpr[5], 7u);

    // Jump table: LUI t0,0x8004; ADDIU t0,t0,0; SLL t1,a0,2; ADDU t0,t0,t1; LW t0,8(t0); NOP; JR t0
    const u32 table[] = {0x3C088004, 0x25080000, 0x00044880, 0x01094021, 0x8D080008, 0, 0x01000008};
    for (u32 i = 0; i < 7; ++i)
        psx_write_word(0x80004000 + 4 * i, table[i]);
    psx_write_word(0x80040008 + 4 * 3, 0x80055550);
    cpu.gpr[4] = 3;
    psx_unknown_dispatch(&cpu, 0x80004000, 0x4000);
    EXPECT_EQ(cpu.pc, 0x80055550u);
}

TEST_F(Traps, UnknownDispatchSpecialTargets)
{
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_pc0_reason, static_cast<u32>(PSX_PC0_UNKNOWN_DISPATCH));
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80000E10, 0xE10);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Traps, UnmatchedTargetFailsFastByDefault)
{
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80005000, 0x5000), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file().rfind("FAIL-FAST unknown dispatch: addr=0x80005000 phys=0x00005000", 0), 0u);
}

TEST_F(Traps, UnmatchedTargetSurvivesWithFailFastOff)
{
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    cpu.pc = 0x99;
    psx_unknown_dispatch(&cpu, 0x80005000, 0x5000);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_pc0_reason, static_cast<u32>(PSX_PC0_UNKNOWN_DISPATCH));
}

TEST_F(Traps, MisalignedTargetReportsAndCrashes)
{
    psx_write_word(0x80006000, 0x80007002);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80007002, 0x7002), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80007002");
    EXPECT_NE(crash_file().find("RAM[0x80006000] = 0x80007002"), std::string::npos);
}

TEST_F(Traps, FatalTrapMessages)
{
    cpu.pc = 0x80010010;
    EXPECT_EXIT(psx_arith_overflow(&cpu), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "OVERFLOW @ PC=0x80010010\n");
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80000001, 0x80010020), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file().rfind("ADEL: addr=0x80000001 PC=0x80010020", 0), 0u);
    EXPECT_NE(crash_file().find("(hit #1)\n  Callback table at 0x800DFEE0: [0]=0x00000000"), std::string::npos);
}

TEST_F(Traps, BailLedgerCountsRepeatsInOneSlot)
{
    psx_traps_reset_records();
    psx_bail_record(0x80011000, 0x801FFF00, 0x12345678, 0x801FFE00);
    psx_bail_record(0x80011000, 0x801FFF00, 0x12345678, 0x801FFE00);
    u32 ra = 0, wild = 0, unique = 0;
    u64 count = 0;
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 0x80011000u);
    EXPECT_EQ(wild, 0x12345678u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 1u);
}

TEST_F(Traps, DispatchableExcludesZeroAndTheSentinel)
{
    EXPECT_FALSE(psx_is_dispatchable(0));
    EXPECT_FALSE(psx_is_dispatchable(PSX_EXCEPTION_SENTINEL));
    EXPECT_TRUE(psx_is_dispatchable(0x80010000));
}

// ---- Guest-exception models ----

class GuestExceptionModels : public Traps {
protected:
    void TearDown() override
    {
        unsetenv("PSX_SYSCALL_MODEL");
        unsetenv("PSX_CRITICAL_SECTION_MODEL");
        psx_traps_reset_switches();
        g_source_gpu_runtime_on = 0;
    }
    static void set_models(const char *syscall_model, const char *critical_section_model)
    {
        for (auto [name, value] : {std::pair{"PSX_SYSCALL_MODEL", syscall_model},
                                   std::pair{"PSX_CRITICAL_SECTION_MODEL", critical_section_model}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        psx_traps_reset_switches();
    }
    // SYSCALL `number` at 0x80012340; true when it entered the guest's exception vector (and
    // left the host services alone).
    bool enters_vector(u32 number, u32 sr = 0x401)
    {
        handler_runs = 0;
        testsupport::scripted_guest().code[0x80000080] = [this](CPUState *) { ++handler_runs; };
        psx_write_word(0x80000080, 0x3C1A8001);
        cpu.gpr[4] = number;
        cpu.gpr[5] = 0;
        cpu.pc = 0x80012340;
        cpu.cop0[PSX_COP0_SR] = sr;
        cpu.cop0[PSX_COP0_EPC] = 0;
        const int result = psx_syscall(&cpu);
        const bool entered = result == 1 && handler_runs == 0 && cpu.cop0[PSX_COP0_EPC] == 0x80012340u &&
                             cpu.cop0[PSX_COP0_SR] == psx_sr_push(sr) &&
                             cpu.pc == ((sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u) &&
                             ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31) == 8;
        return entered;
    }
    int handler_runs = 0;
};

// PSX_SYSCALL_MODEL "guest-exception" (exactly) sends every SYSCALL to the guest's vector;
// PSX_CRITICAL_SECTION_MODEL "exception" (exactly) sends only the two critical-section services.
TEST_F(GuestExceptionModels, SwitchesChooseWhichSyscallsEnterTheVector)
{
    struct Case {
        const char *syscall_model, *critical_section_model;
        bool enter[4]; // numbers 1, 2, 3, 9
    } cases[] = {
        {nullptr, nullptr, {false, false, false, false}},
        {"guest-exception", nullptr, {true, true, true, true}},
        {"guest-exception ", nullptr, {false, false, false, false}},
        {"1", nullptr, {false, false, false, false}},
        {nullptr, "exception", {true, true, false, false}},
        {nullptr, "exceptions", {false, false, false, false}},
        {"guest-exception", "exception", {true, true, true, true}},
    };
    const u32 numbers[4] = {1, 2, 3, 9};
    for (const Case &c : cases) {
        set_models(c.syscall_model, c.critical_section_model);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(enters_vector(numbers[i]), c.enter[i])
                << (c.syscall_model ? c.syscall_model : "-") << " / "
                << (c.critical_section_model ? c.critical_section_model : "-") << ": SYSCALL " << numbers[i];
    }
    set_models("guest-exception", nullptr);
    EXPECT_TRUE(enters_vector(9, 0x401 | (1u << 22))) << "BEV set: the ROM vector";
}

// The CAUSE a guest exception entry leaves: the code of the exception over the bits the mask
// keeps, 0x7FFFFF83 normally and 0x0000FF00 in the reference timing mode; a SYSCALL that runs
// the guest handler directly clears only the code field.
TEST_F(GuestExceptionModels, CauseMasksOfTheGuestEntries)
{
    psx_write_word(0x80000080, 0x3C1A8001); // LUI k0,0x8001
    psx_write_word(0x80000084, 0x275A1234); // ADDIU k0,k0,0x1234
    psx_write_word(0x80000088, 0x03400008); // JR k0
    struct Case {
        const char *what;
        int reference;
        int entry; // 0 SYSCALL in the guest-exception model, 1 BREAK vector, 2 SYSCALL to the handler
        u32 cause;
    } cases[] = {
        {"syscall model", 0, 0, 0x7FFFFFA3}, {"syscall model, reference", 1, 0, 0x0000FF20},
        {"break vector", 0, 1, 0x7FFFFFA7},  {"break vector, reference", 1, 1, 0x0000FF24},
        {"syscall handler", 0, 2, 0xFFFFFFA3}, {"syscall handler, reference", 1, 2, 0xFFFFFFA3},
    };
    testsupport::scripted_guest().code[0x80000080] = [](CPUState *) {};
    for (const Case &c : cases) {
        set_models(c.entry == 0 ? "guest-exception" : nullptr, nullptr);
        g_source_gpu_runtime_on = c.reference;
        cpu.cop0[PSX_COP0_CAUSE] = 0xFFFFFFFF;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        cpu.pc = 0x80012340;
        cpu.gpr[4] = 9;
        if (c.entry == 1)
            ASSERT_EQ(psx_break_enter_guest_vector(&cpu, 0x80020000), 1) << c.what;
        else
            ASSERT_EQ(psx_syscall(&cpu), 1) << c.what;
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], c.cause) << c.what;
    }
}

// A SYSCALL in the guest-exception model while a guest exception runs cannot nest: the process
// ends with status 1 after its message.
TEST_F(GuestExceptionModels, NestedEntryEndsTheProcess)
{
    set_models("guest-exception", nullptr);
    psx_irq_delivery_clear(1);
    psx_write_word(0x80000080, 0x3C1A8005); // LUI k0,0x8005
    psx_write_word(0x80000084, 0x275A0100); // ADDIU k0,k0,0x0100
    testsupport::scripted_guest().code[0x80050100] = [](CPUState *c) {
        c->gpr[4] = 9;
        c->pc = 0x80012340;
        psx_syscall(c);
        std::fprintf(stderr, "the nested SYSCALL came back\n");
    };
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EXIT(
        {
            i_stat = i_mask = 1;
            psx_check_interrupts_at(&cpu, 0x80010100);
        },
        ::testing::ExitedWithCode(1),
        "(^|\n)Guest syscall exception model: nested synchronous IRQ entry unsupported at 80012340\n");
    i_stat = i_mask = 0;
}

// ---- Bail ledger ----

// Keys whose home slots coincide are probed for in the home slot and the 15 after it: a 16th such
// key still gets a slot of its own, a 17th counts against the home slot.
TEST_F(Traps, BailLedgerProbesSixteenSlots)
{
    psx_traps_reset_records();
    // Key k: site return address 0x80011000 + 12k and the wild PC that puts its home slot,
    // ((wild PC x -457) XOR (site ra x 433)) AND 0x3FF, at kHome. -457 is odd, so it has an inverse
    // modulo 1,024.
    constexpr u32 kHome = 0x2A8;
    u32 inverse = 1;
    while ((inverse * static_cast<u32>(-457) & 0x3FF) != 1)
        inverse += 2;
    auto site = [](u32 k) { return 0x80011000u + 12 * k; };
    auto wild = [&](u32 k) { return 0x80020000u | ((((site(k) * 433u) ^ kHome) * inverse) & 0x3FF); };
    auto record = [&](u32 k) { psx_bail_record(site(k), 0x801FFF00, wild(k), 0x801FFE00); };
    for (u32 k = 1; k <= 16; ++k)
        record(k);
    u32 ra = 0, wild_pc = 0, unique = 0;
    u64 count = 0;
    psx_bail_ledger_top(&ra, &wild_pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 16u);

    record(17);
    psx_bail_ledger_top(&ra, &wild_pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 16u) << "no 17th slot is probed";
    EXPECT_EQ(ra, site(1)) << "the home slot's key";
    EXPECT_EQ(wild_pc, wild(1));
    EXPECT_EQ(count, 2u) << "the 17th key counted against the home slot";

    record(16);
    record(16);
    psx_bail_ledger_top(&ra, &wild_pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, site(16)) << "the 16th probe finds its own key again";
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(unique, 16u);
    psx_traps_reset_records();
}

TEST(FiberStackSize, EnvironmentIsRaisedTo256KiB)
{
    setenv("PSX_FIBER_STACK_KB", "100", 1);
    psx_traps_reset_switches();
    EXPECT_EQ(psx_fiber_stack_kb(), 256u);
    unsetenv("PSX_FIBER_STACK_KB");
    psx_traps_reset_switches();
}

TEST(FiberStackSize, DefaultIsOneMiB)
{
    unsetenv("PSX_FIBER_STACK_KB");
    psx_traps_reset_switches();
    EXPECT_EQ(psx_fiber_stack_kb(), 1024u);
}

} // namespace
