// The screenshot, display-capture, capture-mark, GPU state and frame recording commands over real
// loopback connections, this thread standing for the emulation thread, with the software renderer.
// The guest's drawing is uploaded through GP0 and every written PNG is decoded and compared with
// that VRAM. The display size, the wide compositor and the native-wide extension are wrapped:
// each passes through to the real one unless a case sets it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "core/cpu_state.h"
#include "core/frame_count.h"
#include "debug/capture_mark.h"
#include "debug/debug_recorders.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/present_image_ring.h"
#include "gpu/gpu.h"
#include "host/present_shot.h"
#include "host/run_modes.h"
#include "host/video_settings.h"
#include "ui/host_osd.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Overrides of the wrapped functions; negative passes through.
int g_display_width = -1, g_display_height = -1;
// Zero is a real setting here, no compositor or no added columns, which is why -1 has to mean
// unset.
int g_wide_supported = -1, g_nw_extra = -1;
// The wrapped wide surface (used when its width is set) and the VRAM base last asked for.
int g_surface_w = -1, g_surface_h = 0, g_surface_base = -1;

// A surface pixel: red the column, green the row, blue 0x40, alpha the row's complement.
u32 surface_pixel(int x, int y)
{
    // Packed as alpha, red, green, blue from the top byte down. Coordinates repeat every 256: at
    // (300, 300) red and green are 44 and alpha is 255 - 44 = 211.
    return static_cast<u32>(255 - (y & 255)) << 24 | static_cast<u32>(x & 255) << 16 | static_cast<u32>(y & 255) << 8 | 0x40u;
}

} // namespace

extern "C" {
// With the linker's --wrap option, a call to a wrapped name lands in its __wrap_ function, and the
// __real_ name reaches the original. C linkage keeps the names in the plain form the linker
// matches.
void __real_gpu_get_display_info(GpuDisplayInfo *info);
int __real_gr_wide_supported(void);
int __real_ws_nw_extra(void);
int __real_gr_wide_dump_full(void *out, int capacity, int *w, int *h, int buffer_x);

// The real function fills the whole record first, so an override changes the size alone and the
// display's origin stays what the guest set.
void __wrap_gpu_get_display_info(GpuDisplayInfo *info)
{
    __real_gpu_get_display_info(info);
    if (g_display_width >= 0) info->width = g_display_width;
    if (g_display_height >= 0) info->height = g_display_height;
}
int __wrap_gr_wide_supported(void) { return g_wide_supported >= 0 ? g_wide_supported : __real_gr_wide_supported(); }
int __wrap_ws_nw_extra(void) { return g_nw_extra >= 0 ? g_nw_extra : __real_ws_nw_extra(); }
// Stands in for the renderer's surface once g_surface_w is set. The requested base is noted before
// the capacity check, so a case can read it even when the buffer is too small. Capacity counts
// pixels, not bytes, and 0 reports that nothing was written.
int __wrap_gr_wide_dump_full(void *out, int capacity, int *w, int *h, int buffer_x)
{
    if (g_surface_w < 0) return __real_gr_wide_dump_full(out, capacity, w, h, buffer_x);
    g_surface_base = buffer_x;
    if (capacity < g_surface_w * g_surface_h) return 0;
    u32 *pixels = static_cast<u32 *>(out);
    for (int y = 0; y < g_surface_h; ++y)
        for (int x = 0; x < g_surface_w; ++x) pixels[y * g_surface_w + x] = surface_pixel(x, y);
    *w = g_surface_w;
    *h = g_surface_h;
    return 1;
}
// The wide picture of the displayed rows: the native-wide columns are a grey of their column.
int __wrap_gr_render_wide_display(u32 *out, int pitch, int, int, int h)
{
    // The pitch is in bytes and a pixel takes four, so the width drawn is the one the caller made
    // room for.
    const int width = pitch / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x) out[y * width + x] = 0xFF000000u | static_cast<u32>(x & 0xFF) * 0x010101u;
    return width * h;
}
}

