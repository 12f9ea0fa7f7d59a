// The SDL2 facade under SDL's dummy video driver (software rendering, no display needed).
#include <cstring>
#include <string>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "host/sdl_facade.h"
#include "host/sdl_facade_vulkan.h"

namespace {

// The fixture creates the window but no renderer. A test that needs one stores it in renderer, and
// TearDown destroys what is still there, so a test that replaces the pointer must destroy the old
// renderer first.
class SdlFacade : public ::testing::Test {
protected:
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;

    void SetUp() override
    {
        // SDL picks its video driver while the video subsystem starts, so the hint has to come
        // before the init call.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = psx_sdl_create_window("facade test", 200, 100, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp still leads here, hence the null checks. The renderer draws
        // into the window and goes first.
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }

    // Works for four-byte pixels and does no bounds check. The pitch is in bytes and may be larger
    // than the row: with a pitch of 8, pixel (1, 1) starts at byte 8 + 4 = 12. The copy avoids
    // reading through a misaligned or wrongly typed pointer.
    static Uint32 pixel_at(SDL_Surface *s, int x, int y)
    {
        Uint32 p;
        std::memcpy(&p, static_cast<Uint8 *>(s->pixels) + y * s->pitch + x * 4, 4);
        return p;
    }
};

TEST_F(SdlFacade, WindowHasTheAskedSize)
{
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
}

TEST_F(SdlFacade, RendererByNameOrDefault)
{
    renderer = psx_sdl_create_renderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    EXPECT_STREQ(info.name, "software");
    // SDL2 allows one renderer per window. Left alive, this one would make the next calls fail for
    // that reason instead of the one under test.
    SDL_DestroyRenderer(renderer);

    renderer = psx_sdl_create_renderer(window, "no-such-driver");
    EXPECT_EQ(renderer, nullptr);
    EXPECT_NE(std::string(SDL_GetError()).find("no-such-driver"), std::string::npos);

    renderer = psx_sdl_create_renderer(window, nullptr);
    EXPECT_NE(renderer, nullptr) << SDL_GetError();
}

// A 100 x 100 logical area letterboxed into the 200 x 100 output: bars of 50 pixels left and
// right, in the clear colour. Reading the whole target sees the bars, and the logical size
// survives the read.
TEST_F(SdlFacade, LetterboxedPresentationAndWholeTargetRead)
{
    renderer = psx_sdl_create_renderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ASSERT_TRUE(psx_sdl_set_render_logical_presentation_letterbox(renderer, 100, 100));
    // SDL_RenderClear ignores the viewport, so blue covers the full 200 x 100 output. The red
    // rectangle is in logical coordinates: at scale 1 it lands on output columns 50 to 149.
    SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
    const SDL_Rect logical_all{0, 0, 100, 100};
    SDL_RenderFillRect(renderer, &logical_all);

    SDL_Surface *shot = psx_sdl_render_read_pixels(renderer, nullptr);
    ASSERT_NE(shot, nullptr) << SDL_GetError();
    EXPECT_EQ(shot->w, 200);
    EXPECT_EQ(shot->h, 100);
    EXPECT_EQ(shot->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888));
    // The mask drops the alpha byte, leaving RRGGBB. Column 10 lies left of 50 and column 190
    // right of 149, so both must still show the clear colour.
    EXPECT_EQ(pixel_at(shot, 10, 50) & 0xFFFFFF, 0x0000FFu) << "left bar";
    EXPECT_EQ(pixel_at(shot, 100, 50) & 0xFFFFFF, 0xFF0000u) << "the logical area";
    EXPECT_EQ(pixel_at(shot, 190, 50) & 0xFFFFFF, 0x0000FFu) << "right bar";
    psx_sdl_destroy_surface(shot);

    int lw = 0;
    int lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    EXPECT_EQ(lw, 100);
    EXPECT_EQ(lh, 100);

    const SDL_Rect corner{0, 0, 4, 2};
    SDL_Surface *part = psx_sdl_render_read_pixels(renderer, &corner);
    ASSERT_NE(part, nullptr) << SDL_GetError();
    EXPECT_EQ(part->w, 4);
    EXPECT_EQ(part->h, 2);
    psx_sdl_destroy_surface(part);

    // A rectangle without area gives null and not an empty surface, and so does a missing
    // renderer.
    const SDL_Rect empty{0, 0, 0, 0};
    EXPECT_EQ(psx_sdl_render_read_pixels(renderer, &empty), nullptr);
    EXPECT_EQ(psx_sdl_render_read_pixels(nullptr, nullptr), nullptr);
}

