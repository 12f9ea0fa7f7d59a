// What the picture tests look for on a screen read from a window run (product_window.h): the box
// of the pixels that pass a test, and the game's environment in a window of the test's own.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "entry_test_util.h"
#include "product_window.h"

namespace product_window {

// Whether a box holds no pixel.
inline bool none(const Box &box) { return box.x1 < box.x0; }

// The smallest rectangle holding every pixel of the screen (or of an area of it) that passes the
// test (none when no pixel does).
template <typename Test> Box box_of(const Screen &screen, Test test, Box area = {0, 0, 1 << 30, 1 << 30})
{
    Box box;
    for (int y = std::max(0, area.y0); y < std::min(screen.height, area.y1 + 1); ++y)
        for (int x = std::max(0, area.x0); x < std::min(screen.width, area.x1 + 1); ++x)
            if (test(screen.at(x, y))) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
    return box;
}

// The game's environment in a window on display: its own home and XDG folders under home, X11
// rather than Wayland, no sound device; more follows.
inline entry_test::EnvList window_environment(const fs::path &home, const std::string &display,
                                              const entry_test::EnvList &more)
{
    entry_test::EnvList env = {{"HOME", home.string()},
                               {"XDG_CONFIG_HOME", (home / ".config").string()},
                               {"XDG_DATA_HOME", (home / ".local/share").string()},
                               {"XDG_CACHE_HOME", (home / ".cache").string()},
                               {"XDG_STATE_HOME", (home / ".local/state").string()},
                               {"DISPLAY", display},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"SDL_AUDIODRIVER", "dummy"}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

} // namespace product_window
