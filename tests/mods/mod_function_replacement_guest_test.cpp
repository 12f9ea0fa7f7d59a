// Guest function replacements on a real guest: tests/guest/replace.c calls one function whose
// replacement does the work and one whose replacement declines, through the interpreter's
// dispatch as the runner drives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "platform/guest_runner.h"
#include "tests/support/guest_run.h"

namespace {

// The guest programs' folder: as the test runner sets it, else this build's own (the sanitizer
// runs start the binary directly).
std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir && dir[0] ? dir : PSX_MODS_GUEST_DIR;
}

constexpr u32 kLayoutMagic = 0x4C504552u;
constexpr std::size_t kExeHeaderSize = 0x800;
constexpr std::size_t kLoadAddressOffset = 0x18;
constexpr int kV0 = 2;

struct Layout {
    u32 replaced_sum = 0;
    u32 declined_product = 0;
};

u32 word_at(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | u32(bytes[offset + 3]) << 24;
}

// The function addresses from the program's layout table, found in the PS-X EXE file.
bool read_layout(const std::string &exe, Layout &layout)
{
    std::ifstream in(exe, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < kExeHeaderSize + 12)
        return false;
    for (std::size_t at = kExeHeaderSize; at + 12 <= bytes.size(); at += 4) {
        if (word_at(bytes, at) == kLayoutMagic) {
            layout = Layout{word_at(bytes, at + 4), word_at(bytes, at + 8)};
            return word_at(bytes, kLoadAddressOffset) != 0;
        }
    }
    return false;
}

int g_sum_calls = 0;
int g_product_calls = 0;
int sum_replacement(CPUState *cpu, u32)
{
    ++g_sum_calls;
    cpu->gpr[kV0] = 1000;
    return 1;
}
int product_replacement(CPUState *, u32)
{
    ++g_product_calls;
    return 0;
}

TEST(FunctionReplacementGuest, AHandledCallReturnsToTheCallerAndADeclinedOneRunsTheBody)
{
    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/replace.exe";
    options.frame_limit = 600;
    Layout layout;
    ASSERT_TRUE(read_layout(options.exe_path, layout));

    psx_mod_clear_function_replacements();
    g_sum_calls = g_product_calls = 0;
    // Installed under the uncached alias: the program calls the cached one.
    ASSERT_EQ(psx_mod_set_function_replacement(layout.replaced_sum | 0xA0000000u, sum_replacement), 1);
    ASSERT_EQ(psx_mod_set_function_replacement(layout.declined_product, product_replacement), 1);
    const auto [result, tty] = testsupport::run_guest_printing(options);
    psx_mod_clear_function_replacements();

    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << tty;
    EXPECT_NE(tty.find("tty: sum 1000\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("tty: product 42\n"), std::string::npos) << tty;
    EXPECT_EQ(g_sum_calls, 1);
    EXPECT_EQ(g_product_calls, 1);
}

TEST(FunctionReplacementGuest, WithoutReplacementsTheGuestComputesItself)
{
    psx_mod_clear_function_replacements();
    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/replace.exe";
    options.frame_limit = 600;
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 1u); // the sum is 5, the product 42
}

} // namespace
