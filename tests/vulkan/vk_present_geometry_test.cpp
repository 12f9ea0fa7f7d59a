// Where presentation puts things, worked out by hand: the letterbox rectangle, the short CPU
// picture, the wide aspect, the overlay positions and their clipping, and the blit's VRAM span.
#include <gtest/gtest.h>

#include "vulkan/vk_core.h"

using namespace vkr;

TEST(VkPresentGeometry, TheLetterboxKeepsTheAspectWithBlackBars)
{
    // Each expected rectangle holds its corners (x0, y0, x1, y1), not a size: a picture 1440 wide
    // in 1920 leaves 480 over, half on each side, so it runs from 240 to 1680. The 1001 x 750 row
    // pins the rounding: 750.75 truncates to the full height, so not even a one-pixel bar may
    // appear.
    const struct {
        int W, H, num, den;
        LetterboxRect want;
    } cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1680, 1080}},   // pillarbox: 4 * 1080 / 3 = 1440 wide
        {1024, 1024, 4, 3, {0, 128, 1024, 896}},    // letterbox: 1024 * 3 / 4 = 768 high
        {1920, 1080, 0, 9, {240, 0, 1680, 1080}},   // a part of 0 is 4:3
        {1920, 1080, 16, -1, {240, 0, 1680, 1080}}, // a negative part is 4:3
        {1280, 960, 4, 3, {0, 0, 1280, 960}},       // exact fit
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {1001, 750, 4, 3, {0, 0, 1001, 750}},       // 1001 * 3 / 4 = 750 truncated
    };
    for (const auto &c : cases) {
        const LetterboxRect r = letterbox_rect(c.W, c.H, c.num, c.den);
        EXPECT_EQ(r.x0, c.want.x0) << c.W << "x" << c.H << " " << c.num << ":" << c.den;
        EXPECT_EQ(r.y0, c.want.y0) << c.W << "x" << c.H << " " << c.num << ":" << c.den;
        EXPECT_EQ(r.x1, c.want.x1) << c.W << "x" << c.H << " " << c.num << ":" << c.den;
        EXPECT_EQ(r.y1, c.want.y1) << c.W << "x" << c.H << " " << c.num << ":" << c.den;
    }
}

TEST(VkPresentGeometry, AWideSurfaceShowsItsWholeWidthOverItsContent)
{
    int num = 0, den = 0;
    // The expected pair is four times the width over three times the content, left unreduced: 640
    // * 4 = 2560, and (640 - 2 * 64) * 3 = 1536. In the second call two margins of 200 use up all
    // 400, so the divisor falls back to 400 * 3 rather than becoming zero.
    wide_aspect(640, 64, &num, &den);
    EXPECT_EQ(num, 2560);
    EXPECT_EQ(den, 1536);
    wide_aspect(400, 200, &num, &den); // no content between the margins: the whole width
    EXPECT_EQ(num, 1600);
    EXPECT_EQ(den, 1200);
}

TEST(VkPresentGeometry, ShortCpuPicturesKeepTheirShareOfA240LineFrame)
{
    // The full rectangle is 960 high, so 224 of 240 lines take 960 * 224 / 240 = 896 rows, and the
    // 64 left over put 32 above the picture. Only the height shrinks.
    const LetterboxRect full{160, 0, 1440, 960};
    const LetterboxRect short_pic = cpu_picture_rect(full, 224);
    EXPECT_EQ(short_pic.y0, 32);
    EXPECT_EQ(short_pic.y1 - short_pic.y0, 896);
    EXPECT_EQ(short_pic.x0, 160);
    EXPECT_EQ(short_pic.x1, 1440);
    // More than 240 lines must not grow past the rectangle; 480 lines fill it exactly as 240 do.
    const LetterboxRect tall = cpu_picture_rect(full, 480);
    EXPECT_EQ(tall.y0, 0);
    EXPECT_EQ(tall.y1, 960);
    const LetterboxRect exact = cpu_picture_rect(full, 240);
    EXPECT_EQ(exact.y1, 960);
    // The share truncates to zero rows here, so the height is held at one; the 99 rows left halve
    // to 49.
    const LetterboxRect tiny = cpu_picture_rect(LetterboxRect{0, 0, 100, 100}, 1); // 1 * 100 <= 239
    EXPECT_EQ(tiny.y1 - tiny.y0, 1);
    EXPECT_EQ(tiny.y0, 49);
}

