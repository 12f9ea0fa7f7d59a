// The controller policy: live pad mode and its toggle, what a port is announced as, mod policies,
// the save-state input guard, and gamepad sources seen through the mapping.
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/host_input_state.h"
#include "input/psx_net_pad.h"
#include "states/savestate.h"
#include "tests/support/scratch_dir.h"
#include "virtual_pads.h"

namespace host_input_test {
namespace {

using ControllerPolicy = VirtualPads;

// Queries are stored by value, so a test can still read the fields after the policy call has
// returned. Installing a policy does not empty this list, so a test that looks at a fixed index
// clears it first.
std::vector<PsxControllerPolicyQuery> g_queries;
// The mode the recording policy returns, whatever it is asked. Tests change it to steer the
// result, including to values that are not modes.
u32 g_policy_answer = 1;

// Stands in for a mod's callback: it records the question and gives the prepared answer, so one
// call shows both what the resolver asked and what it did with the reply.
u32 recording_policy(const PsxControllerPolicyQuery *query)
{
    g_queries.push_back(*query);
    return g_policy_answer;
}

// Puts the recording policy on one player, by zero-based index, and sets the answer back to 1. A
// test that wants another answer must therefore set g_policy_answer after this call, not before.
void install_policy(int index, u32 initial_mode, u8 capable)
{
    g_mod_controller_policy[index] = PsxModControllerPolicy{recording_policy, initial_mode, capable};
    g_policy_answer = 1;
}

// Each row is applied alone to a state just shown to be live, so the change from true to false can
// only come from that row. A new condition that blocks live mode needs a row here.
TEST_F(ControllerPolicy, LivePadModeAndEachReasonAgainstIt)
{
    struct Reason {
        const char *what;
        std::function<void()> apply;
    };
    // The rows reach three kinds of state: the program's own globals, the player's slot, and the
    // faked surroundings behind neighbours(). The loop has to restore all three before the next
    // row.
    const Reason reasons[] = {
        {"mode locked by the game", [] { g_controller_mode_locked = 1; }},
        {"wheel", [] { g_players[0].is_wheel = 1; }},
        {"NeGcon", [] { g_players[0].pad_mode = kPadModeNegcon; }},
        {"mouse", [] { g_players[0].device = kPlayerDeviceMouse; }},
        {"light gun", [] { g_players[0].device = kPlayerDeviceGuncon; }},
        {"mod policy", [] { install_policy(0, 1, 0); }},
        {"mod mode override", [] { g_mod_controller_mode_override[0] = 1; }},
        {"mod controller source", [] { neighbours().source_present[0] = 1; }},
        {"mod pad transform", [] { neighbours().transform_type[0] = 0; }},
        {"multitap", [] { neighbours().on_multitap = 1; }},
        {"netplay", [] { neighbours().netplay = 1; }},
        {"replay state 3", [] { neighbours().replay_state = 3; }},
        {"replay state 4", [] { neighbours().replay_state = 4; }},
        {"self-check locks input", [] { neighbours().selfcheck_locked = 1; }},
        {"route or replay drives the pads", [] { g_controller_route_input = 1; }},
        {"route recording", [] { neighbours().route_recording = 1; }},
    };
    for (const Reason &reason : reasons) {
        reset_neighbours();
        controller_policy_reset();
        // The slot is replaced before its device word is set, since a wheel flag, mouse or light
        // gun from an earlier row would otherwise remain and fail the check for live mode.
        g_players[0] = PlayerInput{};
        set_gamepad_slot(0, "keyboard");
        g_players[0].pad_mode = kPadModeAnalog;
        g_players[0].instance = -1;
        // The lock and the route flag are plain globals that rows set directly, so they are
        // cleared by hand beside the reset calls.
        g_controller_mode_locked = 0;
        g_controller_route_input = 0;
        EXPECT_TRUE(live_pad_mode(0)) << reason.what;
        reason.apply();
        EXPECT_FALSE(live_pad_mode(0)) << reason.what;
    }
    g_controller_mode_locked = 0;
    g_controller_route_input = 0;
    host_players_reset();
    reset_neighbours();

    // Another replay state, a digital or gamepad slot and a mod on the other player leave it live.
    set_gamepad_slot(0, "auto");
    g_players[0].pad_mode = kPadModeDigital;
    neighbours().replay_state = 2;
    // Index 1 is the second player. Its policy must not take live mode from index 0, which shows
    // that policies are looked up per player.
    install_policy(1, 2, 1);
    EXPECT_TRUE(live_pad_mode(0));
    EXPECT_FALSE(live_pad_mode(2));
}

// A mouse or light-gun word decides the kind even when the pad mode says NeGcon, while keyboard
// and gamepad slots become a NeGcon only through the pad mode. The word "none" still announces an
// ordinary pad, but a disconnected one.
TEST_F(ControllerPolicy, AnnouncedDeviceKinds)
{
    struct Case {
        const char *word;
        u32 pad_mode;
        int kind;
    };
    const Case cases[] = {
        {"keyboard", kPadModeAnalog, SIO_DEVICE_PAD},  {"auto", kPadModeDigital, SIO_DEVICE_PAD},
        {"keyboard", kPadModeNegcon, SIO_DEVICE_NEGCON}, {"auto", kPadModeNegcon, SIO_DEVICE_NEGCON},
        {"mouse", kPadModeNegcon, SIO_DEVICE_MOUSE},   {"guncon", kPadModeAnalog, SIO_DEVICE_GUNCON},
        {"none", kPadModeNegcon, SIO_DEVICE_PAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.word) + " mode " + std::to_string(c.pad_mode));
        // 99 is none of the expected kinds, so a profile call that left the port's device alone
        // would fail instead of passing on the value from the previous case.
        sio_set_port_device(0, 99);
        set_gamepad_slot(0, c.word);
        g_players[0].pad_mode = c.pad_mode;
        assert_sio_pad_profile(0, false);
        EXPECT_EQ(sio_get_port_device(0), c.kind);
        EXPECT_EQ(sio_get_pad_connected(0), std::string(c.word) == "none" ? 0 : 1);
    }
    set_gamepad_slot(0, "none");
    // With the second argument true the port reads as connected even though the slot is still
    // "none"; the last row above gave 0 for the same slot with false.
    assert_sio_pad_profile(0, true);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
}

// In the expected column 1 is analog, 2 digital and 3 NeGcon. A live slot announces 2 with
// configuration allowed even if its pad mode is analog, whereas the same slot, once locked,
// announces 1. A policy's initial mode and capability win over the slot: mode 1 with capability 0
// on a digital slot gives 1 and 0.
TEST_F(ControllerPolicy, AnnouncedModeAndConfigurationCapability)
{
    struct Case {
        const char *what;
        u32 pad_mode;
        bool locked;      // not live
        int policy;       // 0 none, else the initial mode
        u8 policy_capable;
        bool wheel;
        bool digital_multitap;
        int mode;
        int capable;
    };
    const Case cases[] = {
        {"live analog", kPadModeAnalog, false, 0, 0, false, false, 2, 1},
        {"live digital", kPadModeDigital, false, 0, 0, false, false, 2, 1},
        {"fixed analog", kPadModeAnalog, true, 0, 0, false, false, 1, 1},
        {"fixed digital", kPadModeDigital, true, 0, 0, false, false, 2, 0},
        {"fixed digital wheel", kPadModeDigital, true, 0, 0, true, false, 2, 1},
        {"fixed NeGcon", kPadModeNegcon, true, 0, 0, false, false, 3, 1},
        {"policy digital, capable", kPadModeAnalog, false, 2, 1, false, false, 2, 1},
        {"policy analog, not capable", kPadModeDigital, false, 1, 0, false, false, 1, 0},
        {"analog on a digital multitap", kPadModeAnalog, true, 0, 0, false, true, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller_policy_reset();
        reset_neighbours();
        set_gamepad_slot(0, "keyboard");
        g_players[0].pad_mode = c.pad_mode;
        g_players[0].is_wheel = c.wheel;
        g_controller_mode_locked = c.locked;
        neighbours().on_multitap = c.digital_multitap;
        // Installed after controller_policy_reset, so that the reset cannot remove it, and before
        // the profile call that has to read it.
        if (c.policy) install_policy(0, static_cast<u32>(c.policy), c.policy_capable);
        // 7 is neither expected capability, so the check passes only if the profile call writes
        // the value itself.
        sio_set_pad_config_capable(0, 7);
        EXPECT_EQ(assert_sio_pad_profile(0, false), c.mode);
        EXPECT_EQ(sio_get_pad_config_capable(0), c.capable);
    }
    // An analog multitap keeps the slot's own mode.
    controller_policy_reset();
    // The last row announced 2 and 0 for a fixed analog pad behind a digital multitap. Here the
    // slot and the multitap are the same and only the multitap's analog setting differs, which
    // turns the answer into 1.
    g_players[0].is_wheel = 0;
    g_players[0].pad_mode = kPadModeAnalog;
    neighbours().on_multitap = 1;
    sio_set_multitap_analog(1);
    EXPECT_EQ(assert_sio_pad_profile(0, false), 1);
    sio_set_multitap_analog(0);
    g_controller_mode_locked = 0;
}

// The sample is a connected DualShock with nothing pressed and centred sticks. Configuration
// capability is lost only for multitap 1 with analog 0; an analog multitap, or none, leaves it at
// 1.
TEST_F(ControllerPolicy, ASampleAppliedBehindAMultitapWithoutAnalogTakesConfigurationMode)
{
    const PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, PSX_PAD_TYPE_DUALSHOCK, 1};
    struct Case {
        int multitap;
        int multitap_analog;
        int capable;
    };
    for (const Case c : {Case{1, 0, 0}, Case{1, 1, 1}, Case{0, 0, 1}}) {
        reset_neighbours();
        neighbours().on_multitap = c.multitap;
        sio_set_multitap_analog(c.multitap_analog);
        // Starts from 1 so that a 0 afterwards must have been written by applying the sample.
        sio_set_pad_config_capable(0, 1);
        psx_pad_apply_to_sio(0, &pad);
        EXPECT_EQ(sio_get_pad_config_capable(0), c.capable) << "multitap " << c.multitap << " analog " << c.multitap_analog;
    }
    // The multitap's analog setting belongs to the serial port and not to the slot, so it is put
    // back for whatever runs next.
    sio_set_multitap_analog(0);
}

// The message depends on the mode the port reports at that moment: a digital pad gets a request
// for analog, an analog pad a request for digital. The whole message list is compared, so it is
// emptied before each further toggle.
TEST_F(ControllerPolicy, ToggleAsksTheSerialPortAndSaysSo)
{
    set_gamepad_slot(0, "keyboard");
    refresh();
    ASSERT_TRUE(live_pad_mode(0));
    toggle_live_pad_mode(0);
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{{"Analog mode requested", 1500}}));

    // The test puts the port into analog mode itself, so the second toggle does not depend on the
    // first request having been carried out.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    neighbours().osd.clear();
    toggle_live_pad_mode(0);
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{{"Digital mode requested", 1500}}));

    sio_set_pad_config_capable(0, 0); // the port refuses
    neighbours().osd.clear();
    toggle_live_pad_mode(0);
    EXPECT_EQ(neighbours().osd, (std::vector<OsdMessage>{{"Controller mode is locked by the game", 1500}}));
}