namespace {

constexpr int kVramWidth = 1024;

// Three bytes to a pixel, rows from the top without padding. at does no range check, so a case
// should confirm the size before it reads pixels.
struct Image {
    int width = 0, height = 0;
    std::vector<u8> rgb;
    const u8 *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The top bits are repeated at the bottom so that the full range is reached: 31 becomes 255 and 16
// becomes 128 + 4 = 132. A plain shift would stop at 248.
u8 expand5(u16 c) { return static_cast<u8>((c << 3) | (c >> 2)); }

// The 15-bit VRAM word as the display shows it: each channel expanded from 5 to 8 bits.
void expect_pixel(const Image &image, int x, int y, u16 word, const char *what)
{
    const u8 *p = image.at(x, y);
    // Red sits in the lowest five bits, then green, then blue: 0x001F reads as 255, 0, 0.
    const u8 want[3] = {expand5(word & 31), expand5((word >> 5) & 31), expand5((word >> 10) & 31)};
    // In a helper a failed ASSERT returns from the helper alone, so a caller that loops has to ask
    // for the fatal failure itself.
    ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
        << what << " at " << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " for "
        << std::hex << word;
}

// A picture that differs at every pixel of the display band.
u16 pattern(int x, int y) { return static_cast<u16>((x * 3 + y * 97) & 0x7FFF); }

// Each case puts a known picture into VRAM, sends a command through the server, then decodes the
// written file and compares its pixels. SetUp clears the overrides, the frame counter, the capture
// mark and the recorders before the server starts, since all of them outlive a single case.
// show_picture and upload play the guest, ask plays the client, and decode with expect_vram closes
// the loop. record_frames comes after show_picture, because it is the picture in VRAM at that
// moment that gets recorded.
class CaptureCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        captures_ = fs::path(::testing::TempDir()) / ("capture_commands_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        present_shot_set_captures_dir(captures_.c_str());
        // g_surface_h is left out: the surface is not used until a case sets its width, and then
        // the case sets the height too.
        g_display_width = g_display_height = g_wide_supported = g_nw_extra = g_surface_w = g_surface_base = -1;
        g_headless = 0;
        g_vk_active = 0;
        s_frame_count = 0;
        debug_capture_mark_reset();
        debug_runtime_reset();
        gpu_init();
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Stopped first, so that no request is served while the state behind it is torn down.
        debug_server_shutdown();
        debug_rec_arm(-1);
        debug_capture_release();
        debug_capture_mark_reset();
        debug_runtime_reset();
        // The server may hold a pointer to cpu_, which ends with this fixture.
        debug_server_set_cpu(nullptr);
        present_shot_reset();
        host_osd_set_status(nullptr);
        s_frame_count = 0;
        // The error_code form reports a failed removal without throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(captures_, ec);
    }

    // Parses without exceptions: a malformed reply fails the case and shows both the request and
    // the text, where a parse error would show neither request nor case data.
    json ask(const std::string &request)
    {
        const std::string reply = debug_test::ask_polling(port_, request + "\n");
        const json value = json::parse(reply, nullptr, false);
        if (value.is_discarded()) ADD_FAILURE() << request << " answered " << reply;
        return value;
    }
    // The id is fixed, so requests compared with this have to send id 1.
    static json failure(const char *text) { return json{{"id", 1}, {"ok", false}, {"error", text}}; }

    // A 320 x 240 15-bit picture at VRAM (64, 32), drawn with pattern through GP0 uploads.
    static void show_picture(u32 mode = 0x08000001u)
    {
        // The horizontal range is given in video clocks, eight to a pixel at this width: 608 to
        // 608 + 2,560 = 3,168 makes 320 pixels.
        gpu_write_gp1(0x06000000u | (608u + 320u * 8u) << 12 | 608u);
        gpu_write_gp1(0x07000000u | (16u + 240u) << 10 | 16u);
        // The default selects 320 columns at 15 bits.
        gpu_write_gp1(mode);
        // The start of the display area in VRAM, with y from bit 10 up.
        gpu_write_gp1(0x05000000u | (32u << 10) | 64u);
        // A zero parameter turns the display on.
        gpu_write_gp1(0x03000000u);
        // All of VRAM gets the pattern, not just the displayed part, so cases can also check rows
        // and columns outside it.
        upload(0, 0, kVramWidth, 512, pattern);
    }

    // GP0 A0h: the rectangle's pixels from fill, two to a word.
    static void upload(int x0, int y0, int w, int h, const std::function<u16(int, int)> &fill)
    {
        // The transfer opens with three words: the command, the corner and the size, the last two
        // with y or height in the upper half.
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(static_cast<u32>(y0) << 16 | static_cast<u32>(x0));
        gpu_write_gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w));
        // The left pixel goes into the low half of each word. The width has to be even, since the
        // loop always sends pixels in pairs.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2)
                gpu_write_gp0(static_cast<u32>(fill(x0 + x + 1, y0 + y)) << 16 | fill(x0 + x, y0 + y));
    }

    // Asks the real function, so a case sees what the guest set up even while an override is
    // active.
    static GpuDisplayInfo display()
    {
        GpuDisplayInfo info;
        __real_gpu_get_display_info(&info);
        return info;
    }

    // Asks for three channels, but stb_image still reports how many the file has, so the check
    // also proves that the PNG was written without alpha. A file that does not load fails the case
    // and yields an image without pixels.
    Image decode(const std::string &name) const
    {
        Image image;
        int channels = 0;
        u8 *data = stbi_load((captures_ / name).c_str(), &image.width, &image.height, &channels, 3);
        if (!data) {
            ADD_FAILURE() << name << " does not decode";
            return image;
        }
        EXPECT_EQ(channels, 3) << name;
        // Copied out before the decoder's buffer is freed on the next line.
        image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
        stbi_image_free(data);
        return image;
    }

    // Every pixel of the image against VRAM read at (left + x, top + y), rows wrapping at 512.
    static void expect_vram(const Image &image, int left, int top, const char *what)
    {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                expect_pixel(image, x, y, pattern((left + x) & 1023, (top + y) & 511), what);
                // Stops at the first wrong pixel; a bad picture could otherwise report 76,800 of
                // them.
                if (::testing::Test::HasFatalFailure()) return;
            }
    }

    // Frames 0 .. last recorded into the display ring, which a client's question starts first.
    void record_frames(u64 last)
    {
        // The reply does not matter here, the request itself starts the ring.
        ask(R"({"cmd":"display_ring_stats","id":1})");
        record_frames_unasked(last);
    }
    // The same with no client asking: the display ring records nothing.
    void record_frames_unasked(u64 last)
    {
        testing::internal::CaptureStdout();
        debug_startup_rings();
        testing::internal::GetCapturedStdout();
        debug_server_set_cpu(&cpu_);
        // Recording takes the frame number from s_frame_count. The loop leaves it one past the
        // last frame, and a second call begins at frame 0 again.
        for (s_frame_count = 0; s_frame_count <= last; ++s_frame_count) debug_server_record_frame();
    }

    int port_ = 0;
    fs::path captures_;
    CPUState cpu_{};
};

