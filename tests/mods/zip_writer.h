// Test helper: a small ZIP writer (stored or zlib-deflated entries) whose every field can be made
// to lie, so that each refusal of the reader can be shown on an archive built for it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QuillfernV4::testing {

// Describes one entry. The with_ methods return changed copies and leave the original alone, so
// they can be chained, as in ZipTestEntry("a").with_flags(1).with_crc32(0). Optional fields left
// unset are worked out from the real data by build_zip_archive.
struct ZipTestEntry {
    explicit ZipTestEntry(std::string entry_name, std::string entry_data = {}, std::uint16_t entry_method = 8)
        : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method)
    {
    }
    // The flags go into both the local header and the central directory, whereas the optional
    // fields below change the central directory alone.
    ZipTestEntry with_flags(std::uint16_t value) const { return with([&](ZipTestEntry &e) { e.flags = value; }); }
    ZipTestEntry with_crc32(std::uint32_t value) const { return with([&](ZipTestEntry &e) { e.crc32 = value; }); }
    ZipTestEntry with_compressed_size(std::uint32_t value) const
    {
        return with([&](ZipTestEntry &e) { e.compressed_size = value; });
    }
    ZipTestEntry with_uncompressed_size(std::uint32_t value) const
    {
        return with([&](ZipTestEntry &e) { e.uncompressed_size = value; });
    }
    ZipTestEntry with_local_header_offset(std::uint32_t value) const
    {
        return with([&](ZipTestEntry &e) { e.local_header_offset = value; });
    }
    // Made on Unix with this st_mode (file type and permissions) in the external attributes.
    ZipTestEntry with_unix_mode(std::uint32_t mode) const
    {
        // 0x0314 is 3 in the high byte and 20 in the low one. The mode takes the upper 16 bits:
        // 0120777, a symbolic link, is 0xA1FF and becomes 0xA1FF0000.
        return with([&](ZipTestEntry &e) {
            e.made_by = 0x0314;
            e.external_attributes = mode << 16;
        });
    }
    // Edits a copy through `change` and returns it. A test can pass its own change for a field
    // that has no setter, such as made_by.
    template <typename Change> ZipTestEntry with(Change change) const
    {
        ZipTestEntry copy = *this;
        change(copy);
        return copy;
    }

    std::string name; // raw name bytes; a directory ends in "/"
    std::string data;
    std::uint16_t method = 8; // 0 stored, 8 deflate, anything else written as it is (data stored)
    std::uint16_t flags = 0;
    std::uint16_t made_by = 20; // the system in the high byte (0 MS-DOS, 3 Unix), the version below
    std::uint32_t external_attributes = 0;
    // Central-directory fields that lie when set.
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint32_t> compressed_size;
    std::optional<std::uint32_t> uncompressed_size;
    std::optional<std::uint32_t> local_header_offset;
};

// The two optional members make the end record disagree with what was written; left unset, the
// real entry count and directory offset are stated.
struct ZipTestArchive {
    explicit ZipTestArchive(std::vector<ZipTestEntry> archive_entries = {}) : entries(std::move(archive_entries)) {}

    std::vector<ZipTestEntry> entries;
    std::string comment;
    std::optional<std::uint16_t> stated_entries;          // the end record's entry count
    std::optional<std::uint32_t> stated_directory_offset; // the end record's directory offset
};

// Compresses in a single call: deflateBound sizes the buffer so that one deflate with Z_FINISH
// must reach the end of the stream, and any other result aborts. The buffer is then cut to the
// bytes produced.
inline std::string raw_deflate(const std::string &data)
{
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
    // which is the form a ZIP entry holds.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Taken over the uncompressed data, since ZIP records that CRC for deflated entries too.
inline std::uint32_t zlib_crc(const std::string &data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

// Writes the low byte first, as ZIP requires: 0x1234 goes out as 34 12. Bits above the low 16 are
// dropped.
inline void put16(std::string &out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034B50 is written as 50 4B 03 04, which begins with the letters
// "PK".
inline void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Local headers and payloads go straight to `out`, while the directory grows in a string of its
// own, because it has to follow the last entry. The local headers keep the true CRC, sizes and
// offset, so a lie shows up as a disagreement between the two records.
inline std::string build_zip_archive(const ZipTestArchive &archive)
{
    std::string out;
    std::string directory;
    for (const ZipTestEntry &entry : archive.entries) {
        // Method 8 alone compresses; with another number the data is copied unchanged and the
        // headers still state that number.
        const std::string payload = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
        // Taken before the header is written, so it is the position of the header itself: 0 for
        // the first entry.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = zlib_crc(entry.data);
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        const auto packed = static_cast<std::uint32_t>(payload.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0); // time and date
        put32(out, crc);
        put32(out, packed);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += payload;

        put32(directory, 0x02014B50);
        put16(directory, entry.made_by);
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        // A value of 0 still counts as set, so with_crc32(0) writes 0 and not the true CRC.
        put32(directory, entry.crc32.value_or(crc));
        put32(directory, entry.compressed_size.value_or(packed));
        put32(directory, entry.uncompressed_size.value_or(size));
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, entry.external_attributes);
        put32(directory, entry.local_header_offset.value_or(offset));
        directory += entry.name;
    }
    // Read before the directory is appended, so it points at the directory's first byte.
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    const auto count = static_cast<std::uint16_t>(archive.entries.size());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // One stated count fills both fields, the entries on this disk and the entries in total, so a
    // lie about the count stays consistent within the end record.
    put16(out, archive.stated_entries.value_or(count));
    put16(out, archive.stated_entries.value_or(count));
    // The directory's size stays true even when its offset is made to lie.
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, archive.stated_directory_offset.value_or(directory_offset));
    put16(out, static_cast<std::uint32_t>(archive.comment.size() & 0xFFFF));
    out += archive.comment;
    return out;
}

// For tests that need no comment and no lie in the end record. An empty list gives the end record
// alone, 22 bytes.
inline std::string build_zip(const std::vector<ZipTestEntry> &entries) { return build_zip_archive(ZipTestArchive(entries)); }

} // namespace QuillfernV4::testing
