// Per-frame pad sampling: the host devices of both player slots become what the serial port
// answers, in a fixed order (replay, self-check mash word, override, pad ports, mouse, light gun).
// The override word is a session route's, else the debug server's (its preloaded route, its
// command route, then its override word); a DualShock or two-pad route of either puts its own pad
// state on the ports. After the ports are sampled the debug server's port-2 word, stick override
// and connection overrides are laid over them, so a debug command wins over the host's devices.
// The debug server's host layer, trigger, pad-type and turbo switches are not applied here.
#include "input/pad_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/psx_cycles.h"
#include "debug/debug_input_route.h"
#include "debug/debug_startup.h"
#include "gpu/gpu.h"
#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "host/video_settings.h"
#include "input/controller_policy.h"
#include "input/host_input_needs.h"
#include "input/ini_text.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_external_input.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "netplay/psx_netplay.h"
#include "states/savestate.h"
#include "states/replay_session.h"
#include "ui/host_overlay.h"

// Pad words are active-low, so sources are merged with AND, and stick bytes rest at 0x80. Both
// capture functions turn a slot into a PsxNetPad: they pick a mode, let the controller policy
// change it, then read the buttons again under the final mode. sample_pad_into_sio drives the
// frame, and its order decides which source wins, because later writes to a port replace earlier
// ones. The capture flag, the motion fractions and the cached environment settings outlive a
// frame, and pad_sampling_reset clears them.
bool g_mouse_captured = false;
// Scaled motion per axis that did not yet make a whole count; it is dropped as soon as the mouse
// is not captured.
double g_mouse_frac[2] = {0.0, 0.0};

