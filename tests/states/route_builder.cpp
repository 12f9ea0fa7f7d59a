/*
 * Serves a byte string through stdio by way of callbacks that can fail on request. The callbacks
 * share one heap object holding the bytes, the position and the faults. Once the stream is open it
 * owns that object, and closing the stream frees it.
 */
#include "tests/states/route_builder.h"

#include <algorithm>
#include <cerrno>

namespace route_test {
namespace {

struct Cookie {
    std::string data;
    long long position = 0;
    StreamFaults faults;
};

ssize_t cookie_read(void *c, char *out, size_t size)
{
    auto *cookie = static_cast<Cookie *>(c);
    const long long limit = cookie->faults.read_error_at;
    if (limit >= 0 && cookie->position >= limit) {
        errno = EIO;
        return -1;
    }
    // With 10 bytes and a fault at 6, a 20-byte read from 4 is cut to 2 bytes, and the next one
    // fails with EIO.
    long long available = (long long)cookie->data.size() - cookie->position;
    if (limit >= 0)
        available = std::min(available, limit - cookie->position);
    const std::size_t n = (std::size_t)std::max(0LL, std::min((long long)size, available));
    std::memcpy(out, cookie->data.data() + cookie->position, n);
    cookie->position += (long long)n;
    return (ssize_t)n;
}

int cookie_seek(void *c, off64_t *offset, int whence)
{
    auto *cookie = static_cast<Cookie *>(c);
    if ((whence == SEEK_END && cookie->faults.fail_seek_end) ||
        (whence == SEEK_CUR && *offset != 0 && cookie->faults.fail_seek_forward)) {
        errno = ESPIPE;
        return -1;
    }
    const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? cookie->position : (long long)cookie->data.size();
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    cookie->position = base + *offset;
    *offset = cookie->position;
    return 0;
}

int cookie_close(void *c)
{
    auto *cookie = static_cast<Cookie *>(c);
    const bool fail = cookie->faults.fail_close;
    // The object is freed even when the close is reported as failed.
    delete cookie;
    return fail ? -1 : 0;
}

} // namespace

FILE *open_stream(const std::string &bytes, const StreamFaults &faults)
{
    auto *cookie = new Cookie{bytes, 0, faults};
    FILE *file = fopencookie(cookie, "rb", {cookie_read, nullptr, cookie_seek, cookie_close});
    if (!file) {
        delete cookie;
        return nullptr;
    }
    // A failing close alone keeps normal buffering, because it doesn't depend on which reads or
    // seeks reach the callbacks.
    const bool faulty = faults.read_error_at >= 0 || faults.fail_seek_end || faults.fail_seek_forward;
    if (faulty)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

} // namespace route_test
