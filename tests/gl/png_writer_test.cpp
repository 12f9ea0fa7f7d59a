// The PNG writer: the container's bytes, the stored zlib stream and its sizes, zlib's own sums,
// stb_image decoding, writing mid-file, and a full disk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include "gl/png_writer.h"

namespace {

using Bytes = std::vector<u8>;

// Checks png_write_channels by taking apart the bytes it writes. write_png captures a file in
// memory, check_container verifies the signature and chunks and returns where the IDAT data lies,
// and unstore uses that Layout to walk the stored deflate blocks and give back the filtered rows.
// Expected sizes are worked out by hand, checksums come from zlib, and stb_image serves as an
// independent decoder. The remaining tests cover a stream already in use, a failing device and
// refused arguments.
u32 be32(const Bytes &b, size_t at)
{
    return u32{b[at]} << 24 | u32{b[at + 1]} << 16 | u32{b[at + 2]} << 8 | u32{b[at + 3]};
}

// Deflate keeps block lengths low byte first, while PNG fields and the Adler-32 are big-endian,
// hence two readers.
u32 le16(const Bytes &b, size_t at) { return u32{b[at]} | u32{b[at + 1]} << 8; }

// The file the writer produced, read back through a memory stream.
Bytes write_png(const Bytes &pixels, u32 w, s32 h, int channels, int *result = nullptr)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    const int rc = png_write_channels(f, pixels.data(), w, h, channels);
    // open_memstream brings data and size up to date on a flush or close, so the stream is closed
    // before the copy. The buffer then belongs to this function, which frees it.
    std::fclose(f);
    Bytes out(data, data + size);
    std::free(data);
    if (result) *result = rc;
    return out;
}

Bytes pattern(size_t n, u32 seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step with 32-bit wraparound: one seed gives the same pixels on
        // each run. Bits 16 to 23 are used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<u8>(seed >> 16);
    }
    return b;
}

// What the file holds, checked chunk by chunk against zlib's CRC-32.
struct Layout {
    u32 idat_length = 0;
    // Offset of the first IDAT payload byte; it stays 0 when the file is too short to examine.
    size_t idat_data = 0;
};

Layout check_container(const Bytes &f, u32 w, u32 h, int channels)
{
    static const u8 sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Layout l;
    EXPECT_GE(f.size(), 57u);
    // 57 bytes is a file with an empty IDAT: 8 signature, 25 IHDR, 12 around IDAT and 12 IEND.
    // EXPECT does not stop the function, so this return keeps the indexing below in range.
    if (f.size() < 57) return l;
    EXPECT_EQ(std::memcmp(f.data(), sig, 8), 0);
    EXPECT_EQ(be32(f, 8), 13u);
    EXPECT_EQ(std::memcmp(&f[12], "IHDR", 4), 0);
    EXPECT_EQ(be32(f, 16), w);
    EXPECT_EQ(be32(f, 20), h);
    EXPECT_EQ(f[24], 8);
    // PNG colour type 6 is RGBA and 2 is RGB.
    EXPECT_EQ(f[25], channels == 4 ? 6 : 2);
    EXPECT_EQ(f[26], 0);
    EXPECT_EQ(f[27], 0);
    EXPECT_EQ(f[28], 0);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    EXPECT_EQ(be32(f, 29), crc32(0, &f[12], 17));
    l.idat_length = be32(f, 33);
    EXPECT_EQ(std::memcmp(&f[37], "IDAT", 4), 0);
    l.idat_data = 41;
    EXPECT_EQ(f.size(), 57u + l.idat_length);
    if (f.size() != 57u + l.idat_length) return l;
    const size_t n = l.idat_length;
    EXPECT_EQ(be32(f, 41 + n), crc32(0, &f[37], static_cast<uInt>(4 + n)));
    EXPECT_EQ(be32(f, 45 + n), 0u);
    EXPECT_EQ(std::memcmp(&f[49 + n], "IEND", 4), 0);
    // IEND carries no data, so its CRC is the same in each PNG.
    const u8 iend_crc[4] = {0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(&f[53 + n], iend_crc, 4), 0);
    return l;
}

