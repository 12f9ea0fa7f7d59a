#include "texpacks/texture_image_decode.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <stb_image.h>
#include <webp/decode.h>
#include <zlib.h>

const char kTextureImageEmpty[] = "texture image is empty";
const char kTextureImageOverBudget[] = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
const char kTextureImageMalformedPayload[] = "malformed PNG/JPEG texture image payload";
const char kTextureImageInflatesPastItsSize[] = "PNG image data inflates past its declared size";
const char kTextureImageSizeChanged[] = "texture dimensions changed during decode";
const char kTextureImageAllocationFailed[] = "texture image allocation failed";

namespace {

const char *const kEmpty = kTextureImageEmpty;
const char kTooLarge[] = "texture image exceeds 64 MiB encoded limit";
const char kUnknownFormat[] = "texture image must be PNG, JPEG, or WebP";
const char kMalformedPngHeader[] = "malformed PNG texture image header";
const char kMalformedJpegHeader[] = "malformed JPEG texture image header";
const char kMalformedWebpHeader[] = "malformed WebP texture image header";
const char kAnimatedWebp[] = "animated WebP texture images are unsupported";
const char kNotPngOrJpeg[] = "texture image must be PNG or JPEG";
const char kSideLimit[] = "texture image dimensions exceed 8192 pixels per side";
const char *const kOverBudget = kTextureImageOverBudget;
const char *const kMalformedStbPayload = kTextureImageMalformedPayload;
const char kMalformedWebpPayload[] = "malformed WebP texture image payload";
const char *const kSizeChanged = kTextureImageSizeChanged;
const char *const kAllocationFailed = kTextureImageAllocationFailed;

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kPngMinBytes = sizeof kPngSignature;
constexpr std::size_t kJpegMinBytes = 2;
constexpr std::size_t kWebpMinBytes = 12;

bool is_png(const unsigned char *bytes, std::size_t size)
{
    return size >= kPngMinBytes && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

bool is_jpeg(const unsigned char *bytes, std::size_t size)
{
    return size >= kJpegMinBytes && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

bool is_webp(const unsigned char *bytes, std::size_t size)
{
    return size >= kWebpMinBytes && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

std::uint32_t read_be32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// What a PNG's chunks declare that bounds its image data.
struct PngDeclared {
    bool header = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bits_per_pixel = 0;
    bool interlaced = false;
    // A "CgBI" chunk anywhere before the end makes the library read the data as a raw deflate
    // stream, without the zlib header.
    bool raw_deflate = false;
};

bool same_type(const unsigned char *chunk, const char *type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// Calls visit(chunk start, data length) for every chunk up to the end chunk; false unless every
// chunk (length, type, data, CRC) lies inside the bytes and an end chunk is reached. The library
// sizes its buffer by the length a data chunk claims before it reads the chunk, so a small file
// claiming a gigabyte would have it allocate one.
template <typename Visit>
bool walk_png_chunks(const unsigned char *bytes, std::size_t size, Visit visit)
{
    constexpr std::size_t kChunkFrame = 12;
    std::size_t at = sizeof kPngSignature;
    while (size - at >= kChunkFrame) {
        const std::uint32_t length = read_be32(bytes + at);
        if (length > size - at - kChunkFrame) return false;
        if (same_type(bytes + at, "IEND")) return true;
        visit(bytes + at, length);
        at += kChunkFrame + length;
    }
    return false;
}

unsigned png_channels(unsigned colour_type)
{
    switch (colour_type) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette indices
    case 4: return 2; // grey and alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

void read_png_header_chunk(const unsigned char *chunk, PngDeclared &declared)
{
    const unsigned char *data = chunk + 8;
    declared.header = true;
    declared.width = read_be32(data);
    declared.height = read_be32(data + 4);
    declared.bits_per_pixel = png_channels(data[9]) * data[8];
    declared.interlaced = data[12] != 0;
}

// The first header chunk, as the library takes it (it refuses a second one).
bool read_png_declared(const unsigned char *bytes, std::size_t size, PngDeclared &declared)
{
    constexpr std::uint32_t kHeaderChunkBytes = 13;
    return walk_png_chunks(bytes, size, [&declared](const unsigned char *chunk, std::uint32_t length) {
        if (same_type(chunk, "CgBI")) declared.raw_deflate = true;
        if (same_type(chunk, "IHDR") && length == kHeaderChunkBytes && !declared.header)
            read_png_header_chunk(chunk, declared);
    });
}

// Bytes of w x h pixels once inflated: each row a filter byte and its pixels' bits rounded up.
std::uint64_t png_rows_bytes(std::uint64_t w, std::uint64_t h, unsigned bits_per_pixel)
{
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bits_per_pixel + 7) / 8);
}

// All that the declared image's data inflates to: one run of rows, or the seven reduced images of
// an interlaced image.
std::uint64_t png_inflated_bytes(const PngDeclared &declared)
{
    if (!declared.interlaced) return png_rows_bytes(declared.width, declared.height, declared.bits_per_pixel);
    struct Pass {
        unsigned x0, dx, y0, dy;
    };
    static constexpr Pass kPasses[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                       {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const Pass &pass : kPasses) {
        const std::uint64_t w = declared.width > pass.x0 ? (declared.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint64_t h = declared.height > pass.y0 ? (declared.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        total += png_rows_bytes(w, h, declared.bits_per_pixel);
    }
    return total;
}

// The chunks lie inside the file and the header chunk is there, with a size the library takes.
const char *png_structure_problem(const unsigned char *bytes, std::size_t size, PngDeclared &declared)
{
    // The library refuses sides above 2^24 itself; below that the sizes here cannot overflow.
    constexpr std::uint32_t kLibraryMaxSide = 1u << 24;
    if (!read_png_declared(bytes, size, declared) || !declared.header || declared.bits_per_pixel == 0 ||
        declared.width > kLibraryMaxSide || declared.height > kLibraryMaxSide)
        return kMalformedStbPayload;
    return nullptr;
}

// A PNG laid out again for the image library: its chunks up to the image data, then all of the
// image data, inflated here, in one chunk as stored (uncompressed) deflate blocks behind a zlib
// header. The library's inflater grows its buffer for as long as a stream goes on, so a megabyte
// of data could have it fill a gigabyte; here the data is inflated straight into room for exactly
// what the declared size needs and refused when it would go on past that, and the library then
// only copies it. Neither the library nor this looks at the stream's checksum or a chunk's CRC.
class StoredPng {
public:
    const char *build(const unsigned char *bytes, std::size_t size, const PngDeclared &declared)
    {
        allowed_ = png_inflated_bytes(declared);
        blocks_ = std::max<std::uint64_t>(1, (allowed_ + kBlockBytes - 1) / kBlockBytes);
        const std::uint64_t stream = 2 + blocks_ * 5 + allowed_ + 4;
        size_ = sizeof kPngSignature + leading_chunk_bytes(bytes, size, nullptr) + 12 + stream + 12;
        // The library reads the bytes through an int.
        if (size_ > std::uint64_t(INT32_MAX)) return kOverBudget;
        try {
            bytes_.reset(new unsigned char[size_]);
        } catch (const std::bad_alloc &) {
            return kAllocationFailed;
        }
        unsigned char *at = std::copy_n(kPngSignature, sizeof kPngSignature, bytes_.get());
        at += leading_chunk_bytes(bytes, size, at);
        at = put_chunk_frame(at, std::uint32_t(stream), "IDAT");
        *at++ = 0x78; // deflate with a 32 KiB window, no preset dictionary
        *at++ = 0x01;
        data_ = at;
        if (const char *failure = inflate_into_blocks(bytes, size, declared)) return failure;
        at += blocks_ * 5 + allowed_;
        at = std::fill_n(at, 4 + 4, 0); // the stream's checksum and the chunk's CRC
        put_chunk_frame(at, 0, "IEND");
        std::fill_n(at + 8, 4, 0);
        return nullptr;
    }

    const unsigned char *data() const { return bytes_.get(); }
    std::size_t size() const { return static_cast<std::size_t>(size_); }

private:
    static constexpr std::uint64_t kBlockBytes = 65535;

    static unsigned char *put_chunk_frame(unsigned char *at, std::uint32_t length, const char *type)
    {
        for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<unsigned char>(length >> shift);
        return std::copy_n(type, 4, at);
    }

    // The chunks before the first image data chunk, copied to out when it is given; their bytes.
    // A "CgBI" chunk is left out: it only marks the data as a raw deflate stream, which the
    // stored data is not.
    static std::uint64_t leading_chunk_bytes(const unsigned char *bytes, std::size_t size, unsigned char *out)
    {
        std::uint64_t head = 0;
        bool data_seen = false;
        walk_png_chunks(bytes, size, [&](const unsigned char *chunk, std::uint32_t length) {
            data_seen = data_seen || same_type(chunk, "IDAT");
            if (data_seen || same_type(chunk, "CgBI")) return;
            if (out) std::copy_n(chunk, 12 + std::size_t(length), out + head);
            head += 12 + std::uint64_t(length);
        });
        return head;
    }

    // Where the block holding inflated byte n keeps it; each block begins with its header.
    unsigned char *place(std::uint64_t n) const { return data_ + n / kBlockBytes * (kBlockBytes + 5) + 5 + n % kBlockBytes; }

    void put_block_headers() const
    {
        for (std::uint64_t block = 0; block < blocks_; ++block) {
            const std::uint64_t length = std::min(kBlockBytes, allowed_ - block * kBlockBytes);
            unsigned char *header = data_ + block * (kBlockBytes + 5);
            header[0] = block + 1 == blocks_ ? 1 : 0; // the last block, stored
            header[1] = static_cast<unsigned char>(length);
            header[2] = static_cast<unsigned char>(length >> 8);
            header[3] = static_cast<unsigned char>(~length);
            header[4] = static_cast<unsigned char>(~length >> 8);
        }
    }

    // Room for the next inflated bytes: the rest of the current block, or, once everything the
    // declared size needs is there, one byte to see whether the stream would go on.
    void give_room(z_stream &stream, unsigned char &beyond) const
    {
        if (inflated_ >= allowed_) {
            stream.next_out = &beyond;
            stream.avail_out = 1;
            return;
        }
        stream.next_out = place(inflated_);
        stream.avail_out = static_cast<uInt>(std::min(kBlockBytes - inflated_ % kBlockBytes, allowed_ - inflated_));
    }

    const char *inflate_into_blocks(const unsigned char *bytes, std::size_t size, const PngDeclared &declared)
    {
        put_block_headers();
        z_stream stream{};
        if (inflateInit2(&stream, declared.raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return kAllocationFailed;
        inflateValidate(&stream, 0);
        int status = Z_OK;
        bool past = false;
        walk_png_chunks(bytes, size, [&](const unsigned char *chunk, std::uint32_t length) {
            if (!same_type(chunk, "IDAT")) return;
            stream.next_in = const_cast<unsigned char *>(chunk + 8);
            stream.avail_in = length;
            while (status == Z_OK && stream.avail_in > 0 && !past) {
                unsigned char beyond = 0;
                give_room(stream, beyond);
                const uInt room = stream.avail_out;
                status = inflate(&stream, Z_NO_FLUSH);
                past = inflated_ >= allowed_ && stream.avail_out < room;
                inflated_ += room - stream.avail_out;
                if (status == Z_BUF_ERROR) status = Z_OK; // wants the next chunk
            }
        });
        // With all of its input taken, the stream may still hold output it had no room for.
        if (status == Z_OK && !past && inflated_ == allowed_) {
            unsigned char beyond = 0;
            stream.next_out = &beyond;
            stream.avail_out = 1;
            inflate(&stream, Z_NO_FLUSH);
            past = stream.avail_out == 0;
        }
        inflateEnd(&stream);
        if (past) return kTextureImageInflatesPastItsSize;
        if (status == Z_MEM_ERROR) return kAllocationFailed;
        if (status != Z_OK && status != Z_STREAM_END) return kMalformedStbPayload;
        return inflated_ == allowed_ ? nullptr : kMalformedStbPayload; // too few pixels
    }

    std::unique_ptr<unsigned char[]> bytes_;
    std::uint64_t size_ = 0;
    std::uint64_t allowed_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t inflated_ = 0;
    unsigned char *data_ = nullptr;
};

// The image library's header reader refuses a PNG of more than 2^30 raw bytes as malformed; one
// that large is far over the side limit, which says better what is wrong with it.
bool png_declares_oversized(const unsigned char *bytes, std::size_t size)
{
    constexpr std::size_t kFirstChunkData = sizeof kPngSignature + 8;
    if (size < kFirstChunkData + 8 || !same_type(bytes + sizeof kPngSignature, "IHDR")) return false;
    const std::uint32_t w = read_be32(bytes + kFirstChunkData);
    const std::uint32_t h = read_be32(bytes + kFirstChunkData + 4);
    return w > std::uint32_t(kTextureImageMaxSide) || h > std::uint32_t(kTextureImageMaxSide);
}

// Only bytes that begin with the PNG or JPEG signature reach the image library, whose other
// decoders would take them otherwise; the size fits its int, being within the encoded limit.
bool read_stb_header(const unsigned char *bytes, std::size_t size, TextureImageProbe &probe)
{
    int w = 0;
    int h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels)) return false;
    probe.width = w;
    probe.height = h;
    return true;
}

// A walk over a JPEG's marker segments, made before the image library reads them: the library
// trusts two things in them that a file can get wrong. It stores the codes of one Huffman table in
// room for 256 without checking the table's counts, and it decodes a scan with whatever table slot
// the scan names, defined or not (an undefined slot is uninitialised memory, on which its decoder
// asserts).
struct JpegWalk {
    const unsigned char *bytes;
    std::size_t size;
    std::size_t at = 2; // past the start-of-image marker
    bool progressive = false;
    bool defined[2][4] = {}; // [DC or AC][slot]

    unsigned byte(std::size_t offset) const { return offset < size ? bytes[offset] : 0; }
    std::size_t length_at(std::size_t offset) const { return byte(offset) << 8 | byte(offset + 1); }
};

// One Huffman table segment, read as the library reads it: table after table while its length
// lasts, each a class-and-slot byte, sixteen code counts and the codes. False for a table of more
// than 256 codes.
bool read_jpeg_huffman_segment(JpegWalk &walk)
{
    long length = long(walk.length_at(walk.at)) - 2;
    walk.at += 2;
    while (length > 0 && walk.at < walk.size) {
        const unsigned table = walk.byte(walk.at++);
        long codes = 0;
        for (int i = 0; i < 16; ++i) codes += walk.byte(walk.at++);
        if (codes > 256) return false;
        if (table >> 4 <= 1 && (table & 15) <= 3) walk.defined[table >> 4][table & 15] = true;
        walk.at += static_cast<std::size_t>(codes);
        length -= 17 + codes;
    }
    return true;
}

// Every table slot the scan header at walk.at decodes with has been defined. A baseline scan uses
// both of each component's tables; a progressive scan uses the DC table for a first DC pass, the AC
// table for an AC pass, none for a DC refinement. Slots above 3 the library refuses itself.
bool jpeg_scan_tables_defined(const JpegWalk &walk)
{
    const unsigned components = walk.byte(walk.at + 2);
    const std::size_t tail = walk.at + 3 + 2 * std::size_t(components);
    const bool dc_pass = walk.byte(tail) == 0;
    const bool dc_refinement = dc_pass && (walk.byte(tail + 2) >> 4) != 0;
    const bool uses_dc = !walk.progressive || (dc_pass && !dc_refinement);
    const bool uses_ac = !walk.progressive || !dc_pass;
    for (unsigned i = 0; i < components; ++i) {
        const unsigned tables = walk.byte(walk.at + 4 + 2 * i);
        const unsigned dc = tables >> 4;
        const unsigned ac = tables & 15;
        if (uses_dc && dc <= 3 && !walk.defined[0][dc]) return false;
        if (uses_ac && ac <= 3 && !walk.defined[1][ac]) return false;
    }
    return true;
}

// Walks the segments before the frame header, or the whole file, and answers whether the library
// may be handed them. Segments are skipped by their lengths; between them, and in compressed scan
// data, every 0xFF followed by a marker code is taken as a marker, which finds at least every
// segment the library reads.
bool jpeg_segments_safe(const unsigned char *bytes, std::size_t size, bool whole_file)
{
    constexpr unsigned kDefineHuffmanTables = 0xC4;
    constexpr unsigned kProgressiveFrame = 0xC2;
    constexpr unsigned kEndOfImage = 0xD9;
    constexpr unsigned kStartOfScan = 0xDA;
    JpegWalk walk{bytes, size};
    while (walk.at < size) {
        if (bytes[walk.at] != 0xFF) {
            ++walk.at;
            continue;
        }
        while (walk.at < size && bytes[walk.at] == 0xFF) ++walk.at;
        if (walk.at >= size) break;
        const unsigned marker = bytes[walk.at++];
        const bool stands_alone = marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
        if (stands_alone) continue;
        const bool frame = marker >= 0xC0 && marker <= 0xC2;
        if (marker == kEndOfImage || (frame && !whole_file)) break;
        if (marker == kDefineHuffmanTables) {
            if (!read_jpeg_huffman_segment(walk)) return false;
            continue;
        }
        if (frame) walk.progressive = marker == kProgressiveFrame;
        if (marker == kStartOfScan && !jpeg_scan_tables_defined(walk)) return false;
        const std::size_t length = walk.length_at(walk.at);
        if (length < 2) break; // the library refuses such a segment and reads no further
        walk.at += length;
    }
    return true;
}

const char *read_webp_header(const unsigned char *bytes, std::size_t size, TextureImageProbe &probe)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) return kMalformedWebpHeader;
    if (features.has_animation) return kAnimatedWebp;
    probe.width = features.width;
    probe.height = features.height;
    return nullptr;
}

const char *read_header(const unsigned char *bytes, std::size_t size, TextureImageProbe &probe)
{
    if (is_png(bytes, size)) {
        probe.format = TEXTURE_IMAGE_PNG;
        if (read_stb_header(bytes, size, probe)) return nullptr;
        return png_declares_oversized(bytes, size) ? kSideLimit : kMalformedPngHeader;
    }
    if (is_jpeg(bytes, size)) {
        probe.format = TEXTURE_IMAGE_JPEG;
        const bool sound = jpeg_segments_safe(bytes, size, false) && read_stb_header(bytes, size, probe);
        return sound ? nullptr : kMalformedJpegHeader;
    }
    if (is_webp(bytes, size)) {
        probe.format = TEXTURE_IMAGE_WEBP;
        return read_webp_header(bytes, size, probe);
    }
    return kUnknownFormat;
}

std::uint64_t decoded_bytes(const TextureImageProbe &probe)
{
    return std::uint64_t(std::uint32_t(probe.width)) * std::uint32_t(probe.height) * 4;
}

// The checks both entry points share; null on success, else the reason, with probe left partly
// filled (the callers clear it).
const char *probe_impl(const void *data, std::size_t size, std::uint64_t max_decoded_bytes, TextureImageProbe &probe)
{
    if (!data || size == 0) return kEmpty;
    if (size > kTextureImageMaxEncodedBytes) return kTooLarge;
    if (const char *failure = read_header(static_cast<const unsigned char *>(data), size, probe)) return failure;
    if (probe.width < 1 || probe.height < 1 || probe.width > kTextureImageMaxSide || probe.height > kTextureImageMaxSide)
        return kSideLimit;
    if (decoded_bytes(probe) > std::min(max_decoded_bytes, kTextureImageMaxDecodedBytes)) return kOverBudget;
    return nullptr;
}

// The library keeps its last failure per thread and sets it only when it fails: a call that cannot
// succeed replaces whatever an earlier decode on this thread left there.
void reset_stb_failure()
{
    const unsigned char nothing = 0;
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_info_from_memory(&nothing, 1, &w, &h, &channels);
}

// The library names exhausted memory "outofmem", except where it cannot allocate the buffer for the
// decompressed image data: it then fails without a reason, as it does for some broken streams, and
// only the allocator's ENOMEM tells the two apart.
bool stb_ran_out_of_memory()
{
    const char *reason = stbi_failure_reason();
    return errno == ENOMEM || (reason && std::strcmp(reason, "outofmem") == 0);
}

// Decoding takes and gives back a few megabytes an image (the file, the image data, the pixels),
// often on threads of their own (the packs' workers and preload pools, the movie decoders), each
// with its own arena of the C library. Left to its dynamic thresholds, the library gives an arena's
// freed top back to the kernel at once, and maps a block of just the size it last gave back afresh,
// so every image faulted its pages in anew: 4 preload threads took 22,000 faults a pack where the
// main thread took none. The thresholds are set, once, to the highest values the dynamic rule
// reaches on its own (blocks of 32 MiB or more mapped apart, 64 MiB of free top kept), so that
// every thread keeps what it frees as a long-lived heap does.
void keep_freed_decoder_memory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}

const char *stb_load(const unsigned char *bytes, std::size_t size, unsigned char **rgba, int &width, int &height)
{
    // Another part of the program may have asked the library to flip images; rows here run top to
    // bottom whatever it asked.
    stbi_set_flip_vertically_on_load_thread(0);
    reset_stb_failure();
    errno = 0;
    int channels = 0;
    *rgba = stbi_load_from_memory(bytes, static_cast<int>(size), &width, &height, &channels, 4);
    if (*rgba) return nullptr;
    return stb_ran_out_of_memory() ? kAllocationFailed : kMalformedStbPayload;
}

template <typename Decoded>
const char *decode_with_stb(const unsigned char *bytes, std::size_t size, const TextureImageProbe &probe, Decoded &out)
{
    unsigned char *rgba = nullptr;
    int w = 0;
    int h = 0;
    if (const char *failure = texture_image_stb_load(bytes, size, &rgba, w, h)) return failure;
    const char *failure = nullptr;
    if (w != probe.width || h != probe.height) {
        failure = kSizeChanged;
    } else {
        try {
            out.pixels.assign(rgba, rgba + decoded_bytes(probe));
        } catch (const std::bad_alloc &) {
            failure = kAllocationFailed;
        }
    }
    stbi_image_free(rgba);
    return failure;
}

// Room for the decoder to write every pixel into.
void make_room(std::vector<std::uint8_t> &pixels, std::size_t size) { pixels.resize(size); }
void make_room(TexturePixelBuffer &pixels, std::size_t size) { pixels.allocate(size); }

// Straight into the caller's pixels, rows width x 4 bytes apart; the decoder's own status tells
// a broken file from exhausted memory.
template <typename Decoded>
const char *decode_webp(const unsigned char *bytes, std::size_t size, const TextureImageProbe &probe, Decoded &out)
{
    try {
        make_room(out.pixels, decoded_bytes(probe));
    } catch (const std::bad_alloc &) {
        return kAllocationFailed;
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return kMalformedWebpPayload;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = probe.width * 4;
    config.output.u.RGBA.size = out.pixels.size();
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) return kAllocationFailed;
    if (status != VP8_STATUS_OK) return kMalformedWebpPayload;
    if (config.output.width != probe.width || config.output.height != probe.height) return kSizeChanged;
    return nullptr;
}

void release_pixels(std::vector<std::uint8_t> &pixels) { std::vector<std::uint8_t>().swap(pixels); }
void release_pixels(TexturePixelBuffer &pixels) { pixels.reset(); }

template <typename Decoded>
void release(Decoded &image)
{
    image.width = 0;
    image.height = 0;
    release_pixels(image.pixels);
}

template <typename Decoded>
bool decode_image(const void *data, std::size_t size, std::uint64_t max_decoded_bytes, Decoded &out,
                  std::string &error)
{
    error.clear();
    release(out);
    TextureImageProbe probe{};
    const char *failure = probe_impl(data, size, max_decoded_bytes, probe);
    if (!failure) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        failure = probe.format == TEXTURE_IMAGE_WEBP ? decode_webp(bytes, size, probe, out)
                                                     : decode_with_stb(bytes, size, probe, out);
    }
    if (failure) {
        release(out);
        error = failure;
        return false;
    }
    out.width = static_cast<std::uint32_t>(probe.width);
    out.height = static_cast<std::uint32_t>(probe.height);
    return true;
}

} // namespace

const char *texture_image_stb_payload_problem(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (!bytes || size == 0) return kEmpty;
    PngDeclared declared;
    if (is_png(bytes, size)) return png_structure_problem(bytes, size, declared);
    if (is_jpeg(bytes, size)) return jpeg_segments_safe(bytes, size, true) ? nullptr : kMalformedStbPayload;
    return kNotPngOrJpeg;
}

const char *texture_image_stb_load(const void *data, std::size_t size, unsigned char **rgba, int &width, int &height)
{
    *rgba = nullptr;
    width = height = 0;
    keep_freed_decoder_memory();
    if (const char *problem = texture_image_stb_payload_problem(data, size)) return problem;
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (!is_png(bytes, size)) return stb_load(bytes, size, rgba, width, height);
    PngDeclared declared;
    png_structure_problem(bytes, size, declared);
    StoredPng stored;
    if (const char *failure = stored.build(bytes, size, declared)) return failure;
    return stb_load(stored.data(), stored.size(), rgba, width, height);
}

const char *texture_image_stb_header(const void *data, std::size_t size, int &width, int &height)
{
    width = height = 0;
    if (const char *problem = texture_image_stb_payload_problem(data, size)) return problem;
    TextureImageProbe probe{};
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (const char *failure = read_header(bytes, size, probe)) return failure;
    width = probe.width;
    height = probe.height;
    return nullptr;
}

bool texture_image_probe(const void *data, std::size_t size, std::uint64_t max_decoded_bytes, TextureImageProbe &out,
                         std::string &error)
{
    error.clear();
    out = TextureImageProbe{};
    if (const char *failure = probe_impl(data, size, max_decoded_bytes, out)) {
        out = TextureImageProbe{};
        error = failure;
        return false;
    }
    return true;
}

bool texture_image_decode(const void *data, std::size_t size, std::uint64_t max_decoded_bytes,
                          DecodedTextureImage &out, std::string &error)
{
    return decode_image(data, size, max_decoded_bytes, out, error);
}

bool texture_image_decode(const void *data, std::size_t size, std::uint64_t max_decoded_bytes,
                          DecodedTexturePixels &out, std::string &error)
{
    return decode_image(data, size, max_decoded_bytes, out, error);
}
