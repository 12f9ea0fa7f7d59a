// Coprocessor 2 through the interpreter: register moves with the GTE's own register semantics,
// LWC2/SWC2 between memory and the GTE, a GTE command, and MFC2 through the load-delay slot while
// coprocessor 2 is usable.
#include <gtest/gtest.h>

#include <vector>

#include "interp_runner.h"

namespace {

using namespace mips;

constexpr u32 kCode = 0x80001000u;
constexpr u32 kData = 0x80002000u;
constexpr u32 kIr1 = 9;
constexpr u32 kMac0 = 24;
constexpr u32 kMac1 = 25;
// Shares the number 24 with kMac0 without a clash: CTC2/CFC2 address the GTE's control registers,
// MTC2/MFC2 and LWC2/SWC2 its data registers.
constexpr u32 kOfx = 24;

class InterpCop2 : public ::testing::Test {
protected:
    void SetUp() override { interp_test::reset_machine(cpu_); }

    // Takes one step per program word, which fits straight-line code only: a branch and its slot
    // would use up a single step.
    void run(const std::vector<u32> &program)
    {
        interp_test::poke_words(kCode, program);
        u32 pc = kCode;
        for (size_t i = 0; i < program.size(); ++i)
            pc = interp_test::step(cpu_, pc).next;
    }

    CPUState cpu_{};
};

TEST_F(InterpCop2, DataMovesUseTheRegisterSemantics)
{
    cpu_.gpr[a0] = 0x12348765;
    run({mtc2(a0, kIr1), mfc2(v0, kIr1), nop()});
    EXPECT_EQ(cpu_.gpr[v0], 0xFFFF8765u); // IR1 is a signed halfword
}

TEST_F(InterpCop2, ControlMovesRoundTrip)
{
    cpu_.gpr[a0] = 0x12345678;
    run({ctc2(a0, kOfx), cfc2(v0, kOfx), nop()});
    EXPECT_EQ(cpu_.gpr[v0], 0x12345678u);
}

TEST_F(InterpCop2, Lwc2AndSwc2MoveWordsBetweenMemoryAndTheGte)
{
    psx_write_word(kData, 0xCAFEF00D);
    cpu_.gpr[a0] = kData;
    // The store goes 8 bytes past the source word, so the check cannot pass on the loaded word
    // itself.
    run({lwc2(kMac0, 0, a0), swc2(kMac0, 8, a0)});
    EXPECT_EQ(psx_read_word(kData + 8), 0xCAFEF00Du);
}

TEST_F(InterpCop2, CommandRunsOnTheGteRegisters)
{
    cpu_.gpr[a0] = 3;
    // With the command's shift bit (19) clear, MAC1 is the plain square 3 * 3 = 9.
    run({mtc2(a0, kIr1), nop(), cop2_cmd(0x28), mfc2(v0, kMac1), nop()}); // SQR
    EXPECT_EQ(cpu_.gpr[v0], 9u);
}

TEST_F(InterpCop2, MfcGoesThroughTheLoadDelaySlotWhileCop2IsUsable)
{
    // Bit 30 of SR makes coprocessor 2 usable.
    cpu_.cop0[PSX_COP0_SR] = 0x40000000;
    cpu_.gpr[a0] = 0x1234;
    cpu_.gpr[v0] = 7;
    run({mtc2(a0, kIr1), mfc2(v0, kIr1), addu(v1, v0, zero), addu(a1, v0, zero)});
    // The ADDU right after MFC2 still reads the old 7; the next one reads 0x1234.
    EXPECT_EQ(cpu_.gpr[v1], 7u);
    EXPECT_EQ(cpu_.gpr[a1], 0x1234u);
}

TEST_F(InterpCop2, MfcWritesAtOnceWhileCop2IsNotUsable)
{
    cpu_.gpr[a0] = 0x1234;
    cpu_.gpr[v0] = 7;
    run({mtc2(a0, kIr1), mfc2(v0, kIr1), addu(v1, v0, zero)});
    // SR is left as the reset set it, and the very next instruction already sees the moved value.
    EXPECT_EQ(cpu_.gpr[v1], 0x1234u);
}

} // namespace
