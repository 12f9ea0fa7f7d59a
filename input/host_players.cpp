// The player slots and the binding of SDL gamepads to them: at session start, on hot-plug and on
// request, keeping each slot on the device it had, or on one with the GUID it wants.
#include "input/host_players.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/sdl_facade.h"
#include "input/local_mouse_sdl.h"
#include "input/mod_pad_transform.h"
#include "input/sio.h"
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"

namespace {

// Keeps the two player slots in g_players matched to the attached gamepads and tells the serial
// port what each slot shows. refresh_player_devices takes each slot in turn: bind_gamepad keeps or
// closes the open gamepad and opens one picked by choose_gamepad, then announce_port reports the
// result. Binding has to come first, because the announcement reads is_wheel and instance, which
// opening and closing set. s_presented carries the last live announcement from one refresh to the
// next, and host_players_reset clears both tables.
constexpr PlayerInput kInitialPlayer = {
    kPlayerDeviceNone, "", kPadModeAnalog, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0, {nullptr, -1, -1}, {0, 0}, 0, 0};

// What each port was last announced with in live mode, so an unchanged device is not re-announced
// (which would restart the pad digital).
struct Presented {
    u32 device;
    u32 type; // 2 wheel, 3 NeGcon, 1 otherwise
    s32 instance;
    // True only after a live announcement. The other branch of announce_port stores false, so a
    // return to live mode announces again even with the same device.
    bool valid;
};
Presented s_presented[2];

// Searched as substrings of a lower-cased name, so entries must be lower case: "G920 Racing"
// becomes "g920 racing" and matches "g920". A very short entry would also match inside unrelated
// names.
const char *const kWheelWords[] = {"wheel", "g29",  "g920",       "g923",         "g27",         "g25",
                                   "driving force", "t150", "t300", "t500",         "t248",        "tx racing",
                                   "thrustmaster",  "fanatec", "moza"};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast matters because std::tolower is undefined for negative char values, which non-ASCII
    // bytes can have.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void set_guid(PlayerInput &player, const char *text)
{
    // Null counts as empty, and text beyond 39 characters is cut to fit the 40-byte field.
    std::snprintf(player.guid, sizeof player.guid, "%s", text ? text : "");
}

std::string guid_of(SDL_JoystickID id)
{
    char text[64];
    psx_sdl_get_joystick_guid_string_for_id(id, text, sizeof text);
    return text;
}

// The open gamepad stays while it is attached and is the device the slot wants.
bool keeps_gamepad(const PlayerInput &player)
{
    if (player.device != kPlayerDeviceGamepad || !player.gamepad || !psx_sdl_gamepad_connected(player.gamepad))
        return false;
    // An empty wanted GUID accepts whichever gamepad is open.
    if (!player.guid[0]) return true;
    char open_guid[64];
    psx_sdl_get_joystick_guid_string_for_id(psx_sdl_get_gamepad_id(player.gamepad), open_guid, sizeof open_guid);
    // A gamepad whose GUID reads as empty counts as a match, so it is not closed merely because it
    // can't be identified.
    return !open_guid[0] || std::strcmp(open_guid, player.guid) == 0;
}

// The slot's remembered device when it still fits, else the first with the wanted GUID, else the
// first free one; devices the other slot holds or remembers are left to it.
SDL_JoystickID choose_gamepad(const PlayerInput &player, const PlayerInput &other)
{
    int count = 0;
    SDL_JoystickID *ids = psx_sdl_get_joysticks(&count);
    SDL_JoystickID by_guid = -1;
    SDL_JoystickID first_free = -1;
    SDL_JoystickID chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i) {
        const SDL_JoystickID id = ids[i];
        if (!psx_sdl_is_gamepad(id)) continue;
        if (other.gamepad && other.instance == id) continue;
        // Leaves the other slot's remembered device alone even while it is not open. If slot 2
        // remembers id 3, slot 1 passes over 3 and takes 4, unless slot 1 remembers 3 too.
        if (other.device == kPlayerDeviceGamepad && other.preferred_instance == id && id != player.preferred_instance)
            continue;
        const std::string guid = guid_of(id);
        // Identical gamepads share a GUID, so the remembered instance id is what tells them apart;
        // it ends the search at once.
        if (id == player.preferred_instance && (!player.guid[0] || guid == player.guid)) chosen = id;
        if (by_guid < 0 && player.guid[0] && guid == player.guid) by_guid = id;
        if (first_free < 0) first_free = id;
    }
    SDL_free(ids);
    if (chosen >= 0) return chosen;
    // The GUID is a preference, not a condition: when no device has it, the first free gamepad is
    // used, and open_gamepad then stores that one's GUID.
    return by_guid >= 0 ? by_guid : first_free;
}

void open_gamepad(int index, SDL_JoystickID id)
{
    PlayerInput &player = g_players[index];
    SDL_GameController *gamepad = psx_sdl_open_gamepad(id);
    // A failed open leaves the remembered id and GUID untouched, so the next refresh can try
    // again.
    if (!gamepad) return;
    player.gamepad = gamepad;
    player.instance = psx_sdl_get_gamepad_id(gamepad);
    player.preferred_instance = player.instance;
    // Adopting the GUID ties a slot that accepted any gamepad to this model from now on, and lets
    // controller_map_for look up its own mapping.
    set_guid(player, guid_of(id).c_str());
    const char *name = psx_sdl_get_gamepad_name(gamepad);
    player.is_wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    std::fprintf(stderr, "quillfern runtime: opened controller for slot %d (instance %d): %s\n", index + 1,
                 static_cast<int>(player.instance), name ? name : "(unnamed)");
    if (player.is_wheel)
        std::fprintf(stderr, "quillfern runtime: steering wheel detected for slot %d; using JogCon SIO input\n", index + 1);
    player.rumble_sent = 0;
    player.rumble_error_logged = 0;
}

