#include "config/input_file.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace psx {
namespace {

void set_why(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
}

void clear_nonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Reads exactly n bytes unless the file ends first; returns the count read or -1 on error.
long long read_fully(int fd, char *out, std::size_t n)
{
    std::size_t done = 0;
    bool blocking = false;
    while (done < n) {
        ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && !blocking) {
                // A file system that heeds the open's O_NONBLOCK for a regular file: wait after all.
                clear_nonblocking(fd);
                blocking = true;
                continue;
            }
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

} // namespace

bool read_exactly(int fd, void *out, std::size_t length)
{
    return read_fully(fd, static_cast<char *>(out), length) == static_cast<long long>(length);
}

namespace {

// Room for size bytes in buffer; false when the memory cannot be had (the buffer is then empty).
bool make_room(InputFileBuffer &buffer, std::size_t size)
{
    if (size <= buffer.capacity)
        return true;
    buffer = InputFileBuffer();
    buffer.bytes.reset(new (std::nothrow) char[size]);
    if (buffer.bytes)
        buffer.capacity = size;
    return buffer.bytes != nullptr;
}

// open_input_file's checks; the descriptor is left non-blocking.
int open_regular_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::uint64_t *size,
                      std::string *why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        set_why(why, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        set_why(why, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        set_why(why, "not a regular file");
        ::close(fd);
        return -1;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        set_why(why, "larger than " + std::to_string(max_bytes) + " bytes");
        ::close(fd);
        return -1;
    }
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

} // namespace

int open_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::uint64_t *size,
                    std::string *why)
{
    int fd = open_regular_file(path, max_bytes, size, why);
    if (fd >= 0)
        clear_nonblocking(fd);
    return fd;
}

namespace {

// Opens an outside file and reads into the room `room(want, &dest)` gives: want starts as the size
// measured at open and the room may lower it (false from it: no memory). A file that grows while
// it is read is taken up to that size, so the cap holds. The descriptor stays non-blocking, which
// reads of a regular file do not heed: putting it back would cost two system calls per file, and a
// texture pack's worker reads a file for every image it decodes.
template <typename Room>
bool read_measured(const std::filesystem::path &path, std::uint64_t max_bytes, std::string *why, std::size_t *got,
                   Room room)
{
    std::uint64_t size = 0;
    int fd = open_regular_file(path, max_bytes, &size, why);
    if (fd < 0)
        return false;
    std::size_t want = static_cast<std::size_t>(size);
    char *dest = nullptr;
    if (!room(want, &dest)) {
        ::close(fd);
        set_why(why, std::strerror(ENOMEM));
        return false;
    }
    long long read = read_fully(fd, dest, want);
    int saved = errno;
    ::close(fd);
    if (read < 0) {
        set_why(why, std::strerror(saved));
        return false;
    }
    *got = static_cast<std::size_t>(read);
    return true;
}

} // namespace

bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::string &out, std::string *why)
{
    out.clear();
    std::size_t got = 0;
    const bool read = read_measured(path, max_bytes, why, &got, [&out](std::size_t &want, char **room) {
        out.resize(want);
        *room = out.data();
        return true;
    });
    out.resize(read ? got : 0);
    return read;
}

bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, InputFileBuffer &buffer,
                     std::string *why)
{
    buffer.size = 0;
    std::size_t got = 0;
    const bool read = read_measured(path, max_bytes, why, &got, [&buffer](std::size_t &want, char **room) {
        if (!make_room(buffer, want))
            return false;
        *room = buffer.bytes.get();
        return true;
    });
    buffer.size = read ? got : 0;
    return read;
}

bool read_input_file_prefix(const std::filesystem::path &path, std::uint64_t file_cap, std::size_t max_bytes,
                            std::string &out, std::string *why)
{
    out.clear();
    std::size_t got = 0;
    const bool read = read_measured(path, file_cap, why, &got, [&out, max_bytes](std::size_t &want, char **room) {
        want = want < max_bytes ? want : max_bytes;
        out.resize(want);
        *room = out.data();
        return true;
    });
    out.resize(read ? got : 0);
    return read;
}

} // namespace psx
