// SHA-256 of a whole file, streamed in 1 MiB blocks. Anything but a regular file, and a file
// above the disc-image size cap, does not open.
#ifndef PSX_SHA256_FILE_H
#define PSX_SHA256_FILE_H

#include "core/psx_types.h"

#include <filesystem>

enum PsxFileHashResult {
    PSX_FILE_HASH_OK = 0,          // the digest was written
    PSX_FILE_HASH_OPEN_FAILED = 1, // the file could not be opened; output untouched
    PSX_FILE_HASH_READ_FAILED = 2, // reading failed part-way; output untouched
};

PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, u8 out[32]);

#endif
