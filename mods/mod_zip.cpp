/*
 * Reads ZIP archives held in memory, in two stages. The first finds the end record by scanning
 * back from the archive's end, then walks the central directory and turns each record into an
 * entry. The second takes one entry, locates its data through the local header, claims its byte
 * range, decodes it and compares the CRC-32. The stages share no hidden state: the caller carries
 * the entries and the map of claimed ranges, and one map has to serve all reads of an archive for
 * overlaps to be noticed.
 */
#include "mods/mod_zip.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "disc/crc32.h"
#include "mods/mod_package_files.h"

namespace QuillfernV4 {

namespace {

constexpr u32 kEndRecordSignature = 0x06054B50;
constexpr u32 kCentralRecordSignature = 0x02014B50;
constexpr u32 kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kEndRecordBytes = 22;
// The archive comment behind the end record has a 16-bit length, so the record starts at most 22 +
// 65535 bytes before the end.
constexpr std::size_t kEndRecordSearchBytes = kEndRecordBytes + 0xFFFF;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr u16 kFlagEncrypted = 0x0001;
// The "made by" system of Unix archivers, whose external attributes carry st_mode in their top half.
constexpr u8 kMadeOnUnix = 3;
constexpr u32 kModeTypeMask = 0170000;
constexpr u32 kModeSymlink = 0120000;
constexpr u16 kMethodStored = 0;
constexpr u16 kMethodDeflate = 8;
// The first output size, before the stream has shown that it needs more room.
constexpr std::size_t kInflateFirstChunk = 64 * 1024;

// Returns false so that a refusal fits in one return statement; the text is dropped when the
// caller gave no place for it.
bool fail(std::string *error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

// Neither reader checks bounds: the caller must already know that two bytes here, or four in le32,
// lie inside the archive.
u16 le16(const std::vector<u8> &bytes, std::uint64_t at)
{
    return static_cast<u16>(bytes[at] | (bytes[at + 1] << 8));
}

u32 le32(const std::vector<u8> &bytes, std::uint64_t at)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // overflow a signed int.
    return static_cast<u32>(bytes[at]) | (static_cast<u32>(bytes[at + 1]) << 8) |
           (static_cast<u32>(bytes[at + 2]) << 16) | (static_cast<u32>(bytes[at + 3]) << 24);
}

// Needs an archive of at least 22 bytes, which parse_zip checks first; a shorter one would make
// the subtraction wrap.
bool find_end_record(const std::vector<u8> &archive, std::uint64_t &at)
{
    const std::uint64_t last = archive.size() - kEndRecordBytes;
    if (le32(archive, last) == kEndRecordSignature) {
        at = last;
        return true;
    }
    const std::uint64_t lowest = archive.size() > kEndRecordSearchBytes ? archive.size() - kEndRecordSearchBytes : 0;
    // Searches downwards, so the signature nearest the end wins. For 100,000 bytes the scan goes
    // from 99,977 down to 34,443. The decrement sits in the condition so that the unsigned counter
    // can reach 0 and still stop.
    for (std::uint64_t candidate = last; candidate-- > lowest;) {
        if (le32(archive, candidate) == kEndRecordSignature) {
            at = candidate;
            return true;
        }
    }
    return false;
}

// Control bytes have no place in a file name: a NUL would cut the name the system opens short of
// the one that was judged, and the others hide what a name says when it is shown.
bool has_control_byte(const std::string &name)
{
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The name as a message shows it: control bytes written as \xNN so the text stays readable.
std::string printable_name(const std::string &name)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown.push_back(kDigits[byte >> 4]);
            shown.push_back(kDigits[byte & 0xF]);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

// Reads the record at `at` and moves `at` to the next one only on success. The fixed 46 bytes are
// checked before any field is read, the variable part before the name is copied.
bool parse_central_record(const std::vector<u8> &archive, std::uint64_t &at, ZipEntry &entry, std::string *error)
{
    const std::uint64_t size = archive.size();
    if (at > size || size - at < kCentralRecordBytes || le32(archive, at) != kCentralRecordSignature)
        return fail(error, "ZIP entry record is invalid");
    if (le16(archive, at + 8) & kFlagEncrypted) return fail(error, "encrypted ZIP entries are not supported");
    entry.method = le16(archive, at + 10);
    if (entry.method != kMethodStored && entry.method != kMethodDeflate)
        return fail(error, "ZIP compression method is not supported");
    entry.crc32 = le32(archive, at + 16);
    entry.compressed_size = le32(archive, at + 20);
    entry.uncompressed_size = le32(archive, at + 24);
    const std::uint64_t name_bytes = le16(archive, at + 28);
    // Name, extra field and comment follow the fixed part. A 9-byte name with neither of the
    // others gives 46 + 9 = 55 bytes to the next record.
    const std::uint64_t record_bytes =
        kCentralRecordBytes + name_bytes + le16(archive, at + 30) + le16(archive, at + 32);
    entry.local_header_offset = le32(archive, at + 42);
    // The mode bits mean something only for Unix-made records, so the maker byte is tested too.
    entry.is_symlink =
        archive[at + 5] == kMadeOnUnix && ((le32(archive, at + 38) >> 16) & kModeTypeMask) == kModeSymlink;
    if (size - at < record_bytes) return fail(error, "ZIP entry name is truncated");

    const auto name_start = archive.begin() + static_cast<std::ptrdiff_t>(at + kCentralRecordBytes);
    std::string shown(name_start, name_start + static_cast<std::ptrdiff_t>(name_bytes));
    // Done before the name is judged, so that "..\x" is checked as "../x". A name stored as
    // "maps\" becomes "maps/" and then the directory "maps".
    std::replace(shown.begin(), shown.end(), '\\', '/');
    entry.name = shown;
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    if (entry.is_directory) entry.name.pop_back();
    if (!safe_archive_name(entry.name) || has_control_byte(entry.name))
        return fail(error, "unsafe ZIP path: " + printable_name(shown));
    at += record_bytes;
    return true;
}

// True when [start, end) touches no range already claimed; claims it then.
bool claim_range(ZipClaimedRanges &claimed, std::uint64_t start, std::uint64_t end)
{
    const auto next = claimed.upper_bound(start);
    if (next != claimed.end() && next->first < end) return false;
    if (next != claimed.begin() && std::prev(next)->second > start) return false;
    claimed.emplace(start, end);
    return true;
}

} // namespace

bool parse_zip(const std::vector<u8> &archive, std::vector<ZipEntry> &entries, std::string *error)
{
    if (archive.size() < kEndRecordBytes) return fail(error, "not a ZIP archive");
    std::uint64_t end_record = 0;
    if (!find_end_record(archive, end_record)) return fail(error, "ZIP end record is missing");

    const std::size_t count = le16(archive, end_record + 10);
    const std::uint64_t directory_size = le32(archive, end_record + 12);
    const std::uint64_t directory_offset = le32(archive, end_record + 16);
    // Both values are 32-bit fields held in 64 bits, so their sum cannot wrap.
    if (count > kZipMaxEntries || directory_offset + directory_size > archive.size())
        return fail(error, "ZIP central directory is invalid");

    std::uint64_t at = directory_offset;
    std::uint64_t expanded_total = 0;
    for (std::size_t index = 0; index < count; ++index) {
        ZipEntry entry;
        if (!parse_central_record(archive, at, entry, error)) return false;
        expanded_total += entry.uncompressed_size;
        // Tested after each record, so an oversized archive is refused before its remaining
        // records are read.
        if (expanded_total > kZipMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        // Entries are appended and the vector is not cleared, so callers should pass an empty one.
        entries.push_back(std::move(entry));
    }
    return true;
}

bool inflate_deflate(const u8 *data, std::size_t size, std::size_t expected_size, std::vector<u8> &out)
{
    // The input length must fit zlib's 32-bit counter for the cast below.
    if (size > UINT32_MAX || expected_size > kZipMaxExpandedBytes) return false;
    z_stream stream{};
    // Negative window bits select raw DEFLATE, the form ZIP stores, without a zlib header or
    // trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    // zlib wants a place to write even when nothing may be written.
    u8 no_room = 0;
    out.assign(std::min(expected_size, kInflateFirstChunk), 0);
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.empty() ? &no_room : out.data();
    stream.avail_out = static_cast<uInt>(out.size());

    int status = Z_OK;
    for (;;) {
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR is not fatal: it can simply mean that the output is full, and the loop then
        // makes room and goes on.
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        // Stopped with room left: the input ran out before the final block ended.
        if (stream.avail_out != 0 || out.size() == expected_size) break;
        const std::size_t produced = out.size();
        // Doubles up to the expected size: for 200,000 bytes the output is 65,536, then 131,072,
        // then 200,000. Resizing can move the buffer, so next_out has to be set again.
        out.resize(std::min(expected_size, produced * 2));
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
    }
    // A stream that yields too little leaves room or a smaller buffer, and one that yields too
    // much fills the output without reaching its end. Both fail here.
    const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && out.size() == expected_size;
    inflateEnd(&stream);
    return whole;
}

bool read_zip_entry(const std::vector<u8> &archive, const ZipEntry &entry, ZipClaimedRanges &claimed,
                    std::vector<u8> &out, std::string *error)
{
    const std::uint64_t header = entry.local_header_offset;
    if (header + kLocalHeaderBytes > archive.size() || le32(archive, header) != kLocalHeaderSignature)
        return fail(error, "ZIP local entry is invalid");
    // The name and extra lengths come from the local header because its extra field may differ
    // from the central one. A header at 32 with an 8-byte name and no extra field puts the data at
    // 32 + 30 + 8 = 70.
    const std::uint64_t data = header + kLocalHeaderBytes + le16(archive, header + 26) + le16(archive, header + 28);
    const std::uint64_t end = data + entry.compressed_size;
    // The bounds test runs first, so a range outside the archive is never claimed. A claim stays
    // even if decoding fails, and reading the same entry twice with one map is refused.
    if (end > archive.size() || !claim_range(claimed, header, end)) return fail(error, "ZIP entry payload is invalid");

    const u8 *payload = archive.data() + data;
    // The other branch can treat the data as stored because parse_zip lets only these two methods
    // through.
    if (entry.method == kMethodDeflate) {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, out))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        out.assign(payload, payload + entry.compressed_size);
    }
    if (crc32_compute(out.data(), out.size()) != entry.crc32)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

} // namespace QuillfernV4
