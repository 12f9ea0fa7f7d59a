// The swap side of presentation on Mesa's llvmpipe under Xvfb: where the overlays go and how an
// overlay image replaces window pixels, screenshots and bursts (decoded with stb_image), the vsync
// fallback on an injected performance counter, the swap-timing and present-thread JSON, the held
// last frame, the bezel, and the present thread with 2, 3 and 4 slots against the same pictures
// without it. The window itself is read through screenshots, which read framebuffer 0 as every
// presenter sees it (the current slot while the present thread runs).
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/present_thread.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"

namespace fs = std::filesystem;

// The driver's answer to a swap interval: -1 asks the real driver (llvmpipe under Xvfb refuses
// every interval), 0 or 1 answers without it.
int s_driver_accepts = -1;
// Holds the requests in the order they were made, from the main context and from the present
// thread alike.
std::vector<int> s_intervals_asked;

extern "C" {
int __real_psx_sdl_gl_set_swap_interval(int interval);
// Relies on the linker's --wrap option: calls to psx_sdl_gl_set_swap_interval land here, and the
// __real_ name reaches the wrapped function. C linkage keeps both names unmangled so that the
// linker can match them.
int __wrap_psx_sdl_gl_set_swap_interval(int interval)
{
    s_intervals_asked.push_back(interval);
    return s_driver_accepts < 0 ? __real_psx_sdl_gl_set_swap_interval(interval) : s_driver_accepts;
}
}