namespace {

// The debug server's port-2 word of the frame, -1 none.
int s_debug_port2 = -1;

constexpr u8 kCentre = 0x80;
// A held button is a 0 bit, so all ones means nothing is held and ANDing with this word changes
// nothing.
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u16 kBitStart = 0x0008;
constexpr u16 kBitUp = 0x0010;
constexpr u16 kBitRight = 0x0020;
constexpr u16 kBitDown = 0x0040;
constexpr u16 kBitLeft = 0x0080;
constexpr u16 kBitL1 = 0x0400;
constexpr u16 kBitCircle = 0x2000;
constexpr u16 kBitCross = 0x4000;
constexpr u16 kBitSquare = 0x8000;
constexpr u16 kDpadBits = 0x00F0;
constexpr u32 kStickAxes = 4; // axes 0..3; 4 and 5 are the triggers

// The parsed PSX_HOLD_PADS setting; count is how many words were read, 0 to 2, and 0 turns the
// hold off.
struct HoldPads {
    bool parsed = false;
    int count = 0;
    u16 words[2] = {kNothingHeld, kNothingHeld};
};
HoldPads s_hold;
// -1 means the environment has not been read yet; after that it holds 0 or 1.
int s_dev_input = -1;
SDL_Cursor *g_guncon_cursor = nullptr;
bool g_guncon_cursor_on = false;

bool pressed(u16 word, u16 bit) { return (word & bit) == 0; }

const u8 *keyboard() { return psx_sdl_get_keyboard_state(nullptr); }

// Buttons set in g_p1_claimed_buttons are hidden from player 1's mapping. Callers that pass number
// 0 skip this filter. The index test keeps the shift below the width of the mask.
bool claimed(int number, const ControllerSource &source)
{
    return number == 1 && source.kind == kSourceButton && source.index < 32 &&
           (g_p1_claimed_buttons >> source.index) & 1u;
}

// The word a gamepad gives through a mapping.
u16 mapped_word(SDL_GameController *gamepad, const ControllerMap &map, s32 threshold, bool analog, int number)
{
    u16 word = kNothingHeld;
    for (const PsxButtonMap &row : map) {
        // With analog on, digital_alias is not applied, so a row without a mask has nothing to
        // add.
        if (analog && row.mask == 0)
            continue;
        bool active = false;
        for (const ControllerSource &source : row.sources) {
            if (claimed(number, source))
                continue;
            // In analog mode the stick axes reach the game as stick bytes, so they must not press
            // buttons too. Trigger axes 4 and 5 still count as button sources.
            if (analog && source.kind != kSourceButton && source.index < kStickAxes)
                continue;
            if (controller_source_active(gamepad, source, threshold)) {
                active = true;
                break;
            }
        }
        if (!active)
            continue;
        // Several rows may clear the same bit. The word starts with all bits set and bits are only
        // cleared, so row order does not matter.
        word &= (u16)~row.mask;
        if (!analog)
            word &= (u16)~row.digital_alias;
    }
    return word;
}

// Callers use the handle straight after this test, so it needs both the gamepad device kind and a
// non-null handle.
bool open_gamepad(const PlayerInput *player)
{
    return player && player->device == kPlayerDeviceGamepad && player->gamepad;
}

bool keyboard_readable() { return host_window_focused(); }

// A keyboard slot's word, 0xFFFF without focus.
u16 keyboard_word(int number)
{
    if (!keyboard_readable())
        return kNothingHeld;
    // The word sits in the low 16 bits with every higher bit set, so it reads negative; the -1
    // of a missing state reads as nothing held.
    return (u16)psx_keybinds_pad_word(keyboard(), number);
}

// A row with a second source, or with none, fails here, which makes the whole stick digital in
// gamepad_sticks.
bool single_source(const PsxButtonMap &row, u32 kind, u32 axis)
{
    return row.sources.size() == 1 && row.sources[0] == ControllerSource{kind, axis};
}

// The stick rows still hold their default axis each: the stick is analog.
bool stick_rows_are_axes(const ControllerMap &map, int up_row, u32 x_axis, u32 y_axis)
{
    // The rows from up_row on run up, down, left, right; digital_stick relies on the same order.
    return single_source(map[up_row], kSourceAxisNegative, y_axis) &&
           single_source(map[up_row + 1], kSourceAxisPositive, y_axis) &&
           single_source(map[up_row + 2], kSourceAxisNegative, x_axis) &&
           single_source(map[up_row + 3], kSourceAxisPositive, x_axis);
}

// Writes just the axes whose rows are active, so the caller must centre x and y first. With
// opposite directions held the later test wins: right over left, down over up.
void digital_stick(SDL_GameController *gamepad, const ControllerMap &map, int up_row, s32 threshold, u8 *x, u8 *y)
{
    if (controller_row_active(gamepad, map[up_row + 2], threshold))
        *x = 0x00;
    if (controller_row_active(gamepad, map[up_row + 3], threshold))
        *x = 0xFF;
    if (controller_row_active(gamepad, map[up_row], threshold))
        *y = 0x00;
    if (controller_row_active(gamepad, map[up_row + 1], threshold))
        *y = 0xFF;
}

// Left and right sticks are judged separately, so one can be remapped to buttons while the other
// stays analog.
void gamepad_sticks(const PlayerInput *player, u8 out[4], bool single_axis_x)
{
    SDL_GameController *g = player->gamepad;
    const ControllerMap &map = controller_map_for(player);
    const s32 threshold = player_stick_threshold(player);
    if (stick_rows_are_axes(map, kRowLsUp, 0, 1)) {
        psx_stick_to_dualshock(psx_sdl_get_gamepad_axis(g, 0), psx_sdl_get_gamepad_axis(g, 1), threshold,
                               controller_anti_deadzone, &out[0], &out[1]);
        // The two-axis result for x is replaced by one computed from the x axis alone, so vertical
        // movement cannot affect a NeGcon's twist.
        if (single_axis_x)
            out[0] = psx_stick_axis_to_byte(psx_sdl_get_gamepad_axis(g, 0), threshold, controller_anti_deadzone);
    } else {
        digital_stick(g, map, kRowLsUp, threshold, &out[0], &out[1]);
    }
    if (stick_rows_are_axes(map, kRowRsUp, 2, 3))
        psx_stick_to_dualshock(psx_sdl_get_gamepad_axis(g, 2), psx_sdl_get_gamepad_axis(g, 3), threshold,
                               controller_anti_deadzone, &out[2], &out[3]);
    else
        digital_stick(g, map, kRowRsUp, threshold, &out[2], &out[3]);
}

// ---- NeGcon ports ----

void sample_negcon(int i)
{
    // While the guard holds, the port is given a neutral state instead of keeping the last one, so
    // nothing stays pressed.
    if (savestate_input_guard_holds()) {
        sio_set_negcon_state(i, kNothingHeld, kCentre, 0, 0, 0);
        return;
    }
    const PlayerInput &player = g_players[i];
    u16 buttons = kNothingHeld;
    if (player.device == kPlayerDeviceKeyboard)
        buttons = keyboard_word(i + 1);
    else if (player.device == kPlayerDeviceGamepad)
        buttons = pad_buttons_for(&player, i + 1, true);
    u8 sticks[4] = {kCentre, kCentre, kCentre, kCentre};
    // Only sticks[0], the twist, is used below. For a slot without a keyboard or open gamepad it
    // stays at the centre.
    pad_sticks_for(&player, i + 1, sticks, true);
    // I, II and L are pressure bytes. A digital button can give just the ends, 0 or 0xFF.
    u8 in_i = pressed(buttons, kBitCross) ? 0xFF : 0;
    u8 in_ii = pressed(buttons, kBitSquare) ? 0xFF : 0;
    const u8 in_l = pressed(buttons, kBitL1) ? 0xFF : 0;
    if (open_gamepad(&player)) {
        // A held button gives full pressure; otherwise the trigger axis sets it, so a half-pulled
        // trigger can give a value in between.
        in_i = pressed(buttons, kBitCross) ? 0xFF : pad_trigger_byte(psx_sdl_get_gamepad_axis(player.gamepad, 5));
        in_ii = pressed(buttons, kBitSquare) ? 0xFF : pad_trigger_byte(psx_sdl_get_gamepad_axis(player.gamepad, 4));
    }
    sio_set_negcon_state(i, buttons, sticks[0], in_i, in_ii, in_l);
}

void note_pad(int port, const PsxNetPad &pad)
{
    psx_selfcheck_note_pad(port, pad.buttons, pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3], pad.type);
}

