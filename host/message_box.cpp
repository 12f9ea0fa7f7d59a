/*
 * Wraps a message to a limited width and shows it in an SDL message box. show_message_box holds an
 * EndOnSignal object while the box is open; that object records the calling thread's children file
 * and installs end_program, which kills the listed children and then lets the signal take its
 * default effect. The path and the signal handlers belong to the whole process, so boxes must not
 * overlap.
 */
#include "host/message_box.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <SDL2/SDL.h>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The children file of the thread that shows the box ("/proc/self/task/<tid>/children"), written
// before the box opens; empty while none is open. Read by the signal handler.
char s_children_path[64];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte counts as the start of a
// character.
bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t code_points(std::string_view s)
{
    std::size_t n = 0;
    for (const char c : s) n += starts_code_point(c) ? 1 : 0;
    return n;
}

// The bytes of the first n code points of s.
std::size_t bytes_of_first(std::string_view s, std::size_t n)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < s.size(); ++at) {
        // Breaks at the start of the character after the nth, so a multi-byte character is never
        // split.
        if (starts_code_point(s[at]) && seen++ == n) break;
    }
    return at;
}

std::string_view trim_end(std::string_view s)
{
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_start(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// Columns must be at least 1: a limit of 0 would cut nothing off and the loop could run forever.
void wrap_line(std::string_view line, std::size_t columns, std::string &out)
{
    while (code_points(line) > columns) {
        const std::size_t limit = bytes_of_first(line, columns);
        std::size_t cut = limit;
        // Starts at the limit itself, where a blank still leaves a full line: "aaa bbb ccc" breaks
        // after "bbb" at 7 columns, but after "aaa" at 6. A blank with only blanks before it is
        // skipped, as cutting there would give an empty line.
        for (std::size_t i = limit + 1; i-- > 0;) {
            if (is_blank(line[i]) && !trim_end(line.substr(0, i)).empty()) {
                cut = i;
                break;
            }
        }
        out.append(trim_end(line.substr(0, cut)));
        out += '\n';
        line = trim_start(line.substr(cut));
    }
    out.append(line);
}

// Async-signal-safe: SDL shows an X11 box from a child process of the calling thread, which would
// stay on screen after the program ended.
void kill_box_children()
{
    if (!s_children_path[0]) return;
    const int fd = ::open(s_children_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    pid_t pid = 0;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            pid = pid * 10 + (text[i] - '0');
        } else {
            // Pid 0 would signal the whole process group, so a separator without a number before
            // it must not reach kill.
            if (pid > 0) ::kill(pid, SIGKILL);
            pid = 0;
        }
    }
    if (pid > 0) ::kill(pid, SIGKILL);
}

// The signal is blocked while its handler runs, so the raised one arrives on return and ends the
// program with that signal's status.
void end_program(int signal_number)
{
    kill_box_children();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// While alive: the ending signals end the program, unless one was ignored when the box opened.
class EndOnSignal {
public:
    EndOnSignal()
    {
        std::snprintf(s_children_path, sizeof s_children_path, "/proc/self/task/%ld/children",
                      static_cast<long>(::syscall(SYS_gettid)));
        struct sigaction ending {};
        ending.sa_handler = end_program;
        sigemptyset(&ending.sa_mask);
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            sigaction(kEndingSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &ending, nullptr);
        }
    }
    ~EndOnSignal()
    {
        // Handlers go back before the path is cleared, so end_program can find the box's children
        // for as long as it is installed.
        for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
        s_children_path[0] = '\0';
    }
    EndOnSignal(const EndOnSignal &) = delete;
    EndOnSignal &operator=(const EndOnSignal &) = delete;

private:
    struct sigaction previous_[kSignalCount] {};
};

bool set_and_not_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0];
}

} // namespace

std::string message_box_wrap(std::string_view text, std::size_t columns)
{
    std::string out;
    out.reserve(text.size() + text.size() / (columns ? columns : 1));
    for (;;) {
        const std::size_t end = text.find('\n');
        wrap_line(text.substr(0, end), columns ? columns : 1, out);
        if (end == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

void show_message_box(unsigned flags, const char *title, const std::string &text)
{
    if (!set_and_not_empty("DISPLAY") && !set_and_not_empty("WAYLAND_DISPLAY")) return;
    const std::string wrapped = message_box_wrap(text, kMessageBoxColumns);
    // Death by a signal does not flush stdio, so output still buffered here would be lost.
    std::fflush(nullptr);
    const EndOnSignal ending;
    SDL_ShowSimpleMessageBox(flags, title ? title : "", wrapped.c_str(), nullptr);
}