namespace {

constexpr u32 kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// A fake performance counter at 1000 ticks a second: each reading advances it by s_step.
u64 s_ticks = 0;
// A swap reads the counter twice, at its start and at its end, so this step is also the time a
// swap seems to take.
u64 s_step = 0;
u64 fake_counter() { return s_ticks += s_step; }

struct Decoded {
    int w = 0, h = 0;
    std::vector<u32> argb; // rows top first
};

// A file that cannot be read gives an empty result with w = 0. Tests that index argb should assert
// the width first.
Decoded decode(const fs::path &file)
{
    Decoded d;
    int n = 0;
    // Three channels are requested whatever the file holds; n receives the file's own channel
    // count and is not used.
    u8 *rgb = stbi_load(file.c_str(), &d.w, &d.h, &n, 3);
    if (!rgb) return Decoded{};
    d.argb.resize(static_cast<size_t>(d.w) * d.h);
    for (size_t i = 0; i < d.argb.size(); ++i)
        d.argb[i] = 0xFF000000u | u32{rgb[i * 3]} << 16 | u32{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return d;
}

// The test picture: top half red, bottom half blue, a green 16 x 16 block in the top-left corner.
std::vector<u32> test_picture(int w, int h)
{
    std::vector<u32> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = x < 16 && y < 16 ? kGreen : y < h / 2 ? kRed : kBlue;
    return px;
}

// Puts the process-wide swap state back to a known start, since the tests share it. It leaves
// s_ticks and s_step alone, so a test that changes the clock's speed has to set them itself.
void reset_swap_side()
{
    s_driver_accepts = -1;
    s_intervals_asked.clear();
    s_gl_slow_swaps = 0;
    s_gl_vsync_disabled = 0;
    s_fg_capture_real = 0;
    s_fg_presenting = 0;
    s_fg_flips = 0;
    s_fg_real_kept = 0;
    gl_swap_set_clock(nullptr, 0);
    gl_swap_forget_settings();
    for (const char *name : {"PSX_PRESENT_TIMING", "PSX_PRESENT_SHOT_BURST", "PSX_PRESENT_SHOT_GENERATED"})
        unsetenv(name);
}

// Gives each test an empty captures folder and a blank 1024 x 512 VRAM copy. The context is not
// made in SetUp but by start, which lets a test choose the window size or work without a context
// first.
class GlSwap : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // GoogleTest still calls TearDown after a skip in SetUp, so both functions need this
        // check.
        if (IsSkipped()) return;
        reset_swap_side();
        present_shot_reset();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("gl_swap_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        present_shot_set_captures_dir(dir_.c_str());
        cpu_.assign(1024 * 512, 0);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // Ends the present thread, if a failed test left it running, before the base class tears
        // down what it draws with.
        pt_end();
        GlTest::TearDown();
        reset_swap_side();
        present_shot_reset();
        present_shot_set_captures_dir(nullptr);
        fs::remove_all(dir_);
        // start hands cpu_ to the backend and the vector dies with the fixture, so the global
        // pointer must not outlive it.
        s_vram = nullptr;
    }

    // Call it once, before any drawing. The size is asserted because the pixel positions in the
    // tests are worked out from it. A failed ASSERT here leaves only start, not the calling test.
    void start(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        const gl_test::Started started = gl_test::init();
        ASSERT_EQ(started.result, 1) << started.out;
        GL_BACKEND.init(cpu_.data());
        gl_renderer_flush_cpu_uploads();
        int pw = 0, ph = 0;
        present_window_size(&pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
    }

public:
    // Public because the lambdas reach it through a GlSwap reference, and C++ does not let a
    // derived test class use a protected member that way.
    void present_picture(const std::vector<u32> &px, int w, int h)
    {
        gl_renderer_present(px.data(), w, h, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    }

protected:
    // The window of the next present as its screenshot.
    Decoded shot_of_next(void (*present)(GlSwap &), const char *name)
    {
        // The sequence number rises by one when a capture is finished, so exactly one present must
        // complete the request. The present argument is a plain function pointer, so only lambdas
        // without captures fit.
        const u32 seq = present_shot_seq();
        EXPECT_EQ(present_shot_request(name), 1);
        present(*this);
        EXPECT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1);
        return decode(dir_ / name);
    }

    fs::path dir_;
    std::vector<u16> cpu_;
};

// ---- Overlay placement (pure) ----

TEST(GlOverlayPlace, ScaleMarginAndPlacementFollowTheWindow)
{
    // The expected scale is the height divided by 480, rounded down and held to 1..8: 479 would
    // give 0 and becomes 1, and 4320 would give 9 and stays at 8.
    const struct {
        int h, k;
    } scales[] = {{479, 1}, {480, 1}, {960, 2}, {1440, 3}, {3840, 8}, {4320, 8}};
    for (const auto &c : scales) {
        EXPECT_EQ(gl_osd_scale(c.h), c.k) << c.h;
        const GlOverlayRect osd = gl_overlay_place(GL_OV_OSD, 100, 20, 2000, c.h, 0.0f);
        EXPECT_EQ(osd.x, 8 * c.k) << "margin at height " << c.h;
        EXPECT_EQ(osd.y, 8 * c.k);
        EXPECT_EQ(osd.w, 100 * c.k);
        EXPECT_EQ(osd.h, 20 * c.k);
    }
    // Volume bar and REC mark: right-aligned inside the margin, at x = m when too wide for that.
    GlOverlayRect r = gl_overlay_place(GL_OV_VOLUME, 32, 240, 640, 479, 0.0f);
    EXPECT_EQ(r.x, 640 - 8 - 32);
    EXPECT_EQ(r.y, (479 - 240) / 2);
    // Right alignment would put the bar at 640 - 8 - 632 = 0, inside the margin, so x is held at
    // 8.
    r = gl_overlay_place(GL_OV_VOLUME, 640 - 8, 240, 640, 479, 0.0f);
    EXPECT_EQ(r.x, 8) << "wider than W - m";
    // Centring would give (479 - 600) / 2, a negative row, so the margin is used instead.
    r = gl_overlay_place(GL_OV_VOLUME, 32, 600, 640, 479, 0.0f);
    EXPECT_EQ(r.y, 8) << "taller than the window";
    // Height 1440 means scale 3: the margin is 24 and the 72 pixel mark is 216 wide, which puts it
    // at x 1680.
    r = gl_overlay_place(GL_OV_REC, 72, 16, 1920, 1440, 0.0f);
    EXPECT_EQ(r.x, 1920 - 24 - 216);
    EXPECT_EQ(r.y, 24);
    // The rewind panel slides up from below the window.
    r = gl_overlay_place(GL_OV_REWIND, 640, 120, 800, 600, 0.0f);
    EXPECT_EQ(r.y, 600) << "slide 0: wholly below the window";
    EXPECT_EQ(r.w, 800);
    EXPECT_EQ(r.h, 120 * 600 / 480) << "H x h >= 3840: scaled with the window";
    r = gl_overlay_place(GL_OV_REWIND, 640, 120, 800, 600, 1.0f);
    EXPECT_EQ(r.y + r.h, 600) << "slide 1: on the bottom edge";
    // Here H x h is 600 * 4 = 2400, below 3840, so the height is not scaled; at slide 0.5 half of
    // the 4 rows show, from 598.
    r = gl_overlay_place(GL_OV_REWIND, 640, 4, 800, 600, 0.5f);
    EXPECT_EQ(r.h, 4) << "a low panel on a small window keeps its height";
    EXPECT_EQ(r.y, 598);
    r = gl_overlay_place(GL_OV_MENU, 640, 480, 1024, 768, 0.0f);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 1024);
    EXPECT_EQ(r.h, 768);
}

// ---- Drawing an overlay image ----

struct UploadCount {
    // Keeps the real GL entry points beside the counts, so that the counting versions can pass
    // each call on and the texture still gets its pixels.
    PFNGLTEXIMAGE2DPROC image = nullptr;
    PFNGLTEXSUBIMAGE2DPROC sub = nullptr;
    int images = 0, subs = 0;
};
UploadCount s_uploads;

void APIENTRY counted_image(GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                            const void *p)
{
    ++s_uploads.images;
    s_uploads.image(t, l, i, w, h, b, f, ty, p);
}
void APIENTRY counted_sub(GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty,
                          const void *p)
{
    ++s_uploads.subs;
    s_uploads.sub(t, l, x, y, w, h, f, ty, p);
}

TEST_F(GlSwap, AnOverlayImageIsSqueezedIntoTheVisiblePartAndReplacesThePixels)
{
    start(640, 480);
    // Red window; a 2 x 2 image, left column blue and right column green, fully transparent.
    present_clear_window(640, 480);
    g_gl.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    // With alpha 0, blending would leave the red window showing; the colours can appear only if
    // the pixels are replaced.
    const u32 image[4] = {0x000000FFu, 0x0000FF00u, 0x000000FFu, 0x0000FF00u};
    // The real pointers must be saved before the table is changed, or the counting functions would
    // call themselves. They are put back after the two draws, so nothing later is counted.
    s_uploads = UploadCount{g_gl.TexImage2D, g_gl.TexSubImage2D};
    g_gl.TexImage2D = counted_image;
    g_gl.TexSubImage2D = counted_sub;
    // 100 x 100 at (600, 400): only 40 x 80 are inside the window.
    gl_draw_osd_image(image, 2, 2, 100, 100, 600, 400, 640, 480);
    // The second draw has the same image and size, which shows that the texture is reused: the
    // counts must stay at one allocation and one further upload.
    gl_draw_osd_image(image, 2, 2, 100, 100, 600, 400, 640, 480);
    g_gl.TexImage2D = s_uploads.image;
    g_gl.TexSubImage2D = s_uploads.sub;
    EXPECT_EQ(s_uploads.images, 1) << "allocated once for its size";
    EXPECT_EQ(s_uploads.subs, 1);
    // GL rows from the bottom: the rectangle is x 600..639, GL y 0..79.
    const std::vector<u32> px = gl_test::read_rgba(0, 560, 0, 80, 81);
    auto at = [&](int x, int gl_y) { return px[static_cast<size_t>(gl_y) * 80 + (x - 560)] & 0x00FFFFFFu; };
    EXPECT_EQ(at(599, 40), 0x0000FFu) << "left of the rectangle: the window";
    EXPECT_EQ(at(600, 40), 0xFF0000u) << "blue (RGBA bytes read back), not blended with red";
    EXPECT_EQ(at(619, 40), 0xFF0000u);
    // The visible 40 columns are shared by two texels, 20 each, so green starts at 620. A cropped
    // image would show 50 columns of blue first and no green at all.
    EXPECT_EQ(at(620, 40), 0x00FF00u) << "the right column starts halfway: squeezed, not cropped";
    EXPECT_EQ(at(639, 79), 0x00FF00u);
    EXPECT_EQ(at(639, 80), 0x0000FFu) << "above the rectangle: the window";
}

TEST_F(GlSwap, AnOsdMessageIsComposedOverThePresentedPictureAtTheMargin)
{
    start(640, 480);
    host_osd_reset_for_tests();
    host_osd_push("Saved", 60000);
    EXPECT_EQ(ov_needs_present(), 1) << "no present is skipped while it shows";
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&pixels, &w, &h), 1);
    // decode sets alpha to 0xFF, so the expected pixel gets the same before the comparison.
    const u32 corner = 0xFF000000u | pixels[0];
    const Decoded d = shot_of_next([](GlSwap &t) { t.present_picture(test_picture(320, 240), 320, 240); }, "osd.png");
    host_osd_reset_for_tests();
    ASSERT_EQ(d.w, 640);
    EXPECT_EQ(d.argb[static_cast<size_t>(8) * 640 + 8], corner) << "the image's first pixel at (m, m)";
    // The picture is doubled to fill the window, so its green block covers 32 x 32 pixels and
    // still shows at (7, 7), just outside the margin.
    EXPECT_EQ(d.argb[static_cast<size_t>(7) * 640 + 7], kGreen) << "the picture outside the margin";
    // Red is right here only because the message image ends beyond the 32 columns of the green
    // block.
    EXPECT_EQ(d.argb[static_cast<size_t>(8) * 640 + 8 + w], kRed) << "right of the image";
}

