// Guest function replacements: keys by the low 29 bits, the 64-entry table, removal, and what a
// handled and a declined call leave in the CPU state.
#include <gtest/gtest.h>

#include "mods/mod_runtime.h"

namespace {

// Tests the function replacement table through its public calls, without running a guest program.
// Each test installs small handlers under guest addresses, then asks for a replacement at a target
// address and checks the return value, the CPU registers and the nesting depth. The handlers
// report back through file-level counters, while the table and the depth live in the mod runtime
// and outlast a test, so the fixture resets them before each one.
constexpr int kRa = 31;
constexpr int kV0 = 2;

int g_calls = 0;
// Written only by handle and not reset by the fixture, so a test must run handle before reading
// it.
int g_depth_inside = -1;
int handle(CPUState *cpu, u32)
{
    ++g_calls;
    g_depth_inside = psx_mod_function_replacement_depth();
    cpu->gpr[kV0] = 0x1234;
    return 1;
}
int handle_other(CPUState *cpu, u32)
{
    cpu->gpr[kV0] = 0x5678;
    return 1;
}
// Writes a register before returning 0, so a test can tell whether a declined call's changes are
// kept.
int decline(CPUState *cpu, u32)
{
    ++g_calls;
    cpu->gpr[kV0] = 7;
    return 0;
}

class FunctionReplacements : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_mod_clear_function_replacements();
        // Needed because the depth survives clearing the table: one test here leaves it at 3.
        psx_mod_function_replacement_restore_depth(0);
        g_calls = 0;
        cpu.gpr[kRa] = 0x80012340u;
    }
    void TearDown() override { psx_mod_clear_function_replacements(); }
    CPUState cpu{};
};

TEST_F(FunctionReplacements, AKseg0ReplacementRunsThroughEverySegment)
{
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, handle), 1);
    for (u32 target : {0x80020000u, 0xA0020000u, 0x00020000u}) {
        // Cleared on each pass, so values left by the previous segment cannot satisfy the checks
        // below.
        cpu.pc = 0;
        cpu.gpr[kV0] = 0;
        EXPECT_EQ(psx_mod_try_function_replacement(&cpu, target), 1) << std::hex << target;
        EXPECT_EQ(cpu.gpr[kV0], 0x1234u);
        EXPECT_EQ(cpu.pc, 0x80012340u); // back at the caller
    }
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(g_depth_inside, 1);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
    // Only the exact entry address matches; one instruction further finds nothing.
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020004u), 0);
    EXPECT_EQ(psx_mod_try_function_replacement(nullptr, 0x80020000u), 0);
}

TEST_F(FunctionReplacements, ADeclinedCallLeavesPcForTheGuestBody)
{
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, decline), 1);
    cpu.pc = 0;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020000u), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 7u); // what the replacement changed stays
}

TEST_F(FunctionReplacements, RefusedAddresses)
{
    EXPECT_EQ(psx_mod_set_function_replacement(0, handle), 0);
    // Addresses must be multiples of 4, and zero is refused as well.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020002u, handle), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020001u, handle), 0);
    // A refused address is not rounded down to 0x80020000 and stored there.
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020000u), 0);
}

TEST_F(FunctionReplacements, TheTableHolds64AddressesAndStillReplacesFunctions)
{
    for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80100000u + 4 * i, handle), 1) << i;
    EXPECT_EQ(psx_mod_set_function_replacement(0x80100000u + 4 * 64, handle), 0);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80100000u + 4 * 64), 0);
    // The same function through another segment is no new address.
    EXPECT_EQ(psx_mod_set_function_replacement(0xA0100000u + 4 * 63, handle_other), 1);
    // Both spellings of entry 63 reduce to 0x001000FC in the low 29 bits, so the full table swaps
    // the handler in place.
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80100000u + 4 * 63), 1);
    EXPECT_EQ(cpu.gpr[kV0], 0x5678u);
}

TEST_F(FunctionReplacements, NullRemovesAndTheLastEntryFillsTheHole)
{
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, handle), 1);
    ASSERT_EQ(psx_mod_set_function_replacement(0x80030000u, decline), 1);
    ASSERT_EQ(psx_mod_set_function_replacement(0x80040000u, handle_other), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, nullptr), 1);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020000u), 0);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80040000u), 1);
    EXPECT_EQ(cpu.gpr[kV0], 0x5678u);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80030000u), 0);
    // Only decline counted here: handle was removed before it ran, and handle_other does not touch
    // the counter.
    EXPECT_EQ(g_calls, 1);
    // After removal there is room for exactly 63 more addresses.
    for (u32 i = 0; i < 62; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80100000u + 4 * i, handle), 1) << i;
    // Two entries stayed after the removal, and 62 more make 64, so the next address is refused.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80200000u, handle), 0);
    // Null for an address that has no replacement succeeds and changes nothing.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80300000u, nullptr), 1);
    // Still full, so the null call above freed no slot.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80200000u, handle), 0);
}

TEST_F(FunctionReplacements, ClearEmptiesTheTableAndTheDepthCanBeRestored)
{
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, handle), 1);
    psx_mod_clear_function_replacements();
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020000u), 0);
    psx_mod_function_replacement_restore_depth(3);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 3);
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, handle), 1);
    psx_mod_try_function_replacement(&cpu, 0x80020000u);
    // The call adds one to the restored 3 while the handler runs, then drops back to 3.
    EXPECT_EQ(g_depth_inside, 4);
    EXPECT_EQ(psx_mod_function_replacement_depth(), 3);
}

} // namespace
