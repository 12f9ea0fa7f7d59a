#include "texpacks/texture_image_decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Counts what the image data inflates to, into a small buffer, and stops as soon as that passes
// what the declared image needs: the library's inflater grows its buffer for as long as the stream
// goes on, so a megabyte of data can have it fill a gigabyte. A stream zlib calls broken is refused
// too, as the point from which the library might read it otherwise is where the count would stop
// holding. The stream's checksum is not the library's concern, so it is not checked here either.
const char *png_data_fits(const unsigned char *bytes, std::size_t size, const PngDeclared &declared)
{
    const std::uint64_t allowed = png_inflated_bytes(declared);
    z_stream stream{};
    if (inflateInit2(&stream, declared.raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return kAllocationFailed;
    inflateValidate(&stream, 0);
    unsigned char scratch[16384];
    std::uint64_t inflated = 0;
    int status = Z_OK;
    walk_png_chunks(bytes, size, [&](const unsigned char *chunk, std::uint32_t length) {
        if (!same_type(chunk, "IDAT") || status != Z_OK) return;
        stream.next_in = const_cast<unsigned char *>(chunk + 8);
        stream.avail_in = length;
        while (status == Z_OK && stream.avail_in > 0 && inflated <= allowed) {
            stream.next_out = scratch;
            stream.avail_out = sizeof scratch;
            status = inflate(&stream, Z_NO_FLUSH);
            inflated += sizeof scratch - stream.avail_out;
            if (status == Z_BUF_ERROR) status = Z_OK; // wants the next chunk
        }
    });
    inflateEnd(&stream);
    if (inflated > allowed) return kTextureImageInflatesPastItsSize;
    if (status == Z_MEM_ERROR) return kAllocationFailed;
    return status == Z_OK || status == Z_STREAM_END ? nullptr : kMalformedStbPayload;
}

// The chunks lie inside the file, the header chunk is there and the data inflates to no more
// than it declares.
const char *png_payload_problem(const unsigned char *bytes, std::size_t size)
{
    // The library refuses sides above 2^24 itself; below that the sizes here cannot overflow.
    constexpr std::uint32_t kLibraryMaxSide = 1u << 24;
    PngDeclared declared;
    if (!read_png_declared(bytes, size, declared) || !declared.header || declared.bits_per_pixel == 0 ||
        declared.width > kLibraryMaxSide || declared.height > kLibraryMaxSide)
        return kMalformedStbPayload;
    return png_data_fits(bytes, size, declared);
}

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

template <typename Decoded>
const char *decode_with_stb(const unsigned char *bytes, std::size_t size, const TextureImageProbe &probe, Decoded &out)
{
    if (const char *problem = texture_image_stb_payload_problem(bytes, size)) return problem;
    // Another part of the program may have asked the library to flip images; rows here run top to
    // bottom whatever it asked.
    stbi_set_flip_vertically_on_load_thread(0);
    reset_stb_failure();
    errno = 0;
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc *rgba = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
    if (!rgba) return stb_ran_out_of_memory() ? kAllocationFailed : kMalformedStbPayload;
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
    if (is_png(bytes, size)) return png_payload_problem(bytes, size);
    if (is_jpeg(bytes, size)) return jpeg_segments_safe(bytes, size, true) ? nullptr : kMalformedStbPayload;
    return kNotPngOrJpeg;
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
