/*
 * Owns one file descriptor together with the size measured at open, hands both over on a move, and
 * reads with pread, so no file position carries over from one read to the next.
 */
#include "disc/disc_file.h"

#include "config/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace PS1 {

DiscFile::~DiscFile() { close(); }

// The source is left with -1 and 0, so its destructor closes nothing.
DiscFile::DiscFile(DiscFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0))
{
}

DiscFile &DiscFile::operator=(DiscFile &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool DiscFile::open(const std::filesystem::path &path, u64 max_bytes, std::string *why)
{
    close();
    u64 size = 0;
    fd_ = psx::open_input_file(path, max_bytes, &size, why);
    size_ = fd_ >= 0 ? size : 0;
    return fd_ >= 0;
}

void DiscFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

std::size_t DiscFile::read_some_at(u64 offset, void *out, std::size_t n) const
{
    if (fd_ < 0 || offset > (u64)std::numeric_limits<off_t>::max())
        return 0;
    auto *p = static_cast<u8 *>(out);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, p + done, n - done, (off_t)(offset + done));
        // A read interrupted by a signal is tried again; end of file or another error stops the
        // loop with the bytes gathered so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (std::size_t)got;
    }
    return done;
}

} // namespace PS1
