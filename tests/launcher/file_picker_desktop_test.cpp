// The desktop file dialog and the warning box for real, on an Xvfb server of the test's own (no
// window manager): the picker runs on a thread of its own while the test finds the window by its
// title and presses keys in it with xdotool. When the picker does not come back in time the X
// server is ended, which closes whatever window is still open, so no test waits for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_fd.h"
#include "host_test_util.h"
#include "launcher/child_process.h"
#include "launcher/launcher_file_picker.h"
#include "x11_window_named.h"
#include "tests/support/xvfb_server.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

pid_t g_xvfb = -1;
char g_xdotool[512];

// An Xvfb server on a free display for the whole test program.
class XvfbServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        const xvfb_server::Started server = xvfb_server::start("1280x1024x24");
        g_xvfb = server.pid;
        ASSERT_GT(server.pid, 0) << "Xvfb could not be started";
        ASSERT_FALSE(server.display.empty()) << "Xvfb named no display within 10 s";
        setenv("DISPLAY", server.display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        // Without a session bus GTK would wait for the accessibility bus first.
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    void TearDown() override { end_server(); }

    static void end_server() { xvfb_server::stop(g_xvfb); }
};

const ::testing::Environment *const g_server = ::testing::AddGlobalTestEnvironment(new XvfbServer);

// Runs xdotool (found before a test changes PATH) with the arguments; its standard output.
std::string xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), g_xdotool);
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    int error = 0;
    const pid_t child = psx_child_spawn(argv.data(), nullptr, fds[1], PSX_CHILD_STDIN_NULL, &error);
    close(fds[1]);
    std::string out;
    char chunk[256];
    for (ssize_t got; child > 0 && (got = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, (size_t)got);
    close(fds[0]);
    int status = 0;
    if (child > 0) psx_child_wait(child, &status, &error);
    return out;
}

std::string window_titled(const std::string &title)
{
    return launcher_test::x11_window_named(getenv("DISPLAY"), title);
}

// Calls press (true when it found the window and pressed its key) until the pick comes back; true
// when the window was seen. The server is ended when 60 s pass first.
bool press_until_done(const std::function<bool()> &press, std::future<s32> &pick)
{
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pick.wait_for(500ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the dialog did not close within 60 s";
            XvfbServer::end_server();
            break;
        }
        seen = press() || seen;
    }
    return seen;
}

// Gives the window the input focus and presses the key there with xdotool (xdotool's own search
// does not see SDL's box, whose name is UTF-8 only).
bool xdotool_press(const std::string &title, const char *key)
{
    const std::string window = window_titled(title);
    if (window.empty()) return false;
    xdotool({"windowfocus", window});
    xdotool({"key", key});
    return true;
}

class DesktopPicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_xvfb <= 0) GTEST_SKIP() << "no X server";
        char zenity[512];
        if (!psx_child_find_on_path("zenity", zenity, sizeof zenity) ||
            !psx_child_find_on_path("xdotool", g_xdotool, sizeof g_xdotool))
            GTEST_FAIL() << "zenity and xdotool are needed (tools/install-deps.sh)";
    }
    void TearDown() override { launcher_file_picker_set_warning_box(nullptr); }

    host_test::ScopedEnv session_{"XDG_SESSION_DESKTOP", "GNOME"};
    host_test::ScopedEnv current_{"XDG_CURRENT_DESKTOP", std::nullopt};
};

TEST_F(DesktopPicker, TheZenityFileDialogOpensAndEscapeCancelsIt)
{
    const std::string title = "Quillfern picker escape test";
    entry_test::CapturedFd err(2);
    std::future<s32> pick = std::async(std::launch::async, [&] {
        char out[4096] = "stale";
        const char *const cue[] = {"*.cue"};
        const s32 outcome = launcher_try_pick_file(title.c_str(), cue, 1, "PlayStation discs", out, sizeof out);
        return out[0] == '\0' ? outcome : 99;
    });
    EXPECT_TRUE(press_until_done([&] { return xdotool_press(title, "Escape"); }, pick));
    EXPECT_EQ(pick.get(), 0);
    EXPECT_EQ(err.text(), "");
}

TEST_F(DesktopPicker, TheWarningBoxForARefusedFileClosesOnReturn)
{
    host_test::TempDir dir;
    host_test::write_file(dir / "zenity", "#!/bin/sh\necho /home/u/readme\n");
    ASSERT_EQ(chmod((dir / "zenity").c_str(), 0755), 0);
    // The fake dialog answers at once; the real box of SDL is what stays open.
    host_test::ScopedEnv path("PATH", dir.path().string());
    const std::string title = "Quillfern refusal test";
    std::future<s32> pick = std::async(std::launch::async, [&] {
        char out[4096] = "stale";
        const char *const cue[] = {"*.cue"};
        const s32 outcome = launcher_try_pick_file(title.c_str(), cue, 1, nullptr, out, sizeof out);
        return out[0] == '\0' ? outcome : 99;
    });
    EXPECT_TRUE(press_until_done([&] { return xdotool_press(title, "Return"); }, pick));
    EXPECT_EQ(pick.get(), 0);
    EXPECT_EQ(window_titled(title), "");
}

} // namespace
