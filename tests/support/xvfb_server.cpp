/*
 * Spawns Xvfb with the write end of a pipe as its descriptor 3, then reads the display number it
 * prints there up to the newline. A failed pipe or spawn leaves the pid at -1; a silent server
 * leaves a pid but an empty display, so the caller still has to stop it.
 */
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace xvfb_server {

Started start(const char *screen)
{
    Started started;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return started;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, a server that dies early ends the read with
    // end-of-file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return started;
    }
    started.pid = pid;
    std::string number;
    // The 10 s limit applies to each byte, not to the whole number.
    pollfd fd = {fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) started.display = ":" + number;
    return started;
}

void stop(pid_t &pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

} // namespace xvfb_server
