// Test helper: a top-level window found by its exact name, as toolkits that set only a UTF-8 name
// (SDL's message box) are found too; kept apart because Xlib's macros collide with GoogleTest.
#pragma once

#include <string>

namespace launcher_test {

// The id of the first window on the display whose _NET_WM_NAME or WM_NAME is `name`, in decimal
// (as xdotool takes it); empty when there is none or the display cannot be opened.
std::string x11_window_named(const std::string &display, const std::string &name);

} // namespace launcher_test
