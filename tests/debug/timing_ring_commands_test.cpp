// The timing and presentation ring commands over loopback: the frame trace export, the GPU
// timeline window, the host's present ring, the host frame stamps and the host spans. The frame
// trace's JSON export is wrapped (the binary links with --wrap) so that a test can make it fail.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame_count.h"
#include "debug/debug_server.h"
#include "debug/frame_trace.h"
#include "debug/host_span_ring.h"
#include "host/present_ring.h"
#include "tests/debug/debug_client.h"

namespace {

// Makes the wrapped export report failure; TearDown clears it so that later tests export again.
bool s_export_fails = false;

} // namespace

extern "C" {
// Under --wrap the linker sends calls of psx_frame_trace_to_json to the __wrap_ function and binds
// the __real_ name to the genuine one. C linkage is needed because the linker matches these names
// unmangled.
int __real_psx_frame_trace_to_json(char *buf, int size, u32 max);

int __wrap_psx_frame_trace_to_json(char *buf, int size, u32 max)
{
    // A return of 0 is what the command reports as a failed export.
    return s_export_fails ? 0 : __real_psx_frame_trace_to_json(buf, size, max);
}
}

namespace {

using nlohmann::json;

// Each test records events by direct calls, asks the server for a window and checks fields by
// their position in the JSON arrays. The frame trace and present ring are reset around each test,
// so their numbers start at 0. The GPU timeline, frame stamps and host spans are not, so tests of
// those read the running total first and state what they expect relative to it.
class TimingRingCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_frame_trace_reset();
        present_ring_reset();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        s_export_fails = false;
        psx_frame_trace_set_enabled(0);
        psx_frame_trace_reset();
        present_ring_reset();
    }

    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request) { return json::parse(raw(request)); }

    int port_ = 0;
};

// Commits count frames. Tracing has to be on before the first open, which must return 1. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void traced_frames(int count)
{
    psx_frame_trace_set_enabled(1);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        psx_frame_trace_add(0, 100);
        psx_frame_trace_commit();
    }
}

TEST_F(TimingRingCommands, FrameTraceExportsJsonUnlessChromeIsNamedExactly)
{
    traced_frames(5);
    // The format name is case sensitive: "Chrome" is echoed back but gets the plain export. A max
    // of -5 is raised to 0, which means no limit.
    json reply = ask(R"({"id":1,"cmd":"frame_trace","format":"Chrome","max":-5})");
    EXPECT_EQ(reply["format"], "Chrome");
    EXPECT_EQ(reply["max"], 0);
    EXPECT_EQ(reply["count"], 5);
    ASSERT_TRUE(reply["trace"].contains("records")) << "plain JSON export";
    EXPECT_EQ(reply["trace"]["records"].size(), 5u) << "max 0 exports every frame held";
    reply = ask(R"({"id":2,"cmd":"frame_trace","format":"chrome","max":2})");
    EXPECT_TRUE(reply["trace"].contains("traceEvents"));
    reply = ask(R"({"id":3,"cmd":"frame_trace","max":2})");
    EXPECT_EQ(reply["format"], "json");
    EXPECT_EQ(reply["trace"]["records"].size(), 2u);
    s_export_fails = true;
    EXPECT_EQ(raw(R"({"id":4,"cmd":"frame_trace"})"), "{\"id\":4,\"ok\":false,\"error\":\"frame trace export failed\"}\n");
}

TEST_F(TimingRingCommands, GpuTimelineListsTheFrameWindow)
{
    EXPECT_EQ(raw(R"({"id":5,"cmd":"gpu_timeline","from":10,"to":5})"), "{\"id\":5,\"ok\":false,\"error\":\"to < from\"}\n");
    // Adding the running total moves the base past the frames of an earlier run in the same
    // process, so repeating the test does not find old events in its window.
    const u64 base_frame = 500'000 + gpu_timeline_total();
    for (u64 f = 0; f < 12; ++f) {
        // The note takes its frame number from this global, so it is set before each call.
        s_frame_count = base_frame + f;
        gpu_timeline_note(1, static_cast<u32>(f), 0);
    }
    // Put back before asking: the default window is therefore shown to follow the newest event and
    // not the current frame count.
    s_frame_count = 0;
    json reply = ask(R"({"id":6,"cmd":"gpu_timeline"})");
    EXPECT_EQ(reply["frames"][1], base_frame + 11);
    ASSERT_EQ(reply["events"].size(), 8u) << "the default window is the newest frame and the seven before";
    EXPECT_EQ(reply["events"][0][2], base_frame + 4);
    EXPECT_EQ(reply["events"][0][3], "vblank");
    EXPECT_EQ(reply["truncated"], false);
    // Both bounds are inclusive, so the same frame as from and to selects its one event.
    const std::string window = std::to_string(base_frame + 2);
    reply = ask(R"({"id":7,"cmd":"gpu_timeline","from":)" + window + ",\"to\":" + window + "}");
    ASSERT_EQ(reply["events"].size(), 1u);
    EXPECT_EQ(reply["events"][0][4], 2);
}