// A menu provider that fills the whole window (here: with magenta) while a message shows: the
// message, the volume bar and the REC mark are drawn after it, on top.
void fill_window_magenta(int w, int h, void *)
{
    // glClear obeys the scissor test, so a rectangle left over from earlier drawing would limit
    // the fill.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, w, h);
    g_gl.ClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
}

TEST_F(GlSwap, MessagesAreDrawnOverAMenuThatFillsTheWindow)
{
    start(640, 480);
    host_osd_reset_for_tests();
    host_osd_push("Disc unavailable. Check files and choose again.", 60000);
    host_osd_show_volume(100, 60000);
    host_osd_set_rec(1);
    psx_host_overlay_set_draw_cb(fill_window_magenta, nullptr);
    const Decoded d = shot_of_next([](GlSwap &t) { t.present_picture(test_picture(320, 240), 320, 240); }, "menu.png");
    // The callback is global, so it is removed before any check can end the test early and leave
    // it for the next one.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    host_osd_reset_for_tests();
    ASSERT_EQ(d.w, 640);
    constexpr u32 kMagenta = 0xFFFF00FFu, kBox = 0xFF202020u, kWhite = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u;
    auto at = [&d](int x, int y) { return d.argb[static_cast<size_t>(y) * 640 + x]; };
    EXPECT_EQ(at(320, 240), kMagenta) << "the menu covers the picture";
    EXPECT_EQ(at(7, 7), kMagenta);
    // Two lines of 33 and 13 characters: a 536 x 44 box at (8, 8), white glyphs inside.
    EXPECT_EQ(at(8, 8), kBox) << "the message over the menu";
    // The box covers x 8..543 and y 8..51; this is its last pixel, and the next check is one
    // column outside it.
    EXPECT_EQ(at(8 + 535, 8 + 43), kBox);
    EXPECT_EQ(at(8 + 536, 8 + 43), kMagenta);
    int white = 0;
    for (int y = 8; y < 8 + 44; ++y)
        for (int x = 8; x < 8 + 536; ++x) white += at(x, y) == kWhite;
    EXPECT_GT(white, 500) << "the glyphs are drawn, not only the box";
    // The 32 pixel wide bar is right-aligned in the margin, so its left edge is at x 600.
    EXPECT_EQ(at(640 - 8 - 32, 240), kFrame) << "the volume bar over the menu";
    EXPECT_NE(at(640 - 8 - 72 + 7, 8 + 7), kMagenta) << "the REC mark over the menu";
}

