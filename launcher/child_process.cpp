// Spawning is posix_spawn with file actions, so that nothing but the exec runs in the child (the
// callers are worker threads of a program whose other threads hold locks).
#include "launcher/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char **environ;

namespace {

bool is_executable_file(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

} // namespace

int psx_child_find_on_path(const char *name, char *out, size_t out_size)
{
    return psx_child_find_in_list(getenv("PATH"), name, PSX_CHILD_EMPTY_ENTRY_IS_CWD, out, out_size);
}

int psx_child_find_in_list(const char *folders, const char *name, int empty_entry, char *out, size_t out_size)
{
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || out == nullptr || out_size == 0)
        return 0;
    out[0] = '\0';
    if (folders == nullptr) return 0;
    for (const char *start = folders;; ++start) {
        const char *end = strchr(start, ':');
        const size_t length = end != nullptr ? (size_t)(end - start) : strlen(start);
        if (length != 0 || empty_entry == PSX_CHILD_EMPTY_ENTRY_IS_CWD) {
            // An empty element is the working folder, as the shells read it.
            const int written = length == 0 ? snprintf(out, out_size, "./%s", name)
                                             : snprintf(out, out_size, "%.*s/%s", (int)length, start, name);
            if (written > 0 && (size_t)written < out_size && is_executable_file(out)) return 1;
        }
        if (end == nullptr) break;
        start = end;
    }
    out[0] = '\0';
    return 0;
}

pid_t psx_child_spawn(char *const argv[], char *const envp[], int output_fd, int stdin_mode, int *error)
{
    int ignored = 0;
    int *failure = error != nullptr ? error : &ignored;
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        *failure = EINVAL;
        return -1;
    }
    char found[4096];
    const char *program = argv[0];
    if (strchr(program, '/') == nullptr) {
        if (!psx_child_find_on_path(program, found, sizeof found)) {
            *failure = ENOENT;
            return -1;
        }
        program = found;
    }
    return psx_child_spawn_program(program, argv, envp, output_fd, output_fd, stdin_mode, failure);
}

pid_t psx_child_spawn_program(const char *program, char *const argv[], char *const envp[], int stdout_fd,
                              int stderr_fd, int stdin_mode, int *error)
{
    int ignored = 0;
    int *failure = error != nullptr ? error : &ignored;
    if (program == nullptr || program[0] == '\0' || argv == nullptr || argv[0] == nullptr) {
        *failure = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    if ((*failure = posix_spawn_file_actions_init(&actions)) != 0) return -1;
    int status = 0;
    if (stdin_mode == PSX_CHILD_STDIN_NULL)
        status = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (status == 0 && stdout_fd >= 0) status = posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (status == 0 && stderr_fd >= 0) status = posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    if (status == 0) status = posix_spawn(&child, program, &actions, nullptr, argv, envp != nullptr ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    *failure = status;
    return status == 0 ? child : -1;
}

int psx_child_wait(pid_t child, int *status, int *error)
{
    for (;;) {
        if (waitpid(child, status, 0) == child) return 1;
        if (errno != EINTR) {
            if (error != nullptr) *error = errno;
            return 0;
        }
    }
}
