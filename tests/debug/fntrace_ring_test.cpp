// The dispatch traces: the function-entry ring, the dispatch tail and the stack-domain ring.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/frame_count.h"
#include "core/traps.h"
#include "debug/fntrace_ring.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dispatch_probe.h"
#include "exec/fntrace.h"

namespace {

// Words the test CPU can read, keyed by the exact address passed in, so a test that stores a word
// also pins the address form the recorder reads with.
std::map<u32, u32> g_words;

// Uses find rather than the subscript operator, so reading an address that was never set gives 0
// and adds no entry.
u32 read_word(u32 address)
{
    const auto it = g_words.find(address);
    return it == g_words.end() ? 0 : it->second;
}

class FntraceRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables go before the ring reset, because the first dispatch after a reset reads
        // PSX_FNTRACE_ALL and then keeps the answer.
        unsetenv("PSX_FNTRACE_ALL");
        unsetenv("PSX_FNTRACE_ARM");
        fntrace_arm_clear();
        fntrace_rings_reset();
        // A dispatch into the first 64 bytes sets this flag and it stays set, so a test that froze
        // the ring would otherwise stop recording in the next one.
        g_insn_log_frozen = 0;
        g_words.clear();
        cpu_.read_word = read_word;
        cpu_.gpr[29] = 0x801FFF00u;
        cpu_.gpr[31] = 0x80010008u;
    }

    void TearDown() override
    {
        fntrace_arm_clear();
        fntrace_rings_reset();
        g_insn_log_frozen = 0;
        unsetenv("PSX_FNTRACE_ALL");
        unsetenv("PSX_FNTRACE_ARM");
    }

    // Only sp changes per call. The return address stays the 0x80010008 from SetUp unless a test
    // overwrites it.
    void dispatch(u32 target, u32 sp)
    {
        cpu_.gpr[29] = sp;
        fntrace_record(&cpu_, target);
    }

    CPUState cpu_ = {};
};

TEST_F(FntraceRing, UnarmedDispatchesFillOnlyTheTailAndTheStackDomainRing)
{
    dispatch(0x80020000u, 0x801FFF00u);
    // This moves from block 0x801F to 0x800E and is the one recorded change. The third dispatch
    // stays in 0x800E, so the domain ring holds one entry against three in the tail.
    dispatch(0x80020100u, 0x800EFF00u);
    dispatch(0x80020200u, 0x800EFE00u);
    EXPECT_EQ(g_fntrace_seq, 0u);
    EXPECT_EQ(g_disp_tail_seq, 3u);
    EXPECT_EQ(g_spdom_seq, 1u);
    const PsxDispTailEntry &tail = g_disp_tail[2];
    EXPECT_EQ(tail.target, 0x80020200u);
    EXPECT_EQ(tail.sp, 0x800EFE00u);
    EXPECT_EQ(tail.ra, 0x80010008u);
}

TEST_F(FntraceRing, TheTailWrapsAfter128Dispatches)
{
    // Dispatch 128 lands in slot 0 and 129 in slot 1, while slot 2 still holds dispatch 2. The
    // sequence number keeps counting and does not wrap with the slots.
    for (u32 i = 0; i < 130; ++i) dispatch(0x80030000u + 4 * i, 0x801FFF00u);
    EXPECT_EQ(g_disp_tail_seq, 130u);
    EXPECT_EQ(g_disp_tail[0].target, 0x80030000u + 4 * 128);
    EXPECT_EQ(g_disp_tail[1].target, 0x80030000u + 4 * 129);
    EXPECT_EQ(g_disp_tail[2].target, 0x80030000u + 4 * 2);
}

