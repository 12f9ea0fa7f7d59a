// The frame trace: its switches, the recording calls, the ring and the three exports.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/frame_trace.h"

namespace {

// The time in milliseconds that the trace sees. It moves only when a test assigns it, which makes
// open times and ages exact.
u64 g_ms = 0;
u64 fake_clock() { return g_ms; }

// Each test starts with tracing on, a ring of 2,048 records, the fake clock at 1000 and no
// records. The switch, capacity and clock are global to the trace, so TearDown undoes them for the
// tests that follow.
class FrameTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PSX_FRAME_TRACE", "1", 1);
        setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
        // The variables take effect only through this call, so they must be set before it. The
        // same holds for tests that change them later.
        psx_frame_trace_configure_from_env();
        psx_frame_trace_set_clock(fake_clock);
        psx_frame_trace_reset();
        g_ms = 1000;
    }
    void TearDown() override
    {
        unsetenv("PSX_FRAME_TRACE");
        unsetenv("PSX_FRAME_TRACE_CAP");
        // Removing the variable does not switch tracing off, as nothing reads it again here, so
        // the switch is turned off directly.
        psx_frame_trace_set_enabled(0);
        psx_frame_trace_set_clock(nullptr);
        psx_frame_trace_reset();
    }

    // One traced frame: a stage time (0: none) and a present result.
    static void traced_frame(u32 guest_sim_us, int ok = 1)
    {
        // A failed ASSERT returns from this helper only, which is why it must return void. The
        // calling test goes on.
        ASSERT_EQ(psx_frame_trace_open(), 1);
        // With 0 no stage is added at all, which is what leaves the record without telemetry.
        // Adding a stage time of 0 would be a different call sequence.
        if (guest_sim_us) psx_frame_trace_add(0, guest_sim_us);
        // Pair 7, with -1 for no failed eye and no failure reason.
        psx_frame_trace_result(ok, 7, -1, nullptr);
        psx_frame_trace_commit();
    }

    // Measures with a null buffer first, then writes into a buffer of that length plus one for the
    // terminator. A max of 0 lists every record still in the ring.
    template <typename Export> static std::string exported(Export to_text, u32 max = 0)
    {
        const int n = to_text(nullptr, 0, max);
        // Filled with a byte that is not zero, so the terminator check below proves that the
        // export wrote it.
        std::vector<char> buf(static_cast<size_t>(n) + 1, 'x');
        EXPECT_EQ(to_text(buf.data(), n + 1, max), n);
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
        return std::string(buf.data());
    }
};

struct CapCase {
    const char *value;
    u32 capacity;
};

// Sizes round up to a power of two (100 gives 128) and stop at 4,096 (5000 gives 4,096).
// Hexadecimal is accepted, and an empty value gives 4,096.
TEST_F(FrameTrace, TheCapacityIsAPowerOfTwoFrom64To4096)
{
    // 63 is ignored: the capacity stays what it was (2,048 here).
    const CapCase cases[] = {{"100", 128}, {"5000", 4096}, {"2048", 2048}, {"63", 2048}, {"0x40", 64},
                             {"4096", 4096}, {"", 4096}};
    // The order of the cases matters: "63" expects the capacity that the "2048" case just before
    // it set.
    for (const CapCase &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("PSX_FRAME_TRACE_CAP", c.value, 1);
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity);
    }
}

TEST_F(FrameTrace, TheSwitchIsOnUnlessUnsetEmptyOrStartingWithZero)
{
    // Only the first character decides, so "00" is off and "yes" is on. The null entry stands for
    // an unset variable.
    const std::pair<const char *, int> cases[] = {{"0", 0}, {"1", 1}, {"yes", 1}, {"", 0}, {"00", 0}, {nullptr, 0}};
    for (const auto &[value, on] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            setenv("PSX_FRAME_TRACE", value, 1);
        else
            unsetenv("PSX_FRAME_TRACE");
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_enabled(), on);
        EXPECT_EQ(psx_frame_trace_open(), on);
        // Closes the record that the open above started. Left open, it would make the next case's
        // open return 0 even with tracing on.
        psx_frame_trace_commit();
    }
    // The switch is stored as 0 or 1, so 5 comes back as 1.
    EXPECT_EQ(psx_frame_trace_set_enabled(5), 1);
}

