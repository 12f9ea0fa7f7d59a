// The pads' motors on the host: rumble requests as the facade receives them (SDL2 hands a virtual
// gamepad's callback only changed requests, so the wrap of the facade is where the keep-alive
// shows), the mods' rumble window, and JogCon force feedback through a fake wheel backend.
#include <cstdlib>
#include <string>
#include <vector>

#include "input/controller_rumble.h"
#include "input/sio_internal.h"
#include "virtual_pads.h"

namespace host_input_test {
namespace {

// A test writes motor bytes into sio::pads[0] and calls frame(), which runs one
// update_controller_rumble() and returns what it printed. Requests for the gamepad land in
// neighbours().rumble_calls as low frequency, high frequency and duration, and pass on through SDL
// to the virtual pad's own list. Wheel effects land as text in neighbours().ffb. The rumble code
// keeps state between frames, such as the last request and whether tracing is on, so
// controller_rumble_reset() must follow each change of PSX_RUMBLE_TRACE.
constexpr u16 kFull = 0xFFFF;

class Rumble : public VirtualPads {
protected:
    void SetUp() override
    {
        VirtualPads::SetUp();
        unsetenv("PSX_RUMBLE_TRACE");
        controller_rumble_reset();
    }
    void TearDown() override
    {
        // Force feedback is switched off while the player's gamepad is still open; the base class
        // closes the players afterwards.
        psx_jogcon_ffb_set_player_enabled(0);
        g_jogcon_ffb_invert = 0;
        unsetenv("PSX_RUMBLE_TRACE");
        controller_rumble_reset();
        VirtualPads::TearDown();
    }

    // Player 1 on a gamepad; the facade's record starts empty.
    VirtualPad *open_gamepad(const char *name = "Pad Alpha")
    {
        VirtualPad *pad = plug(name, 0x1111, 0x0001);
        set_gamepad_slot(0, "auto");
        refresh();
        EXPECT_NE(g_players[0].gamepad, nullptr);
        neighbours().rumble_calls.clear();
        return pad;
    }

    // The bytes are set directly in the port state, as if the guest had already sent them.
    static void motors(u8 small, u8 large)
    {
        sio::pads[0].pad_rumble_small = small;
        sio::pads[0].pad_rumble_large = large;
    }

    static std::string frame()
    {
        testing::internal::CaptureStderr();
        update_controller_rumble();
        return testing::internal::GetCapturedStderr();
    }

    static std::vector<RumbleCall> &sent() { return neighbours().rumble_calls; }
};

TEST_F(Rumble, ARunningLargeMotorIsKeptAliveEveryFrameAndStoppedOnce)
{
    VirtualPad *pad = open_gamepad();
    motors(0, 0x80);
    for (int i = 0; i < 3; ++i) frame();
    // The large motor's byte is scaled by 257 to fill 16 bits: 0x80 becomes 0x8080. A request
    // lasts 100 ms, so a motor stops by itself unless later frames renew it.
    const RumbleCall large{0x8080, 0, 100};
    EXPECT_EQ(sent(), (std::vector<RumbleCall>{large, large, large}));
    EXPECT_EQ(pad->rumbles, (std::vector<std::pair<u16, u16>>{{0x8080, 0}})) << "SDL passes changes on only";

    sent().clear();
    motors(0, 0);
    frame();
    frame();
    EXPECT_EQ(sent(), (std::vector<RumbleCall>{{0, 0, 0}})) << "one stop, then nothing while the motors rest";
}

TEST_F(Rumble, TheFirstStateAfterOpeningIsSentEvenAtRest)
{
    // No motor was ever set, yet one stop goes out, because the state of a newly opened gamepad is
    // not known. The second frame adds nothing.
    open_gamepad();
    frame();
    frame();
    EXPECT_EQ(sent(), (std::vector<RumbleCall>{{0, 0, 0}}));
}

TEST_F(Rumble, TheSmallMotorRunsTheHighFrequencyAtFullStrength)
{
    struct Case {
        u8 small, large;
        RumbleCall expected;
    };
    // Any non-zero small byte gives full strength, 1 as much as 0xFF, while the large byte keeps
    // its level: 1 * 257 = 257.
    const Case cases[] = {
        {1, 0, {0, kFull, 100}},
        {0xFF, 0xFF, {kFull, kFull, 100}},
        {0, 1, {257, 0, 100}},
    };
    open_gamepad();
    for (const Case &c : cases) {
        sent().clear();
        motors(c.small, c.large);
        frame();
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0], c.expected) << int(c.small) << "/" << int(c.large);
    }
}

