// Player 1's gamepad as the host frame reads it before the guest does: the buttons that direct pad
// shortcuts take away from the guest, the runtime-menu chord, the save-state and rewind shortcuts,
// and fast forward from the keyboard and the pad (held or toggled).
#include "host/host_frame_pad.h"

#include <SDL2/SDL.h>

#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/sdl_facade.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"

extern "C" {
u32 g_p1_claim_latched = 0;
u32 g_p1_claimed_buttons = 0;
int runtime_menu_chord_was = 0;
}

namespace {

constexpr int kChordBack = PSX_GAMEPAD_BUTTON_BACK;
constexpr int kChordLeftStick = PSX_GAMEPAD_BUTTON_LEFT_STICK;

// Whether each shortcut was down at the last look. pressed() compares and overwrites these fields,
// so a press acts once however many frames it is held.
struct PadEdges {
    bool save_state = false, rewind = false, fast_forward_toggle = false;
    // One field for the key and the pad shortcut together: pressing the second while the first is
    // still held is not a new edge.
    bool keyboard_fast_forward = false;
};

PadEdges s_edges;

struct DirectShortcut {
    int shortcut;
    const int *code;
};

const DirectShortcut kDirectShortcuts[] = {
    {HOTKEY_SHORTCUT_REWIND, &g_hotkey_pad_rewind},
    {HOTKEY_SHORTCUT_SAVE_STATE_MENU, &g_hotkey_pad_save_state_menu},
    {HOTKEY_SHORTCUT_FAST_FORWARD, &g_hotkey_pad_fast_forward},
    {HOTKEY_SHORTCUT_FAST_FORWARD_TOGGLE, &g_hotkey_pad_fast_forward_toggle},
};

u32 p1_held_buttons()
{
    SDL_GameController *pad = g_players[0].gamepad;
    u32 held = 0;
    // Without a gamepad the mask is empty, which also empties the claim latch.
    if (!pad) return 0;
    for (int b = 0; b < PSX_GAMEPAD_BUTTON_COUNT; ++b)
        if (psx_sdl_get_gamepad_button(pad, b)) held |= 1u << b;
    return held;
}

bool window_has_focus() { return !sdl_window || psx_sdl_window_has_input_focus(sdl_window); }

// A press edge: true on the frame `down` turns on.
bool pressed(bool down, bool *was)
{
    const bool edge = down && !*was;
    *was = down;
    return edge;
}

bool shortcut_down(int shortcut, int code)
{
    return g_players[0].gamepad && code > 0 && hotkey_shortcut_down(shortcut, code);
}

} // namespace

extern "C" {

u32 host_frame_direct_claim_mask(void)
{
    u32 claimed = 0;
    for (const DirectShortcut &d : kDirectShortcuts) {
        const int code = *d.code;
        // A code counts here only as 1000 plus a button mask: 1016 gives mask 16, gamepad button
        // 4.
        if (code < 1000 || !hotkey_shortcut_direct_allowed(d.shortcut)) continue;
        const u32 mask = static_cast<u32>(code - 1000);
        // Exactly one bit may be set: 1003 gives 3, and 3 & 2 is not zero, so a two-button
        // combination claims nothing; 1000 gives 0 and is skipped too.
        if (mask && (mask & (mask - 1)) == 0) claimed |= mask;
    }
    return claimed;
}

void host_frame_claim_pad_shortcuts(void)
{
    const u32 claimed = host_frame_direct_claim_mask();
    // A claimed button stays latched until it is released, even if its shortcut stops being
    // allowed meanwhile. Otherwise the claim would end in the middle of the hold.
    g_p1_claim_latched = (g_p1_claim_latched | claimed) & p1_held_buttons();
    g_p1_claimed_buttons = g_p1_claim_latched | claimed;
}

void host_frame_menu_chord(void)
{
    const u32 held = p1_held_buttons();
    const bool chord = (held >> kChordBack & 1u) && (held >> kChordLeftStick & 1u);
    bool was = runtime_menu_chord_was != 0;
    // Records the chord before the conditions below are tested, so a chord pressed without focus
    // or over an open panel is used up and does not open the menu later while still held.
    const bool edge = pressed(chord, &was);
    runtime_menu_chord_was = was ? 1 : 0;
    if (edge && window_has_focus() && !savestate_menu_open() && !psx_rewind_is_open())
        psx_runtime_menu_open();
}

void host_frame_pad_shortcut_edges(void)
{
    const bool save_state = shortcut_down(HOTKEY_SHORTCUT_SAVE_STATE_MENU, g_hotkey_pad_save_state_menu);
    if (pressed(save_state, &s_edges.save_state) && !psx_rewind_is_open()) savestate_menu_toggle(0);
    const bool rewind = shortcut_down(HOTKEY_SHORTCUT_REWIND, g_hotkey_pad_rewind);
    if (pressed(rewind, &s_edges.rewind) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
}

int fast_forward_toggle_poll_buttons(void)
{
    u8 keys[512];
    psx_keybinds_host_keys(psx_sdl_get_keyboard_state(nullptr), keys);
    const bool key = window_has_focus() && host_keymap_down(HOST_KEYMAP_TURBO, keys, SDL_GetModState());
    const bool pad = shortcut_down(HOTKEY_SHORTCUT_FAST_FORWARD, g_hotkey_pad_fast_forward);
    const bool toggle = shortcut_down(HOTKEY_SHORTCUT_FAST_FORWARD_TOGGLE, g_hotkey_pad_fast_forward_toggle);
    // When the toggle shortcut is down as well, this flip is left out, since two flips in one call
    // would cancel each other.
    if (pressed(key || pad, &s_edges.keyboard_fast_forward) && g_fast_forward_toggle_mode && !toggle)
        fast_forward_toggle_flip();
    if (pressed(toggle, &s_edges.fast_forward_toggle)) fast_forward_toggle_flip();
    // In toggle mode the key acts only through its edge and does not read as held; the pad
    // shortcut reads as held in both modes.
    return (!g_fast_forward_toggle_mode && key) || pad;
}

void host_frame_pad_reset(void)
{
    s_edges = PadEdges{};
    runtime_menu_chord_was = 0;
    g_p1_claim_latched = 0;
    g_p1_claimed_buttons = 0;
}

} // extern "C"
