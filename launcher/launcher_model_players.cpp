// The launcher model's controller page: each player's input source (with the PS1 Mouse paired to
// a pad in single-player games), pad modes, mouse and gyro settings, the skip-launcher prompt, and
// the capture state that binding keys and pad inputs goes through; also the launcher's fixed
// button and hotkey names and the lobby's relay error texts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Number of source values a port steps through: 0 to 4 for a PS1 profile, 0 to 2 otherwise.
constexpr int kPs1Sources = 5;
constexpr int kOtherSources = 3;
constexpr int kDefaultButtons = 12;
// Also the size of kHotkeyNames. Raising it without adding a name leaves a null pointer at the end
// of that table, which launcher_hotkey_name would return.
constexpr int kHotkeys = 27;
constexpr int kCameraControls = 12;
constexpr int kAssistBitBase = 1000;
constexpr int kPadButtonBits = 32;

constexpr const char *kButtonNames[] = {"Up", "Down", "Left", "Right", "A",     "B",
                                        "X",  "Y",    "L",    "R",     "Start", "Select"};

constexpr const char *kHotkeyNames[kHotkeys] = {
    "Fullscreen",        "Reset",           "Pause",           "Pause (dimmed)",   "Fast-forward",
    "Window bigger",     "Window smaller",  "Volume up",       "Volume down",      "FPS readout",
    "Toggle renderer",   "Solar level up",  "Solar level down", "Resume live solar", "Rewind",
    "Save states menu",  "Open launcher",   "Fast-forward toggle", "Quick save",   "Quick load",
    "Toggle scanlines",  "Record replay",   "Analog button",   "Runtime menu",     "Swap controller ports",
    "Capture mouse",     "Diagnostic capture mark"};

// The order in which "Map All" walks the 24 inputs.
constexpr int kMapAllOrder[] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

struct RelayError {
    const char *key;
    const char *text;
};