TEST_F(Rumble, AModRumbleHoldsForEightFramesAfterTheCallAndLapses)
{
    open_gamepad();
    // This uses up the initial stop, so that the count below holds only what the mod causes.
    frame(); // the first state, at rest
    sent().clear();
    // A mod calls from this frame's hooks, after the motors were served.
    g_mod_rumble[0] = PsxModRumble{1, 0x40, 1, g_rumble_vblank};
    for (int i = 0; i < 10; ++i) frame();
    // The stamp is the current g_rumble_vblank. Of the ten frames, eight carry the rumble, the
    // ninth stops it and the tenth is silent.
    ASSERT_EQ(sent().size(), 9u) << "8 frames of rumble, then one stop";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sent()[i], (RumbleCall{0x4040, kFull, 100})) << i;
    EXPECT_EQ(sent()[8], (RumbleCall{0, 0, 0}));
}

TEST_F(Rumble, AModFloorOnlyRaisesTheGuestsLargeMotor)
{
    open_gamepad();
    motors(0, 0x90);
    // The larger value wins and the two are not added: 0x40 against the guest's 0x90 leaves 0x90,
    // sent as 0x9090.
    g_mod_rumble[0] = PsxModRumble{0, 0x40, 1, g_rumble_vblank};
    frame();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (RumbleCall{0x9090, 0, 100}));
}

TEST_F(Rumble, ARefusedRumbleIsReportedOncePerOpenedGamepad)
{
    VirtualPad *pad = open_gamepad();
    pad->fail_rumble = true;
    motors(0, 0x80);
    const std::string first = frame();
    EXPECT_EQ(first, "quillfern runtime: controller for slot 1 rejected rumble: motor jammed\n");
    EXPECT_EQ(frame(), "") << "retried silently";
    motors(0, 0x81);
    EXPECT_EQ(frame(), "");
    // All three frames sent a request, so a refusal silences the message but not the retries, even
    // when the strength changes.
    EXPECT_EQ(sent().size(), 3u);

    // The message is held back per opened gamepad, so closing and reopening the same pad lets it
    // appear again.
    close_player(&g_players[0]);
    refresh();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(frame(), "quillfern runtime: controller for slot 1 rejected rumble: motor jammed\n")
        << "a reopened gamepad reports again";
}

TEST_F(Rumble, TheTracePrintsChangesOnly)
{
    setenv("PSX_RUMBLE_TRACE", "1", 1);
    controller_rumble_reset();
    open_gamepad();
    motors(0, 0x80);
    // The first traced frame prints both slots, since neither has been printed before; slot 2 has
    // no gamepad. Values are decimal, so 0x80 shows as 128.
    EXPECT_EQ(frame(), "quillfern rumble: slot=1 small=0 large=128\nquillfern rumble: slot=2 small=0 large=0 host=none\n");
    EXPECT_EQ(frame(), "");
    motors(3, 0x80);
    EXPECT_EQ(frame(), "quillfern rumble: slot=1 small=3 large=128\n");
}

TEST_F(Rumble, TheTraceIsOffForEmptyOrZeroValues)
{
    // The first character decides: "0yes" is off although more text follows the zero.
    for (const char *value : {"", "0", "0yes"}) {
        setenv("PSX_RUMBLE_TRACE", value, 1);
        controller_rumble_reset();
        EXPECT_EQ(controller_rumble_traced(), 0) << '"' << value << '"';
    }
    setenv("PSX_RUMBLE_TRACE", "yes", 1);
    controller_rumble_reset();
    EXPECT_EQ(controller_rumble_traced(), 1);
}

// ---- JogCon force feedback ----

class JogconFfb : public Rumble {
protected:
    void SetUp() override
    {
        Rumble::SetUp();
        open_gamepad("Racing Wheel");
        // Type 2 makes the port a JogCon. It is set after open_gamepad(), whose refresh sets up
        // the port for the slot's device.
        sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
        neighbours().wheel_constant = neighbours().wheel_spring = true;
        // The message for switching the setting on is swallowed here, so that tests see only their
        // own output.
        testing::internal::CaptureStderr();
        psx_jogcon_ffb_set_player_enabled(1);
        testing::internal::GetCapturedStderr();
    }

    static void jogcon(u8 command, u8 strength)
    {
        sio::pads[0].pad_jogcon_motor_command = command;
        sio::pads[0].pad_jogcon_motor_strength = strength;
    }

    static std::vector<std::string> &ffb() { return neighbours().ffb; }
};

