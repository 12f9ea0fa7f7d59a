// The default cover fetcher: curl, started by its full path with an argument vector (no shell, no
// search), its reply code written to a side file. curl only honours its size limit when the server
// announces the size, so the wait loop also stops a download whose file grows past the picture
// check's upper bound.
#include "launcher/launcher_cover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/child_process.h"

extern char **environ;

namespace {

constexpr size_t kToolPathSize = 1024;
constexpr size_t kDestinationLimit = 1040;
constexpr int kPollMilliseconds = 50;
constexpr int kPollLimit = 600;
constexpr size_t kCodeBytes = 8;
constexpr const char *kMaxFileSize = "8388608";
constexpr const char *kDroppedPrefixes[] = {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT="};

std::atomic<int> s_poll_limit{kPollLimit};

bool find_tool(char out[kToolPathSize]) { return psx_child_find_on_absolute_path("curl", out, kToolPathSize) != 0; }

bool url_allowed(const char *url)
{
    static const char kScheme[] = "https://";
    if (url == nullptr || strnlen(url, LAUNCHER_COVER_URL_MAX + 1) > LAUNCHER_COVER_URL_MAX) return false;
    if (std::strncmp(url, kScheme, sizeof kScheme - 1) != 0) return false;
    for (const char *c = url + sizeof kScheme - 1; *c != '\0'; ++c) {
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                             *c == '-' || *c == '.' || *c == '/' || *c == '_';
        if (!allowed) return false;
    }
    return true;
}

bool dropped_from_environment(const char *entry)
{
    for (const char *prefix : kDroppedPrefixes)
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// The child's environment: ours without the loader's variables, plus the host's library path.
// The strings stay ours; only the array and the added entry are allocated. Null when allocation
// fails, in which case the caller passes our environment unchanged.
struct ChildEnvironment {
    char **entries = nullptr;
    char *library_path = nullptr;

    ChildEnvironment()
    {
        size_t count = 0;
        while (environ != nullptr && environ[count] != nullptr) ++count;
        entries = static_cast<char **>(std::malloc((count + 2) * sizeof(char *)));
        if (entries == nullptr) return;
        size_t used = 0;
        for (size_t i = 0; i < count; ++i)
            if (!dropped_from_environment(environ[i])) entries[used++] = environ[i];
        const char *host_path = std::getenv("TALVIK_HOST_LD_LIBRARY_PATH");
        if (host_path != nullptr && host_path[0] != '\0') {
            const size_t size = std::strlen("LD_LIBRARY_PATH=") + std::strlen(host_path) + 1;
            library_path = static_cast<char *>(std::malloc(size));
            if (library_path == nullptr) {
                std::free(entries);
                entries = nullptr;
                return;
            }
            std::snprintf(library_path, size, "LD_LIBRARY_PATH=%s", host_path);
            entries[used++] = library_path;
        }
        entries[used] = nullptr;
    }
    ~ChildEnvironment()
    {
        std::free(entries);
        std::free(library_path);
    }
    ChildEnvironment(const ChildEnvironment &) = delete;
    ChildEnvironment &operator=(const ChildEnvironment &) = delete;
};

void sleep_one_poll()
{
    struct timespec wait = {0, kPollMilliseconds * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool larger_than_a_picture(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && info.st_size > LAUNCHER_COVER_FILE_MAX;
}

void kill_and_reap(pid_t child, int *status)
{
    kill(child, SIGKILL);
    int error = 0;
    psx_child_wait(child, status, &error);
}

// Checks the child every poll until it ends, runs out of polls or writes too much; a child that
// has to be stopped is killed and reaped, and the run counts as failed.
bool wait_for_child(pid_t child, const char *destination)
{
    const int limit = s_poll_limit.load(std::memory_order_relaxed);
    int status = 0;
    for (int poll = 0; poll < limit; ++poll) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        if (larger_than_a_picture(destination)) break;
        sleep_one_poll();
    }
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    kill_and_reap(child, &status);
    return false;
}

// The HTTP code curl printed: exactly three digits at the start of the file, not followed by a digit.
int read_http_code(const char *code_path)
{
    const int fd = open(code_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char bytes[kCodeBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (got < 3 || !digit(bytes[0]) || !digit(bytes[1]) || !digit(bytes[2])) return -1;
    if (got > 3 && digit(bytes[3])) return -1;
    return (bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0');
}

pid_t start_curl(const char *tool, const char *url, const char *destination, int code_fd)
{
    const char *const argv[] = {"curl", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir",
                                "=https", "--max-filesize", kMaxFileSize, "-o", destination, "-w", "%{http_code}",
                                url, nullptr};
    ChildEnvironment environment;
    char *const *envp = environment.entries != nullptr ? environment.entries : environ;
    int error = 0;
    return psx_child_spawn_program(tool, const_cast<char *const *>(argv), envp, PSX_CHILD_STDIN_NULL, code_fd,
                                   PSX_CHILD_OUTPUT_NULL, &error);
}

} // namespace

bool launcher_cover_tool_available(void)
{
    char tool[kToolPathSize];
    return find_tool(tool);
}

s32 launcher_cover_fetch_curl(void *, const char *url, const char *destination)
{
    char tool[kToolPathSize];
    if (!find_tool(tool)) return LAUNCHER_COVER_NO_TOOL;
    if (!url_allowed(url)) return LAUNCHER_COVER_FETCH_FAILED;
    if (destination == nullptr || destination[0] == '\0' || strnlen(destination, kDestinationLimit) >= kDestinationLimit)
        return LAUNCHER_COVER_FETCH_FAILED;
    const std::string code_path = std::string(destination) + ".code";
    std::remove(destination);
    const int code_fd = open(code_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (code_fd < 0) return LAUNCHER_COVER_FETCH_FAILED;
    fchmod(code_fd, 0600);
    const pid_t child = start_curl(tool, url, destination, code_fd);
    close(code_fd);
    const bool ran = child > 0 && wait_for_child(child, destination);
    const int code = read_http_code(code_path.c_str());
    std::remove(code_path.c_str());
    if (code == 200 && ran) return LAUNCHER_COVER_FETCHED;
    std::remove(destination);
    return code == 404 && ran ? LAUNCHER_COVER_NOT_AT_SOURCE : LAUNCHER_COVER_FETCH_FAILED;
}

void launcher_cover_set_poll_limit_for_tests(s32 polls)
{
    s_poll_limit.store(polls > 0 ? polls : kPollLimit, std::memory_order_relaxed);
}
