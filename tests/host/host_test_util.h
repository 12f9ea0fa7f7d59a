// Helpers for the host shell tests: temporary folders that go away, environment variables and the
// current folder restored after a test, small files, and running a check in a child process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillfern-host-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = std::filesystem::canonical(tmpl);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path &rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or, for nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name)
    {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the current folder for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path &dir) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::filesystem::path old_;
};

inline void write_file(const std::filesystem::path &p, const std::string &bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A game.toml at path that loads: [game] with its four addresses (so no executable is read), a
// [davorailer] table and the release marker beside it; extra follows the [game] keys (more keys
// of [game], or further tables).
inline void write_game_toml(const std::filesystem::path &path, const std::string &extra = {},
                            const std::string &text_size = "1000")
{
    write_file(path.parent_path() / "licenses" / "quillfern-LICENSE", "");
    write_file(path, "[game]\nname = \"Test Game\"\nid = \"SLUS-00001\"\nexe = \"game.exe\"\n"
                     "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"" + text_size +
                     "\"\nstack_base = \"801FFFF0\"\n" + extra + "\n[davorailer]\nseeds = \"seeds.txt\"\n");
}

inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs body in a forked child and returns its exit status (-1 when it did not exit normally).
// The child leaves with _exit, so nothing of the test framework runs twice.
inline int run_in_child(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child process: gives up root for the user "nobody" (65534), so that permission checks hold
// where the tests run as root; a process that is not root keeps its user. False when that fails.
inline bool give_up_root()
{
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
}

} // namespace host_test
