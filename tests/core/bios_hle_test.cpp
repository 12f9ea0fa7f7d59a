// BIOS call HLE: the plan, the event services on the kernel's event control blocks, the boot
// skip and the call ring.
#include <gtest/gtest.h>

#include <vector>

#include "../support/guest_machine.h"
#include "core/bios_hle.h"
#include "core/psx_cycles.h"

namespace {

// Calls the BIOS hook directly, the way the guest would reach it, and checks what it does to
// registers, guest memory, the call ring and the cycle count. SetUp puts an event table of 16
// records into guest memory and switches both shortcuts on; call_b0 then loads the registers, runs
// the hook and returns the result register. A hook result of 1 means the call was answered here,
// and 0 means the BIOS code has to run. The order in SetUp matters, since activating a backend
// switches the shortcuts off and they must be configured afterwards.
constexpr u32 kEventTable = 0x80008000;
constexpr u32 kRecords = 16;
constexpr u32 kShellEntry = 0x00030000;

// Carries the two anchors the shortcuts need: the shell entry for the boot skip, and 0x80001234,
// which event handlers receive as their return address. s_bare has zero for both.
PsxBiosImageInfo s_anchored = {0, 0, 0, kShellEntry, 0x80001234, 524288, 0, 0, "", "anchored", nullptr};
PsxBiosImageInfo s_bare = {0, 0, 0, 0, 0, 524288, 0, 0, "", "bare-image", nullptr};

class BiosHle : public ::testing::Test {
protected:
    // The wired machine's BIOS-call recorder is taken out, so that the hook is there only for the
    // shortcuts; the recorder's own case puts one in.
    void SetUp() override
    {
        // Saved first and put back in TearDown, because the recorder is shared by the process and
        // not owned by the fixture.
        wired_recorder = psx_bios_hle_call_recorder();
        psx_bios_hle_set_call_recorder(nullptr);
        testsupport::boot_scripted_machine(cpu);
        backend = testsupport::scripted_backend();
        backend.image = &s_anchored;
        psx_bios_activate(&backend);
        // The event services find the table through these two words: its address, then its size in
        // bytes, here 16 x 28 = 448.
        psx_write_word(0xA0000120, kEventTable);
        psx_write_word(0xA0000124, kRecords * 28);
        psx_bios_hle_configure(1, 1);
        psx_hle_ring_reset();
    }
    u32 call_b0(u32 function, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
    {
        cpu.gpr[9] = function;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        // A marker in the result register. If it is still there after the hook, the call was not
        // answered.
        cpu.gpr[2] = 0xBAD;
        last_handled = g_psx_bios_hle_hook(&cpu, 0xB0);
        return cpu.gpr[2];
    }
    void TearDown() override { psx_bios_hle_set_call_recorder(wired_recorder); }
    // Records are 28 bytes long with the status at offset 4, so the status of record 3 is at
    // 0x80008000 + 84 + 4 = 0x80008058.
    static u32 status_of(u32 index) { return psx_read_word(kEventTable + 28 * index + 4); }
    PsxBioscallRecordFn wired_recorder = nullptr;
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
        // Planning also applies the result, so the enabled getters below must agree with the
        // returned plan. It prints nothing, which the capture checks.
        PsxBiosHlePlanOutputs out = psx_bios_hle_plan(&c.in);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(out.call_hle, c.call_hle);
        EXPECT_EQ(out.boot_skip, c.boot_skip);
        EXPECT_EQ(psx_bios_hle_enabled(), static_cast<int>(c.call_hle));
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), static_cast<int>(c.boot_skip));
    }
}

