/*
 * Opens a connection of its own, walks the window tree down from the root and returns the first
 * match's id as decimal text. The search goes depth first and tries both names on a window before
 * its children, so a match hides whatever lies below it. A window that closes during the walk
 * counts as no match.
 */
#include "x11_window_named.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace launcher_test {
namespace {

// A window may vanish between the search and the request: its errors are no test's failure.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

bool has_name(Display *display, Window window, Atom property, const std::string &name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is counted in four-byte units, so at most 4,096 bytes of a name are fetched and
    // compared.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool hit = data != nullptr && format == 8 && std::string(reinterpret_cast<char *>(data), count) == name;
    if (data != nullptr) XFree(data);
    return hit;
}

Window find_named(Display *display, Window window, Atom net_name, const std::string &name)
{
    if (has_name(display, window, net_name, name) || has_name(display, window, XA_WM_NAME, name)) return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_named(display, children[i], net_name, name);
    if (children != nullptr) XFree(children);
    return found;
}

} // namespace

std::string x11_window_named(const std::string &display_name, const std::string &name)
{
    // Xlib's default handler ends the process on a protocol error; this one is process-wide and
    // stays installed after the return.
    XSetErrorHandler(ignore_errors);
    Display *display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return {};
    const Window found =
        find_named(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_NAME", False), name);
    XCloseDisplay(display);
    return found != 0 ? std::to_string(found) : std::string();
}

} // namespace launcher_test
