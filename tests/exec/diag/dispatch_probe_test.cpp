// The dispatch probes: the cross probe's watch list, records, trip and JSON; the dispatch site
// counters; the instruction-log marker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "exec/dispatch_probe.h"
#include "host/host_frame.h"

namespace {

constexpr u32 kWatched = 0x80050000u;
constexpr u32 kReturn = 0x80010020u;

// The probes and the frame counter are global, so they are reset on both sides of each test. The
// watch variable is removed first, because the probes read it on the next use after a reset.
class DispatchProbes : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        unsetenv("PSX_XPROBE_WATCH");
        dirty_ram_probes_reset();
        s_frame_count = 0;
    }
    void TearDown() override
    {
        unsetenv("PSX_XPROBE_WATCH");
        dirty_ram_probes_reset();
        s_frame_count = 0;
    }

    // Reports n notes in one frame, alternating between before a call (0) and after it (1). Each
    // note counts as one crossing, so n = 11 means 11 crossings and not 11 pairs.
    void crossings(u32 frame, int n, u32 target = kWatched)
    {
        s_frame_count = frame;
        for (int i = 0; i < n; ++i)
            dirty_ram_xprobe_call_note(&cpu, target, kReturn, i & 1);
    }

    // The probe returns the length it wrote, and the buffer is cut to that; a return of 0 gives an
    // empty string.
    static std::string json(int size = 1 << 20)
    {
        std::string buf(static_cast<size_t>(size), '\0');
        const int n = dirty_ram_xprobe_json(buf.data(), size);
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
};

// Walks the indices until the getter answers 0, then checks that the separate count agrees.
std::vector<u32> watch_list()
{
    std::vector<u32> out;
    u32 address = 0;
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &address); ++i)
        out.push_back(address);
    EXPECT_EQ(static_cast<int>(out.size()), dirty_ram_xprobe_watch_count());
    return out;
}

TEST_F(DispatchProbes, WatchTextYieldsPhysicalAddressesAndIgnoresTheRest)
{
    // Segment bits are dropped, so 0xA0050000 becomes 0x00050000. Reading stops at the word
    // "then", and the address after it is not taken.
    dirty_ram_xprobe_watch_set("0x8001A954, 0x80046264;0xA0050000 then 0x80060000");
    EXPECT_EQ(watch_list(), (std::vector<u32>{0x0001A954u, 0x00046264u, 0x00050000u}));

    // 0x80000000 becomes physical 0, which is a valid entry and not an end mark. 42 has no prefix
    // and is read as decimal.
    dirty_ram_xprobe_watch_set("0x10, 0x80000000;42");
    EXPECT_EQ(watch_list(), (std::vector<u32>{16u, 0u, 42u}));

    // A leading zero means octal, so 010 is 8; runs of separators yield no empty entries.
    dirty_ram_xprobe_watch_set("\t010 ;;, 0x20");
    EXPECT_EQ(watch_list(), (std::vector<u32>{8u, 0x20u}));

    std::string many;
    // Forty addresses are more than the list holds; the surplus is dropped.
    for (int i = 0; i < 40; ++i)
        many += std::to_string(i + 1) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), PSX_XPROBE_WATCH_MAX);

    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
}

TEST_F(DispatchProbes, EnvironmentListIsReadUnlessTheCommandSetOneFirst)
{
    setenv("PSX_XPROBE_WATCH", "0x80050000", 1);
    EXPECT_EQ(watch_list(), (std::vector<u32>{0x00050000u}));
    dirty_ram_probes_reset();
    // The variable is still set here, so this shows that a list given by command keeps the
    // environment from being read.
    dirty_ram_xprobe_watch_set("0x80060000");
    EXPECT_EQ(watch_list(), (std::vector<u32>{0x00060000u}));
}

TEST_F(DispatchProbes, UnwatchedTargetRecordsNothingAndCannotTrip)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    // Armed to trip above one crossing a frame with no warm-up: if the address 4 bytes past the
    // watched one counted, the 20 notes below would end the process.
    dirty_ram_xprobe_arm(1, 0, 0);
    crossings(5, 20, 0x80050004u);
    EXPECT_EQ(g_xdet_seq, 0u);
    // Disarmed first, since the two watched crossings that follow would exceed the limit of 1.
    dirty_ram_xprobe_arm(0, 0, 0);
    crossings(5, 2, 0xA0050000u); // the same physical address through another segment is watched
    EXPECT_EQ(g_xdet_seq, 2u);
}

