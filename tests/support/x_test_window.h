// The hidden window a renderer's tests draw through: one per test binary, on the X display the
// suite runs under (Xvfb with Mesa's software drivers).
#pragma once

#include <SDL2/SDL.h>

#include <string>

namespace x_test_window {

// Starts SDL's video on the X display and opens a hidden 64 x 64 window with these flags; null when
// there is no display, it refuses us or it offers no such window, with *why saying which. `api`
// names the renderer in those texts ("OpenGL", "Vulkan"). An OpenGL window gets an 8-bit stencil.
SDL_Window *open(const char *title, Uint32 flags, const char *api, std::string *why);

} // namespace x_test_window
