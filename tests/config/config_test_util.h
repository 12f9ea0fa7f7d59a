// Helpers for the configuration tests: scratch folders, small files and PS-X EXE images.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/ps1_exe_parser.h"
#include "core/psx_types.h"

namespace config_test {

// The folder below the test's working directory named after the running test.
inline std::filesystem::path scratch_dir_path()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    return std::filesystem::absolute("scratch") / name;
}

// scratch_dir_path(), emptied.
inline std::filesystem::path scratch_dir()
{
    const std::filesystem::path dir = scratch_dir_path();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path &p, const std::string &text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ExeSpec {
    u32 entry = 0x80010000u;
    u32 load = 0x80010000u;
    u32 size = 0x800;
    u32 bss_start = 0;
    u32 bss_size = 0;
    u32 word_0x30 = 0;
    u32 word_0x38 = 0;
    size_t surplus = 0;
};

inline std::vector<u8> make_exe(const ExeSpec &spec)
{
    Quillfern::PS1ExeHeader h;
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, h.bytes.begin());
    h.set_word(Quillfern::PS1ExeHeader::kEntryPc, spec.entry);
    h.set_word(Quillfern::PS1ExeHeader::kLoadAddress, spec.load);
    h.set_word(Quillfern::PS1ExeHeader::kImageSize, spec.size);
    h.set_word(Quillfern::PS1ExeHeader::kBssStart, spec.bss_start);
    h.set_word(Quillfern::PS1ExeHeader::kBssSize, spec.bss_size);
    h.set_word(0x30, spec.word_0x30);
    h.set_word(0x38, spec.word_0x38);
    std::vector<u8> bytes(h.bytes.begin(), h.bytes.end());
    bytes.resize(bytes.size() + spec.size + spec.surplus, 0);
    return bytes;
}

inline void write_exe(const std::filesystem::path &p, const std::vector<u8> &bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs fn in a child process and returns its answer; -1 when the child did not exit normally.
// With as_nobody, a child running as root first gives up root for the "nobody" user (65534),
// so that permission checks hold even where the tests run as root.
inline int run_in_child(const std::function<bool()> &fn, bool as_nobody = false)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        }
        ::_exit(fn() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A folder below the system's temporary folder that "nobody" may enter and write (the build
// folder may not be reachable for that user); removed by the destructor.
class NobodyFolder {
public:
    NobodyFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
        give_to_nobody(path_);
    }
    ~NobodyFolder() { std::filesystem::remove_all(path_); }
    NobodyFolder(const NobodyFolder &) = delete;
    NobodyFolder &operator=(const NobodyFolder &) = delete;

    static void give_to_nobody(const std::filesystem::path &p)
    {
        if (::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace config_test
