// The GTE execution frame: latency charged through the core's seam, the untimed BIOS entry, the
// projection hook of render passes, and the end of the process on an undefined operation.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_state.h"
#include "gte_test_support.h"
#include "passes/render_pass.h"

using namespace gte_test;
using namespace Quillfern::GTE;

namespace {

// A register file on which every command has something to compute.
CPUState busy_register_file() {
    CPUState cpu{};
    identity_rotation(cpu);
    // V0, V1 and V2 have different depths, so a command that takes the wrong vertex gives another
    // result. SZ1 to SZ3 add up to 0xC00, so AVSZ3 gets 0x155 * 0xC00 = 1047552 and OTZ 255 after
    // the shift by 12.
    data(cpu, {{D_VXY0, xy(100, -50)}, {D_VZ0, 0x800}, {D_VXY1, xy(-30, 70)}, {D_VZ1, 0x900},
               {D_VXY2, xy(5, 5)}, {D_VZ2, 0xA00}, {D_RGBC, 0x40806020}, {D_IR0, 0x800}, {D_IR1, 0x123},
               {D_IR2, -0x456 & 0xFFFF}, {D_IR3, 0x789}, {D_SZ1, 0x300}, {D_SZ2, 0x400}, {D_SZ3, 0x500}});
    ctrl(cpu, {{C_TRZ, 0x100}, {C_OFX, 160 << 16}, {C_OFY, 120 << 16}, {C_H, 0x200}, {C_DQA, 0xFF00 & 0xFFFF},
               {C_DQB, 0x1400000}, {C_ZSF3, 0x155}, {C_ZSF4, 0x100}, {C_L11L12, 0x0800}, {C_LR1LR2, 0x1000},
               {C_RFC, 0x80}});
    return cpu;
}

// Each number must stand here once: is_defined() and undefined_operations() derive the undefined
// set from this table, and the latency and hook tests loop over it.
constexpr u32 kDefinedOps[] = {GTE_OP_RTPS, GTE_OP_NCLIP, GTE_OP_OP,    GTE_OP_DPCS,  GTE_OP_INTPL, GTE_OP_MVMVA,
                               GTE_OP_NCDS, GTE_OP_CDP,   GTE_OP_NCDT,  GTE_OP_NCCS,  GTE_OP_CC,    GTE_OP_NCS,
                               GTE_OP_NCT,  GTE_OP_SQR,   GTE_OP_DCPL,  GTE_OP_DPCT,  GTE_OP_AVSZ3, GTE_OP_AVSZ4,
                               GTE_OP_RTPT, GTE_OP_GPF,   GTE_OP_GPL,   GTE_OP_NCCT};

bool is_defined(u32 op) {
    for (u32 defined : kDefinedOps)
        if (defined == op) return true;
    return false;
}

// The literal 22 pins the latency itself. The next test compares with psx_gte_cmd_latency() and
// would follow a changed table without failing.
TEST(GteLatency, RtptWithNoCommandRunningIsBusyForItsStoredLatency) {
    CPUState cpu = busy_register_file();
    const u64 now = psx_get_cycle_count();
    cpu.gte_ready_cycle = now;
    gte_execute(&cpu, command(GTE_OP_RTPT, true));
    EXPECT_EQ(cpu.gte_ready_cycle, now + 22);
}

TEST(GteLatency, EveryCommandChargesItsOwnLatency) {
    for (u32 op : kDefinedOps) {
        CPUState cpu = busy_register_file();
        const u64 now = psx_get_cycle_count();
        // With the ready cycle at the current count there is no earlier command to wait for, so
        // the difference afterwards is this command's latency alone.
        cpu.gte_ready_cycle = now;
        gte_execute(&cpu, command(op, true));
        EXPECT_EQ(cpu.gte_ready_cycle, now + psx_gte_cmd_latency(op)) << "operation 0x" << std::hex << op;
    }
}

TEST(GteLatency, BiosEntryComputesTheSameWithoutChargingTime) {
    for (u32 op : kDefinedOps) {
        CPUState timed = busy_register_file();
        CPUState untimed = busy_register_file();
        // An arbitrary mark: if the BIOS entry charged any time, this value would be replaced.
        untimed.gte_ready_cycle = 12345;
        gte_execute(&timed, command(op, true));
        psx_hle_gte_execute(&untimed, command(op, true));
        EXPECT_EQ(untimed.gte_ready_cycle, 12345u) << "operation 0x" << std::hex << op;
        EXPECT_EQ(std::memcmp(timed.gte_data, untimed.gte_data, sizeof(timed.gte_data)), 0) << std::hex << op;
        // The control registers include FLAG, so both entries must also report the same overflows
        // and saturations.
        EXPECT_EQ(std::memcmp(timed.gte_ctrl, untimed.gte_ctrl, sizeof(timed.gte_ctrl)), 0) << std::hex << op;
    }
}

TEST(GteCommandWord, BitsOutsideTheDecodedFieldsAreIgnored) {
    CPUState plain = busy_register_file();
    CPUState noisy = busy_register_file();
    // MVMVA is used because its result depends on the matrix, vector and translation fields as
    // well as on sf and lm.
    const u32 word = command(GTE_OP_MVMVA, true, false, 1, 0, 1);
    gte_execute(&plain, word);
    // The masks set bits 20-24, 6-9 and 11-12. Together with the operation (0-5), lm (10) and the
    // fields in 13-19 they fill the whole 25-bit command.
    gte_execute(&noisy, word | 0x01F00000u | 0x000003C0u | 0x00001800u);
    EXPECT_EQ(std::memcmp(plain.gte_data, noisy.gte_data, sizeof(plain.gte_data)), 0);
    EXPECT_EQ(std::memcmp(plain.gte_ctrl, noisy.gte_ctrl, sizeof(plain.gte_ctrl)), 0);
}

TEST(GteProjection, HeightIsUsedUnsignedThoughStoredSignExtended) {
    CPUState cpu{};
    identity_rotation(cpu);
    data(cpu, {{D_VXY0, xy(0x100, 0)}, {D_VZ0, 0x5000}});
    ctrl(cpu, {{C_H, 0x8000}, {C_DQA, 1}});
    EXPECT_EQ(gte_read_ctrl(&cpu, C_H), 0xFFFF8000u);
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    // 32768 / 0x5000 in 16.16, read back through the depth cue (DQA = 1, DQB = 0).
    EXPECT_EQ(mac(cpu, 0), 104858);
    // Bit 17 reports a divide overflow, which needs H >= 2 * SZ3. Here 32768 is below 2 * 20480 =
    // 40960, so the quotient is not clamped.
    EXPECT_EQ(flag(cpu) & bit(17), 0u);
    // The cast keeps SX, the low half: 256 * 104858 >> 16 = 409, with OFX 0.
    EXPECT_EQ(static_cast<s16>(gte_read_data(&cpu, D_SXY2)), 409);
}

// ---- projection hook ----

u32 s_replacement_ctrl[8];
// The hook is a plain function pointer without a context argument, so it shares its call record
// and its answer with the tests through these variables.
int s_hook_calls;
bool s_hook_saw_rtpt;
int s_hook_answer;

// Copies control registers 0-7 (rotation and translation) straight into the register file, past
// gte_write_ctrl(), so the words must already be in the form that function would store.
int replace_rotation(CPUState *cpu, u32, bool is_rtpt) {
    ++s_hook_calls;
    s_hook_saw_rtpt = is_rtpt;
    std::memcpy(cpu->gte_ctrl, s_replacement_ctrl, sizeof(s_replacement_ctrl));
    return s_hook_answer;
}

class GteProjectionHook : public ::testing::Test {
protected:
    void SetUp() override {
        s_hook_calls = 0;
        s_hook_saw_rtpt = false;
        s_hook_answer = 1;
        // A rotation about Z by 90 degrees and another translation, in canonical form.
        const u32 replacement[8] = {0xF0000000u, 0x10000000u, 0x00000000u, 0x00000000u, 0x00001000u, 0x40, 0x80, 0x400};
        // This matrix maps (x, y, z) to (-y, x, z). V0 = (100, -50, 0x800) becomes (50 + 0x40, 100
        // + 0x80, 0x800 + 0x400) = (114, 228, 3072), against (100, -50, 2304) with the guest's own
        // registers.
        std::memcpy(s_replacement_ctrl, replacement, sizeof(replacement));
        g_psx_projection_command = replace_rotation;
    }
    // The pointer is global, so a hook left in place would alter the projections of later tests in
    // this process.
    void TearDown() override { g_psx_projection_command = nullptr; }
};

TEST_F(GteProjectionHook, ReplacementHoldsForOneCommandOnly) {
    CPUState hooked = busy_register_file();
    const CPUState guest = hooked;
    gte_execute(&hooked, command(GTE_OP_RTPS, true));
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_FALSE(s_hook_saw_rtpt);

    // The same command with the replacement loaded by the guest itself and no hook.
    g_psx_projection_command = nullptr;
    CPUState reference = guest;
    for (u32 reg = 0; reg < 8; ++reg) gte_write_ctrl(&reference, reg, s_replacement_ctrl[reg]);
    gte_execute(&reference, command(GTE_OP_RTPS, true));

    CPUState unhooked = guest;
    gte_execute(&unhooked, command(GTE_OP_RTPS, true));
    // Guards the comparison below: if the replacement gave the same result as the guest's
    // registers, a hook that was ignored would pass too.
    ASSERT_NE(std::memcmp(unhooked.gte_data, reference.gte_data, sizeof(unhooked.gte_data)), 0);

    EXPECT_EQ(std::memcmp(hooked.gte_data, reference.gte_data, sizeof(hooked.gte_data)), 0);
    for (u32 reg = 0; reg < 8; ++reg) EXPECT_EQ(hooked.gte_ctrl[reg], guest.gte_ctrl[reg]) << "control " << reg;
    // Registers from 8 up are not restored. FLAG among them must come from the projection done
    // with the replacement.
    for (u32 reg = 8; reg < 32; ++reg) EXPECT_EQ(hooked.gte_ctrl[reg], reference.gte_ctrl[reg]) << "control " << reg;
}

TEST_F(GteProjectionHook, RtptIsAnnouncedAsRtpt) {
    CPUState cpu = busy_register_file();
    gte_execute(&cpu, command(GTE_OP_RTPT, true));
    // One call covers the whole command, not one for each of its three vertices.
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_TRUE(s_hook_saw_rtpt);
}

TEST_F(GteProjectionHook, OtherCommandsDoNotMeetTheHook) {
    for (u32 op : kDefinedOps) {
        if (op == GTE_OP_RTPS || op == GTE_OP_RTPT) continue;
        CPUState cpu = busy_register_file();
        gte_execute(&cpu, command(op, true));
    }
    EXPECT_EQ(s_hook_calls, 0);
}

TEST_F(GteProjectionHook, ZeroAnswerMeansNothingToRestore) {
    // The hook still overwrites the registers, but its answer 0 asks for no restore: TRZ stays
    // 0x400 instead of returning to 0x100. A hook that replaces registers for one command must
    // therefore answer nonzero.
    s_hook_answer = 0;
    CPUState cpu = busy_register_file();
    gte_execute(&cpu, command(GTE_OP_RTPS, true));
    EXPECT_EQ(cpu.gte_ctrl[C_TRZ], s_replacement_ctrl[C_TRZ]);
}

// ---- undefined operations ----

class GteUndefinedOperation : public ::testing::TestWithParam<u32> {};

TEST_P(GteUndefinedOperation, EndsTheProcessWithStatusOneAndSaysWhy) {
    // In this style the child process runs the test afresh from its start instead of continuing
    // from a fork. The exit happens in that child, so cpu here is unchanged for the second
    // expectation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const u32 op = GetParam();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "quillfern: undefined GTE operation 0x%02X", op);
    CPUState cpu = busy_register_file();
    EXPECT_EXIT(gte_execute(&cpu, command(op, true)), ::testing::ExitedWithCode(1), expected);
    // The bare number is enough as a command word, since the operation sits in the low six bits.
    EXPECT_EXIT(psx_hle_gte_execute(&cpu, op), ::testing::ExitedWithCode(1), expected);
}

std::vector<u32> undefined_operations() {
    std::vector<u32> ops;
    // The operation field has six bits, hence 64 numbers; taking out the 22 in the table leaves
    // 42.
    for (u32 op = 0; op < 64; ++op)
        if (!is_defined(op)) ops.push_back(op);
    return ops;
}

INSTANTIATE_TEST_SUITE_P(AllNumbers, GteUndefinedOperation, ::testing::ValuesIn(undefined_operations()),
                         [](const ::testing::TestParamInfo<u32> &info) {
                             char name[8];
                             // Test names must be unique and made of letters, digits and
                             // underscores; two hex digits cover 0 to 63, as in op3F.
                             std::snprintf(name, sizeof(name), "op%02X", info.param);
                             return std::string(name);
                         });

TEST(GteUndefinedOperations, AreExactlyTheFortyTwoNumbersOutsideTheTable) {
    EXPECT_EQ(undefined_operations().size(), 42u);
    GTEState state{};
    for (u32 op : undefined_operations()) {
        // Copied anew for each operation, so a change is reported at the number that caused it.
        // Unlike gte_execute(), gte_run_command() answers false and lets the process go on.
        GTEState before = state;
        EXPECT_FALSE(gte_run_command(&state, op));
        EXPECT_EQ(std::memcmp(&state, &before, sizeof(state)), 0) << "operation 0x" << std::hex << op;
    }
}

}  // namespace
