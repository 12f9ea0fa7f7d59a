#include "gl/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/crc32.h"

namespace {

constexpr u8 kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr u64 kStoredBlockMax = 65535;
constexpr u64 kChunkLengthMax = 0x7FFFFFFF;
constexpr u32 kAdlerModulus = 65521;
// The longest run of bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr size_t kAdlerRunMax = 5552;

// Sizes of one image, every one computed in 64 bits.
struct PngSizes {
    u64 row_bytes;  // width x channels
    u64 raw;        // L: a filter byte and the row, for every row
    u64 blocks;     // stored deflate blocks
    u64 stream;     // N: header, blocks with their 5-byte heads, Adler-32
};

// False when the image is empty or its single IDAT chunk would exceed the PNG length limit.
bool png_sizes(u32 width, s32 height, int channels, PngSizes *out)
{
    if (width == 0 || height <= 0) return false;
    const u64 row_bytes = u64{width} * static_cast<u64>(channels);
    const u64 raw = static_cast<u64>(height) * (1 + row_bytes);
    if (raw / static_cast<u64>(height) != 1 + row_bytes) return false;
    const u64 blocks = (raw + kStoredBlockMax - 1) / kStoredBlockMax;
    const u64 stream = 2 + raw + 5 * blocks + 4;
    if (raw > kChunkLengthMax || stream > kChunkLengthMax) return false;
    *out = PngSizes{row_bytes, raw, blocks, stream};
    return true;
}

void put_be32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

void put_le16(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// The PNG chunk CRC over type and data: CRC-32 with the usual pre- and post-inversion.
u32 chunk_crc(const u8 type[4], const u8 *data, size_t length)
{
    u32 crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length) crc = crc32_update(crc, data, length);
    return ~crc;
}

bool write_chunk(FILE *file, const char *type_text, const u8 *data, u32 length)
{
    u8 head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type_text, 4);
    u8 tail[4];
    put_be32(tail, chunk_crc(head + 4, data, length));
    return std::fwrite(head, 1, 8, file) == 8 && (length == 0 || std::fwrite(data, 1, length, file) == length) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

u32 adler32_of(const u8 *data, u64 length)
{
    u32 a = 1;
    u32 b = 0;
    while (length) {
        const size_t run = length < kAdlerRunMax ? static_cast<size_t>(length) : kAdlerRunMax;
        for (size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
        data += run;
        length -= run;
    }
    return (b << 16) | a;
}

// Every row behind filter byte 0 (None).
u8 *filtered_rows(const u8 *pixels, s32 height, const PngSizes &sizes)
{
    u8 *raw = static_cast<u8 *>(std::malloc(sizes.raw));
    if (!raw) return nullptr;
    u8 *out = raw;
    for (s32 y = 0; y < height; ++y) {
        *out++ = 0;
        std::memcpy(out, pixels + static_cast<u64>(y) * sizes.row_bytes, sizes.row_bytes);
        out += sizes.row_bytes;
    }
    return raw;
}

// The zlib stream of the raw data in stored blocks of at most 65,535 bytes.
u8 *zlib_stored_stream(const u8 *raw, const PngSizes &sizes)
{
    u8 *stream = static_cast<u8 *>(std::malloc(sizes.raw + 5 * sizes.blocks + 6));
    if (!stream) return nullptr;
    u8 *out = stream;
    *out++ = 0x78;
    *out++ = 0x01;
    u64 left = sizes.raw;
    const u8 *in = raw;
    while (left) {
        const u32 len = static_cast<u32>(left < kStoredBlockMax ? left : kStoredBlockMax);
        left -= len;
        *out++ = left == 0 ? 1 : 0;
        put_le16(out, len);
        put_le16(out + 2, ~len & 0xFFFFu);
        out += 4;
        std::memcpy(out, in, len);
        out += len;
        in += len;
    }
    put_be32(out, adler32_of(raw, sizes.raw));
    return stream;
}

bool write_header(FILE *file, u32 width, s32 height, int channels)
{
    u8 ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, static_cast<u32>(height));
    ihdr[8] = 8;
    ihdr[9] = channels == 4 ? 6 : 2;
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = 0;
    return std::fwrite(kSignature, 1, sizeof kSignature, file) == sizeof kSignature &&
           write_chunk(file, "IHDR", ihdr, sizeof ihdr);
}

// Buffered data reaches the file before the error flag is read, so a full disk is seen even when
// the whole image still sat in the stdio buffer.
int stream_ok(FILE *file)
{
    const bool flushed = std::fflush(file) == 0;
    return flushed && !std::ferror(file) ? 1 : 0;
}

} // namespace

extern "C" int png_write_channels(FILE *file, const u8 *pixels, u32 width, s32 height, int channels)
{
    PngSizes sizes;
    if (!file || !pixels || (channels != 3 && channels != 4) || !png_sizes(width, height, channels, &sizes)) return 0;

    write_header(file, width, height, channels);
    u8 *raw = filtered_rows(pixels, height, sizes);
    if (!raw) return 0;
    u8 *stream = zlib_stored_stream(raw, sizes);
    std::free(raw);
    if (!stream) return 0;
    write_chunk(file, "IDAT", stream, static_cast<u32>(sizes.stream));
    std::free(stream);
    write_chunk(file, "IEND", nullptr, 0);
    return stream_ok(file);
}