TEST_F(CaptureCommands, ScreenshotFileWritesTheDisplayedVram)
{
    show_picture();
    const GpuDisplayInfo info = display();
    // Confirms that the display registers give the intended size before any picture is judged by
    // it.
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_screenshot.png","width":320,"height":240})"));
    const Image image = decode("psx_screenshot.png");
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    expect_vram(image, 64, 32, "screenshot_file");

    // The shots folder does not exist yet; the command creates it inside the captures folder.
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":2,"path":"shots/one.png"})")["path"], "shots/one.png");
    EXPECT_EQ(decode("shots/one.png").rgb, image.rgb);

    // Bit 0 turns the display off. The command then refuses before it opens a file, which the
    // check for off.png confirms.
    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":1,"path":"off.png"})"), failure("display disabled"));
    EXPECT_FALSE(fs::exists(captures_ / "off.png"));
}

// The display is cut to 640 x 512 by the three commands that read it at native size.
TEST_F(CaptureCommands, ADisplayOverSixFortyByFiveTwelveIsCut)
{
    show_picture();
    record_frames(3);
    g_display_width = 700;
    g_display_height = 600;
    // Records again from frame 0 with the enlarged display, so frame 4, which is read below, was
    // taken at 700 x 600.
    record_frames(4);
    const struct {
        const char *request, *file;
    } cases[] = {
        {R"({"cmd":"screenshot_file","id":1,"path":"a.png"})", "a.png"},
        {R"({"cmd":"screenshot_hires","id":1,"path":"b.png"})", "b.png"},
        {R"({"cmd":"display_ring_get","id":1,"frame":4,"path":"c.png"})", "c.png"},
    };
    for (const auto &c : cases) {
        const json reply = ask(c.request);
        EXPECT_EQ(reply["width"], 640) << c.request << reply;
        EXPECT_EQ(reply["height"], 512) << c.request << reply;
        const Image image = decode(c.file);
        EXPECT_EQ(image.width, 640) << c.file;
        EXPECT_EQ(image.height, 512) << c.file;
        // The cut picture is 512 rows high from VRAM row 32, so it runs over the end of VRAM: row
        // 480 of the image is VRAM row 0.
        expect_vram(image, 64, 32, c.file);
    }
}

TEST_F(CaptureCommands, ScreenshotPicksTheWidePictureOnlyWhenNativeWideAddsWidth)
{
    show_picture();
    // A compositor alone is not enough: with no extra columns the command still writes the plain
    // picture.
    g_wide_supported = 1;
    g_nw_extra = 0;
    EXPECT_EQ(ask(R"({"cmd":"screenshot","id":1})")["path"], "psx_screenshot.png");
    expect_vram(decode("psx_screenshot.png"), 64, 32, "screenshot");
    EXPECT_FALSE(fs::exists(captures_ / "psx_wide.png"));

    // The added columns widen the picture: 320 + 64 = 384.
    g_nw_extra = 64;
    EXPECT_EQ(ask(R"({"cmd":"screenshot","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_wide.png","width":384,"height":240})"));
    const Image wide = decode("psx_wide.png");
    ASSERT_EQ(wide.width, 384);
    EXPECT_EQ(wide.at(200, 7)[0], 200);

    // The extra width stays at 64, so it is the lack of a compositor that brings the plain picture
    // back.
    g_wide_supported = 0;
    fs::remove(captures_ / "psx_screenshot.png");
    EXPECT_EQ(ask(R"({"cmd":"screenshot","id":1})")["path"], "psx_screenshot.png") << "no wide compositor";
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":1})"), failure("active backend has no wide compositor"));
}

TEST_F(CaptureCommands, ScreenshotHiresAtScaleOneIsNativeAndRefusesATwentyFourBitFrame)
{
    show_picture();
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_screenshot_hires.png","width":320,"height":240,"scale":1})"));
    expect_vram(decode("psx_screenshot_hires.png"), 64, 32, "screenshot_hires");

    // The same mode as before with bit 4 set, which selects 24-bit colour.
    gpu_write_gp1(0x08000011u);
    ASSERT_EQ(display().depth24, 1);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":1,"path":"h.png"})"), failure("24bpp scanout (unsupported)"));
    EXPECT_FALSE(fs::exists(captures_ / "h.png"));
    // The plain screenshot does accept a 24-bit frame, unlike the high-resolution one.
    const json shot = ask(R"({"cmd":"screenshot_file","id":1,"path":"d24.png"})");
    EXPECT_EQ(shot["ok"], true) << shot;
    const Image image = decode("d24.png");
    ASSERT_EQ(image.width, 320);
    // Packed bytes: pixel x of row y starts at byte 3x of the row from VRAM x 64.
    for (int y : {0, 17, 239})
        for (int x : {0, 1, 2, 101, 319}) {
            // VRAM x 64 is byte 128 of the row. Pixel 1 starts at byte 131, so its red is the high
            // byte of word 65, and its green and blue are the low and high bytes of word 66.
            const int byte = 64 * 2 + 3 * x;
            for (int c = 0; c < 3; ++c) {
                const int at = byte + c;
                const u16 word = pattern(at / 2, 32 + y);
                const u8 want = static_cast<u8>(at & 1 ? word >> 8 : word & 0xFF);
                EXPECT_EQ(image.at(x, y)[c], want) << x << "," << y << " channel " << c;
            }
        }
}

