/*
 * Turns the live contents of one X window into packed RGB bytes. The id is parsed, the server is
 * asked for the window's present size, and an image of that size is converted pixel by pixel
 * through its colour masks. When a step fails, the result keeps its zero size and empty rgb.
 */
#include "x11_window_pixels.h"

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace launcher_test {
namespace {

// The window may close between the search and the read: its errors are no test's failure.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

// A channel of a pixel by the visual's mask: the mask's bits shifted down to eight.
unsigned char channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no lowest set bit, so the loop below would not end properly.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long top = mask >> shift;
    // Dividing by the channel's own maximum stretches any depth to 0..255: for mask 0x7C00 the
    // shift is 10 and top is 31, so 31 gives 255 and 16 gives 131.
    return static_cast<unsigned char>(value * 255 / top);
}

} // namespace

WindowPixels x11_window_pixels(const std::string &display_name, const std::string &window_id)
{
    WindowPixels out;
    XSetErrorHandler(ignore_errors);
    Display *display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return out;
    // Text that is not a number parses as 0, which the next check treats as no window.
    const Window window = std::strtoul(window_id.c_str(), nullptr, 10);
    XWindowAttributes attributes{};
    if (window != 0 && XGetWindowAttributes(display, window, &attributes)) {
        XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            out.width = attributes.width;
            out.height = attributes.height;
            out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
            unsigned char *to = out.rgb.data();
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    *to++ = channel(pixel, image->red_mask);
                    *to++ = channel(pixel, image->green_mask);
                    *to++ = channel(pixel, image->blue_mask);
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

} // namespace launcher_test
