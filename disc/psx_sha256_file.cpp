// SHA-256 of a file, read in 1 MiB blocks so memory stays bounded whatever the image size.
#include "disc/psx_sha256_file.h"

#include "disc/psx_sha256.h"

#include <fstream>
#include <memory>

PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, u8 out[32])
{
    constexpr std::size_t kBlock = 1u << 20;
    auto stream_buffer = std::make_unique<char[]>(kBlock);
    auto block = std::make_unique<char[]>(kBlock);

    // A directory opens as a stream on Linux and then reads as empty; it is not a file to hash.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return PSX_FILE_HASH_OPEN_FAILED;

    std::ifstream in;
    in.rdbuf()->pubsetbuf(stream_buffer.get(), kBlock);
    in.open(path, std::ios::binary);
    if (!in.is_open())
        return PSX_FILE_HASH_OPEN_FAILED;
    if (!in.seekg(0, std::ios::beg))
        return PSX_FILE_HASH_READ_FAILED;

    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    while (in) {
        in.read(block.get(), kBlock);
        psx_sha256_update(&ctx, block.get(), (u64)in.gcount());
    }
    if (in.bad() || !in.eof())
        return PSX_FILE_HASH_READ_FAILED;
    psx_sha256_final(&ctx, out);
    return PSX_FILE_HASH_OK;
}
