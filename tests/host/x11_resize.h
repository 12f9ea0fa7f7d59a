// Resizing another program's window the way a window manager would, on an X display of the test's
// own (kept apart from Xlib's names, which clash with the tests' own Screen and Box).
#pragma once

#include <string>

namespace x11_test {

struct Placed {
    bool done = false;
    int x = 0, y = 0, width = 0, height = 0; // where the window is afterwards, on the root window
};

// Finds the viewable top-level window of the display of size width x height and resizes it to
// new_width x new_height; done stays false when the display or no such window is there.
Placed resize_window_of_size(const std::string &display, int width, int height, int new_width, int new_height);

} // namespace x11_test
