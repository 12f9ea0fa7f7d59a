// The local mouse policy bound to SDL: events pushed through SDL's queue (stamped by SDL's tick
// clock) reach the policy through psx_local_mouse_event, the pad chain's step through
// psx_local_mouse_pad, and the host answers through the facade (focus and relative mode are the
// wraps': the dummy video driver gives no window focus), player 1's bindings and the OSD.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_input_wraps.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"

namespace host_input_test {
namespace {

// The same number serves as an SDL scancode in key() and as a binding code in the psx_keybinds
// calls, so one constant covers both.
constexpr int kEscape = 41;
// Mouse button codes sit above the 512 keyboard codes: 512 plus SDL's button number, so left is
// 513 and right is 515.
constexpr int kMouseRightCode = 512 + 3;

// Global because the policy's callbacks are plain function pointers with no context argument.
// SetUp and install() empty it, so a test sees just its own events.
std::vector<ZIDOviMouseEvent> g_events;
int mod_allowed(u32) { return 1; }
void mod_event(const ZIDOviMouseEvent *e) { g_events.push_back(*e); }
// The two stick values differ from each other and from the centre 0x80, so a swapped or untouched
// axis would show.
void mod_sample(u64, ZIDOviMouseSample *s) { *s = ZIDOviMouseSample{16, 1, 0x30, 0xC0}; }

std::vector<u32> kinds()
{
    std::vector<u32> k;
    for (const ZIDOviMouseEvent &e : g_events) k.push_back(e.kind);
    return k;
}

class MouseGlue : public ::testing::Test {
protected:
    // Valid from SetUp to TearDown; the event helpers take their windowID from it.
    SDL_Window *window = nullptr;

    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("mouse glue", 0, 0, 64, 64, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // SDL's tick clock starts at 0 with the first subsystem: a test run first in its process
        // would otherwise see its events stamped 0 and could not tell a stamp from none.
        while (SDL_GetTicks() == 0) SDL_Delay(1);
        reset_neighbours();
        psx_keybinds_reset();
        psx_local_mouse_clear();
        // Creating the window can queue events of its own; they must not reach a test.
        drain();
        g_events.clear();
    }
    void TearDown() override
    {
        // The installed policy and the bindings live outside the fixture, so they are cleared here
        // too, or the next test in this process would start with them.
        psx_local_mouse_clear();
        psx_keybinds_reset();
        drain();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        reset_neighbours();
    }

    static void drain()
    {
        SDL_Event e;
        // The empty body is intended: polling removes the event, and the loop ends when the queue
        // is empty.
        while (SDL_PollEvent(&e)) {
        }
    }

    // Installs a policy and brings player 1's pad and the window into play; the mod's log starts
    // empty.
    void install(u32 hold_mode = 0)
    {
        // 32 is the struct size the registration demands; hold_mode 0 means no hold control, and 1
        // selects the right button.
        const ZIDOviMousePolicy p{32, hold_mode, mod_allowed, mod_event, mod_sample};
        ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
        frame();
        g_events.clear();
        // Just the call log is cleared. OSD messages stay, so a test can count them across several
        // installations.
        neighbours().calls.clear();
    }

    // One host frame's glue steps: begin, then the chain's look at player 1's pad.
    void frame(u16 buttons = 0xFFFF)
    {
        psx_local_mouse_begin(window, 1);
        // Stick bytes are thrown away here; a test that cares about them calls psx_local_mouse_pad
        // itself.
        u8 rx = 0x80, ry = 0x80;
        psx_local_mouse_pad(1, 1, buttons, &rx, &ry);
    }

    // Pushes the event through SDL's queue and hands what comes out to the glue; returns whether
    // the glue consumed it. age_ms moves the stamp SDL gave it back in time.
    int deliver(SDL_Event e, u32 age_ms = 0)
    {
        EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        SDL_Event out;
        // The expected answers are 0 and 1, so -1 still standing after the loop means that no
        // event of this type came out.
        int consumed = -1;
        while (SDL_PollEvent(&out)) {
            // Events of other types are taken off the queue and dropped without reaching the glue.
            if (out.type != e.type) continue;
            // The stamp is an unsigned 32-bit count of milliseconds: 1000 with an age of 300
            // becomes 700, while 100 with the same age wraps to 4294967096.
            out.common.timestamp -= age_ms;
            consumed = psx_local_mouse_event(&out);
        }
        EXPECT_NE(consumed, -1) << "the event came through SDL's queue";
        return consumed;
    }