// Unlike a refusal by the port, which shows a message, these cases must be silent: no message and
// the pad still digital. Being live is not enough for a toggle, because menus, rewind, a
// disconnected pad and the input guard block it as well.
TEST_F(ControllerPolicy, ToggleIsIgnoredWhileSomethingElseHasTheInput)
{
    struct Reason {
        const char *what;
        std::function<void()> apply;
    };
    const Reason reasons[] = {
        {"not live", [] { g_controller_mode_locked = 1; }},
        {"replay session active", [] { neighbours().replay_state = 1; }},
        {"pad not connected", [] { sio_set_pad_connected(0, 0); }},
        {"save-state menu", [] { neighbours().savestate_menu = 1; }},
        {"rewind", [] { neighbours().rewind_open = 1; }},
        {"runtime menu", [] { neighbours().runtime_menu = 1; }},
        {"input guard", [] { g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = psx_sdl_get_ticks() + 600000; }},
    };
    set_gamepad_slot(0, "keyboard");
    for (const Reason &reason : reasons) {
        reset_neighbours();
        // The slot is refreshed before the reason is applied, so the refresh cannot undo a state
        // such as the disconnected pad.
        refresh();
        reason.apply();
        toggle_live_pad_mode(0);
        EXPECT_TRUE(neighbours().osd.empty()) << reason.what;
        EXPECT_EQ(sio_get_pad_analog(0), 0) << reason.what;
        // These values lie outside the faked surroundings, so each is restored by hand; a guard
        // left 600000 ticks ahead would silence the rows after it and hide what they test.
        g_controller_mode_locked = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        sio_set_pad_connected(0, 1);
    }
}

