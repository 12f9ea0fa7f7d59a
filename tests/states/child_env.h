// Runs a piece of a test in a forked child whose environment is exactly the given entries, in the
// given order. The code under test walks the whole environment and keeps process-lifetime caches:
// a child gives each case a clean process and leaves the test process untouched.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace states_test {

struct ChildResult {
    bool exited_cleanly = false;
    std::string output; // what the body returned
};

inline ChildResult in_child(const std::vector<std::string> &env, const std::function<std::string()> &body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<char *> entries;
        for (const std::string &entry : env)
            entries.push_back(const_cast<char *>(entry.c_str()));
        entries.push_back(nullptr);
        environ = entries.data();
        const std::string out = body();
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t wrote = ::write(fds[1], out.data() + done, out.size() - done);
            if (wrote <= 0)
                ::_exit(3);
            done += (std::size_t)wrote;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, (std::size_t)got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace states_test
