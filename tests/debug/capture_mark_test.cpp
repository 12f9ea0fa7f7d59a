// The capture mark and the wide-picture PNG. The wide surface, the native-wide extension, the
// scale and the freezes are wrapped: the surface is a test pattern and each freeze is logged in
// call order.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_count.h"
#include "core/psx_types.h"
#include "debug/capture_mark.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "gpu/gpu.h"
#include "host/present_shot.h"

namespace {

// These knobs are read by the wrapped functions at call time, so a test must set them before it
// calls the code under test. SetUp puts them back to the values given here.
int g_extra = 0;
int g_scale = 1;
int g_wide_supported = 0;
int g_surface_result = 1;
int g_png_fails = 0;
// Arguments of the latest wide surface call. SetUp does not reset them, so they mean something
// only after a call in the same test.
int g_last_left = -1, g_last_y = -1, g_last_h = -1, g_last_pitch = -1;
std::vector<std::string> g_calls;

} // namespace

extern "C" {
// With the linker's wrap option, calls to a function land in its __wrap_ twin and __real_ reaches
// the original. C linkage keeps these symbol names unmangled, which that matching needs.
int __real_png_write_channels(FILE *file, const u8 *pixels, u32 width, s32 height, int channels);
int __wrap_ws_nw_extra(void) { return g_extra; }
int __wrap_gr_scale(void) { return g_scale; }
int __wrap_gr_wide_supported(void) { return g_wide_supported; }
// The pitch is in bytes at 4 per pixel, so a pitch of 2560 means 640 columns. The height comes in
// unscaled: h = 240 at scale 2 fills 480 rows. A result of zero or less leaves the buffer
// untouched.
int __wrap_gr_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h)
{
    g_last_left = buffer_x;
    g_last_y = y;
    g_last_h = h;
    g_last_pitch = pitch;
    if (g_surface_result > 0) {
        const int width = pitch / 4;
        for (int row = 0; row < h * g_scale; ++row)
            for (int x = 0; x < width; ++x) out[row * width + x] = 0xFF000000u | (static_cast<u32>(x) << 16) | static_cast<u32>(row);
    }
    return g_surface_result;
}
// Returning 0 stands for an encoder failure; otherwise the real encoder runs, so tests can inspect
// a genuine PNG.
int __wrap_png_write_channels(FILE *file, const u8 *pixels, u32 width, s32 height, int channels)
{
    return g_png_fails ? 0 : __real_png_write_channels(file, pixels, width, height, channels);
}
void __wrap_gl_renderer_sync_cpu(void) { g_calls.push_back("sync_cpu"); }
void __wrap_gpu_gp0_ring_set_frozen(int frozen) { g_calls.push_back("gp0_ring " + std::to_string(frozen)); }
void __wrap_gl_renderer_render_thread_sync(const char *name) { g_calls.push_back(std::string("render_thread ") + name); }
void __wrap_present_image_ring_set_frozen(int frozen) { g_calls.push_back("image_ring " + std::to_string(frozen)); }
int __wrap_gpu_timeline_set_frozen(int frozen)
{
    g_calls.push_back("timeline " + std::to_string(frozen));
    return frozen;
}
}

namespace {

namespace fs = std::filesystem;

class CaptureMark : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_extra = 0;
        g_scale = 1;
        g_wide_supported = 0;
        g_surface_result = 1;
        g_png_fails = 0;
        g_calls.clear();
        debug_capture_mark_reset();
        debug_runtime_reset();
        s_frame_count = 0;
        // The process id keeps test processes running at the same time out of each other's folder.
        captures_ = fs::path(::testing::TempDir()) / ("capture_mark_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        // The path string belongs to the fixture and outlives the test body; TearDown switches the
        // folder back before it goes away.
        present_shot_set_captures_dir(captures_.c_str());
        gpu_init();
    }
    void TearDown() override
    {
        present_shot_set_captures_dir("captures");
        fs::remove_all(captures_);
        debug_capture_mark_reset();
        debug_runtime_reset();
        s_frame_count = 0;
    }

    // A 256 x 240 picture at VRAM (32, 16).
    static void display_on(void)
    {
        gpu_write_gp1(0x03000000u);
        // The start position packs x in the low ten bits and y from bit 10 up: 32 and 16 give
        // 0x05004020.
        gpu_write_gp1(0x05000000u | (16u << 10) | 32u);
    }

    // PNG stores its integers high byte first: 00 00 02 80 reads as 640. The inner cast to u8
    // stops a char of 0x80 or more from sign-extending over the higher bytes. The caller must make
    // sure four bytes exist at the offset.
    static u32 be32(const std::string &bytes, size_t at)
    {
        return (static_cast<u32>(static_cast<u8>(bytes[at])) << 24) | (static_cast<u32>(static_cast<u8>(bytes[at + 1])) << 16) |
               (static_cast<u32>(static_cast<u8>(bytes[at + 2])) << 8) | static_cast<u8>(bytes[at + 3]);
    }