// ---- Screenshots ----

TEST_F(GlSwap, AScreenshotWritesTheWindowTopRowFirst)
{
    start(640, 480);
    const Decoded d = shot_of_next([](GlSwap &t) { t.present_picture(test_picture(320, 240), 320, 240); }, "one.png");
    ASSERT_EQ(d.w, 640);
    ASSERT_EQ(d.h, 480);
    EXPECT_EQ(d.argb[0], kGreen) << "the picture's top-left block at the file's start";
    // The 16 pixel block is doubled to 32, so column 32 is the first red one.
    EXPECT_EQ(d.argb[32], kRed);
    EXPECT_EQ(d.argb[static_cast<size_t>(479) * 640 + 639], kBlue);
    EXPECT_EQ(d.argb[static_cast<size_t>(239) * 640 + 100], kRed);
    EXPECT_EQ(d.argb[static_cast<size_t>(240) * 640 + 100], kBlue);
    // The file is the window the held copy was taken from (no overlay is shown).
    std::vector<u32> held = gl_test::read_rgba(s_hold_fbo, 0, 0, 640, 480);
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 13) {
            const u32 rgba = held[static_cast<size_t>(479 - y) * 640 + x];
            // The read-back has red in the low byte and decode has it in bits 16..23, so red and
            // blue change places and green stays.
            const u32 argb = 0xFF000000u | (rgba & 0xFFu) << 16 | (rgba & 0xFF00u) | (rgba >> 16 & 0xFFu);
            ASSERT_EQ(d.argb[static_cast<size_t>(y) * 640 + x], argb) << x << "," << y;
        }
}