TEST_F(FntraceRing, TheFirstStackDomainIsRememberedAndLaterChangesRecorded)
{
    // The process record pointer at 0x108 leads to the current thread record.
    g_words[0x108] = 0x8000E000u;
    // The pointer stored above is 0x8000E000 but the word is placed at 0xE000, so the thread is
    // found only if the segment bits are stripped before the second read.
    g_words[0x0000E000] = 0xA000E35Cu;
    // The entry keeps the low 32 bits of the frame count, so 0x100000005 is recorded as 5.
    s_frame_count = 0x100000005ull;
    dispatch(0x80020000u, 0x801FFF00u); // previous sp 0: only remembered
    EXPECT_EQ(g_spdom_seq, 0u);
    dispatch(0x80020004u, 0x801F0000u); // same 64 KiB block
    EXPECT_EQ(g_spdom_seq, 0u);
    dispatch(0x80020008u, 0x800EFF00u);
    ASSERT_EQ(g_spdom_seq, 1u);
    const PsxSpdomEntry &e = g_spdom_ring[0];
    EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(e.previous_sp, 0x801FFF00u) << "the sp remembered is the first of its block";
    EXPECT_EQ(e.new_sp, 0x800EFF00u);
    EXPECT_EQ(e.target, 0x80020008u);
    EXPECT_EQ(e.ra, 0x80010008u);
    EXPECT_EQ(e.current_thread, 0xA000E35Cu);
    EXPECT_EQ(e.frame, 5u);
    // SetUp and TearDown do not touch the frame count, so the test puts it back itself.
    s_frame_count = 0;
}

