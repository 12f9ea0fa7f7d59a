/*
 * Picks a window by its exact size, resizes it and reads back the geometry, over a display
 * connection that lasts for one call. The search covers direct children of the root alone, so the
 * position read back is relative to the root.
 */
#include "x11_resize.h"

#include <X11/Xlib.h>

namespace x11_test {

namespace {

Window window_of_size(Display *display, int width, int height)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        // Unmapped windows are passed over even when their size matches; of several matches the
        // first in the server's child list is taken.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width == width && attributes.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

} // namespace

Placed resize_window_of_size(const std::string &display_name, int width, int height, int new_width, int new_height)
{
    Placed placed;
    Display *display = XOpenDisplay(display_name.c_str());
    if (!display) return placed;
    const Window window = window_of_size(display, width, height);
    XWindowAttributes attributes{};
    if (window) {
        XResizeWindow(display, window, static_cast<unsigned>(new_width), static_cast<unsigned>(new_height));
        XSync(display, False);
        placed.done = XGetWindowAttributes(display, window, &attributes) != 0;
    }
    // When no window matched, the attributes are still zeroed, so zeros go out with done false.
    placed.x = attributes.x;
    placed.y = attributes.y;
    placed.width = attributes.width;
    placed.height = attributes.height;
    XCloseDisplay(display);
    return placed;
}

} // namespace x11_test
