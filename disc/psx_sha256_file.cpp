// SHA-256 of a file, read in 1 MiB blocks so memory stays bounded whatever the image size.
#include "disc/psx_sha256_file.h"

#include "config/input_file.h"
#include "disc/disc_file.h"
#include "disc/psx_sha256.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Reads at most n bytes; 0 at the end of the file, -1 on an error.
ssize_t read_block(int fd, char *out, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, out, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, u8 out[32])
{
    constexpr std::size_t kBlock = 1u << 20;
    // The files hashed are disc images the player chose: a folder, a FIFO or a device is refused
    // before a read could block on it, and so is a file too large to be a disc image.
    const int fd = psx::open_input_file(path, PS1::kMaxDiscImageBytes, nullptr);
    if (fd < 0)
        return PSX_FILE_HASH_OPEN_FAILED;
    auto block = std::make_unique<char[]>(kBlock);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    ssize_t got = 0;
    while ((got = read_block(fd, block.get(), kBlock)) > 0)
        psx_sha256_update(&ctx, block.get(), (u64)got);
    ::close(fd);
    if (got < 0)
        return PSX_FILE_HASH_READ_FAILED;
    psx_sha256_final(&ctx, out);
    return PSX_FILE_HASH_OK;
}