void bind_gamepad(int index)
{
    PlayerInput &player = g_players[index];
    if (keeps_gamepad(player)) return;
    // Closing comes before the device test so that a slot switched from gamepad to keyboard also
    // lets its gamepad go. The remembered id and GUID survive the close, and choose_gamepad needs
    // them.
    close_player(&player);
    if (player.device != kPlayerDeviceGamepad) return;
    const SDL_JoystickID id = choose_gamepad(player, g_players[1 - index]);
    if (id >= 0) open_gamepad(index, id);
}

void announce_port(int index)
{
    const PlayerInput &player = g_players[index];
    // A wheel takes precedence over the slot's NeGcon setting.
    const u32 presented_type = player.is_wheel ? 2u : player.pad_mode == kPadModeNegcon ? 3u : 1u;
    Presented &presented = s_presented[index];
    if (live_pad_mode(index)) {
        if (presented.valid && presented.device == player.device && presented.type == presented_type &&
            presented.instance == player.instance)
            return;
        presented = Presented{player.device, presented_type, player.instance, true};
        assert_sio_pad_profile(index, false);
        sio_reset_dualshock(index); // a live pad restarts digital
        return;
    }
    presented = Presented{player.device, presented_type, player.instance, false};
    const int mode = assert_sio_pad_profile(index, false);
    int type = mod_pad_transform_initial_type(index);
    // A mod's type of 0 or more wins. Otherwise a wheel gives 2, analog mode gives 1 and the
    // remaining modes give 0.
    if (type < 0) type = player.is_wheel ? 2 : mode == kPadModeAnalog ? 1 : 0;
    if (type == 1 || type == 2) sio_set_pad_config_capable(index, 1);
    sio_set_pad_type(index, type, 0x80, 0x80, 0x80, 0x80);
}

} // namespace

PlayerInput g_players[2] = {kInitialPlayer, kInitialPlayer};

void player_input_apply_device_word(PlayerInput *player, const char *word)
{
    if (!player) return;
    std::string_view text = word ? word : "";
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    const std::string key = lower(text);
    // Cleared before the word is examined, so the fixed words leave no old GUID behind.
    set_guid(*player, "");
    if (key.empty() || key == "none") {
        player->device = kPlayerDeviceNone;
    } else if (key == "keyboard") {
        player->device = kPlayerDeviceKeyboard;
    } else if (key == "mouse") {
        player->device = kPlayerDeviceMouse;
    } else if (key == "guncon") {
        player->device = kPlayerDeviceGuncon;
    } else {
        player->device = kPlayerDeviceGamepad;
        // An unrecognised word, even a misspelt one, is stored as a GUID; the slot then still gets
        // the first free gamepad when nothing matches.
        if (key != "auto" && key != "gamepad" && key != "controller") set_guid(*player, key.c_str());
    }
}

s32 player_stick_threshold(const PlayerInput *player)
{
    return player && player->deadzone >= 1 ? player->deadzone : controller_deadzone;
}

const ControllerMap &controller_map_for(const PlayerInput *player)
{
    if (!player || !player->guid[0]) return controller_map;
    return controller_map_for_guid(player->guid);
}

bool psx_controller_name_is_wheel(const char *name)
{
    if (!name) return false;
    const std::string text = lower(name);
    for (const char *word : kWheelWords) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

void close_player(PlayerInput *player)
{
    if (!player) return;
    // The effect is stopped through a backend built from the haptic device, so this must happen
    // before that device is closed below.
    if (player->ffb_running) {
        PsxJogconFfbBackend backend{};
        psx_jogcon_haptic_backend(&backend, &player->haptic);
        if (backend.stop) backend.stop(backend.device);
    }
    player->ffb_last = PsxJogconFfb{0, 0};
    player->ffb_running = 0;
    psx_jogcon_haptic_close(&player->haptic);
    player->haptic_tried = 0;
    if (player->gamepad) {
        // The motors can only be silenced while the gamepad is still open.
        if (player->rumble_small_sent || player->rumble_large_sent) psx_sdl_rumble_gamepad(player->gamepad, 0, 0, 0);
        psx_sdl_close_gamepad(player->gamepad);
        player->gamepad = nullptr;
        player->instance = -1;
    }
    player->rumble_small_sent = 0;
    player->rumble_large_sent = 0;
    player->rumble_sent = 0;
    player->rumble_error_logged = 0;
    player->is_wheel = 0;
}

void refresh_player_devices()
{
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    for (int index = 0; index < 2; ++index) {
        bind_gamepad(index);
        // Gamepads are rebound in these sessions too, but the ports keep what they were last
        // announced with.
        if (netplay || input_route_session_preserves_ports_on_refresh() || replay_session_state() != 0) continue;
        announce_port(index);
    }
}

s32 p1_host_axis_value(void *, u32 axis)
{
    if (!g_players[0].gamepad || axis > 5) return 0;
    return psx_sdl_get_gamepad_axis(g_players[0].gamepad, static_cast<int>(axis));
}

void host_players_reset()
{
    for (PlayerInput &player : g_players) {
        // Overwriting the slot first would lose the gamepad pointer and leave the device open.
        close_player(&player);
        player = kInitialPlayer;
    }
    for (Presented &presented : s_presented) presented = Presented{};
}