    // Takes SDL's button number, 1 for left and 3 for right. The zeroed event leaves the device id
    // at 0, which is not the touch id.
    int button(int which, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = static_cast<Uint8>(which);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return deliver(e);
    }
    // Fills in just the relative movement. The device id defaults to 0, an ordinary mouse; the
    // touch test passes SDL_TOUCH_MOUSEID instead.
    int motion(int dx, int dy, u32 age_ms = 0, Uint32 which = 0)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.which = which;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        return deliver(e, age_ms);
    }
    int key(int scancode, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        return deliver(e);
    }
    int window_event(Uint8 what)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window);
        e.window.event = what;
        return deliver(e);
    }
    // Keeps the order of the calls and drops those of the other wraps. rfind with position 0 can
    // match only at the start, so it is a prefix test.
    static std::vector<std::string> relative_calls()
    {
        std::vector<std::string> out;
        for (const std::string &c : neighbours().calls)
            if (c.rfind("relative_mouse_mode", 0) == 0) out.push_back(c);
        return out;
    }
};

// Kind 1 opens a capture, 2 is motion and 0 ends or resets it. The capture must switch relative
// mode on once and off once.
TEST_F(MouseGlue, ADefaultCaptureFromClickToRelease)
{
    install();
    EXPECT_EQ(button(1, true), 1);
    EXPECT_EQ(motion(3, -4), 0) << "motion is never consumed";
    EXPECT_EQ(button(1, false), 1);
    // An ASSERT, because the lines below index g_events and need at least two entries.
    ASSERT_EQ(kinds(), (std::vector<u32>{1, 2, 0}));
    EXPECT_NE(g_events[0].time, 0u);
    EXPECT_EQ(g_events[1].x, 3.0);
    EXPECT_EQ(g_events[1].y, -4.0);
    EXPECT_EQ(relative_calls(), (std::vector<std::string>{"relative_mouse_mode on", "relative_mouse_mode off"}));
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 0) << "the release let the left button's binding go";
}

// Both axes start centred, so the expected values can only have come from mod_sample.
TEST_F(MouseGlue, TheRightStickIsTheModsWhileCaptured)
{
    install();
    button(1, true);
    u8 rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(1, 1, 0xFFFF, &rx, &ry);
    EXPECT_EQ(rx, 0x30);
    EXPECT_EQ(ry, 0xC0);
}

TEST_F(MouseGlue, EscapeEndsAPersistentCaptureUnseenByPlayerOnesBinding)
{
    install();
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    // Changing a flag resets the policy, so another frame runs before the click.
    frame();
    // Without this binding the pad word checked below would read 0xFFFF even if Escape were not
    // suppressed.
    psx_keybinds_set_button(1, 0, kEscape);
    button(1, true);
    button(1, false);
    psx_local_mouse_begin(window, 1);
    g_events.clear();
    neighbours().calls.clear();

    EXPECT_EQ(key(kEscape, true), 1);
    EXPECT_EQ(kinds(), (std::vector<u32>{0}));
    EXPECT_EQ(relative_calls(), (std::vector<std::string>{"relative_mouse_mode off"}));
    // The key state is built by hand with Escape down. With bits active low, 0xFFFF means the
    // bound button still reads as released.
    std::array<u8, 512> keys{};
    keys[kEscape] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 1) & 0xFFFF, 0xFFFF) << "player 1 does not see Escape held";
    EXPECT_EQ(key(kEscape, false), 1) << "its release is ours too";
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kEscape), 0);
}

TEST_F(MouseGlue, WithBothFlagsStartSuspendsAndResumes)
{
    install();
    psx_mod_set_local_mouse_persistent_capture(1);
    psx_mod_set_local_mouse_capture_across_transitions(1);
    frame();
    button(1, true);
    button(1, false);
    g_events.clear();
    // Start is held for two frames to show that the suspension is reported on entry and not again
    // on each frame.
    frame(0xFFF7);
    frame(0xFFF7);
    motion(5, 5);
    EXPECT_EQ(kinds(), (std::vector<u32>{0})) << "one kind 0, motion ignored";
    frame();
    motion(6, 0);
    EXPECT_EQ(kinds(), (std::vector<u32>{0, 2})) << "resumed without a click";
    // The capture is kept through the suspension, so relative mode must not be switched off at any
    // point.
    EXPECT_EQ(std::count(neighbours().calls.begin(), neighbours().calls.end(), "relative_mouse_mode off"), 0);
}

// Covers both ways focus loss is noticed: first SDL's window event, which is left unconsumed, then
// the focus state read at the start of a frame.
TEST_F(MouseGlue, LosingFocusReleases)
{
    install();
    psx_mod_set_local_mouse_persistent_capture(1);
    psx_mod_set_local_mouse_capture_across_transitions(1);
    frame();
    button(1, true);
    EXPECT_EQ(window_event(SDL_WINDOWEVENT_FOCUS_LOST), 0);
    EXPECT_EQ(kinds().back(), 0u);
    EXPECT_EQ(relative_calls().back(), "relative_mouse_mode off");

    // The first capture has ended, so the button is let go and pressed again to open a second one.
    button(1, false);
    frame();
    button(1, true);
    neighbours().calls.clear();
    neighbours().focused = false; // alt-tab: the next frame finds the window without focus
    frame();
    EXPECT_EQ(relative_calls(), (std::vector<std::string>{"relative_mouse_mode off"}));
}

