// The OpenGL VRAM reads of the debug server over loopback, with the renderer drawing on Mesa's
// llvmpipe (the suite's X display); this thread is the emulation thread and holds the context.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/debug/debug_client.h"
#include "tests/gl/gl_test_window.h"

using nlohmann::json;

namespace {

// Starts the renderer from a CPU-side pixel array that is zero except for 0x1230 to 0x1233 at x
// 100 to 103 of row 7, then asks a debug server on a free port about it. The diff command compares
// the renderer's image with that array as it is at the time of asking, so a case can make a
// mismatch by writing to the array after SetUp. Requests go through the polling helper, because
// this same thread has to answer them.
class GlInspectCommands : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns only from the base, so it has to be checked here before
        // GL is used.
        if (IsSkipped()) return;
        vram_.assign(1024 * 512, 0);
        for (int x = 0; x < 4; ++x) vram_[static_cast<size_t>(7 * 1024 + 100 + x)] = static_cast<u16>(0x1230 + x);
        ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The port is still 0 when SetUp was skipped or stopped early, and then no server was
        // started.
        if (port_) debug_server_shutdown();
        GlTest::TearDown();
    }
    json ask_json(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    std::vector<u16> vram_;
    int port_ = 0;
};

TEST_F(GlInspectCommands, IdenticalImagesHaveNoMismatch)
{
    const json diff = ask_json(R"({"cmd":"gl_vram_diff","id":1})");
    EXPECT_EQ(diff["ok"], true);
    EXPECT_EQ(diff["mismatches"], 0);
    // With no mismatch the box keeps its inverted start: minimum 1024,512 and maximum -1,-1.
    EXPECT_EQ(diff["bbox"], json::parse("[1024,512,-1,-1]"));
    EXPECT_EQ(diff["samples_xy_fbo_cpu"], json::array());
}

TEST_F(GlInspectCommands, DiffSamplesAPixelChangedBehindTheRenderer)
{
    vram_[static_cast<size_t>(9 * 1024 + 33)] = 0x7FFF;
    const json diff = ask_json(R"({"cmd":"gl_vram_diff","id":2})");
    EXPECT_EQ(diff["mismatches"], 1);
    EXPECT_EQ(diff["bbox"], json::parse("[33,9,33,9]"));
    // A sample is x, y, the renderer's pixel, then the array's.
    EXPECT_EQ(diff["samples_xy_fbo_cpu"], json::parse(R"([[33,9,"0x0000","0x7FFF"]])"));
}

TEST_F(GlInspectCommands, FboPeekReadsTheRectangleOrRefusesOutsideVram)
{
    const json peek = ask_json(R"({"cmd":"gl_fbo_peek","id":3,"x":99,"y":7,"w":6})");
    // Columns 99 to 104, so one zero pixel stands on each side of the four seeded ones; without
    // "h" one row is read.
    EXPECT_EQ(peek["hex"], "000012301231123212330000");
    EXPECT_EQ(peek["pending"].size(), 5u);
    EXPECT_EQ(peek["pack"].size(), 5u);
    // 1020 + 8 = 1028 runs past the 1024 columns.
    EXPECT_EQ(ask_json(R"({"cmd":"gl_fbo_peek","id":4,"x":1020,"w":8})")["error"], "GL pipeline inactive or rect out of range");
    EXPECT_EQ(ask_json(R"({"cmd":"gl_fbo_peek","id":5,"y":-1})")["error"], "GL pipeline inactive or rect out of range");
}

} // namespace