TEST_F(FrameTrace, ASecondOpenKeepsTheOpenRecord)
{
    g_ms = 500;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(3, 40);
    g_ms = 900;
    // The 0 says that no new record was started. The open one keeps its time of 500 and its stage
    // time, and the commit below closes it as sequence 1.
    EXPECT_EQ(psx_frame_trace_open(), 0);
    psx_frame_trace_commit();
    PsxFrameTraceRecord r{};
    ASSERT_EQ(psx_frame_trace_read(&r, 1), 1u);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.open_ms, 500u);
    EXPECT_EQ(r.stages_us[3], 40u);
    // The clock going back does not move open_ms back.
    g_ms = 100;
    traced_frame(1);
    // With room for one record the newest is returned, here sequence 2. With more room the records
    // come oldest first.
    ASSERT_EQ(psx_frame_trace_read(&r, 1), 1u);
    EXPECT_EQ(r.seq, 2u);
    EXPECT_EQ(r.open_ms, 500u);
}

TEST_F(FrameTrace, ARecordWithoutTelemetryCountsAsMissingUnlessShed)
{
    // No stage time was added, so the record is flagged and counted as missing although its frame
    // was published.
    traced_frame(0);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    // The second argument marks the attempt as shed and the third is its time in milliseconds. A
    // shed frame is expected to have no stage times, so the missing count stays at 1.
    psx_frame_trace_attempt(3, 1, 16);
    psx_frame_trace_commit();
    PsxFrameTraceRecord r[2]{};
    ASSERT_EQ(psx_frame_trace_read(r, 2), 2u);
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    EXPECT_EQ(r[0].flags, PSX_FRAME_TRACE_PUBLISHED | PSX_FRAME_TRACE_NO_TELEMETRY);
    EXPECT_EQ(r[1].flags, PSX_FRAME_TRACE_SHED);
    EXPECT_EQ(r[1].shed_ms, 16u);
    char names[64];
    EXPECT_STREQ(psx_frame_trace_flag_names(r[0].flags, names, sizeof names), "published|no_telemetry");
}

TEST_F(FrameTrace, AfterThreeThousandCommitsTheNewest2048AreListed)
{
    for (int i = 0; i < 3000; ++i) traced_frame(10);
    EXPECT_EQ(psx_frame_trace_committed(), 3000u);
    // 3,000 commits less the 2,048 places leave 952 overwritten, so the oldest record still held
    // is sequence 953.
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    const std::string json = exported(psx_frame_trace_to_json);
    EXPECT_EQ(json.find("{\"seq\":952,"), std::string::npos);
    // The search includes the opening of the list, so it shows that 953 comes first and not just
    // that it is present.
    const size_t first = json.find("\"records\":[{\"seq\":953,");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(json.find("{\"seq\":3000,"), std::string::npos);
    // The closing brackets must be the last two characters, which shows that the long text was not
    // cut.
    EXPECT_EQ(json.rfind("]}"), json.size() - 2);
    EXPECT_NE(json.find("\"capacity\":2048,\"count\":3000,\"dropped\":952,\"missing\":0,"), std::string::npos);
    // The newest 2 only.
    const std::string two = exported(psx_frame_trace_to_json, 2);
    EXPECT_NE(two.find("\"records\":[{\"seq\":2999,"), std::string::npos);
    EXPECT_EQ(two.find("\"seq\":2998,"), std::string::npos);
}

TEST_F(FrameTrace, AFailedResultIsStaleAndFailedOnlyWithAReason)
{
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(1, 5);
    psx_frame_trace_result(0, 9, -7, "swapchain lost because the window went away");
    psx_frame_trace_commit();
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(1, 5);
    // An empty reason counts as none: the frame is stale but not failed.
    psx_frame_trace_result(0, 9, 1, "");
    psx_frame_trace_commit();
    PsxFrameTraceRecord r[2]{};
    ASSERT_EQ(psx_frame_trace_read(r, 2), 2u);
    EXPECT_EQ(r[0].flags, PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_FAILED);
    // The stored reason holds 23 characters, so the text is cut after "because" and the space that
    // follows it.
    EXPECT_STREQ(r[0].failure, "swapchain lost because ");
    // The -7 passed in was stored as -1, the value for no eye, while the 1 in the second record is
    // kept.
    EXPECT_EQ(r[0].eye_failed, -1);
    EXPECT_EQ(r[1].flags, PSX_FRAME_TRACE_STALE);
    EXPECT_EQ(r[1].eye_failed, 1);
    char names[64];
    EXPECT_STREQ(psx_frame_trace_flag_names(r[0].flags, names, sizeof names), "stale|failed");
    // A size of 4 leaves room for three characters and the terminator. A null buffer gives an
    // empty string back, never a null pointer.
    EXPECT_STREQ(psx_frame_trace_flag_names(r[0].flags, names, 4), "sta");
    EXPECT_STREQ(psx_frame_trace_flag_names(r[0].flags, nullptr, 4), "");
}

