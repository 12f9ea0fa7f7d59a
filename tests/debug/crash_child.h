// Runs a case's body in a child process inside a fresh directory and waits for it a bounded time:
// the crash handlers, exit paths and fatal halts end the process they run in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

struct ChildRun {
    std::filesystem::path dir; // removed when the ChildRun goes
    int status = -1;           // as waitpid gives it; -1 when the child had to be killed
    std::string err;           // what the child wrote on standard error

    ChildRun() = default;
    ChildRun(const ChildRun &) = delete;
    ChildRun &operator=(const ChildRun &) = delete;
    ~ChildRun();

    bool exited_with(int code) const;
    bool killed_by(int signal_number) const;
    bool has(const char *name) const;
    std::string read(const char *name) const;
};

// The child's standard error goes to a file the parent reads; core dumps are off. A child still
// running after 20 s is killed.
void run_child(ChildRun &run, const std::function<void()> &body);