    // A file that cannot be opened yields an empty string, not an error.
    std::string read_file(const char *name) const
    {
        std::ifstream in(captures_ / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path captures_;
};

TEST_F(CaptureMark, WidePngRefusalsNameTheirReason)
{
    struct Case {
        const char *name;
        int extra, display, scale, surface, png_fails;
        const char *path;
        const char *error;
    };
    // Each row departs from a working setup in one respect. At scale 1 << 20 a 320 x 240 picture
    // would need about 3.4e17 bytes, so the allocation has to fail.
    const Case cases[] = {
        {"no extension", 0, 1, 1, 1, 0, "a.png", "native-wide not engaged (extra=0; need a wide game frame)"},
        {"display off", 64, 0, 1, 1, 0, "a.png", "display disabled"},
        {"picture too large", 64, 1, 1 << 20, 1, 0, "a.png", "alloc failed"},
        {"no wide surface", 64, 1, 1, 0, 0, "a.png", "no wide surface for displayed buffer"},
        {"climbing path", 64, 1, 1, 1, 0, "../a.png", "cannot open file"},
        {"absolute path", 64, 1, 1, 1, 0, "/tmp/a.png", "cannot open file"},
        {"encoder fails", 64, 1, 1, 1, 1, "a.png", "png encode failed"},
    };
    for (const Case &c : cases) {
        // Turns the display off again after the previous row; without it the "display off" row
        // would inherit the enabled display.
        gpu_init();
        if (c.display) display_on();
        g_extra = c.extra;
        g_scale = c.scale;
        g_surface_result = c.surface;
        g_png_fails = c.png_fails;
        // Null size pointers are allowed when the caller needs only the error.
        const char *error = write_wide_png(c.path, nullptr, nullptr);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
        EXPECT_FALSE(fs::exists(captures_ / "a.png")) << c.name;
    }
}

TEST_F(CaptureMark, WidePngHoldsTheScaledWidePicture)
{
    display_on();
    g_extra = 64;
    g_scale = 2;
    int width = 0, height = 0;
    ASSERT_EQ(write_wide_png("sub/wide.png", &width, &height), nullptr);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // With the 256 x 240 picture this is (256 + 64) * 2 = 640 by 480: the extension is added
    // before scaling and widens only the width.
    EXPECT_EQ(width, (info.width + 64) * 2);
    EXPECT_EQ(height, info.height * 2);
    EXPECT_EQ(g_last_left, 32);
    EXPECT_EQ(g_last_y, 16);
    EXPECT_EQ(g_last_h, info.height);
    EXPECT_EQ(g_last_pitch, width * 4);
    const std::string png = read_file("sub/wide.png");
    // 33 bytes cover the 8-byte signature and the 25-byte IHDR chunk, whose width sits at offset
    // 16 and height at 20.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(png, 16), static_cast<u32>(width));
    EXPECT_EQ(be32(png, 20), static_cast<u32>(height));
    struct stat st{};
    ASSERT_EQ(stat((captures_ / "sub/wide.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CaptureMark, MarkWithoutWideRenderingStillFreezesInOrder)
{
    s_frame_count = 321;
    // The mark reports success although no wide picture was made; only wide_ok shows that.
    EXPECT_EQ(debug_server_capture_mark(), 1);
    const PsxCaptureMarkState *s = debug_capture_mark_state();
    EXPECT_EQ(s->frozen, 1);
    EXPECT_EQ(s->mark_count, 1u);
    EXPECT_EQ(s->mark_frame, 321u);
    EXPECT_STREQ(s->wide_path, "capture_mark_321_wide.png");
    EXPECT_EQ(s->wide_ok, 0);
    // Comparing the whole log catches a missing, extra or reordered call.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sync_cpu", "gp0_ring 1", "render_thread capture_mark", "image_ring 1",
                                                 "timeline 1"}));
    EXPECT_FALSE(fs::exists(captures_ / "capture_mark_321_wide.png"));

    // Emptied so that anything logged afterwards must come from the second mark.
    g_calls.clear();
    s_frame_count = 400;
    EXPECT_EQ(debug_server_capture_mark(), 1);
    EXPECT_EQ(s->mark_count, 1u) << "a second mark changes nothing";
    EXPECT_EQ(s->mark_frame, 321u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CaptureMark, MarkWritesTheWidePictureInsideTheCapturesFolder)
{
    display_on();
    // The mark needs this flag, while write_wide_png succeeds without it in the test above.
    g_wide_supported = 1;
    g_extra = 32;
    s_frame_count = 77;
    debug_server_capture_mark();
    EXPECT_EQ(debug_capture_mark_state()->wide_ok, 1);
    EXPECT_EQ(read_file("capture_mark_77_wide.png").substr(1, 3), "PNG");
}

TEST_F(CaptureMark, AFrozenCaptureStopsTheDisplayRing)
{
    ::testing::internal::CaptureStdout();
    debug_startup_rings();
    ::testing::internal::GetCapturedStdout();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    display_on();
    s_frame_count = 5;
    // The mark must come before the frame is recorded, since the test checks what recording does
    // while frozen.
    debug_server_capture_mark();
    debug_server_record_frame();
    PsxDisplaySlot slot;
    debug_display_slot_get(5, &slot);
    EXPECT_EQ(slot.valid, 0);
    EXPECT_NE(slot.frame, 5u);
    // Recording frame 5 brings the count to 6, one past the frame number, though record_frame ran
    // just once.
    EXPECT_EQ(g_debug_rings.history_count, 6u) << "the frame itself is still recorded";
}

} // namespace