TEST_F(CaptureCommands, WideCommandsWithoutAWideSurfaceSayWhy)
{
    show_picture();
    g_wide_supported = 0;
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":1})"), failure("active backend has no wide compositor"));
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":1})"), failure("no wide surface (SW backend? native-wide engaged?)"));
    EXPECT_EQ(ask(R"({"cmd":"screenshot_wide_hires","id":1})"), failure("no wide surface (native-wide not engaged?)"));
    // With a compositor present, the next condition, the added width, gives the reason instead.
    g_wide_supported = 1;
    g_nw_extra = 0;
    EXPECT_EQ(ask(R"({"cmd":"wide_shot","id":1})"), failure("native-wide not engaged (extra=0; need a wide game frame)"));
    // A refusal writes nothing; the captures folder may not even have been created.
    EXPECT_TRUE(!fs::exists(captures_) || fs::is_empty(captures_));
}

// The whole wide surface, and the display's band of it, from the surface the renderer hands out.
TEST_F(CaptureCommands, WideSurfacePicturesHoldTheSurface)
{
    show_picture();
    g_surface_w = 400;
    g_surface_h = 512;
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_wide_full.png","width":400,"height":512})"));
    // Without base_x the surface at VRAM column 0 is asked for.
    EXPECT_EQ(g_surface_base, 0);
    Image image = decode("psx_wide_full.png");
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 512);
    // Columns 255 and 256 lie on either side of the point where the red value starts over at 0.
    for (const int y : {0, 1, 300, 511})
        for (const int x : {0, 255, 256, 399}) {
            const u32 p = surface_pixel(x, y);
            EXPECT_EQ(image.at(x, y)[0], static_cast<u8>(p >> 16)) << x << "," << y;
            EXPECT_EQ(image.at(x, y)[1], static_cast<u8>(p >> 8)) << x << "," << y;
            EXPECT_EQ(image.at(x, y)[2], 0x40) << x << "," << y;
        }
    // With alpha set, the picture shows the surface's alpha as a grey: row 7 gives 255 - 7 = 248
    // in all three channels.
    EXPECT_EQ(ask(R"({"cmd":"wide_full","id":1,"alpha":1,"base_x":512,"path":"alpha.png"})")["ok"], true);
    EXPECT_EQ(g_surface_base, 512);
    image = decode("alpha.png");
    for (const int y : {0, 7, 300})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(image.at(9, y)[c], static_cast<u8>(surface_pixel(9, y) >> 24)) << y;

    // The band of the display's rows (VRAM y 32, 240 lines) at scale 1, based at the display's x.
    EXPECT_EQ(ask(R"({"cmd":"screenshot_wide_hires","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_screenshot_wide_hires.png","width":400,"height":240,"scale":1})"));
    EXPECT_EQ(g_surface_base, 64);
    image = decode("psx_screenshot_wide_hires.png");
    ASSERT_EQ(image.height, 240);
    // Green holds the surface row, so the band's first line is row 32 and its last is 32 + 239 =
    // 271, which reads 271 & 255 = 15.
    EXPECT_EQ(image.at(3, 0)[1], 32);
    EXPECT_EQ(image.at(3, 239)[1], 271 & 255);
    // A surface of 100 rows has 100 - 32 = 68 left from the display's first row on.
    g_surface_h = 100;
    EXPECT_EQ(ask(R"({"cmd":"screenshot_wide_hires","id":1,"path":"cut.png"})")["height"], 68) << "cut at the surface's end";
    // Here the surface ends above row 32, so no row of the band is left and the command refuses.
    g_surface_h = 20;
    EXPECT_EQ(ask(R"({"cmd":"screenshot_wide_hires","id":1,"path":"out.png"})"), failure("display band outside the surface"));
}

TEST_F(CaptureCommands, HostOsdShotWritesTheOsdImage)
{
    host_osd_set_status("CAPTURE 60 FPS");
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(host_osd_image(&pixels, &width, &height), 1);
    // Copied before the request, so the comparison does not depend on the OSD keeping its buffer
    // unchanged in the meantime.
    const std::vector<u32> osd(pixels, pixels + static_cast<size_t>(width) * height);
    EXPECT_EQ(ask(R"({"cmd":"host_osd_shot","id":1,"path":"osd/status.png"})"),
              (json{{"id", 1}, {"ok", true}, {"width", width}, {"height", height}}));
    const Image image = decode("osd/status.png");
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    int lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const u32 p = osd[static_cast<size_t>(y) * width + x];
            const u8 *q = image.at(x, y);
            // The image is packed with red above green above blue; the alpha byte is not part of
            // the PNG.
            ASSERT_TRUE(q[0] == static_cast<u8>(p >> 16) && q[1] == static_cast<u8>(p >> 8) && q[2] == static_cast<u8>(p))
                << x << "," << y;
            // Counts pixels that are not black, because two black pictures would match as well.
            lit += (p & 0xFFFFFFu) != 0;
        }
    EXPECT_GT(lit, 0) << "the text is drawn";
    EXPECT_EQ(ask(R"({"cmd":"host_osd_shot","id":1,"path":"../osd.png"})"), failure("png write failed"));
}

