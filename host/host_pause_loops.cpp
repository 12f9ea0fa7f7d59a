// The host pause loop and the fallback game menu's loop. Both spin on the emulation thread inside
// the VBlank callback, so the guest stays exactly where the pause caught it; both poll the debug
// server once a pass, so that its requests (a "host_pause" release among them) are answered while
// the guest is held.
#include "host/host_pause_loops.h"

#include <SDL2/SDL.h>

#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "debug/starvation_ring.h"
#include "host/dynres.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_frame_services.h"
#include "host/host_frame_pad.h"
#include "host/menu_host.h"
#include "host/run_modes.h"
#include "host/savestate_frontend.h"
#include "host/sdl_facade.h"
#include "host/session_services.h"
#include "host/video_settings.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "media/audio_output.h"
#include "media/psx_sdl_audio.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"
#include "ui/host_overlay.h"
#include "ui/psx_runtime_menu.h"
#include "ui/talvik_runtime_ui.h"

namespace {

constexpr u32 kWindowedSleepMs = 8;
constexpr u32 kHeadlessSleepMs = 1;
// Both bounds are added to the tick at which the pause ends: leaving at tick 10000 stores 10090 as
// the guard's minimum deadline and 10700 as its maximum.
constexpr u64 kInputGuardMinMs = 90;
constexpr u64 kInputGuardMaxMs = 700;
constexpr double kDynresHoldSeconds = 2.0;

// Whatever is switched here has its counterpart in leave_pause, so a loop must run both; the
// freeze heartbeat is marked paused so that a held guest is not taken for a frozen one.
void enter_pause()
{
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    psx_sdl_audio_set_paused(sdl_audio_device_id(), 1);
}

// The first frame after a pause is not judged against the time spent paused, and the key or button
// that ended the pause does not reach a save-state hotkey.
void leave_pause()
{
    psx_sdl_audio_set_paused(sdl_audio_device_id(), 0);
    freeze_heartbeat_set_paused(0);
    host_frame_presentation_reset();
    dynres_set_pending_hold(kDynresHoldSeconds);
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    // One tick sample serves both deadlines, which keeps them exactly 610 ms apart.
    const u64 now = psx_sdl_get_ticks();
    g_savestate_input_guard_min_until = now + kInputGuardMinMs;
    g_savestate_input_guard_max_until = now + kInputGuardMaxMs;
}

// Which device went away is not looked at: both players' pads are closed, then the device refresh
// works from two empty players.
void gamepad_removed()
{
    close_player(&g_players[0]);
    close_player(&g_players[1]);
    refresh_player_devices();
}

// The heartbeat goes out on every pass because no guest frame does so while the callback is held;
// the sleep keeps the loop from spinning at full speed, and sets how long a debug request can
// wait.
void sleep_pass()
{
    starvation_watchdog_heartbeat();
    SDL_Delay(g_headless ? kHeadlessSleepMs : kWindowedSleepMs);
}

// ---- Host pause loop ----

void pause_loop_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // The mouse code sees every event first, even one the input sink then consumes; a consumed
        // event skips the quit and device handling below.
        psx_local_mouse_event(&e);
        if (psx_host_input_sink_dispatch(&e)) continue;
        if (e.type == SDL_QUIT) host_frame_exit(0, "sdl_window_close");
        if (e.type == SDL_CONTROLLERDEVICEREMOVED) gamepad_removed();
        if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
    }
}

// ---- Runtime-menu loop ----

struct MenuPad {
    bool connected = false;
    bool east = false, up = false, down = false, left = false, right = false, south = false;
    bool back = false, stick = false;
};

// Samples player 0 only. Without a pad every field stays false, and connected tells that apart
// from a pad with nothing pressed.
MenuPad sample_menu_pad()
{
    MenuPad pad;
    SDL_GameController *gamepad = g_players[0].gamepad;
    if (!gamepad) return pad;
    const auto held = [gamepad](int button) { return psx_sdl_get_gamepad_button(gamepad, button) != 0; };
    pad.connected = true;
    pad.east = held(PSX_GAMEPAD_BUTTON_EAST);
    pad.up = held(PSX_GAMEPAD_BUTTON_DPAD_UP);
    pad.down = held(PSX_GAMEPAD_BUTTON_DPAD_DOWN);
    pad.left = held(PSX_GAMEPAD_BUTTON_DPAD_LEFT);
    pad.right = held(PSX_GAMEPAD_BUTTON_DPAD_RIGHT);
    pad.south = held(PSX_GAMEPAD_BUTTON_SOUTH);
    pad.back = held(PSX_GAMEPAD_BUTTON_BACK);
    pad.stick = held(PSX_GAMEPAD_BUTTON_LEFT_STICK);
    return pad;
}

