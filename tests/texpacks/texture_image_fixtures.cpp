/*
 * Builds image files as byte strings in memory, some well-formed and some deliberately broken, for
 * tests that decode or validate them. PNG files are assembled by hand: pixel rows pass through
 * zlib one at a time, and the resulting stream is wrapped in chunks whose length and CRC are
 * computed from whatever bytes they receive. A cut or oversized stream therefore still sits in
 * correct chunks, and only the decompression step can notice it. JPEG and WebP files come from
 * their libraries' encoders. The functions share no state, and most encoder failures abort the
 * process, so a test does not go on with half a fixture.
 */
#include "texture_image_fixtures.h"

#include <cstdlib>
#include <functional>

#include <stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace texpacks_test {

namespace {

// PNG stores integers most significant byte first: 258 becomes 00 00 01 02.
void append_be32(std::string &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The length field counts the data alone, while the CRC covers the type and the data, so both are
// joined before crc32 runs. type must point to at least four characters, because exactly four are
// read.
void append_chunk(std::string &out, const char *type, const std::string &data)
{
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    append_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(typed.data()),
                                                      static_cast<uInt>(typed.size()))));
}

std::string ihdr(int w, int h)
{
    std::string data;
    append_be32(data, static_cast<std::uint32_t>(w));
    append_be32(data, static_cast<std::uint32_t>(h));
    // The explicit length 5 is needed because the literal contains zero bytes; without it the
    // string would end after the second byte and the header would be shorter than PNG's 13 bytes.
    data += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    return data;
}

