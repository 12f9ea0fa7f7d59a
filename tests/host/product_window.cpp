/*
 * Runs a program as a child process, collects what it writes, and turns a private X server's
 * screen file into checks on colour and position. The calls on a child share one Child: drain
 * appends what has arrived to its text buffers, and wait_for, finish and FrameWait loop around
 * drain, so output is collected only while one of them runs. finish comes last, since it also
 * waits for the process. For the picture, read_screen fills a Screen, fill_box finds the drawn
 * area in it, and shows_the_triangle samples points relative to that box.
 */
#include "product_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host_test_util.h"

namespace product_window {

namespace {

void set_environment(const entry_test::EnvList &env)
{
    // Clearing comes first so that a start switch named in env keeps the value given there.
    for (const char *name : entry_test::start_switches()) unsetenv(name);
    for (const auto &[name, value] : env) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

uint32_t big_endian_word(const std::string &bytes, size_t at)
{
    uint32_t w = 0;
    // The cast stops a byte of 0x80 or more from being sign-extended over the bytes already
    // shifted in. Bytes 00 00 01 2C give 300.
    for (size_t i = 0; i < 4; ++i) w = w << 8 | (unsigned char)bytes[at + i];
    return w;
}

} // namespace

Child spawn(const std::vector<std::string> &argv, const entry_test::EnvList &env, const fs::path &cwd, int keep_fd)
{
    int out[2], err[2];
    Child child;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return child;
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        set_environment(env);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
        // Clears close-on-exec in the child's own descriptor table, so the number passed in argv
        // is still open after execvp; the parent's copy keeps its flag.
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, the pipes would not reach end of file and drain would go
    // on returning true.
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

bool drain(Child &child, int timeout_ms)
{
    // poll skips negative descriptors and leaves their revents at 0, so a pipe that has already
    // ended can stay in the array.
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    if (child.out < 0 && child.err < 0) return false;
    poll(fds, 2, timeout_ms);
    for (int i = 0; i < 2; ++i) {
        int &fd = i == 0 ? child.out : child.err;
        if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        // One read per ready pipe, so the call does not block after poll; 10000 waiting bytes take
        // three drain calls. End of file and a read error both close the pipe below.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? child.out_text : child.err_text).append(buffer, (size_t)n);
        else {
            close(fd);
            fd = -1;
        }
    }
    return child.out >= 0 || child.err >= 0;
}

size_t wait_for(Child &child, const std::string &text, size_t from, std::chrono::steady_clock::duration wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Searching again from the same offset finds a text that arrived split over two reads. The
        // search also precedes the deadline test, so text already collected is found even with a
        // zero wait.
        const size_t at = child.err_text.find(text, from);
        if (at != std::string::npos) return at;
        if (std::chrono::steady_clock::now() >= deadline || !drain(child, 100)) return std::string::npos;
    }
}

void finish(Child &child)
{
    const auto give_up = std::chrono::steady_clock::now() + entry_test::kRunDeadline;
    // Reading goes before waiting for the exit: a child blocked on a full pipe could not end.
    while (std::chrono::steady_clock::now() < give_up && drain(child, 1000)) {
    }
    if (child.pid > 0) child.status = entry_test::wait_with_deadline(child.pid, std::chrono::seconds(5));
    // Picks up what was still in the pipes at the exit. The count bounds this, because another
    // process that inherited a write end could hold the pipe open.
    for (int i = 0; i < 100 && drain(child, 10); ++i) {
    }
}

namespace {

// A game on a busy machine may show its first frame long after it started, and go a while between
// frames; a wait gives up at these marks only because nothing moves.
constexpr auto kFirstFrameWait = std::chrono::seconds(90);
constexpr auto kFrameStall = std::chrono::seconds(30);
constexpr auto kWaitBound = std::chrono::seconds(240);

// The number after the last `label` in the text (-1: none).
long long last_count(const std::string &text, const std::string &label)
{
    // Reports pile up in the text, so the last one is the current count. strtoll stops at the
    // first non-digit: "frames=120 x" gives 120.
    const size_t at = text.rfind(label);
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + label.size(), nullptr, 10);
}

} // namespace

long long frames_presented(const Child &child)
{
    return std::max({0LL, last_count(child.out_text, "quillfern: frames="), last_count(child.err_text, "| frames: ")});
}

FrameWait::FrameWait(const Child &game, long long enough)
    : enough_(enough), first_(frames_presented(game)), last_(first_), begun_(std::chrono::steady_clock::now()),
      progress_(begun_)
{
}

bool FrameWait::go_on(Child &game)
{
    const bool running = drain(game, 100);
    const auto now = std::chrono::steady_clock::now();
    const long long frames = frames_presented(game);
    // A report cut off by a read can look smaller for a moment, 1234 as 12; taking only increases
    // keeps last_ from going back.
    if (frames > last_) {
        last_ = frames;
        progress_ = now;
    }
    if (!running || this->frames() >= enough_ || now - begun_ >= kWaitBound) return false;
    // last_ is the game's total, not this wait's: a wait begun at frame 500 gets the 30 s limit at
    // once, and the 90 s one applies only while nothing has been presented.
    return now - progress_ < (last_ == 0 ? kFirstFrameWait : kFrameStall);
}

std::string FrameWait::saw() const
{
    const double seconds = std::chrono::duration<double>(progress_ - begun_).count();
    char text[112];
    std::snprintf(text, sizeof text, "%lld frames presented, the last %.1f s into the wait", frames(), seconds);
    return text;
}

Xvfb::Xvfb(const fs::path &fbdir, const std::vector<std::string> &extra)
{
    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                                     "1280x1024x24", "-fbdir", fbdir.string(), "-nolisten", "tcp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = spawn(argv, {}, {}, display_pipe[1]);
    // With the parent's write end closed, a server that dies early gives end of file here instead
    // of a 10 s timeout.
    close(display_pipe[1]);
    std::string number;
    pollfd fd = {display_pipe[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 10000) > 0 && read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
    close(display_pipe[0]);
    // display_ stays empty when the server reported no number.
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb()
{
    // The check matters: kill with pid -1 would signal every process this user may signal. Without
    // the signal, finish would sit out its deadline on a running server.
    if (server_.pid > 0) kill(server_.pid, SIGTERM);
    finish(server_);
}

bool read_screen(const fs::path &file, Screen &screen)
{
    const std::string bytes = host_test::read_file(file);
    if (bytes.size() < 100) return false;
    auto field = [&](int index) { return big_endian_word(bytes, (size_t)index * 4); };
    const uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7);
    const uint32_t bits_per_pixel = field(11), bytes_per_line = field(12), ncolors = field(19);
    const uint32_t masks[3] = {field(14), field(15), field(16)};
    // Pixels follow the header and 12 bytes per colour entry: a 160-byte header with 256 entries
    // puts them at 3232.
    const size_t data = (size_t)header_size + (size_t)ncolors * 12;
    // __builtin_ctz below is undefined for 0, hence the mask tests. A refusal leaves screen
    // untouched.
    if (bits_per_pixel != 32 || width == 0 || width > 4096 || height > 4096 || masks[0] == 0 || masks[1] == 0 ||
        masks[2] == 0 || bytes.size() < data + (size_t)bytes_per_line * height)
        return false;
    screen.width = (int)width;
    screen.height = (int)height;
    screen.pixels.assign((size_t)width * height, Rgb{});
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = data + (size_t)y * bytes_per_line + (size_t)x * 4;
            uint32_t p = 0;
            for (size_t i = 0; i < 4; ++i)
                p |= (uint32_t)(unsigned char)bytes[at + i] << (byte_order == 0 ? 8 * i : 24 - 8 * i);
            int channel[3];
            // Moves the masked bits down to bit 0: pixel 0x102030 with mask 0xff00 gives 0x20.
            for (int c = 0; c < 3; ++c) channel[c] = (int)((p & masks[c]) >> __builtin_ctz(masks[c]));
            screen.pixels[(size_t)(y * width + x)] = {channel[0], channel[1], channel[2]};
        }
    return true;
}

bool shows(const Rgb &pixel, int r5, int g5, int b5)
{
    // Level 4 maps to 32, so 24 to 40 pass; level 31 maps to 255, and a plain shift's 248 still
    // passes.
    auto near = [](int c8, int c5) { return std::abs(c8 - c5 * 255 / 31) <= 8; };
    return near(pixel.r, r5) && near(pixel.g, g5) && near(pixel.b, b5);
}

Box fill_box(const Screen &screen)
{
    Box box;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (shows(screen.at(x, y), kFill5[0], kFill5[1], kFill5[2])) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
    // Without a match the box keeps its inverted start values, and width() and height() are
    // negative.
    return box;
}

::testing::AssertionResult shows_the_triangle(const Screen &screen, const Box &fill, float scale)
{
    struct Point {
        int x, y;
        bool red;
    };
    const Point points[] = {{20, 20, true}, {60, 40, true}, {17, 100, true}, {100, 17, true},
                            {70, 70, false}, {150, 100, false}, {300, 20, false}};
    for (const Point &p : points) {
        // The half aims at the middle of the scaled point: at scale 3, x 20 gives 61, the centre
        // of 60 to 62. Screen::at has no range check, so fill must be a found box with the scaled
        // points on the screen.
        const Rgb pixel = screen.at(fill.x0 + static_cast<int>((p.x + 0.5f) * scale),
                                    fill.y0 + static_cast<int>((p.y + 0.5f) * scale));
        const bool ok = p.red ? shows(pixel, 31, 0, 0) : shows(pixel, kFill5[0], kFill5[1], kFill5[2]);
        if (!ok)
            return ::testing::AssertionFailure() << "scene point (" << p.x << "," << p.y << ") shows " << pixel.r << ","
                                                 << pixel.g << "," << pixel.b;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds_in_order(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing after offset " << at << ": " << line << "\n" << text;
        // Going on after the match means a line listed twice must occur twice.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

} // namespace product_window
