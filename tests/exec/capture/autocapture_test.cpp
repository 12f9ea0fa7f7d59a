// Automatic capture: when the host frame samples the interpreter's activity, when a sample becomes
// a capture, the submission to the code provider, the futility back-off and the retry delays.
#include "capture_fixture.h"
#include "exec/code_provider.h"

namespace capturetest {
namespace {

// Drives automatic capture frame by frame with a fake clock and a fake provider, so that waits of
// many minutes are tested at once. A test adds activity to the interpreter's counters and bitmaps,
// calls tick with a frame and a time, and reads the gate name and the writer's state. Writing goes
// on in the background: a test waits for state 2, and the next tick joins the writer and brings
// the state back to 0. The join of a written capture with new content leads to a provider request,
// while a repeated one raises the back-off. The counters and fakes are globals, so a test's frames
// and times must move forward together with the last sample and capture in mind.
u64 s_fake_now = 0;
u64 fake_now(void) { return s_fake_now; }

// A provider of the test's own: counts requests and answers as told.
int s_request_answer = 1;
int s_busy_answer = 0;
size_t s_request_count = 0;
int fake_configured(void) { return 1; }
// Requests are counted even when the answer is 0, which stands for a refusal, so retries can be
// counted as well.
int fake_request(void)
{
    ++s_request_count;
    return s_request_answer;
}
int fake_busy(void) { return s_busy_answer; }
void fake_poll_main(void) {}
const CodeProvider s_fake_provider = {"gcc", fake_configured, fake_request, fake_busy, fake_poll_main};

class AutoCapture : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        ASSERT_EQ(overlay_capture_set_path("overlay_captures.json"), 1);
        activate();
        overlay_autocapture_set_enabled(1);
        overlay_autocapture_set_clock(fake_now);
        s_fake_now = 0;
        s_request_answer = 1;
        s_busy_answer = 0;
        s_request_count = 0;
        code_provider_set_active_for_tests(&s_fake_provider);
    }

    void TearDown() override
    {
        // Takes the fake provider out again, so that it does not stay active for later tests.
        code_provider_set_active_for_tests(nullptr);
        CaptureTest::TearDown();
    }

    // Frame and clock are set first because the tick reads both. The result "none" means that no
    // gate held the sample back; it does not mean that a capture began, which writer_state has to
    // show.
    static std::string tick(u64 frame, u64 now)
    {
        s_frame_count = frame;
        s_fake_now = now;
        overlay_autocapture_tick();
        return overlay_autocapture_gate_name();
    }

    // New interpreted work; with the same evidence each time captures are equal.
    static void activity(u32 phys = 0x40000)
    {
        // 100,000 instructions are exactly the threshold for a capture, so one call is enough for
        // the next sample.
        g_dirty_ram_insns_run += 100000;
        set_exec(phys);
    }

    static size_t requests() { return s_request_count; }

    // A capture at this frame, written, and joined one frame later.
    static void capture_and_join(u64 frame, u64 now, u32 phys = 0x40000)
    {
        activity(phys);
        EXPECT_EQ(tick(frame, now), "none");
        // An ASSERT in a helper leaves the helper but not the test that called it, so a failure
        // here can be followed by others.
        ASSERT_NE(writer_state(), 0) << "no capture at frame " << frame;
        ASSERT_TRUE(eventually([] { return writer_state() == 2; }));
        EXPECT_EQ(tick(frame + 1, now), "write-join");
        EXPECT_EQ(writer_state(), 0);
    }

    static u32 backoff()
    {
        u32 factor = 0;
        overlay_autocapture_get_futility(&factor, nullptr);
        return factor;
    }
};

TEST(AutoCaptureGates, EveryGateHasItsNameAndOthersReadNone)
{
    const char *const names[] = {"none", "write-join", "write-retry", "provider-pending", "disabled", "write-busy",
                                 "interval"};
    // A new gate needs a name in the list, a higher bound here and a new first value beyond the
    // range below.
    for (int gate = 0; gate < 7; ++gate)
        EXPECT_STREQ(overlay_autocapture_gate_name_of(gate), names[gate]);
    EXPECT_STREQ(overlay_autocapture_gate_name_of(7), "none");
    EXPECT_STREQ(overlay_autocapture_gate_name_of(-1), "none");
}

TEST_F(AutoCapture, ASampleIsTakenAfter120FramesOr2Seconds)
{
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    EXPECT_EQ(tick(0, 0), "interval");
    // Both limits are missed by one: 119 of 120 frames and 1,999 of 2,000 ms.
    EXPECT_EQ(tick(119, 1999), "interval");
    g_dirty_ram_insns_run += 7;
    EXPECT_EQ(tick(120, 1999), "none");
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 7u);
    // Counted from the sample at frame 120 and 1,999 ms, this is again 119 frames and 1,999 ms.
    EXPECT_EQ(tick(239, 3998), "interval");
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 1999u);
    g_dirty_ram_insns_run += 5;
    EXPECT_EQ(tick(240, 3998), "none"); // 120 frames
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 5u);
    EXPECT_EQ(tick(241, 5997), "interval");
    EXPECT_EQ(tick(242, 5998), "none"); // 2,000 ms
    s_fake_now = 100;                   // the clock went back
    // The last sample was at 5,998 ms, so an unsigned difference would wrap to a huge value; zero
    // is expected instead.
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    overlay_autocapture_set_enabled(0);
    EXPECT_EQ(tick(1000, 9000), "disabled");
}