// The guard has two deadlines. Before the inner one it holds unconditionally; between the two it
// holds only while the menu reports its keys held; after the outer one it ends.
TEST_F(ControllerPolicy, SaveStateInputGuard)
{
    const u64 now = psx_sdl_get_ticks();
    g_savestate_input_guard_min_until = now + 600000;
    g_savestate_input_guard_max_until = now + 600000;
    EXPECT_TRUE(savestate_input_guard_holds());

    g_savestate_input_guard_min_until = 0;
    EXPECT_FALSE(savestate_input_guard_holds());
    neighbours().savestate_guard = 1; // the menu's keys are still held
    EXPECT_TRUE(savestate_input_guard_holds());

    // The inner deadline is still 600000 ticks ahead and the keys are still held, yet the guard
    // ends, so the outer deadline wins over both. The test for zero keeps the unsigned subtraction
    // from wrapping.
    g_savestate_input_guard_max_until = now > 0 ? now - 1 : 0; // the outer deadline has passed
    g_savestate_input_guard_min_until = now + 600000;
    EXPECT_FALSE(savestate_input_guard_holds());
    // Asking has a side effect: once the outer deadline has passed, the query itself clears both
    // values.
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
}

// Two different non-zero buttons give the same default, 1008; only the zero case here gives 1001.
TEST_F(ControllerPolicy, TitlePadDefault)
{
    g_title_direct_button = 3;
    EXPECT_EQ(title_pad_default(), 1008u);
    g_title_direct_button = 35;
    EXPECT_EQ(title_pad_default(), 1008u);
    g_title_direct_button = 0;
    EXPECT_EQ(title_pad_default(), 1001u);
}