// The zlib stream of h rows, each a filter byte 0 and the row's bytes as row(y) writes them.
std::string deflate_rows(int w, int h, const std::function<void(int, std::uint8_t *)> &row)
{
    // Zeroing the struct leaves zlib's allocator hooks null, which selects its default allocator.
    // Level 1 is the fastest that still compresses.
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) std::abort();
    // One buffer serves every row. Byte 0 stays the zero filter byte because row only gets the
    // address after it, and row must fill all w * 4 bytes or the previous row's bytes remain.
    std::string line(static_cast<size_t>(w) * 4 + 1, '\0');
    std::string out;
    char chunk[1 << 16];
    // Runs h + 1 times: h rows, then one pass without input that makes deflate finish the stream.
    for (int y = 0; y <= h; ++y) {
        const bool last = y == h;
        if (!last) row(y, reinterpret_cast<std::uint8_t *>(line.data() + 1));
        z.next_in = last ? nullptr : reinterpret_cast<Bytef *>(line.data());
        z.avail_in = last ? 0 : static_cast<uInt>(line.size());
        int status = Z_OK;
        // A full output buffer may mean more is pending, so deflate is called again until it
        // leaves room. The last pass also has to reach Z_STREAM_END, otherwise the end of the
        // stream would be missing.
        do {
            z.next_out = reinterpret_cast<Bytef *>(chunk);
            z.avail_out = sizeof chunk;
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

// Takes the stream as it is, without checking that it inflates to w x h pixels; the broken
// fixtures rely on this.
std::string png_from_stream(int w, int h, const std::string &stream)
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    append_chunk(out, "IHDR", ihdr(w, h));
    append_chunk(out, "IDAT", stream);
    append_chunk(out, "IEND", "");
    return out;
}

// Bits in deflate's order: numbers least significant bit first, Huffman codes most significant
// first.
class BitWriter {
public:
    void number(std::uint32_t value, int bits)
    {
        // Writing 29 in 5 bits (binary 11101) gives 1, 0, 1, 1, 1.
        for (int i = 0; i < bits; ++i) bit(value >> i & 1);
    }
    void code(std::uint32_t code, int bits)
    {
        // Writing code 2 in 2 bits gives 1, then 0.
        for (int i = bits - 1; i >= 0; --i) bit(code >> i & 1);
    }
    // Fills the last partial byte with zero bits. The text is moved out and the bit state is not
    // reset, so the writer is finished after this call.
    std::string take()
    {
        if (used_) out_.push_back(static_cast<char>(pending_));
        return std::move(out_);
    }

private:
    // Fills each byte from its lowest bit upwards. b must be 0 or 1, or it would spill into bits
    // that belong to later calls.
    void bit(std::uint32_t b)
    {
        pending_ |= b << used_;
        if (++used_ == 8) {
            out_.push_back(static_cast<char>(pending_));
            pending_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    std::uint32_t pending_ = 0;
    // Count of bits waiting in pending_, from 0 to 7 between calls.
    int used_ = 0;
};

// One dynamic block that writes a zero byte and then repeats it 258 bytes at a time for as long as
// needed, each repeat two bits: the densest stream deflate has. Its codes: length 258 (symbol 285)
// "0", literal 0 "10", end of block "11", distance 1 "0". Unfinished, the stream stops after its
// last repeat (no end of block, no checksum).
std::string zlib_stream_of_zeros(std::uint64_t bytes, bool finished)
{
    BitWriter bits;
    bits.number(1, 1);   // the last block
    bits.number(2, 2);   // dynamic codes
    bits.number(29, 5);  // 286 literal and length codes
    bits.number(0, 5);   // 1 distance code
    bits.number(14, 4);  // 18 code-length codes, in the format's order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    // Only the third, sixteenth and eighteenth entries are set, which are the symbols 18, 2 and 1
    // in the order above. The nineteenth symbol, 15, is left out and so counts as unused.
    for (const int length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) bits.number(length, 3);
    // Code lengths through those codes: 18 "0" (a run of zeros, 7 more bits), 1 "10", 2 "11".
    bits.code(3, 2);                             // literal 0: length 2
    bits.code(0, 1), bits.number(138 - 11, 7);   // 138 zeros
    bits.code(0, 1), bits.number(117 - 11, 7);   // 117 zeros: literals 1 to 255
    bits.code(3, 2);                             // end of block: length 2
    bits.code(0, 1), bits.number(28 - 11, 7);    // lengths 257 to 284 unused
    bits.code(2, 2);                             // length 258: length 1
    bits.code(2, 2);                             // distance 1: length 1
    bits.code(2, 2);                             // the first zero
    // The first zero is already written, so 259 bytes take one repeat and 260 take two, which
    // gives 517. For 1 MiB that is 4,065 repeats, or 8,130 bits, about 1 KiB.
    for (std::uint64_t made = 1; made < bytes; made += 258) bits.code(0, 2);
    // 105 bits precede the repeats and each repeat adds two, so the total is odd and so is the
    // number of zero bits that take() pads with. Read as codes, the padding ends in a length
    // without its distance, which leaves the stream inside a repeat.
    if (!finished) return std::string("\x78\x01", 2) + bits.take();
    bits.code(3, 2);
    return std::string("\x78\x01", 2) + bits.take() + std::string(4, '\0'); // no checksum is looked at
}

// rgba must hold at least w * h * 4 bytes, since the copy does not check. At width 33 a row is 132
// bytes and row 2 starts at byte 264.
std::string copy_rows(int w, int h, const Pixels &rgba)
{
    const size_t stride = static_cast<size_t>(w) * 4;
    return deflate_rows(w, h, [&](int y, std::uint8_t *line) {
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<size_t>(y)), stride, line);
    });
}

// The encoder may deliver a file in several pieces, so each call appends to the string that
// context points to.
void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// The import allocates the pixel memory, so the caller has to release the returned picture with
// WebPPictureFree.
WebPPicture picture_of(int w, int h, const Pixels &rgba)
{
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) std::abort();
    // Has to follow WebPPictureInit, which resets the fields. ARGB storage avoids the lossy
    // conversion to YUV before a lossless encode.
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    if (!WebPPictureImportRGBA(&picture, rgba.data(), w * 4)) std::abort();
    return picture;
}

} // namespace

