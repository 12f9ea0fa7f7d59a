// Crash-time output: only write(2), so that it stays usable inside a signal handler.
#include "debug/dump_writer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Keeps calling write because it may take only part of the buffer. An EINTR is retried; any other
// failure, or a write of 0 bytes, sets failed for good. The buffer is emptied either way, so after
// a failure its unsent bytes are dropped.
void dump_writer_drain(DumpWriter *w)
{
    size_t done = 0;
    while (done < w->used && !w->failed) {
        const ssize_t n = write(w->fd, w->buf + done, w->used - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            w->failed = 1;
    }
    w->used = 0;
}

} // namespace

void dump_writer_init(DumpWriter *w, int fd, char *buf, size_t capacity)
{
    w->fd = fd;
    w->buf = buf;
    w->capacity = capacity;
    w->used = 0;
    // A writer that starts out failed ignores all output; with a capacity of 0 the copy loop could
    // never advance.
    w->failed = fd < 0 || !buf || capacity == 0;
}

void dump_writer_bytes(DumpWriter *w, const char *data, size_t length)
{
    if (w->failed)
        return;
    // Drains only when full: 10 bytes into an empty 4-byte buffer go out as 4 and 4, and the last
    // 2 wait for a flush.
    while (length > 0) {
        if (w->used == w->capacity) {
            dump_writer_drain(w);
            if (w->failed)
                return;
        }
        const size_t room = w->capacity - w->used;
        const size_t take = length < room ? length : room;
        std::memcpy(w->buf + w->used, data, take);
        w->used += take;
        data += take;
        length -= take;
    }
}

void dump_writer_text(DumpWriter *w, const char *text)
{
    dump_writer_bytes(w, text, std::strlen(text));
}

void dump_writer_dec(DumpWriter *w, u64 value)
{
    // Holds the largest u64, which has 20 digits, filled from the end.
    char digits[20];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    dump_writer_bytes(w, digits + sizeof digits - n, static_cast<size_t>(n));
}

void dump_writer_signed(DumpWriter *w, s64 value)
{
    if (value < 0) {
        dump_writer_bytes(w, "-", 1);
        // Negated as unsigned, because the smallest s64 has no positive counterpart.
        dump_writer_dec(w, 0 - static_cast<u64>(value));
        return;
    }
    dump_writer_dec(w, static_cast<u64>(value));
}

void dump_writer_hex(DumpWriter *w, u64 value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    char text[16];
    if (digits < 1)
        digits = 1;
    if (digits > 16)
        digits = 16;
    // Higher digits that don't fit are dropped: 0x1234 in 2 digits gives "34".
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = kHex[value & 0xF];
        value >>= 4;
    }
    dump_writer_bytes(w, text, static_cast<size_t>(digits));
}

int dump_writer_flush(DumpWriter *w)
{
    dump_writer_drain(w);
    return w->failed ? -1 : 0;
}
