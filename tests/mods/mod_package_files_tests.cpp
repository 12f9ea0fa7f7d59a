// The package file helpers: whole-file reads within the cap, safe package-relative names and the
// SHA-256 text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_files.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;

// Checks three helpers: the package-relative name test, the SHA-256 text and the whole-file read
// with its size cap. The name and hash tests are pure calls on strings; the read tests work on
// real files, each in a TempFolder of its own that is removed with its content when the test ends.
// make_sparse_file supplies the very large inputs by setting a file's length instead of writing
// its data.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern
        // must be a writable string that ends in them.
        std::string pattern = (fs::temp_directory_path() / "mods-files.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload reports failure through ec instead of throwing; an exception
        // leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would share path_, and the first of the two to be destroyed would delete the folder
    // under the other.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// ftruncate extends the new file with zero bytes, so reaching 256 MiB needs no writes. A failed
// ASSERT returns from this helper only, not from the test that called it.
void make_sparse_file(const fs::path &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(SafeArchiveName, Table)
{
    // Names are judged by where they lead: "a/../b" comes back to "b" inside the folder and
    // passes, while "a/.." ends at the folder itself and "a/../.." above it, and both fail. 512
    // characters is the longest name accepted. The column is std::string because the last row
    // holds a NUL that a char pointer would stop at.
    const struct {
        std::string name;
        bool safe;
    } rows[] = {
        {"../evil", false},
        {"/abs", false},
        {"\\abs", false},
        {"C:x", false},
        {"a/..", false},
        {"a/", false},
        {"", false},
        {std::string(513, 'a'), false},
        {"a/../b", true},
        {"x", true},
        {"C", true},
        {std::string(512, 'a'), true},
        {"dir/sub/file.bin", true},
        {"a//b", true},
        {"./a", true},
        {".", false},
        {"a/../..", false},
        {"a/../../b", false},
        {std::string("..\0/../b", 8), false}, // the system would open "..", outside the folder
    };
    for (const auto &row : rows) EXPECT_EQ(safe_archive_name(row.name), row.safe) << '"' << row.name << '"';
}

TEST(FingerprintText, Sha256OfTheBytes)
{
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length keeps the bytes after the NUL. The next check shows they are hashed:
    // "a\0b" must not give the digest of "a".
    EXPECT_EQ(fingerprint_text(std::string("a\0b", 3)), fingerprint_text(std::string("a\0b", 3)));
    EXPECT_NE(fingerprint_text(std::string("a\0b", 3)), fingerprint_text("a"));
}

TEST(ReadFile, WholeFileAndItsErrors)
{
    const TempFolder folder;
    const fs::path small = folder.path() / "payload.bin";
    std::ofstream(small, std::ios::binary) << std::string("\x01\x00\xff", 3);
    std::vector<u8> bytes;
    // A marker value, so that the check after the successful read proves success leaves the error
    // text alone.
    std::string error = "untouched";
    ASSERT_TRUE(read_file(small, bytes, &error));
    EXPECT_EQ(bytes, (std::vector<u8>{0x01, 0x00, 0xFF}));
    EXPECT_EQ(error, "untouched");

    const fs::path empty = folder.path() / "empty.bin";
    std::ofstream(empty, std::ios::binary).flush();
    // bytes still holds three values from the read before, so finding it empty shows that a read
    // replaces the old content. The error pointer may be null.
    ASSERT_TRUE(read_file(empty, bytes, nullptr));
    EXPECT_TRUE(bytes.empty());

    const fs::path missing = folder.path() / "missing.bin";
    EXPECT_FALSE(read_file(missing, bytes, &error));
    EXPECT_EQ(error, "cannot open " + missing.string());

    // A folder gets the same message as a missing file, although a plain read-only open of a
    // folder succeeds on POSIX systems.
    EXPECT_FALSE(read_file(folder.path(), bytes, &error));
    EXPECT_EQ(error, "cannot open " + folder.path().string());
}

TEST(ReadFile, RefusesAFifoWithoutWaitingForAWriter)
{
    const TempFolder folder;
    const fs::path fifo = folder.path() / "pipe";
    // Nothing here opens the pipe for writing, so a blocking open for reading would wait for ever:
    // a regression shows up as a hang, not as a failed check.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<u8> bytes;
    std::string error;
    EXPECT_FALSE(read_file(fifo, bytes, &error));
    EXPECT_EQ(error, "cannot open " + fifo.string());
}

TEST(ReadFile, SizeCapIsExactly256MiB)
{
    const TempFolder folder;
    const fs::path at_cap = folder.path() / "at_cap.bin";
    // 0x10000000 is 268435456 bytes, 256 MiB exactly. The cap is inclusive: this size is read in
    // full, and the file one byte longer below is refused with its own message.
    make_sparse_file(at_cap, 0x10000000);
    std::vector<u8> bytes;
    std::string error;
    ASSERT_TRUE(read_file(at_cap, bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 0x10000000u);
    bytes = {};

    const fs::path over_cap = folder.path() / "over_cap.bin";
    make_sparse_file(over_cap, 0x10000001);
    EXPECT_FALSE(read_file(over_cap, bytes, &error));
    EXPECT_EQ(error, "archive is too large");
}

} // namespace
} // namespace QuillfernV4
