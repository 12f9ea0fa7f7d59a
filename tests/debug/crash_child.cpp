/*
 * Forks a child that runs a body in a fresh temporary directory, polls for its end and stores its
 * wait status and standard error in the ChildRun. The query methods decode that status or look
 * into the directory, so they are meaningful only once run_child has returned.
 */
#include "crash_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

ChildRun::~ChildRun()
{
    std::error_code ignored;
    if (!dir.empty())
        fs::remove_all(dir, ignored);
}

bool ChildRun::exited_with(int code) const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool ChildRun::killed_by(int signal_number) const
{
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

bool ChildRun::has(const char *name) const { return fs::exists(dir / name); }

std::string ChildRun::read(const char *name) const
{
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void run_child(ChildRun &run, const std::function<void()> &body)
{
    char pattern[] = "/tmp/crash_trace_test.XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    run.dir = made;
    const fs::path err_path = run.dir / "child_stderr.txt";
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0 || chdir(made) != 0)
            _exit(99);
        close(err);
        body();
        // 98 means the body returned, 99 that the setup failed; _exit skips the exit handlers.
        _exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // With -1 both status queries answer false, even killed_by(SIGKILL).
            run.status = -1;
            run.err = run.read("child_stderr.txt");
            FAIL() << "the child did not end within 20 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = status;
    run.err = run.read("child_stderr.txt");
    // Leaves only the body's own files in the directory.
    fs::remove(err_path);
}