TEST_F(FntraceRing, ArmedTargetsAreRecordedWithTheirRegisters)
{
    // Arming the same target twice takes one place in the list.
    fntrace_arm(static_cast<s32>(0x80020000u));
    fntrace_arm(static_cast<s32>(0x80020000u));
    EXPECT_EQ(fntrace_arm_count(), 1);
    // One place is already taken, so i = 0 to 30 fill the other 31. The last one kept is
    // 0x80040000 + 4 * 30 at index 31.
    for (int i = 0; i < 40; ++i) fntrace_arm(static_cast<s32>(0x80040000u + 4 * i));
    EXPECT_EQ(fntrace_arm_count(), 32) << "a 33rd target is ignored";
    EXPECT_EQ(fntrace_arm_get(0), 0x80020000u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80040000u + 4 * 30);
    EXPECT_EQ(fntrace_arm_get(32), 0u);

    for (u32 r = 4; r <= 7; ++r) cpu_.gpr[r] = 0x100 + r;
    cpu_.gpr[19] = 0x13;
    dispatch(0x80020000u, 0x801FFF00u);
    dispatch(0x00020000u, 0x801FFF00u); // armed targets compare in full
    // The first target the full list refused (i = 31), so dispatching to it records nothing.
    dispatch(0x80040000u + 4 * 31, 0x801FFF00u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    const PsxFntraceEntry *e = fntrace_ring_entry(0);
    EXPECT_EQ(e->target, 0x80020000u);
    EXPECT_EQ(e->ra, 0x80010008u);
    EXPECT_EQ(e->sp, 0x801FFF00u);
    EXPECT_EQ(e->a0, 0x104u);
    EXPECT_EQ(e->a1, 0x105u);
    EXPECT_EQ(e->a2, 0x106u);
    EXPECT_EQ(e->a3, 0x107u);
    EXPECT_EQ(e->s3, 0x13u);

    // Zero is not a target: it empties the list. The -1 below switches on recording of every
    // dispatch, which needs no armed target.
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0);
    fntrace_arm(-1);
    dispatch(0x80050000u, 0x801FFF00u);
    EXPECT_EQ(g_fntrace_seq, 2u) << "record-all";
    fntrace_clear();
    EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST_F(FntraceRing, ADispatchIntoTheFirst64BytesIsRecordedAndFreezesTheRing)
{
    fntrace_arm(-1);
    dispatch(0x80020000u, 0x801FFF00u);
    // Physical address 4. The entry is written before the freeze takes hold, so this dispatch is
    // the second and last in the ring, and the one after it reaches only the tail.
    dispatch(0x80000004u, 0x801FFF00u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    dispatch(0x80020000u, 0x801FFF00u);
    ASSERT_EQ(g_fntrace_seq, 2u);
    EXPECT_EQ(fntrace_ring_entry(1)->target, 0x80000004u);
    EXPECT_EQ(g_disp_tail_seq, 3u) << "the tail goes on";
    g_insn_log_frozen = 0;
    dispatch(0xA0000040u, 0x801FFF00u);
    EXPECT_EQ(g_insn_log_frozen, 0) << "physical 0x40 is past the first 64 bytes";
    EXPECT_EQ(g_fntrace_seq, 3u);
}

TEST_F(FntraceRing, AChangedBailMarkerIsRecordedOnceAsABail)
{
    // The bail records are not part of the fixture's reset, so they are cleared here and again at
    // the end.
    psx_traps_reset_records();
    cpu_.pc = 0x80020000u;
    dispatch(0x80020000u, 0x801FFF00u);
    u64 count = 0;
    u32 site_ra = 0, wild_pc = 0, site_sp = 0, guest_sp = 0, unique = 0;
    psx_bail_ledger_top(&site_ra, &wild_pc, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(count, 0u) << "the marker did not move";
    // Moves the marker once between dispatches. The next dispatch books one bail with its own
    // target and sp, and the repeat sees an unchanged marker and adds nothing.
    ++g_psx_bail_flattened;
    dispatch(0x80030000u, 0x801FFE00u);
    dispatch(0x80030000u, 0x801FFE00u);
    psx_bail_ledger_top(&site_ra, &wild_pc, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(site_ra, 0x80020000u);
    EXPECT_EQ(wild_pc, 0x80030000u);
    EXPECT_EQ(site_sp, 0x801FFE00u);
    psx_traps_reset_records();
}

TEST_F(FntraceRing, RecordAllFromTheEnvironmentIsReadOnceAtTheFirstDispatch)
{
    setenv("PSX_FNTRACE_ALL", "0", 1);
    dispatch(0x80020000u, 0x801FFF00u);
    setenv("PSX_FNTRACE_ALL", "1", 1);
    dispatch(0x80020000u, 0x801FFF00u);
    EXPECT_EQ(g_fntrace_seq, 0u) << "read once: still off";

    // The reset also forgets the answer read from the environment, so the next dispatch reads the
    // variable again and finds the "1" set above.
    fntrace_rings_reset();
    dispatch(0x80020000u, 0x801FFF00u);
    EXPECT_EQ(g_fntrace_seq, 1u);
}

TEST_F(FntraceRing, ArmsFromTheEnvironment)
{
    // A value for the variable, with the number of armed targets and the record-all state it must
    // leave.
    struct Case {
        const char *value;
        int count;
        int record_all;
    };
    // Semicolons, commas and white space all separate items, and "all" counts in either case but
    // only as a whole word. A 0 drops what came before it, so "0x80020000;0" leaves no target, and
    // 0xFFFFFFFF is -1 as a signed word and means record-all.
    const Case cases[] = {
        {"ALL", 0, 1},
        {"all;0x80020000", 1, 1},
        {"0x80020000;0x80030000", 2, 0},
        {"0x80020000, 0x80020000 \t0x80030000\n", 2, 0},
        {"0x80020000;0", 0, 0},
        {"0", 0, 0},
        {"0xFFFFFFFF", 0, 1},
        {"allx;zz;0x80020000", 1, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Drops both the targets and the record-all state, so that one value's result cannot carry
        // over into the next.
        fntrace_arm_clear();
        setenv("PSX_FNTRACE_ARM", c.value, 1);
        fntrace_arm_from_env("PSX_FNTRACE_ARM");
        EXPECT_EQ(fntrace_arm_count(), c.count);
        EXPECT_EQ(fntrace_arm_record_all(), c.record_all);
    }
    // The last case left the list empty, so the count of 1 below comes from this call alone.
    fntrace_arm(static_cast<s32>(0x80020000u));
    unsetenv("PSX_FNTRACE_ARM");
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 1) << "no variable changes nothing";
    fntrace_arm_from_env(nullptr);
    EXPECT_EQ(fntrace_arm_count(), 1);
}

} // namespace