TEST_F(AutoCapture, ACaptureNeeds128WindowDispatchesOr100000Instructions)
{
    struct Case {
        u64 dispatches, insns;
        bool captures;
    };
    // The first row is one short of both thresholds, and the next two reach one threshold each
    // with the other count at zero.
    const Case cases[] = {{127, 99999, false}, {128, 0, true}, {0, 100000, true}, {0, 0, false}};
    u64 frame = 1000;
    for (const Case &c : cases) {
        // Evidence is set in every case, so a missing capture is due to the counts and not to an
        // empty bitmap.
        set_exec(0x40000);
        g_dirty_window_dispatches += c.dispatches;
        g_dirty_ram_insns_run += c.insns;
        EXPECT_EQ(tick(frame, 0), "none");
        u64 delta = 0;
        overlay_autocapture_get_status(nullptr, nullptr, &delta);
        EXPECT_EQ(delta, c.dispatches);
        EXPECT_EQ(overlay_autocapture_last_insns_delta(), c.insns);
        EXPECT_EQ(writer_state() != 0, c.captures) << c.dispatches << " " << c.insns;
        if (writer_state() != 0) {
            ASSERT_TRUE(eventually([] { return writer_state() == 2; }));
            EXPECT_EQ(tick(frame + 1, 0), "write-join");
        }
        // A step of 1,000 frames clears the sample interval and also the 600 frames that a first
        // futile capture asks for.
        frame += 1000;
    }
}

TEST_F(AutoCapture, NoCaptureWhileTheProviderIsBusy)
{
    s_busy_answer = 1;
    activity();
    // The sample is still taken while the provider is busy; just the capture is left out.
    EXPECT_EQ(tick(1000, 0), "none");
    EXPECT_EQ(writer_state(), 0);
    s_busy_answer = 0;
    // New work is needed because the sample above used up the first 100,000 instructions: a delta
    // counts from the sample before.
    activity();
    EXPECT_EQ(tick(2000, 0), "none");
    EXPECT_NE(writer_state(), 0);
}

TEST_F(AutoCapture, CapturesComeAtMostOncePer300FramesOr5Seconds)
{
    // Each capture holds other code, so that none is futile.
    capture_and_join(120, 0, 0x40000); // next: frame 420 or 5,000 ms
    activity(0x41000);
    // 180 frames since the last sample allow a new one, but frame 420 and 5,000 ms are both still
    // ahead, the latter by 1 ms.
    EXPECT_EQ(tick(300, 4999), "none");
    EXPECT_EQ(writer_state(), 0);
    capture_and_join(420, 4999, 0x42000); // the frames passed; next: frame 720 or 9,999 ms
    activity(0x43000);
    EXPECT_EQ(tick(540, 9998), "none");
    EXPECT_EQ(writer_state(), 0);
    // Frame 541 is one past the last sample and short of 720, so time alone decides: 2,002 ms
    // since the sample, and 12,000 is beyond 9,999.
    capture_and_join(541, 12000, 0x44000); // the time passed
    EXPECT_EQ(requests(), 3u);
}

TEST_F(AutoCapture, AnAutomaticCaptureStartsANewEpochAndAManualOneKeepsTheEvidence)
{
    set_exec(0x41000);
    set_dispatch(0x41000, kKseg0);
    // The manual write must leave the bits in place, which the two checks after it confirm.
    overlay_capture_write_json();
    EXPECT_NE(read_file("overlay_captures.json").find("\"executed_pcs\": [\"0x80041000\"]"), std::string::npos);
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x41000));
    EXPECT_TRUE(bit(g_dirty_ram_dispatch_seg_bitmap[kKseg0], 0x41000));
    capture_and_join(1000, 0);
    for (const u32 *bitmap : {g_dirty_ram_exec_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap,
                              g_dirty_ram_dispatch_seg_bitmap[kKseg0], g_dirty_ram_exec_page_bitmap})
        EXPECT_EQ(std::count(bitmap, bitmap + 64, 0u), 64);
    // The address seen before the manual capture appears beside the new one, so that evidence was
    // not lost.
    EXPECT_NE(read_file("overlay_captures.json").find("\"executed_pcs\": [\"0x80040000\", \"0x80041000\"]"),
              std::string::npos);
}

