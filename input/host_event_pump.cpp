// The host event pump and the hotkey actions. A key bound both to a menu and to a quick-state
// action does neither: which one the player meant cannot be known, and opening a menu while a
// state loads (or the reverse) is worse than doing nothing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/crash_trace.h"
#include "gl/gpu_gl_renderer.h"
#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/savestate_frontend.h"
#include "host/sdl_facade.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "states/psx_rewind.h"
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_runtime_menu.h"

int g_manual_turbo_latched = 0;
// -1 means PSX_FPS_TELEMETRY has not been read yet. fps_readout_toggle reads it at its first use,
// and host_hotkeys_reset brings the -1 back.
int s_fps_telemetry_enabled = -1;

namespace {

constexpr u32 kMsConflict = 2500;
constexpr u32 kMsQuickConflict = 2000;
constexpr u32 kMsNotice = 1500;
constexpr u32 kMsScanlines = 1200;
constexpr u32 kMsFastForward = 900;
constexpr int kButtonBack = PSX_GAMEPAD_BUTTON_BACK;
constexpr int kButtonMisc1 = PSX_GAMEPAD_BUTTON_MISC1;
// The highest button bit that chord_down accepts. A mask with bit 26 or above set is refused as a
// whole.
constexpr int kHighestChordButton = 25;
constexpr s16 kAxisHalf = 16000;
constexpr int kQuickSlot = 12;
constexpr int kVolumeStep = 5;

// One bit for each shortcut: bit n set lets shortcut n fire without Back. Bits are only added
// until host_hotkeys_reset clears them all.
u32 s_direct_shortcuts = 0;

struct Key {
    u32 keycode;
    u32 scancode;
    u32 modifiers;
    bool repeat;
};

bool is(int action, const Key &k) { return host_keymap_match_event(action, k.keycode, k.scancode, k.modifiers) != 0; }

std::string label(int action)
{
    char buffer[64];
    return host_keymap_label(action, buffer, sizeof buffer);
}

bool any_mouse_player()
{
    return g_players[0].device == kPlayerDeviceMouse || g_players[1].device == kPlayerDeviceMouse;
}

void toggle_mouse_capture()
{
    // Without a mouse player nothing changes and nothing is shown, yet key_down still uses up the
    // key.
    if (!any_mouse_player())
        return;
    g_mouse_capture_wanted = !g_mouse_capture_wanted;
    mouse_capture_sync();
    const std::string key = label(HOST_KEYMAP_MOUSE_CAPTURE);
    char text[128];
    std::snprintf(text, sizeof text, g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
                  key.c_str());
    host_osd_push(text, kMsNotice);
}

bool netplay_escape(const Key &k) { return k.keycode == SDLK_ESCAPE && psx_netplay_active(); }

void cycle_disc()
{
    if (psx_disc_tray_cycle(0, PSX_DISC_TRAY_FROM_HOTKEY_REINSERT) == PSX_DISC_TRAY_OK)
        host_osd_push("CD reinsert", kMsNotice);
    else
        host_osd_push("Disc changes are unavailable in this game mode.", kMsNotice);
}

bool any_menu_open() { return savestate_menu_open() || psx_rewind_is_open() || psx_runtime_menu_is_open(); }

void fps_readout_toggle()
{
    // The starting value is settled before the flip below, so the first press reverses what the
    // environment asked for. With PSX_FPS_TELEMETRY=1 it turns the readout off; with the variable
    // unset, empty or "0" it turns it on.
    if (s_fps_telemetry_enabled < 0) {
        const char *v = std::getenv("PSX_FPS_TELEMETRY");
        const bool off = !v || !*v || std::strcmp(v, "0") == 0;
        s_fps_telemetry_enabled = off ? 0 : 1;
    }
    s_fps_telemetry_enabled = !s_fps_telemetry_enabled;
    if (s_fps_telemetry_enabled) {
        host_osd_push("FPS readout on", kMsNotice);
        return;
    }
    host_osd_set_status(nullptr);
    host_osd_push("FPS readout off", kMsNotice);
}

void toggle_scanlines()
{
    g_video_scanlines = !g_video_scanlines;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    char text[32];
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, kMsScanlines);
}