// The planner flags what the image cannot offer; the host reports it (with --verbose).
TEST_F(BiosHle, UnavailableAnchorsAreFlagged)
{
    backend.image = &s_bare;
    psx_bios_activate(&backend);
    // Asks for the shortcuts with the fourth and fifth inputs at 0, where the truth table has 1.
    // The plan reports both as unavailable and leaves no hook in place.
    const PsxBiosHlePlanInputs in = {1, 0, 0, 0, 0, 1};
    ::testing::internal::CaptureStdout();
    PsxBiosHlePlanOutputs out = psx_bios_hle_plan(&in);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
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
    // Asking for both shortcuts is not enough: without the anchors in the image the request leaves
    // them off.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

struct RecordedCall {
    u32 table, index, function, a0, ra;
};
// Global because the recorder is a plain function pointer and cannot carry a capture. A test has
// to clear it before recording.
std::vector<RecordedCall> g_recorded;
void record_call(u32 table, u32 index, u32 function, u32 a0, u32, u32, u32, u32 ra)
{
    g_recorded.push_back({table, index, function, a0, ra});
}

// A recorder keeps the hook in with both shortcuts off: kernel calls are recorded (with their
// kernel table entry) and run in the kernel; the shell entry is no kernel call.
TEST_F(BiosHle, ARecorderSeesEveryKernelCallWithTheShortcutsOff)
{
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    g_recorded.clear();
    psx_bios_hle_set_call_recorder(record_call);
    ASSERT_NE(g_psx_bios_hle_hook, nullptr);
    psx_write_word(0x800008A0u, 0x80051000u); // B0 table (0x874) entry 0x0B
    cpu.gpr[9] = 0x0B;
    cpu.gpr[4] = 7;
    cpu.gpr[31] = 0x80010008u;
    cpu.gpr[2] = 0xBAD;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xB0), 0);
    EXPECT_EQ(cpu.gpr[2], 0xBADu) << "the kernel answers, not the shortcut";
    // The index is still recorded, but four times this number lies far beyond RAM, so the table
    // must not be read and the function is given as 0.
    cpu.gpr[9] = 0x7FFFFFFF;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xC0), 0);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, kShellEntry), 0);
    ASSERT_EQ(g_recorded.size(), 2u);
    EXPECT_EQ(g_recorded[0].table, 0xB0u);
    EXPECT_EQ(g_recorded[0].index, 0x0Bu);
    EXPECT_EQ(g_recorded[0].function, 0x80051000u);
    EXPECT_EQ(g_recorded[0].a0, 7u);
    EXPECT_EQ(g_recorded[0].ra, 0x80010008u);
    EXPECT_EQ(g_recorded[1].function, 0u) << "an index past RAM reads no table entry";
    EXPECT_EQ(psx_hle_ring_seq(), 0u) << "with no shortcut on, the HLE call ring stays empty";
    psx_bios_hle_set_call_recorder(nullptr);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, OpenEventUntilTheTableIsFull)
{
    // Handles are 0xF1000000 plus the record index, given out from 0 upwards. The seventeenth call
    // gets 0xFFFFFFFF and still counts as handled, so a full table is not passed on to the BIOS.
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
    // The status goes from 0x1000 when opened to 0x2000 when enabled and 0x4000 when delivered. A
    // successful test puts it back to 0x2000, so one delivery is reported once and the second test
    // returns 0.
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
    // Mode 0x1000 with a handler address makes delivery call the handler, unlike mode 0x2000 in
    // the test above, which just marks the event.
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
    // The sequence number is that of the next entry, so the latest one is one below it. Passed
    // calls are logged as well, with their own outcome.
    const PsxHleRingEntry *e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->vector, 0xA0u);
    EXPECT_EQ(e->function, 0x3Cu);
    EXPECT_EQ(e->outcome, PSX_HLE_PASSED);
}

TEST_F(BiosHle, ShellIsSkippedOnce)
{
    // A value other than 0, so that the check below shows the skip itself clearing the result
    // register.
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
    // A table size of zero leaves no usable records, so the call is declined with the result
    // register untouched instead of being answered as a full table.
    psx_write_word(0xA0000124, 0);
    EXPECT_EQ(call_b0(0x08, 1, 2, 3, 4), 0xBADu);
    EXPECT_EQ(last_handled, 0);
}

