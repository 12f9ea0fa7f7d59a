// The ROM patcher. Every length and offset a patch states is checked against what is left of the
// patch, the source or the target before it is used, in 64-bit arithmetic that cannot wrap, so
// that no patch can make us read or write outside a buffer; the working buffer is freed on every
// refusal.
#include "launcher/ips_patch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/talvikui_checksum.h"

namespace {

constexpr size_t kIpsEmptyCapacity = 4096;
constexpr size_t kBpsFooterLength = 12;
constexpr size_t kBpsMinLength = 19;
constexpr int kBpsNumberMaxBytes = 10;

bool starts_with(const u8 *patch, size_t patch_length, const char *magic)
{
    const size_t n = std::strlen(magic);
    return patch_length >= n && std::memcmp(patch, magic, n) == 0;
}

u64 read_be(const u8 *p, int bytes)
{
    u64 value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

u32 read_le32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// ---- IPS and IPS32 ----

struct IpsImage {
    u8 *bytes;
    size_t length;
    size_t capacity;
};

bool ips_image_start(IpsImage &image, const u8 *source, size_t source_length)
{
    image.capacity = source_length ? source_length : kIpsEmptyCapacity;
    image.bytes = static_cast<u8 *>(std::malloc(image.capacity));
    if (!image.bytes) return false;
    if (source_length) std::memcpy(image.bytes, source, source_length);
    image.length = source_length;
    return true;
}

// Makes room for [offset, offset + count) and zero-fills whatever lies between the old end and it.
bool ips_image_reach(IpsImage &image, u64 offset, u64 count)
{
    const u64 end = offset + count; // both below 2^33: no wrap
    if (end > image.capacity) {
        u64 capacity = image.capacity;
        while (capacity < end) capacity *= 2;
        if (capacity > SIZE_MAX) return false;
        u8 *grown = static_cast<u8 *>(std::realloc(image.bytes, static_cast<size_t>(capacity)));
        if (!grown) return false;
        image.bytes = grown;
        image.capacity = static_cast<size_t>(capacity);
    }
    if (end > image.length) {
        std::memset(image.bytes + image.length, 0, static_cast<size_t>(end - image.length));
        image.length = static_cast<size_t>(end);
    }
    return true;
}

// Applies the records from byte 5 on; false on a record cut short or a buffer that cannot grow.
bool ips_apply_records(IpsImage &image, const u8 *patch, size_t patch_length, bool ips32)
{
    const char *const marker = ips32 ? "EEOF" : "EOF";
    const size_t marker_length = ips32 ? 4 : 3;
    const int offset_bytes = ips32 ? 4 : 3;
    size_t pos = 5;
    while (patch_length - pos >= marker_length) {
        if (std::memcmp(patch + pos, marker, marker_length) == 0) return true;
        const u64 offset = read_be(patch + pos, offset_bytes);
        pos += static_cast<size_t>(offset_bytes);
        if (patch_length - pos < 2) return false;
        const size_t size = static_cast<size_t>(read_be(patch + pos, 2));
        pos += 2;
        if (size != 0) {
            if (patch_length - pos < size || !ips_image_reach(image, offset, size)) return false;
            std::memcpy(image.bytes + offset, patch + pos, size);
            pos += size;
            continue;
        }
        if (patch_length - pos < 3) return false;
        const size_t count = static_cast<size_t>(read_be(patch + pos, 2));
        const u8 fill = patch[pos + 2];
        pos += 3;
        if (!ips_image_reach(image, offset, count)) return false;
        std::memset(image.bytes + offset, fill, count);
    }
    return true;
}

// ---- BPS ----

struct BpsReader {
    const u8 *patch;
    size_t pos;
    size_t footer; // where the actions must end
};

// One BPS number: 7 bits a byte, the high bit ends it, and every continuation adds the next power
// of 128 (so that each value has exactly one encoding).
bool bps_number(BpsReader &r, u64 &value)
{
    u64 result = 0;
    u64 shift = 1;
    for (int i = 0; i < kBpsNumberMaxBytes; ++i) {
        if (r.pos >= r.footer) return false;
        const u8 byte = r.patch[r.pos++];
        const u64 part = byte & 0x7F;
        if (part != 0 && shift > UINT64_MAX / part) return false;
        if (__builtin_add_overflow(result, part * shift, &result)) return false;
        if (byte & 0x80) {
            value = result;
            return true;
        }
        if (shift > UINT64_MAX >> 7) return false;
        shift <<= 7;
        if (__builtin_add_overflow(result, shift, &result)) return false;
    }
    return false;
}

// Moves a copy cursor by a signed relative offset (low bit set: backwards).
bool bps_move_cursor(BpsReader &r, u64 &cursor)
{
    u64 delta = 0;
    if (!bps_number(r, delta)) return false;
    const u64 magnitude = delta >> 1;
    if (delta & 1) {
        if (magnitude > cursor) return false;
        cursor -= magnitude;
        return true;
    }
    return !__builtin_add_overflow(cursor, magnitude, &cursor);
}

struct BpsTarget {
    u8 *bytes;
    u64 size;
    u64 written;
    u64 source_cursor;
    u64 target_cursor;
};

bool bps_action(BpsReader &r, BpsTarget &t, const u8 *source, u64 source_length)
{
    u64 number = 0;
    if (!bps_number(r, number)) return false;
    const unsigned command = static_cast<unsigned>(number & 3);
    const u64 length = (number >> 2) + 1;
    if (length > t.size - t.written) return false;
    u8 *dst = t.bytes + t.written;
    switch (command) {
    case 0: // SourceRead: the source bytes at the same position
        if (t.written > source_length || length > source_length - t.written) return false;
        std::memcpy(dst, source + t.written, static_cast<size_t>(length));
        break;
    case 1: // TargetRead: bytes that follow in the patch
        if (length > r.footer - r.pos) return false;
        std::memcpy(dst, r.patch + r.pos, static_cast<size_t>(length));
        r.pos += static_cast<size_t>(length);
        break;
    case 2: // SourceCopy
        if (!bps_move_cursor(r, t.source_cursor)) return false;
        if (t.source_cursor > source_length || length > source_length - t.source_cursor) return false;
        std::memcpy(dst, source + t.source_cursor, static_cast<size_t>(length));
        t.source_cursor += length;
        break;
    default: // TargetCopy: byte by byte, so a run may repeat what it has just written
        if (!bps_move_cursor(r, t.target_cursor)) return false;
        if (t.target_cursor >= t.written) return false;
        for (u64 i = 0; i < length; ++i) dst[i] = t.bytes[t.target_cursor + i];
        t.target_cursor += length;
        break;
    }
    t.written += length;
    return true;
}

bool bps_checksums_match(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length)
{
    const u8 *footer = patch + patch_length - kBpsFooterLength;
    return talvikui_crc32_compute(patch, patch_length - 4) == read_le32(footer + 8) &&
           talvikui_crc32_compute(source, source_length) == read_le32(footer);
}

// The header after the magic: the source size (must match), the target size, and the metadata,
// which is skipped.
bool bps_header(BpsReader &r, u64 source_length, u64 &target_size)
{
    u64 stated_source = 0, metadata = 0;
    if (!bps_number(r, stated_source) || stated_source != source_length) return false;
    if (!bps_number(r, target_size) || !bps_number(r, metadata)) return false;
    if (metadata > r.footer - r.pos) return false;
    r.pos += static_cast<size_t>(metadata);
    return true;
}

} // namespace

extern "C" {

int ips_detect_format(const u8 *patch, size_t patch_length)
{
    if (!patch || patch_length < 4) return ROM_PATCH_FORMAT_UNKNOWN;
    if (starts_with(patch, patch_length, "PATCH")) return ROM_PATCH_FORMAT_IPS;
    if (starts_with(patch, patch_length, "IPS32")) return ROM_PATCH_FORMAT_IPS32;
    if (starts_with(patch, patch_length, "BPS1")) return ROM_PATCH_FORMAT_BPS;
    return ROM_PATCH_FORMAT_UNKNOWN;
}

int rom_patch_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
                    size_t *out_length)
{
    if (ips_detect_format(patch, patch_length) == ROM_PATCH_FORMAT_BPS) {
        if (!out || !out_length || (!source && source_length != 0) || patch_length <= 18) return 0;
        return bps_apply(source, source_length, patch, patch_length, out, out_length);
    }
    return ips_apply(source, source_length, patch, patch_length, out, out_length);
}

int ips_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
              size_t *out_length)
{
    if (!out || !out_length || (!source && source_length != 0) || !patch || patch_length <= 4) return 0;
    const int format = ips_detect_format(patch, patch_length);
    if (format != ROM_PATCH_FORMAT_IPS && format != ROM_PATCH_FORMAT_IPS32) return 0;
    const bool ips32 = format == ROM_PATCH_FORMAT_IPS32;
    if (patch_length < (ips32 ? 9u : 8u)) return 0;

    IpsImage image{};
    if (!ips_image_start(image, source, source_length)) return 0;
    if (!ips_apply_records(image, patch, patch_length, ips32)) {
        std::free(image.bytes);
        return 0;
    }
    *out = image.bytes;
    *out_length = image.length;
    return 1;
}

int bps_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
              size_t *out_length)
{
    if (!out || !out_length || (!source && source_length != 0) || !patch || patch_length < kBpsMinLength) return 0;
    if (!starts_with(patch, patch_length, "BPS1")) return 0;
    if (!bps_checksums_match(source, source_length, patch, patch_length)) return 0;

    BpsReader r{patch, 4, patch_length - kBpsFooterLength};
    u64 target_size = 0;
    if (!bps_header(r, source_length, target_size) || target_size > SIZE_MAX) return 0;
    BpsTarget t{};
    t.size = target_size;
    t.bytes = static_cast<u8 *>(std::malloc(target_size ? static_cast<size_t>(target_size) : 1));
    if (!t.bytes) return 0;
    bool ok = true;
    while (ok && t.written < t.size) ok = bps_action(r, t, source, source_length);
    ok = ok && r.pos == r.footer &&
         talvikui_crc32_compute(t.bytes, static_cast<size_t>(t.size)) == read_le32(patch + r.footer + 4);
    if (!ok) {
        std::free(t.bytes);
        return 0;
    }
    *out = t.bytes;
    *out_length = static_cast<size_t>(t.size);
    return 1;
}

} // extern "C"
