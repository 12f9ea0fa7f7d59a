/*
 * Checks reading of files that may be of the wrong kind or size, through whole-file, prefix and
 * descriptor-level calls. Each test creates its inputs in a scratch folder and compares both the
 * bytes and the reason given for a refusal. Failures must also leave a defined state: output
 * strings are emptied, a reused buffer has size 0, and the size passed to the open call stays
 * untouched.
 */
#include "config/input_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class InputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder.
        dir_ = fs::temp_directory_path() / ("input_file_test." + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char *name, const std::string &bytes)
    {
        fs::path p = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which closes and flushes
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir_;
};

TEST_F(InputFile, ReadsARegularFileWhole)
{
    // The explicit length keeps the zero byte, where a plain literal would end at "x". The cap
    // equals the file size, so the limit is inclusive.
    fs::path p = write("a.txt", std::string("x\0y", 3));
    std::string out, why;
    ASSERT_TRUE(psx::read_input_file(p, 3, out, &why)) << why;
    EXPECT_EQ(out, std::string("x\0y", 3));
}

TEST_F(InputFile, ReadExactlyGivesAllTheBytesAskedForOrFails)
{
    struct Case {
        const char *what;
        std::size_t asked;
        bool whole;
    } const cases[] = {
        {"all of the file", 5, true},
        {"its start", 2, true},
        {"nothing", 0, true},
        {"past its end", 6, false},
    };
    const fs::path p = write("exact.bin", "abcde");
    for (const Case &c : cases) {
        std::uint64_t size = 0;
        // Reopened for every case so that each read starts at offset 0.
        const int fd = psx::open_input_file(p, 16, &size);
        ASSERT_GE(fd, 0) << c.what;
        // Eight bytes leave room for the largest request, 6, even though the file holds 5.
        std::string out(8, '-');
        EXPECT_EQ(psx::read_exactly(fd, out.data(), c.asked), c.whole) << c.what;
        ::close(fd);
        if (c.whole) {
            EXPECT_EQ(out.substr(0, c.asked), std::string("abcde").substr(0, c.asked)) << c.what;
        }
    }
    EXPECT_FALSE(psx::read_exactly(-1, nullptr, 1)) << "a read that fails";
}

TEST_F(InputFile, RefusesWhatIsNotARegularFileOrTooLarge)
{
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path big = dir_ / "sparse";
    { std::ofstream(big).put('\0'); }
    fs::resize_file(big, 4ull << 30); // sparse: nothing is written to disk

    struct Case {
        fs::path path;
        std::uint64_t cap;
        const char *why;
    } cases[] = {
        {dir_, 1u << 20, "not a regular file"},          // a folder
        {fifo, 1u << 20, "not a regular file"},          // must not block in open()
        {big, 16u << 20, "larger than 16777216 bytes"},  // refused before any read
        {write("four", "1234"), 3, "larger than 3 bytes"},
        {dir_ / "missing", 10, "No such file or directory"},
    };
    for (const Case &c : cases) {
        // Starts non-empty so that the check below proves the refusal cleared it.
        std::string out = "stale", why;
        EXPECT_FALSE(psx::read_input_file(c.path, c.cap, out, &why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_TRUE(out.empty());
        std::uint64_t size = 99;
        EXPECT_EQ(psx::open_input_file(c.path, c.cap, &size), -1);
        EXPECT_EQ(size, 99u);
    }
}

TEST_F(InputFile, AKeptBufferHoldsExactlyTheFileAndIsReusedWhenItFits)
{
    psx::InputFileBuffer buffer;
    std::string why;
    ASSERT_TRUE(psx::read_input_file(write("long", "0123456789"), 10, buffer, &why)) << why;
    EXPECT_EQ(std::string(buffer.bytes.get(), buffer.size), "0123456789");
    // Remembered to show that the 3-byte file reuses the 10-byte allocation; capacity stays 10
    // while size follows the file.
    const char *kept = buffer.bytes.get();

    ASSERT_TRUE(psx::read_input_file(write("short", std::string("a\0c", 3)), 10, buffer, &why)) << why;
    EXPECT_EQ(std::string(buffer.bytes.get(), buffer.size), std::string("a\0c", 3));
    EXPECT_EQ(buffer.bytes.get(), kept); // no fresh memory for a file that fits
    EXPECT_EQ(buffer.capacity, 10u);

    ASSERT_TRUE(psx::read_input_file(write("empty", ""), 10, buffer, &why)) << why;
    EXPECT_EQ(buffer.size, 0u);
}

TEST_F(InputFile, AKeptBufferRefusesWhatTheStringFormRefuses)
{
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::uint64_t cap;
        const char *why;
    } cases[] = {
        {dir_, 1u << 20, "not a regular file"},
        {fifo, 1u << 20, "not a regular file"},
        {write("four", "1234"), 3, "larger than 3 bytes"},
        {dir_ / "missing", 10, "No such file or directory"},
    };
    psx::InputFileBuffer buffer;
    std::string why;
    ASSERT_TRUE(psx::read_input_file(write("before", "stale bytes"), 64, buffer, &why)) << why;
    for (const Case &c : cases) {
        // Cleared so that a message left by the previous case cannot satisfy the comparison.
        why.clear();
        EXPECT_FALSE(psx::read_input_file(c.path, c.cap, buffer, &why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(buffer.size, 0u) << c.path; // nothing of the earlier file is handed on
    }
}

TEST_F(InputFile, DescriptorIsBlockingAndCloseOnExec)
{
    fs::path p = write("b", "abc");
    std::uint64_t size = 0;
    int fd = psx::open_input_file(p, 3, &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec keeps the descriptor from leaking into a program started while the file is
    // open.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

TEST_F(InputFile, PrefixReadsOnlyTheHeader)
{
    fs::path p = write("c", "0123456789");
    std::string out;
    ASSERT_TRUE(psx::read_input_file_prefix(p, 1u << 20, 4, out));
    EXPECT_EQ(out, "0123");
    ASSERT_TRUE(psx::read_input_file_prefix(p, 1u << 20, 64, out));
    EXPECT_EQ(out, "0123456789");
    // The cap applies to the whole file, not the prefix: 10 bytes exceed 9 although just 4 are
    // wanted. A prefix longer than the file, as above, simply yields all of it.
    EXPECT_FALSE(psx::read_input_file_prefix(p, 9, 4, out));
    EXPECT_TRUE(out.empty());
}

} // namespace
