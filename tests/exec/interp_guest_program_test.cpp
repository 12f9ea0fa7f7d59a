// Real MIPS programs built with the cross compiler run in the interpreter from their entry until
// crt0 returns to the caller of the entry, and leave the result that the same source computes on
// the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "interp_runner.h"
#include "tests/guest/guest.h"
#include "tests/guest/memops_work.h"

namespace {

// arith.c's main, computed on the host.
u32 arith_expected()
{
    unsigned short table[64];
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        table[i] = static_cast<unsigned short>(i * 1021u);
    for (int i = 0; i < 64; ++i)
        sum = sum * 31u + table[i];
    unsigned a = 0, b = 1;
    for (int n = 40; n--;) {
        const unsigned t = a + b;
        a = b;
        b = t;
    }
    sum ^= a;
    sum += static_cast<unsigned>(-123456789 / 7) + static_cast<unsigned>(-123456789 % 7);
    sum += 0xDEADBEEFu >> 5;
    sum += static_cast<unsigned>(static_cast<int>(0xDEADBEEFu) >> 5);
    return sum;
}

struct GuestProgram {
    const char *name;
    u32 (*expected)();
};

void PrintTo(const GuestProgram &p, std::ostream *os) { *os << p.name; }

class InterpGuestProgram : public ::testing::TestWithParam<GuestProgram> {};

// Where the run ends: the return address the entry is given (never executed).
constexpr u32 kReturn = 0x80000100u;

TEST_P(InterpGuestProgram, RunsToItsReturnWithTheExpectedResult)
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(dir, nullptr);
    CPUState cpu{};
    interp_test::reset_machine(cpu);
    interp_test::ExeImage image;
    const std::string path = std::string(dir) + "/" + GetParam().name + ".exe";
    ASSERT_TRUE(interp_test::load_psx_exe(path, &image)) << path;
    cpu.gpr[mips::sp] = image.sp;
    cpu.gpr[mips::ra] = kReturn;

    const interp_test::RunResult run = interp_test::run_until(cpu, image.entry, kReturn, 50'000'000);
    ASSERT_EQ(run.stop, interp_test::Stop::Returned) << std::hex << "stopped at " << run.pc;
    EXPECT_EQ(psx_read_word(GUEST_RESULT_ADDR + 4), static_cast<u32>(GUEST_DONE_MAGIC));
    EXPECT_EQ(psx_read_word(GUEST_RESULT_ADDR), GetParam().expected());
    EXPECT_GT(run.instructions, 100u);
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpGuestProgram,
                         ::testing::Values(GuestProgram{"arith", arith_expected},
                                           GuestProgram{"memops", [] { return memops_work(0x1234567u); }}),
                         [](const ::testing::TestParamInfo<GuestProgram> &info) { return std::string(info.param.name); });

} // namespace
