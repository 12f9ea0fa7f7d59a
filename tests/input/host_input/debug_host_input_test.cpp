// The debug server's host-input injection: what lands in SDL's queue for each request.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/game_window.h"
#include "host_input_wraps.h"
#include "input/debug_host_input.h"
#include "input/host_players.h"

namespace host_input_test {
namespace {

// Debug-server requests go through the psx_debug_push_host_* calls, and the tests read the results
// back from SDL's real queue, field by field. The fixture starts video on the dummy driver so that
// a window exists without a display. queued() then drains the queue and keeps just the eight input
// event types. Draining removes what it returns, so a test pushes its requests first and calls
// queued() once.
class DebugHostInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hint must be set before the video subsystem starts, because SDL chooses its driver
        // during initialisation.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("debug input", 0, 0, 64, 64, 0);
        ASSERT_NE(sdl_window, nullptr);
        // Empties the queue so that a leftover event can't upset the exact size checks.
        queued();
    }
    void TearDown() override
    {
        queued();
        SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        // The gamepad test writes an id into this global, so it goes back to -1 for the tests that
        // follow.
        g_players[0].instance = -1;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }

    // The queued events of the injected kinds, oldest first.
    static std::vector<SDL_Event> queued()
    {
        std::vector<SDL_Event> out;
        SDL_Event e;
        // Polling also pumps the platform, so window and device events can turn up among the
        // injected ones; the default branch drops them.
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_MOUSEMOTION:
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEWHEEL:
            case SDL_KEYDOWN:
            case SDL_KEYUP:
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                out.push_back(e);
                break;
            default:
                break;
            }
        }
        return out;
    }
};

TEST_F(DebugHostInput, AMouseRequestWithoutWheelIsMotionThenOneLeftClick)
{
    // The arguments are wheel, x and y. A wheel of 0 selects the click path: motion, press,
    // release.
    ASSERT_EQ(psx_debug_push_host_mouse(0, 100, 50), 1);
    const std::vector<SDL_Event> events = queued();
    ASSERT_EQ(events.size(), 3u);
    const Uint32 id = SDL_GetWindowID(sdl_window);
    EXPECT_EQ(events[0].type, static_cast<Uint32>(SDL_MOUSEMOTION));
    EXPECT_EQ(events[0].motion.windowID, id);
    EXPECT_EQ(events[0].motion.x, 100);
    EXPECT_EQ(events[0].motion.y, 50);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(events[i].type, static_cast<Uint32>(i == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP));
        EXPECT_EQ(events[i].button.button, SDL_BUTTON_LEFT);
        EXPECT_EQ(events[i].button.clicks, 1);
        EXPECT_EQ(events[i].button.x, 100);
        EXPECT_EQ(events[i].button.y, 50);
        EXPECT_EQ(events[i].button.windowID, id);
    }
}

TEST_F(DebugHostInput, AMouseRequestWithAWheelScrollsInstead)
{
    // The nonzero wheel replaces the press and release with one wheel event, so the count falls
    // from 3 to 2, and -3 keeps its sign.
    ASSERT_EQ(psx_debug_push_host_mouse(-3, 7, 8), 1);
    const std::vector<SDL_Event> events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, static_cast<Uint32>(SDL_MOUSEWHEEL));
    EXPECT_EQ(events[1].wheel.y, -3);
    EXPECT_EQ(events[1].wheel.x, 0);
}

TEST_F(DebugHostInput, KeysGoToTheWindowWithTheirUnmodifiedKeycode)
{
    // Shift is reported in mod, while sym stays the plain SDLK_RETURN.
    ASSERT_EQ(psx_debug_push_host_key("Return", 1, KMOD_LSHIFT), 1);
    ASSERT_EQ(psx_debug_push_host_key("F1", 0, 0), 1);
    const std::vector<SDL_Event> events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, static_cast<Uint32>(SDL_KEYDOWN));
    EXPECT_EQ(events[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(events[0].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(events[0].key.keysym.mod, KMOD_LSHIFT);
    EXPECT_EQ(events[0].key.repeat, 0);
    EXPECT_EQ(events[0].key.windowID, SDL_GetWindowID(sdl_window));
    EXPECT_EQ(events[1].type, static_cast<Uint32>(SDL_KEYUP));
    EXPECT_EQ(events[1].key.keysym.sym, SDLK_F1);
}

TEST_F(DebugHostInput, ButtonsComeFromPlayerOnesGamepad)
{
    // The id needs no real device behind it, since the test inspects just the queued events.
    g_players[0].instance = 7;
    ASSERT_EQ(psx_debug_push_host_button("start", 1), 1);
    ASSERT_EQ(psx_debug_push_host_button("a", 0), 1);
    const std::vector<SDL_Event> events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, static_cast<Uint32>(SDL_CONTROLLERBUTTONDOWN));
    EXPECT_EQ(events[0].cbutton.which, 7);
    EXPECT_EQ(events[0].cbutton.button, SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(events[1].type, static_cast<Uint32>(SDL_CONTROLLERBUTTONUP));
    EXPECT_EQ(events[1].cbutton.button, SDL_CONTROLLER_BUTTON_A);
}

TEST_F(DebugHostInput, UnknownNamesAreRefusedAndQueueNothing)
{
    // Both an unknown name and a null one return 0.
    EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
    EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
    EXPECT_EQ(psx_debug_push_host_button("nosuchbutton", 1), 0);
    EXPECT_EQ(psx_debug_push_host_button(nullptr, 1), 0);
    EXPECT_TRUE(queued().empty());
}

} // namespace
} // namespace host_input_test