TEST_F(TimingRingCommands, PresentRingCountsAreClamped)
{
    // Four more than the 4,096 the ring holds. The last is 4,099, whose kind is 4,099 % 5 = 4, a
    // value without a name.
    for (u32 i = 0; i < 4'100; ++i) present_ring_commit(i % 5, 320, 240, 368);
    // An n of 0 is raised to 1, giving the newest event.
    json reply = ask(R"({"id":8,"cmd":"present_ring","n":0})");
    EXPECT_EQ(reply["total"], 4'100);
    ASSERT_EQ(reply["events"].size(), 1u);
    const json &e = reply["events"][0];
    EXPECT_EQ(e[0], 4'099);
    EXPECT_EQ(e[2], "?") << "kind 4";
    EXPECT_EQ(e[3], 368);
    EXPECT_EQ(e[4], 320);
    EXPECT_EQ(e[5], 240);
    EXPECT_EQ(e.size(), 14u);
    // The oldest event left is number 4, again kind 4, so kinds 0 to 3 and their names follow at
    // positions 1 to 4.
    reply = ask(R"({"id":9,"cmd":"present_ring","n":10000})");
    EXPECT_LE(reply["events"].size(), 4'096u);
    EXPECT_EQ(reply["events"][0][0], 4'100 - 4'096);
    EXPECT_EQ(reply["events"][1][2], "blank");
    EXPECT_EQ(reply["events"][2][2], "native43");
    EXPECT_EQ(reply["events"][3][2], "wide");
    EXPECT_EQ(reply["events"][4][2], "canonical");
}

TEST_F(TimingRingCommands, FrameWallRingStartsAtTheOldestHeld)
{
    const u64 before = host_frame_stamp_total();
    for (u32 i = 0; i < 3; ++i) host_frame_stamp(900 + i, 40 + i, 0);
    // A negative from is moved up to the oldest stamp held.
    json reply = ask(R"({"id":10,"cmd":"frame_wall_ring","from":-1})");
    EXPECT_EQ(reply["total"], before + 3);
    EXPECT_EQ(reply["from"], reply["oldest"]);
    EXPECT_EQ(reply["stride"], 6);
    // The stamps come as one flat array of six values each: starting at the second of three leaves
    // two stamps, 12 values, the first being 901.
    reply = ask(R"({"id":11,"cmd":"frame_wall_ring","from":)" + std::to_string(before + 1) + "}");
    EXPECT_EQ(reply["from"], before + 1);
    ASSERT_EQ(reply["f"].size(), 12u);
    EXPECT_EQ(reply["f"][0], 901);
    EXPECT_EQ(reply["f"][2], 41);
    EXPECT_EQ(ask(R"({"id":12,"cmd":"frame_wall_ring","n":1})")["f"].size(), 6u);
}

TEST_F(TimingRingCommands, HostSpansAreNamedFromTheRequestedStart)
{
    // Starting from the total before recording leaves out spans noted earlier.
    const u64 before = host_span_total();
    host_span_record(15, 1'000, 60, 7);
    // 99 has no name and is listed as "?", not dropped.
    host_span_record(99, 2'000, 70, 8);
    const json reply = ask(R"({"id":13,"cmd":"host_span_ring","from":)" + std::to_string(before) + "}");
    EXPECT_EQ(reply["total"], before + 2);
    ASSERT_EQ(reply["events"].size(), 2u);
    EXPECT_EQ(reply["events"][0][1], "frame_present");
    EXPECT_EQ(reply["events"][0][2], 1'000);
    EXPECT_EQ(reply["events"][0][3], 60);
    EXPECT_EQ(reply["events"][0][6], 7);
    EXPECT_EQ(reply["events"][1][1], "?");
}

} // namespace