TEST_F(CaptureCommands, PresentImageRingImagesByFrameAndBySequence)
{
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_get","id":1,"path":"p.png"})"), failure("need frame or sequence and path"));
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_get","id":1,"frame":3})"), failure("need frame or sequence and path"));
    // A ring still frozen by an earlier capture mark would take no image, and the lookups below
    // would fail for the wrong reason.
    ASSERT_EQ(present_image_ring_accepting(), 1);
    // A thumbnail 16 wide: red left half, black right half.
    std::vector<u8> rgba(16 * PSX_PRESENT_IMAGE_RING_HEIGHT * 4, 0);
    // Sets the red byte alone in the left eight columns; the other bytes keep their zeros.
    for (int y = 0; y < PSX_PRESENT_IMAGE_RING_HEIGHT; ++y)
        for (int x = 0; x < 8; ++x) rgba[static_cast<size_t>((y * 16 + x) * 4)] = 0xFF;
    present_image_ring_push(900001, rgba.data(), 16, 16 * 4, 0);
    u32 oldest = 0, newest = 0;
    present_image_ring_sequence_span(&oldest, &newest);
    // A lookup by frame answers with sequence -1, while a lookup by sequence below names the frame
    // it found.
    const json by_frame = ask(R"({"cmd":"present_image_ring_get","id":1,"frame":900001,"path":"p.png"})");
    EXPECT_EQ(by_frame, json::parse(R"({"id":1,"ok":true,"frame":900001,"sequence":-1,"width":16,"height":120})"));
    Image image = decode("p.png");
    ASSERT_EQ(image.width, 16);
    // Both samples lie well away from the edge between the halves. Red is checked with a margin,
    // black exactly.
    EXPECT_GT(image.at(2, 60)[0], 0xF0);
    EXPECT_EQ(image.at(12, 60)[0], 0);
    const json by_sequence = ask(R"({"cmd":"present_image_ring_get","id":1,"sequence":)" + std::to_string(newest) +
                                 R"(,"path":"q.png"})");
    EXPECT_EQ(by_sequence["frame"], 900001) << by_sequence;
    EXPECT_EQ(by_sequence["sequence"], newest);
    EXPECT_EQ(decode("q.png").rgb, image.rgb);
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_get","id":1,"frame":900002,"path":"p.png"})"),
              failure("image not in presented-image ring"));
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_get","id":1,"frame":900001,"path":"/tmp/p.png"})"),
              failure("png write failed"));
}

TEST_F(CaptureCommands, PresentShotIsStagedForThePresenterOrRefused)
{
    // One text covers every refusal: a headless run, the Vulkan backend and a path that leaves the
    // captures folder.
    const json refused = failure("present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    g_headless = 1;
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":1})"), refused);
    g_headless = 0;
    g_vk_active = 1;
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":1})"), refused);
    g_vk_active = 0;
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":1,"path":"../out.png"})"), refused) << "outside the captures folder";

    EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":1})"), json::parse(R"({"id":1,"ok":true,"seq":0,"wrote":0})"));
    // The reply comes before any picture exists. It carries the current seq, so a client can tell
    // from a later, higher value that its shot was handled.
    EXPECT_EQ(ask(R"({"cmd":"present_shot","id":1})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_present_shot.png","staged":true,"seq":0})"));
    char taken[PSX_PRESENT_SHOT_PATH_MAX];
    // From here the test plays the presenter: it takes the staged path and reports success, and
    // that report is what moves seq and wrote to 1.
    ASSERT_EQ(present_shot_take(taken, sizeof taken), 1);
    EXPECT_EQ(fs::path(taken), (captures_ / "psx_present_shot.png").lexically_normal());
    present_shot_done(1);
    EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":1})"), json::parse(R"({"id":1,"ok":true,"seq":1,"wrote":1})"));
}

TEST_F(CaptureCommands, OverlayPicturesNeedTheirArgumentsAndAnOpenPanel)
{
    // Missing arguments are reported before the panel is looked at, and panel names are matched by
    // case, so "Rewind" is not accepted. No status text is set in this case, hence no OSD image.
    const struct {
        const char *request, *error;
    } cases[] = {
        {R"({"cmd":"host_osd_shot","id":1})", "need path"},
        {R"({"cmd":"host_osd_shot","id":1,"path":"osd.png"})", "no host OSD text image"},
        {R"({"cmd":"overlay_image","id":1,"path":"o.png"})", "panel and path required"},
        {R"({"cmd":"overlay_image","id":1,"panel":"rewind"})", "panel and path required"},
        {R"({"cmd":"overlay_image","id":1,"panel":"rewind","path":"o.png"})", "overlay is not open"},
        {R"({"cmd":"overlay_image","id":1,"panel":"save_states","path":"o.png"})", "overlay is not open"},
        {R"({"cmd":"overlay_image","id":1,"panel":"Rewind","path":"o.png"})", "panel must be save_states or rewind"},
        {R"({"cmd":"overlay_image","id":1,"panel":"menu","path":"o.png"})", "panel must be save_states or rewind"},
    };
    for (const auto &c : cases) EXPECT_EQ(ask(c.request), failure(c.error)) << c.request;
}