TEST_F(FrameTrace, StageTimesSaturate)
{
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(4, 3000000000ull);
    // The sum would be 6,000,000,000, more than 32 bits hold, so the stage stays at 4,294,967,295
    // instead of wrapping to a small time.
    psx_frame_trace_add(4, 3000000000ull);
    // Index 28 is the last stage, so this one is out of range and must leave the record unchanged.
    psx_frame_trace_add(29, 5);
    psx_frame_trace_gpu(100, 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10, so the leak count stays at its maximum. The byte count
    // in the same call still adds up to 200.
    psx_frame_trace_gpu(100, 0x20);
    psx_frame_trace_commit();
    PsxFrameTraceRecord r{};
    ASSERT_EQ(psx_frame_trace_read(&r, 1), 1u);
    EXPECT_EQ(r.stages_us[4], 4294967295u);
    EXPECT_EQ(r.vram_leaks, 4294967295u);
    EXPECT_EQ(r.tex_bytes, 200u);
    EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
    EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");
}

TEST_F(FrameTrace, RecordingWithoutAnOpenRecordDoesNothing)
{
    EXPECT_EQ(psx_frame_trace_ids(1, 2), 0);
    EXPECT_EQ(psx_frame_trace_flag(32), 0);
    EXPECT_EQ(psx_frame_trace_source(3), 0);
    // With no open record a commit stores nothing, so the committed count must stay at 0.
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_committed(), 0u);
}

TEST_F(FrameTrace, PairAgeCountsFromTheLastPublishedFrame)
{
    g_ms = 1000;
    traced_frame(1, 1);
    g_ms = 1040;
    // A failed present does not renew the published time, so the age runs from 1000 and is 1040 -
    // 1000 = 40.
    traced_frame(1, 0);
    PsxFrameTraceRecord r[2]{};
    ASSERT_EQ(psx_frame_trace_read(r, 2), 2u);
    EXPECT_EQ(r[0].pair_age_ms, 0u);
    EXPECT_EQ(r[1].pair_age_ms, 40u);
    // The helper never sets a source, so the 1 comes with the published result. The failed record
    // in the JSON and CSV test shows 0 there.
    EXPECT_EQ(r[0].source, 1u);
}

TEST_F(FrameTrace, JsonEscapesTextAndCsvKeepsIt)
{
    psx_frame_trace_session("run \"a\"\\b\nc\x01\x1f", 16667);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_ids(12, 345);
    psx_frame_trace_draw(1, 30, 20);
    // Eye 0 is left and eye 1 is right. Eye 2 does not exist, so its 99s must not reach the
    // totals, which stay at 30 and 20.
    psx_frame_trace_draw(2, 99, 99);
    psx_frame_trace_eye_cycles(0, 777);
    // A submit that is not fresh (0) sets the repeat flag expected below.
    psx_frame_trace_xr_cadence(250, 0);
    // Sets the I/O flag and also stores its text as the record's note.
    psx_frame_trace_io("q\"uote");
    // One stage time is enough to keep the no-telemetry flag out of the expected flags.
    psx_frame_trace_add(2, 8);
    psx_frame_trace_result(0, 4, -1, "bad\\x");
    psx_frame_trace_commit();
    const std::string json = exported(psx_frame_trace_to_json);
    EXPECT_NE(json.find("\"runtime\":\"run \\\"a\\\"\\\\b\\nc\\u0001\\u001f\",\"target_period_us\":16667,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"guest_frame\":12,\"guest_cycle\":345,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"prims\":30,\"tex_prims\":20,\"prims_l\":0,\"prims_r\":30,\"tex_prims_l\":0,"
                        "\"tex_prims_r\":20,\"cycles_l\":777,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"flags\":" + std::to_string(PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_FAILED |
                                                      PSX_FRAME_TRACE_IO | PSX_FRAME_TRACE_XR_REPEAT) +
                        ",\"xr_display_delta_us\":250,\"xr_submit_fresh\":0,\"failure\":\"bad\\\\x\",\"note\":\"q\\\"uote\","
                        "\"stages_us\":{\"guest_sim\":0,\"pair_total\":0,\"eye_begin_l\":8,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"game_select\":0}}]}"), std::string::npos);

    const std::string csv = exported(psx_frame_trace_to_csv);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the header.
    EXPECT_EQ(csv.rfind("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
                        "streak_ms,prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,"
                        "tex_bytes,xr_display_delta_us,xr_submit_fresh,guest_sim,pair_total,eye_begin_l,",
                        0),
              0u);
    EXPECT_NE(csv.find(",game_select,failure,note\n1,1000,12,345,0,4,0,0,-1,\"stale|failed|io|xr_repeat\",0,0,30,20,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",\"bad\\x\",\"q\"uote\"\n"), std::string::npos) << csv;
}

