// Helpers shared by the disc tests: a fresh folder per test case, small file writers.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace disc_test {

namespace fs = std::filesystem;

inline fs::path scratch_dir_of(const ::testing::TestInfo &info)
{
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    return fs::absolute(fs::path("scratch") / name);
}

// Removes a case's folder once the case is over (its fixture is gone by then).
class ScratchRemover : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        std::error_code ec;
        const fs::path dir = scratch_dir_of(info);
        fs::remove_all(dir, ec);
        fs::remove(dir.parent_path(), ec); // only when no other case's folder is left
    }
};

inline const bool scratch_remover_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchRemover);
    return true;
}();

// ctest runs every case as its own process in one shared folder, so each case works in a
// folder of its own, emptied first and removed when the case ends.
inline fs::path scratch_dir()
{
    const fs::path dir = scratch_dir_of(*::testing::UnitTest::GetInstance()->current_test_info());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void write_text(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void write_bytes(const fs::path &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<unsigned char> read_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline std::string hex(const unsigned char *bytes, std::size_t n)
{
    std::string out;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

// A FIFO with no writer: opening it for reading the ordinary way blocks until someone writes.
inline void make_fifo(const fs::path &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Runs call on another thread and gives it a few seconds. When it is still blocked on the FIFO
// then, a writer opens and closes the FIFO (again for every later open that blocks) so that the
// call can end, and the check fails.
template <typename Call>
::testing::AssertionResult returns_without_blocking(const fs::path &fifo, Call call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return ::testing::AssertionSuccess();
    do {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    } while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    return ::testing::AssertionFailure() << "blocked on " << fifo;
}

} // namespace disc_test
