// Binding capture: while the model waits for a key, a mouse button, a pad input, a hotkey or a
// camera key, every SDL event comes here before the screens see it. The event either completes
// the capture (written at once into the binding stores, or into the model for assist shortcuts and
// for families whose bindings the model holds), unbinds (Backspace), cancels (Escape) or is
// swallowed; Map All then moves on to its next input. Main thread only.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "host/sdl_facade.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pad_ids.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_screens.h"

namespace {

constexpr int kMouseBindBase = 512;
constexpr int kAxisBindThreshold = 20000;
constexpr int kPadButtonCodeBase = 1;
constexpr int kPadAxisCodeBase = 100;
constexpr int kPadMaskCodeBase = 1000;
constexpr int kPadMaskBits = 32;
constexpr int kPadKindUnbind = 0;
constexpr int kPadKindButton = 1;
constexpr int kPadKindAxis = 2;
constexpr int kPsxDpadInputs = 4;
constexpr int kPsxFirstStickInput = 16;
constexpr int kPsxLastStickInput = 23;
constexpr int kStickAxes = 4;
constexpr int kTwoKeySlots = 2;

int config_player(const LauncherModel *m)
{
    return std::clamp((int)m->views.config_player, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1);
}

bool system_is(const LauncherModel *m, const char *id)
{
    const LauncherSystemProfile *profile = m->media.system;
    return profile && profile->id && std::strcmp(profile->id, id) == 0;
}

// The game supplies assist shortcuts of its own.
bool host_shortcuts(const LauncherModel *m) { return m->display.assist_count > 0; }

bool assist_capture(const LauncherModel *m) { return m->capture.assist_capturing && host_shortcuts(m); }

// A family other than the PS1 whose player bindings the model holds.
bool routed_capture(const LauncherModel *m) { return host_shortcuts(m) && !system_is(m, "psx"); }

bool two_key_slots(const LauncherModel *m) { return m->media.system && m->media.system->key_slots == kTwoKeySlots; }

bool any_capture(const LauncherModel *m)
{
    const LauncherCaptureState &c = m->capture;
    return c.capturing || c.hotkey_capturing || c.camera_capturing;
}

void end_player_capture(LauncherModel *m)
{
    launcher_model_cancel_capture(m);
    m->capture.capture_wait_release = false;
}

// A binding or unbinding ends the capture, or moves Map All on to its next input.
void finish_player_capture(LauncherModel *m)
{
    if (m->capture.map_all)
        launcher_model_map_all_advance(m);
    else
        end_player_capture(m);
}

void end_every_capture(LauncherModel *m)
{
    end_player_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

void store_player_key(LauncherModel *m, int code)
{
    const LauncherCaptureState &c = m->capture;
    if (assist_capture(m) || routed_capture(m))
        launcher_model_set_captured_key(m, code);
    else if (two_key_slots(m))
        launcher_binds_set_button_slot(m, config_player(m) + 1, c.capture_slot, c.capture_stage, code);
    else
        launcher_binds_set_button(m, config_player(m) + 1, c.capture_slot, code);
}

void store_player_pad(LauncherModel *m, int code, int kind, int index, int sign)
{
    if (assist_capture(m) || routed_capture(m))
        launcher_model_set_captured_pad(m, code);
    else
        launcher_binds_set_pad_button(m, config_player(m) + 1, m->capture.capture_slot, kind, index, sign);
}

void unbind_capture(LauncherModel *m)
{
    if (m->capture.capture_pad)
        store_player_pad(m, 0, kPadKindUnbind, 0, 0);
    else
        store_player_key(m, 0);
    if (assist_capture(m))
        end_player_capture(m);
    else
        finish_player_capture(m);
}

bool modifier_scancode(int scancode) { return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI; }

void capture_key(LauncherModel *m, const SDL_KeyboardEvent &key)
{
    LauncherCaptureState &c = m->capture;
    if (c.camera_capturing) {
        launcher_binds_set_camera(m, c.camera_slot, key.keysym.scancode);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (c.hotkey_capturing) {
        if (modifier_scancode(key.keysym.scancode)) return;
        launcher_binds_set_hotkey_slot(m, c.hotkey_slot, c.hotkey_stage, (u32)key.keysym.sym, key.keysym.mod);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (!c.capturing || c.capture_pad) return;
    // A key held from before Map All went on would otherwise bind every step in turn.
    if (c.map_all && key.repeat) return;
    store_player_key(m, key.keysym.scancode);
    if (assist_capture(m))
        end_player_capture(m);
    else
        finish_player_capture(m);
}

void on_key_down(LauncherModel *m, const SDL_KeyboardEvent &key)
{
    if (key.keysym.sym == SDLK_ESCAPE) {
        // A sequence of captures (the binding card's Auto Map) stops on Escape, not on a binding.
        if (m->capture.capturing) m->capture.capture_escaped = true;
        end_every_capture(m);
        return;
    }
    if (key.keysym.sym != SDLK_BACKSPACE || key.repeat) {
        capture_key(m, key);
        return;
    }
    LauncherCaptureState &c = m->capture;
    if (c.camera_capturing) {
        launcher_binds_set_camera(m, c.camera_slot, 0);
        launcher_model_cancel_camera_capture(m);
    } else if (c.hotkey_capturing) {
        launcher_binds_set_hotkey_slot(m, c.hotkey_slot, c.hotkey_stage, 0, 0);
        launcher_model_cancel_hk_capture(m);
    } else if (c.capturing) {
        unbind_capture(m);
    }
}

// Mouse buttons 1..5 bind as 513..517 in the two-slot key store, never for assist shortcuts.
void capture_mouse(LauncherModel *m, const SDL_MouseButtonEvent &button)
{
    if (!two_key_slots(m) || m->capture.assist_capturing) return;
    if (button.button < SDL_BUTTON_LEFT || button.button > SDL_BUTTON_X2) return;
    const LauncherCaptureState &c = m->capture;
    launcher_binds_set_button_slot(m, config_player(m) + 1, c.capture_slot, c.capture_stage,
                                   kMouseBindBase + button.button);
    finish_player_capture(m);
}

int axis_code(int axis, int value) { return kPadAxisCodeBase + 2 * axis + (value > 0 ? 1 : 0); }

bool axis_pushed(int value) { return value <= -kAxisBindThreshold || value >= kAxisBindThreshold; }

void capture_assist_pad(LauncherModel *m, const SDL_Event &event)
{
    if (event.type == SDL_CONTROLLERAXISMOTION) {
        if (!axis_pushed(event.caxis.value)) return;
        launcher_model_set_captured_pad(m, axis_code(event.caxis.axis, event.caxis.value));
        end_player_capture(m);
        return;
    }
    if (event.type != SDL_CONTROLLERBUTTONDOWN) return;
    const int button = event.cbutton.button;
    u32 mask = launcher_input_gamepad_button_mask(launcher_pad_id_from_sdl(event.cbutton.which));
    if (button < kPadMaskBits) mask |= 1u << button;
    int code;
    if (mask & (mask - 1)) {
        code = (int)((unsigned)kPadMaskCodeBase + mask);
    } else if (button == PSX_GAMEPAD_BUTTON_BACK) {
        // Select is the chord's first half, never a shortcut of its own.
        return;
    } else {
        code = launcher_model_assist_pad_button_capture_binding(m, m->capture.capture_slot, button);
    }
    launcher_model_set_captured_pad(m, code);
    end_player_capture(m);
}

// The pad whose input the player's capture takes: the seat's bound pad, else the first connected
// pad with the seat's GUID; 0 when none is found.
int player_capture_pad(const LauncherModel *m)
{
    const int player = config_player(m);
    if (m->seats.seat_pad_id[player] != 0) return m->seats.seat_pad_id[player];
    const char *guid = m->settings.pad_guid[player];
    if (m->settings.input_source[player] != TALVIK_SOURCE_GAMEPAD || !guid[0]) return 0;
    const int count = std::clamp(g_pad_count, 0, (int)(sizeof g_pads / sizeof g_pads[0]));
    for (int i = 0; i < count; ++i)
        if (std::strcmp(g_pads[i].guid, guid) == 0) return g_pads[i].id;
    return 0;
}

int event_pad(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return launcher_pad_id_from_sdl(event.cbutton.which);
    case SDL_CONTROLLERAXISMOTION: return launcher_pad_id_from_sdl(event.caxis.which);
    default: return -1;
    }
}

// The PS1 d-pad inputs take only the matching SDL d-pad button, every other input none of them.
bool psx_button_fits(int input, int button)
{
    const bool dpad_button = button >= PSX_GAMEPAD_BUTTON_DPAD_UP && button <= PSX_GAMEPAD_BUTTON_DPAD_RIGHT;
    if (input >= 0 && input < kPsxDpadInputs) return button == PSX_GAMEPAD_BUTTON_DPAD_UP + input;
    return !dpad_button;
}

// The sticks bind only the PS1 stick directions; the triggers bind anything.
bool psx_axis_fits(int input, int axis)
{
    return axis >= kStickAxes || (input >= kPsxFirstStickInput && input <= kPsxLastStickInput);
}

void capture_player_pad(LauncherModel *m, const SDL_Event &event)
{
    const int pad = event_pad(event);
    if (pad < 0) return;
    const bool psx = system_is(m, "psx");
    const int wanted = player_capture_pad(m);
    if (wanted != 0 ? pad != wanted : psx || system_is(m, "n64")) return;
    LauncherCaptureState &c = m->capture;
    if (c.capture_wait_release) {
        if (launcher_input_gamepad_at_rest(pad)) c.capture_wait_release = false;
        return;
    }
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        const int button = event.cbutton.button;
        if (psx && !psx_button_fits(c.capture_slot, button)) return;
        store_player_pad(m, kPadButtonCodeBase + button, kPadKindButton, button, 0);
        finish_player_capture(m);
    } else if (event.type == SDL_CONTROLLERAXISMOTION) {
        const int axis = event.caxis.axis;
        const int value = event.caxis.value;
        if (!axis_pushed(value) || (psx && !psx_axis_fits(c.capture_slot, axis))) return;
        store_player_pad(m, axis_code(axis, value), kPadKindAxis, axis, value > 0 ? 1 : -1);
        finish_player_capture(m);
    }
}

} // namespace

bool try_capture(LauncherModel *model, const SDL_Event *event)
{
    if (!model || !event || !any_capture(model)) return false;
    if (event->type == SDL_KEYDOWN) {
        on_key_down(model, event->key);
        return true;
    }
    const LauncherCaptureState &c = model->capture;
    if (!c.capturing) return true;
    if (!c.capture_pad) {
        if (event->type == SDL_MOUSEBUTTONDOWN) capture_mouse(model, event->button);
    } else if (assist_capture(model)) {
        capture_assist_pad(model, *event);
    } else {
        capture_player_pad(model, *event);
    }
    return true;
}