TEST_F(ControllerPolicy, PolicyAnswersAndTheQueryItIsAsked)
{
    const u8 sticks[4] = {0x10, 0x20, 0x30, 0x40};
    const PadSources own{true, false, false};
    // Without a policy the current mode, the third argument, comes back unchanged.
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 2, own, &g_players[0], 0xFFF0, sticks), 2u); // no policy

    install_policy(1, 1, 0);
    g_queries.clear();
    // Set after install_policy, which puts the answer back to 1. The answer 2 differs from both
    // the initial mode 1 and the passed mode 7, so the result can only be the policy's.
    g_policy_answer = 2;
    EXPECT_EQ(controller_policy_resolve_mode(1, 2, 7, own, &g_players[1], 0xBFFF, sticks), 2u);
    ASSERT_EQ(g_queries.size(), 1u);
    const PsxControllerPolicyQuery &q = g_queries[0];
    // The size is part of what a mod callback receives, so a changed query layout shows up here.
    EXPECT_EQ(q.struct_size, 48u);
    EXPECT_EQ(q.player_number, 2u);
    EXPECT_EQ(q.player_index, 1u);
    EXPECT_EQ(q.current_mode, 1u); // anything but 2 reads as analog
    // This is the initial mode given at installation, not the mode passed to the resolver.
    EXPECT_EQ(q.requested_mode, 1u);
    EXPECT_EQ(q.left_stick_active, 0u);
    EXPECT_EQ(q.dpad_active, 0u);
    EXPECT_EQ(q.buttons, 0xBFFFu);
    EXPECT_EQ(q.lx, 0x10u);
    EXPECT_EQ(q.ry, 0x40u);

    g_policy_answer = 1;
    EXPECT_EQ(controller_policy_resolve_mode(1, 2, 2, own, &g_players[1], 0xFFFF, sticks), 1u);
    EXPECT_EQ(g_queries.back().current_mode, 2u);

    // An answer other than 1 or 2 is reported and the current mode kept: 7 leaves 2 in place, and
    // 0 below leaves 1. Standard error is captured so that the exact message can be compared.
    g_policy_answer = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller_policy_resolve_mode(1, 2, 2, own, &g_players[1], 0xFFFF, sticks), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: mod controller policy returned invalid mode 7 (player 2)\n");
    g_policy_answer = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller_policy_resolve_mode(1, 2, 1, own, &g_players[1], 0xFFFF, sticks), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: mod controller policy returned invalid mode 0 (player 2)\n");
}