// Keys without a menu meaning give -1, which runtime_menu_events drops by its test for code >= 0.
int menu_code_of_key(SDL_Keycode key)
{
    switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
        return TALVIK_RUNTIME_UI_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
        return TALVIK_RUNTIME_UI_INPUT_ACCEPT;
    case SDLK_UP:
        return TALVIK_RUNTIME_UI_INPUT_UP;
    case SDLK_DOWN:
        return TALVIK_RUNTIME_UI_INPUT_DOWN;
    case SDLK_LEFT:
        return TALVIK_RUNTIME_UI_INPUT_LEFT;
    case SDLK_RIGHT:
        return TALVIK_RUNTIME_UI_INPUT_RIGHT;
    default:
        return -1;
    }
}

// True for either binding that closes the open menu; symbol, scancode and modifiers all go to the
// matcher.
bool menu_key(const SDL_KeyboardEvent &k)
{
    const u32 sym = static_cast<u32>(k.keysym.sym), scan = static_cast<u32>(k.keysym.scancode),
              mod = static_cast<u32>(k.keysym.mod);
    return host_keymap_match_event(HOST_KEYMAP_OPEN_LAUNCHER, sym, scan, mod) ||
           host_keymap_match_event(HOST_KEYMAP_RUNTIME_MENU, sym, scan, mod);
}

void runtime_menu_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            // The menu is closed before the exit is requested, so that shutdown does not begin
            // with it open.
            psx_runtime_menu_close();
            host_frame_exit(0, "sdl_window_close");
        }
        if (e.type == SDL_CONTROLLERDEVICEREMOVED) gamepad_removed();
        if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
        if (e.type != SDL_KEYDOWN) continue;
        // Only a fresh press closes the menu: if the key that opened it is still held, its repeats
        // fall through to the navigation codes instead of closing it at once.
        if (!e.key.repeat && menu_key(e.key)) {
            psx_runtime_menu_close();
            continue;
        }
        const int code = menu_code_of_key(e.key.keysym.sym);
        if (code >= 0) psx_runtime_menu_input(code, e.key.repeat ? 1 : 0);
    }
}

// Edge-triggered against the previous pass; a pad that went away forgets what it held.
void runtime_menu_pad(MenuPad &previous)
{
    const MenuPad now = sample_menu_pad();
    if (!now.connected) {
        previous = MenuPad{};
        return;
    }
    const auto edge = [](bool is, bool was) { return is && !was; };
    // The chord needs Back already down, or pressed in the same pass, when the stick goes down.
    // Back held and the stick going from false to true closes the menu; the stick held first and
    // Back added later does not. A closing pass sends none of its other presses.
    if (now.back && edge(now.stick, previous.stick)) {
        psx_runtime_menu_close();
    } else {
        const struct {
            bool is, was;
            int code;
        } presses[] = {
            {now.east, previous.east, TALVIK_RUNTIME_UI_INPUT_BACK},
            {now.up, previous.up, TALVIK_RUNTIME_UI_INPUT_UP},
            {now.down, previous.down, TALVIK_RUNTIME_UI_INPUT_DOWN},
            {now.left, previous.left, TALVIK_RUNTIME_UI_INPUT_LEFT},
            {now.right, previous.right, TALVIK_RUNTIME_UI_INPUT_RIGHT},
            {now.south, previous.south, TALVIK_RUNTIME_UI_INPUT_ACCEPT},
        };
        for (const auto &p : presses)
            if (edge(p.is, p.was)) psx_runtime_menu_input(p.code, 0);
    }
    previous = now;
}

} // namespace

extern "C" {

// The depth is tested only at the top, so a release by an event or a debug request still finishes
// its pass. Headless runs skip events and presentation but keep serving the debug server, which
// can then end the pause.
void host_pause_loop(void)
{
    enter_pause();
    while (psx_host_pause_depth() > 0) {
        if (!g_headless) pause_loop_events();
        debug_server_poll();
        host_pause_service();
        if (!g_headless) {
            psx_rewind_present_tick(static_cast<u32>(psx_sdl_get_ticks()));
            host_pause_present_held();
        }
        sleep_pass();
    }
    leave_pause();
}

void runtime_menu_host_loop(void)
{
    enter_pause();
    // Taken before the first pass so that buttons already down when the menu opens are not
    // presses: South held at that moment sends no accept until it is released and pressed again.
    MenuPad previous = sample_menu_pad();
    while (psx_runtime_menu_is_open()) {
        if (!g_headless) runtime_menu_events();
        runtime_menu_pad(previous);
        debug_server_poll();
        // A headless run with OpenGL active still presents here, unlike in host_pause_loop.
        if (!g_headless || g_gl_active) host_pause_present_held();
        sleep_pass();
    }
    // Sampled afresh after the loop, because the last pass may have closed the menu with the chord
    // still down; storing 1 then marks it as already held instead of newly pressed.
    const MenuPad held = sample_menu_pad();
    runtime_menu_chord_was = held.back && held.stick ? 1 : 0;
    leave_pause();
}

} // extern "C"