TEST_F(MouseGlue, ARightHoldBoundToPlayerOneIsNoticedOnceAndNeverArms)
{
    // Bound before install(), so the conflict exists from the policy's first frame on.
    psx_keybinds_set_button(1, 3, kMouseRightCode);
    install(1);
    button(1, true);
    neighbours().mouse_buttons = SDL_BUTTON_LMASK; // still held when the next frames begin
    frame();
    frame();
    // A return of 0 leaves the right button to player 1's binding.
    EXPECT_EQ(button(3, true), 0);
    EXPECT_EQ(button(3, false), 0);
    EXPECT_EQ(kinds(), (std::vector<u32>{1}));
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{{"Mouse hold disabled: control is bound to P1", 2000}}));
}

TEST_F(MouseGlue, AFreeRightHoldArms)
{
    install(1);
    button(1, true);
    // Pushing events into the queue does not change SDL's own button state, so the wrap's mask is
    // set by hand to match.
    neighbours().mouse_buttons = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    button(3, true);
    button(3, false);
    EXPECT_EQ(kinds(), (std::vector<u32>{1, 3, 4}));
}

TEST_F(MouseGlue, AStaleMotionResets)
{
    install();
    button(1, true);
    // 300 ms is past the 250 ms a stamp may be old, so the motion is not reported and ends the
    // capture.
    motion(1, 1, 300);
    EXPECT_EQ(kinds(), (std::vector<u32>{1, 0}));
    EXPECT_EQ(relative_calls().back(), "relative_mouse_mode off");
}

// SDL can synthesise mouse motion from touches under this device id. It must neither be reported
// as kind 2 nor end the capture.
TEST_F(MouseGlue, TouchMotionIsNotTheMouse)
{
    install();
    button(1, true);
    motion(9, 9, 0, SDL_TOUCH_MOUSEID);
    EXPECT_EQ(kinds(), (std::vector<u32>{1}));
}

TEST_F(MouseGlue, AFlippedWheelIsNegatedAndConsumed)
{
    install();
    button(1, true);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(window);
    // The whole and the precise amount agree, so the result does not depend on which of them is
    // read.
    e.wheel.y = 2;
    e.wheel.preciseY = 2.0f;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_EQ(deliver(e), 1);
    ASSERT_EQ(kinds(), (std::vector<u32>{1, 5}));
    EXPECT_EQ(g_events[1].y, -2.0);
}

TEST_F(MouseGlue, AFailedCaptureIsNoticedOncePerInstallation)
{
    install();
    neighbours().relative_mode_fails = true;
    EXPECT_EQ(button(1, true), 1);
    button(1, false);
    button(1, true);
    button(1, false);
    const OsdMessage failed{"Mouse capture failed; native controls remain active", 2000};
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{failed}));
    // Clearing and installing again renews the right to one notice. The failure setting stays on
    // and the OSD list is not emptied, hence two entries at the end.
    psx_local_mouse_clear();
    install();
    button(1, true);
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{failed, failed}));
}

TEST_F(MouseGlue, RegistrationIsRefusedWhenInvalidOrTaken)
{
    const ZIDOviMousePolicy bad{33, 0, mod_allowed, mod_event, mod_sample};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&bad), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: local mouse policy rejected (null/invalid, struct_size 33 expected 32, or one is already "
              "registered)\n");
    EXPECT_EQ(psx_local_mouse_installed(), 0);
    install();
    EXPECT_EQ(psx_local_mouse_installed(), 1);
    // This struct is valid, so the refusal can only come from the policy already installed. The
    // message is the same for both causes and reads 32 expected 32.
    const ZIDOviMousePolicy good{32, 0, mod_allowed, mod_event, mod_sample};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("struct_size 32 expected 32"), std::string::npos);
    psx_local_mouse_clear();
    EXPECT_EQ(psx_local_mouse_installed(), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0);
}

TEST_F(MouseGlue, WithoutAPolicyOnlySuppressedBindingsAreConsumed)
{
    EXPECT_EQ(key(kEscape, true), 0);
    // A suppression lasts from here through the release: the press and the release are consumed,
    // the release ends it, and a further release passes through.
    psx_keybinds_suppress_control(1, kEscape);
    EXPECT_EQ(key(kEscape, true), 1);
    EXPECT_EQ(key(kEscape, false), 1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kEscape), 0);
    EXPECT_EQ(key(kEscape, false), 0);
    psx_keybinds_suppress_control(1, 513);
    EXPECT_EQ(button(1, false), 1);
    EXPECT_EQ(button(1, false), 0);
}

} // namespace
} // namespace host_input_test
