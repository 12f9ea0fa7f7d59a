// Pad sampling into the serial port with virtual SDL gamepads, a dummy-driver window and the
// facade's focus and mouse-state seams: the sampling order, override words, the gamepad mapping,
// the NeGcon, the light gun, the mouse, PSX_HOLD_PADS and a whole test host frame ending in a
// guest poll.
#include <cstdlib>
#include <string>
#include <vector>

#include "host/game_window.h"
#include "host/run_modes.h"
#include "host/video_settings.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/local_mouse_sdl.h"
#include "input/mod_controller_source.h"
#include "input/pad_sampling.h"
#include "input/sio_internal.h"
#include "states/replay_session.h"
#include "virtual_pads.h"

namespace host_input_test {
namespace {

// The tests plug in a virtual gamepad or set mouse and focus values, run the sampling code, and
// read the result back from sio::pads or the sio getters. Button words are active low, so 0xFFFF
// means nothing pressed and each cleared bit is one held button. neighbours() supplies the answers
// of the code around the sampler and records the calls made to it. Settings, players and the
// claimed-button mask are globals, so the fixture resets them around each test. The last test
// joins the parts: test_host_frame() fills the port and poll_port1() reads it as a guest would.
constexpr int kButtonA = SDL_CONTROLLER_BUTTON_A;
constexpr int kButtonX = SDL_CONTROLLER_BUTTON_X;
constexpr int kButtonBack = SDL_CONTROLLER_BUTTON_BACK;
constexpr int kDpadUp = SDL_CONTROLLER_BUTTON_DPAD_UP;

// The input steps of the host frame, in their order.
int test_host_frame(int override_word = -1)
{
    mod_controller_source_begin_frame();
    psx_local_mouse_begin(sdl_window, local_mouse_live(override_word));
    // A false result ends the frame with 0 before anything is sampled, so the port keeps its
    // previous state.
    if (!drain_host_events())
        return 0;
    mouse_capture_sync();
    sample_pad_into_sio(override_word);
    // Held words are applied after sampling so that they replace what was sampled. They are
    // skipped while a replay owns port 1, or they would overwrite its input.
    if (!replay_session_owns_p1())
        env_pad_hold_apply();
    return 1;
}

// One pad exchange on port 1 through the serial port's registers.
std::vector<u8> poll_port1(std::initializer_list<u8> bytes)
{
    std::vector<u8> out;
    // This write opens the exchange and the write of 0 after the loop closes it. In between, time
    // must advance after each byte sent before its reply is read, and there is one reply per byte.
    sio_write(0x1F80104A, 0x1003);
    for (u8 b : bytes) {
        sio_write(0x1F801040, b);
        sio_advance(1600);
        out.push_back((u8)sio_read(0x1F801040));
    }
    sio_write(0x1F80104A, 0);
    return out;
}

class PadSampling : public VirtualPads {
protected:
    void SetUp() override
    {
        VirtualPads::SetUp();
        // These variables could come from the shell or an earlier test. They are removed before
        // the resets so that nothing read afterwards picks up an old value.
        for (const char *v : {"PSX_HOLD_PADS", "PSX_DEV_INPUT", "PSX_FAST_FORWARD_SPEED"})
            unsetenv(v);
        pad_sampling_reset();
        host_hotkeys_reset();
        host_keymap_load(nullptr);
        g_p1_claimed_buttons = 0;
    }
    void TearDown() override
    {
        pad_sampling_reset();
        g_p1_claimed_buttons = 0;
        // The window goes before the base class shuts down its part of SDL.
        close_window();
        for (const char *v : {"PSX_HOLD_PADS", "PSX_DEV_INPUT"})
            unsetenv(v);
        VirtualPads::TearDown();
    }

