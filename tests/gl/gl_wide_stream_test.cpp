// The stream check with a wide target: GPU scripts run through the software renderer and through
// the OpenGL table at scale 1 with a 400-column surface (40-column margins) current at base 0.
// VRAM must come out as without a target, and the wide surfaces of both sides must agree: exactly
// for fills and flat rectangles, within the VRAM check's tolerances where GL rasterisation parts
// from the software rasteriser. The link wraps the GPU device's widescreen target decision (it
// would take the target away, no native-wide mode being configured).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/gl/gl_stream_check.h"
#include "tests/gl/gl_test_window.h"

namespace {
// While set, the GPU device's widescreen decisions leave the test's wide target alone.
bool s_hold_target = false;
} // namespace

extern "C" {
void __real_ws_nw_sync_target(void);
void __wrap_ws_nw_sync_target(void)
{
    if (!s_hold_target) __real_ws_nw_sync_target();
}
}

namespace {

constexpr int kWide = 400;
constexpr int kOff = 40;
constexpr size_t kWords = 1024 * 512;

const std::string kGlScripts = PSX_SOURCE_DIR "/tests/gl/scripts/";
const std::string kGpuScripts = PSX_SOURCE_DIR "/tests/gpu/scripts/";

struct Row {
    const char *name;
    const char *script;
    bool exact;
    stream_check::Tolerance tolerance; // against an empty (0000h) surface
};

const Row kRows[] = {
    {"fill", "fill.gpu", true, {}},
    {"flat_rects", "flat_rects.gpu", true, {}},
    {"flat_triangles", "flat_triangles.gpu", false, {0x0000, 0, 2}},
    {"gouraud", "gouraud.gpu", false, {0x0000, 3, 2}},
    {"lines", "lines.gpu", false, {0x0000, 1, 4}},
    {"tex_rects", "tex_rects.gpu", false, {0x0000, 1, 2, true}},
    {"tex_triangles", "tex_triangles.gpu", false, {0x0000, 3, 100, true}},
};

struct WideRun {
    stream_check::Image vram;
    stream_check::Image wide; // the surface's 5-bit channels in the first 400 columns of a VRAM image
    int dumped = 0;
};

// A dump's pixels (0xAARRGGBB, 8-bit channels) as 15-bit words without the mask bit.
stream_check::Image as_words(const std::vector<u32> &pixels, int w, int h)
{
    stream_check::Image image(kWords, 0);
    for (int y = 0; y < h && y < 512; ++y)
        for (int x = 0; x < w && x < 1024; ++x) {
            const u32 p = pixels[static_cast<size_t>(y) * w + x];
            const u32 r = ((p >> 16) & 0xFF) >> 3, g = ((p >> 8) & 0xFF) >> 3, b = (p & 0xFF) >> 3;
            image[static_cast<size_t>(y) * 1024 + x] = static_cast<u16>(r | g << 5 | b << 10);
        }
    return image;
}

void take_wide(WideRun *run)
{
    std::vector<u32> pixels(static_cast<size_t>(kWide) * 512, 0);
    int w = 0, h = 0;
    run->dumped = gr_wide_dump_full(pixels.data(), static_cast<int>(pixels.size()), &w, &h, 0);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 512);
    run->wide = as_words(pixels, w, h);
}

void run_commands(const stream_check::Commands &commands, bool wide)
{
    gpu_init();
    if (wide) {
        gr_wide_configure(kWide, kOff);
        gr_wide_set_target(0);
    }
    s_hold_target = wide;
    gpu_script::run(commands);
    s_hold_target = false;
}

WideRun software(const stream_check::Commands &commands, bool wide)
{
    WideRun run;
    testing::internal::CaptureStdout();
    gr_set_backend(GR_SOFTWARE);
    testing::internal::GetCapturedStdout();
    gr_set_scale(1);
    run_commands(commands, wide);
    run.vram.assign(gpu_get_vram(), gpu_get_vram() + kWords);
    if (wide) take_wide(&run);
    gr_wide_configure(0, 0);
    return run;
}

WideRun opengl(const stream_check::Commands &commands, bool wide)
{
    WideRun run;
    s_req_scale = 1;
    testing::internal::CaptureStdout();
    const int started = gl_renderer_init_context(gl_test::window());
    gr_set_backend(GR_OPENGL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 1);
    run_commands(commands, wide);
    if (wide) take_wide(&run);
    gl_renderer_sync_cpu();
    run.vram.assign(gpu_get_vram(), gpu_get_vram() + kWords);
    gr_wide_configure(0, 0);
    gl_renderer_shutdown();
    testing::internal::CaptureStdout();
    gr_set_backend(GR_SOFTWARE);
    testing::internal::GetCapturedStdout();
    return run;
}

class WideStreamCheck : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The software wide pass stretches only what the widescreen machinery calls backdrop; with
        // the stretch off both sides place every primitive alike.
        g_ws_bd_stretch_on = 0;
    }
    void TearDown() override
    {
        g_ws_bd_stretch_on = 1;
        GlTest::TearDown();
    }
};

TEST_F(WideStreamCheck, BothRenderersDrawTheSameWideSurfaceAndLeaveVramAsWithoutIt)
{
    for (const Row &row : kRows) {
        const std::string dir = std::string(row.script) == "fill.gpu" ? kGpuScripts : kGlScripts;
        const stream_check::Commands commands = stream_check::load(dir + row.script);
        ASSERT_FALSE(commands.empty()) << row.script;
        const WideRun sw_plain = software(commands, false);
        const WideRun sw = software(commands, true);
        const WideRun gl_plain = opengl(commands, false);
        const WideRun gl = opengl(commands, true);
        EXPECT_EQ(sw.dumped, kWide * 512) << row.name;
        EXPECT_EQ(gl.dumped, kWide * 512) << row.name;
        EXPECT_EQ(stream_check::compare(sw.vram, sw_plain.vram).count, 0u) << row.name << ": software VRAM";
        const stream_check::Comparison vram = stream_check::compare(gl.vram, gl_plain.vram);
        EXPECT_EQ(vram.count, 0u) << row.name << ": OpenGL VRAM: " << stream_check::describe(vram);
        const stream_check::Comparison c = stream_check::compare(gl.wide, sw.wide);
        const stream_check::Comparison drawn = stream_check::compare(sw.wide, stream_check::Image(kWords, 0));
        if (std::string(row.name) != "fill") {
            EXPECT_GT(drawn.count, 500u) << row.name << ": the surface holds drawing";
        }
        if (row.exact) {
            EXPECT_EQ(c.count, 0u) << row.name << ": " << stream_check::describe(c);
            continue;
        }
        const stream_check::ToleranceCheck t = stream_check::check_tolerance(gl.wide, sw.wide, row.tolerance);
        if (t.within) continue;
        const auto paths = stream_check::write_pngs(std::string("wide.") + row.name, gl.wide, sw.wide);
        ADD_FAILURE() << row.name << ": " << stream_check::describe(t) << "\n  " << stream_check::describe(c)
                      << "\n  images: " << paths[0] << " and " << paths[1];
    }
}

} // namespace