const RelayError kRelayErrors[] = {
    {"ice_not_connected",
     "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
     "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
    {"host_relay_unproven", "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every "
                            "seat to show connected, then press Play again."},
    {"host_relay_spectators",
     "A match carried by the host can't include spectators. Remove them and press Play again."},
};
constexpr const char *kRelayUnavailableKey = "relay_unavailable";
constexpr const char *kRelayNoConnectionYet = "Couldn't start through the host. A guest has no connection to you yet. "
                                              "Wait for each seat to show connected and remove any spectators.";
constexpr const char *kRelayUnreachable =
    "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check port "
    "forwarding/UPnP and remove any spectators.";

// Out-of-range players are pulled to the nearest seat, not refused: -1 becomes 0. Callers can
// index the per-player arrays with the result.
int player_index(int player) { return std::clamp(player, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1); }

bool modes_offered(const LauncherModel *m) { return m->media.pad_modes_offered && m->media.analog_offered; }

bool digital_title_applies(const LauncherModel *m) { return lm_is_psx_profile(m) && lm_on_digital_list(m->game.title); }

// The profile's bindable inputs, at most 24; 12 without a profile.
int profile_buttons(const LauncherModel *m)
{
    return m->media.system ? std::clamp(m->media.system->button_count, 0, TALVIK_LAUNCHER_BUTTONS) : kDefaultButtons;
}

bool button_valid(const LauncherModel *m, int button) { return button >= 0 && button < profile_buttons(m); }

bool pad_with_guid(const LauncherModel *m, int player)
{
    return m->settings.input_source[player] == TALVIK_SOURCE_GAMEPAD && m->settings.pad_guid[player][0];
}

int source_of(const LauncherModel *m, int player) { return m->settings.input_source[player]; }

// A single-player PS1 game, where the other port is free for a PS1 Mouse beside the pad.
bool single_player_ps1(const LauncherModel *m) { return lm_is_psx_profile(m) && m->media.max_players <= 1; }

void clear_seat(LauncherModel *m, int player)
{
    m->seats.seat_pad_id[player] = 0;
    m->settings.pad_slot[player] = 0;
    m->seats.seat_pad_name[player][0] = '\0';
    m->settings.pad_guid[player][0] = '\0';
}

void clear_player_2(LauncherModel *m)
{
    m->settings.input_source[1] = TALVIK_SOURCE_NONE;
    clear_seat(m, 1);
    apply_default_pad_mode_for_source(m, 1);
}

// Chooses player 1's source while a PS1 Mouse may sit in either port. Asking for the mouse again
// changes nothing, wherever it sits. Choosing something else replaces a mouse in port 1, or
// empties port 2 when the mouse is there, and then sets player 1.
void set_paired_primary_source(LauncherModel *m, int kind, int device_index, const char *name, const char *guid)
{
    const bool mouse_wanted = kind == TALVIK_SOURCE_MOUSE;
    if (source_of(m, 0) == TALVIK_SOURCE_MOUSE) {
        if (mouse_wanted) return;
    } else if (source_of(m, 1) == TALVIK_SOURCE_MOUSE) {
        if (mouse_wanted) return;
        clear_player_2(m);
    } else if (mouse_wanted) {
        // Player 1's current source moves to an empty port 2 first. With a gamepad in port 1 and
        // None in port 2, the swap gives None and gamepad, and the next line makes it mouse and
        // gamepad. If port 2 is taken, the mouse simply replaces player 1's source.
        if (source_of(m, 1) == TALVIK_SOURCE_NONE && source_of(m, 0) != TALVIK_SOURCE_NONE) swap_seats_0_1(m);
        launcher_model_set_source(m, 0, TALVIK_SOURCE_MOUSE, 0, nullptr, nullptr);
        return;
    }
    launcher_model_set_source(m, 0, kind, device_index, name, guid);
    // One pad must not drive both ports. With the mouse in port 1 and a pad in port 2, choosing
    // that same pad for player 1 replaces the mouse and empties port 2. Pads without a GUID cannot
    // be compared, so port 2 stays.
    if (kind == TALVIK_SOURCE_GAMEPAD && guid && guid[0] && source_of(m, 1) == TALVIK_SOURCE_GAMEPAD &&
        std::strcmp(m->settings.pad_guid[1], guid) == 0)
        clear_player_2(m);
}

// Makes this the one active capture by dropping the camera, assist and hotkey ones. map_all is
// left alone, since the "Map All" walk arms its inputs through here.
void arm_capture(LauncherModel *m, int button, int stage, bool pad)
{
    LauncherCaptureState &c = m->capture;
    c.capturing = true;
    c.capture_slot = button;
    c.capture_stage = stage;
    c.capture_wait_release = true;
    c.camera_capturing = false;
    c.capture_pad = pad;
    c.assist_capturing = false;
    c.hotkey_capturing = false;
    c.capture_escaped = false;
}

// Arms a key or pad capture of the input for "Map All"'s player.
void capture_for_walk(LauncherModel *m, int button, bool pad)
{
    if (pad) launcher_model_begin_pad_capture(m, button);
    else launcher_model_begin_capture(m, button);
}

// Where a captured code goes: an assist shortcut, or the controller page player's binding.
void store_captured(LauncherModel *m, int code, bool pad)
{
    LauncherCaptureState &c = m->capture;
    // A code from the other device is dropped: a key pressed during a pad capture stores nothing.
    // A stored code does not end the capture; the flags stay as they are.
    if (!c.capturing || c.capture_pad != pad) return;
    TalvikLauncherCSettings &s = m->settings;
    if (c.assist_capturing) {
        if (c.capture_slot >= 0 && c.capture_slot < m->display.assist_count)
            (pad ? s.shortcut_pads : s.shortcut_keys)[c.capture_slot] = code;
        return;
    }
    // The player is read when the code arrives, not when the capture was armed. The slot is tested
    // against the current pad mode's count, which can differ from the profile count used for
    // arming.
    const int player = player_index(m->views.config_player);
    if (c.capture_slot >= 0 && c.capture_slot < launcher_model_active_button_count(m, player))
        (pad ? s.pad_binds : s.key_binds)[player][c.capture_slot] = code;
}

} // namespace