TEST_F(FrameTrace, EscapedTextIsCutWithoutSplittingAnEscape)
{
    // 126 quotes escape to 252 characters; the control byte's six would pass 255.
    const std::string runtime = std::string(126, '"') + "\x01";
    psx_frame_trace_session(runtime.c_str(), 0);
    traced_frame(1);
    const std::string json = exported(psx_frame_trace_to_json);
    std::string escaped;
    for (int i = 0; i < 126; ++i) escaped += "\\\"";
    // The quote that closes the string comes straight after the last escape, so the control byte
    // was dropped whole.
    EXPECT_NE(json.find("\"runtime\":\"" + escaped + "\","), std::string::npos);

    ASSERT_EQ(psx_frame_trace_open(), 1);
    // Newline is left out of these bytes because it escapes to two characters, and the count below
    // needs six for each.
    psx_frame_trace_note("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c");
    psx_frame_trace_commit();
    const std::string cut = exported(psx_frame_trace_to_json);
    // Nine escapes of six characters fit in 55; the tenth does not.
    EXPECT_NE(cut.find("\"note\":\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\u000b\","), std::string::npos)
        << cut;
}

TEST_F(FrameTrace, ChromeEventsAreLaidEndToEndFromTheOpenTime)
{
    g_ms = 2000;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, 300);
    psx_frame_trace_add(5, 50);
    // Stage 2 is added after stage 5 on purpose: events come out in stage order, not in the order
    // of the calls.
    psx_frame_trace_add(2, 20);
    psx_frame_trace_attempt(11, 0, 0);
    psx_frame_trace_result(1, 6, -1, nullptr);
    psx_frame_trace_commit();
    // The open time of 2000 ms becomes 2,000,000 us and each event starts where the one before
    // ends: 300 later, then 20 later. Stages with no time give no event.
    EXPECT_EQ(exported(psx_frame_trace_to_chrome_json),
              "{\"traceEvents\":["
              "{\"name\":\"guest_sim\",\"ph\":\"X\",\"ts\":2000000,\"dur\":300,\"pid\":1,\"tid\":1,"
              "\"args\":{\"seq\":1,\"attempt\":11,\"pair_id\":6,\"flags\":\"published\"}},"
              "{\"name\":\"eye_begin_l\",\"ph\":\"X\",\"ts\":2000300,\"dur\":20,\"pid\":1,\"tid\":1,"
              "\"args\":{\"seq\":1,\"attempt\":11,\"pair_id\":6,\"flags\":\"published\"}},"
              "{\"name\":\"eye_restore_l\",\"ph\":\"X\",\"ts\":2000320,\"dur\":50,\"pid\":1,\"tid\":1,"
              "\"args\":{\"seq\":1,\"attempt\":11,\"pair_id\":6,\"flags\":\"published\"}}]}");
}

TEST_F(FrameTrace, ExportsMeasureThenWriteTheSameText)
{
    for (int i = 0; i < 5; ++i) traced_frame(10 + i);
    using Export = int (*)(char *, int, u32);
    for (Export to_text : {Export{psx_frame_trace_to_json}, Export{psx_frame_trace_to_csv},
                           Export{psx_frame_trace_to_chrome_json}}) {
        const int n = to_text(nullptr, 0, 0);
        ASSERT_GT(n, 0);
        std::vector<char> whole(static_cast<size_t>(n) + 1);
        EXPECT_EQ(to_text(whole.data(), n + 1, 0), n);
        EXPECT_EQ(std::string(whole.data()).size(), static_cast<size_t>(n));
        // Too small a buffer: the full length still, the text cut and terminated.
        char small[16];
        // The return value is the length needed, not the length written, so a caller can tell that
        // the text was cut to 15 characters.
        EXPECT_EQ(to_text(small, sizeof small, 0), n);
        EXPECT_EQ(std::string(small), std::string(whole.data(), 15));
        // A buffer with no size is not a request to measure: only the null buffer returns the
        // length.
        EXPECT_EQ(to_text(small, 0, 0), 0);
        EXPECT_EQ(to_text(small, -1, 0), 0);
    }
}

} // namespace
