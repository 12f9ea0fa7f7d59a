// Disc images and cue sheets come from the player: a path may name a FIFO, a device, a folder or
// a sparse file of terabytes. Every disc reader opens its files here, on the shared outside-input
// opener (never blocks, regular files only, within a size cap).
#ifndef PSX_DISC_FILE_H
#define PSX_DISC_FILE_H

#include "core/psx_types.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace PS1 {

// A disc image has no natural size limit of its own: the longest CD (100 minutes of 2352-byte
// sectors) is about 1.06 GB, so this is only a sane upper bound that turns away a file that
// cannot be a disc image (a huge sparse file, a device image) before anything is read.
constexpr u64 kMaxDiscImageBytes = 8ull << 30;
// A real cue sheet is a few kilobytes, even with 99 tracks.
constexpr u64 kMaxCueSheetBytes = 1ull << 20;

// One open image file, read at explicit offsets (so a failed read leaves nothing behind for the
// next one). Closes its descriptor with the object.
class DiscFile {
public:
    DiscFile() = default;
    ~DiscFile();
    DiscFile(DiscFile &&other) noexcept;
    DiscFile &operator=(DiscFile &&other) noexcept;
    DiscFile(const DiscFile &) = delete;
    DiscFile &operator=(const DiscFile &) = delete;

    // False, with nothing open, for a missing file, anything but a regular file, or a file above
    // max_bytes; why (when given) receives the opener's reason.
    bool open(const std::filesystem::path &path, u64 max_bytes = kMaxDiscImageBytes, std::string *why = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }
    u64 size() const { return size_; } // measured at open

    // Bytes read at offset, fewer than n when the file ends or a read fails.
    std::size_t read_some_at(u64 offset, void *out, std::size_t n) const;
    // Exactly n bytes at offset.
    bool read_at(u64 offset, void *out, std::size_t n) const { return read_some_at(offset, out, n) == n; }

private:
    int fd_ = -1;
    u64 size_ = 0;
};

} // namespace PS1

#endif