TEST_F(GlSwap, BurstLengthsAndTheirFiles)
{
    start(64, 48);
    // A burst is capped at 240 captures, and a value that is negative, zero or not a number gives
    // one ordinary screenshot under the requested name.
    const struct {
        const char *value;
        int files; // 0: a single screenshot
    } cases[] = {{"500", 240}, {"3", 3}, {"-3", 0}, {"0", 0}, {"x", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("PSX_PRESENT_SHOT_BURST", c.value, 1);
        gl_swap_forget_settings();
        // This removes the folder itself as well, so the capture has to create it again before it
        // can write.
        fs::remove_all(dir_);
        const u32 seq = present_shot_seq();
        ASSERT_EQ(present_shot_request("b.png"), 1);
        const int presents = c.files ? c.files : 1;
        for (int i = 0; i < presents; ++i) {
            // The sequence number must hold still until the last capture of the burst, so a reader
            // that waits for it finds the whole set.
            EXPECT_EQ(present_shot_seq(), seq) << "still capturing at " << i;
            gl_renderer_present_blank();
        }
        EXPECT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1);
        int files = 0;
        for (const auto &entry : fs::directory_iterator(dir_)) (void)entry, ++files;
        if (c.files == 0) {
            EXPECT_EQ(files, 1);
            EXPECT_TRUE(fs::exists(dir_ / "b.png"));
        } else {
            EXPECT_EQ(files, c.files);
            EXPECT_TRUE(fs::exists(dir_ / "b.png_00_r_f0.png"));
            char last[64];
            // %02d pads to at least two digits and does not cut: capture 239 of the longest burst
            // is named with all three.
            std::snprintf(last, sizeof last, "b.png_%02d_r_f0.png", c.files - 1);
            EXPECT_TRUE(fs::exists(dir_ / last));
            EXPECT_EQ(decode(dir_ / last).w, 64);
        }
    }
}

TEST_F(GlSwap, ABurstWritesGeneratedKindAndFlipsAndAResizeEndsItAsAFailure)
{
    start(64, 48);
    setenv("PSX_PRESENT_SHOT_BURST", "5", 1);
    gl_swap_forget_settings();
    const u32 seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("r.png"), 1);
    gl_renderer_present_blank();
    // A generated frame changes the letter in the file name from r to g, and the flip count
    // becomes the number after f.
    s_fg_presenting = 1;
    s_fg_flips = 12;
    gl_renderer_present_blank();
    s_fg_presenting = 0;
    // Two captures were taken at 64 x 48. The next present has another size, so the burst ends
    // there and reports failure, but the two files are kept.
    SDL_SetWindowSize(gl_test::window(), 80, 48);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0) << "three of five captures are missing";
    EXPECT_TRUE(fs::exists(dir_ / "r.png_00_r_f0.png"));
    EXPECT_TRUE(fs::exists(dir_ / "r.png_01_g_f12.png"));
    int files = 0;
    for (const auto &entry : fs::directory_iterator(dir_)) (void)entry, ++files;
    EXPECT_EQ(files, 2) << "the captures so far, nothing of the new size";
}

TEST_F(GlSwap, GeneratedOnlyScreenshotsWaitForAGeneratedFrame)
{
    start(64, 48);
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    gl_swap_forget_settings();
    const u32 seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("g.png"), 1);
    // A real frame does not use up the request; it stays pending until a generated one is
    // presented.
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq) << "a real frame";
    s_fg_presenting = 1;
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_TRUE(fs::exists(dir_ / "g.png"));
}

// ---- The swap: vsync fallback, timing, interval ----

