// The controller policy: which pad each port presents (digital pad, DualShock, JogCon, NeGcon,
// mouse, light gun), whether it may toggle between digital and analog like a real DualShock, and
// what a mod's presentation policy decides.
#include <cmath>
#include <cstdio>
#include <string>

#include "host/game_window.h"
#include "host/host_input_state.h"
#include "host/host_settings.h"
#include "host/sdl_facade.h"
#include "input/controller_policy.h"
#include "input/host_players.h"
#include "input/mod_controller_source.h"
#include "input/mod_pad_transform.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "ui/psx_runtime_menu.h"

// Settles which device and pad mode each port presents. assert_sio_pad_profile tells the SIO layer
// the port's device, connection and configuration ability and returns the starting mode, while
// controller_policy_resolve_mode gathers current host input into a query and lets an installed
// policy pick the mode through controller_policy_ask. live_pad_mode decides whether the player may
// switch modes, and both the toggle and the profile depend on it. Policies and overrides live in
// two-entry global arrays, so an index has to be checked before they are read.
static_assert(sizeof(PsxControllerPolicyQuery) == 48, "mods read the query as 12 words");

PsxModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
s32 g_mod_controller_mode_override[2] = {-1, -1};

namespace {

constexpr u32 kOsdMilliseconds = 1500;

bool valid_index(int index)
{
    return index == 0 || index == 1;
}

bool has_policy(int index)
{
    // Indexes without a check, so callers test valid_index first.
    return g_mod_controller_policy[index].callback != nullptr;
}

bool on_digital_multitap(int index)
{
    return sio_pad_on_multitap(index) && !sio_get_multitap_analog();
}

double left_stick_magnitude(SDL_GameController *gamepad)
{
    const double x = psx_sdl_get_gamepad_axis(gamepad, 0);
    const double y = psx_sdl_get_gamepad_axis(gamepad, 1);
    return std::sqrt(x * x + y * y);
}

bool dpad_rows_active(const ControllerMap &map, SDL_GameController *gamepad, s32 threshold)
{
    // A threshold of zero or less means none was given and falls back to the global deadzone.
    const s32 limit = threshold > 0 ? threshold : controller_deadzone;
    for (int row = kRowUp; row <= kRowRight; ++row) {
        for (const ControllerSource &source : map[row].sources) {
            // Only buttons and the trigger axes 4 and 5 count. A stick direction bound to a d-pad
            // row is passed over, so moving the stick is not reported as d-pad use.
            const bool counted = source.kind == kSourceButton || source.index == 4 || source.index == 5;
            if (counted && controller_source_active(gamepad, source, limit)) return true;
        }
    }
    return false;
}

// Asks every connected gamepad (opening those no slot holds for the moment of the question).
template <typename Test>
bool any_connected_gamepad(Test test)
{
    int count = 0;
    SDL_JoystickID *ids = psx_sdl_get_joysticks(&count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        if (!psx_sdl_is_gamepad(ids[i])) continue;
        SDL_GameController *gamepad = psx_sdl_open_gamepad(ids[i]);
        if (!gamepad) continue;
        char guid[64];
        psx_sdl_get_joystick_guid_string_for_id(ids[i], guid, sizeof guid);
        found = test(gamepad, std::string(guid));
        // SDL counts opens per device, so this undoes only the open above and a slot holding the
        // same gamepad keeps its handle.
        psx_sdl_close_gamepad(gamepad);
    }
    // The id array belongs to the caller and is freed on both outcomes, since a match ends the
    // loop without returning.
    SDL_free(ids);
    return found;
}

bool own_gamepad(const PlayerInput *player)
{
    return player && player->device == kPlayerDeviceGamepad && player->gamepad;
}

// The player's own stick is measured against that player's threshold, while the search over all
// connected gamepads uses the global deadzone.
bool policy_left_stick_active(PadSources sources, const PlayerInput *player)
{
    if (sources.own_device && own_gamepad(player) &&
        left_stick_magnitude(player->gamepad) > player_stick_threshold(player))
        return true;
    if (!sources.any_gamepad) return false;
    return any_connected_gamepad([](SDL_GameController *gamepad, const std::string &) {
        return left_stick_magnitude(gamepad) > controller_deadzone;
    });
}

// Cheaper checks come first: the player's own gamepad, then every connected one with the map for
// its GUID, then the keyboard, which counts only while the window has focus.
bool policy_dpad_active(PadSources sources, const PlayerInput *player, u32 number)
{
    if (player && player->gamepad && controller_mapped_dpad_active(player, player->gamepad, player->deadzone))
        return true;
    if (sources.any_gamepad && any_connected_gamepad([](SDL_GameController *gamepad, const std::string &guid) {
            return dpad_rows_active(controller_map_for_guid(guid), gamepad, controller_deadzone);
        }))
        return true;
    if (!sources.keyboard || !host_window_focused()) return false;
    return psx_keybinds_dpad_active(psx_sdl_get_keyboard_state(nullptr), static_cast<int>(number)) != 0;
}

} // namespace

