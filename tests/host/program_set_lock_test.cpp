// The lock is held for the life of a process, so every case that takes it runs in a child.
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/program_set_lock.h"
#include "host_test_util.h"

extern char **environ;

namespace {

using host_test::run_in_child;
using host_test::TempDir;

// The child's end of a pipe: it writes one byte once it holds the lock, then waits for the
// parent to close its end before it exits.
struct Handshake {
    int ready[2];
    int release[2];

    Handshake()
    {
        if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    }
    ~Handshake()
    {
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            if (fd >= 0) close(fd);
    }
    // In the child.
    void signal_ready(char status) const
    {
        if (write(ready[1], &status, 1) != 1) _exit(90);
    }
    void wait_for_release() const
    {
        char c;
        while (read(release[0], &c, 1) > 0) {
        }
    }
    // In the parent.
    char wait_ready()
    {
        close(ready[1]);
        ready[1] = -1;
        close(release[0]);
        release[0] = -1;
        char c = 0;
        return read(ready[0], &c, 1) == 1 ? c : 0;
    }
    void release_child()
    {
        close(release[1]);
        release[1] = -1;
    }
};

// Forks a child that takes the lock, reports the result ('0' + result + 1) and holds it until
// released. Returns its pid.
pid_t start_holder(Handshake &hs, const std::string &folder, bool spawn_lingering_child = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        close(hs.ready[0]);
        close(hs.release[1]);
        const int r = psx_program_set_lock_acquire(folder.c_str());
        if (spawn_lingering_child) {
            // A program that outlives this process: it waits on the release pipe, which it
            // inherits as its standard input. posix_spawn returns once it has been executed.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, hs.release[0], STDIN_FILENO);
            pid_t grandchild = 0;
            char arg0[] = "cat";
            char *argv[] = {arg0, nullptr};
            if (posix_spawn(&grandchild, "/bin/cat", &actions, nullptr, argv, environ) != 0) _exit(91);
            posix_spawn_file_actions_destroy(&actions);
            hs.signal_ready(static_cast<char>('0' + r + 1));
            _exit(0); // leaves the grandchild running
        }
        hs.signal_ready(static_cast<char>('0' + r + 1));
        hs.wait_for_release();
        _exit(0);
    }
    return pid;
}

int wait_exit(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lock result of a fresh process, as its exit status (result + 1).
int acquire_in_child(const std::string &folder)
{
    return run_in_child([&] { return psx_program_set_lock_acquire(folder.c_str()) + 1; });
}

TEST(ProgramSetLock, BadFoldersAreErrors)
{
    EXPECT_EQ(psx_program_set_lock_acquire(nullptr), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(""), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(1181, 'a').c_str()), -1);
    EXPECT_EQ(psx_program_set_lock_acquire(std::string(4000, 'a').c_str()), -1);
    EXPECT_EQ(acquire_in_child("/nonexistent-folder-of-quillfern-tests/x"), 0) << "-1 for a missing folder";
}

TEST(ProgramSetLock, LongestFolderNameIsAccepted)
{
    TempDir tmp;
    // Nested folders until the name is exactly 1,180 characters long.
    std::filesystem::path folder = tmp.path();
    while (folder.string().size() < 1180) {
        const size_t left = 1180 - folder.string().size() - 1;
        folder /= std::string(std::min<size_t>(left, 200), 'd');
    }
    ASSERT_EQ(folder.string().size(), 1180u);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(acquire_in_child(folder.string()), 2);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".program-set.lock"));
    std::filesystem::create_directories(folder.string() + "d");
    EXPECT_EQ(acquire_in_child(folder.string() + "d"), 0) << "an existing folder of 1,181 characters";
}

TEST(ProgramSetLock, TwoCallsInOneProcessBothHoldIt)
{
    TempDir tmp;
    const std::string folder = tmp.path().string();
    EXPECT_EQ(run_in_child([&] {
                  const int first = psx_program_set_lock_acquire(folder.c_str());
                  const int second = psx_program_set_lock_acquire((folder + "/").c_str());
                  return first * 10 + second;
              }),
              11);
    const auto lock_file = tmp / ".program-set.lock";
    ASSERT_TRUE(std::filesystem::is_regular_file(lock_file));
    EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
    EXPECT_EQ(std::filesystem::status(lock_file).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::owner_write);
}

TEST(ProgramSetLock, SecondProcessIsRefusedUntilTheFirstEnds)
{
    TempDir tmp;
    const std::string folder = tmp.path().string();
    Handshake hs;
    const pid_t holder = start_holder(hs, folder);
    ASSERT_EQ(hs.wait_ready(), '2') << "the first process holds the lock";

    EXPECT_EQ(acquire_in_child(folder), 1) << "0 while the first one runs";
    EXPECT_EQ(acquire_in_child(folder + "/"), 1);

    hs.release_child();
    ASSERT_EQ(wait_exit(holder), 0);
    EXPECT_EQ(acquire_in_child(folder), 2) << "free once the first one has ended";
    EXPECT_TRUE(std::filesystem::exists(tmp / ".program-set.lock")) << "the file is never removed";
}

TEST(ProgramSetLock, AChildProgramDoesNotKeepTheLockAlive)
{
    TempDir tmp;
    const std::string folder = tmp.path().string();
    Handshake hs;
    const pid_t holder = start_holder(hs, folder, true);
    ASSERT_EQ(hs.wait_ready(), '2');
    ASSERT_EQ(wait_exit(holder), 0) << "the holder has ended; its child still runs";

    // posix_spawn may return before the kernel has closed the program's close-on-exec descriptors,
    // so the lock can take a moment to come free; a program that really kept it keeps it for good.
    int result = 0;
    for (int attempt = 0; attempt < 200 && (result = acquire_in_child(folder)) != 2; ++attempt) usleep(10 * 1000);
    EXPECT_EQ(result, 2) << "the lingering child must not hold the lock";
    hs.release_child(); // the grandchild reads end of file and exits
}

} // namespace