extern "C" {

bool launcher_model_negcon_mode_available(const LauncherModel *m) { return m && lm_is_psx_profile(m); }
bool launcher_model_mouse_source_available(const LauncherModel *m) { return m && lm_is_psx_profile(m); }
bool launcher_model_guncon_source_available(const LauncherModel *m) { return m && lm_is_psx_profile(m); }

bool launcher_model_source_is_pointer(int source)
{
    return source == TALVIK_SOURCE_MOUSE || source == TALVIK_SOURCE_GUNCON;
}

void launcher_model_cycle_player_src(LauncherModel *m, int player)
{
    if (!m) return;
    const int p = player_index(player);
    const int kinds = lm_is_psx_profile(m) ? kPs1Sources : kOtherSources;
    s32 &source = m->settings.input_source[p];
    // Steps to the next source and also brings stray values into range. With 3 kinds, 2 gives (2 +
    // 3 + 1) % 3 = 0 and a stored 4 gives 2. Adding kinds keeps a negative remainder from yielding
    // a negative source.
    source = ((source % kinds) + kinds + 1) % kinds;
    if (modes_offered(m)) apply_default_pad_mode_for_source(m, p);
}

void launcher_model_set_primary_source(LauncherModel *m, int kind, int device_index, const char *name, const char *guid)
{
    if (!m) return;
    if (single_player_ps1(m)) set_paired_primary_source(m, kind, device_index, name, guid);
    else launcher_model_set_source(m, 0, kind, device_index, name, guid);
}

// Returns 1 when the mode was stored and 0 when it was refused, in which case the old mode stays.
// Pad modes are kept here for two ports, so a player above 1 means the second.
int launcher_model_set_pad_mode(LauncherModel *m, int player, int mode)
{
    if (!m || !modes_offered(m)) return 0;
    const int p = std::clamp(player, 0, 1);
    s32 &stored = m->settings.pad_mode[p];
    if (lm_profile_lists_pad_modes(m)) {
        if (!lm_profile_pad_mode(m, mode)) return 0;
    } else if (mode == TALVIK_PAD_NEGCON) {
        if (!lm_is_psx_profile(m)) return 0;
    } else {
        if (source_of(m, p) == TALVIK_SOURCE_KEYBOARD && mode != TALVIK_PAD_DPAD) return 0;
        mode = std::clamp(mode, static_cast<int>(TALVIK_PAD_ANALOG), static_cast<int>(TALVIK_PAD_DPAD));
    }
    stored = mode;
    return 1;
}

// Inputs usable in the player's current pad mode: 12 without a profile, the mode entry's own count
// when the profile lists the mode, else the profile's count. The last two are capped at
// TALVIK_LAUNCHER_BUTTONS.
int launcher_model_active_button_count(const LauncherModel *m, int player)
{
    if (!m) return 0;
    if (!m->media.system) return kDefaultButtons;
    const LauncherPadModeEntry *entry = lm_profile_pad_mode(m, m->settings.pad_mode[std::clamp(player, 0, 1)]);
    if (entry) return std::clamp(entry->button_count, 0, TALVIK_LAUNCHER_BUTTONS);
    return profile_buttons(m);
}

const char *launcher_model_analog_note(const LauncherModel *m)
{
    if (!m || !modes_offered(m) || !digital_title_applies(m)) return nullptr;
    return "this game does not use the analog stick";
}

void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta)
{
    if (!m) return;
    s32 &deadzone = m->settings.deadzone[player_index(player)];
    // The sum is made in long long so that a large delta cannot overflow. 95 plus 10 stores 100,
    // and 5 minus 10 stores 0.
    deadzone = static_cast<s32>(std::clamp(static_cast<long long>(deadzone) + delta, 0LL, 100LL));
}

void launcher_model_set_deadzone(LauncherModel *m, int player, int percent)
{
    if (m) m->settings.deadzone[player_index(player)] = std::clamp(percent, 0, 100);
}

bool launcher_model_mouse_pair_available(const LauncherModel *m)
{
    return m && lm_is_psx_profile(m) && launcher_model_visible_player_count(m) == 1;
}

int launcher_model_mouse_pair_port(const LauncherModel *m)
{
    if (!launcher_model_mouse_pair_available(m)) return 0;
    if (source_of(m, 0) == TALVIK_SOURCE_MOUSE) return 1;
    return source_of(m, 1) == TALVIK_SOURCE_MOUSE ? 2 : 0;
}

// A seat index from 0, unlike the port number from 1. The pad sits opposite the mouse: mouse in
// port 1 gives seat 1, mouse in port 2 gives seat 0.
int launcher_model_mouse_pair_pad_seat(const LauncherModel *m)
{
    switch (launcher_model_mouse_pair_port(m)) {
    case 1: return 1;
    case 2: return 0;
    default: return -1;
    }
}

void launcher_model_set_mouse_pair_port(LauncherModel *m, int port)
{
    const int mouse = launcher_model_mouse_pair_port(m);
    // A mouse port of 0 covers a null model as well as no mouse. Moving the mouse is a swap of
    // both seats, so the pad takes the port it leaves.
    if (mouse == 0 || (port != 1 && port != 2) || port == mouse) return;
    swap_seats_0_1(m);
}

