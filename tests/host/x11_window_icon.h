// Reads a window's icon back from X11, kept apart because Xlib's macros (None, Success, Bool)
// collide with GoogleTest.
#pragma once

#include <vector>

#include <SDL2/SDL.h>

namespace host_test {

// The window's _NET_WM_ICON: width, height, then one ARGB word per pixel; empty when it has none
// or the window is not an X11 window.
std::vector<unsigned long> x11_window_icon(SDL_Window *window);

} // namespace host_test