TEST_F(CaptureCommands, DumpBufferWrapsAfterTheLastVramRow)
{
    show_picture();
    EXPECT_EQ(ask(R"({"cmd":"dump_buffer","id":1,"y":400})"),
              json::parse(R"({"id":1,"ok":true,"path":"psx_buffer.png","y":400})"));
    const Image image = decode("psx_buffer.png");
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 240);
    expect_vram(image, 0, 400, "dump_buffer");
    expect_pixel(image, 5, 112, pattern(5, 0), "row 112 is VRAM row 0");
}

TEST_F(CaptureCommands, DisplayRingFramesAreReadBackUntilOverwritten)
{
    show_picture();
    // The first question starts the ring, which is why it reports no valid frame yet.
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats","id":1})"),
              json::parse(R"({"id":1,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"));
    // Frames 0 to 69 are 70 in a ring of 64, so the oldest kept is 6.
    record_frames(69);
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats","id":1})"),
              json::parse(R"({"id":1,"ok":true,"capacity":64,"valid":64,"oldest_frame":6,"newest_frame":69})"));
    // Frames 5 and 70 lie just outside the held range at either end. A negative frame is treated
    // like a missing one.
    const struct {
        const char *request, *error;
    } refusals[] = {
        {R"({"cmd":"display_ring_get","id":1,"path":"r.png"})", "missing frame"},
        {R"({"cmd":"display_ring_get","id":1,"frame":-2,"path":"r.png"})", "missing frame"},
        {R"({"cmd":"display_ring_get","id":1,"frame":69})", "missing path"},
        {R"({"cmd":"display_ring_get","id":1,"frame":5,"path":"r.png"})", "frame not in display ring"},
        {R"({"cmd":"display_ring_aux","id":1,"frame":5,"path":"r.bin"})", "frame not in display ring"},
        {R"({"cmd":"display_ring_aux","id":1,"frame":70,"path":"r.bin"})", "frame not in display ring"},
        {R"({"cmd":"display_ring_aux","id":1,"frame":69})", "missing path"},
    };
    for (const auto &r : refusals) EXPECT_EQ(ask(r.request), failure(r.error)) << r.request;

    // Later drawing does not reach the recorded frame.
    upload(64, 32, 320, 240, [](int, int) { return u16{0x7FFF}; });
    EXPECT_EQ(ask(R"({"cmd":"display_ring_get","id":1,"frame":69,"path":"r.png"})"),
              json::parse(R"({"id":1,"ok":true,"frame":69,"path":"r.png","width":320,"height":240,"depth24":0})"));
    expect_vram(decode("r.png"), 64, 32, "display_ring_get");

    // The dump is the whole VRAM of the oldest held frame: 1,024 x 512 = 524,288 words, two bytes
    // each.
    EXPECT_EQ(ask(R"({"cmd":"display_ring_aux","id":1,"frame":6,"path":"r.bin"})"),
              json::parse(R"({"id":1,"ok":true,"frame":6,"path":"r.bin","vram_words":524288})"));
    std::ifstream in(captures_ / "r.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1048576u);
    for (const int at : {0, 1, 1023, 1024, 300000, 524287}) {
        // Words are stored low byte first. Index 300,000, for example, is column 992 of row 292.
        const u16 word = static_cast<u16>(static_cast<u8>(bytes[2 * at]) | static_cast<u8>(bytes[2 * at + 1]) << 8);
        EXPECT_EQ(word, pattern(at % 1024, at / 1024)) << "word " << at;
    }
}

// The display ring copies no frame until a client asks for display history; each of its
// questions starts it, and the frames after the question are read back.
TEST_F(CaptureCommands, DisplayRingStartsWithAClientsFirstQuestion)
{
    const struct {
        const char *question;
        json answer;
    } questions[] = {
        {R"({"cmd":"display_ring_get","id":1,"frame":9,"path":"r.png"})", failure("display ring not started")},
        {R"({"cmd":"display_ring_aux","id":1,"frame":9,"path":"r.bin"})", failure("display ring not started")},
        {R"({"cmd":"display_ring_stats","id":1})",
         json::parse(R"({"id":1,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})")},
        {R"({"cmd":"capture_mark","id":1})",
         json{{"id", 1}, {"ok", true}, {"frozen", 0}, {"mark_frame", 0}, {"count", 0}, {"wide_path", ""},
              {"wide_ok", 0}, {"display_ring", {0, 0}}, {"gp0_ring", {0, 0}}, {"frame", 10}}},
    };
    for (const auto &q : questions) {
        // Takes the ring back to its unstarted state; otherwise the first question would have
        // started it for all the later ones.
        debug_runtime_reset();
        show_picture();
        record_frames_unasked(9);
        PsxDisplaySlot slot;
        // Looks into the ring directly, since a question over the connection would itself start
        // it.
        debug_display_slot_get(9, &slot);
        EXPECT_EQ(slot.vram, nullptr) << "no ring before " << q.question;
        EXPECT_EQ(ask(q.question), q.answer) << q.question;
        // The counter already stands at 10 after frames 0 to 9, so these are the first frames the
        // started ring can hold.
        for (s_frame_count = 10; s_frame_count <= 12; ++s_frame_count) debug_server_record_frame();
        EXPECT_EQ(ask(R"({"cmd":"display_ring_stats","id":1})"),
                  json::parse(R"({"id":1,"ok":true,"capacity":64,"valid":3,"oldest_frame":10,"newest_frame":12})"))
            << "after " << q.question;
        EXPECT_EQ(ask(R"({"cmd":"display_ring_get","id":1,"frame":12,"path":"r.png"})"),
                  json::parse(R"({"id":1,"ok":true,"frame":12,"path":"r.png","width":320,"height":240,"depth24":0})"))
            << "after " << q.question;
        expect_vram(decode("r.png"), 64, 32, q.question);
        // Starting the ring does not bring back what passed before it.
        EXPECT_EQ(ask(R"({"cmd":"display_ring_get","id":1,"frame":9,"path":"r.png"})"),
                  failure("frame not in display ring"))
            << "after " << q.question;
    }
}

