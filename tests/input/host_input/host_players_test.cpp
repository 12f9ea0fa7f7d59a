// The player slots with virtual SDL gamepads: binding by GUID and preference, hot-plug, wheels,
// what each port is announced as, and closing a slot.
#include <cstdio>
#include <string>

#include "virtual_pads.h"

namespace host_input_test {
namespace {

using HostPlayers = VirtualPads;

// Builds the line that opening a device prints. The log counts slots from 1 while g_players counts
// from 0, so callers pass the array index plus one.
std::string opened(int slot, const VirtualPad *pad, const char *name)
{
    char line[256];
    std::snprintf(line, sizeof line, "quillfern runtime: opened controller for slot %d (instance %d): %s\n", slot,
                  static_cast<int>(pad->id), name);
    return line;
}

TEST_F(HostPlayers, SlotWantingAGuidGetsItsDeviceAndTheAutoSlotTheOther)
{
    VirtualPad *first = plug("Pad Alpha", 0x1111, 0x0001);
    VirtualPad *second = plug("Pad Beta", 0x2222, 0x0002);
    // The GUID is what tells the two pads apart here, so the rest means nothing if they are equal.
    ASSERT_NE(first->guid, second->guid);
    set_gamepad_slot(0, second->guid);
    set_gamepad_slot(1, "auto");

    // Slot 1 takes the pad that was plugged in second because it asked for that GUID, and the auto
    // slot gets what is left. The lines come in slot order, not plug order.
    EXPECT_EQ(refresh(), opened(1, second, "Pad Beta") + opened(2, first, "Pad Alpha"));
    EXPECT_EQ(g_players[0].instance, second->id);
    EXPECT_EQ(g_players[1].instance, first->id);
    EXPECT_EQ(g_players[1].preferred_instance, first->id);
    EXPECT_EQ(std::string(g_players[1].guid), first->guid); // the auto slot adopts what it opened
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);

    // Nothing changes on a refresh with the same devices.
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(g_players[0].instance, second->id);
}

TEST_F(HostPlayers, ReplugLandsOnTheSameSlot)
{
    VirtualPad *first = plug("Pad Alpha", 0x1111, 0x0001);
    plug("Pad Beta", 0x2222, 0x0002);
    // Both words mean any gamepad, so the slots fill in plug order: Alpha to the first, Beta to
    // the second.
    set_gamepad_slot(0, "gamepad");
    set_gamepad_slot(1, "controller");
    refresh();
    ASSERT_EQ(g_players[0].instance, first->id);

    unplug(first);
    // Closing a slot whose device has gone prints nothing, and the other slot keeps its pad.
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    EXPECT_NE(g_players[1].gamepad, nullptr);

    // SDL gives a reconnected joystick a new instance id, so the slot is compared with the new
    // pad's id and not with the old one.
    VirtualPad *again = plug("Pad Alpha", 0x1111, 0x0001);
    EXPECT_EQ(refresh(), opened(1, again, "Pad Alpha"));
    EXPECT_EQ(g_players[0].instance, again->id);
}

TEST_F(HostPlayers, PreferredDeviceWinsOverTheFirstFreeOne)
{
    plug("Pad Alpha", 0x1111, 0x0001);
    VirtualPad *twin = plug("Pad Alpha", 0x1111, 0x0001); // same GUID
    set_gamepad_slot(0, "auto");
    // The twins share a GUID, so the remembered instance id is the one thing that can select the
    // second.
    g_players[0].preferred_instance = twin->id;
    refresh();
    EXPECT_EQ(g_players[0].instance, twin->id);
}

TEST_F(HostPlayers, OtherSlotsRememberedDeviceIsLeftToIt)
{
    VirtualPad *first = plug("Pad Alpha", 0x1111, 0x0001);
    VirtualPad *second = plug("Pad Beta", 0x2222, 0x0002);
    set_gamepad_slot(0, "auto");
    set_gamepad_slot(1, "auto");
    // Slot 0 is filled first and would otherwise take the first pad. It has to skip a device that
    // another slot remembers, so the two end up crossed.
    g_players[1].preferred_instance = first->id;
    refresh();
    EXPECT_EQ(g_players[0].instance, second->id);
    EXPECT_EQ(g_players[1].instance, first->id);
}

TEST_F(HostPlayers, WheelNameMakesTheSlotAJogCon)
{
    VirtualPad *wheel = plug("Logitech g29 Racer", 0x046d, 0xc24f);
    set_gamepad_slot(0, "auto");
    // The configured digital mode must not win: a wheel is announced as a JogCon whatever the
    // slot's pad mode says.
    g_players[0].pad_mode = kPadModeDigital;
    EXPECT_EQ(refresh(), opened(1, wheel, "Logitech g29 Racer") +
                             "quillfern runtime: steering wheel detected for slot 1; using JogCon SIO input\n");
    EXPECT_EQ(g_players[0].is_wheel, 1);
    // A wheel slot has a fixed type, so it does not count as a live pad that the player can
    // switch.
    EXPECT_FALSE(live_pad_mode(0));
    EXPECT_EQ(sio_get_pad_analog(0), 2); // JogCon
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
}

TEST_F(HostPlayers, WheelNames)
{
    const char *wheels[] = {"G29 Driving Force", "Logitech G920", "G923", "g27", "G25 Racing", "Driving Force GT",
                            "Thrustmaster T150", "T300RS", "T500 RS", "T248", "TX Racing Wheel", "FANATEC CSL",
                            "MOZA R5 Base", "Generic Wheel"};
    for (const char *name : wheels) EXPECT_TRUE(psx_controller_name_is_wheel(name)) << name;
    // "G2 Pad" shows that the start of a wheel's model name is not enough to match.
    for (const char *name : {"Xbox Wireless Controller", "PS4 Controller", "G2 Pad", ""})
        EXPECT_FALSE(psx_controller_name_is_wheel(name)) << name;
    EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
}

TEST_F(HostPlayers, SlotsThatAreNotGamepadSlotsOpenNothing)
{
    plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "keyboard");
    set_gamepad_slot(1, "none");
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    // A keyboard slot needs no device to count as a connected pad, whereas "none" leaves the port
    // empty.
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
}

