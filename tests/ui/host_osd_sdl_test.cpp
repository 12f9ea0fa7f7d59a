// The on-screen display's SDL 2D-renderer fallback on a software renderer over a surface (no
// window): scale and margins from the frame size, where each overlay lands, the rewind panel's
// slide and the menu picture stretched over the frame, read back from the surface's pixels.
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "tests/ui/fake_neighbours.h"
#include "ui/host_osd.h"

namespace {

using ui_test::fakes;
using ui_test::reset_fakes;

constexpr u32 kBlack = 0xFF000000u;
constexpr u32 kBackground = 0xFF202020u;
constexpr u32 kFrame = 0xFFE0E0E0u;
constexpr u32 kRed = 0xFFE8262Au;

// A software renderer drawing into an ARGB8888 surface cleared to opaque black, optionally with a
// logical presentation size.
class Target {
public:
    Target(int w, int h, int logical_w = 0, int logical_h = 0)
        : surface_(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)),
          renderer_(surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr)
    {
        if (!renderer_) return;
        if (logical_w > 0) SDL_RenderSetLogicalSize(renderer_, logical_w, logical_h);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    ~Target()
    {
        host_osd_forget_sdl_renderer();
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (surface_) SDL_FreeSurface(surface_);
    }
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    SDL_Renderer *renderer() const { return renderer_; }

    void draw()
    {
        host_osd_draw_sdl(renderer_);
        SDL_RenderFlush(renderer_);
    }

    u32 at(int x, int y) const
    {
        const auto *row = static_cast<const u8 *>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch;
        return reinterpret_cast<const u32 *>(row)[x];
    }

private:
    SDL_Surface *surface_;
    SDL_Renderer *renderer_;
};

class HostOsdSdl : public testing::Test {
protected:
    void SetUp() override
    {
        reset_fakes();
        fakes().ticks = 1000;
        host_osd_reset_for_tests();
    }
    void TearDown() override
    {
        host_osd_reset_for_tests();
        reset_fakes();
    }
};

TEST_F(HostOsdSdl, OverlaysAtScale1On640By480)
{
    Target t(640, 480);
    ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
    host_osd_push("A", 1000);   // a 24 x 24 image at the margin (8, 8)
    host_osd_show_volume(50, 1000);
    host_osd_set_rec(1);
    t.draw();
    EXPECT_EQ(t.at(8, 8), kBackground);
    EXPECT_EQ(t.at(31, 31), kBackground);
    EXPECT_EQ(t.at(7, 8), kBlack);
    EXPECT_EQ(t.at(32, 8), kBlack);
    EXPECT_EQ(t.at(8, 32), kBlack);
    // Volume bar at the right edge, vertically centred: x = 640 - 32 - 8, y = (480 - 240) / 2.
    EXPECT_EQ(t.at(600, 120), kFrame);
    EXPECT_EQ(t.at(631, 359), kFrame);
    EXPECT_EQ(t.at(599, 120), kBlack);
    EXPECT_EQ(t.at(600, 119), kBlack);
    EXPECT_EQ(t.at(632, 200), kBlack);
    // REC mark at the top right: x = 640 - 72 - 8, y = 8; its background stays transparent.
    EXPECT_EQ(t.at(560 + 4, 8), kRed);
    EXPECT_EQ(t.at(560, 8), kBlack);
    EXPECT_EQ(t.at(560 + 20, 12), kBlack);
    EXPECT_EQ(t.at(559, 16), kBlack);
}

TEST_F(HostOsdSdl, ALogicalHeightOf1080GivesScale2AndMargin16)
{
    Target t(1920, 1080, 1920, 1080);
    ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
    host_osd_push("A", 1000);
    host_osd_show_volume(100, 1000);
    t.draw();
    EXPECT_EQ(t.at(16, 16), kBackground);
    EXPECT_EQ(t.at(63, 63), kBackground);
    EXPECT_EQ(t.at(15, 16), kBlack);
    EXPECT_EQ(t.at(64, 16), kBlack);
    // The bar is 64 x 480 at x = 1920 - 64 - 16, y = (1080 - 480) / 2.
    EXPECT_EQ(t.at(1840, 300), kFrame);
    EXPECT_EQ(t.at(1839, 300), kBlack);
    EXPECT_EQ(t.at(1903, 779), kFrame);
    EXPECT_EQ(t.at(1904, 779), kBlack);
    EXPECT_EQ(t.at(1870, 780), kBlack);
}

TEST_F(HostOsdSdl, TheScaleStopsAt8)
{
    // Logical frames drawn at an eighth of their size: at scale 8 the 24 x 24 text image is 192
    // logical pixels at the margin 64, i.e. 24 output pixels at (8, 8).
    struct Case {
        int out_w, out_h, logical_w, logical_h;
    };
    for (const Case c : {Case{480, 540, 3840, 4320}, Case{480, 600, 3840, 4800}, Case{480, 1080, 3840, 8640}}) {
        Target t(c.out_w, c.out_h, c.logical_w, c.logical_h);
        ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
        host_osd_push("A", 1000);
        t.draw();
        EXPECT_EQ(t.at(9, 9), kBackground) << c.logical_h;
        EXPECT_EQ(t.at(30, 30), kBackground) << c.logical_h;
        EXPECT_EQ(t.at(6, 6), kBlack) << c.logical_h;
        EXPECT_EQ(t.at(33, 33), kBlack) << c.logical_h;
    }
}

TEST_F(HostOsdSdl, WithoutALogicalSizeTheOutputSizeCounts)
{
    Target t(800, 960);
    ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
    host_osd_push("A", 1000);
    t.draw();
    // 960 / 480 = 2: margin 16, the image 48 x 48.
    EXPECT_EQ(t.at(16, 16), kBackground);
    EXPECT_EQ(t.at(63, 63), kBackground);
    EXPECT_EQ(t.at(15, 15), kBlack);
    EXPECT_EQ(t.at(64, 64), kBlack);
}

TEST_F(HostOsdSdl, TheRewindPanelSlidesUpFromTheBottom)
{
    struct Case {
        int out_w, out_h, panel_h;
        float slide;
        int top;
    };
    const Case cases[] = {
        // 176 x 480 >= 3840: drawn 176 * 480 / 480 high, at 480 - round(176 * slide).
        {640, 480, 176, 0.5f, 392},
        {640, 480, 176, 1.0f, 304},
        // At 240 lines it is drawn 88 high; a panel of 10 lines (10 x 240 < 3840) keeps its size.
        {320, 240, 176, 1.0f, 152},
        {320, 240, 10, 1.0f, 230},
        // 16 x 240 = 3840 is enough to be scaled: 8 high.
        {320, 240, 16, 1.0f, 232},
        {320, 240, 10, 0.25f, 237},
    };
    for (const Case &c : cases) {
        reset_fakes();
        fakes().rewind_image.assign(static_cast<size_t>(640) * c.panel_h, 0xFF3366CCu);
        fakes().rewind_width = 640;
        fakes().rewind_height = c.panel_h;
        fakes().rewind_slide = c.slide;
        Target t(c.out_w, c.out_h);
        ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
        t.draw();
        EXPECT_EQ(t.at(0, c.top), 0xFF3366CCu) << c.out_h << " " << c.panel_h << " " << c.slide;
        EXPECT_EQ(t.at(c.out_w - 1, c.top), 0xFF3366CCu) << "full width";
        EXPECT_EQ(t.at(0, c.top - 1), kBlack) << c.out_h << " " << c.panel_h << " " << c.slide;
        EXPECT_EQ(t.at(c.out_w - 1, c.out_h - 1), 0xFF3366CCu);
    }
}

// The menu picture covers the frame; a message raised while it is open (a disc that could not be
// opened, say) stays readable on top of it, and so do the volume bar and the REC mark.
TEST_F(HostOsdSdl, TheMenuPictureIsStretchedOverTheFrameAndTheMessagesOverIt)
{
    fakes().panel_image = {0xFF110000u, 0xFF002200u, 0xFF000033u, 0xFF444444u};
    fakes().panel_width = 2;
    fakes().panel_height = 2;
    Target t(640, 480);
    ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
    host_osd_push("Over the menu", 1000);
    host_osd_show_volume(100, 1000);
    host_osd_set_rec(1);
    t.draw();
    // Each of the four pixels covers a quarter of the frame where no message is.
    EXPECT_EQ(t.at(160, 120), 0xFF110000u);
    EXPECT_EQ(t.at(480, 240 - 1), 0xFF002200u);
    EXPECT_EQ(t.at(0, 479), 0xFF000033u);
    EXPECT_EQ(t.at(160, 360), 0xFF000033u);
    EXPECT_EQ(t.at(639, 479), 0xFF444444u);
    // The message box at (8, 8), 13 x 16 + 8 wide and 24 high, on top.
    EXPECT_EQ(t.at(8, 8), kBackground);
    EXPECT_EQ(t.at(8 + 13 * 16 + 7, 31), kBackground);
    EXPECT_EQ(t.at(8 + 13 * 16 + 8, 31), 0xFF110000u) << "right of the box: the menu";
    EXPECT_EQ(t.at(7, 7), 0xFF110000u) << "outside the margin: the menu";
    // The volume bar's frame at the right edge, centred; the REC mark's disc at the top right.
    EXPECT_EQ(t.at(640 - 8 - 32, 120), kFrame);
    EXPECT_EQ(t.at(640 - 8 - 72 + 7, 8 + 7), kRed);
}

TEST_F(HostOsdSdl, TexturesFollowTheImageSizeAndTheRenderer)
{
    {
        Target t(640, 480);
        ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
        host_osd_push("A", 1000);
        t.draw();
        host_osd_push("AB", 1000); // 40 x 24 now
        t.draw();
        EXPECT_EQ(t.at(47, 8), kBackground);
        EXPECT_EQ(t.at(48, 8), kBlack);
    }
    // A renderer made after the last one was destroyed (perhaps at the same address) draws anew.
    Target again(320, 240);
    ASSERT_NE(again.renderer(), nullptr) << SDL_GetError();
    again.draw();
    EXPECT_EQ(again.at(8, 8), kBackground);
    EXPECT_EQ(again.at(47, 31), kBackground);
    host_osd_draw_sdl(nullptr); // nothing
}

TEST_F(HostOsdSdl, DrawingWithNothingShownEndsAPendingClear)
{
    Target t(640, 480);
    ASSERT_NE(t.renderer(), nullptr) << SDL_GetError();
    host_osd_push("Gone soon", 100);
    EXPECT_EQ(host_osd_needs_present(), 1);
    fakes().ticks = 1100;
    EXPECT_EQ(host_osd_needs_present(), 1) << "a clearing present is due";
    t.draw();
    EXPECT_EQ(host_osd_needs_present(), 0);
    EXPECT_EQ(t.at(8, 8), kBlack);
}

} // namespace