// Walks the stored blocks; returns the raw data they carry and checks each block head.
Bytes unstore(const Bytes &f, const Layout &l, std::vector<u32> *block_lengths)
{
    Bytes raw;
    size_t p = l.idat_data;
    // The last four payload bytes are the Adler-32, not block data.
    const size_t end = l.idat_data + l.idat_length - 4;
    // The zlib header: 0x7801 is 30721 = 31 x 991, and the format requires a multiple of 31.
    EXPECT_EQ(f[p], 0x78);
    EXPECT_EQ(f[p + 1], 0x01);
    p += 2;
    bool final = false;
    while (p < end && !final) {
        const u8 head = f[p];
        const u32 len = le16(f, p + 1);
        const u32 nlen = le16(f, p + 3);
        // NLEN is the ones' complement of LEN: 4590 is 0x11EE, so its partner is 0xEE11.
        EXPECT_EQ(nlen, ~len & 0xFFFFu);
        final = head == 1;
        EXPECT_TRUE(head == 0 || head == 1) << int{head};
        block_lengths->push_back(len);
        raw.insert(raw.end(), f.begin() + static_cast<long>(p + 5), f.begin() + static_cast<long>(p + 5 + len));
        p += 5 + len;
    }
    EXPECT_TRUE(final);
    // The final block must end exactly where the checksum begins, with no bytes between.
    EXPECT_EQ(p, end);
    // The inner call with a null buffer returns Adler-32's starting value, 1. The sum covers the
    // raw rows including their filter bytes.
    EXPECT_EQ(be32(f, end), adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size())));
    return raw;
}

TEST(PngWriter, ByteLayoutAndRowsBehindFilterZero)
{
    const Bytes px = pattern(3 * 2 * 3, 7);
    int rc = 0;
    const Bytes f = write_png(px, 3, 2, 3, &rc);
    EXPECT_EQ(rc, 1);
    const Layout l = check_container(f, 3, 2, 3);
    std::vector<u32> blocks;
    const Bytes raw = unstore(f, l, &blocks);
    // Each of the two rows is one filter byte and 3 x 3 pixel bytes, so row y starts at y x 10 in
    // raw but at y x 9 in px.
    ASSERT_EQ(raw.size(), 2u * (1 + 9));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(raw[y * 10], 0);
        EXPECT_EQ(std::memcmp(&raw[y * 10 + 1], &px[y * 9], 9), 0);
    }
}

// N = 2 + L + 5 x ceil(L / 65535) + 4 and a file of 57 + N bytes, worked out by hand.
TEST(PngWriter, SizesAndBlocks)
{
    struct Case {
        u32 w;
        s32 h;
        int channels;
        u64 raw;
        std::vector<u32> blocks;
        u32 n;
    };
    std::vector<u32> fourteen_full(14, 65535);
    fourteen_full.push_back(4590);
    // For 640 x 480 RGB, L = 480 x (1 + 1920) = 922080, which is 14 x 65535 + 4590: 15 blocks, and
    // N = 2 + 922080 + 75 + 4 = 922161.
    const Case cases[] = {
        {1, 1, 3, 4, {4}, 15},
        {640, 480, 3, 922080, fourteen_full, 922161},
        {320, 240, 4, 307440, {65535, 65535, 65535, 65535, 45300}, 307471},
        {1456, 15, 3, 65535, {65535}, 65546},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bytes px = pattern(size_t{c.w} * static_cast<size_t>(c.h) * static_cast<size_t>(c.channels), c.w);
        const Bytes f = write_png(px, c.w, c.h, c.channels);
        const Layout l = check_container(f, c.w, static_cast<u32>(c.h), c.channels);
        EXPECT_EQ(l.idat_length, c.n);
        EXPECT_EQ(f.size(), 57u + c.n);
        std::vector<u32> blocks;
        EXPECT_EQ(unstore(f, l, &blocks).size(), c.raw);
        EXPECT_EQ(blocks, c.blocks);
    }
    // The 1 x 1 file is 72 bytes; L of exactly 65,535 gives one final block FF FF / 00 00.
    EXPECT_EQ(write_png(pattern(3, 1), 1, 1, 3).size(), 72u);
    const Bytes one_block = write_png(pattern(1456 * 15 * 3, 2), 1456, 15, 3);
    const u8 head[5] = {1, 0xFF, 0xFF, 0x00, 0x00};
    // Offset 43 is the first block head, just after the two zlib header bytes at 41.
    EXPECT_EQ(std::memcmp(&one_block[43], head, 5), 0);
}

// 2048 x 1024 RGBA of 0xFF: the Adler sums overflow 32 bits unless reduced every 5,552 bytes.
TEST(PngWriter, SumsMatchZlibOnALargeWhiteImage)
{
    const Bytes px(2048u * 1024u * 4u, 0xFF);
    const Bytes f = write_png(px, 2048, 1024, 4);
    const Layout l = check_container(f, 2048, 1024, 4);
    std::vector<u32> blocks;
    EXPECT_EQ(unstore(f, l, &blocks).size(), 1024u * (1 + 2048u * 4u));
}

