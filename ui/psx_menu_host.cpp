// Command-line quoting by the Microsoft run time's splitting rules, and the relaunch of the running
// program.
#include "ui/psx_menu_host.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ui/ui_alloc.h"

namespace {

const char kSelfExe[] = "/proc/self/exe";
const char *s_exe_link = kSelfExe;

// An empty argument needs quotes too, because without them it would vanish from the line.
bool needs_quotes(const char *arg)
{
    return !arg[0] || std::strpbrk(arg, " \t\n\v\"") != nullptr;
}

// Writes one character at position n when it fits before the terminator; counts it either way.
void put(char *dst, size_t cap, size_t &n, char c)
{
    if (dst && n + 1 < cap) dst[n] = c;
    ++n;
}

void put_backslashes(char *dst, size_t cap, size_t &n, size_t count)
{
    for (size_t i = 0; i < count; ++i) put(dst, cap, n, '\\');
}

} // namespace

size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t cap)
{
    if (!arg) arg = "";
    size_t n = 0;
    if (!needs_quotes(arg)) {
        for (const char *p = arg; *p; ++p) put(dst, cap, n, *p);
    } else {
        put(dst, cap, n, '"');
        for (const char *p = arg;; ++p) {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (!*p) {
                // Before the closing quote every backslash is doubled, so the quote stays a quote.
                put_backslashes(dst, cap, n, 2 * backslashes);
                break;
            }
            if (*p == '"') {
                // Doubling keeps the backslashes literal, and the extra one escapes the quote: one
                // backslash before a quote becomes three.
                put_backslashes(dst, cap, n, 2 * backslashes + 1);
            } else {
                put_backslashes(dst, cap, n, backslashes);
            }
            put(dst, cap, n, *p);
        }
        put(dst, cap, n, '"');
    }
    if (dst && cap > 0) dst[n < cap ? n : cap - 1] = '\0';
    return n;
}

char *psx_win_cmdline_join(int argc, char *const *argv)
{
    // Starts at 1 for the terminator; each argument then adds its quoted length and one separator.
    size_t total = 1;
    for (int i = 0; i < argc; ++i) total += psx_win_cmdline_quote(argv ? argv[i] : nullptr, nullptr, 0) + 1;
    char *line = static_cast<char *>(ui_alloc_zeroed(total, 1));
    if (!line) return nullptr;
    size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line[used++] = ' ';
        used += psx_win_cmdline_quote(argv ? argv[i] : nullptr, line + used, total - used);
    }
    line[used] = '\0';
    return line;
}

void psx_relaunch_self(int, char *const *argv)
{
    if (!argv || !argv[0]) return;
    char path[4096];
    const ssize_t len = readlink(s_exe_link, path, sizeof path - 1);
    // readlink writes no terminator. A failure returns -1, which leaves an empty path and selects
    // argv[0] below.
    path[len > 0 ? len : 0] = '\0';
    const itimerval disarmed = {};
    // Interval timers and the signal mask survive execv, so a timer left running could end the new
    // program before it installs a handler.
    for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(timer, &disarmed, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A successful execv discards whatever the stdio buffers still hold.
    std::fflush(nullptr);
    execv(path[0] ? path : argv[0], argv);
}

void psx_relaunch_set_exe_link_for_tests(const char *link) { s_exe_link = link ? link : kSelfExe; }
