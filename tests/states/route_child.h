// What the input-route test binaries share: a scratch folder per case, and running a piece of a
// case in a forked child whose output goes to files, so a case that exits, aborts or prints stays
// out of the test process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace route_test {

struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        char name[] = "/tmp/route_test_XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string &name, const std::string &bytes) const
    {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

inline std::string read_all(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a forked child printed, how it ended, and the text its body answered.
struct Child {
    int status = -1; // exit status, or -1 when it did not exit
    std::string out, err, answer;
};

// Runs body in a child whose standard output and error go to files in the scratch folder.
inline Child in_child(const Scratch &scratch, const std::function<std::string()> &body)
{
    const std::filesystem::path out = scratch.dir / "child.out", err = scratch.dir / "child.err",
                                answer = scratch.dir / "child.answer";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        const std::string text = body();
        std::ofstream(answer, std::ios::binary) << text;
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Child c;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.out = read_all(out);
    c.err = read_all(err);
    c.answer = read_all(answer);
    return c;
}

} // namespace route_test
