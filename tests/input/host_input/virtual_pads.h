// SDL's game-controller subsystem under the dummy video driver, with virtual gamepads that a test
// plugs in, presses and pulls out. Rumble requests the gamepads receive are recorded.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/host_input_state.h"
#include "host/host_settings.h"
#include "host/sdl_facade.h"
#include "host_input_wraps.h"
#include "input/controller_policy.h"
#include "input/host_players.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"

namespace host_input_test {

struct VirtualPad {
    SDL_Joystick *joystick = nullptr; // held open so the test can set its buttons and axes
    SDL_JoystickID id = -1;
    std::string guid;
    std::vector<std::pair<u16, u16>> rumbles;
    bool fail_rumble = false; // the callback refuses with "motor jammed"
};

class VirtualPads : public ::testing::Test {
protected:
    std::vector<VirtualPad *> pads;

    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_EQ(SDL_NumJoysticks(), 0) << "a real joystick is attached";
        reset_neighbours();
        host_settings_reset();
        host_players_reset();
        controller_policy_reset();
        controller_config_reset();
        psx_keybinds_reset();
        sio_init();
    }
    void TearDown() override
    {
        host_players_reset();
        controller_policy_reset();
        controller_config_reset();
        psx_keybinds_reset();
        while (!pads.empty()) unplug(pads.back());
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        reset_neighbours();
        host_settings_reset();
        g_controller_route_input = 0;
    }

    static int record_rumble(void *userdata, Uint16 low, Uint16 high)
    {
        auto *pad = static_cast<VirtualPad *>(userdata);
        if (pad->fail_rumble) return SDL_SetError("motor jammed");
        pad->rumbles.emplace_back(low, high);
        return 0;
    }

    // A virtual joystick of the game-controller type with all buttons and axes of a standard pad.
    VirtualPad *plug(const char *name, u16 vendor, u16 product)
    {
        auto *pad = new VirtualPad;
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        desc.userdata = pad;
        desc.Rumble = record_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        pad->joystick = SDL_JoystickOpen(index);
        EXPECT_NE(pad->joystick, nullptr) << SDL_GetError();
        pad->id = SDL_JoystickInstanceID(pad->joystick);
        char guid[64];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(pad->joystick), guid, sizeof guid);
        pad->guid = guid;
        EXPECT_TRUE(SDL_IsGameController(index));
        pads.push_back(pad);
        return pad;
    }

    void unplug(VirtualPad *pad)
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == pad->id) SDL_JoystickDetachVirtual(i);
        }
        SDL_JoystickClose(pad->joystick);
        std::erase(pads, pad);
        delete pad;
    }

    // Button and axis numbers are SDL's game-controller numbers (the virtual pad maps them 1:1).
    static void press(VirtualPad *pad, int button, bool down = true)
    {
        SDL_JoystickSetVirtualButton(pad->joystick, button, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    // A trigger (axes 4 and 5) reads 0..32767 through the gamepad while the virtual joystick's axis
    // spans the full range, so the value is spread over that range.
    static void tilt(VirtualPad *pad, int axis, s16 value)
    {
        const int raw = axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? std::clamp(2 * value - 32768, -32768, 32767) : value;
        SDL_JoystickSetVirtualAxis(pad->joystick, axis, static_cast<s16>(raw));
        SDL_JoystickUpdate();
    }

    // Refreshes the slots; returns what was printed.
    static std::string refresh()
    {
        testing::internal::CaptureStderr();
        refresh_player_devices();
        return testing::internal::GetCapturedStderr();
    }

    static void set_gamepad_slot(int index, const std::string &word)
    {
        player_input_apply_device_word(&g_players[index], word.c_str());
    }
};

} // namespace host_input_test
