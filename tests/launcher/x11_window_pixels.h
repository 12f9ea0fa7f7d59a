// Test helper: the pixels of a window on an X display, read with XGetImage (what `import -window`
// would save), for colour probes of a real program's window; kept apart because Xlib's macros
// collide with GoogleTest.
#pragma once

#include <string>
#include <vector>

namespace launcher_test {

struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // rows top first, three bytes a pixel; empty when the read failed
};

// The window `window` (a decimal id, as xdotool prints it) on display, as it is on the screen now.
WindowPixels x11_window_pixels(const std::string &display, const std::string &window);

} // namespace launcher_test
