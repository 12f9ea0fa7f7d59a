/*
 * Sends made-up key events and a close request to a window chosen by part of its title, over a
 * display connection opened for that one request. Each public function builds a Target, which
 * opens the display, searches the window tree and moves the focus, and then checks ok() before it
 * sends anything. Both kinds of send end in XSync, so the server has taken the event before the
 * connection closes. No key state is kept here: a key pressed by one call stays down for the
 * receiver until a release is sent.
 */
#include "x11_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace host_test {
namespace {

// A window may vanish between the search and the request: its errors are no test's failure.
int ignore_errors(Display *, XErrorEvent *) { return 0; }

// Searches depth first and tests a window before its children, so a matching parent wins over a
// matching descendant. The title is matched as a substring, and 0 means that nothing in this
// subtree matched.
Window find_window(Display *display, Window window, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool hit = std::strstr(name, title.c_str()) != nullptr;
        XFree(name);
        if (hit) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
    if (children) XFree(children);
    return found;
}

// The display and the focused window of one request, closed when it ends.
class Target {
public:
    Target(const std::string &name, const std::string &title)
    {
        // Xlib keeps one error handler for the whole process, so this one stays installed after
        // the Target is gone.
        XSetErrorHandler(ignore_errors);
        display_ = XOpenDisplay(name.c_str());
        if (!display_) return;
        window_ = find_window(display_, DefaultRootWindow(display_), title);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        // Only a change of focus: each one has the window's toolkit read the keyboard afresh.
        if (window_ && focused != window_) {
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
    }
    ~Target()
    {
        if (display_) XCloseDisplay(display_);
    }
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    bool ok() const { return display_ && window_; }

    bool key(const std::string &name, bool press)
    {
        const KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol) return false;
        XKeyEvent e;
        std::memset(&e, 0, sizeof e);
        e.type = press ? KeyPress : KeyRelease;
        e.display = display_;
        e.window = window_;
        e.root = DefaultRootWindow(display_);
        e.subwindow = None;
        e.time = CurrentTime;
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(display_, sym);
        // The event is delivered to clients that selected this mask on the window; with
        // propagation on, it climbs to the ancestors when none did. Its state field stays 0, so a
        // held Shift is known to the receiver only from the separate Shift_L event.
        XSendEvent(display_, window_, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
        XSync(display_, False);
        return true;
    }

    bool close()
    {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = window_;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers to the client that created the window,
        // whatever events it selected.
        XSendEvent(display_, window_, False, NoEventMask, &e);
        XSync(display_, False);
        return true;
    }

private:
    Display *display_ = nullptr;
    Window window_ = 0;
};

constexpr char kShift[] = "Shift+";

} // namespace

bool x11_press_keys(const std::string &display, const std::string &title, const std::vector<std::string> &keys,
                    int gap_ms)
{
    Target target(display, title);
    if (!target.ok()) return false;
    for (const std::string &key : keys) {
        const bool shifted = key.rfind(kShift, 0) == 0;
        // sizeof counts the closing null, so 7 - 1 = 6 characters are dropped and "Shift+F5"
        // becomes "F5".
        const std::string name = shifted ? key.substr(sizeof kShift - 1) : key;
        if (shifted && !target.key("Shift_L", true)) return false;
        if (!target.key(name, true) || !target.key(name, false)) return false;
        if (shifted) target.key("Shift_L", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    return true;
}

bool x11_hold_key(const std::string &display, const std::string &title, const std::string &key)
{
    Target target(display, title);
    return target.ok() && target.key(key, true);
}

bool x11_release_key(const std::string &display, const std::string &title, const std::string &key)
{
    Target target(display, title);
    return target.ok() && target.key(key, false);
}

bool x11_close_window(const std::string &display, const std::string &title)
{
    Target target(display, title);
    return target.ok() && target.close();
}

} // namespace host_test