TEST_F(HostPlayers, GamepadSlotLeavesAnOpenDeviceWhenItBecomesAKeyboardSlot)
{
    plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "auto");
    refresh();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    // Changing the word alone does not close the pad; the next refresh does, and it resets the
    // instance to -1.
    set_gamepad_slot(0, "keyboard");
    refresh();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
}

TEST_F(HostPlayers, SlotWantingAnAbsentGuidFallsBackAndAdoptsTheDevice)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    // No plugged device has this GUID. The slot takes the free pad and overwrites its wanted GUID
    // with that pad's.
    set_gamepad_slot(0, "03000000ffffffff0000000000000000");
    refresh();
    EXPECT_EQ(g_players[0].instance, pad->id);
    EXPECT_EQ(std::string(g_players[0].guid), pad->guid);
}

TEST_F(HostPlayers, DeviceWords)
{
    struct Case {
        const char *word;
        u32 device;
        const char *guid;
    };
    const Case cases[] = {
        {"", kPlayerDeviceNone, ""},          {"  None ", kPlayerDeviceNone, ""},  {"Keyboard", kPlayerDeviceKeyboard, ""},
        {"mouse", kPlayerDeviceMouse, ""},    {"GUNCON", kPlayerDeviceGuncon, ""}, {"auto", kPlayerDeviceGamepad, ""},
        {"Gamepad", kPlayerDeviceGamepad, ""}, {" controller", kPlayerDeviceGamepad, ""},
        {"030000005E040000", kPlayerDeviceGamepad, "030000005e040000"},
    };
    for (const Case &c : cases) {
        // Works on a copy, so the shared slot stays as the fixture left it.
        PlayerInput player = g_players[0];
        // The leftover GUID shows that a plain device word clears the field.
        std::snprintf(player.guid, sizeof player.guid, "old");
        // Words are trimmed and matched in any case. Text that is no known word is taken as a
        // gamepad GUID and stored in lower case, so 5E becomes 5e.
        player_input_apply_device_word(&player, c.word);
        EXPECT_EQ(player.device, c.device) << '"' << c.word << '"';
        EXPECT_STREQ(player.guid, c.guid) << '"' << c.word << '"';
    }
}

TEST_F(HostPlayers, LivePortIsNotReannouncedWhileUnchanged)
{
    set_gamepad_slot(0, "keyboard");
    refresh();
    ASSERT_TRUE(live_pad_mode(0));
    EXPECT_EQ(sio_get_pad_analog(0), 0); // a live pad starts digital
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    // Stands for a mode change made during play. Announcing the port again would set it back to
    // digital, so the next refresh has to leave it alone.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80); // the player switched it to analog
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    set_gamepad_slot(0, "mouse"); // a different device is announced again
    refresh();
    EXPECT_EQ(sio_get_port_device(0), SIO_DEVICE_MOUSE);
    // Coming back from the mouse is a device change too, so the pad is announced afresh and starts
    // digital, losing the earlier analog state.
    set_gamepad_slot(0, "keyboard");
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(HostPlayers, FixedPortsGetTheirPadType)
{
    struct Case {
        u32 pad_mode;
        // With -1 the pad mode decides the type. With 0 or 1 this value becomes the analog state
        // instead, and the pad can be configured either way.
        int transform_type;
        u8 analog;
        int capable;
    };
    const Case cases[] = {
        {kPadModeAnalog, -1, 1, 1},   // DualShock
        {kPadModeDigital, -1, 0, 0},  // digital pad
        {kPadModeDigital, 1, 1, 1},   // a mod transform's initial type
        {kPadModeAnalog, 0, 0, 1},
    };
    // The lock turns off live pads, so refresh announces each port with one settled type.
    g_controller_mode_locked = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad_mode * 10 + c.transform_type);
        sio_init();
        set_gamepad_slot(0, "keyboard");
        g_players[0].pad_mode = c.pad_mode;
        neighbours().transform_type[0] = c.transform_type;
        refresh();
        EXPECT_EQ(sio_get_pad_analog(0), c.analog);
        EXPECT_EQ(sio_get_pad_config_capable(0), c.capable);
    }
    // The expectations above do not stop the test when they fail, so this global is put back in
    // either case.
    g_controller_mode_locked = 0;
}

