// ZIP reader: any archive parses or is refused with a message, and every entry of one that parses
// is read (located, inflated to its stated size, checksummed) or refused with a message, never a
// crash, a hang or a name that leads out of the package folder. The same bytes, after a two-byte
// expected size, also go to the raw DEFLATE decoder on their own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_zip.h"

namespace {

// A name that parsed must stay below the folder it is joined to.
bool stays_inside(const std::string &name)
{
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    return !normal.empty() && normal.is_relative() && *normal.begin() != ".." && normal != ".";
}

void read_archive(const std::vector<std::uint8_t> &archive)
{
    std::vector<QuillfernV4::ZipEntry> entries;
    std::string error;
    if (!QuillfernV4::parse_zip(archive, entries, &error)) {
        if (error.empty()) std::abort(); // a refusal always says why
        return;
    }
    QuillfernV4::ZipClaimedRanges claimed;
    std::vector<std::uint8_t> bytes;
    for (const QuillfernV4::ZipEntry &entry : entries) {
        if (!stays_inside(entry.name)) std::abort();
        if (entry.is_directory) continue;
        error.clear();
        if (QuillfernV4::read_zip_entry(archive, entry, claimed, bytes, &error)) {
            if (bytes.size() != entry.uncompressed_size) std::abort();
        } else if (error.empty()) {
            std::abort();
        }
    }
}

void inflate_alone(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return;
    const std::size_t expected = data[0] | (static_cast<std::size_t>(data[1]) << 8);
    std::vector<std::uint8_t> out;
    if (QuillfernV4::inflate_deflate(data + 2, size - 2, expected, out) && out.size() != expected) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    read_archive(std::vector<std::uint8_t>(data, data + size));
    inflate_alone(data, size);
    return 0;
}