TEST(PngWriter, StbDecodesTheExactPixels)
{
    struct Case {
        u32 w;
        s32 h;
        int channels;
    };
    // Single rows, single columns and odd widths. At 333 x 211 RGB a raw row is 1000 bytes, so the
    // 65535-byte blocks split in the middle of rows.
    const Case cases[] = {{1, 1, 3}, {7, 5, 3}, {7, 5, 4}, {301, 1, 3}, {1, 173, 4}, {333, 211, 3}, {129, 257, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.channels));
        const Bytes px = pattern(size_t{c.w} * static_cast<size_t>(c.h) * static_cast<size_t>(c.channels), c.w * 31u);
        const Bytes f = write_png(px, c.w, c.h, c.channels);
        int w = 0, h = 0, n = 0;
        // Asking for 0 channels keeps the file's own count, so the decoded bytes compare directly
        // with the input.
        u8 *decoded = stbi_load_from_memory(f.data(), static_cast<int>(f.size()), &w, &h, &n, 0);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, static_cast<int>(c.w));
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(n, c.channels);
        EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
        stbi_image_free(decoded);
    }
}

TEST(PngWriter, WritesFromTheCurrentPositionAndLeavesTheFileOpen)
{
    const Bytes px = pattern(5 * 4 * 3, 3);
    const Bytes alone = write_png(px, 5, 4, 3);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("prefix", f);
    EXPECT_EQ(png_write_channels(f, px.data(), 5, 4, 3), 1);
    // Still open: the caller's stream takes more writes and reads back.
    EXPECT_EQ(std::fputs("!", f), 1);
    // A stream open for update needs a reposition or flush between writing and reading.
    std::rewind(f);
    Bytes all(6 + alone.size() + 1);
    ASSERT_EQ(std::fread(all.data(), 1, all.size(), f), all.size());
    std::fclose(f);
    EXPECT_EQ(std::memcmp(all.data(), "prefix", 6), 0);
    EXPECT_EQ(std::memcmp(&all[6], alone.data(), alone.size()), 0);
    EXPECT_EQ(all.back(), '!');
}

// Small and large images alike: the error only shows once the buffer is flushed.
TEST(PngWriter, FullDiskIsAFailure)
{
    // Writes to Linux's /dev/full fail for lack of space. The 72-byte file of the 1 x 1 image can
    // sit whole in the stdio buffer, so the writer must flush before it reports its result.
    for (u32 side : {1u, 300u}) {
        FILE *f = std::fopen("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        const Bytes px(size_t{side} * side * 3, 0x40);
        EXPECT_EQ(png_write_channels(f, px.data(), side, static_cast<s32>(side), 3), 0) << side;
        std::fclose(f);
    }
}

// Refused before a byte is written.
TEST(PngWriter, RefusesWhatCannotBeAPng)
{
    const Bytes px(64, 1);
    struct Case {
        const u8 *pixels;
        u32 w;
        s32 h;
        int channels;
    };
    // px holds just 64 bytes, so the oversized cases must be refused from their dimensions alone.
    // The last needs 1000000 x (1 + 3000) = 3001000000 raw bytes.
    const Case cases[] = {
        {px.data(), 0, 1, 3},         {px.data(), 1, 0, 3},          {px.data(), 1, -1, 3},
        {px.data(), 1, 1, 2},         {px.data(), 1, 1, 5},          {nullptr, 1, 1, 3},
        // One raw row of 1 + 4 x 0x20000000 bytes: over the chunk-length limit.
        {px.data(), 0x20000000u, 1, 4},
        // Width x channels overflowing 32 bits.
        {px.data(), 0xFFFFFFFFu, 1, 4},
        // Many rows: the raw size passes 2^31 - 1 only through the height.
        {px.data(), 1000, 1000000, 3},
    };
    for (const Case &c : cases) {
        char *data = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&data, &size);
        EXPECT_EQ(png_write_channels(f, c.pixels, c.w, c.h, c.channels), 0) << c.w << "x" << c.h;
        std::fclose(f);
        EXPECT_EQ(size, 0u);
        std::free(data);
    }
    EXPECT_EQ(png_write_channels(nullptr, px.data(), 1, 1, 3), 0);
}

} // namespace
