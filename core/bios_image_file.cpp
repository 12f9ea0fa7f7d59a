#include "core/bios_image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/input_file.h"

namespace {

void set_why(char *why, size_t why_size, const char *text)
{
    if (why && why_size)
        std::snprintf(why, why_size, "%s", text);
}

size_t read_up_to(int fd, u8 *out, size_t n, int *error)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            *error = errno;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

} // namespace

int psx_bios_file_load(const char *path, u8 *rom, size_t rom_bytes, u64 max_file_bytes, size_t *got, char *why,
                       size_t why_size)
{
    if (got)
        *got = 0;
    set_why(why, why_size, "");
    std::string reason;
    const int fd = path && path[0] ? psx::open_input_file(path, max_file_bytes, nullptr, &reason) : -1;
    if (fd < 0) {
        set_why(why, why_size, path && path[0] ? reason.c_str() : "no file named");
        return PSX_BIOS_FILE_REFUSED;
    }
    int error = 0;
    const size_t read = read_up_to(fd, rom, rom_bytes, &error);
    ::close(fd);
    if (got)
        *got = read;
    if (read == rom_bytes)
        return PSX_BIOS_FILE_LOADED;
    set_why(why, why_size, error ? std::strerror(error) : "the file ends early");
    return PSX_BIOS_FILE_SHORT;
}
