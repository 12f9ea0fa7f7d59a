// BIOS call HLE: the plan, the event services on the kernel's event control blocks, the boot
// skip and the call ring.
#include <gtest/gtest.h>

#include "../support/guest_machine.h"
#include "core/bios_hle.h"

namespace {

constexpr u32 kEventTable = 0x80008000;
constexpr u32 kRecords = 16;
constexpr u32 kShellEntry = 0x00030000;

PsxBiosImageInfo s_anchored = {0, 0, 0, kShellEntry, 0x80001234, 524288, 0, 0, "", "anchored", nullptr};
PsxBiosImageInfo s_bare = {0, 0, 0, 0, 0, 524288, 0, 0, "", "bare-image", nullptr};

class BiosHle : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::boot_scripted_machine(cpu);
        psx_hle_ring_reset_for_tests();
        backend = testsupport::scripted_backend();
        backend.image = &s_anchored;
        psx_bios_activate(&backend);
        psx_write_word(0xA0000120, kEventTable);
        psx_write_word(0xA0000124, kRecords * 28);
        psx_bios_hle_configure(1, 1);
    }
    u32 call_b0(u32 function, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
    {
        cpu.gpr[9] = function;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[2] = 0xBAD;
        last_handled = g_psx_bios_hle_hook(&cpu, 0xB0);
        return cpu.gpr[2];
    }
    static u32 status_of(u32 index) { return psx_read_word(kEventTable + 28 * index + 4); }
    CPUState cpu;
    PsxBiosBackend backend;
    int last_handled = 0;
};

TEST_F(BiosHle, PlanTruthTable)
{
    struct Case {
        PsxBiosHlePlanInputs in;
        u32 call_hle, boot_skip;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 1, 1}, 1, 1},
        {{1, 1, 0, 1, 1, 1}, 1, 0},
        {{0, 0, 1, 1, 1, 1}, 0, 1},
        {{1, 0, 0, 1, 1, 0}, 1, 0},
        {{0, 0, 0, 1, 1, 1}, 0, 0},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        PsxBiosHlePlanOutputs out = psx_bios_hle_plan(&c.in);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(out.call_hle, c.call_hle);
        EXPECT_EQ(out.boot_skip, c.boot_skip);
        EXPECT_EQ(psx_bios_hle_enabled(), static_cast<int>(c.call_hle));
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), static_cast<int>(c.boot_skip));
    }
}

TEST_F(BiosHle, UnavailableAnchorsAreReported)
{
    backend.image = &s_bare;
    psx_bios_activate(&backend);
    const PsxBiosHlePlanInputs in = {1, 0, 0, 0, 0, 1};
    ::testing::internal::CaptureStdout();
    PsxBiosHlePlanOutputs out = psx_bios_hle_plan(&in);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quillfern: bios_hle kernel-call tier unavailable on bare-image (no DeliverEvent anchor); kernel calls "
              "stay LLE\n"
              "quillfern: BIOS boot-skip unavailable on bare-image (no shell entry anchor); playing the real intro\n");
    EXPECT_EQ(out.kernel_call_tier_unavailable, 1u);
    EXPECT_EQ(out.boot_skip_unavailable, 1u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (davorailed BIOS)");
}

TEST_F(BiosHle, ConfigureNeedsTheAnchors)
{
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    backend.image = &s_bare;
    psx_bios_activate(&backend);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activation switches the HLE off";
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

TEST_F(BiosHle, OpenEventUntilTheTableIsFull)
{
    for (u32 i = 0; i < kRecords; ++i)
        EXPECT_EQ(call_b0(0x08, 0xF0000011, 0x0004, 0x2000, 0), 0xF1000000u + i);
    EXPECT_EQ(status_of(0), 0x1000u);
    EXPECT_EQ(call_b0(0x08, 0xF0000011, 0x0004, 0x2000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(last_handled, 1);
    EXPECT_EQ(call_b0(0x09, 0xF1000003), 1u);
    EXPECT_EQ(status_of(3), 0u);
}

TEST_F(BiosHle, DeliverThenTestEvent)
{
    const u32 ev = call_b0(0x08, 0xF0000011, 0x0004, 0x2000, 0);
    EXPECT_EQ(call_b0(0x0C, ev), 1u);
    EXPECT_EQ(status_of(0), 0x2000u);
    call_b0(0x07, 0xF0000011, 0x0004);
    EXPECT_EQ(status_of(0), 0x4000u);
    EXPECT_EQ(call_b0(0x0B, ev), 1u);
    EXPECT_EQ(status_of(0), 0x2000u);
    EXPECT_EQ(call_b0(0x0B, ev), 0u);
    EXPECT_EQ(call_b0(0x0D, ev), 1u);
    EXPECT_EQ(status_of(0), 0x1000u);
}

TEST_F(BiosHle, DeliverEventCallsHandlersThroughTheAnchor)
{
    u32 called_with_ra = 0;
    testsupport::scripted_guest().code[0x80050000] = [&](CPUState *c) { called_with_ra = c->gpr[31]; };
    const u32 ev = call_b0(0x08, 0xF0000009, 0x0020, 0x1000, 0x80050000);
    call_b0(0x0C, ev);
    cpu.gpr[31] = 0x80011111;
    call_b0(0x07, 0xF0000009, 0x0020);
    EXPECT_EQ(called_with_ra, 0x80001234u);
    EXPECT_EQ(cpu.gpr[31], 0x80011111u) << "ra is put back";
}

TEST_F(BiosHle, UnservedCallsPassToTheBios)
{
    EXPECT_EQ(call_b0(0x0A, 0xF1000000), 0xBADu);
    EXPECT_EQ(last_handled, 0) << "WaitEvent runs the BIOS code";
    cpu.gpr[9] = 0x3C;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xA0), 0);
    const PsxHleRingEntry *e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->vector, 0xA0u);
    EXPECT_EQ(e->function, 0x3Cu);
    EXPECT_EQ(e->outcome, PSX_HLE_PASSED);
}

TEST_F(BiosHle, ShellIsSkippedOnce)
{
    cpu.gpr[2] = 5;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, kShellEntry), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, kShellEntry), 0) << "the second arrival runs the real shell";
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0x12345), 0);
}

TEST_F(BiosHle, RepeatedIdenticalCallsFoldIntoOneEntry)
{
    const u32 ev = call_b0(0x08, 0xF0000011, 0x0004, 0x2000, 0);
    call_b0(0x0C, ev);
    const u64 before = psx_hle_ring_seq();
    for (int i = 0; i < 1000; ++i)
        call_b0(0x0B, ev);
    EXPECT_EQ(psx_hle_ring_seq(), before + 1);
    ASSERT_NE(psx_hle_ring_entry(before), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(before)->repeat, 1000u);
    EXPECT_EQ(psx_hle_ring_entry(before + 1), nullptr);
}

TEST_F(BiosHle, MalformedTableDeclines)
{
    psx_write_word(0xA0000124, 0);
    EXPECT_EQ(call_b0(0x08, 1, 2, 3, 4), 0xBADu);
    EXPECT_EQ(last_handled, 0);
}

} // namespace
