// The ZIP reader of package installation: the central directory of an archive held in memory,
// and the bytes of one entry, decoded and checked. Archives come from strangers: every offset
// and size is checked against the archive before it is used, and every sum is taken in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

constexpr std::size_t kZipMaxEntries = 4096;
// The sum of the uncompressed sizes of all entries of one archive.
constexpr std::uint64_t kZipMaxExpandedBytes = 0x10000000;

// One central-directory record, in archive order.
struct ZipEntry {
    std::string name; // backslashes turned into "/", a directory's one trailing "/" removed
    u16 method = 0;   // 0 stored, 8 deflate
    u32 crc32 = 0;
    u32 compressed_size = 0;
    u32 uncompressed_size = 0;
    u32 local_header_offset = 0;
    bool is_directory = false;
    bool is_symlink = false; // made on a Unix system, whose file type in the attributes says link
};

// Reads the central directory. Sizes, checksums and methods are taken from it alone (local
// headers may leave them to a trailing data descriptor). Every name is judged and the expanded
// total capped before anything is returned. On failure *error (when given) holds the reason and
// `entries` the records read before it, not to be used.
bool parse_zip(const std::vector<u8> &archive, std::vector<ZipEntry> &entries, std::string *error = nullptr);

// Decodes raw DEFLATE into exactly `expected_size` bytes: true only when the final block ends
// with the output full. Bytes after the final block are ignored. The output grows with what the
// stream produces, so a size that the data does not back is never allocated whole.
bool inflate_deflate(const u8 *data, std::size_t size, std::size_t expected_size, std::vector<u8> &out);

// Archive byte ranges (start to end) already taken by entries that were read.
using ZipClaimedRanges = std::map<std::uint64_t, std::uint64_t>;

// The uncompressed bytes of one file entry: its local header and data must lie inside the
// archive and overlap no entry read before (overlapping entries are how small archives pretend
// to be large), the data must decode to exactly the stated size, and its CRC-32 must match.
// Failures: "ZIP local entry is invalid", "ZIP entry payload is invalid", "cannot inflate ZIP
// entry: <name>", "stored ZIP entry has inconsistent size", "ZIP entry checksum failed: <name>".
bool read_zip_entry(const std::vector<u8> &archive, const ZipEntry &entry, ZipClaimedRanges &claimed,
                    std::vector<u8> &out, std::string *error = nullptr);

} // namespace QuillfernV4