void sample_port(int i)
{
    // A NeGcon port skips the pad chain, and with it the self-check note at the end.
    if (sio_get_port_device(i) == SIO_DEVICE_NEGCON) {
        sample_negcon(i);
        return;
    }
    PsxNetPad pad = psx_net_pad_neutral();
    // With no result for the port, nothing is written and the port keeps its earlier state.
    if (!pad_ext_resolve(pad_ext_host_ops(), i, &pad))
        return;
    // In live mode only buttons and sticks are written. The other path also requests the pad type
    // and may switch off configuration mode behind a multitap.
    if (live_pad_mode(i))
        psx_pad_update_input(i, &pad);
    else
        psx_pad_apply_to_sio(i, &pad);
    note_pad(i, pad);
}

// ---- Mouse ----

bool any_slot(u32 device) { return g_players[0].device == device || g_players[1].device == device; }

// While one of these is open, the mouse is not captured and the light gun reads as idle.
bool other_owner_of_mouse() { return savestate_menu_open() || psx_host_ui_capture_active() || psx_rewind_is_open(); }

// Whole counts from the scaled motion; the fraction waits for the next frame.
int take_whole(double motion, int axis)
{
    // With sensitivity 0.5 and a motion of 3, the total is 1.5: 1 is returned and 0.5 kept. The
    // next motion of 3 gives 2.0 and returns 2, so slow movement is not lost. trunc rounds toward
    // zero, so the remainder keeps the sign of the total.
    const double total = motion * g_mouse_sensitivity + g_mouse_frac[axis];
    const double whole = std::trunc(total);
    g_mouse_frac[axis] = total - whole;
    return (int)whole;
}

void sample_mouse()
{
    // Must come before the motion is used, so that a change of focus or an opened menu already
    // counts in this frame.
    mouse_capture_sync();
    float dx = 0;
    float dy = 0;
    const u32 buttons = psx_sdl_get_relative_mouse_state(&dx, &dy);
    int mx = 0;
    int my = 0;
    if (g_mouse_captured) {
        // The whole counts are taken once, before the port loop. Taking them per port would add
        // the motion to the fraction twice when both slots are mice.
        mx = take_whole(dx, 0);
        my = take_whole(dy, 1);
    } else {
        g_mouse_frac[0] = g_mouse_frac[1] = 0.0;
    }
    for (int port = 0; port < 2; ++port) {
        if (g_players[port].device != kPlayerDeviceMouse)
            continue;
        if (g_mouse_captured) {
            sio_mouse_add_motion(port, mx, my);
            sio_set_mouse_buttons(port, (buttons & SDL_BUTTON_LMASK) != 0, (buttons & SDL_BUTTON_RMASK) != 0);
        } else {
            // Without capture, pending motion is dropped and both buttons are released, so no
            // button stays down after focus is lost.
            sio_mouse_clear_motion(port);
            sio_set_mouse_buttons(port, 0, 0);
        }
    }
}

// ---- Light gun ----

struct GunState {
    // These defaults are the idle gun: x and y keep 1 and 10 unless aim runs, which is also how
    // the no-light key gets its result.
    u16 buttons = kNothingHeld;
    u16 x = 1;
    u16 y = 10;
};

void default_cursor()
{
    // The flag limits cursor calls to real changes, so a cursor set elsewhere is not overwritten
    // each frame.
    if (g_guncon_cursor_on) {
        SDL_SetCursor(SDL_GetDefaultCursor());
        g_guncon_cursor_on = false;
    }
}