TEST_F(GlSwap, ThreeBlockedSwapsTurnVsyncOffOnceAndItStaysOff)
{
    start(64, 48);
    s_driver_accepts = 0; // a refused interval 0 leaves vsync on
    gl_renderer_set_swap_interval(1);
    s_ticks = 0;
    // The start and end readings of each swap are 300 ticks apart, which at 1000 ticks a second
    // counts as a slow swap.
    s_step = 300; // every swap takes 300 ms
    gl_swap_set_clock(fake_counter, 1000);
    for (int i = 0; i < 3; ++i) gl_window_swap();
    EXPECT_EQ(s_swap_interval, 1);
    EXPECT_EQ(s_gl_vsync_disabled, 0);
    reset_swap_side();

    s_driver_accepts = 1;
    gl_renderer_set_swap_interval(1);
    // s_step is still 300, since reset_swap_side does not touch it, so these swaps are slow as
    // well.
    gl_swap_set_clock(fake_counter, 1000);
    testing::internal::CaptureStderr();
    gl_window_swap();
    gl_window_swap();
    EXPECT_EQ(s_swap_interval, 1) << "two slow swaps";
    gl_window_swap();
    EXPECT_EQ(s_swap_interval, 0);
    EXPECT_EQ(s_gl_vsync_disabled, 1);
    // A fourth slow swap after the switch must not print again; the exact comparison of stderr
    // below would catch a second line.
    gl_window_swap();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: OpenGL swap blocked repeatedly; disabled driver vsync\n");
    // Vsync is requested again, but the disabled flag wins and the driver is asked for 0.
    gl_renderer_set_swap_interval(1);
    EXPECT_EQ(s_swap_interval, 0) << "stays off";
    EXPECT_EQ(s_intervals_asked.back(), 0);

    reset_swap_side();
    s_driver_accepts = 1;
    gl_renderer_set_swap_interval(1);
    s_step = 200; // 200 ms is not slow
    gl_swap_set_clock(fake_counter, 1000);
    for (int i = 0; i < 4; ++i) gl_window_swap();
    EXPECT_EQ(s_gl_slow_swaps, 0);
    EXPECT_EQ(s_swap_interval, 1);

    s_driver_accepts = 0;
    s_intervals_asked.clear();
    const s32 gen = s_pt_interval_gen;
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(s_intervals_asked, (std::vector<int>{-1, 1})) << "refused adaptive vsync becomes vsync";
    EXPECT_EQ(s_swap_interval, 1);
    EXPECT_EQ(s_pt_interval_gen, gen + 1) << "the present thread applies it again";
}

TEST_F(GlSwap, SwapTimingFillsTheGapHistogramAndItsJsonIsCutToTheBuffer)
{
    start(64, 48);
    setenv("PSX_PRESENT_TIMING", "1", 1);
    gl_swap_forget_settings();
    gl_renderer_set_swap_interval(0);
    s_ticks = 0;
    s_step = 5;
    gl_swap_set_clock(fake_counter, 1000);
    // Gaps run from the start of one swap to the start of the next: the starts read 5, 15 and 25,
    // so three swaps give two gaps of 10.
    for (int i = 0; i < 3; ++i) gl_window_swap(); // gaps of 10 ms (two readings a swap)
    s_step = 100;
    // This swap starts at tick 130, after the previous start at 25. The last of the 64 counts
    // takes all gaps too long for the others.
    gl_window_swap(); // 5 + 100 since the last: 105 ms, counted at 63
    std::string want = "\"measured\":1,\"gap_ms\":[";
    for (int i = 0; i < 64; ++i) want += (i ? "," : "") + std::to_string(i == 10 ? 2 : i == 63 ? 1 : 0);
    want += "]";
    char buf[512];
    EXPECT_EQ(gl_renderer_swap_timing_json(buf, sizeof buf), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buf), want);
    const std::string head = "\"measured\":1,\"gap_ms\":[";
    // The head is 23 characters long, so a buffer of 23 loses its bracket to the terminator, and a
    // buffer of 1 holds just the terminator.
    for (const int size : {23, 10, 1}) {
        char small[32];
        gl_renderer_swap_timing_json(small, size);
        EXPECT_EQ(std::string(small), head.substr(0, static_cast<size_t>(size - 1))) << size;
    }
    // The head and eight counts with their commas take 23 + 15 = 38 characters, 39 with the
    // terminator. A ninth count would need 41, so it is left out whole.
    char room[40];
    gl_renderer_swap_timing_json(room, sizeof room);
    EXPECT_EQ(std::string(room), head + "0,0,0,0,0,0,0,0") << "whole counts only, no bracket";
}