void toggle_fullscreen()
{
    const bool leaving = s_window_fullscreen.mode != PSX_WINDOWED;
    // Going to fullscreen uses the configured mode when g_fullscreen is above 0. A setting of 0
    // means the player starts windowed, so the hotkey falls back to desktop fullscreen.
    const int mode = leaving ? PSX_WINDOWED : (g_fullscreen > 0 ? g_fullscreen : PSX_FULLSCREEN_DESKTOP);
    // On failure the cadence is left alone. It is applied again only once the window really has
    // its new mode.
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, mode) != 0) {
        host_osd_push("Fullscreen change failed", kMsNotice);
        return;
    }
    apply_present_cadence();
    log_present_cadence();
    host_osd_push(leaving ? "Windowed" : "Fullscreen", kMsNotice);
}

// What the pump does after a key: Next goes on with the queue, SoftExit asks netplay to end and
// stops draining.
enum class Outcome { Next, SoftExit };

// Actions that never repeat; false when the key is none of them.
bool first_press_action(const Key &k)
{
    // The first matching branch wins, so a key bound to two of these actions runs only the one
    // tested earlier. Quick save and quick load are the exception: they share a branch that
    // detects the clash.
    if (is(HOST_KEYMAP_REPLAY_RECORD, k)) {
        if (any_menu_open())
            host_osd_push("Close the menu to record a replay", kMsNotice);
        else
            replay_session_toggle_record();
    } else if (is(HOST_KEYMAP_REWIND, k)) {
        psx_local_mouse_reset();
        if (replay_session_state() != 0)
            host_osd_push("Rewind is off while a replay records or plays", kMsNotice);
        else
            psx_rewind_toggle();
    } else if (is(HOST_KEYMAP_SAVE_STATE_MENU, k)) {
        psx_local_mouse_reset();
        savestate_menu_toggle(k.keycode);
    } else if (is(HOST_KEYMAP_REINSERT_DISC, k)) {
        cycle_disc();
    } else if (is(HOST_KEYMAP_QUICK_SAVE, k) || is(HOST_KEYMAP_QUICK_LOAD, k)) {
        const bool save = is(HOST_KEYMAP_QUICK_SAVE, k);
        // Modifiers have to match exactly, so the default F5 and Shift+F5 do not clash. Only
        // bindings that the same event satisfies land here, and then neither saving nor loading is
        // done.
        if (save && is(HOST_KEYMAP_QUICK_LOAD, k))
            host_osd_push("Quick save/load bindings conflict", kMsQuickConflict);
        else
            savestate_submit_slot(kQuickSlot, save);
    } else if (is(HOST_KEYMAP_TURBO_TOGGLE, k)) {
        fast_forward_toggle_flip();
    } else if (is(HOST_KEYMAP_CAPTURE_MARK, k)) {
        host_osd_push("Capture mark needs a debug-tools build", kMsQuickConflict);
    } else if (is(HOST_KEYMAP_DISPLAY_PERF, k)) {
        fps_readout_toggle();
    } else if (is(HOST_KEYMAP_SCANLINES, k)) {
        toggle_scanlines();
    } else {
        return false;
    }
    return true;
}