// Turning the mouse on and turning it off both put player 1 on the keyboard and forget the seat's
// pad; mouse_port alone tells the two apart.
void launcher_model_set_mouse_source(LauncherModel *m, bool on)
{
    if (!m || !m->options.mouse_offered) return;
    TalvikLauncherCSettings &s = m->settings;
    s.input_source[0] = TALVIK_SOURCE_KEYBOARD;
    clear_seat(m, 0);
    if (modes_offered(m) && !lm_profile_lists_pad_modes(m)) {
        s32 &mode = s.pad_mode[0];
        // neGcon stays, and a title on the digital list keeps analog or D-pad; other modes become
        // D-pad. So analog turns into D-pad for an ordinary title and stays for a listed one.
        const bool digital_kept = digital_title_applies(m) && (mode == TALVIK_PAD_ANALOG || mode == TALVIK_PAD_DPAD);
        if (mode != TALVIK_PAD_NEGCON && !digital_kept) mode = TALVIK_PAD_DPAD;
    }
    s.mouse_port = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float sensitivity)
{
    // NaN is refused because std::clamp would pass it through, as its comparisons with NaN are
    // false. Infinity ends at a limit.
    if (m && !std::isnan(sensitivity)) m->settings.mouse_sensitivity = std::clamp(sensitivity, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m)
{
    if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m)
{
    if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int button, int value)
{
    if (!m || button < 0 || button >= static_cast<int>(std::size(m->settings.mouse_buttons))) return;
    m->settings.mouse_buttons[button] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float sensitivity)
{
    if (m && m->options.gyro_offered && !std::isnan(sensitivity))
        m->settings.gyro_sensitivity = std::clamp(sensitivity, 0.25f, 4.0f);
}

// Turning the skip off takes effect at once; turning it on waits for launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel *m)
{
    if (!m) return;
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->prompts.skip_launcher_prompt = true;
}

void launcher_model_skip_confirm(LauncherModel *m)
{
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->prompts.skip_launcher_prompt = false;
}

void launcher_model_skip_cancel(LauncherModel *m)
{
    if (m) m->prompts.skip_launcher_prompt = false;
}

// The returned text may be the model's own pad name or GUID array, so it can change with the seat
// and the caller must not free it.
const char *launcher_model_player_src_label(const LauncherModel *m, int row)
{
    if (!m) return "";
    const int p = player_index(row);
    const int source = source_of(m, p);
    const bool ps1 = lm_is_psx_profile(m);
    if (source <= TALVIK_SOURCE_NONE) return "None";
    if (source == TALVIK_SOURCE_KEYBOARD)
        return p == 0 && m->options.mouse_offered && m->settings.mouse_port ? "Keyboard + Mouse" : "Keyboard";
    if (source == TALVIK_SOURCE_GAMEPAD) {
        const char *name = m->seats.seat_pad_name[p];
        // The generic name "Gamepad" counts as no name, so the GUID is shown instead when there is
        // one.
        if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
        return m->settings.pad_guid[p][0] ? m->settings.pad_guid[p] : "Gamepad";
    }
    if (source == TALVIK_SOURCE_MOUSE) return ps1 ? "PS1 Mouse" : "None";
    return ps1 ? "GunCon" : "None";
}

void launcher_model_begin_capture(LauncherModel *m, int button)
{
    if (m && button_valid(m, button)) arm_capture(m, button, 0, false);
}

void launcher_model_begin_capture_slot(LauncherModel *m, int button, int slot)
{
    if (m && button_valid(m, button)) arm_capture(m, button, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel *m, int button)
{
    if (!m) return;
    // A button outside the profile arms nothing, but it turns a capture already running from keys
    // to the pad.
    if (button_valid(m, button)) arm_capture(m, button, 0, true);
    else if (m->capture.capturing) m->capture.capture_pad = true;
}

void launcher_model_begin_map_all(LauncherModel *m)
{
    if (!m || !lm_is_psx_profile(m)) return;
    LauncherCaptureState &c = m->capture;
    c.map_all = true;
    c.map_all_pad = false;
    c.map_all_index = 0;
    if (profile_buttons(m) <= 0) return;
    // map_all_pad follows from the first advance on; this first capture already takes the pad.
    capture_for_walk(m, kMapAllOrder[0], pad_with_guid(m, player_index(m->views.config_player)));
}

void launcher_model_map_all_advance(LauncherModel *m)
{
    if (!m || !m->capture.map_all) return;
    LauncherCaptureState &c = m->capture;
    // launcher_model_begin_map_all started with entry 0, so the index moves before it is used: 23
    // advances go through the remaining entries, and the 24th ends the walk and clears its flags.
    if (++c.map_all_index >= static_cast<int>(std::size(kMapAllOrder))) {
        c.capturing = c.capture_pad = c.map_all = c.map_all_pad = false;
        c.map_all_index = 0;
        return;
    }
    // Asked again at each step, so a change of source during the walk decides the device of the
    // next input.
    c.map_all_pad = pad_with_guid(m, player_index(m->views.config_player));
    capture_for_walk(m, kMapAllOrder[c.map_all_index], c.map_all_pad);
}

void launcher_model_begin_assist_capture(LauncherModel *m, int index, bool from_pad)
{
    if (!m || index < 0 || index >= m->display.assist_count) return;
    LauncherCaptureState &c = m->capture;
    c.capturing = true;
    c.assist_capturing = true;
    c.hotkey_capturing = false;
    c.capture_pad = from_pad;
    c.capture_slot = index;
    c.capture_stage = 0;
}

void launcher_model_set_captured_key(LauncherModel *m, int code)
{
    if (m) store_captured(m, code, false);
}

void launcher_model_set_captured_pad(LauncherModel *m, int code)
{
    if (m) store_captured(m, code, true);
}

void launcher_model_cancel_capture(LauncherModel *m)
{
    if (!m) return;
    LauncherCaptureState &c = m->capture;
    // Cancelling one input ends the whole "Map All" walk. Hotkey and camera captures have cancels
    // of their own and are not touched.
    c.capturing = c.assist_capturing = c.capture_pad = c.map_all = c.map_all_pad = false;
    c.map_all_index = 0;
}

void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey)
{
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return;
    LauncherCaptureState &c = m->capture;
    // With capturing off, store_captured drops codes, so a key meant for the hotkey cannot land in
    // a player's binding.
    c.capturing = false;
    c.camera_capturing = false;
    c.hotkey_capturing = true;
    c.hotkey_slot = hotkey;
    c.hotkey_stage = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel *m)
{
    if (m) m->capture.hotkey_capturing = false;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int control)
{
    if (!m || control < 0 || control >= kCameraControls) return;
    LauncherCaptureState &c = m->capture;
    c.capturing = false;
    c.capture_pad = false;
    c.hotkey_capturing = false;
    c.camera_capturing = true;
    c.camera_slot = control;
}

void launcher_model_cancel_camera_capture(LauncherModel *m)
{
    if (m) m->capture.camera_capturing = false;
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int index, int button)
{
    if (!m || button < 0 || button >= kPadButtonBits) return 0;
    // An ordinary button is stored as button + 1, which leaves 0 for a refused call: button 5
    // gives 6. For the assist pad button the same 5 gives 32 + 1000 = 1032. The test for a
    // negative index keeps it from matching a negative assist_pad_button.
    if (index < 0 || index != m->display.assist_pad_button) return button + 1;
    // Button 31's bit does not fit beside the base in an int; the binding keeps the bit pattern.
    return static_cast<int>((1u << button) + static_cast<unsigned>(kAssistBitBase));
}

void launcher_model_reset_player_bindings(LauncherModel *m, int player)
{
    if (!m || !m->display.bindings_reset_offered || !m->views.defaults_available) return;
    const int p = player_index(player);
    std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
    std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

// The whole arrays are restored, whatever assist_count is, and the defaults come from display, not
// from the model's defaults.
void launcher_model_reset_assist_bindings(LauncherModel *m)
{
    if (!m) return;
    std::memcpy(m->settings.shortcut_keys, m->display.assist_key_defaults, sizeof m->settings.shortcut_keys);
    std::memcpy(m->settings.shortcut_pads, m->display.assist_pad_defaults, sizeof m->settings.shortcut_pads);
}

const char *launcher_button_name(int button)
{
    // The table names 12 inputs, so the 13th and later ones of a larger profile give "?".
    return button >= 0 && button < static_cast<int>(std::size(kButtonNames)) ? kButtonNames[button] : "?";
}

const char *launcher_hotkey_name(int hotkey) { return hotkey >= 0 && hotkey < kHotkeys ? kHotkeyNames[hotkey] : "?"; }

// Null means there is no text for the key, also for an empty or null key. no_connection_yet
// matters for "relay_unavailable" alone. Returned texts are static and stay valid.
const char *launcher_model_relay_error_text(const char *key, bool no_connection_yet)
{
    if (!key || !key[0]) return nullptr;
    if (std::strcmp(key, kRelayUnavailableKey) == 0)
        return no_connection_yet ? kRelayNoConnectionYet : kRelayUnreachable;
    for (const RelayError &row : kRelayErrors)
        if (std::strcmp(key, row.key) == 0) return row.text;
    return nullptr;
}

} // extern "C"