void controller_policy_reset(void)
{
    for (int i = 0; i < 2; ++i) {
        g_mod_controller_policy[i] = PsxModControllerPolicy{nullptr, 1, 0};
        g_mod_controller_mode_override[i] = -1;
    }
}

bool controller_mapped_dpad_active(const PlayerInput *player, SDL_GameController *gamepad, s32 threshold)
{
    if (!gamepad) return false;
    return dpad_rows_active(controller_map_for(player), gamepad, threshold);
}

bool host_window_focused()
{
    // Without a window there is no focus to lose, so input counts as focused.
    return !sdl_window || psx_sdl_window_has_input_focus(sdl_window);
}

// The guard holds without condition until the minimum time, then only while
// savestate_input_guard_active says so, and ends at the maximum time in any case. With limits 200
// and 1000, tick 150 holds, tick 500 depends on that call, and tick 1000 releases. Asking at or
// after the maximum also clears both limits, so this is not a pure query.
bool savestate_input_guard_holds()
{
    const u64 now = psx_sdl_get_ticks();
    if (now >= g_savestate_input_guard_max_until) {
        g_savestate_input_guard_min_until = 0;
        g_savestate_input_guard_max_until = 0;
        return false;
    }
    return now < g_savestate_input_guard_min_until || savestate_input_guard_active();
}

// True only when nothing else fixes the pad type or mode: no lock, special device, policy,
// override, mod source, multitap, netplay, or replayed or recorded input. Since a policy makes
// this false, live and policy are never both true in assert_sio_pad_profile.
bool live_pad_mode(int index)
{
    if (!valid_index(index)) return false;
    const PlayerInput &player = g_players[index];
    if (g_controller_mode_locked || player.is_wheel || player.pad_mode == kPadModeNegcon) return false;
    if (player.device == kPlayerDeviceMouse || player.device == kPlayerDeviceGuncon) return false;
    if (has_policy(index) || g_mod_controller_mode_override[index] != -1) return false;
    if (mod_controller_source_present(index) || mod_pad_transform_initial_type(index) >= 0) return false;
    if (sio_pad_on_multitap(index) || psx_netplay_active()) return false;
    const int replay = replay_session_state();
    if (replay == 3 || replay == 4 || psx_selfcheck_input_locked() || g_controller_route_input) return false;
    return !input_route_session_recording();
}

void toggle_live_pad_mode(int index)
{
    // Stricter than live_pad_mode: any replay state other than 0 blocks the toggle, not just 3 and
    // 4, and the port must have a pad connected.
    if (!live_pad_mode(index) || replay_session_state() != 0 || !sio_get_pad_connected(index)) return;
    if (savestate_menu_open() || psx_rewind_is_open() || psx_runtime_menu_is_open() || savestate_input_guard_holds())
        return;
    // Read before the toggle, because the message names the opposite of the mode the pad was in.
    const bool was_analog = sio_get_pad_analog(index) != 0;
    if (sio_toggle_pad_mode(index))
        host_osd_push(was_analog ? "Digital mode requested" : "Analog mode requested", kOsdMilliseconds);
    else
        host_osd_push("Controller mode is locked by the game", kOsdMilliseconds);
}