TEST_F(JogconFfb, CommandTwoAtFullStrengthPushesLeftAndInvertFlipsIt)
{
    jogcon(2, 15);
    EXPECT_EQ(frame(),
              "quillfern runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring yes)\n");
    EXPECT_EQ(ffb(), (std::vector<std::string>{"play -32767 0 120"}));
    // The flag takes effect on the next frame with the same command, and the wheel is not opened
    // again.
    g_jogcon_ffb_invert = 1;
    frame();
    EXPECT_EQ(ffb().back(), "play 32767 0 120");
    EXPECT_EQ(neighbours().haptic_opens, 1) << "the wheel is opened once per gamepad";
}

TEST_F(JogconFfb, LevelsUseIntegerStrengthSteps)
{
    // The product is formed before the division: 7 * 32767 / 15 = 15291, while dividing first
    // would give 15288. 0xF8 counts as strength 8, so 262136 / 15 = 17475, and 0x21 counts as
    // command 1. Commands 3 and 9 both drive the spring.
    struct Case {
        u8 command, strength;
        const char *expected;
    };
    // (strength x 32767) / 15 in whole numbers; only the low nibbles count.
    const Case cases[] = {
        {1, 1, "play 2184 0 120"},   {0x21, 7, "play 15291 0 120"}, {2, 0xF8, "play -17475 0 120"},
        {3, 15, "play 0 32767 120"}, {9, 14, "play 0 30582 120"},
    };
    for (const Case &c : cases) {
        ffb().clear();
        jogcon(c.command, c.strength);
        frame();
        EXPECT_EQ(ffb(), (std::vector<std::string>{c.expected})) << int(c.command) << "/" << int(c.strength);
    }
}

TEST_F(JogconFfb, StrengthOrCommandZeroStopsARunningEffectOnce)
{
    jogcon(3, 10);
    frame();
    jogcon(3, 0);
    frame();
    frame();
    jogcon(0, 10);
    frame();
    // Three frames ask for rest, two by strength 0 and one by command 0, but only the first sends
    // a stop. 10 * 32767 / 15 is cut to 21844.
    EXPECT_EQ(ffb(), (std::vector<std::string>{"play 0 21844 120", "stop"}));
}

TEST_F(JogconFfb, TurningTheSettingOffStopsTheWheelAtOnce)
{
    jogcon(1, 15);
    frame();
    testing::internal::CaptureStderr();
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    // The stop comes from the setter itself; no frame() has run since the effect began.
    EXPECT_EQ(ffb(), (std::vector<std::string>{"play 32767 0 120", "stop"})) << "before the next frame";
    EXPECT_EQ(g_players[0].ffb_running, 0u);
    EXPECT_EQ(g_players[0].ffb_last.constant, 0);
    frame();
    EXPECT_EQ(ffb().size(), 2u) << "nothing plays while the setting is off";

    testing::internal::CaptureStderr();
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no change, no message";
}

TEST_F(JogconFfb, AWheelWithoutEffectsStaysSilentAndIsNotTriedAgain)
{
    // The gamepad from SetUp() is closed so that it is opened anew without effects. The wheel
    // itself is opened only when a frame first needs it, so the count of 1 below is this one
    // failed try.
    close_player(&g_players[0]);
    neighbours().wheel_constant = neighbours().wheel_spring = false;
    refresh();
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    jogcon(1, 15);
    EXPECT_EQ(frame(), "");
    frame();
    EXPECT_EQ(neighbours().haptic_opens, 1);
}

TEST_F(JogconFfb, TheTraceNamesTheRawBytesAndTheHost)
{
    setenv("PSX_RUMBLE_TRACE", "1", 1);
    controller_rumble_reset();
    jogcon(0x12, 0x3F);
    const std::string out = frame();
    // The trace shows the bytes unmasked, 0x12 as 18 and 0x3F as 63, while the effect uses their
    // low nibbles 2 and 15. A search is used because the same frame also prints the rumble lines.
    EXPECT_NE(out.find("quillfern ffb: slot=1 jogcon cmd=18 strength=63 constant=-32767 spring=0 host=wheel\n"),
              std::string::npos)
        << out;
}

TEST_F(JogconFfb, APadThatIsNoJogConPlaysNothing)
{
    // Only the pad type differs from the other tests, so this alone keeps the wheel from being
    // opened.
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    jogcon(1, 15);
    frame();
    EXPECT_TRUE(ffb().empty());
    EXPECT_EQ(neighbours().haptic_opens, 0);
}

} // namespace
} // namespace host_input_test
