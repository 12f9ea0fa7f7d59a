/*
 * Runs the external decoder as a child process and turns its end into one result. Everything that
 * needs memory, such as arguments, environment and limits, is prepared before the fork; the child
 * then only sets up its descriptors, signal mask and file-size limit and executes the program. The
 * parent polls for the child's end, for cancellation and for the deadline, and kills and reaps the
 * child in the last two cases. A set-up step that fails in the child shows up as an ordinary
 * failed decode, since the parent sees only its exit status.
 */
#include "mods/mod_delta_decoder.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/psx_clock.h"

extern char **environ;

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

constexpr int kExecFailedStatus = 127;
constexpr std::chrono::milliseconds kPollInterval{5};
// Ceiling on descriptors closed one by one where the kernel lacks close_range.
constexpr long kMaxDescriptorsToClose = 65536;

// XDELTA holds extra options (XDELTA=-J makes xdelta3 write nothing and still succeed); the others
// configure the compressors that -D and -R already keep it from running.
bool inherited_variable_allowed(const char *entry)
{
    // The "=" is part of the match, so only the exact name is dropped: "XDELTA=-J" goes,
    // "XDELTA_HOME=/x" stays.
    static const char *const kDropped[] = {"XDELTA=", "GZIP=", "BZIP2=", "XZ_OPT="};
    for (const char *name : kDropped)
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return false;
    return true;
}

std::vector<std::string> child_environment()
{
    std::vector<std::string> variables;
    for (char **entry = environ; entry && *entry; ++entry)
        if (inherited_variable_allowed(*entry))
            variables.emplace_back(*entry);
    return variables;
}

// Null-terminated pointers into texts that outlive the child's exec.
std::vector<char *> pointer_list(std::vector<std::string> &texts)
{
    // The pointers refer to the strings' own buffers, so the texts must not be changed or
    // destroyed while the list is in use.
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string absolute_text(const fs::path &path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path.string() : absolute.string();
}

rlim_t output_size_limit(u64 output_size)
{
    // One byte of headroom lets an overlong output show as a wrong size: for 1000 expected bytes
    // the file may reach 1001 instead of stopping at a plausible 1000. The comparison keeps the
    // addition from arriving at RLIM_INFINITY, which would mean no limit.
    const u64 limit = output_size >= static_cast<u64>(RLIM_INFINITY) - 1 ? output_size : output_size + 1;
    return static_cast<rlim_t>(limit);
}

long descriptor_ceiling()
{
    // sysconf gives -1 when there is no fixed limit; that and very large limits fall back to the
    // ceiling, so the closing loop stays bounded.
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    return open_max <= 0 || open_max > kMaxDescriptorsToClose ? kMaxDescriptorsToClose : open_max;
}

// Between fork and exec: async-signal-safe system calls only.
[[noreturn]] void become_decoder(const char *program, char *const argv[], char *const envp[], rlim_t size_limit,
                                 long fd_ceiling)
{
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0)
        ::_exit(kExecFailedStatus);
    // This also closes null_fd, which is no longer needed once it is duplicated onto standard
    // input.
    if (::close_range(3, ~0u, 0) != 0)
        for (long fd = 3; fd < fd_ceiling; ++fd)
            ::close(static_cast<int>(fd));
    // A blocked signal mask survives both fork and exec, so the decoder would otherwise inherit
    // the calling thread's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A write beyond the limit raises SIGXFSZ, or fails with EFBIG where that signal is ignored.
    const struct rlimit limit = {size_limit, size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(kExecFailedStatus);
    ::execve(program, argv, envp);
    ::_exit(kExecFailedStatus);
}

void kill_and_reap(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting after the kill keeps the child from staying behind as a zombie; an interrupted wait
    // is simply repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

DeltaDecodeResult wait_for_decoder(pid_t child, std::chrono::milliseconds time_limit,
                                   const std::function<bool()> &keep_going)
{
    const u64 deadline_ms = psx_monotonic_ms() + static_cast<u64>(time_limit.count());
    for (;;) {
        int status = 0;
        // The child's end is checked before cancellation and deadline, so a decode that has
        // already finished counts even if time ran out during the last sleep.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DeltaDecodeResult::decoded
                                                                 : DeltaDecodeResult::failed;
        if (ended < 0 && errno != EINTR)
            return DeltaDecodeResult::failed; // reaped elsewhere: its pid may belong to another now
        // An empty keep_going means the decode cannot be canceled, only timed out.
        if (keep_going && !keep_going()) {
            kill_and_reap(child);
            return DeltaDecodeResult::canceled;
        }
        if (psx_monotonic_ms() >= deadline_ms) {
            kill_and_reap(child);
            return DeltaDecodeResult::failed;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace

DeltaDecodeResult run_delta_decoder(const DeltaDecodeJob &job, std::chrono::milliseconds time_limit,
                                    const std::function<bool()> &keep_going)
{
    // The -n switch turns off xdelta3's own checksum test, so the caller has to verify the output;
    // -f lets it replace an existing file.
    std::vector<std::string> arguments = {absolute_text(job.decoder),
                                          "-f",
                                          "-n",
                                          "-D",
                                          "-R",
                                          "-d",
                                          "-s",
                                          absolute_text(job.source),
                                          absolute_text(job.delta),
                                          absolute_text(job.output)};
    // Built before the fork because another thread may hold the allocator's lock at that moment,
    // and the child could then wait on it forever.
    std::vector<std::string> environment = child_environment();
    const std::vector<char *> argv = pointer_list(arguments);
    const std::vector<char *> envp = pointer_list(environment);
    const rlim_t size_limit = output_size_limit(job.output_size);
    const long fd_ceiling = descriptor_ceiling();

    // The child must not write out what this process still holds in its buffers.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return DeltaDecodeResult::not_started;
    if (child == 0)
        become_decoder(argv[0], argv.data(), envp.data(), size_limit, fd_ceiling);
    return wait_for_decoder(child, time_limit, keep_going);
}

} // namespace QuillfernV4
