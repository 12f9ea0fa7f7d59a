// The debug server's host-input injection. The events go through SDL's queue rather than straight
// into host input, so they meet the same routing (local mouse, UI, hotkeys, pads) as real ones.
#include "input/debug_host_input.h"

#include <SDL2/SDL.h>

#include "host/game_window.h"
#include "host/sdl_facade.h"
#include "input/host_players.h"

namespace {

Uint32 window_id() { return sdl_window ? SDL_GetWindowID(sdl_window) : 0; }

// SDL_PushEvent returns 1 when the event is queued, 0 when an event filter drops it and a negative
// number on error, so only 1 counts as delivered.
bool push(SDL_Event &event) { return SDL_PushEvent(&event) == 1; }

bool push_mouse_button(Uint32 type, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.windowID = window_id();
    e.button.button = SDL_BUTTON_LEFT;
    // The state has to agree with the event type, because a handler may read either one.
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return push(e);
}

} // namespace

int psx_debug_push_host_key(const char *name, int down, int modifiers)
{
    if (!name) return 0;
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = 0;
    e.key.keysym.scancode = scancode;
    // The keycode comes from the current keyboard layout. The hotkey table matches on keycode or
    // scancode, so both are filled in as for a real key press.
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = static_cast<Uint16>(modifiers);
    return push(e) ? 1 : 0;
}

int psx_debug_push_host_button(const char *name, int down)
{
    const int button = psx_sdl_gamepad_button_from_string(name);
    if (button < 0) return 0;
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = g_players[0].instance;
    e.cbutton.button = static_cast<Uint8>(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return push(e) ? 1 : 0;
}

int psx_debug_push_host_mouse(int wheel, int x, int y)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = window_id();
    motion.motion.x = x;
    motion.motion.y = y;
    // Motion goes first, so the pointer is already at (x, y) when the click or the wheel step is
    // handled.
    if (!push(motion)) return 0;
    // The press is queued before the release, and && stops at a refused press, so no release is
    // queued without its press.
    if (wheel == 0) return push_mouse_button(SDL_MOUSEBUTTONDOWN, x, y) && push_mouse_button(SDL_MOUSEBUTTONUP, x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id();
    e.wheel.y = wheel;
    // SDL carries the wheel step as an integer and as a float. Both get the same value, so a
    // reader of either sees the same scroll.
    e.wheel.preciseY = static_cast<float>(wheel);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    return push(e) ? 1 : 0;
}
