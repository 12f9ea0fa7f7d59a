// The modal loop that holds the guest while the rewind panel is open, its navigation reader, and
// the held-frame present that every pause loop shares. The loop spins on the emulation thread, so
// the guest stays exactly where the panel opened it until a snapshot load or the panel's close.
#include <SDL2/SDL.h>

#include "gl/gpu_gl_renderer.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_frame_services.h"
#include "host/run_modes.h"
#include "host/savestate_frontend.h"
#include "host/sdl_facade.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "states/psx_rewind.h"
#include "ui/host_osd.h"
#include "vulkan/gpu_vk_renderer.h"
#include "debug/freeze_dump.h"
#include "debug/starvation_ring.h"

namespace {

constexpr u32 kHeadlessStepMs = 1;
constexpr u32 kWindowedStepMs = 8;
constexpr s16 kStickThreshold = 16000;
constexpr u16 kPadSelect = 1u << 0;
constexpr u16 kPadR3 = 1u << 2;
constexpr u16 kPadRight = 1u << 5;
constexpr u16 kPadLeft = 1u << 7;
constexpr u16 kPadCircle = 1u << 13;
constexpr u16 kPadCross = 1u << 14;
constexpr u16 kNothingHeld = 0xFFFF;

struct Nav {
    bool left = false, right = false, accept = false, cancel = false;
};

// Keys pressed since the last navigation read: a key pressed and released between two reads is
// not held at either, so it counts as held for the read after its press.
Nav s_taps;

bool key(const u8 *keys, int count, int scancode) { return keys && scancode < count && keys[scancode]; }

// Player 1's active-low pad word: the keyboard's bound buttons or the player's gamepad.
u16 player1_pad_word(const u8 *keys, bool focused)
{
    const PlayerInput &p1 = g_players[0];
    if (p1.device == kPlayerDeviceKeyboard) return focused && keys ? static_cast<u16>(psx_keybinds_pad_word(keys, 1)) : kNothingHeld;
    if (p1.device == kPlayerDeviceGamepad) return pad_buttons_for(&p1, 1, sio_get_pad_analog(0) != 0);
    return kNothingHeld;
}

bool pressed(u16 word, u16 bit) { return (word & bit) == 0; }

void add_pad(Nav &nav, u16 word)
{
    nav.left |= pressed(word, kPadLeft);
    nav.right |= pressed(word, kPadRight);
    nav.accept |= pressed(word, kPadCross);
    nav.cancel |= pressed(word, kPadCircle) || pressed(word, kPadSelect) || pressed(word, kPadR3);
}

void stop_player_rumble(PlayerInput &player)
{
    PsxJogconFfbBackend backend{};
    psx_jogcon_haptic_backend(&backend, &player.haptic);
    if (backend.stop) backend.stop(backend.device);
    player.ffb_running = 0;
    if (player.gamepad) psx_sdl_rumble_gamepad(player.gamepad, 0, 0, 0);
    player.rumble_small_sent = 0;
    player.rumble_large_sent = 0;
    player.rumble_sent = 0;
}

// A key press of the SDL queue: one of the panel's keys, or a key that player 1's keyboard pad
// binds to a button the panel reads.
void note_tap(SDL_Scancode scancode)
{
    s_taps.left |= scancode == SDL_SCANCODE_LEFT;
    s_taps.right |= scancode == SDL_SCANCODE_RIGHT;
    s_taps.accept |= scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_SPACE;
    s_taps.cancel |= scancode == SDL_SCANCODE_ESCAPE || scancode == SDL_SCANCODE_BACKSPACE;
    if (g_players[0].device != kPlayerDeviceKeyboard || scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
    u8 only[SDL_NUM_SCANCODES] = {};
    only[scancode] = 1;
    add_pad(s_taps, static_cast<u16>(psx_keybinds_pad_word(only, 1)));
}

void gamepad_removed()
{
    close_player(&g_players[0]);
    close_player(&g_players[1]);
    refresh_player_devices();
}

// One pass over the SDL queue; the quit event ends the program through the shared exit.
void drain_rewind_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        psx_local_mouse_event(&e);
        switch (e.type) {
        case SDL_QUIT:
            host_frame_exit(0, "sdl_window_close");
            break;
        case SDL_CONTROLLERDEVICEADDED:
            refresh_player_devices();
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            gamepad_removed();
            break;
        case SDL_KEYDOWN:
            if (e.key.repeat) break;
            if (host_keymap_match_event(HOST_KEYMAP_REWIND, static_cast<u32>(e.key.keysym.sym),
                                        static_cast<u32>(e.key.keysym.scancode), static_cast<u32>(e.key.keysym.mod)))
                psx_rewind_toggle();
            else
                note_tap(e.key.keysym.scancode);
            break;
        default:
            break;
        }
    }
}

void run_headless()
{
    while (psx_rewind_is_open()) {
        rewind_poll_nav(static_cast<u32>(psx_sdl_get_ticks()));
        starvation_watchdog_heartbeat();
        if (psx_rewind_is_open()) SDL_Delay(kHeadlessStepMs);
    }
}

void run_windowed()
{
    s_taps = Nav{};
    while (psx_rewind_is_open()) {
        drain_rewind_events();
        if (!psx_rewind_is_open()) break;
        const u32 now = static_cast<u32>(psx_sdl_get_ticks());
        rewind_poll_nav(now);
        psx_rewind_present_tick(now);
        host_pause_present_held();
        starvation_watchdog_heartbeat();
        SDL_Delay(kWindowedStepMs);
    }
}

} // namespace

extern "C" {

void rewind_poll_nav(u32 now_ms)
{
    Nav nav;
    const bool focused = host_window_focused();
    int count = 0;
    const u8 *keys = psx_sdl_get_keyboard_state(&count);
    if (focused) {
        nav.left = key(keys, count, SDL_SCANCODE_LEFT);
        nav.right = key(keys, count, SDL_SCANCODE_RIGHT);
        nav.accept = key(keys, count, SDL_SCANCODE_RETURN) || key(keys, count, SDL_SCANCODE_SPACE);
        nav.cancel = key(keys, count, SDL_SCANCODE_ESCAPE) || key(keys, count, SDL_SCANCODE_BACKSPACE);
    }
    add_pad(nav, player1_pad_word(keys, focused));
    if (SDL_GameController *gamepad = g_players[0].gamepad) {
        const s16 x = psx_sdl_get_gamepad_axis(gamepad, 0);
        nav.right |= x > kStickThreshold;
        nav.left |= x < -kStickThreshold;
    }
    nav.left |= s_taps.left;
    nav.right |= s_taps.right;
    nav.accept |= s_taps.accept;
    nav.cancel |= s_taps.cancel;
    s_taps = Nav{};
    psx_rewind_nav_held(nav.left, nav.right, nav.accept, nav.cancel, now_ms);
}

void rewind_pause_present(void)
{
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 0xFF);
    SDL_RenderClear(sdl_renderer);
    if (sdl_held_frame_valid && sdl_texture) SDL_RenderCopy(sdl_renderer, sdl_texture, &sdl_held_src, &sdl_held_dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

void host_pause_present_held(void)
{
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else {
        rewind_pause_present();
    }
}

void host_pause_stop_rumble(void)
{
    stop_player_rumble(g_players[0]);
    stop_player_rumble(g_players[1]);
}

void rewind_host_pause_loop(void)
{
    host_pause_stop_rumble();
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    if (g_headless)
        run_headless();
    else
        run_windowed();
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_start();
}

} // extern "C"
