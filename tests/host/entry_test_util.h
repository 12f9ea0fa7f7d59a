// Helpers for the start-up tests: running the program as a child process with its own environment, placing a copy of the program
// in a folder tree, and disc images made with genisoimage.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_fd.h"
#include "host_test_util.h"

namespace entry_test {

namespace fs = std::filesystem;

// Switches of the environment that change what start-up does; a child starts without them.
inline const std::vector<const char *> &start_switches()
{
    static const std::vector<const char *> names = {
        "PSX_LAUNCHER_BOOT_TIMING", "DAZ_BOOT_TIMING", "PSX_HEADLESS",   "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER",
        "PSX_NETPLAY",              "PSX_NET_SLOT",    "PSX_NET_SLOTS",  "PSX_NET_BIND",      "PSX_NET_PEER",
        "PSX_NET_MODE",             "PSX_NET_DELAY",   "PSX_NET_INPUT_PLAYER", "PSX_NET_SESSION_ID",
        "PSX_NET_PREDICTION",       "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN", "PSX_NET_GUEST_MEMCARD",
        "PSX_NET_HOST_SPECTATES",   "TALVIK_LAUNCHER_PREGAME", "APPIMAGE", "LD_PRELOAD",
    };
    return names;
}

struct RunResult {
    int status = -1; // exit status, -1 when the child did not exit normally
    std::string out;
    std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How long a run of the program may take before the test gives up on it: far beyond any run of the
// tests, so that only a program that waits for ever (a message box nobody answers) meets it.
constexpr std::chrono::seconds kRunDeadline{180};

// Waits for the child; past the deadline it is interrupted (the program then closes a message box
// it shows), and killed when that does not end it. The exit status, or -1 when it did not exit.
inline int wait_with_deadline(pid_t pid, std::chrono::seconds deadline = kRunDeadline)
{
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    bool interrupted = false;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now > give_up + std::chrono::seconds(2)) {
            kill(pid, SIGKILL);
        } else if (now > give_up && !interrupted) {
            std::fprintf(stderr, "run_program: the program ran past %lld s; interrupting it\n",
                         static_cast<long long>(deadline.count()));
            kill(pid, SIGINT);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs program with args in cwd (unless empty), its output in files under scratch. The child
// starts from this process's environment without the start switches, then env is applied.
inline RunResult run_program(const fs::path &program, const std::vector<std::string> &args, const fs::path &scratch,
                             const EnvList &env = {}, const fs::path &cwd = {})
{
    const fs::path out_path = scratch / "child.out";
    const fs::path err_path = scratch / "child.err";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char *name : start_switches()) unsetenv(name);
        for (const auto &[name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    if (pid > 0) result.status = wait_with_deadline(pid);
    result.out = host_test::read_file(out_path);
    result.err = host_test::read_file(err_path);
    return result;
}

// The program under test, built beside the tests.
inline fs::path runtime_program() { return PSX_RUNTIME_EXE; }

// Places the program at target: a hard link when the file system allows it, else a copy. A
// symbolic link would not do: the program finds its folder through the resolved path.
inline void place_program(const fs::path &target)
{
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::create_hard_link(runtime_program(), target, ec);
    if (ec) fs::copy_file(runtime_program(), target, fs::copy_options::overwrite_existing);
}

using host_test::write_game_toml;

inline std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

// A cooked ISO 9660 image at image whose SYSTEM.CNF boots cdrom:\<boot_file>;1. False when
// genisoimage failed.
inline bool make_iso(const fs::path &image, const std::string &boot_file)
{
    const fs::path tree = image.parent_path() / (image.filename().string() + ".tree");
    fs::create_directories(tree);
    host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\n");
    host_test::write_file(tree / boot_file, std::string(4096, 'x') + boot_file);
    const std::string command = "genisoimage -quiet -V REGIONAL -sysid PLAYSTATION -o " + quote(image) + " " +
                                quote(tree) + " 2>/dev/null";
    const bool made = std::system(command.c_str()) == 0;
    fs::remove_all(tree);
    return made;
}

// SHA-256 of a file as sha256sum prints it.
inline std::string sha256sum(const fs::path &file)
{
    const std::string command = "sha256sum " + quote(file);
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char digest[65] = {};
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, n);
}

} // namespace entry_test
