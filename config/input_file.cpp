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

// Reads exactly n bytes unless the file ends first; returns the count read or -1 on error.
long long read_fully(int fd, char *out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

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

} // namespace

int open_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::uint64_t *size,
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
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::string &out, std::string *why)
{
    out.clear();
    std::uint64_t size = 0;
    int fd = open_input_file(path, max_bytes, &size, why);
    if (fd < 0)
        return false;
    out.resize(static_cast<std::size_t>(size));
    // A file that grows while it is read is taken up to the size measured at open, so the cap holds.
    long long got = read_fully(fd, out.data(), out.size());
    int saved = errno;
    ::close(fd);
    if (got < 0) {
        out.clear();
        set_why(why, std::strerror(saved));
        return false;
    }
    out.resize(static_cast<std::size_t>(got));
    return true;
}

bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, InputFileBuffer &buffer,
                     std::string *why)
{
    buffer.size = 0;
    std::uint64_t size = 0;
    int fd = open_input_file(path, max_bytes, &size, why);
    if (fd < 0)
        return false;
    if (!make_room(buffer, static_cast<std::size_t>(size))) {
        ::close(fd);
        set_why(why, std::strerror(ENOMEM));
        return false;
    }
    // As above: taken up to the size measured at open.
    long long got = read_fully(fd, buffer.bytes.get(), static_cast<std::size_t>(size));
    int saved = errno;
    ::close(fd);
    if (got < 0) {
        set_why(why, std::strerror(saved));
        return false;
    }
    buffer.size = static_cast<std::size_t>(got);
    return true;
}

bool read_input_file_prefix(const std::filesystem::path &path, std::uint64_t file_cap, std::size_t max_bytes,
                            std::string &out, std::string *why)
{
    out.clear();
    std::uint64_t size = 0;
    int fd = open_input_file(path, file_cap, &size, why);
    if (fd < 0)
        return false;
    std::size_t want = size < max_bytes ? static_cast<std::size_t>(size) : max_bytes;
    out.resize(want);
    long long got = read_fully(fd, out.data(), want);
    int saved = errno;
    ::close(fd);
    if (got < 0) {
        out.clear();
        set_why(why, std::strerror(saved));
        return false;
    }
    out.resize(static_cast<std::size_t>(got));
    return true;
}

} // namespace psx