TEST_F(CaptureCommands, CaptureMarkKeepsTheFirstMarkUntilReleased)
{
    show_picture();
    record_frames(9);
    // The parts that stay the same through the case are fixed here; the display ring spans frames
    // 0 to 9, as no frame is recorded after them.
    const auto status = [](int frozen, int mark_frame, int count, const char *wide_path, int frame) {
        return json{{"id", 1},         {"ok", true},  {"frozen", frozen},          {"mark_frame", mark_frame},
                    {"count", count},  {"wide_path", wide_path}, {"wide_ok", 0}, {"display_ring", {0, 9}},
                    {"gp0_ring", {0, 0}}, {"frame", frame}};
    };
    s_frame_count = 10;
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1})"), status(0, 0, 0, "", 10));
    // Without a compositor the mark still freezes and names its wide picture, but wide_ok stays 0.
    g_wide_supported = 0;
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"mark"})"), status(1, 10, 1, "capture_mark_10_wide.png", 10));
    EXPECT_EQ(present_image_ring_frozen(), 1);
    // A second mark while frozen changes nothing: the frame stays 10 and the count 1, although the
    // current frame is 12.
    s_frame_count = 12;
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"mark"})"), status(1, 10, 1, "capture_mark_10_wide.png", 12));
    // Releasing lifts the freeze but keeps the frame, the count and the path of the last mark on
    // record.
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"release"})"), status(0, 10, 1, "capture_mark_10_wide.png", 12));
    EXPECT_EQ(debug_capture_frozen(), 0);
    EXPECT_EQ(present_image_ring_frozen(), 0) << "the rings record again";
    // After the release a new mark is taken and counted as the second.
    s_frame_count = 15;
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"mark"})"), status(1, 15, 2, "capture_mark_15_wide.png", 15));
    // An unknown word is refused, and so is a long one that merely begins with mark.
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"freeze"})"), failure("op must be status|mark|release"));
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":1,"op":"markmarkmarkmarkmark"})"),
              failure("op must be status|mark|release"));
}

// The mark over TCP with a wide compositor: the wide picture lands in the captures folder.
TEST_F(CaptureCommands, CaptureMarkOverTcpWritesTheWidePicture)
{
    show_picture();
    g_wide_supported = 1;
    g_nw_extra = 32;
    s_frame_count = 77;
    const json reply = ask(R"({"cmd":"capture_mark","id":1,"op":"mark"})");
    EXPECT_EQ(reply["frozen"], 1) << reply;
    EXPECT_EQ(reply["wide_ok"], 1) << reply;
    EXPECT_EQ(reply["wide_path"], "capture_mark_77_wide.png");
    const Image image = decode("capture_mark_77_wide.png");
    // 320 displayed columns and the 32 added ones.
    EXPECT_EQ(image.width, 352);
    EXPECT_EQ(image.height, 240);
}

TEST_F(CaptureCommands, RecordFrameArmsEmptiesAndDisarms)
{
    // Opens a watch on 0x100 to 0x200, so the reads of 0x180 below are candidates for recording.
    debug_read_watch_set(0x100, 0x200);
    s_frame_count = 40;
    // Arms the current frame, so the very next watched read is recorded.
    EXPECT_EQ(ask(R"({"cmd":"record_frame","id":1,"frame":40})"),
              json::parse(R"({"id":1,"ok":true,"armed_frame":40,"cur_frame":40})"));
    debug_server_trace_ram_read_watch(0x180, 7);
    EXPECT_EQ(debug_rec_count(), 1u);
    // A request without a frame disarms, shown as -1, and empties what was recorded.
    EXPECT_EQ(ask(R"({"cmd":"record_frame","id":1})"), json::parse(R"({"id":1,"ok":true,"armed_frame":-1,"cur_frame":40})"));
    EXPECT_EQ(debug_rec_count(), 0u);
    debug_server_trace_ram_read_watch(0x180, 7);
    EXPECT_EQ(debug_rec_count(), 0u) << "disarmed";

    EXPECT_EQ(ask(R"({"cmd":"record_frame","id":1,"frame":39})")["armed_frame"], 39);
    debug_server_trace_ram_read_watch(0x180, 7);
    EXPECT_EQ(debug_rec_count(), 0u) << "a past frame records nothing";
    // The watch belongs to the process, so it is cleared for the cases that follow.
    debug_read_watch_set(0, 0);
}

