#include "core/bios_image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/input_file.h"
#include "core/zero_fill.h"

namespace {

void set_why(char *why, size_t why_size, const char *text)
{
    if (why && why_size)
        std::snprintf(why, why_size, "%s", text);
}

constexpr size_t kBlock = 4096;
constexpr size_t kChunk = 4 * kBlock;

bool all_zero(const u8 *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

u32 little_word_sum(const u8 *p, size_t n)
{
    u32 sum = 0;
    for (size_t i = 0; i + 4 <= n; i += 4)
        sum += u32(p[i]) | u32(p[i + 1]) << 8 | u32(p[i + 2]) << 16 | u32(p[i + 3]) << 24;
    return sum;
}

// Blocks of zeros are not stored: the cleared image already reads as zeros there, and a ROM image
// is mostly empty, so its pages stay untouched until the machine reads them.
void store_nonzero_blocks(u8 *out, const u8 *chunk, size_t n, u32 *word_sum)
{
    for (size_t at = 0; at < n; at += kBlock) {
        const size_t len = n - at < kBlock ? n - at : kBlock;
        if (all_zero(chunk + at, len))
            continue;
        std::memcpy(out + at, chunk + at, len);
        *word_sum += little_word_sum(chunk + at, len);
    }
}

// Chunks of a multiple of four bytes, so that the words the sum takes never straddle two chunks
// (only a short file's last bytes can leave a partial word, and a short image is refused).
size_t read_up_to(int fd, u8 *out, size_t n, int *error, u32 *word_sum)
{
    psx_zero_fill(out, n);
    u8 chunk[kChunk];
    size_t done = 0;
    while (done < n) {
        const size_t want = n - done < kChunk ? n - done : kChunk;
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            *error = errno;
        if (got <= 0)
            break;
        store_nonzero_blocks(out + done, chunk, static_cast<size_t>(got), word_sum);
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace

int psx_bios_file_load(const char *path, u8 *rom, size_t rom_bytes, u64 max_file_bytes, size_t *got, u32 *word_sum,
                       char *why, size_t why_size)
{
    if (got)
        *got = 0;
    u32 sum = 0;
    if (word_sum)
        *word_sum = 0;
    set_why(why, why_size, "");
    std::string reason;
    const int fd = path && path[0] ? psx::open_input_file(path, max_file_bytes, nullptr, &reason) : -1;
    if (fd < 0) {
        set_why(why, why_size, path && path[0] ? reason.c_str() : "no file named");
        return PSX_BIOS_FILE_REFUSED;
    }
    int error = 0;
    const size_t read = read_up_to(fd, rom, rom_bytes, &error, &sum);
    ::close(fd);
    if (got)
        *got = read;
    if (word_sum)
        *word_sum = sum;
    if (read == rom_bytes)
        return PSX_BIOS_FILE_LOADED;
    set_why(why, why_size, error ? std::strerror(error) : "the file ends early");
    return PSX_BIOS_FILE_SHORT;
}