// ABGR8888 over bytes R, G, B, A in memory order, as the window icon hands them over.
TEST_F(SdlFacade, SurfaceOverCallerPixels)
{
    unsigned char pixels[2 * 2 * 4] = {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SDL_Surface *s = psx_sdl_create_surface_from(2, 2, SDL_PIXELFORMAT_ABGR8888, pixels, 8);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    // The surface uses the caller's array without a copy, so the array must outlive it. It is on
    // the stack here, so destroying the surface must not free it.
    EXPECT_EQ(s->pixels, pixels);
    EXPECT_EQ(s->pitch, 8);
    Uint8 r, g, b, a;
    // On a little-endian machine the first four bytes read as 0x40302010, and ABGR8888 keeps alpha
    // in the top byte and red in the lowest.
    SDL_GetRGBA(pixel_at(s, 0, 0), s->format, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x30);
    EXPECT_EQ(a, 0x40);
    psx_sdl_destroy_surface(s);
}

TEST_F(SdlFacade, DisplayQueries)
{
    EXPECT_EQ(psx_sdl_display_pixel_density(0), 1.0f);
    EXPECT_GE(psx_sdl_display_refresh_rate(0), 0.0f);
    EXPECT_EQ(psx_sdl_display_refresh_rate(99), 0.0f) << "no such display";
    psx_sdl_sync_window(window);
}

// SDL3's button numbers, 0-25, whatever SDL2 calls them.
// The dummy driver has no Vulkan: every call says no, in SDL3's shape; a surface is refused an
// allocator (SDL2 takes none) or a missing window before SDL is asked.
TEST_F(SdlFacade, VulkanWithoutADriverSaysNo)
{
    // Zero means failure here. SDL2's own load function returns zero on success, so the facade has
    // to turn the result round.
    EXPECT_EQ(psx_sdl_vulkan_load_library(nullptr), 0);
    EXPECT_EQ(psx_sdl_vulkan_get_instance_proc_addr(), nullptr);
    // Starting at 7 shows that the failing call writes the count and does not merely leave it
    // alone.
    Uint32 count = 7;
    EXPECT_EQ(psx_sdl_vulkan_get_instance_extensions(&count), nullptr);
    EXPECT_EQ(count, 0u);
    VkSurfaceKHR surface{};
    int allocator = 0;
    EXPECT_EQ(psx_sdl_vulkan_create_surface(window, nullptr, &allocator, &surface), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("allocator"), std::string::npos) << SDL_GetError();
    // The instance is null in both surface calls, so the error text is what tells the two refusals
    // apart.
    EXPECT_EQ(psx_sdl_vulkan_create_surface(nullptr, nullptr, nullptr, &surface), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("no window"), std::string::npos) << SDL_GetError();
}

TEST(SdlFacadeButtons, NamesGiveSdl3Numbers)
{
    struct Case {
        const char *name;
        int button;
    };
    // Case does not matter: "MISC6" and "DpUp" must match too. The paddles alternate sides, right
    // before left, and an unknown or empty name gives -1, which lies outside the valid range.
    const Case cases[] = {
        {"a", PSX_GAMEPAD_BUTTON_SOUTH}, {"b", 1}, {"x", 2}, {"y", 3}, {"back", 4}, {"guide", 5}, {"start", 6},
        {"leftstick", 7}, {"rightstick", 8}, {"leftshoulder", 9}, {"rightshoulder", 10}, {"dpup", 11},
        {"dpdown", 12}, {"dpleft", 13}, {"dpright", 14}, {"misc1", 15},
        {"paddle1", PSX_GAMEPAD_BUTTON_RIGHT_PADDLE1}, {"paddle2", PSX_GAMEPAD_BUTTON_LEFT_PADDLE1},
        {"paddle3", PSX_GAMEPAD_BUTTON_RIGHT_PADDLE2}, {"paddle4", PSX_GAMEPAD_BUTTON_LEFT_PADDLE2},
        {"touchpad", 20}, {"misc2", 21}, {"misc3", 22}, {"misc4", 23}, {"misc5", 24}, {"MISC6", 25},
        {"DpUp", 11}, {"misc7", -1}, {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(psx_sdl_gamepad_button_from_string(c.name), c.button) << c.name;
    EXPECT_EQ(psx_sdl_gamepad_button_from_string(nullptr), -1);
    EXPECT_EQ(PSX_GAMEPAD_BUTTON_COUNT, 26);
}

// The names written into input.ini must read back as the same numbers.
TEST(SdlFacadeButtons, NumbersGiveNamesThatReadBack)
{
    EXPECT_STREQ(psx_sdl_gamepad_string_for_button(PSX_GAMEPAD_BUTTON_SOUTH), "a");
    EXPECT_STREQ(psx_sdl_gamepad_string_for_button(PSX_GAMEPAD_BUTTON_DPAD_UP), "dpup");
    EXPECT_STREQ(psx_sdl_gamepad_string_for_button(PSX_GAMEPAD_BUTTON_MISC6), "misc6");
    // Goes through each number below the count, so a button added without a name, or with a name
    // that reads back as another number, fails here.
    for (int b = 0; b < PSX_GAMEPAD_BUTTON_COUNT; ++b) {
        const char *name = psx_sdl_gamepad_string_for_button(b);
        ASSERT_NE(name, nullptr) << b;
        EXPECT_EQ(psx_sdl_gamepad_button_from_string(name), b) << name;
    }
    EXPECT_EQ(psx_sdl_gamepad_string_for_button(-1), nullptr);
    EXPECT_EQ(psx_sdl_gamepad_string_for_button(PSX_GAMEPAD_BUTTON_COUNT), nullptr);

    // The position in this array is the axis number: leftx is 0 and righttrigger is 5, which makes
    // 6 the first number without a name.
    const char *const axes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
    for (int a = 0; a < 6; ++a) {
        EXPECT_STREQ(psx_sdl_gamepad_string_for_axis(a), axes[a]);
        EXPECT_EQ(psx_sdl_gamepad_axis_from_string(axes[a]), a);
    }
    EXPECT_EQ(psx_sdl_gamepad_string_for_axis(-1), nullptr);
    EXPECT_EQ(psx_sdl_gamepad_string_for_axis(6), nullptr);
}

} // namespace
