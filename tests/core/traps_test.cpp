// Traps and system calls: the kernel services in the host, the guest vectors, unknown dispatch
// stubs, the crash path and the bail ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/guest_machine.h"
#include "../support/scratch_dir.h"
#include "core/traps.h"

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
        psx_traps_reset_for_tests();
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

class FiberStackSize : public ::testing::Test {
protected:
    void SetUp() override { psx_traps_reset_for_tests(); }
    void TearDown() override
    {
        unsetenv("PSX_FIBER_STACK_KB");
        psx_traps_reset_for_tests();
    }
};

TEST_F(FiberStackSize, EnvironmentIsRaisedTo256KiB)
{
    setenv("PSX_FIBER_STACK_KB", "100", 1);
    EXPECT_EQ(psx_fiber_stack_kb(), 256u);
}

TEST_F(FiberStackSize, DefaultIsOneMiB)
{
    unsetenv("PSX_FIBER_STACK_KB");
    EXPECT_EQ(psx_fiber_stack_kb(), 1024u);
}

} // namespace