TEST(GlSwapSettings, PresentThreadSlotsAreClampedAndTheJsonHasItsFormat)
{
    gl_renderer_set_present_thread(1, 7);
    EXPECT_EQ(s_pt_slots, 4);
    EXPECT_EQ(s_pt_want, 1);
    gl_renderer_set_present_thread(0, 1);
    EXPECT_EQ(s_pt_slots, 2);
    EXPECT_EQ(s_pt_want, 0);
    gl_renderer_set_present_thread(0, 3);
    char buf[512];
    const int n = gl_renderer_present_thread_json(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    const std::regex format("\"present_thread\":\\{\"active\":0,\"slots\":[0-4],\"submits\":[0-9]+,\"presents\":[0-9]+,"
                            "\"waits\":[0-9]+,\"wait_ms\":[0-9]+\\.[0-9]{3},\"swap_ms_avg\":[0-9]+\\.[0-9]{3},"
                            "\"swap_ms_max\":[0-9]+\\.[0-9]{3},\"queued_high\":[0-9]+\\}");
    EXPECT_TRUE(std::regex_match(std::string(buf), format)) << buf;
    char small[8];
    // As with snprintf, the result is the full length even when the text was cut; only seven
    // characters and the terminator fit here.
    EXPECT_EQ(gl_renderer_present_thread_json(small, sizeof small), n) << "the formatted length";
    EXPECT_EQ(std::string(small), "\"presen");
}

// ---- Held frame and bezel ----

TEST_F(GlSwap, TheHeldFrameIsShownAgainOnlyAfterAPresentAndWritesNoRecord)
{
    start(640, 480);
    // Drops any frame held so far, so the hold below has nothing to show and must return 0.
    gl_renderer_invalidate_present();
    const u64 swaps = s_swaps_total;
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    EXPECT_EQ(s_swaps_total, swaps) << "nothing drawn or swapped";

    const Decoded shown =
        shot_of_next([](GlSwap &t) { t.present_picture(test_picture(320, 240), 320, 240); }, "shown.png");
    const u64 records = gl_renderer_pres_total();
    // Something else in the back buffer first: the held frame must replace it.
    present_clear_window(640, 480);
    const Decoded held = shot_of_next([](GlSwap &) { EXPECT_EQ(gl_renderer_present_hold_last(), 1); }, "held.png");
    EXPECT_EQ(gl_renderer_pres_total(), records) << "no present record";
    EXPECT_EQ(held.w, shown.w);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two vectors of 307200 pixels.
    EXPECT_TRUE(held.argb == shown.argb) << "the same picture";
    // Showing the held frame must not use it up or alter it, so a second hold gives the same
    // picture.
    const Decoded again = shot_of_next([](GlSwap &) { EXPECT_EQ(gl_renderer_present_hold_last(), 1); }, "again.png");
    EXPECT_TRUE(again.argb == shown.argb) << "and again";
}

TEST_F(GlSwap, ANativeHoldIsFittedAsAPresentAndBecomesAWindowCopy)
{
    start(640, 480);
    // The hi-res surface at scale 1: a red VRAM rectangle 320 x 240 at the origin.
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    hold_capture_native_fbo(s_hr_fbo, 0, 0, 320, 240, 1, 0);
    EXPECT_EQ(s_hold_kind, GL_HOLD_NATIVE);
    EXPECT_EQ(s_hold_image.w, 320);
    // The native copy is 320 x 240 and the window 640 x 480, both 4:3, so the fitted picture
    // leaves no border and opposite corners are red.
    const Decoded d = shot_of_next([](GlSwap &) { EXPECT_EQ(gl_renderer_present_hold_last(), 1); }, "native.png");
    ASSERT_EQ(d.w, 640);
    EXPECT_EQ(d.argb[0], kRed);
    EXPECT_EQ(d.argb[static_cast<size_t>(479) * 640 + 639], kRed) << "fitted 4:3 over the whole window";
    EXPECT_EQ(s_hold_kind, GL_HOLD_WINDOW) << "the window was captured after it";
}

TEST_F(GlSwap, ANullBezelRemovesItEvenWithoutAContext)
{
    // A made-up texture name stands in for a bezel; no context exists yet, so removal has to work
    // without GL calls.
    s_bezel_tex = 77; // a bezel of a context that is gone
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    const u8 rgba[16] = {};
    EXPECT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 0) << "no context";
    start(64, 48);
    EXPECT_EQ(gl_renderer_set_bezel(rgba, 2, 2), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    // A zero width removes the bezel just as a null image does, and also counts as success.
    EXPECT_EQ(gl_renderer_set_bezel(rgba, 0, 2), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

// ---- The present thread ----

TEST_F(GlSwap, ThePresentThreadShowsTheSamePicturesThroughItsSlots)
{
    start(640, 480);
    const std::vector<u32> picture = test_picture(320, 240);
    // Lambdas passed as plain function pointers cannot capture, so they reach the picture through
    // a static pointer. It is cleared at the end because the picture is local to the test.
    static const std::vector<u32> *s_picture = nullptr;
    s_picture = &picture;
    // Taken before the present thread starts, as the reference for every slot count.
    const Decoded direct =
        shot_of_next([](GlSwap &t) { t.present_picture(*s_picture, 320, 240); }, "direct.png");
    for (const int slots : {2, 3, 4}) {
        SCOPED_TRACE(slots);
        ASSERT_EQ(pt_begin(slots), 1);
        EXPECT_EQ(gl_renderer_present_thread_active(), 1);
        EXPECT_EQ(s_pt_format, static_cast<GLenum>(GL_RGB8)) << "Xvfb's back buffer has no alpha";
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        GLint draw = 0;
        g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        const GLuint slot_fbo = pt_target_fbo();
        EXPECT_NE(slot_fbo, 0u);
        EXPECT_EQ(static_cast<GLuint>(draw), slot_fbo) << "framebuffer 0 means the current slot";
        // One present more than there are slots, so that a slot has to be used a second time.
        for (int i = 0; i < slots + 1; ++i) {
            const std::string name = "thread" + std::to_string(slots) + "_" + std::to_string(i) + ".png";
            const Decoded d = shot_of_next([](GlSwap &t) { t.present_picture(*s_picture, 320, 240); }, name.c_str());
            EXPECT_TRUE(d.argb == direct.argb) << "present " << i;
        }
        // Ending the thread first lets the queue run empty, so the counts read below are final and
        // must match.
        pt_end();
        EXPECT_EQ(gl_renderer_present_thread_active(), 0);
        PtStats st{};
        pt_get_stats(&st);
        EXPECT_EQ(st.presents, st.submits) << "everything queued was presented";
        EXPECT_EQ(st.submits, static_cast<u64>(slots + 1));
        EXPECT_EQ(pt_target_fbo(), 0u);
        auto is_framebuffer =
            reinterpret_cast<PFNGLISFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glIsFramebuffer"));
        EXPECT_FALSE(is_framebuffer(slot_fbo)) << "the slot's framebuffer was freed";
        char json[512];
        gl_renderer_present_thread_json(json, sizeof json);
        const std::string head = "\"present_thread\":{\"active\":0,\"slots\":" + std::to_string(slots) +
                                 ",\"submits\":" + std::to_string(slots + 1) +
                                 ",\"presents\":" + std::to_string(slots + 1) + ",";
        EXPECT_EQ(std::string(json).substr(0, head.size()), head);
    }
    s_picture = nullptr;
}

TEST_F(GlSwap, ThePresentThreadAppliesAChangedIntervalOnItsOwnContextOnce)
{
    start(64, 48);
    const std::vector<u32> picture = test_picture(32, 24);
    s_intervals_asked.clear(); // what the context's set-up asked
    ASSERT_EQ(pt_begin(2), 1);
    present_picture(picture, 32, 24);
    // Waits for the queued present, so that the thread's request is in the vector before it is
    // read or cleared.
    pt_drain();
    EXPECT_EQ(s_intervals_asked.size(), 1u) << "applied once after binding";
    s_intervals_asked.clear();
    gl_renderer_set_swap_interval(0);
    // Only the main context has been asked so far; the present thread takes up the change when it
    // handles its next present.
    EXPECT_EQ(s_intervals_asked, std::vector<int>{0}) << "the main context";
    present_picture(picture, 32, 24);
    pt_drain();
    // The interval has not changed since the last present, so this one must add no third request.
    present_picture(picture, 32, 24);
    pt_end();
    EXPECT_EQ(s_intervals_asked, (std::vector<int>{0, 0})) << "the present context, at the next present only";
}

TEST_F(GlSwap, AKeptRealFrameIsNotSwapped)
{
    start(64, 48);
    // While this is set, the finished frame is kept with its size instead of being swapped, so the
    // swap count stands still until the flag is cleared.
    s_fg_capture_real = 1;
    const u64 swaps = s_swaps_total;
    gl_renderer_present_blank();
    EXPECT_EQ(s_swaps_total, swaps);
    EXPECT_EQ(s_fg_real_kept, 1);
    EXPECT_EQ(s_fg_real_w, 64);
    s_fg_capture_real = 0;
    gl_renderer_present_blank();
    EXPECT_EQ(s_swaps_total, swaps + 1);
}

} // namespace
