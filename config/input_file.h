// Opening files that a user or a peer hands us (configuration, executables, disc images).
//
// Such a path may name a folder, a FIFO, a device or a sparse file of many gigabytes. Every reader
// of outside input opens it here: the open never blocks, anything but a regular file is refused,
// and the caller's size cap is enforced before a byte is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace psx {

// Opens `path` for reading without blocking (O_NONBLOCK | O_CLOEXEC), refuses anything but a
// regular file and a file larger than `max_bytes`, then puts the descriptor back in blocking mode.
// Returns the descriptor (the caller closes it) and stores the file's size in *size; on refusal
// returns -1 and *why (when given) says which check failed, e.g. "not a regular file".
int open_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::uint64_t *size,
                    std::string *why = nullptr);

// Reads a whole outside file within `max_bytes` through open_input_file. On failure `out` is
// cleared and *why says why ("not a regular file", "larger than N bytes", a system error text).
bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, std::string &out,
                     std::string *why = nullptr);

// Reads exactly `length` bytes from a descriptor open_input_file gave, again after an interrupted
// read (and after EAGAIN from a file system that heeds the open's O_NONBLOCK for a regular file).
// False when the file ends first or a read fails.
bool read_exactly(int fd, void *out, std::size_t length);

// Memory a reader keeps from file to file, so reading many files touches no fresh pages.
// Bytes [0, size) are the last file read; capacity is what `bytes` holds.
struct InputFileBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

// read_input_file into a kept buffer: refuses what it refuses, with the same *why, but reuses
// `buffer`'s memory when the file fits and does not clear it before reading, so only the file's
// bytes are written. On failure buffer.size is 0 (a buffer it could not enlarge is left empty).
bool read_input_file(const std::filesystem::path &path, std::uint64_t max_bytes, InputFileBuffer &buffer,
                     std::string *why = nullptr);

// Reads at most `max_bytes` from the start of an outside file (a header), refusing what
// open_input_file refuses with no size cap of its own beyond `file_cap`. `out` holds what was
// read; a file shorter than `max_bytes` is not an error.
bool read_input_file_prefix(const std::filesystem::path &path, std::uint64_t file_cap, std::size_t max_bytes,
                            std::string &out, std::string *why = nullptr);

} // namespace psx
