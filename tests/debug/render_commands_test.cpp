// The renderer's setting commands over real loopback connections, this thread standing for the
// emulation thread, without a GL context: the settings are stored and read back all the same.
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"
#include "host/software_present.h"
#include "tests/debug/debug_client.h"

namespace {

// Sends renderer setting commands to the debug server and compares both the reply text and the
// value the renderer then holds. The fixture saves the current settings, starts the server on a
// free port and puts the settings back afterwards, since they are process-wide. Requests go
// through ask(), which hands the port and the line to the polling client helper. The tests cover
// reading without changing, setting one field while keeping the others, and values out of range.
// The last test reads statistics that must have sensible replies when no renderer has run.
class RenderCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        dithering_ = gl_renderer_dithering();
        lod_ = gl_renderer_texture_lod();
        aniso_ = gl_renderer_anisotropy();
        bloom_ = gl_renderer_get_bloom();
        scanlines_ = psx_video_get_scanlines(&scanline_strength_);
        port_ = debug_test::free_port();
        // What the server prints while starting is captured and thrown away, which keeps it out of
        // the test output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        gl_renderer_set_dithering(dithering_);
        gl_renderer_set_texture_lod(lod_, aniso_);
        gl_renderer_set_bloom(bloom_);
        psx_video_set_scanlines(scanlines_, scanline_strength_);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    int dithering_ = 0, lod_ = 0, aniso_ = 0, scanlines_ = 0;
    float bloom_ = 0.0f, scanline_strength_ = 0.0f;
};

TEST_F(RenderCommands, DitheringReportsAndStoresZeroForAnUnknownMode)
{
    gl_renderer_set_dithering(2);
    EXPECT_EQ(ask(R"({"cmd":"dithering","id":1})"), "{\"id\":1,\"ok\":true,\"mode\":2}\n");
    EXPECT_EQ(gl_renderer_dithering(), 2) << "only reported";
    // A mode the renderer does not know is not ignored: it replaces the stored 2 with 0.
    EXPECT_EQ(ask(R"({"cmd":"dithering","id":2,"mode":7})"), "{\"id\":2,\"ok\":true,\"mode\":0}\n");
    EXPECT_EQ(gl_renderer_dithering(), 0);
}

TEST_F(RenderCommands, TextureLodKeepsTheModeAndClampsTheAnisotropy)
{
    gl_renderer_set_texture_lod(1, 4);
    // Each field falls back to its stored value when the request leaves it out. Here 32 is cut to
    // 16 and mode 1 stays; the next request changes the mode and keeps the 16.
    EXPECT_EQ(ask(R"({"cmd":"texture_lod","id":3,"aniso":32})"), "{\"id\":3,\"ok\":true,\"mode\":1,\"aniso\":16}\n");
    EXPECT_EQ(ask(R"({"cmd":"texture_lod","id":4,"mode":0})"), "{\"id\":4,\"ok\":true,\"mode\":0,\"aniso\":16}\n");
    EXPECT_EQ(ask(R"({"cmd":"texture_lod","id":5})"), "{\"id\":5,\"ok\":true,\"mode\":0,\"aniso\":16}\n");
}

TEST_F(RenderCommands, ScanlineOutOfRangePercentKeepsTheStrength)
{
    psx_video_set_scanlines(0, 0.4f);
    // The two fields are judged separately: 150 percent is ignored and the strength stays at 0.4,
    // yet the switch in the same request is still applied.
    EXPECT_EQ(ask(R"({"cmd":"scanline","id":6,"pct":150,"on":1})"),
              "{\"id\":6,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    EXPECT_EQ(ask(R"({"cmd":"scanline","id":7,"pct":75})"), "{\"id\":7,\"ok\":true,\"scanlines\":1,\"strength_pct\":75}\n");
    float strength = 0.0f;
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.75f);
}

TEST_F(RenderCommands, BloomTakesRealsAndRefusesAStrengthAboveTwo)
{
    gl_renderer_set_bloom(0.5f);
    // Unlike the anisotropy, a strength out of range is not clamped. 3 leaves 0.5 in place, where
    // a clamp would have given 2.
    const std::string kept = ask(R"({"cmd":"bloom","id":8,"strength":3})");
    // rfind from position 0 tests for a prefix, because the reply goes on with fields this test
    // does not fix.
    EXPECT_EQ(kept.rfind("{\"id\":8,\"ok\":true,\"strength\":0.500,", 0), 0u) << kept;
    const std::string set = ask(R"({"cmd":"bloom","id":9,"strength":1.25})");
    EXPECT_EQ(set.rfind("{\"id\":9,\"ok\":true,\"strength\":1.250,", 0), 0u) << set;
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.25f);
}

TEST_F(RenderCommands, ReadOutsWithoutARenderer)
{
    EXPECT_NE(ask(R"({"cmd":"frame_gen","id":1})").find("\"enabled\":0"), std::string::npos);
    // The flip tracker counts one VBlank per guest frame until it has seen frames.
    EXPECT_EQ(ask(R"({"cmd":"gl_interp","id":2})"),
              "{\"id\":2,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,"
              "\"swaps\":0,\"source\":\"vblank\",\"flip_period\":1,\"captures\":0,\"duplicates\":0}\n");
    EXPECT_EQ(ask(R"({"cmd":"hd_uploads","id":3,"x":10,"y":20})"), "{\"id\":3,\"ok\":true,\"count\":0,\"uploads\":[]}\n");
    const std::string ring = ask(R"({"cmd":"present_image_ring_stats","id":4})");
    // The end of the reply alone is compared, as the fields before the capacity are not pinned
    // down here.
    EXPECT_NE(ring.find(",\"capacity\":600,\"height\":120}\n"), std::string::npos) << ring;
    EXPECT_EQ(ask(R"({"cmd":"batch_sites","id":5})"), "{\"id\":5,\"ok\":true,\"tex\":[],\"flat\":[]}\n");
}

} // namespace