    void open_window(int w, int h)
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    }
    void close_window()
    {
        // Without a window there was no successful open_window(), and an extra quit would
        // unbalance SDL's count of subsystem users.
        if (!sdl_window)
            return;
        SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // A gamepad slot on port index with the pad plugged in and announced.
    VirtualPad *gamepad_slot(int index, u32 mode)
    {
        // The product number differs per port, which gives two pads different GUIDs, and the slot
        // is then tied to its pad by GUID. Device and mode are set before refresh(), which opens
        // the gamepad and announces the result to the port.
        VirtualPad *pad = plug("Pad Alpha", 0x1111, (u16)(0x0001 + index));
        set_gamepad_slot(index, pad->guid);
        g_players[index].pad_mode = mode;
        refresh();
        return pad;
    }
    static u16 buttons(int port) { return (u16)sio_get_pad_buttons_slot(port); }
    static std::vector<u8> sticks(int port)
    {
        // The order is left X, left Y, then the right stick; 0x80 is the centre.
        u8 s[4];
        sio_get_pad_sticks(port, s);
        return {s[0], s[1], s[2], s[3]};
    }
};

// ---- Order and override words ----

TEST_F(PadSampling, ReplayFirstThenTheMashWordThenTheOverride)
{
    neighbours().replay_owns_p1 = 1;
    sample_pad_into_sio(-1);
    EXPECT_EQ(neighbours().calls, (std::vector<std::string>{"replay"})); // nothing else asked

    // A fresh struct ends the replay's ownership as well as clearing the recorded calls.
    neighbours() = Neighbours{};
    neighbours().mash = 0xFFFE;
    sio_connect_pad(0);
    sample_pad_into_sio(-1);
    EXPECT_EQ(neighbours().calls, (std::vector<std::string>{"mash?", "local_mouse_reset"}));
    EXPECT_EQ(buttons(0), 0xFFFE);

    neighbours().calls.clear();
    sample_pad_into_sio(0xBFFF); // an override word: the self-check is not asked
    EXPECT_EQ(neighbours().calls, (std::vector<std::string>{"local_mouse_reset"}));
    EXPECT_EQ(buttons(0), 0xBFFF);
}

TEST_F(PadSampling, AnAnalogOverrideMovesTheLeftStickWithTheDpad)
{
    g_players[0].device = kPlayerDeviceKeyboard;
    g_players[0].pad_mode = kPadModeAnalog;
    struct Case {
        u16 word;
        std::vector<u8> sticks;
    };
    // The d-pad bits are 4 up, 5 right, 6 down and 7 left. 0xFFDF clears bit 5, so left X goes to
    // 0xFF; 0xFF6F clears 4 and 7, so both axes go to 0x00. 0xFF0F holds all four, and right and
    // down win over left and up.
    for (const Case &c : {Case{0xFFDF, {0xFF, 0x80, 0x80, 0x80}}, Case{0xFF6F, {0x00, 0x00, 0x80, 0x80}},
                          Case{0xFFBF, {0x80, 0xFF, 0x80, 0x80}}, Case{0xFF0F, {0xFF, 0xFF, 0x80, 0x80}}}) {
        apply_input_override_to_sio(c.word);
        EXPECT_EQ(sticks(0), c.sticks) << std::hex << c.word;
        EXPECT_EQ(sio::pads[0].pad_type_req, 1);
    }
    g_players[0].pad_mode = kPadModeDigital;
    // The port is made analog first, so the type request of 0 below can only come from the digital
    // override.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    apply_input_override_to_sio(0xFFDF);
    EXPECT_EQ(sticks(0), (std::vector<u8>{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sio::pads[0].pad_type_req, 0);
}

// ---- Gamepad mapping ----

TEST_F(PadSampling, DigitalModeLetsTheLeftStickPressTheDpad)
{
    VirtualPad *pad = gamepad_slot(0, kPadModeDigital);
    tilt(pad, 0, -32768);
    EXPECT_EQ(pad_buttons_for(&g_players[0], 1, false), 0xFF7F); // Left
    EXPECT_EQ(pad_buttons_for(&g_players[0], 1, true), 0xFFFF);
}

TEST_F(PadSampling, StickRowsMappedToTheDpadMakeTheStickDigital)
{
    VirtualPad *pad = gamepad_slot(0, kPadModeAnalog);
    for (auto [row, source] : {std::pair{"ls_up", "dpup"}, std::pair{"ls_down", "dpdown"},
                               std::pair{"ls_left", "dpleft"}, std::pair{"ls_right", "dpright"}})
        apply_sources_to_map(row, source);
    u8 out[4];
    // The stick stays fully down for the rest of the test. Y therefore reads 0x00 after Up is
    // pressed only because the d-pad alone drives it.
    tilt(pad, 1, 32767);
    pad_sticks_for(&g_players[0], 1, out, false);
    EXPECT_EQ(out[1], 0x80) << "the physical stick does nothing";
    press(pad, kDpadUp);
    pad_sticks_for(&g_players[0], 1, out, false);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[0], 0x80);
}

TEST_F(PadSampling, ButtonsClaimedByShortcutsAreIgnoredForPlayerOneOnly)
{
    VirtualPad *pad = gamepad_slot(0, kPadModeDigital);
    press(pad, kButtonBack);
    EXPECT_EQ(pad_buttons_for(&g_players[0], 1, false), 0xFFFE);
    // The mask is indexed by SDL button number, not by pad bit: Back is bit 4 here but clears bit
    // 0 of the pad word. Both later calls read the same gamepad, so only the player number makes
    // the difference.
    g_p1_claimed_buttons = 1u << kButtonBack;
    EXPECT_EQ(pad_buttons_for(&g_players[0], 1, false), 0xFFFF);
    EXPECT_EQ(pad_buttons_for(&g_players[0], 2, false), 0xFFFE);
}

// ---- NeGcon ----

TEST_F(PadSampling, NegconTriggersCrossAndTwist)
{
    VirtualPad *pad = gamepad_slot(0, kPadModeNegcon);
    ASSERT_EQ(sio_get_port_device(0), SIO_DEVICE_NEGCON);
    // This points into the live port state, so each sample shows up through it without fetching it
    // again.
    const u8 *d = sio::pads[0].negcon_data;
    // SDL spreads the virtual axis over the trigger's 0..32767; raw 2 reads as 16384.
    SDL_JoystickSetVirtualAxis(pad->joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 2);
    SDL_JoystickUpdate();
    ASSERT_EQ(psx_sdl_get_gamepad_axis(g_players[0].gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 16384);
    sample_pad_into_sio(-1);
    // 16384 * 255 + 16383 = 4194303, and divided by 32767 that is 128. Without the added half the
    // division would give 127.
    EXPECT_EQ(d[3], 0x80); // (16384 * 255 + 0x3FFF) / 0x7FFF
    tilt(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    sample_pad_into_sio(-1);
    EXPECT_EQ(d[3], 255);
    tilt(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    // With the trigger back at rest, the full value can only come from the button, which has no
    // steps between 0 and 255.
    press(pad, kButtonA);
    sample_pad_into_sio(-1);
    EXPECT_EQ(d[3], 0xFF);
    EXPECT_EQ(d[4], 0x00); // II: left trigger released, Square up
    tilt(pad, 0, 20000);
    sample_pad_into_sio(-1);
    EXPECT_EQ(d[2], psx_stick_axis_to_byte(20000, player_stick_threshold(&g_players[0]), controller_anti_deadzone));
    // The line above uses the same helper as the expected value, so this check makes sure that the
    // twist really leaves the centre.
    EXPECT_GT(d[2], 0x80);
}

// ---- Light gun ----

struct GunCase {
    // Window size and mouse position go in, in window pixels; x and y are the position expected in
    // the gun's data.
    int window_w, window_h;
    float mouse_x, mouse_y;
    u16 x, y;
};

class LightGun : public PadSampling, public ::testing::WithParamInterface<GunCase> {};

TEST_P(LightGun, MousePositionAimsThroughThePicture)
{
    const GunCase &c = GetParam();
    open_window(c.window_w, c.window_h);
    g_players[0].device = kPlayerDeviceGuncon;
    // The profile is applied after the device is chosen, so that the port becomes a light gun
    // before the first sample.
    assert_sio_pad_profile(0, false);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    neighbours().crtc = {600, 3160, 16, 256};
    neighbours().mouse_x = c.mouse_x;
    neighbours().mouse_y = c.mouse_y;
    sample_pad_into_sio(-1);
    const u8 *d = sio::pads[0].guncon_data;
    EXPECT_EQ(d[2] | d[3] << 8, c.x);
    EXPECT_EQ(d[4] | d[5] << 8, c.y);
}

// 640x480 at 4:3: u = v = 0.5 gives ((3160 - 600) / 2 + 600) * 8 / 53.693175 = 280.1 -> 280 - 11,
// and 16 + 240 / 2. A 16:9 window has bars of 106 pixels on each side.
INSTANTIATE_TEST_SUITE_P(Positions, LightGun,
                         ::testing::Values(GunCase{640, 480, 320, 240, 269, 136}, GunCase{640, 480, 0, 0, 78, 16},
                                           GunCase{853, 480, 40, 240, 1, 10}, GunCase{853, 480, 426.5f, 240, 269, 136}));

TEST_F(PadSampling, NoLightKeepsTheLightGunOffScreen)
{
    open_window(640, 480);
    g_players[0].device = kPlayerDeviceGuncon;
    assert_sio_pad_profile(0, false);
    neighbours().mouse_x = 320;
    neighbours().mouse_y = 240;
    ASSERT_EQ(psx_keybinds_guncon_get(3, 0), PSX_KEYBINDS_MOUSE1 + 3); // no_light: Mouse4
    // X1 is SDL's fourth mouse button, so it matches the binding checked above. The mouse stays
    // over the picture throughout, so only the button can take the gun off screen.
    neighbours().mouse_buttons = SDL_BUTTON_X1MASK;
    sample_pad_into_sio(-1);
    const u8 *d = sio::pads[0].guncon_data;
    EXPECT_EQ(d[2] | d[3] << 8, 1);
    EXPECT_EQ(d[4] | d[5] << 8, 10);
    neighbours().mouse_buttons = 0;
    sample_pad_into_sio(-1);
    // Releasing the button brings the aim back, which proves the position was valid all along.
    ASSERT_EQ(d[2] | d[3] << 8, 269);
    neighbours().focused = false;
    sample_pad_into_sio(-1);
    EXPECT_EQ(d[2] | d[3] << 8, 1) << "without focus the gun is off screen";
}

// ---- Mouse ----

TEST_F(PadSampling, MouseMotionCarriesItsFractions)
{
    open_window(640, 480);
    g_players[0].device = kPlayerDeviceMouse;
    assert_sio_pad_profile(0, false);
    g_mouse_sensitivity = 0.4;
    g_mouse_capture_wanted = 1;
    neighbours().mouse_dx = 1; // SDL2 reports whole counts
    std::vector<int> sent;
    // Each frame adds 1 * 0.4: the sums 0.4 and 0.8 send 0, then 1.2 sends 1 and leaves 0.2. The
    // port's motion is zeroed each time so that every reading belongs to one frame.
    for (int frame = 0; frame < 3; ++frame) {
        sio::pads[0].mouse_motion[0] = 0;
        sample_pad_into_sio(-1);
        sent.push_back(sio::pads[0].mouse_motion[0]);
    }
    EXPECT_EQ(sent, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(neighbours().relative_mode, 1);

    sample_pad_into_sio(-1); // 0.2 + 0.4 carried
    neighbours().focused = false;
    // A leftover motion is planted to show that losing focus clears the port, along with the
    // stored fraction of 0.6, rather than just adding nothing.
    sio::pads[0].mouse_motion[0] = 5;
    sample_pad_into_sio(-1);
    EXPECT_EQ(neighbours().relative_mode, 0);
    EXPECT_EQ(sio::pads[0].mouse_motion[0], 0) << "uncaptured motion is dropped";
    EXPECT_EQ(g_mouse_frac[0], 0.0);
}

// ---- PSX_HOLD_PADS ----

TEST_F(PadSampling, HoldPadsHoldsWordsOnThePorts)
{
    sio_connect_pad(0);
    setenv("PSX_HOLD_PADS", "fffe", 1);
    testing::internal::CaptureStdout();
    // The second call must print nothing: the port count is announced once, though the words can
    // be applied every frame. One word leaves port 2 unconnected.
    env_pad_hold_apply();
    env_pad_hold_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: PSX_HOLD_PADS 1 port(s)\n");
    EXPECT_EQ(buttons(0), 0xFFFE);
    EXPECT_EQ(sio_get_pad_connected(1), 0);

    // The reset makes the next call take the new value and announce it again. The second word then
    // connects port 2, which nothing here had plugged in.
    pad_sampling_reset();
    setenv("PSX_HOLD_PADS", "fffe,bfff", 1);
    testing::internal::CaptureStdout();
    env_pad_hold_apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: PSX_HOLD_PADS 2 port(s)\n");
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(buttons(1), 0xBFFF);
}

// ---- Capture ----

TEST_F(PadSampling, CaptureForNetplayRefusesPointerDevicesAndReadsTheMode)
{
    PsxNetPad pad{};
    EXPECT_EQ(capture_pad_slot_exclusive(0, &pad), 0);
    g_players[0].device = kPlayerDeviceMouse;
    EXPECT_EQ(capture_pad_slot_exclusive(0, &pad), 0);
    EXPECT_EQ(capture_pad_slot_view(0, &pad, false, false), 0);

    VirtualPad *vp = gamepad_slot(0, kPadModeAnalog);
    press(vp, kButtonX);
    tilt(vp, 2, 32767);
    ASSERT_EQ(capture_pad_slot_exclusive(0, &pad), 1);
    EXPECT_EQ(pad.type, PSX_PAD_TYPE_DUALSHOCK);
    EXPECT_EQ(pad.buttons, 0x7FFF);
    EXPECT_EQ(pad.sticks[2], 0xFF);
    EXPECT_EQ(pad.valid, 1);
    // The mode is read at capture time, so no refresh is needed. The right stick is still tilted,
    // but a digital pad reports it centred.
    g_players[0].pad_mode = kPadModeDigital;
    ASSERT_EQ(capture_pad_slot_exclusive(0, &pad), 1);
    EXPECT_EQ(pad.type, PSX_PAD_TYPE_DIGITAL);
    EXPECT_EQ(pad.sticks[2], 0x80);
}

TEST_F(PadSampling, CaptureViewIsNeutralWhileTheHostUiHasInput)
{
    VirtualPad *vp = gamepad_slot(0, kPadModeAnalog);
    press(vp, kButtonA);
    PsxNetPad pad{};
    // A neutral pad still returns 1: the slot counts as captured, with nothing pressed, although A
    // is held throughout.
    ASSERT_EQ(capture_pad_slot_view(0, &pad, true, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    neighbours().ui_capture = 1;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    neighbours().ui_capture = 0;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xBFFF);
}

// ---- The local mouse gate ----

TEST_F(PadSampling, LocalMouseIsLiveOnlyWithNothingElseInTheWay)
{
    EXPECT_TRUE(local_mouse_live(-1));
    // 0xFFFF presses nothing but is still an override word; only -1 means there is none.
    EXPECT_FALSE(local_mouse_live(0xFFFF));
    neighbours().savestate_menu = 1;
    EXPECT_FALSE(local_mouse_live(-1));
    neighbours().savestate_menu = 0;
    neighbours().netplay = 1;
    EXPECT_FALSE(local_mouse_live(-1));
}

// ---- End to end ----

TEST_F(PadSampling, AHeldCrossReachesTheGuestsPollAfterOneHostFrame)
{
    VirtualPad *pad = gamepad_slot(0, kPadModeAnalog);
    ASSERT_TRUE(live_pad_mode(0));
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80); // live mode starts digital
    press(pad, kButtonA);
    ASSERT_EQ(test_host_frame(), 1);
    // The reply is a filler byte, 0x41 for a digital pad, 0x5A, then the button word low byte
    // first: 0xFF, 0xBF is 0xBFFF, with bit 14 (Cross) held.
    EXPECT_EQ(poll_port1({0x01, 0x42, 0x00, 0x00, 0x00}), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
}

} // namespace
} // namespace host_input_test