void crosshair_cursor()
{
    // The cursor is created on first use and kept. If creation fails, the current cursor stays and
    // the next call tries again.
    if (!g_guncon_cursor)
        g_guncon_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    if (g_guncon_cursor && !g_guncon_cursor_on) {
        SDL_SetCursor(g_guncon_cursor);
        g_guncon_cursor_on = true;
    }
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
s64 round_half_away(double v) { return (s64)(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// The mouse position within the picture, letterboxed or pillarboxed to the display aspect.
bool picture_position(double *u, double *v)
{
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    // A window without area would lead to a division by zero below.
    if (w < 1 || h < 1)
        return false;
    const bool valid_aspect = g_video_aspect_num >= 1 && g_video_aspect_den >= 1;
    const double aspect = valid_aspect ? (double)g_video_aspect_num / g_video_aspect_den : 4.0 / 3.0;
    double pw = w;
    double ph = h;
    // A window wider than the picture gets side bars. At 1920x1080 with 4:3, pw is 1440 and left
    // is 240, so a mouse x of 960 gives u = 0.5.
    if ((double)w / h > aspect)
        pw = h * aspect;
    else
        ph = w / aspect;
    const double left = (w - pw) / 2.0;
    const double top = (h - ph) / 2.0;
    float mx = 0;
    float my = 0;
    psx_sdl_get_mouse_state(&mx, &my);
    *u = (mx - left) / pw;
    *v = (my - top) / ph;
    // A position on the bars returns false although u and v have been written, so callers must
    // test the result first.
    return *u >= 0.0 && *u <= 1.0 && *v >= 0.0 && *v <= 1.0;
}

// Turns a picture position, with u and v from 0 to 1, into the gun's x and y, using the display
// range the GPU has set.
void aim(GunState &gun, double u, double v)
{
    u32 x1 = 0;
    u32 x2 = 0;
    s32 y1 = 0;
    u32 y2 = 0;
    s32 hres1 = 0;
    s32 hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    const bool pal = gpu_video_standard_is_pal() != 0;
    double start = pal ? 624 : 600;
    double end = pal ? 3184 : 3160;
    // An empty or reversed range keeps the defaults for the video standard.
    if (x2 > x1) {
        start = x1;
        end = x2;
    }
    // Example without PAL, range 600 to 3160, u = 0.5: (2560 * 0.5 + 600) * 8 = 15040, divided by
    // 53.693175 is about 280.1, rounded 280, less 11 gives 269.
    const double p = ((end - start) * u + start) * 8.0;
    const s64 x = round_half_away(p / (pal ? 53.203425 : 53.693175)) - 11;
    // The lower limit of 2 keeps an aimed x apart from the idle value 1.
    gun.x = (u16)std::clamp<s64>(x, 2, 0xFFFF);

    const s64 lo = pal ? 20 : 16;
    const s64 hi = pal ? 308 : 256;
    s64 top = std::clamp<s64>(y1, lo, hi);
    s64 bottom = std::clamp<s64>((s64)y2, lo, hi);
    // If clamping leaves no lines between top and bottom, the full height is used: 16 to 256, or
    // 20 to 308 for PAL.
    if (top >= bottom) {
        top = lo;
        bottom = lo + (pal ? 288 : 240);
    }
    const s64 span = bottom - top;
    gun.y = (u16)(top + std::min<s64>((s64)std::trunc((double)span * v), span - 1));
}

GunState read_gun()
{
    GunState gun;
    if (other_owner_of_mouse()) {
        default_cursor();
        return gun;
    }
    // A captured mouse reports relative motion, so it has no useful position to aim with.
    if (!host_window_focused() || g_mouse_captured) {
        default_cursor();
        return gun;
    }
    crosshair_cursor();
    const u8 *keys = keyboard();
    const bool trigger = psx_keybinds_guncon_held(keys, 0) != 0;
    const bool a = psx_keybinds_guncon_held(keys, 1) != 0;
    const bool b = psx_keybinds_guncon_held(keys, 2) != 0;
    const bool no_light = psx_keybinds_guncon_held(keys, 3) != 0;
    const bool offscreen_shot = psx_keybinds_guncon_held(keys, 4) != 0;
    // An offscreen shot pulls the trigger but skips aim below, so the game sees the shot with the
    // idle position.
    if (trigger || offscreen_shot)
        gun.buttons &= (u16)~kBitCircle;
    if (a)
        gun.buttons &= (u16)~kBitStart;
    if (b)
        gun.buttons &= (u16)~kBitCross;
    double u = 0;
    double v = 0;
    if (!no_light && !offscreen_shot && picture_position(&u, &v))
        aim(gun, u, v);
    return gun;
}

void sample_light_gun()
{
    // The gun is read once, so two light gun slots get the same state.
    const GunState gun = read_gun();
    for (int port = 0; port < 2; ++port)
        if (g_players[port].device == kPlayerDeviceGuncon)
            sio_set_guncon_state(port, gun.buttons, gun.x, gun.y);
}

// ---- Override words ----

void route_port(int port, u16 word)
{
    sio_set_pad_state_slot(port, word);
    // A routed word carries no stick data, so the sticks are centred to keep an earlier frame's
    // values from showing.
    sio_set_pad_sticks(port, kCentre, kCentre, kCentre, kCentre);
    sio_request_pad_type(port, PSX_PAD_TYPE_DIGITAL);
    psx_selfcheck_note_pad(port, word, kCentre, kCentre, kCentre, kCentre, PSX_PAD_TYPE_DIGITAL);
}

// Picks the pad mode for an override word. An empty first slot counts as analog when developer
// input is on; if a policy callback is set, it is asked with the word's buttons and centred
// sticks.
u32 override_mode(u16 word)
{
    const PlayerInput &p1 = g_players[0];
    u32 mode = (p1.device == kPlayerDeviceNone && dev_any_input_enabled()) ? (u32)kPadModeAnalog : p1.pad_mode;
    if (!g_mod_controller_policy[0].callback)
        return mode;
    PsxControllerPolicyQuery query{};
    query.player_number = 1;
    query.player_index = 0;
    query.current_mode = query.requested_mode = mode == kPadModeDigital ? kPadModeDigital : kPadModeAnalog;
    // Active-low again: with Up held the word is 0xFFEF, its d-pad bits are 0xE0 instead of 0xF0,
    // and the d-pad counts as active.
    query.dpad_active = (word & kDpadBits) != kDpadBits;
    query.buttons = word;
    query.lx = query.ly = query.rx = query.ry = kCentre;
    return controller_policy_ask(0, &query, mode);
}

// ---- Capture ----

u16 slot_buttons(const PlayerInput &player, int number, bool analog)
{
    // A keyboard slot's word is the same in both modes; analog affects gamepad mappings alone.
    if (player.device == kPlayerDeviceKeyboard)
        return keyboard_word(number);
    return pad_buttons_for(&player, number, analog);
}

bool multitap_digital(int index) { return sio_pad_on_multitap(index) && !sio_get_multitap_analog(); }

bool has_policy(int index) { return g_mod_controller_policy[index].callback != nullptr; }

// Every connected gamepad, opened for the moment when no slot holds it.
template <typename Visit> void each_connected_gamepad(Visit visit)
{
    int count = 0;
    SDL_JoystickID *ids = psx_sdl_get_joysticks(&count);
    for (int i = 0; i < count; ++i) {
        if (!psx_sdl_is_gamepad(ids[i]))
            continue;
        SDL_GameController *gamepad = psx_sdl_open_gamepad(ids[i]);
        if (!gamepad)
            continue;
        char guid[64];
        // The GUID lets the visitor find the mapping for a gamepad that belongs to no slot.
        psx_sdl_get_joystick_guid_string_for_id(ids[i], guid, sizeof guid);
        visit(gamepad, std::string(guid));
        // SDL counts opens of the same device, so this close does not take the handle away from a
        // slot that holds it. The visitor must not keep the pointer.
        psx_sdl_close_gamepad(gamepad);
    }
    SDL_free(ids);
}

u8 pad_type_for(const PlayerInput &player, u32 mode)
{
    // A wheel is a JogCon whatever the mode, so this test comes first.
    if (player.is_wheel)
        return PSX_PAD_TYPE_JOGCON;
    return mode == kPadModeAnalog ? PSX_PAD_TYPE_DUALSHOCK : PSX_PAD_TYPE_DIGITAL;
}

void centre(u8 sticks[4]) { std::fill(sticks, sticks + 4, kCentre); }

} // namespace

u16 pad_buttons_for(const PlayerInput *player, int number, bool analog)
{
    if (!open_gamepad(player))
        return kNothingHeld;
    const s32 threshold = player_stick_threshold(player);
    return mapped_word(player->gamepad, controller_map_for(player), threshold, analog, number);
}

// The output is centred before anything else, so a null player, lost focus or a closed gamepad
// leaves a neutral result, and digital_stick can write just the active directions.
void pad_sticks_for(const PlayerInput *player, int number, u8 out[4], bool single_axis_x)
{
    centre(out);
    if (!player)
        return;
    if (player->device == kPlayerDeviceKeyboard) {
        if (keyboard_readable())
            psx_keybinds_sticks(keyboard(), number, out);
        return;
    }
    if (open_gamepad(player))
        gamepad_sticks(player, out, single_axis_x);
}

void apply_input_override_to_sio(u16 word)
{
    // The session route is tried first and the debug server second. Either one returning true has
    // dealt with the word, so nothing below may write to the ports.
    if (input_route_session_release_dualshock(word) || debug_server_apply_dualshock_input(word))
        return;
    if (input_route_session_owns_ports()) {
        route_port(0, word);
        u16 second = kNothingHeld;
        // Port 1 is routed only when the session supplies a second word; otherwise it is left as
        // it was.
        if (input_route_session_release_port2(&second))
            route_port(1, second);
        return;
    }
    u16 debug_second = kNothingHeld;
    if (debug_server_route_port2(&debug_second)) {
        route_port(0, word);
        route_port(1, debug_second);
        return;
    }
    if (replay_session_owns_p1()) {
        apply_replay_p1_to_sio();
        return;
    }
    sio_set_pad_state_slot(0, word);
    const u32 mode = override_mode(word);
    u8 lx = kCentre;
    u8 ly = kCentre;
    u8 type = PSX_PAD_TYPE_DIGITAL;
    // In analog mode the d-pad also moves the left stick. With Right held (0xFFDF) lx is 0xFF and
    // ly stays 0x80; opposite directions resolve to right and down.
    if (mode == kPadModeAnalog) {
        lx = pressed(word, kBitRight) ? 0xFF : pressed(word, kBitLeft) ? 0x00 : kCentre;
        ly = pressed(word, kBitDown) ? 0xFF : pressed(word, kBitUp) ? 0x00 : kCentre;
        type = PSX_PAD_TYPE_DUALSHOCK;
    }
    if (g_players[0].is_wheel)
        type = PSX_PAD_TYPE_JOGCON;
    sio_set_pad_sticks(0, lx, ly, kCentre, kCentre);
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, lx, ly, kCentre, kCentre, type);
}

// Replay, self-check mash word, override, pad ports, then the mouse and the light gun.
void sample_pad_into_sio(int override_word)
{
    bool replay = replay_session_owns_p1() != 0;
    bool ports = true;
    if (replay) {
        apply_replay_p1_to_sio();
        ports = false;
    } else {
        int word = override_word;
        u16 mash = 0;
        // The mash word is asked for only without an explicit override, which therefore wins.
        if (word < 0 && psx_selfcheck_mash_override(&mash))
            word = mash;
        if (word >= 0 && !replay_session_owns_p1()) {
            // An override word bypasses the pad chain, where the local mouse policy has its turn,
            // so that policy is reset here.
            psx_local_mouse_reset();
            apply_input_override_to_sio((u16)word);
            ports = false;
        } else if (word >= 0) {
            apply_replay_p1_to_sio();
            replay = true;
        }
    }
    if (ports) {
        // The clamp means port 0 counts even if the configured number is 0, and no index goes past
        // the two slots.
        const int count = std::clamp(g_offline_pad_count, 1, 2);
        for (int i = replay ? 1 : 0; i < count; ++i)
            sample_port(i);
    }
    // Runs after all three sources, so it also covers replay and override frames. Moving it
    // earlier would let the ports overwrite the debug values.
    apply_debug_pad_overrides();
    if (g_headless)
        return;
    if (any_slot(kPlayerDeviceMouse))
        sample_mouse();
    if (any_slot(kPlayerDeviceGuncon) && sdl_window)
        sample_light_gun();
}

// The word stays in force for later frames until it is replaced; a negative value ends it.
void pad_sampling_set_debug_port2(int word) { s_debug_port2 = word; }

void apply_debug_pad_overrides()
{
    // Only the button word of port 2 is replaced; its sticks and pad type stay as sampled.
    if (s_debug_port2 >= 0)
        sio_set_pad_state_slot(1, static_cast<u16>(s_debug_port2));
    u8 axes[4];
    if (debug_server_get_axis_override(axes))
        sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
    for (int port = 0; port < 2; ++port) {
        const int connected = debug_server_get_pad_connected_override(port);
        // A negative override leaves the connection alone, while 0 must pass through because it
        // unplugs the pad.
        if (connected >= 0)
            sio_set_pad_connected(port, connected);
    }
}

// Captures a slot from its own device alone, without the extra keyboard and developer gamepads
// that capture_pad_slot_view merges in. On 0 for an unsuitable device, pad has still been set to
// neutral.
int capture_pad_slot_exclusive(int index, PsxNetPad *pad)
{
    if (!pad || index < 0 || index > 1)
        return 0;
    *pad = psx_net_pad_neutral();
    const PlayerInput &player = g_players[index];
    if (player.device == kPlayerDeviceNone || player.device == kPlayerDeviceMouse ||
        player.device == kPlayerDeviceGuncon)
        return 0;
    u32 mode = multitap_digital(index) ? (u32)kPadModeDigital : player.pad_mode;
    u8 sticks[4] = {kCentre, kCentre, kCentre, kCentre};
    // A policy may look at the sticks even in digital mode, so they are read for it as well.
    if (mode == kPadModeAnalog || player.is_wheel || has_policy(index))
        pad_sticks_for(&player, index + 1, sticks, false);
    const u16 policy_buttons = slot_buttons(player, index + 1, true);
    mode = controller_policy_resolve_mode(index, (u32)index + 1, mode, PadSources{true, true, false}, &player,
                                          policy_buttons, sticks);
    pad->type = pad_type_for(player, mode);
    // Read again because the policy may have changed the mode: in digital mode stick directions
    // can press buttons, in analog mode they must not.
    pad->buttons = slot_buttons(player, index + 1, player.is_wheel || mode == kPadModeAnalog);
    if (mode == kPadModeAnalog || player.is_wheel)
        std::copy(sticks, sticks + 4, pad->sticks);
    pad->valid = 1;
    return 1;
}

// Captures a slot as the pad chain sees it. neutral asks for a pad with its type but nothing held;
// host_view asks for the sticks even in digital mode.
int capture_pad_slot_view(int index, PsxNetPad *pad, bool neutral, bool host_view)
{
    if (!pad || index < 0 || index > 1)
        return 0;
    *pad = psx_net_pad_neutral();
    const PlayerInput &player = g_players[index];
    // Developer input belongs to the first slot and makes it count as present even when no device
    // is assigned.
    const bool dev = index == 0 && dev_any_input_enabled();
    if (player.device == kPlayerDeviceNone && !dev)
        return 0;
    if (player.device == kPlayerDeviceMouse || player.device == kPlayerDeviceGuncon)
        return 0;
    u32 mode = player.pad_mode;
    // In live mode the port's own analog or configuration state sets the mode, instead of the
    // player's setting.
    if (live_pad_mode(index))
        mode = (sio_get_pad_analog(index) || sio_get_pad_config_mode(index)) ? kPadModeAnalog : kPadModeDigital;
    else if (multitap_digital(index))
        mode = kPadModeDigital;
    u8 sticks[4] = {kCentre, kCentre, kCentre, kCentre};
    if (mode == kPadModeAnalog || player.is_wheel || has_policy(index) || host_view)
        pad_sticks_for(&player, index + 1, sticks, false);
    const u16 policy_buttons = slot_buttons(player, index + 1, true);
    const bool own = player.device != kPlayerDeviceNone;
    mode = controller_policy_resolve_mode(index, (u32)index + 1, mode, PadSources{own, true, dev}, &player,
                                          policy_buttons, sticks);
    pad->type = pad_type_for(player, mode);
    pad->valid = 1;
    // This exit comes after type and valid are set, so a neutral pad still reports the right kind
    // of controller.
    if (neutral || psx_host_ui_capture_active())
        return 1;

    const bool wants_sticks = mode == kPadModeAnalog || player.is_wheel || host_view;
    u16 buttons = slot_buttons(player, index + 1, wants_sticks);
    if (keyboard_readable()) {
        // The keyboard joins in for gamepad slots too. AND merges held buttons: 0xFFEF and 0xBFFF
        // give 0xBFEF, both Up and Cross.
        buttons &= (u16)psx_keybinds_pad_word(keyboard(), index + 1);
    }
    if (dev)
        each_connected_gamepad([&](SDL_GameController *gamepad, const std::string &guid) {
            // Number 0 keeps the player 1 claim filter out, and the general deadzone replaces the
            // player's own threshold.
            buttons &= mapped_word(gamepad, controller_map_for_guid(guid), controller_deadzone, wants_sticks, 0);
        });
    pad->buttons = buttons;
    if (wants_sticks) {
        if (keyboard_readable())
            psx_keybinds_sticks(keyboard(), index + 1, sticks);
        if (dev)
            dev_any_controller_sticks(sticks);
        std::copy(sticks, sticks + 4, pad->sticks);
    }
    // Capture is checked again after the devices were read. The sample is then emptied, but keeps
    // its type and still counts as valid.
    if (psx_host_ui_capture_active()) {
        pad->buttons = kNothingHeld;
        centre(pad->sticks);
    }
    return 1;
}

bool dev_any_input_enabled()
{
    // The setting is read once and kept until pad_sampling_reset. Case and outer spaces do not
    // matter, so " On " turns it on.
    if (s_dev_input < 0) {
        const char *v = std::getenv("PSX_DEV_INPUT");
        const std::string word = ini_text::lower(ini_text::trim(v ? v : ""));
        s_dev_input = word == "1" || word == "true" || word == "yes" || word == "on";
    }
    return s_dev_input != 0;
}

// Lays the sticks of all connected gamepads over out. A resting stick changes nothing, so the
// caller's values remain, and among moved sticks the last gamepad wins.
void dev_any_controller_sticks(u8 out[4])
{
    if (!dev_any_input_enabled())
        return;
    each_connected_gamepad([&](SDL_GameController *gamepad, const std::string &) {
        u8 s[4];
        psx_stick_to_dualshock(psx_sdl_get_gamepad_axis(gamepad, 0), psx_sdl_get_gamepad_axis(gamepad, 1),
                               controller_deadzone, controller_anti_deadzone, &s[0], &s[1]);
        psx_stick_to_dualshock(psx_sdl_get_gamepad_axis(gamepad, 2), psx_sdl_get_gamepad_axis(gamepad, 3),
                               controller_deadzone, controller_anti_deadzone, &s[2], &s[3]);
        // Both bytes of a stick are copied together, so one result never mixes x and y from
        // different gamepads.
        if (s[0] != kCentre || s[1] != kCentre) {
            out[0] = s[0];
            out[1] = s[1];
        }
        if (s[2] != kCentre || s[3] != kCentre) {
            out[2] = s[2];
            out[3] = s[3];
        }
    });
}

int psx_mod_read_local_pad_sticks(int index, u8 out[4])
{
    if (!out)
        return 0;
    centre(out);
    // Refused during netplay and resimulation, with the output already centred.
    if (psx_netplay_active() || psx_netplay_is_resimulating() || index < 0 || index > 1)
        return 0;
    const PlayerInput &player = g_players[index];
    // The slot's own device wins; the developer fallback below is for the first slot without a
    // keyboard or open gamepad.
    if (player.device == kPlayerDeviceKeyboard || open_gamepad(&player)) {
        pad_sticks_for(&player, index + 1, out, false);
        return 1;
    }
    if (index != 0 || !dev_any_input_enabled())
        return 0;
    if (keyboard_readable())
        psx_keybinds_sticks(keyboard(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
}

void env_pad_hold_apply()
{
    if (!s_hold.parsed) {
        s_hold.parsed = true;
        const char *v = std::getenv("PSX_HOLD_PADS");
        unsigned a = kNothingHeld;
        unsigned b = kNothingHeld;
        // The words are hexadecimal: "bfff,ffef" reads two, holding Cross on port 0 and Up on port
        // 1, while "bfff" reads one. Unset or unreadable text gives a count of 0.
        const int n = v ? std::sscanf(v, "%x,%x", &a, &b) : 0;
        s_hold.count = n > 0 ? n : 0;
        s_hold.words[0] = (u16)a;
        s_hold.words[1] = (u16)b;
        if (s_hold.count >= 1)
            std::printf("quillfern: PSX_HOLD_PADS %d port(s)\n", s_hold.count);
    }
    // A replay keeps its recorded input, so the held words are not applied while it owns player 1.
    if (s_hold.count == 0 || replay_session_owns_p1())
        return;
    sio_set_pad_state_slot(0, s_hold.words[0]);
    if (s_hold.count == 2) {
        // Port 1 is marked as connected along with its word; the connection of port 0 is not
        // touched.
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold.words[1]);
    }
}

void mouse_capture_sync()
{
    bool want = false;
    if (any_slot(kPlayerDeviceMouse) && !g_headless)
        want = g_mouse_capture_wanted && host_window_focused() && !other_owner_of_mouse();
    // Relative mode is switched only on a change, so calling this each frame is cheap. The flag
    // must stay in step with SDL, because sampling and reset rely on it.
    if (want == g_mouse_captured)
        return;
    psx_sdl_set_window_relative_mouse_mode(sdl_window, want);
    g_mouse_captured = want;
}

bool local_mouse_live(int override_word)
{
    // Each entry is a reason for the local mouse to stand aside; one non-zero flag is enough. A
    // new reason also needs a larger PAD_EXT_LIVE_FLAGS, since the array has room for eleven.
    const u32 flags[PAD_EXT_LIVE_FLAGS] = {
        override_word >= 0,
        g_headless != 0,
        psx_netplay_active() != 0,
        psx_netplay_is_resimulating() != 0,
        psx_selfcheck_input_locked() != 0,
        psx_selfcheck_resim_active() != 0,
        g_psx_render_pass_active != 0,
        savestate_menu_open() != 0,
        psx_rewind_is_open() != 0,
        savestate_input_guard_holds(),
        psx_host_ui_capture_active() != 0,
    };
    return pad_ext_live(flags) != 0;
}

void pad_sampling_reset()
{
    // Forgetting the parsed values makes the next use read the environment again.
    s_hold = HoldPads{};
    s_dev_input = -1;
    s_debug_port2 = -1;
    // Relative mode is released before the flag is cleared; the other way round this test would
    // fail and the window would keep the mouse.
    if (g_mouse_captured)
        psx_sdl_set_window_relative_mouse_mode(sdl_window, 0);
    g_mouse_captured = false;
    g_mouse_frac[0] = g_mouse_frac[1] = 0.0;
    default_cursor();
}
