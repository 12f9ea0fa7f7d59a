// The emulated pads' motors on the host, once per guest frame. SDL rumble lasts 100 ms per request,
// so a running motor is re-sent every frame as a keep-alive and a stopped one is sent once as
// (0, 0, 0). A wheel's force feedback is replayed for 120 ms at a time through the slot's haptic
// backend, so a guest that stops talking to its JogCon lets the wheel go slack on its own.
#include "input/controller_rumble.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_settings.h"
#include "host/sdl_facade.h"
#include "input/host_players.h"
#include "input/psx_jogcon_ffb_sdl.h"
#include "input/sio.h"

PsxModRumble g_mod_rumble[2];
u32 g_rumble_vblank;

namespace {

constexpr u32 kRumbleMs = 100;
constexpr u32 kFfbMs = 120;
constexpr u32 kModRumbleAge = 7; // 8 frames: ages 0 to 7
constexpr u8 kPadModeJogcon = 2;

int s_trace = -1; // -1 until PSX_RUMBLE_TRACE is read

bool trace_on()
{
    if (s_trace < 0) {
        const char *v = std::getenv("PSX_RUMBLE_TRACE");
        s_trace = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_trace == 1;
}

void stop_ffb(PlayerInput &player)
{
    if (!player.ffb_running) return;
    PsxJogconFfbBackend backend{};
    psx_jogcon_haptic_backend(&backend, &player.haptic);
    if (backend.stop) backend.stop(backend.device);
    player.ffb_running = 0;
}

void open_wheel_once(PlayerInput &player, int slot)
{
    if (player.haptic_tried || !player.gamepad) return;
    player.haptic_tried = 1;
    if (!psx_jogcon_haptic_open(&player.haptic, SDL_GameControllerGetJoystick(player.gamepad))) return;
    std::fprintf(stderr, "quillfern runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                 slot, player.haptic.constant_effect >= 0 ? "yes" : "no", player.haptic.spring_effect >= 0 ? "yes" : "no");
}

// The JogCon motor as force levels: commands 1 and 2 push one way or the other, 3 and up centre.
PsxJogconFfb jogcon_levels(u8 command_byte, u8 strength_byte)
{
    const int command = command_byte & 0x0F;
    const int level = (strength_byte & 0x0F) * 32767 / 15;
    if (command == 0 || level == 0) return PsxJogconFfb{0, 0};
    if (command >= 3) return PsxJogconFfb{0, static_cast<s16>(level)};
    int constant = command == 1 ? level : -level;
    if (g_jogcon_ffb_invert) constant = -constant;
    return PsxJogconFfb{static_cast<s16>(constant), 0};
}

void update_ffb(PlayerInput &player, int port)
{
    const int slot = port + 1;
    PsxJogconFfb levels{0, 0};
    u8 command = 0, strength = 0;
    if (g_jogcon_ffb && sio_get_pad_connected(port) && sio_get_pad_analog(port) == kPadModeJogcon) {
        sio_get_pad_jogcon_motor(port, &command, &strength);
        open_wheel_once(player, slot);
        levels = jogcon_levels(command, strength);
    }
    if (levels.constant || levels.spring) {
        PsxJogconFfbBackend backend{};
        psx_jogcon_haptic_backend(&backend, &player.haptic);
        if (backend.play) backend.play(backend.device, levels, kFfbMs);
        player.ffb_running = 1;
    } else {
        stop_ffb(player);
    }
    const bool changed = levels.constant != player.ffb_last.constant || levels.spring != player.ffb_last.spring;
    player.ffb_last = levels;
    if (changed && trace_on()) {
        std::fprintf(stderr, "quillfern ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", slot,
                     command, strength, levels.constant, static_cast<unsigned>(levels.spring),
                     player.haptic.device ? "wheel" : "none");
    }
}

void send_rumble(PlayerInput &player, int slot, u8 small, u8 large)
{
    const u16 low = static_cast<u16>(large * 257);
    const u16 high = small ? 0xFFFF : 0;
    const u32 ms = small || large ? kRumbleMs : 0;
    if (psx_sdl_rumble_gamepad(player.gamepad, low, high, ms) || player.rumble_error_logged) return;
    player.rumble_error_logged = 1;
    std::fprintf(stderr, "quillfern runtime: controller for slot %d rejected rumble: %s\n", slot, SDL_GetError());
}

void update_rumble(PlayerInput &player, int port)
{
    const int slot = port + 1;
    u8 small = 0, large = 0;
    sio_get_pad_rumble(port, &small, &large);
    const PsxModRumble &mod = g_mod_rumble[port];
    if (mod.active && g_rumble_vblank - mod.stamp <= kModRumbleAge) {
        if (mod.force_small && !small) small = 0xFF;
        if (large < mod.large_floor) large = mod.large_floor;
    }
    const bool changed = !player.rumble_sent || small != player.rumble_small_sent || large != player.rumble_large_sent;
    if (player.gamepad) {
        if (changed || small || large) send_rumble(player, slot, small, large);
        if (changed && trace_on())
            std::fprintf(stderr, "quillfern rumble: slot=%d small=%u large=%u\n", slot, small, large);
    } else if (changed && trace_on()) {
        std::fprintf(stderr, "quillfern rumble: slot=%d small=%u large=%u host=none\n", slot, small, large);
    }
    player.rumble_small_sent = small;
    player.rumble_large_sent = large;
    player.rumble_sent = 1;
}

} // namespace

// The frame clock moves after the ports are served: a mod that calls from this frame's hooks is
// stamped with the value the next 8 calls see as ages 0 to 7.
void update_controller_rumble(void)
{
    for (int port = 0; port < 2; ++port) {
        update_ffb(g_players[port], port);
        update_rumble(g_players[port], port);
    }
    ++g_rumble_vblank;
}

void psx_jogcon_ffb_set_player_enabled(int on)
{
    const bool was = g_jogcon_ffb != 0;
    g_jogcon_ffb = on ? 1 : 0;
    if (was && !on) {
        for (PlayerInput &player : g_players) {
            stop_ffb(player);
            player.ffb_last = PsxJogconFfb{0, 0};
        }
    }
    if (was != (on != 0))
        std::fprintf(stderr, "quillfern: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}

int controller_rumble_traced(void) { return trace_on() ? 1 : 0; }

int psx_jogcon_ffb_player_enabled(void) { return g_jogcon_ffb; }

void controller_rumble_reset(void)
{
    for (PsxModRumble &mod : g_mod_rumble) mod = PsxModRumble{};
    g_rumble_vblank = 0;
    s_trace = -1;
}