// The order of the tests is the priority of the actions: analog mode and mouse capture, the clash
// of menu and quick state, the menu, the netplay escape, the other single-press actions, and last
// volume and fullscreen.
Outcome key_down(const Key &k)
{
    if (!k.repeat) {
        if (is(HOST_KEYMAP_ANALOG_MODE, k)) {
            if (host_window_focused())
                toggle_live_pad_mode(0);
            return Outcome::Next;
        }
        if (is(HOST_KEYMAP_MOUSE_CAPTURE, k)) {
            toggle_mouse_capture();
            return Outcome::Next;
        }
    }
    const bool menu = is(HOST_KEYMAP_OPEN_LAUNCHER, k) || is(HOST_KEYMAP_RUNTIME_MENU, k);
    // This has to come before the menu and first_press_action, or one of the two actions would
    // already have run. Key repeats are swallowed too, but the message is shown only for the first
    // press.
    if (menu && (is(HOST_KEYMAP_QUICK_SAVE, k) || is(HOST_KEYMAP_QUICK_LOAD, k))) {
        if (!k.repeat)
            host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", kMsConflict);
        return Outcome::Next;
    }
    if (!k.repeat) {
        // The menu is not opened over the save-state menu or the rewind screen. In that case, or
        // when psx_runtime_menu_open returns 0, the key goes on to the tests below.
        if (menu && !savestate_menu_open() && !psx_rewind_is_open() && psx_runtime_menu_open())
            return Outcome::Next;
        // Tested before first_press_action, so during netplay Escape ends the session even if it
        // is also bound to one of those actions.
        if (netplay_escape(k))
            return Outcome::SoftExit;
        if (first_press_action(k))
            return Outcome::Next;
    } else {
        if (netplay_escape(k))
            return Outcome::SoftExit;
        if (is(HOST_KEYMAP_REINSERT_DISC, k)) {
            cycle_disc();
            return Outcome::Next;
        }
    }
    // Volume does not look at the repeat flag, so holding the key keeps moving it in steps of 5.
    // Fullscreen does, or a held key would switch the window back and forth.
    if (is(HOST_KEYMAP_VOLUME_UP, k))
        host_volume_adjust(kVolumeStep);
    else if (is(HOST_KEYMAP_VOLUME_DOWN, k))
        host_volume_adjust(-kVolumeStep);
    else if (!k.repeat && is(HOST_KEYMAP_FULLSCREEN, k))
        toggle_fullscreen();
    return Outcome::Next;
}

void gamepad_removed(SDL_JoystickID which)
{
    if (which != g_players[0].instance && which != g_players[1].instance)
        return;
    // Losing either player's pad closes both players before the refresh, so the remaining devices
    // are assigned afresh and no slot keeps a handle to the pad that went away.
    close_player(&g_players[0]);
    close_player(&g_players[1]);
    refresh_player_devices();
}

void gamepad_button(const SDL_ControllerButtonEvent &e)
{
    if (e.button != kButtonMisc1 || !host_window_focused())
        return;
    // There is no break after a match: if both slots share one instance id, both pads change mode.
    for (int slot = 0; slot < 2; ++slot)
        if (g_players[slot].device == kPlayerDeviceGamepad && g_players[slot].gamepad && g_players[slot].instance == e.which)
            toggle_live_pad_mode(slot);
}

// Ends the process and never returns, which is why the SDL_QUIT case in drain_host_events needs no
// break after calling it. The exit origin is recorded before the shutdown starts.
[[noreturn]] void quit_session()
{
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

bool p1_button(int button)
{
    const PlayerInput &p1 = g_players[0];
    return p1.gamepad && psx_sdl_get_gamepad_button(p1.gamepad, button) != 0;
}

bool direct_allowed(int shortcut)
{
    const bool allowed = ((s_direct_shortcuts >> shortcut) & 1u) || g_title_direct_shortcut == shortcut;
    if (!allowed)
        return false;
    // Permission alone is not enough for rewind: it must also be enabled and not blocked by the
    // title. The other shortcuts need only the permission.
    return shortcut != HOTKEY_SHORTCUT_REWIND || (g_rewind_enabled && !psx_rewind_title_blocked());
}

bool single_input_down(int code)
{
    // Codes 1 to 26 are buttons 0 to 25, so code 1 is button 0. Codes 27 to 99 and those above 111
    // match nothing.
    if (code <= 26)
        return p1_button(code - 1);
    if (code < 100 || code > 111)
        return false;
    // Each axis has two codes, even for the negative half and odd for the positive. Code 102 is
    // axis 1 below -16000 and code 103 is axis 1 above 16000. The gamepad is not checked here;
    // hotkey_shortcut_down has already refused a null one.
    const s16 v = psx_sdl_get_gamepad_axis(g_players[0].gamepad, (code - 100) / 2);
    return (code & 1) ? v > kAxisHalf : v < -kAxisHalf;
}

bool chord_down(int shortcut, u32 mask)
{
    if (mask >> (kHighestChordButton + 1))
        return false;
    for (int b = 0; b <= kHighestChordButton; ++b)
        if ((mask >> b) & 1u && !p1_button(b))
            return false;
    // Clearing the lowest set bit leaves 0 when only one button is in the mask. Code 1004 gives
    // mask 4, button 2 alone, which needs Back or direct permission. Code 1006 gives mask 6,
    // buttons 1 and 2, which fires without Back.
    const bool single = (mask & (mask - 1)) == 0;
    return !single || direct_allowed(shortcut) || p1_button(kButtonBack);
}

} // namespace

