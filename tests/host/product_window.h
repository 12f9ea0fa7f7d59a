// The game program run for real in a window: child processes with their output in pipes, an Xvfb
// server of the test's own whose screen 0 is a file, and that file read as a picture. Shared by
// the product tests that look at what the program shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_test_util.h"

namespace product_window {

namespace fs = std::filesystem;

// A child process with its standard output and error in pipes.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string out_text, err_text;
    int status = -1;
};

// Starts program with the environment changed as env says (the start switches cleared first);
// keep_fd stays open in the child (-1: none).
Child spawn(const std::vector<std::string> &argv, const entry_test::EnvList &env, const fs::path &cwd, int keep_fd = -1);
// Reads what the child wrote, waiting at most timeout_ms for it; false once both pipes ended.
bool drain(Child &child, int timeout_ms);
// Reads the child's output until its standard error holds text after offset from; the offset of
// the text, npos when the child ended or wait ran out first.
size_t wait_for(Child &child, const std::string &text, size_t from, std::chrono::steady_clock::duration wait);
// Reads the rest of the child's output and waits for it, within the test runs' deadline (a child
// still running then is killed); status is its exit status (-1 when it did not exit normally).
void finish(Child &child);

// The frames the game program has presented by its last report: its frame report on standard
// output ("quillfern: frames=N ...", which PSX_FRAME_REPORT_MS turns on) or its FPS readout's line
// on standard error ("[FPS] game: ... | frames: N", PSX_FPS_TELEMETRY); 0 before the first report.
long long frames_presented(const Child &child);

// A wait on a running game that lasts as long as the game makes progress, measured in frames
// presented (frames_presented: the game must report them). It ends once `enough` frames came after
// it began, or when the game ended; it gives up early only when no new frame came for a long while
// (longer for the game's first frame, whose start a busy machine slows most), and in any case
// after a bound far beyond what a run takes on an idle machine.
class FrameWait {
public:
    FrameWait(const Child &game, long long enough);
    // Reads the game's output for up to 100 ms; whether the wait goes on.
    bool go_on(Child &game);
    // The frames presented since the wait began.
    long long frames() const { return last_ - first_; }
    // What the wait saw, for a message: the frames and the seconds they took.
    std::string saw() const;

private:
    long long enough_, first_, last_;
    std::chrono::steady_clock::time_point begun_, progress_;
};

// An Xvfb server on a free display whose screen 0 is the file fbdir/Xvfb_screen0; extra are more
// server arguments (such as "-extension", "GLX" for a display without OpenGL).
class Xvfb {
public:
    explicit Xvfb(const fs::path &fbdir, const std::vector<std::string> &extra = {});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    const std::string &display() const { return display_; }

private:
    Child server_;
    std::string display_;
};

struct Rgb {
    int r, g, b;
};

// The screen in an XWD file as Xvfb keeps it (32-bit pixels of a 24-bit visual).
struct Screen {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[(size_t)(y * width + x)]; }
};

bool read_screen(const fs::path &file, Screen &screen);

// A 5-bit channel shown as 8 bits, by whichever widening the presenter uses.
bool shows(const Rgb &pixel, int r5, int g5, int b5);

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// The disc demo's fill colour, in 5-bit channels.
inline constexpr int kFill5[3] = {2, 4, 8};

// The box of every pixel showing the demo's fill colour.
Box fill_box(const Screen &screen);

// The demo's flat triangle red where the scene puts it and the fill around it, reading the scene's
// 320-wide points at this scale from the corner of the fill's box.
::testing::AssertionResult shows_the_triangle(const Screen &screen, const Box &fill, float scale);

// Each needed line, in this order, in the text.
::testing::AssertionResult holds_in_order(const std::string &text, const std::vector<std::string> &lines);

} // namespace product_window
