// The interpreter reaches the rest of the machine: a software interrupt raised by MTC0 is delivered
// with pc + 4 as its return point, BREAK outside a delay slot enters the guest's own handler,
// SYSCALL runs the kernel service, and a call to compiled code returns into the same run.
#include <gtest/gtest.h>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "interp_runner.h"
#include "tests/support/guest_machine.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80001000u;
constexpr u32 kHandler = 0x80003000u;

class InterpTrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu_);
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interrupts_init();
    }
    CPUState cpu_{};
};

TEST_F(InterpTrap, SoftwareInterruptRaisedByMtcIsDeliveredWithTheNextPcAsItsReturnPoint)
{
    // The RAM vector jumps to kHandler, whose "compiled code" notes what the exception entry left.
    interp_test::poke_words(0x80000080, {lui(k0, kHandler >> 16), addiu(k0, k0, kHandler & 0xFFFF), jr(k0), nop()});
    u32 handler_epc = 0;
    u32 handler_cause = 0;
    testsupport::scripted_guest().code[kHandler] = [&](CPUState *cpu) {
        handler_epc = cpu->cop0[PSX_COP0_EPC];
        handler_cause = cpu->cop0[PSX_COP0_CAUSE];
        cpu->pc = 0;
    };
    interp_test::poke_words(kCode, {mtc0(a0, PSX_COP0_CAUSE)});
    cpu_.gpr[a0] = 0x100;
    cpu_.cop0[PSX_COP0_SR] = 0x00000101;

    interp_test::step(cpu_, kCode);
    EXPECT_EQ(testsupport::scripted_guest().dispatch_calls, 1u);
    EXPECT_EQ(handler_epc, kCode + 4);
    EXPECT_EQ((handler_cause >> 2) & 31, 0u); // an interrupt
    EXPECT_NE(handler_cause & 0x100, 0u);
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
}

TEST_F(InterpTrap, MtcWithoutAnEnabledSoftwareInterruptDeliversNothing)
{
    interp_test::poke_words(kCode, {mtc0(a0, PSX_COP0_CAUSE)});
    cpu_.gpr[a0] = 0x200;
    cpu_.cop0[PSX_COP0_SR] = 0x00000101; // IM1 clear
    const interp_test::Step s = interp_test::step(cpu_, kCode);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.next, kCode + 4);
    EXPECT_EQ(testsupport::scripted_guest().dispatch_calls, 0u);
}

TEST_F(InterpTrap, BreakOutsideADelaySlotEntersTheGuestHandler)
{
    interp_test::poke_words(0x80000080, {lui(k0, 0x8001), addiu(k0, k0, 0x1234), jr(k0)});
    interp_test::poke_words(kCode, {break_(5)});
    const interp_test::Step s = interp_test::step(cpu_, kCode);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.next, 0x80000080u);
    EXPECT_EQ(cpu_.cop0[PSX_COP0_EPC], kCode);
    EXPECT_EQ((cpu_.cop0[PSX_COP0_CAUSE] >> 2) & 31, 9u);
}

TEST_F(InterpTrap, SyscallServiceCompletesAndExecutionContinuesAfterIt)
{
    interp_test::poke_words(kCode, {syscall_()});
    cpu_.gpr[a0] = 1; // EnterCriticalSection
    cpu_.cop0[PSX_COP0_SR] = 0x00000401;
    const interp_test::Step s = interp_test::step(cpu_, kCode);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.next, kCode + 4);
    EXPECT_EQ(cpu_.gpr[v0], 1u);
    EXPECT_EQ(cpu_.cop0[PSX_COP0_SR], 0x00000400u);
}

TEST_F(InterpTrap, CallToCompiledCodeContinuesAtTheReturnAddressInTheSameRun)
{
    // Below 64 KiB is kernel code: the callee runs through the BIOS backend, not the interpreter.
    u32 callee_ra = 0;
    testsupport::scripted_guest().code[0x800000A0u] = [&](CPUState *cpu) {
        callee_ra = cpu->gpr[ra];
        cpu->gpr[v0] = 42;
        cpu->pc = 0;
    };
    interp_test::poke_words(kCode, {jal(0x800000A0u), nop()});
    cpu_.gpr[sp] = 0x801FFF00u;
    const interp_test::Step s = interp_test::step(cpu_, kCode);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.next, kCode + 8);
    EXPECT_EQ(callee_ra, kCode + 8);
    EXPECT_EQ(cpu_.gpr[v0], 42u);
}

} // namespace
