// Donor media: files, disc images and ROMs that a player hands a mod as a resource, loaded whole,
// checked against the manifest's size and SHA-256 and handed out as one immutable buffer; and the
// ISO 9660 files inside a loaded raw Mode 2 donor disc, for media preparers.
//
// Donor files are outside input: sizes are bounded before anything is opened, files are opened
// without blocking and only when regular, and every malformed image fails with a message.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

constexpr u64 kModMediaMaxBytes = 0x20000000u;   // files, ROMs and cooked discs
constexpr u64 kModMode2MaxBytes = 1051200000u;   // 450,000 sectors of 2,336 bytes
constexpr u32 kModMode2SectorBytes = 2336;

// Loads `path` in `format` ("file", "psx-disc", "psx-mode2", "n64-rom"), checks the declared size
// and SHA-256 (of the bytes as loaded: user data for "psx-disc", 2,336-byte sectors for
// "psx-mode2", big-endian order for "n64-rom"). On failure `out` is null and *error says why.
bool load_mod_media(const std::filesystem::path &path, const std::string &format, u64 size,
                    const std::string &sha256, std::shared_ptr<const std::vector<u8>> &out,
                    std::string *error = nullptr);

// A raw Mode 2 donor as "psx-mode2" loads it: 2,336 bytes per sector from LBA 0. Not owned.
struct ModMode2Disc {
    const u8 *data = nullptr;
    u64 size = 0;

    // Looks a file up by path ('/' or '\' separated, any case, no ";1" version suffix).
    bool find(const std::string &path, u32 &lba, u32 &size_out) const;
    // The file's bytes (at most 16 MiB, Form 1 sectors only); empty on failure.
    bool read(const std::string &path, std::vector<u8> &out) const;
};

} // namespace QuillfernV4
