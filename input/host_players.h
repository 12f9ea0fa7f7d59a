// The host side of the two controller ports: one local player slot per port saying which host
// device drives it (keyboard, an SDL gamepad, the mouse, a light gun aimed with the mouse, or
// nothing) and which pad the guest sees there; the binding of SDL gamepads to the slots; and the
// controller policy that decides the pad type and configuration capability announced to the
// serial port. Emulation thread only.
#pragma once

#include <SDL2/SDL.h>

#include "input/controller_map.h"
#include "input/psx_jogcon_ffb_sdl.h"

enum PlayerDevice : u32 {
    kPlayerDeviceNone = 0,
    kPlayerDeviceKeyboard = 1,
    kPlayerDeviceGamepad = 2,
    kPlayerDeviceMouse = 3,
    kPlayerDeviceGuncon = 4, // light gun aimed with the mouse
};

// Pad presentation of a slot.
enum PlayerPadMode : u32 { kPadModeAnalog = 1, kPadModeDigital = 2, kPadModeNegcon = 3 };

struct PlayerInput {
    u32 device;              // PlayerDevice
    char guid[40];           // wanted gamepad's SDL GUID text, "" = any; becomes the opened one's
    u32 pad_mode;            // PlayerPadMode
    s32 deadzone;            // raw axis units; below 1 controller_deadzone applies
    SDL_GameController *gamepad;
    s32 instance;            // joystick instance id of the open gamepad, -1 none
    s32 preferred_instance;  // the id this slot had last, kept so a reconnect lands here again
    u8 rumble_small_sent;
    u8 rumble_large_sent;
    u8 rumble_sent;
    u8 rumble_error_logged;
    u8 is_wheel;             // the gamepad's name says steering wheel: the port presents a JogCon
    PsxJogconHaptic haptic;
    PsxJogconFfb ffb_last;
    u32 ffb_running;
    u8 haptic_tried;
};

// Index 0 = port 1, index 1 = port 2. The host shell fills device, guid, pad_mode, deadzone and
// preferred_instance before the session starts.
extern PlayerInput g_players[2];

// What a policy query may look at: the slot's own device, the keyboard, any gamepad.
struct PadSources {
    bool own_device;
    bool keyboard;
    bool any_gamepad;
};

// The settings' device word, trimmed and lower-cased: "" or "none" none, "keyboard", "mouse",
// "guncon", "auto"/"gamepad"/"controller" any gamepad, anything else the GUID of the wanted one.
void player_input_apply_device_word(PlayerInput *player, const char *word);

// The slot's deadzone when it is 1 or more, else controller_deadzone.
s32 player_stick_threshold(const PlayerInput *player);
// The mapping of the slot's wanted (or adopted) GUID, else the default mapping.
const ControllerMap &controller_map_for(const PlayerInput *player);
// Whether the up, down, left or right row of the slot's mapping is pressed on the gamepad,
// counting button and trigger sources only; threshold below 1 means controller_deadzone.
bool controller_mapped_dpad_active(const PlayerInput *player, SDL_GameController *gamepad, s32 threshold);

// Rebinds SDL gamepads to the slots and re-announces the ports to the serial port.
void refresh_player_devices();
// Stops the slot's wheel effects, silences and closes its gamepad, clears its rumble state.
void close_player(PlayerInput *player);

// Whether the port's pad starts digital and the Analog-mode hotkey may toggle it.
bool live_pad_mode(int index);
// The Analog-mode action: asks the serial port to toggle and says so on screen.
void toggle_live_pad_mode(int index);
// 1000 + (1 << the game's direct button): the game's default pad-shortcut code.
u32 title_pad_default();
// Announces the slot to the serial port; returns the pad mode to use (1 analog, 2 digital; 3 for
// a NeGcon slot).
int assert_sio_pad_profile(int index, bool force_connected);
// The pad mode a mod policy wants for the player; mode unchanged without a policy or for an
// invalid answer (which is reported).
u32 controller_policy_resolve_mode(int index, u32 number, u32 mode, PadSources sources, const PlayerInput *player,
                                   u16 buttons, const u8 sticks[4]);
// Whether the save-state menu's input guard holds now (it clears itself once over).
bool savestate_input_guard_holds();
// The game window has input focus, or there is no window.
bool host_window_focused();
// A gamepad name that says steering wheel (any letter case).
bool psx_controller_name_is_wheel(const char *name);

// Raw value of axis 0..5 of player 1's gamepad; 0 without one or for other axes.
extern "C" s32 p1_host_axis_value(void *ctx, u32 axis);

// Back to the state at start: both slots as initialised (gamepads closed), nothing presented.
void host_players_reset();
