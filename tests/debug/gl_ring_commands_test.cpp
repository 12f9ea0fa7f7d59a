// The OpenGL renderer's timing report and its present and coherence rings over loopback. The
// coherence ring is filled through its recorder; no renderer runs, so the present ring is empty
// and the timing aggregates hold no samples.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame_count.h"
#include "debug/debug_server.h"
#include "gl/gl_coh_ring.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Runs a debug server for each case and reads the GL rings back through it. The coherence ring and
// its sequence counter belong to the process and not to the fixture, so the first case measures
// from the count it finds. The recorder is given no frame number, so the case sets the global
// frame count before each record and later filters on those frames.
class GlRingCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { debug_server_shutdown(); }

    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request) { return json::parse(raw(request)); }

    int port_ = 0;
};

TEST_F(GlRingCommands, CoherenceRingNamesKindsAndKeepsFramesFromTheMinimum)
{
    const u64 before = s_coh_seq;
    // Frames begin higher by as many events as were recorded before, so on a repeat they lie above
    // those of the previous run.
    const u64 frame = 700'000 + before;
    for (int kind = 0; kind < 13; ++kind) {
        s_frame_count = frame + static_cast<u64>(kind);
        coh_record(kind, kind, 2, 1023, 511);
    }
    s_frame_count = 0;
    json reply = ask(R"({"id":1,"cmd":"gl_coh_ring","n":13})");
    EXPECT_EQ(reply["total"], before + 13);
    ASSERT_EQ(reply["events"].size(), 13u);
    // Kinds 0 and 12 are the ones without a name, on either side of the eleven named kinds.
    const char *names[] = {"?", "flush", "fill", "copy_src", "copy", "draw", "pack", "ensure", "present", "upload", "peek", "diff", "?"};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(reply["events"][i][2], names[i]) << i;
    // In an event, element 0 is the sequence number, 3 the value passed after the kind, and 5 the
    // 1023.
    EXPECT_EQ(reply["events"][5][0], before + 5);
    EXPECT_EQ(reply["events"][5][3], 5);
    EXPECT_EQ(reply["events"][5][5], 1023);
    // The newest event has frame + 12, so this minimum excludes all of them.
    const std::string above = std::to_string(frame + 13);
    EXPECT_TRUE(ask(R"({"id":2,"cmd":"gl_coh_ring","frame_min":)" + above + "}")["events"].empty());
    // The minimum is inclusive: frame + 11 and frame + 12 remain.
    reply = ask(R"({"id":3,"cmd":"gl_coh_ring","n":13,"frame_min":)" + std::to_string(frame + 11) + "}");
    EXPECT_EQ(reply["events"].size(), 2u);
}

TEST_F(GlRingCommands, EmptyPresentRingAndTimingReport)
{
    const json reply = ask(R"({"id":4,"cmd":"gl_present_ring","n":0})");
    EXPECT_EQ(reply["total"], 0);
    EXPECT_TRUE(reply["events"].empty());
    EXPECT_TRUE(reply.contains("now_ms"));
    // Compared as raw text, which also pins the member order and the closing newline.
    EXPECT_EQ(raw(R"({"id":5,"cmd":"frame_perf"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)\"}\n");
}

} // namespace