TEST_F(HostPlayers, PortsAreLeftAloneWhileSomethingElseDrivesThem)
{
    set_gamepad_slot(0, "keyboard");
    // One reason is set per pass after a reset, so each is shown to be enough by itself to keep
    // refresh off the ports.
    for (int which = 0; which < 3; ++which) {
        reset_neighbours();
        if (which == 0) neighbours().netplay = 1;
        if (which == 1) neighbours().route_preserves_ports = 1;
        if (which == 2) neighbours().replay_state = 1;
        refresh();
        EXPECT_EQ(sio_get_pad_connected(0), 0) << which;
    }
}

TEST_F(HostPlayers, ClosingAPlayerSilencesItsRumbleOnce)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "auto");
    refresh();
    // Starts the motors for real, which the virtual pad records as its first rumble.
    ASSERT_EQ(psx_sdl_rumble_gamepad(g_players[0].gamepad, 1000, 2000, 100), 1);
    // These per-device fields are set to non-zero values so that the checks after closing can see
    // them cleared.
    g_players[0].rumble_small_sent = 10;
    g_players[0].rumble_sent = 1;
    g_players[0].is_wheel = 1;
    g_players[0].ffb_running = 1;
    g_players[0].haptic_tried = 1;
    close_player(&g_players[0]);
    // One entry is the rumble above and the other is the stop sent on closing, with both motors at
    // zero.
    ASSERT_EQ(pad->rumbles.size(), 2u);
    EXPECT_EQ(pad->rumbles[1], std::make_pair(u16{0}, u16{0}));
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    // The instance is remembered after closing, so a later refresh can give the slot the same pad.
    EXPECT_EQ(g_players[0].preferred_instance, pad->id);
    EXPECT_EQ(g_players[0].rumble_small_sent + g_players[0].rumble_sent + g_players[0].is_wheel, 0);
    EXPECT_EQ(g_players[0].ffb_running + g_players[0].haptic_tried, 0u);

    // Motors already at rest get no zero rumble.
    refresh();
    // This call goes straight to the device and leaves the slot's sent values at zero, so closing
    // sees motors at rest. The count grows from 2 to 3 by this rumble alone.
    ASSERT_EQ(psx_sdl_rumble_gamepad(g_players[0].gamepad, 1000, 2000, 100), 1);
    close_player(&g_players[0]);
    EXPECT_EQ(pad->rumbles.size(), 3u);
}

TEST_F(HostPlayers, PlayerOneAxes)
{
    // With no pad open in the first slot, an axis reads as centred.
    EXPECT_EQ(p1_host_axis_value(nullptr, 0), 0);
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, "auto");
    refresh();
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTX, -12345);
    tilt(pad, SDL_CONTROLLER_AXIS_RIGHTY, 23456);
    EXPECT_EQ(p1_host_axis_value(nullptr, 0), -12345);
    // Axis numbers follow SDL's controller axes, where 0 is left X and 3 is right Y.
    EXPECT_EQ(p1_host_axis_value(nullptr, 3), 23456);
    // SDL's controller axes end at 5, so 6 is past the range and reads 0.
    EXPECT_EQ(p1_host_axis_value(nullptr, 6), 0);
}

TEST_F(HostPlayers, JoystickIdsByListPlace)
{
    EXPECT_EQ(psx_sdl_joystick_id_for_index(0), -1);
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    EXPECT_EQ(psx_sdl_joystick_id_for_index(0), pad->id);
    // A place past the end and a negative one both answer -1, the same as an empty list.
    EXPECT_EQ(psx_sdl_joystick_id_for_index(1), -1);
    EXPECT_EQ(psx_sdl_joystick_id_for_index(-1), -1);
}

} // namespace
} // namespace host_input_test