u32 title_pad_default()
{
    // The mask keeps the shift within 0..31, as shifting a 32-bit value further is undefined.
    // Button 3 gives 1000 + 8 = 1008.
    return 1000u + (1u << (static_cast<u32>(g_title_direct_button) & 31u));
}

// The device, connection and configuration ability are set here, but the mode is only returned, so
// the caller has to apply it. A bad index answers digital and changes nothing.
int assert_sio_pad_profile(int index, bool force_connected)
{
    if (!valid_index(index)) return kPadModeDigital;
    const PlayerInput &player = g_players[index];
    // A pad on a multitap without analog support counts as digital whatever the player's setting
    // says.
    const int base = on_digital_multitap(index) ? static_cast<int>(kPadModeDigital) : static_cast<int>(player.pad_mode);
    const bool live = live_pad_mode(index);
    const bool policy = has_policy(index);
    int mode = base;
    // A pad that may be toggled starts out digital even if the player's setting is analog;
    // otherwise a policy's initial mode replaces the setting.
    if (live)
        mode = kPadModeDigital;
    else if (policy)
        mode = static_cast<int>(g_mod_controller_policy[index].initial_mode);

    int kind = SIO_DEVICE_PAD;
    if (player.device == kPlayerDeviceMouse)
        kind = SIO_DEVICE_MOUSE;
    else if (player.device == kPlayerDeviceGuncon)
        kind = SIO_DEVICE_GUNCON;
    else if ((player.device == kPlayerDeviceKeyboard || player.device == kPlayerDeviceGamepad) &&
             player.pad_mode == kPadModeNegcon)
        kind = SIO_DEVICE_NEGCON;
    sio_set_port_device(index, kind);
    sio_set_pad_connected(index, force_connected || player.device != kPlayerDeviceNone);

    // By default only a non-digital pad or a wheel can be configured. A policy's own flag
    // overrides that, and a toggleable pad is capable although it starts digital.
    int capable = (base != kPadModeDigital) || player.is_wheel;
    if (policy)
        capable = g_mod_controller_policy[index].configuration_capable ? 1 : 0;
    else if (live)
        capable = 1;
    sio_set_pad_config_capable(index, capable);
    return mode;
}

u32 controller_policy_resolve_mode(int index, u32 number, u32 mode, PadSources sources, const PlayerInput *player,
                                   u16 buttons, const u8 sticks[4])
{
    if (!valid_index(index) || !has_policy(index)) return mode;
    PsxControllerPolicyQuery query{};
    query.struct_size = sizeof query;
    query.player_number = number;
    query.player_index = static_cast<u32>(index);
    // The policy sees just two modes, so anything that is not digital is shown as analog. The
    // unchanged mode is still passed on below as the fallback for an invalid answer.
    query.current_mode = mode == kPadModeDigital ? kPadModeDigital : kPadModeAnalog;
    query.requested_mode = query.current_mode;
    query.left_stick_active = policy_left_stick_active(sources, player) ? 1 : 0;
    query.dpad_active = policy_dpad_active(sources, player, number) ? 1 : 0;
    query.buttons = buttons;
    // Without stick data all four axes are reported at the centre, 0x80.
    query.lx = sticks ? sticks[0] : 0x80;
    query.ly = sticks ? sticks[1] : 0x80;
    query.rx = sticks ? sticks[2] : 0x80;
    query.ry = sticks ? sticks[3] : 0x80;
    return controller_policy_ask(index, &query, mode);
}

u32 controller_policy_ask(int index, PsxControllerPolicyQuery *query, u32 mode)
{
    if (!valid_index(index) || !has_policy(index) || !query) return mode;
    // Set again here so that callers who build their own query need not fill in the size.
    query->struct_size = sizeof *query;
    const u32 answer = g_mod_controller_policy[index].callback(query);
    if (answer == kPadModeAnalog || answer == kPadModeDigital) return answer;
    std::fprintf(stderr, "quillfern: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 query->player_number);
    return mode;
}