Pixels pattern(int w, int h, unsigned seed)
{
    Pixels pixels(static_cast<size_t>(w) * h * 4);
    // From one byte to the next the sum grows by 37, or by 38 when i reaches a multiple of 7, so
    // neighbours differ even after the cut to 8 bits.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + i / 7);
    for (size_t i = 3; i < pixels.size(); i += 4)
        if (pixels[i] == 0) pixels[i] = 1;
    return pixels;
}

std::string png(int w, int h, const Pixels &rgba) { return png_from_stream(w, h, copy_rows(w, h, rgba)); }

std::string solid_png(int w, int h)
{
    return png_from_stream(w, h, deflate_rows(w, h, [w](int, std::uint8_t *line) {
                               // Every pixel is 40 41 42 43 in hex, so the colour is partly
                               // transparent.
                               for (int x = 0; x < w * 4; ++x) line[x] = static_cast<std::uint8_t>(0x40 + x % 4);
                           }));
}

std::string png_header_only(int w, int h)
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    append_chunk(out, "IHDR", ihdr(w, h));
    append_chunk(out, "IEND", "");
    return out;
}

std::string png_of_image_data(int w, int h, int depth, int colour_type, bool interlaced, const std::string &data)
{
    std::string header;
    append_be32(header, static_cast<std::uint32_t>(w));
    append_be32(header, static_cast<std::uint32_t>(h));
    header += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, static_cast<char>(interlaced ? 1 : 0)};
    // compressBound gives the worst case, so the buffer is large enough for any data. compress
    // then replaces size with the real length, and the resize below drops the unused tail.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string stream(size, '\0');
    if (compress(reinterpret_cast<Bytef *>(stream.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        std::abort();
    stream.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    append_chunk(out, "IHDR", header);
    append_chunk(out, "IDAT", stream);
    append_chunk(out, "IEND", "");
    return out;
}

// w and h go into the header only; the length of the stream depends on bytes alone.
std::string png_inflating_to(int w, int h, std::uint64_t bytes, bool finished)
{
    return png_from_stream(w, h, zlib_stream_of_zeros(bytes, finished));
}

std::string png_with_short_data(int w, int h, const Pixels &rgba)
{
    const std::string stream = copy_rows(w, h, rgba);
    return png_from_stream(w, h, stream.substr(0, stream.size() / 2));
}

// JPEG has no alpha and is lossy, so decoding does not give rgba back exactly.
std::string jpeg(int w, int h, const Pixels &rgba)
{
    std::string out;
    if (!stbi_write_jpg_to_func(append_to_string, &out, w, h, 4, rgba.data(), 95)) std::abort();
    return out;
}

std::string lossless_webp(int w, int h, const Pixels &rgba)
{
    std::uint8_t *encoded = nullptr;
    // libwebp allocates the output and returns 0 on failure. The bytes are copied before WebPFree
    // releases them.
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &encoded);
    if (size == 0) std::abort();
    std::string out(reinterpret_cast<const char *>(encoded), size);
    WebPFree(encoded);
    return out;
}

std::string animated_webp(int w, int h, const Pixels &first, const Pixels &second)
{
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) std::abort();
    config.lossless = 1;
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(w, h, &options);
    if (!encoder) std::abort();
    int timestamp = 0;
    // The frames start at 0 and 100 ms. The loop leaves timestamp at 200, which the closing call
    // with a null frame passes as the end of the second frame; that call has to come before the
    // assembly.
    for (const Pixels *frame : {&first, &second}) {
        WebPPicture picture = picture_of(w, h, *frame);
        if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) std::abort();
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(encoder, &data))
        std::abort();
    // Copies the file out first, because WebPDataClear frees the assembled bytes.
    std::string out(reinterpret_cast<const char *>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

} // namespace texpacks_test
