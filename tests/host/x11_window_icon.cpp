/*
 * Fetches the icon property of an SDL window over the display connection that SDL itself holds,
 * which is why that connection is not closed here.
 */
#include "x11_window_icon.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace host_test {

std::vector<unsigned long> x11_window_icon(SDL_Window *window)
{
    SDL_SysWMinfo info;
    // SDL compares this version with its own, so it must be filled in before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    Display *display = info.info.x11.display;
    XSync(display, False);
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    // The length is counted in 32-bit units, so up to 1,048,576 words are read.
    if (XGetWindowProperty(display, info.info.x11.window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit properties over as longs.
        const auto *words = reinterpret_cast<const unsigned long *>(data);
        out.assign(words, words + count);
    }
    if (data) XFree(data);
    return out;
}

} // namespace host_test