TEST_F(DispatchProbes, RecordsCallsBeforeAndAfter)
{
    dirty_ram_xprobe_watch_set("0x8001A954");
    // r4 holds the first argument and r2 the result. Different values show which one ended up in
    // ds: r4 before the call, r2 after it.
    cpu.gpr[4] = 0x1234;
    cpu.gpr[2] = 0x5678;
    cpu.gpr[29] = 0x801FFF00;
    s_frame_count = 9;
    dirty_ram_xprobe_call_note(&cpu, PSX_PROBE_SITE_A954, kReturn, 0);
    dirty_ram_xprobe_call_note(&cpu, PSX_PROBE_SITE_A954, kReturn, 1);
    ASSERT_EQ(g_xdet_seq, 2u);
    EXPECT_EQ(g_xdet[0].ds, 0x1234u);
    EXPECT_EQ(g_xdet[1].ds, 0x5678u);
    EXPECT_EQ(g_xdet[0].site, 20);
    EXPECT_EQ(g_xdet[1].site, 21);
    EXPECT_EQ(g_xdet[0].op, 6);
    EXPECT_EQ(g_xdet[0].src, kReturn);
    EXPECT_EQ(g_xdet[0].frame, 9u);
    // A frame's summary is written when the first crossing of a later frame arrives, so this note
    // closes frame 9 with its two crossings.
    s_frame_count = 10;
    dirty_ram_xprobe_call_note(&cpu, PSX_PROBE_SITE_A954, kReturn, 0);
    ASSERT_EQ(g_xsum_seq, 1u);
    EXPECT_EQ(g_xsum[0].frame, 9u);
    EXPECT_EQ(g_xsum[0].crossings, 2u);
    EXPECT_EQ(g_xsum[0].a954_calls, 2u);
}

TEST_F(DispatchProbes, CrossingsOverTheFrameTripBeforeTheWarmUpDoNotTrip)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    dirty_ram_xprobe_arm(10, 0, 100);
    // Eleven crossings exceed the limit of 10, but frame 50 lies before the warm-up end at frame
    // 100.
    crossings(50, 11);
    EXPECT_NE(json().find("\"tripped\":0,"), std::string::npos);
}

using DispatchProbesDeathTest = DispatchProbes;

TEST_F(DispatchProbesDeathTest, CrossingsOverTheFrameTripAfterTheWarmUpHaltTheGuest)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    dirty_ram_xprobe_arm(10, 0, 100);
    // Ten crossings equal the limit and do not trip. The next one, in the same frame, is the
    // eleventh and does; EXPECT_EXIT runs it in a child process, so the exit does not end the test
    // run.
    crossings(150, 10);
    EXPECT_EXIT(crossings(150, 1), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over armed "
                "threshold .* see xprobe rings\\)");
}

TEST_F(DispatchProbes, TripSwitchesComeFromTheEnvironmentOnTheFirstWatchedCall)
{
    setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
    setenv("PSX_XPROBE_WARMUP", "", 1);
    dirty_ram_xprobe_watch_set("0x80050000");
    dirty_ram_xprobe_arm(0, 0, 7);
    // The first watched call reads the switches: the frame limit of 3 replaces the armed 0, while
    // the warm-up of 7 stays. The variables can go right after it, and must, because the fixture
    // does not remove them.
    crossings(1, 1);
    unsetenv("PSX_XPROBE_FRAME_TRIP");
    unsetenv("PSX_XPROBE_WARMUP");
    const std::string text = json();
    EXPECT_NE(text.find("\"frame_trip\":3,\"stk_kb_trip\":0,\"warmup\":7,"), std::string::npos) << text;
}

TEST_F(DispatchProbes, EachJsonRequestAddsASummaryAndTheTextParses)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    crossings(3, 4);
    crossings(4, 2);
    // One summary exists by now, for frame 3, written when frame 4 began. Each request adds one
    // for the current frame, so the second text lists frames 3, 4 and 4.
    const u64 before = g_xsum_seq;
    const nlohmann::json first = nlohmann::json::parse(json());
    const nlohmann::json second = nlohmann::json::parse(json());
    EXPECT_EQ(g_xsum_seq, before + 2);
    ASSERT_EQ(second["summary"].size(), 3u);
    EXPECT_EQ(second["summary"][1]["f"], 4);
    EXPECT_EQ(second["summary"][2]["f"], 4);
    // Still 2: asking for the text does not restart the count of the running frame.
    EXPECT_EQ(second["summary"][2]["cr"], 2);
    EXPECT_EQ(first["trip_frame"], 4);
    EXPECT_EQ(first["watched"].size(), 6u);
    EXPECT_EQ(first["watched"][0]["op"], "RES");
    EXPECT_EQ(first["watched"][0]["tgt"], "0x80050000");
    EXPECT_EQ(first["detail"][0]["op"], "?");
    EXPECT_TRUE(first["detail"][0].contains("imk"));
}

