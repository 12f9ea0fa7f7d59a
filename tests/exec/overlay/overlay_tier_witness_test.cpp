// The overlay tier witness: holds keep native execution off and admissions out, the violations
// and counts it records, and its JSON report.
#include "exec/overlay_loader_internal.h"
#include "host/host_frame.h"
#include "overlay_loader_fixture.h"

namespace {

using namespace overlaytest;

// Takes and releases holds around dispatches, library commits and switch changes, then checks what
// the witness let through and what it counted. Tests move the frame and cycle counters by hand, so
// the times in a snapshot or report are exact. Both are read through the helpers here, and the
// moment of reading matters, because an interval still held has no fixed end. Teardown clears the
// measurement id and the frame counter, which would otherwise reach later tests.
class TierWitness : public LoaderTest {
protected:
    void TearDown() override
    {
        unsetenv("PSX_TIER_WITNESS_ID");
        s_frame_count = 0;
        LoaderTest::TearDown();
    }
    static OverlayTierWitness snapshot()
    {
        OverlayTierWitness w;
        overlay_loader_tier_witness(&w);
        return w;
    }
    static std::string report()
    {
        char buffer[2048];
        // A failed report leaves an empty string in the buffer, so returning it is still well
        // defined after this expectation fails.
        EXPECT_GT(overlay_loader_tier_witness_json(buffer, sizeof buffer), 0);
        return buffer;
    }
};

TEST_F(TierWitness, NativeExecutionStaysOffUntilTheLastHoldIsReleased)
{
    // Both starting states are tried, because the last release must bring back the earlier setting
    // and not simply switch native execution on.
    for (int before : {1, 0}) {
        SCOPED_TRACE(before);
        overlay_loader_set_native_exec(before);
        EXPECT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
        EXPECT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_NETPLAY), 1);
        // One holder remains, so the switch stays off and loading stays frozen.
        overlay_loader_tier_release(OVERLAY_TIER_REPLAY);
        EXPECT_EQ(overlay_loader_get_native_exec(), 0);
        EXPECT_EQ(overlay_loader_load_frozen(), 1);
        overlay_loader_tier_release(OVERLAY_TIER_NETPLAY);
        EXPECT_EQ(overlay_loader_get_native_exec(), before);
        EXPECT_EQ(overlay_loader_load_frozen(), 0);
    }
    // Overlapping holds form one interval, so two rounds with two holds each give 2 and not 4.
    EXPECT_EQ(snapshot().intervals, 2u);
    EXPECT_EQ(snapshot().violations, 0u);
}

TEST_F(TierWitness, TurningNativeExecutionOnWhileHeldIsIgnoredAndCounted)
{
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    overlay_loader_set_load_freeze(1);
    overlay_loader_set_load_freeze(0); // allowed, but counted
    // Three calls give a count of 2: the attempt to switch native execution on and the lifting of
    // the freeze. Asking for a freeze while held adds nothing.
    EXPECT_EQ(snapshot().blocked_flag_changes, 2u);
    overlay_loader_tier_release(OVERLAY_TIER_REPLAY);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(TierWitness, LibraryPublishedWhileHeldIsNotAdmitted)
{
    const std::string lib = place(OVERLAY_NATIVE_NOPAIR_SO, gcc("80100000_00000001.so"), {routine(kChecksum)});
    start_loader();
    // Prepared before the hold and committed during it, so the refusal is shown to happen at the
    // commit.
    OverlayPublished *record = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_NETPLAY), 1);
    EXPECT_EQ(overlay_loader_commit_published(record), 0);
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    const OverlayTierWitness w = snapshot();
    EXPECT_EQ(w.blocked_admissions, 1u);
    EXPECT_EQ(w.admission_checks, 1u);
    EXPECT_EQ(w.violations, 0u);
    // The comma belongs to the searched text; without it a count of 10 would match as well.
    EXPECT_NE(report().find("\"blocked_admissions\":1,"), std::string::npos);
    EXPECT_NE(report().find("\"violations\":0,"), std::string::npos);

    // Region loads and dispatches are refused as well.
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kChecksum), 0);
    EXPECT_EQ(overlay_loader_last_miss_reason(), 5);
    EXPECT_EQ(snapshot().blocked_dispatches, 1u);
    EXPECT_EQ(try_load_region_impl(0x80000000u, 0x100000u), 0);
    // The refused region load is counted together with the refused commit, hence 2.
    EXPECT_EQ(snapshot().blocked_admissions, 2u);
    overlay_loader_tier_release(OVERLAY_TIER_NETPLAY);
    // The refusal is not final: once the hold is gone the same dispatch succeeds without a second
    // commit.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kChecksum), 1);
}