int drain_host_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // An event taken by the local mouse or by an input sink stops here, so an open menu can
        // use a key without its hotkey firing as well.
        if (psx_local_mouse_event(&e) || psx_host_input_sink_dispatch(&e))
            continue;
        switch (e.type) {
        case SDL_QUIT:
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                // Returning early leaves the remaining events in SDL's queue for a later call.
                return 0;
            }
            quit_session();
        case SDL_CONTROLLERDEVICEADDED:
            refresh_player_devices();
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            gamepad_removed(e.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            gamepad_button(e.cbutton);
            break;
        case SDL_KEYDOWN: {
            const Key k{(u32)e.key.keysym.sym, (u32)e.key.keysym.scancode, (u32)e.key.keysym.mod, e.key.repeat != 0};
            if (key_down(k) == Outcome::SoftExit) {
                netplay_soft_exit("netplay_escape");
                return 0;
            }
            break;
        }
        default:
            break;
        }
    }
    return 1;
}

int hotkey_shortcut_down(int shortcut, int code)
{
    // Code 1000 would be a chord with an empty mask, which chord_down would treat as a single
    // button that is already held, so it is refused here.
    if (code <= 0 || code == 1000 || !g_players[0].gamepad)
        return 0;
    if (code < 1000)
        return p1_button(kButtonBack) && single_input_down(code);
    return chord_down(shortcut, (u32)(code - 1000));
}

int hotkey_shortcut_direct_allowed(int shortcut)
{
    return shortcut >= 0 && shortcut <= 3 && direct_allowed(shortcut) ? 1 : 0;
}

void psx_mod_allow_direct_shortcut(int shortcut)
{
    // The range is checked before the shift, since shifting by a negative count is undefined.
    if (shortcut >= 0 && shortcut <= 3)
        s_direct_shortcuts |= 1u << shortcut;
}

double psx_fast_forward_preference(double speed)
{
    const double clamped = speed < 1.0 ? 1.0 : speed > 5.0 ? 5.0 : speed;
    // Adding 0.5 before floor rounds to the nearest tenth: 2.26 becomes 22.6, then 23.1, then 23,
    // and returns 2.3.
    return std::floor(clamped * 10.0 + 0.5) / 10.0;
}

double manual_fast_forward_multiplier(void)
{
    const char *v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (v && *v) {
        if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0)
            return -1.0;
        char *end = nullptr;
        const double speed = std::strtod(v, &end);
        // The whole text must be a finite number from 1 to 16. "2x" leaves characters over and
        // "20" is out of range, so both fall through to the stored preference. The variable may go
        // up to 16, while the preference is clamped to 5.
        if (end != v && *end == '\0' && std::isfinite(speed) && speed >= 1.0 && speed <= 16.0)
            return std::floor(speed * 10.0 + 0.5) / 10.0;
    }
    // A NaN would pass through both comparisons of the clamp unchanged, so a preference that is
    // not finite is replaced by 4 before it gets there.
    if (!std::isfinite(g_fast_forward_preference))
        return 4.0;
    return psx_fast_forward_preference(g_fast_forward_preference);
}

void fast_forward_toggle_flip(void)
{
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", kMsFastForward);
        return;
    }
    const double speed = manual_fast_forward_multiplier();
    char text[64];
    if (speed < 0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", speed);
    host_osd_push(text, kMsFastForward);
}

void host_hotkeys_reset(void)
{
    g_manual_turbo_latched = 0;
    s_fps_telemetry_enabled = -1;
    s_direct_shortcuts = 0;
}
