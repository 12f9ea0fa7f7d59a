// The start's message boxes: the wrapping that makes them fit the screen, and, on an X server of
// the test's own, a box of the program itself that fits the screen and goes away with the program
// when SIGINT ends it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"
#include "host/message_box.h"
#include "host/start_messages.h"
#include "product_window.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(MessageBoxWrap, LinesBreakAtBlanksWithinTheColumns)
{
    struct Case {
        const char *text;
        size_t columns;
        const char *wrapped;
    };
    const Case cases[] = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"exactly 10", 10, "exactly 10"},
        {"one two three four", 10, "one two\nthree four"},
        {"one two  three", 7, "one two\nthree"},       // a blank right after the limit is a break
        {"abcdefghijkl mn", 5, "abcde\nfghij\nkl mn"}, // a word longer than a line is cut
        {"a\n\nbb cc dd", 5, "a\n\nbb cc\ndd"},         // line ends and empty lines stay
        {"   lead", 4, "   l\nead"},                   // leading blanks are no break
        {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9\n\xC3\xA9\xC3\xA9"}, // characters, not bytes
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\n\xC3\xA9\xC3\xA9\n\xC3\xA9"}, // never inside one
    };
    for (const Case &c : cases) EXPECT_EQ(message_box_wrap(c.text, c.columns), c.wrapped) << c.text;
}

TEST(MessageBoxWrap, NoLineOfALongTextPassesTheColumns)
{
    std::string text;
    for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + (i % 37 == 36 ? "\n" : " ");
    const std::string wrapped = message_box_wrap(text, kMessageBoxColumns);
    size_t longest = 0;
    for (size_t at = 0; at <= wrapped.size();) {
        size_t end = wrapped.find('\n', at);
        if (end == std::string::npos) end = wrapped.size();
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LE(longest, kMessageBoxColumns);
    EXPECT_GT(longest, kMessageBoxColumns - 10);
}

// What a box shows in paragraphs, standard error shows on one line.
TEST(StartMessageLine, ParagraphsJoinOnOneLine)
{
    const struct {
        const char *text, *line;
    } cases[] = {
        {"", ""},
        {"One.", "One."},
        {"First paragraph.\n\nSecond one.", "First paragraph. Second one."},
        {"Selected path:\n/a/b.bin", "Selected path: /a/b.bin"},
        {"(512 KB)\n\nThe code", "(512 KB). The code"},
        {"Path:\n/x\n\nFix it.\n", "Path: /x. Fix it."},
        {"Why?\n\nBecause!\n\n\n\nEnd", "Why? Because! End"},
        {"a\nb", "a b"},
    };
    for (const auto &c : cases) EXPECT_EQ(start_message_line(c.text), c.line) << c.text;
}

// Windows come and go while the tree is walked (the launcher's window closes just before the box
// opens): a window gone between the query and the read of its name is not the test's fault, and
// Xlib's default handler would end the test on it.
int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

// A top-level window of the display with this title, if one is there.
std::optional<XWindowAttributes> window_titled(Display *display, const std::string &title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<XWindowAttributes> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        // The name may be a UTF8_STRING, which XFetchName does not return.
        XTextProperty name{};
        if (!XGetWMName(display, children[i], &name) || !name.value) continue;
        const std::string text(reinterpret_cast<const char *>(name.value), name.nitems);
        XFree(name.value);
        XWindowAttributes attributes{};
        if (text == title && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = attributes;
    }
    if (children) XFree(children);
    return found;
}

std::optional<XWindowAttributes> wait_for_window(Display *display, const std::string &title, bool present,
                                                 std::chrono::milliseconds limit)
{
    const auto give_up = Clock::now() + limit;
    for (;;) {
        const std::optional<XWindowAttributes> window = window_titled(display, title);
        if (window.has_value() == present || Clock::now() > give_up) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The box a start from the desktop shows when its BIOS is missing: wrapped to fit the screen, and
// SIGINT ends the program (and takes the box with it) within two seconds. The server is the test's
// own: the box is found by its title, and another run of the test must not show it its box. The
// display has no OpenGL, so the launcher window cannot open and the start goes on without it.
TEST(MessageBoxOnScreen, ABoxFitsTheScreenAndSigintEndsTheProgramWithIt)
{
    host_test::TempDir dir;
    product_window::Xvfb server(dir.path(), {"-extension", "GLX"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    XSetErrorHandler(ignore_x_errors);
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // A path far longer than a line: unwrapped, its line alone would be wider than the screen.
    const std::string missing =
        (dir / std::string(90, 'a') / std::string(90, 'b') / std::string(90, 'c') / "missing.bin").string();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char *name : entry_test::start_switches()) unsetenv(name);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        signal(SIGINT, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string program = entry_test::runtime_program().string();
        execl(program.c_str(), program.c_str(), "--bios", missing.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string title = "PlayStation BIOS Not Found";
    const std::optional<XWindowAttributes> box = wait_for_window(display, title, true, std::chrono::seconds(60));
    if (!box) {
        entry_test::wait_with_deadline(pid, std::chrono::seconds(0));
        XCloseDisplay(display);
        FAIL() << "no message box appeared: X11 boxes need the core fonts (xfonts-base, tools/install-deps.sh)";
    }
    const Screen *screen = DefaultScreenOfDisplay(display);
    EXPECT_GE(box->x, 0);
    EXPECT_GE(box->y, 0);
    EXPECT_LE(box->x + box->width, WidthOfScreen(screen)) << "box " << box->width << " px wide";
    EXPECT_LE(box->y + box->height, HeightOfScreen(screen)) << "box " << box->height << " px high";

    const auto sent = Clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - sent < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done != pid) entry_test::wait_with_deadline(pid, std::chrono::seconds(0));
    EXPECT_EQ(done, pid) << "the program was still running 2 s after SIGINT";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_FALSE(wait_for_window(display, title, false, std::chrono::seconds(2))) << "the box outlived the program";
    XCloseDisplay(display);
}

} // namespace