TEST_F(AutoCapture, ARepeatedCaptureDoublesTheBackOffUpTo128)
{
    u64 frame = 1000;
    capture_and_join(frame, 0);
    u32 triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u);
    EXPECT_EQ(backoff(), 1u);
    for (u32 expected : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 128u}) {
        // The longest wait is 300 frames times 128, or 38,400, so this step passes it at any
        // factor.
        frame += 100000;
        capture_and_join(frame, 0);
        EXPECT_EQ(backoff(), expected);
    }
    u32 futile = 0;
    overlay_autocapture_get_futility(nullptr, &futile);
    EXPECT_EQ(futile, 8u);
    // Eight repeats added no request: a futile capture is not submitted.
    EXPECT_EQ(requests(), 1u);
    const u64 joined = frame + 1; // next capture: 38,400 frames on, or at 640,000 ms
    activity();
    // One frame short of the wait, and far from the time limit of 5,000 ms times 128.
    EXPECT_EQ(tick(joined + 38399, 1000), "none");
    EXPECT_EQ(writer_state(), 0);
    capture_and_join(joined + 38400, 3001); // sampled 2,001 ms later, the frames passed
    EXPECT_EQ(backoff(), 128u);
    const u64 again = joined + 38401; // futile again: 38,400 frames on, or at 3,001 + 640,000 ms
    activity();
    // One millisecond short of 643,001. The 200 frames let the sample happen, and the 120 frames
    // to the next tick do the same there.
    EXPECT_EQ(tick(again + 200, 643000), "none");
    EXPECT_EQ(writer_state(), 0);
    capture_and_join(again + 320, 643001); // the time passed
}

TEST_F(AutoCapture, ARefusedRequestIsRetriedAfter6To60Frames)
{
    s_request_answer = 0;
    capture_and_join(1000, 0);
    EXPECT_EQ(requests(), 1u);
    u64 frame = 1001;
    // The wait grows by 6 frames per refusal and stays at 60. From the first request at frame 1001
    // the retries fall on 1007, 1019, 1037 and so on.
    for (u64 delay : {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60}) {
        EXPECT_EQ(tick(frame + delay - 1, 0), "provider-pending");
        const size_t before = requests();
        EXPECT_EQ(tick(frame + delay, 0), "provider-pending");
        EXPECT_EQ(requests(), before + 1) << "delay " << delay;
        frame += delay;
    }
    s32 attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &attempts);
    // The request made at the join plus the eleven retries of the loop.
    EXPECT_EQ(attempts, 12);
}

TEST_F(AutoCapture, AFailedWriteKeepsTheJobAndRetriesIt)
{
    // The folder does not exist yet, so writing the file fails until the test creates it.
    ASSERT_EQ(overlay_capture_set_path("later/overlay_captures.json"), 1);
    capture_and_join(1000, 0);
    s32 job = 0, retries = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &retries, nullptr, nullptr);
    EXPECT_EQ(job, 1);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(tick(1006, 0), "write-retry"); // joined at 1001: again at 1007
    EXPECT_EQ(writer_state(), 0);
    EXPECT_EQ(tick(1007, 0), "write-retry");
    ASSERT_TRUE(eventually([] { return writer_state() == 2; }));
    EXPECT_EQ(tick(1008, 0), "write-join");
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &retries, nullptr, nullptr);
    // Joined at 1008, the second failure waits 12 frames where the first waited 6.
    EXPECT_EQ(retries, 2); // again at 1020
    fs::create_directory("later");
    EXPECT_EQ(tick(1019, 0), "write-retry");
    EXPECT_EQ(writer_state(), 0);
    EXPECT_EQ(tick(1020, 0), "write-retry");
    ASSERT_TRUE(eventually([] { return writer_state() == 2; }));
    EXPECT_EQ(tick(1021, 0), "write-join");
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    // Three write attempts led to a single request.
    EXPECT_EQ(requests(), 1u);
    EXPECT_NE(read_file("later/overlay_captures.json").find("0x80040000"), std::string::npos);
}

TEST_F(AutoCapture, AtShutdownAFailedPeriodicSnapshotIsRetriedByThePreserveWriter)
{
    ASSERT_EQ(overlay_capture_set_path("later/overlay_captures.json"), 1);
    capture_and_join(1000, 0);
    // The folder appears after the failed write and before shutdown, so the retry at quit can
    // succeed.
    fs::create_directory("later");
    overlay_autocapture_shutdown();
    testing::internal::CaptureStdout();
    overlay_capture_wait_pending();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: overlay capture: 1 outgoing snapshots queued (most at once 1, cap 64), 0 committed on the "
              "emulation thread at the cap, 0 dropped and 0 given up at quit because the store could not be written\n");
    EXPECT_NE(read_file("later/overlay_captures.json").find("0x80040000"), std::string::npos);
    // Starts at 1 so that the zero must come from the call.
    s32 job = 1;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
}

} // namespace
} // namespace capturetest