// The three flags of PadSources are, in order, the slot's own gamepad, the keyboard and any
// gamepad. Each input is asked about with its flag on and again with it off, so activity from a
// source that does not feed the player must not reach the policy.
TEST_F(ControllerPolicy, PolicySeesTheLeftStickAndTheDpad)
{
    VirtualPad *own_pad = plug("Pad Alpha", 0x1111, 0x0001);
    VirtualPad *other_pad = plug("Pad Beta", 0x2222, 0x0002);
    set_gamepad_slot(0, own_pad->guid);
    g_players[0].deadzone = 10000;
    refresh();
    ASSERT_EQ(g_players[0].instance, own_pad->id);
    install_policy(0, 1, 0);
    const u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // The list is emptied first, so element 0 is this call's query; at() throws if the policy was
    // not asked.
    auto ask = [&](PadSources sources) {
        g_queries.clear();
        controller_policy_resolve_mode(0, 1, 1, sources, &g_players[0], 0xFFFF, sticks);
        return g_queries.at(0);
    };

    tilt(own_pad, SDL_CONTROLLER_AXIS_LEFTX, 6000); // below the slot's own deadzone
    EXPECT_EQ(ask({true, false, false}).left_stick_active, 0u);
    // The stick is measured as a whole: neither 6000 nor 9000 passes the deadzone of 10000, but
    // the root of 6000² + 9000² does.
    tilt(own_pad, SDL_CONTROLLER_AXIS_LEFTY, 9000); // magnitude 10817
    EXPECT_EQ(ask({true, false, false}).left_stick_active, 1u);
    EXPECT_EQ(ask({false, false, false}).left_stick_active, 0u);
    tilt(own_pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    tilt(own_pad, SDL_CONTROLLER_AXIS_LEFTY, 0);

    // Any gamepad: one no slot holds, against controller_deadzone.
    tilt(other_pad, SDL_CONTROLLER_AXIS_LEFTX, -4000);
    // 4000 would fail the slot's own deadzone of 10000, so a reading of active shows that the
    // other threshold is in use.
    EXPECT_EQ(ask({false, false, true}).left_stick_active, 1u);
    EXPECT_EQ(ask({true, false, false}).left_stick_active, 0u);
    // Centred again so that only the d-pad presses below can influence the later queries.
    tilt(other_pad, SDL_CONTROLLER_AXIS_LEFTX, 0);

    press(own_pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(ask({true, false, false}).dpad_active, 1u);
    press(own_pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_EQ(ask({true, false, false}).dpad_active, 0u);

    press(other_pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(ask({false, false, true}).dpad_active, 1u);
    EXPECT_EQ(ask({true, false, false}).dpad_active, 0u);
    press(other_pad, SDL_CONTROLLER_BUTTON_DPAD_UP, false);

    // The keyboard's d-pad, with no window (so "focused").
    neighbours().keyboard_wrapped = true;
    neighbours().keys[79] = 1; // Right
    EXPECT_EQ(ask({false, true, false}).dpad_active, 1u);
    EXPECT_EQ(ask({false, false, false}).dpad_active, 0u);
}

TEST_F(ControllerPolicy, MappedDpadCountsButtonsAndTriggersOnly)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "auto");
    refresh();
    SDL_GameController *gamepad = g_players[0].gamepad;
    ASSERT_NE(gamepad, nullptr);
    // Up gets one stick source and one trigger source, down a face button, so each kind of source
    // can be tried separately.
    apply_sources_to_map("up", "lsup, righttrigger");
    apply_sources_to_map("down", "y");
    // The slot adopted the device's GUID, which has no mapping of its own: the default one applies.
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, -30000);
    EXPECT_FALSE(controller_mapped_dpad_active(&g_players[0], gamepad, 0));
    tilt(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 3000);
    EXPECT_FALSE(controller_mapped_dpad_active(&g_players[0], gamepad, 0)); // below controller_deadzone
    // A non-zero third argument is the threshold itself, and 3000 passes 2000. Zero, as in the
    // call before, falls back to controller_deadzone, which 3000 does not reach.
    EXPECT_TRUE(controller_mapped_dpad_active(&g_players[0], gamepad, 2000));
    tilt(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    press(pad, SDL_CONTROLLER_BUTTON_Y);
    EXPECT_TRUE(controller_mapped_dpad_active(&g_players[0], gamepad, 0));
    // Y is still held, so the result is false because there is no gamepad to read.
    EXPECT_FALSE(controller_mapped_dpad_active(&g_players[0], nullptr, 0));

    // A mapping of the device's own GUID takes over.
    controller_maps_by_guid[g_players[0].guid] = default_controller_map();
    EXPECT_FALSE(controller_mapped_dpad_active(&g_players[0], gamepad, 0));
}

// Rows of controller_map are addressed by index: 4 is cross, 18 the left stick pushed left. A row
// is active when its button is held or its axis goes strictly beyond the threshold in the row's
// direction, so -3277 is not enough at 3277 but -3278 is.
TEST_F(ControllerPolicy, GamepadSourcesThroughTheMapping)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "auto");
    refresh();
    SDL_GameController *gamepad = g_players[0].gamepad;
    const PsxButtonMap &cross = controller_map[4];
    const PsxButtonMap &ls_left = controller_map[18];
    EXPECT_FALSE(controller_row_active(gamepad, cross, 3277));
    EXPECT_FALSE(controller_row_active(gamepad, controller_map[10], 3277)); // a trigger at rest
    press(pad, SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(controller_row_active(gamepad, cross, 3277));
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTX, -3277);
    EXPECT_FALSE(controller_row_active(gamepad, ls_left, 3277)); // not beyond the threshold
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTX, -3278);
    EXPECT_TRUE(controller_row_active(gamepad, ls_left, 3277));
    EXPECT_FALSE(controller_row_active(gamepad, controller_map[19], 3277));

    // The slot's threshold: its own deadzone when 1 or more, else controller_deadzone.
    g_players[0].deadzone = 0;
    controller_deadzone = 1234;
    EXPECT_EQ(player_stick_threshold(&g_players[0]), 1234);
    g_players[0].deadzone = 1;
    EXPECT_EQ(player_stick_threshold(&g_players[0]), 1);

    // enabled = off: the gamepad presses nothing any more, the keyboard still does.
    testsupport::enter_private_dir();
    // The path is relative, so the private folder has to be entered first; otherwise the file
    // would land in whatever folder the test was started from.
    std::ofstream("input.ini") << "[controller]\nenabled = off\n";
    testing::internal::CaptureStderr();
    load_input_config("./game");
    testing::internal::GetCapturedStderr();
    // Button A has been held since the earlier press, so this turns false through the loaded
    // setting and not through a release.
    EXPECT_FALSE(controller_row_active(gamepad, controller_map[4], 3277));
    std::array<u8, 512> keys{};
    keys[27] = 1;
    // Pad words are active low: the held key clears bit 14, turning 0xFFFF into 0xBFFF, and the
    // upper half stays set, which makes the signed result -16385.
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 1), static_cast<s32>(0xFFFFBFFF));
}

} // namespace
} // namespace host_input_test