TEST(VkPresentGeometry, OverlaysSitAtTheirPlaces)
{
    // Centred kinds halve the space left, as in (720 - 200) / 2 = 260 for the volume bar. The
    // rewind panel rises from the bottom edge by its slide: 720 - 200 * 0.5 = 620. Where the
    // window is too small, the volume bar and REC mark stop at the margin of 8, the rewind panel
    // and menu at 0.
    const struct {
        int kind, W, H, w, h;
        float slide;
        int x, y;
    } cases[] = {
        {kOverlayOsd, 1280, 720, 300, 40, 0.0f, 8, 8},
        {kOverlayVolume, 1280, 720, 40, 200, 0.0f, 1280 - 40 - 8, 260},
        {kOverlayVolume, 45, 720, 40, 200, 0.0f, 8, 260},  // narrower than w + 8
        {kOverlayVolume, 1280, 100, 40, 200, 0.0f, 1232, 8}, // lower than the bar
        {kOverlayRewind, 1280, 720, 800, 200, 0.5f, 240, 620},
        {kOverlayRewind, 600, 720, 800, 200, 1.0f, 0, 520},
        {kOverlayMenu, 1280, 720, 400, 300, 0.0f, 440, 210},
        {kOverlayMenu, 300, 200, 400, 300, 0.0f, 0, 0},
        {kOverlayRec, 1280, 720, 60, 20, 0.0f, 1212, 8},
        {kOverlayRec, 60, 720, 60, 20, 0.0f, 8, 8},
    };
    for (const auto &c : cases) {
        const OverlayPos p = overlay_position(c.kind, c.W, c.H, c.w, c.h, c.slide);
        EXPECT_EQ(p.x, c.x) << "kind " << c.kind << " in " << c.W << "x" << c.H;
        EXPECT_EQ(p.y, c.y) << "kind " << c.kind << " in " << c.W << "x" << c.H;
    }
}

TEST(VkPresentGeometry, OverlayCopiesAreCutAtEveryEdgeOfTheSwapchain)
{
    // The last expected field is the offset of the first visible source texel: rows cut at the top
    // times the source width, plus columns cut at the left. At y -200 an 800-wide panel skips 200
    // * 800 texels; at x -20 it skips 20 and 30 of 50 columns remain.
    const struct {
        const char *what;
        int W, H, w, h, x, y;
        OverlayCopy want;
    } cases[] = {
        {"inside", 1280, 720, 100, 50, 8, 8, {8, 8, 100, 50, 0}},
        {"rewind cut at the bottom", 1280, 720, 800, 200, 240, 620, {240, 620, 800, 100, 0}},
        {"volume cut at the right", 45, 720, 40, 200, 8, 260, {8, 260, 37, 200, 0}},
        {"panel taller than the window", 1280, 100, 800, 300, 240, -200, {240, 0, 800, 100, 200u * 800u}},
        {"left of the window", 100, 100, 50, 10, -20, 5, {0, 5, 30, 10, 20}},
        {"wholly outside", 100, 100, 50, 10, 100, 5, {100, 5, 0, 0, 0}},
        {"empty", 100, 100, 0, 10, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        const OverlayCopy got = overlay_clip(c.W, c.H, c.w, c.h, c.x, c.y);
        EXPECT_EQ(got.w, c.want.w) << c.what;
        EXPECT_EQ(got.h, c.want.h) << c.what;
        // With no width left there is nothing to copy, so the position and offset carry no meaning
        // and stay unchecked.
        if (c.want.w <= 0) continue;
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
        EXPECT_EQ(got.skip_texels, c.want.skip_texels) << c.what;
    }
}

TEST(VkPresentGeometry, OnlyBgraSwapchainsTakeOverlays)
{
    // Overlay pixels are 0xAARRGGBB words, which a little-endian machine stores as B, G, R, A. An
    // unconverted copy into an RGBA image would swap red and blue.
    EXPECT_TRUE(overlay_format_ok(VK_FORMAT_B8G8R8A8_UNORM));
    EXPECT_TRUE(overlay_format_ok(VK_FORMAT_B8G8R8A8_SRGB));
    EXPECT_FALSE(overlay_format_ok(VK_FORMAT_R8G8B8A8_UNORM));
    EXPECT_FALSE(overlay_format_ok(VK_FORMAT_A2B10G10R10_UNORM_PACK32));
}

TEST(VkPresentGeometry, TheBlitNeverReadsPastVram)
{
    // The limit applies before the scale: 900 + 320 is cut to 1024, then doubled to 2048.
    const VramSpan inside = vram_blit_span(0, 320, 1024, 2);
    EXPECT_EQ(inside.from, 0);
    EXPECT_EQ(inside.to, 640);
    const VramSpan past = vram_blit_span(900, 320, 1024, 2);
    EXPECT_EQ(past.from, 1800);
    EXPECT_EQ(past.to, 2048);
    const VramSpan rows = vram_blit_span(400, 240, 512, 1);
    EXPECT_EQ(rows.to, 512);
    // A negative start is cut, not shifted: the end stays at -10 + 20 = 10.
    const VramSpan negative = vram_blit_span(-10, 20, 512, 1);
    EXPECT_EQ(negative.from, 0);
    EXPECT_EQ(negative.to, 10);
}