// Each served call charges its own guest cycles: J is the number of event records (16 here) and
// i the index of the record OpenEvent takes.
TEST_F(BiosHle, ServedCallsChargeTheirCycles)
{
    auto charged = [&](u32 function, u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        const u64 before = psx_get_cycle_count();
        call_b0(function, a0, a1, a2, a3);
        EXPECT_EQ(last_handled, 1) << std::hex << function;
        return psx_get_cycle_count() - before;
    };
    EXPECT_EQ(charged(0x08, 0xF0000011, 0x0004, 0x2000, 0), 46u) << "OpenEvent into record 0";
    EXPECT_EQ(charged(0x08, 0xF0000011, 0x0008, 0x2000, 0), 46u + 6) << "OpenEvent into record 1";
    // Fills records 2 to 15 so that the next call searches all 16 and fails: 40 + 6 x 16 = 136
    // cycles.
    for (u32 i = 2; i < kRecords; ++i)
        call_b0(0x08, 0xF0000011, 0x0100, 0x2000, 0);
    EXPECT_EQ(charged(0x08, 1, 2, 3, 4), 40u + 6 * kRecords) << "OpenEvent with no record free";
    EXPECT_EQ(charged(0x07, 0xF0000011, 0x0004), 36u + 12 * kRecords) << "DeliverEvent";
    EXPECT_EQ(charged(0x09, 0xF1000005), 36u) << "CloseEvent";
    EXPECT_EQ(charged(0x0B, 0xF1000000), 40u) << "TestEvent";
    EXPECT_EQ(charged(0x0C, 0xF1000000), 40u) << "EnableEvent";
    EXPECT_EQ(charged(0x0D, 0xF1000000), 40u) << "DisableEvent";
    const u64 before = psx_get_cycle_count();
    call_b0(0x0A, 0xF1000000);
    EXPECT_EQ(psx_get_cycle_count(), before) << "a call passed to the BIOS charges nothing here";
}

// At a guest cycle scale other than 1 the base cycles pass through the scale's Q16 reciprocal,
// carrying the fraction: 40 cycles at scale 3 are 40 x 21,845 / 65,536 = 13.33..., so three
// charges of 13 and then one of 14.
TEST_F(BiosHle, ChargesPassThroughTheGuestCycleScale)
{
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_set(3);
    ASSERT_EQ(g_psx_gcs_recip_q16, 21845u);
    std::vector<u64> charges;
    // 40 x 21,845 leaves a remainder of 21,832 after 13 whole cycles. Three remainders make
    // 65,496, just short of 65,536, so the extra cycle comes with the fourth charge.
    for (int i = 0; i < 4; ++i) {
        const u64 before = psx_get_cycle_count();
        call_b0(0x0B, 0xF1000000);
        charges.push_back(psx_get_cycle_count() - before);
    }
    // The scale is shared state and has to be back at 1 before other tests measure cycles.
    psx_guest_cycle_scale_set(1);
    EXPECT_EQ(charges, (std::vector<u64>{13, 13, 13, 14}));
}

// A call folds into an identical one among the last eight entries, never into an older one.
TEST_F(BiosHle, FoldingLooksEightEntriesBack)
{
    auto pass_a0 = [&](u32 function) {
        cpu.gpr[9] = function;
        g_psx_bios_hle_hook(&cpu, 0xA0);
    };
    const u64 first = psx_hle_ring_seq();
    for (u32 f = 0; f < 8; ++f)
        pass_a0(0x40 + f);
    // The first 0x40 is exactly eight entries back, so it gets a repeat and no entry is added.
    // Folding does not move it forward, so after 0x48 is logged it is nine back and the next 0x40
    // starts a new entry.
    pass_a0(0x40);
    EXPECT_EQ(psx_hle_ring_seq(), first + 8) << "eight entries back folds";
    EXPECT_EQ(psx_hle_ring_entry(first)->repeat, 2u);
    pass_a0(0x48);
    pass_a0(0x40);
    EXPECT_EQ(psx_hle_ring_seq(), first + 10) << "nine entries back is a new entry";
    EXPECT_EQ(psx_hle_ring_entry(first + 9)->function, 0x40u);
    EXPECT_EQ(psx_hle_ring_entry(first)->repeat, 2u);
}

} // namespace
