// A player's keyboard and window close for the product tests, through Xlib on the test's own X
// server; kept apart because Xlib's macros (None, Success, Bool) collide with GoogleTest.
#pragma once

#include <string>
#include <vector>

namespace host_test {

// Gives the first window whose name holds `title` the input focus, then presses and releases each
// key in turn, pausing `gap_ms` after each: a key is an X key name ("F5", "Left", "x"), with
// "Shift+" before it for a key pressed with Shift held. False when the server or the window cannot
// be found or a key has no name.
bool x11_press_keys(const std::string &display, const std::string &title, const std::vector<std::string> &keys,
                    int gap_ms);

// Presses a key and leaves it held; x11_release_key lets it go.
bool x11_hold_key(const std::string &display, const std::string &title, const std::string &key);
bool x11_release_key(const std::string &display, const std::string &title, const std::string &key);

// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
bool x11_close_window(const std::string &display, const std::string &title);

} // namespace host_test