TEST_F(CaptureCommands, GpuStateReportsTheDisplayAndTheWidescreenRecordInOrder)
{
    show_picture();
    const std::string reply = debug_test::ask_polling(port_, "{\"cmd\":\"gpu_state\",\"id\":3}\n");
    // Plain json sorts its keys; the ordered type keeps them as sent, which the lists of names
    // below need.
    const nlohmann::ordered_json state = nlohmann::ordered_json::parse(reply, nullptr, false);
    ASSERT_FALSE(state.is_discarded()) << reply;
    EXPECT_EQ(state["display_x"], 64);
    EXPECT_EQ(state["display_y"], 32);
    EXPECT_EQ(state["width"], 320);
    EXPECT_EQ(state["height"], 240);
    EXPECT_EQ(state["depth"], 15);
    EXPECT_EQ(state["depth24"], 0);
    EXPECT_EQ(state["disabled"], 0);
    EXPECT_EQ(state["h_display"], json::parse("[608,3168]"));
    EXPECT_EQ(state["v_display"], json::parse("[16,256]"));
    char gpustat[16];
    std::snprintf(gpustat, sizeof gpustat, "0x%08X", gpu_read_gpustat());
    EXPECT_EQ(state["gpustat"], gpustat);
    std::vector<std::string> keys;
    for (const auto &member : state.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ok", "display_x", "display_y", "width", "height", "screen_offset_y",
                                              "screen_height", "screen_origin_y", "d24_crop", "d24_rgb_limit", "depth",
                                              "depth24", "disabled", "h_display", "v_display", "hres1", "hres2",
                                              "gpustat", "gp0_writes", "gp0_nop", "gp0_fill", "gp0_draw", "gp0_env",
                                              "gp0_copy", "draw_area", "draw_offset", "vertical_split", "ws"}));
    std::vector<std::string> ws;
    for (const auto &member : state["ws"].items()) ws.push_back(member.key());
    EXPECT_EQ(ws, (std::vector<std::string>{"configured", "active", "game_mode", "present_native_43", "x_margin",
                                            "activation_margin", "squash", "mode", "nw_extra", "view_anchor",
                                            "view_left", "view_right", "view_shift", "view_padding", "bg2d_generations",
                                            "cur_frame", "last_tag_frame", "last_3d_frame", "gte_verts",
                                            "last_world3d_frame", "ovh_prims", "last_ovh_frame", "auto_ui",
                                            "aspect_cone", "terrain_angle", "backdrop"}));
    EXPECT_EQ(state["ws"]["backdrop"].size(), 13u);

    gpu_write_gp1(0x08000011u);
    EXPECT_EQ(ask(R"({"cmd":"gpu_state","id":1})")["depth"], 24);
    gpu_write_gp1(0x03000001u);
    // The state is still reported with the display off, where screenshot_file refuses.
    const json off = ask(R"({"cmd":"gpu_state","id":1})");
    EXPECT_EQ(off["ok"], true);
    EXPECT_EQ(off["disabled"], 1);
}

// A client's path stays inside the captures folder: absolute and climbing paths fail as a file that
// cannot be created, a link planted there is not followed, and a quote in a name is escaped.
TEST_F(CaptureCommands, PathsStayInsideTheCapturesFolder)
{
    show_picture();
    // The two display ring commands need a recorded frame 2, or they would fail for the missing
    // frame before they came to the path.
    record_frames(2);
    const fs::path outside = fs::path(::testing::TempDir()) / ("capture_outside_" + std::to_string(getpid()));
    fs::create_directories(outside);
    fs::create_directories(captures_);
    // The link's target does not exist, so a command that followed the link would create it in the
    // outside folder.
    fs::create_symlink(outside / "victim.png", captures_ / "link.png");
    const std::string climb = "../" + outside.filename().string() + "/x.png";
    const std::string absolute = (outside / "x.png").string();
    const struct {
        const char *cmd, *extra, *error;
    } commands[] = {
        {"screenshot_file", "", "cannot open file"},
        {"screenshot_hires", "", "cannot open file"},
        {"dump_buffer", "", "cannot open file"},
        {"display_ring_get", ",\"frame\":2", "cannot open file"},
        {"display_ring_aux", ",\"frame\":2", "cannot open file"},
    };
    for (const auto &c : commands)
        for (const std::string &path : {climb, absolute, std::string("link.png")}) {
            // Dumping the path through json quotes and escapes it for the request.
            const std::string request = std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":1" + c.extra +
                                        ",\"path\":" + json(path).dump() + "}";
            EXPECT_EQ(ask(request), failure(c.error)) << request;
        }
    // Still empty after every command and path, so nothing was created through the link either.
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);

    // The request readers take the text as it stands: the name holds two backslashes, and the
    // reply escapes both.
    const json named = ask(R"({"cmd":"screenshot_file","id":1,"path":"q\\x.png"})");
    // Parsing the reply undoes one level of escaping, which leaves the two backslashes of the
    // file's real name.
    EXPECT_EQ(named["path"], R"(q\\x.png)") << named;
    EXPECT_EQ(decode(R"(q\\x.png)").width, 320);
}

} // namespace