TEST_F(DispatchProbes, DetailStartsTwentyFourRecordsBeforeTheCurrentFrame)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    crossings(1, 30);
    crossings(2, 5);
    const nlohmann::json report = nlohmann::json::parse(json());
    // Of the 35 records, frame 2 starts at index 30, so the detail runs from 30 - 24 = 6 to 34,
    // which is 29 records. Entry 24 is then the first of frame 2.
    ASSERT_EQ(report["detail"].size(), 29u);
    EXPECT_EQ(report["detail"][0]["f"], 1);
    EXPECT_EQ(report["detail"][24]["f"], 2);
}

TEST_F(DispatchProbes, JsonStopsAtItsMarginsAndStillCloses)
{
    dirty_ram_xprobe_watch_set("0x80050000");
    // 1200 crossings over 300 frames, far more text than the smaller buffers hold. Wherever it is
    // cut, the brackets must still be closed for the parser to accept it.
    for (u32 frame = 0; frame < 300; ++frame)
        crossings(frame, 4);
    for (int size : {400, 1000, 5000, 60000}) {
        const std::string text = json(size);
        ASSERT_LT(static_cast<int>(text.size()), size);
        EXPECT_TRUE(nlohmann::json::accept(text)) << size << ": " << text;
    }
    char tiny[64];
    // Too small even for the frame of the text, so the answer is 0 instead of a fragment.
    EXPECT_EQ(dirty_ram_xprobe_json(tiny, sizeof tiny), 0);
}

TEST_F(DispatchProbes, SiteCountersKeepPerFrameHistoriesAndTheReentryCounterStaysEmpty)
{
    char buf[8192];
    // Before the first note the current frame is 4294967295, the largest 32-bit value, so frame 0
    // does not look as if it had already begun.
    dirty_ram_re954_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
              "\"history\":[]},\n"
              "  \"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
              "\"history\":[]},\n"
              "  \"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,"
              "\"history\":[]},\n");

    s_frame_count = 5;
    for (int i = 0; i < 3; ++i)
        dirty_ram_dispatch_site_note(PSX_PROBE_SITE_A954);
    // Four bytes past the site, so it is not counted and frame 5 leaves no entry for 80046264.
    dirty_ram_dispatch_site_note(0x80046268u);
    s_frame_count = 6;
    // The same physical address through another segment counts for the site. Being the first note
    // of a new frame, it also moves frame 5 with its count of 3 into the history.
    dirty_ram_dispatch_site_note(0xA001A954u);
    dirty_ram_dispatch_site_note(PSX_PROBE_SITE_6264);
    const int n = dirty_ram_re954_json(buf, sizeof buf);
    const std::string text(buf);
    EXPECT_EQ(static_cast<int>(text.size()), n);
    EXPECT_NE(text.find("  \"dispatch_8001A954\": {\"max_per_frame\":3,\"cur_frame\":6,\"cur_count\":1,"
                        "\"history\":[{\"f\":5,\"n\":3,\"cyc\":"),
              std::string::npos)
        << text;
    // The current count is 1 while the maximum is 0: a frame enters the maximum and the history
    // only once a later one begins.
    EXPECT_NE(text.find("  \"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":6,\"cur_count\":1,"
                        "\"history\":[]},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,"),
              std::string::npos);
}

TEST_F(DispatchProbes, LogMarkerRewritesTheInstructionLogUnlessFrozen)
{
    // Wider than 32 bits on purpose: the log keeps the low 32 bits, so frame 0x100000003 is stored
    // as 3.
    s_frame_count = 0x100000003ull;
    // A leftover value, to show that the marker clears the field instead of leaving an older
    // instruction's result in it.
    g_dirty_ram_insn_log.v0 = 0xDEAD;
    dirty_ram_log_marker(0x80010000u, 0x80020000u, 60);
    EXPECT_EQ(g_dirty_ram_insn_log.seq, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
    EXPECT_EQ(g_dirty_ram_insn_log.target, 0x80020000u);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 3u);
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, 4);
    EXPECT_EQ(g_dirty_ram_insn_log.v0, 0u);
    // While frozen, a marker changes neither the sequence number nor the entry, so the first
    // marker's PC is still there.
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(0x80010004u, 0, 57);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
}

} // namespace
