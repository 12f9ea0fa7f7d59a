// What the host-input tests put in place of the neighbours they ask: the link wraps the mouse and
// keyboard state, the on-screen display and the flags of replays, menus, netplay and mods, so a
// test can hold a mouse button, open a menu or install a mod source and see what host input does.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "core/psx_types.h"

// Records one neighbour action (name and arguments) in the order it happened.
void host_input_note_call(const std::string &call);

namespace host_input_test {

struct OsdMessage {
    std::string text;
    u32 milliseconds;
    bool operator==(const OsdMessage &) const = default;
};

inline void PrintTo(const OsdMessage &m, std::ostream *os) { *os << '"' << m.text << "\" " << m.milliseconds << "ms"; }

// One SDL_GameControllerRumble request as the facade was asked it.
struct RumbleCall {
    u16 low, high;
    u32 ms;
    bool operator==(const RumbleCall &) const = default;
};

inline void PrintTo(const RumbleCall &c, std::ostream *os)
{
    *os << "(0x" << std::hex << c.low << ", 0x" << c.high << std::dec << ", " << c.ms << "ms)";
}

struct Neighbours {
    u32 mouse_buttons = 0;                // SDL mouse button mask
    bool keyboard_wrapped = false;        // answer `keys` instead of SDL's keyboard state
    std::array<u8, 512> keys{};
    std::vector<OsdMessage> osd;
    int replay_state = 0;
    int route_preserves_ports = 0;
    int route_recording = 0;
    int savestate_menu = 0;
    int rewind_open = 0;
    int runtime_menu = 0;
    int savestate_guard = 0;
    int netplay = 0;
    int selfcheck_locked = 0;
    int on_multitap = 0;
    std::array<int, 2> source_present{};
    std::array<int, 2> transform_type{-1, -1};

    // Pad sampling, the event pump and the hotkeys.
    bool focused = true;                  // the window has input focus
    float mouse_x = 0, mouse_y = 0;       // cursor position in the window
    float mouse_dx = 0, mouse_dy = 0;     // relative motion handed out once per read
    int relative_mode = 0;                // what the sampling last asked of SDL
    std::array<u32, 4> crtc{};            // horizontal start, end; vertical start, end
    int pal = 0;
    int replay_owns_p1 = 0;
    int mash = -1;                        // the self-check's mash word, -1 none
    int ui_capture = 0;
    int runtime_menu_opens = 0;           // psx_runtime_menu_open answers this
    int disc_tray_result = -1;            // psx_disc_tray_cycle answers this
    std::vector<std::string> calls;       // neighbours' actions, in order

    // Rumble, wheels and the mouse capture.
    std::vector<RumbleCall> rumble_calls; // every request the facade received
    bool relative_mode_fails = false;     // turning relative mouse mode on fails
    bool wheel_constant = false;          // the fake wheel's effects: opening fails with neither
    bool wheel_spring = false;
    int haptic_opens = 0;
    std::vector<std::string> ffb;         // "play <constant> <spring> <ms>" and "stop", in order
};

// The one set the wraps answer from; reset() puts every value back to "nothing active".
Neighbours &neighbours();
void reset_neighbours();

} // namespace host_input_test
