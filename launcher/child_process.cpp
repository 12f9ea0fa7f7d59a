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

// stat follows links, so a link to a program counts. The S_ISREG test is needed because a folder
// we may enter also passes access with X_OK.
bool is_executable_file(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// How a list element is treated. For "/usr/bin::tools", kEmptyIsCwd tries /usr/bin, the working
// folder and tools; kEmptySkipped drops the middle one; kAbsoluteOnly tries /usr/bin alone.
enum FolderRule { kEmptyIsCwd, kEmptySkipped, kAbsoluteOnly };

bool folder_counts(const char *start, size_t length, FolderRule rule)
{
    if (rule == kAbsoluteOnly) return length > 0 && start[0] == '/';
    return length > 0 || rule == kEmptyIsCwd;
}

// An empty element is the working folder, as the shells read it, unless the rule skips it.
int find_in_folders(const char *folders, const char *name, FolderRule rule, char *out, size_t out_size)
{
    // A refusal here leaves out untouched, since it may be null or have no room; every later
    // failure leaves it an empty string.
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || out == nullptr || out_size == 0)
        return 0;
    out[0] = '\0';
    if (folders == nullptr) return 0;
    // start is moved onto the ':' and the loop's ++start then steps past it. A trailing ':'
    // therefore yields one last empty element, and an empty list is itself one empty element.
    for (const char *start = folders;; ++start) {
        const char *end = strchr(start, ':');
        const size_t length = end != nullptr ? (size_t)(end - start) : strlen(start);
        if (folder_counts(start, length, rule)) {
            const int written = length == 0 ? snprintf(out, out_size, "./%s", name)
                                             : snprintf(out, out_size, "%.*s/%s", (int)length, start, name);
            // snprintf returns the length it needed, so a result of out_size or more means the
            // path was cut. Such a folder is passed over and the walk goes on.
            if (written > 0 && (size_t)written < out_size && is_executable_file(out)) return 1;
        }
        if (end == nullptr) break;
        start = end;
    }
    // out still holds the last candidate that was tried and rejected.
    out[0] = '\0';
    return 0;
}

// PSX_CHILD_OUTPUT_INHERIT adds no action, which leaves the target descriptor as the child
// inherits it. Returns 0 or an error number, like the posix_spawn calls.
int add_output(posix_spawn_file_actions_t *actions, int fd, int target)
{
    if (fd >= 0) return posix_spawn_file_actions_adddup2(actions, fd, target);
    if (fd == PSX_CHILD_OUTPUT_NULL) return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    return 0;
}

// Builds the descriptor actions and spawns. The posix_spawn family returns its error numbers
// instead of setting errno, so status carries the first failure past the remaining steps and into
// *failure, which is 0 on success.
pid_t spawn_resolved(const char *program, char *const argv[], char *const envp[], int stdin_mode, int stdout_fd,
                     int stderr_fd, int *failure)
{
    posix_spawn_file_actions_t actions;
    if ((*failure = posix_spawn_file_actions_init(&actions)) != 0) return -1;
    int status = 0;
    if (stdin_mode == PSX_CHILD_STDIN_NULL)
        status = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (status == 0) status = add_output(&actions, stdout_fd, 1);
    if (status == 0) status = add_output(&actions, stderr_fd, 2);
    // Must come last, because actions run in the order they were added. With output descriptor 7,
    // 7 is first copied onto 1 and 2 and only then closed; closing first would leave nothing to
    // copy.
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    if (status == 0) status = posix_spawn(&child, program, &actions, nullptr, argv, envp != nullptr ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    *failure = status;
    return status == 0 ? child : -1;
}

} // namespace

// With PATH unset, getenv gives null and the search answers 0.
int psx_child_find_on_path(const char *name, char *out, size_t out_size)
{
    return find_in_folders(getenv("PATH"), name, kEmptyIsCwd, out, out_size);
}

int psx_child_find_in_list(const char *folders, const char *name, int empty_entry, char *out, size_t out_size)
{
    // Every value other than PSX_CHILD_EMPTY_ENTRY_SKIPPED reads empty entries as the working
    // folder.
    const FolderRule rule = empty_entry == PSX_CHILD_EMPTY_ENTRY_SKIPPED ? kEmptySkipped : kEmptyIsCwd;
    return find_in_folders(folders, name, rule, out, out_size);
}

int psx_child_find_on_absolute_path(const char *name, char *out, size_t out_size)
{
    return find_in_folders(getenv("PATH"), name, kAbsoluteOnly, out, out_size);
}

pid_t psx_child_spawn(char *const argv[], char *const envp[], int output_fd, int stdin_mode, int *error)
{
    int ignored = 0;
    // Gives the code below a place to store the error number even when the caller passes null.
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
        // Only the path to execute changes; the child still sees the bare name in argv[0].
        program = found;
    }
    // Folds every negative value into "inherit", so PSX_CHILD_OUTPUT_NULL has no /dev/null meaning
    // in this call.
    const int output = output_fd >= 0 ? output_fd : PSX_CHILD_OUTPUT_INHERIT;
    return spawn_resolved(program, argv, envp, stdin_mode, output, output, failure);
}

pid_t psx_child_spawn_program(const char *program, char *const argv[], char *const envp[], int stdin_mode,
                              int stdout_fd, int stderr_fd, int *error)
{
    int ignored = 0;
    int *failure = error != nullptr ? error : &ignored;
    if (program == nullptr || strchr(program, '/') == nullptr || argv == nullptr || argv[0] == nullptr) {
        *failure = EINVAL;
        return -1;
    }
    return spawn_resolved(program, argv, envp, stdin_mode, stdout_fd, stderr_fd, failure);
}

// A signal that interrupts waitpid is no failure, so the wait starts again. Any other error ends
// it, such as ECHILD for a child that has already been waited for.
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