TEST_F(TierWitness, ViolationIsRecordedWhereItWasFirstSeen)
{
    start_loader();
    // Each dispatch gets its own frame number: 40 is clean, 41 is the first violation and 42 a
    // repeat that must not overwrite it.
    s_frame_count = 40;
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kChecksum), 0);
    EXPECT_EQ(snapshot().violations, 0u);

    // The switch turned on behind the witness's back (no entry point allows it while held).
    overlay::set_native_exec_switch(true);
    s_frame_count = 41;
    psx_cycles_reset_for_boot();
    // Set after the reset, so the first violation carries a known cycle count.
    psx_cycle_count = 5000;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSelfMod), 0);
    s_frame_count = 42;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kBadEntry), 0);
    const OverlayTierWitness w = snapshot();
    EXPECT_EQ(w.violations, u32(OVERLAY_TIER_V_NATIVE_ON));
    EXPECT_EQ(w.first_violation_frame, 41u);
    EXPECT_EQ(w.first_violation_cycle, 5000u);
    // The address recorded is the dispatch target in physical form; cpu.pc was set to 0 and does
    // not appear.
    EXPECT_EQ(w.first_violation_pc, kSelfMod & 0x1FFFFFFFu);
    EXPECT_EQ(w.dispatch_checks, 3u);
    // The switch goes back off before the release, and the clock is reset afterwards so that the
    // 5000 cycles do not carry over.
    overlay::set_native_exec_switch(false);
    overlay_loader_tier_release(OVERLAY_TIER_REPLAY);
    psx_cycles_reset_for_boot();
}

TEST_F(TierWitness, OnlyHoldersZeroAndOne)
{
    EXPECT_EQ(overlay_loader_tier_hold(2), 0);
    overlay_loader_tier_release(2);
    const OverlayTierWitness w = snapshot();
    // The counts are unsigned, so a sum of 0 means both are 0, short of a wrap-around.
    EXPECT_EQ(w.holders[0] + w.holders[1], 0u);
    EXPECT_EQ(w.intervals, 0u);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
}

TEST_F(TierWitness, ReportIsTheVersionOneObject)
{
    s_frame_count = 12;
    psx_cycles_reset_for_boot();
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
    s_frame_count = 15;
    overlay_loader_tier_release(OVERLAY_TIER_REPLAY);
    // Set after the interval has ended and still shown, so the id is read when the report is made
    // and not when the hold is taken.
    setenv("PSX_TIER_WITNESS_ID", "run-7.a:b_c", 1);
    EXPECT_EQ(report(),
              "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"run-7.a:b_c\","
              "\"holders\":{\"replay\":0,\"netplay\":0},\"native_exec\":1,\"load_frozen\":0,\"candidates\":0,\"dlls\":0,"
              "\"native_entries\":0,\"intervals\":1,\"admission_checks\":0,\"blocked_admissions\":0,\"dispatch_checks\":0,"
              "\"blocked_dispatches\":0,\"blocked_flag_changes\":0,\"begin\":{\"frame\":12,\"cycle\":0,\"candidates\":0,"
              "\"dlls\":0,\"native_entries\":0},\"end\":{\"frame\":15,\"cycle\":0,\"candidates\":0,\"dlls\":0,"
              "\"native_entries\":0},\"violations\":0,\"first_violation\":{\"frame\":0,\"cycle\":0,\"pc\":0},"
              "\"overflow\":0}");
}

TEST_F(TierWitness, MeasurementIdOutsideItsAlphabetOrTooLongIsLeftEmpty)
{
    const struct {
        std::string id;
        // The limit is 96 characters: 96 are kept, 97 are not. An id that is refused is dropped
        // whole, not shortened or cleaned up.
        bool kept;
    } cases[] = {{"a/b", false}, {"with space", false}, {std::string(96, 'x'), true}, {std::string(97, 'x'), false},
                 {"ok-1.2:3_4", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        setenv("PSX_TIER_WITNESS_ID", c.id.c_str(), 1);
        const std::string expected = "\"measurement\":\"" + (c.kept ? c.id : std::string()) + "\"";
        EXPECT_NE(report().find(expected), std::string::npos) << report();
    }
}

TEST_F(TierWitness, ReportThatDoesNotFitLeavesAnEmptyString)
{
    char full[2048];
    // The length returned leaves out the terminator, so a buffer of n bytes is too small and n + 1
    // is the smallest that works.
    const int n = overlay_loader_tier_witness_json(full, sizeof full);
    ASSERT_GT(n, 0);
    std::vector<char> small(size_t(n), 'x'); // one byte short of the terminator
    EXPECT_EQ(overlay_loader_tier_witness_json(small.data(), n), 0);
    EXPECT_EQ(small[0], '\0');
    std::vector<char> exact(size_t(n) + 1, 'x');
    EXPECT_EQ(overlay_loader_tier_witness_json(exact.data(), n + 1), n);
    // A null buffer or a size of 0 gives 0, as there is no room even for an empty string.
    EXPECT_EQ(overlay_loader_tier_witness_json(nullptr, 100), 0);
    EXPECT_EQ(overlay_loader_tier_witness_json(exact.data(), 0), 0);
}

TEST_F(TierWitness, SnapshotWhileHeldEndsTheIntervalNow)
{
    s_frame_count = 3;
    ASSERT_EQ(overlay_loader_tier_hold(OVERLAY_TIER_REPLAY), 1);
    s_frame_count = 9;
    OverlayTierWitness w = snapshot();
    EXPECT_EQ(w.begin_frame, 3u);
    // While the hold lasts the end is the current frame, 9. The release fixes it there, so the
    // snapshot at frame 20 still gives 9.
    EXPECT_EQ(w.end_frame, 9u);
    EXPECT_EQ(w.load_frozen, 1u);
    EXPECT_EQ(w.holders[0], 1u);
    overlay_loader_tier_release(OVERLAY_TIER_REPLAY);
    s_frame_count = 20;
    w = snapshot();
    EXPECT_EQ(w.end_frame, 9u);
}

} // namespace
