// CHD v5 container: header, metadata chain and hunk map. Every offset and length taken from
// the file is checked against the file size and the hunk count before it is used, so a
// hostile file can neither make the reader step outside it nor allocate without bound.
#include "disc/chd/chd.h"

#include "config/input_file.h"
#include "disc/chd/chd_codecs.h"
#include "disc/disc_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

using namespace chd_detail;

constexpr u32 kHeaderBytesV5 = 124;
// 16 MiB. The header check refuses larger hunks, which bounds the scratch every decoder allocates
// from hunkbytes.
constexpr u32 kMaxHunkBytes = 16u << 20;
// A CD of 100 minutes at one frame per hunk needs 450,000 hunks.
constexpr u32 kMaxHunkCount = 1u << 20;
constexpr u32 kMaxMetadataEntries = 65536;
constexpr int kMaxSelfDepth = 16;

// Values 0 to 6 are what a loaded compressed map holds. 7 to 13 occur only in the packed map
// stream: read_map_types expands the two run symbols, and read_map_entries turns 9 to 13 into
// kSelf or kParent.
enum MapType : u8 {
    kCodec0 = 0, // 0..3: compressor slot
    kStored = 4,
    kSelf = 5,
    kParent = 6,
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
    kNotStored = 0xFF, // uncompressed map entry 0: a hunk of zeros
};

// The meaning of offset depends on type: a byte position in the file for 0 to 4, a hunk number for
// kSelf, and a position in units of the parent image for kParent. The crc covers the decoded hunk
// and stays 0 for entries that carry none.
struct MapEntry {
    u64 offset = 0;
    u32 length = 0;
    u16 crc = 0;
    u8 type = kNotStored;
};

// Big-endian read of up to 8 bytes; the caller guarantees that they exist.
u64 be(const u8 *p, int bytes)
{
    u64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool all_zero(const u8 *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Most significant bit first; a read past the end yields zeros and marks the stream bad.
class BitReader {
public:
    BitReader(const u8 *data, std::size_t bytes) : data_(data), bits_((u64)bytes * 8) {}

    // A count of 0 returns 0 and moves nothing, which is how a field whose width is 0 in the map
    // header reads. The result holds at most 32 bits.
    u32 read(int count)
    {
        const u32 v = peek(count);
        consume(count);
        return v;
    }
    // Looking past the end does not mark the stream bad, only consuming does. decode relies on
    // this: it peeks 8 bits even when the last code is shorter and ends right at the end of the
    // data.
    u32 peek(int count) const
    {
        u64 v = 0;
        for (int i = 0; i < count; ++i) {
            const u64 at = pos_ + (u64)i;
            const u32 bit = at < bits_ ? (data_[at / 8] >> (7 - at % 8)) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return (u32)v;
    }
    void consume(int count)
    {
        pos_ += (u64)count;
        if (pos_ > bits_)
            overflow_ = true;
    }
    bool overflow() const { return overflow_; }

private:
    const u8 *data_;
    u64 bits_;
    u64 pos_ = 0;
    bool overflow_ = false;
};

// The map's 16-symbol Huffman code (lengths up to 8 bits, sent run-length coded).
class MapHuffman {
public:
    // Reads 4-bit values until 16 lengths are known. 1 is the escape: 1,1 means a single length of
    // 1, while 1,v,c means c + 3 copies of v. So 1,0,5 gives eight symbols of length 0, that is,
    // eight unused symbols.
    bool read_tree(BitReader &bits)
    {
        u8 lengths[16] = {};
        int n = 0;
        while (n < 16) {
            u32 v = bits.read(4);
            if (v != 1) {
                lengths[n++] = (u8)v;
                continue;
            }
            v = bits.read(4);
            if (v == 1) {
                lengths[n++] = 1;
                continue;
            }
            const int count = (int)bits.read(4) + 3;
            // A run must end within the 16 symbols, or the loop below would write past lengths.
            if (n + count > 16)
                return false;
            for (int i = 0; i < count; ++i)
                lengths[n++] = (u8)v;
        }
        return !bits.overflow() && build(lengths);
    }

    // -1 when no code matches.
    int decode(BitReader &bits) const
    {
        // The next 8 bits index the table directly, since no code is longer. Only the code's own
        // length is then consumed, so the extra bits stay for the next read.
        const Slot slot = table_[bits.peek(8)];
        if (!slot.length)
            return -1;
        bits.consume(slot.length);
        return slot.symbol;
    }

private:
    struct Slot {
        u8 symbol = 0;
        u8 length = 0;
    };

    // Canonical assignment where longer codes take the numerically smaller values.
    bool build(const u8 lengths[16])
    {
        u32 count[9] = {};
        for (int s = 0; s < 16; ++s) {
            if (lengths[s] > 8)
                return false;
            ++count[lengths[s]];
        }
        u32 first[9] = {};
        u32 code = 0;
        for (int len = 8; len >= 1; --len) {
            first[len] = code;
            const u32 total = code + count[len];
            // Two codes of one length share a prefix one bit shorter, so an odd total would leave
            // half a prefix over. Length 1 has no shorter level to pass on to.
            if (len != 1 && (total & 1))
                return false;
            code = total / 2;
        }
        for (int s = 0; s < 16; ++s) {
            const int len = lengths[s];
            if (!len)
                continue;
            const u32 c = first[len]++;
            const u32 shift = 8 - len;
            // Lengths that claim more than the 256 slots are refused before the table is written.
            // Lengths that claim fewer are accepted; the slots left over keep length 0 and make
            // decode return -1.
            if ((c << shift) + (1u << shift) > 256)
                return false;
            for (u32 p = c << shift; p < (c + 1) << shift; ++p)
                table_[p] = Slot{(u8)s, (u8)len};
        }
        return true;
    }

    Slot table_[256];
};

} // namespace

// The scratch of one decoding thread: the compressed bytes of a hunk and the codec state.
struct chd_decoder {
    std::vector<u8> compressed;
    CdHunkDecoder cd;

    // An uncompressed file needs neither scratch nor codecs, as read_hunk reads its hunks straight
    // into the caller's buffer.
    bool init(const chd_header &header, bool compressed_file)
    {
        if (!compressed_file)
            return true;
        compressed.resize(header.hunkbytes);
        return cd.init(header.hunkbytes);
    }
};

// Nothing here changes after chd_open: decoding threads share it, each with its own decoder.
struct chd_file {
    // Stays -1 until the file is open, so the destructor can clean up after a failure at any step
    // of open_file.
    int fd = -1;
    u64 file_size = 0;
    chd_header header{};
    bool compressed = false;
    // One entry per hunk, hunkcount in all; read_hunk indexes it without a check of its own.
    std::vector<MapEntry> map;
    chd_decoder own; // chd_read's

    ~chd_file()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// Reads exactly length bytes or fails. pread takes its own offset and leaves the descriptor's
// position alone, so threads sharing the file do not disturb each other.
chd_error read_at(const chd_file &chd, u64 offset, void *buffer, u64 length)
{
    // Subtracting after the first test avoids offset + length, which could wrap around for huge
    // values and pass.
    if (offset > chd.file_size || length > chd.file_size - offset)
        return CHDERR_READ_ERROR;
    u8 *p = static_cast<u8 *>(buffer);
    while (length) {
        const ssize_t got = ::pread(chd.fd, p, (std::size_t)length, (off_t)offset);
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file has become shorter than the size noted at opening; without
        // this test the loop would not end.
        if (got <= 0)
            return CHDERR_READ_ERROR;
        p += got;
        offset += (u64)got;
        length -= (u64)got;
    }
    return CHDERR_NONE;
}

bool fits_in_file(const chd_file &chd, u64 offset, u64 length)
{
    return offset <= chd.file_size && length <= chd.file_size - offset;
}

chd_error parse_header(chd_file &chd)
{
    u8 raw[kHeaderBytesV5];
    if (chd.file_size < 16)
        return CHDERR_INVALID_DATA;
    // Only the first 16 bytes are read at first: they give the version and header length, so an
    // older version with a shorter header is reported as unsupported rather than as a read error.
    if (read_at(chd, 0, raw, 16) != CHDERR_NONE)
        return CHDERR_READ_ERROR;
    if (std::memcmp(raw, "MComprHD", 8) != 0)
        return CHDERR_INVALID_DATA;
    const u32 length = (u32)be(raw + 8, 4);
    const u32 version = (u32)be(raw + 12, 4);
    if (version == 0 || version > 5)
        return CHDERR_UNSUPPORTED_VERSION;
    const u32 expected_length[6] = {0, 76, 80, 120, 108, kHeaderBytesV5};
    if (length != expected_length[version])
        return CHDERR_INVALID_DATA;
    if (version != 5)
        return CHDERR_UNSUPPORTED_VERSION;
    if (read_at(chd, 0, raw, kHeaderBytesV5) != CHDERR_NONE)
        return CHDERR_READ_ERROR;

    chd_header &h = chd.header;
    h.length = length;
    h.version = version;
    for (int i = 0; i < 4; ++i)
        h.compression[i] = (u32)be(raw + 16 + 4 * i, 4);
    h.logicalbytes = be(raw + 32, 8);
    h.mapoffset = be(raw + 40, 8);
    h.metaoffset = be(raw + 48, 8);
    h.hunkbytes = (u32)be(raw + 56, 4);
    h.unitbytes = (u32)be(raw + 60, 4);
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);

    // Zero sizes are refused before the divisions below. Whole units per hunk are needed because
    // read_map_entries steps through the parent in units_per_hunk.
    if (!h.hunkbytes || !h.unitbytes || h.hunkbytes > kMaxHunkBytes || h.hunkbytes % h.unitbytes)
        return CHDERR_INVALID_DATA;
    // Rounds up without adding hunkbytes - 1, which could overflow for a huge logicalbytes. With
    // 19,584-byte hunks, 20,000 logical bytes make 2 hunks.
    const u64 hunks = h.logicalbytes / h.hunkbytes + (h.logicalbytes % h.hunkbytes ? 1 : 0);
    if (hunks > kMaxHunkCount)
        return CHDERR_INVALID_DATA;
    h.hunkcount = (u32)hunks;
    h.unitcount = h.logicalbytes / h.unitbytes + (h.logicalbytes % h.unitbytes ? 1 : 0);
    // The first slot alone decides which map format open_file loads and whether decoders get codec
    // state.
    chd.compressed = h.compression[0] != 0;
    return CHDERR_NONE;
}

// Two passes, so that an unknown codec in any slot is reported ahead of a hunk size that is not a
// whole number of CD frames. Eight frames of 2,448 bytes, 19,584 in all, pass.
chd_error check_codecs(const chd_file &chd)
{
    const chd_header &h = chd.header;
    for (u32 tag : h.compression)
        if (tag && !is_cd_codec(tag))
            return CHDERR_UNSUPPORTED_FORMAT;
    for (u32 tag : h.compression)
        if (tag && h.hunkbytes % CD_FRAME_SIZE)
            return CHDERR_CODEC_ERROR;
    return CHDERR_NONE;
}

chd_error load_uncompressed_map(chd_file &chd)
{
    const u32 count = chd.header.hunkcount;
    // Checked before the allocation, so the map buffer cannot be larger than the file.
    if (!fits_in_file(chd, chd.header.mapoffset, (u64)count * 4))
        return CHDERR_INVALID_FILE;
    std::vector<u8> raw((std::size_t)count * 4);
    if (read_at(chd, chd.header.mapoffset, raw.data(), raw.size()) != CHDERR_NONE)
        return CHDERR_READ_ERROR;
    chd.map.resize(count);
    for (u32 h = 0; h < count; ++h) {
        // Entries count in hunks from the start of the file: 3 with 19,584-byte hunks means byte
        // 58,752. The product stays below 2^56. Whether the hunk lies inside the file is tested by
        // read_at when it is read, not here.
        const u64 block = be(&raw[(std::size_t)h * 4], 4);
        MapEntry &e = chd.map[h];
        e.type = block ? kStored : kNotStored;
        e.offset = block * chd.header.hunkbytes;
        e.length = chd.header.hunkbytes;
    }
    return CHDERR_NONE;
}

struct MapFields {
    u64 first_offset;
    u16 crc;
    int length_bits, self_bits, parent_bits;
};

// Fills one type per hunk, expanding runs. The pseudo-types are kept as they are, so a run can
// repeat kSelf1 and each repeat moves one hunk further on. A run longer than the hunks left is cut
// off at the last one.
bool read_map_types(BitReader &bits, const MapHuffman &huffman, std::vector<u8> &types)
{
    u8 last = 0;
    u32 repeat = 0;
    for (u8 &type : types) {
        if (repeat) {
            type = last;
            --repeat;
            continue;
        }
        const int s = huffman.decode(bits);
        if (s < 0)
            return false;
        // The run symbol also stands for the current hunk. A following 4 sets repeat to 6, so
        // seven hunks take the last type. Small runs cover 3 to 18 hunks.
        if (s == kRleSmall) {
            const int n = huffman.decode(bits);
            if (n < 0)
                return false;
            type = last;
            repeat = 2 + (u32)n;
        } else if (s == kRleLarge) {
            const int hi = huffman.decode(bits);
            // lo becomes -1 when hi failed, so one test covers both symbols.
            const int lo = hi < 0 ? -1 : huffman.decode(bits);
            if (lo < 0)
                return false;
            type = last;
            repeat = 2 + 16 + 16 * (u32)hi + (u32)lo;
        } else {
            type = last = (u8)s;
        }
    }
    return !bits.overflow();
}

// Resolves the pseudo-types and reads each hunk's own fields; the stored hunks' data lies back
// to back from the first offset.
bool read_map_entries(BitReader &bits, const MapFields &f, const chd_header &h,
                      const std::vector<u8> &types, std::vector<MapEntry> &map)
{
    // Only compressed and stored hunks advance cur. From a first offset of 1,000, a 300-byte
    // compressed hunk is followed by one at 1,300; if that is stored with 19,584 bytes, the next
    // lies at 20,884.
    u64 cur = f.first_offset;
    u64 last_self = 0, last_parent = 0;
    const u64 units_per_hunk = h.hunkbytes / h.unitbytes;
    u16 crc = 0xFFFF;
    for (u32 hunk = 0; hunk < h.hunkcount; ++hunk) {
        MapEntry e;
        u8 type = types[hunk];
        e.offset = cur;
        switch (type) {
        case 0: case 1: case 2: case 3:
            e.length = bits.read(f.length_bits);
            e.crc = (u16)bits.read(16);
            cur += e.length;
            break;
        case kStored:
            e.length = h.hunkbytes;
            e.crc = (u16)bits.read(16);
            cur += h.hunkbytes;
            break;
        case kSelf:
            e.offset = last_self = bits.read(f.self_bits);
            break;
        case kParent:
            e.offset = last_parent = bits.read(f.parent_bits);
            break;
        case kSelf0:
            type = kSelf;
            e.offset = last_self;
            break;
        case kSelf1:
            type = kSelf;
            // Moves on before use: after an explicit reference to hunk 10, two of these give 11
            // and 12, while kSelf0 would repeat 10.
            e.offset = ++last_self;
            break;
        case kParentSelf:
            type = kParent;
            // The same logical position in the parent, counted in units. Hunk 5 with 8 units per
            // hunk gives 40, and a kParent1 after it gives 48.
            e.offset = last_parent = (u64)hunk * h.hunkbytes / h.unitbytes;
            break;
        case kParent0:
            type = kParent;
            e.offset = last_parent;
            break;
        case kParent1:
            type = kParent;
            e.offset = last_parent += units_per_hunk;
            break;
        default:
            return false;
        }
        e.type = type;
        // The length has three bytes in the checked entry below. Coded lengths are at most 24 bits
        // wide, so only a stored hunk's size can exceed them.
        if (e.length > 0xFFFFFF)
            return false;
        // The map's CRC is taken over this 12-byte big-endian form of each entry, after the
        // pseudo-types are resolved: type, 3 bytes of length, 6 of offset, 2 of CRC. Changing how
        // an entry is resolved therefore makes valid maps fail.
        const u8 expanded[12] = {type, (u8)(e.length >> 16), (u8)(e.length >> 8), (u8)e.length,
                                 (u8)(e.offset >> 40), (u8)(e.offset >> 32), (u8)(e.offset >> 24),
                                 (u8)(e.offset >> 16), (u8)(e.offset >> 8), (u8)e.offset,
                                 (u8)(e.crc >> 8), (u8)e.crc};
        crc = crc16_continue(crc, expanded, sizeof expanded);
        map[hunk] = e;
    }
    return !bits.overflow() && crc == f.crc;
}

// A 16-byte head gives the packed size, first offset, map CRC and field widths; the packed bits
// follow it.
chd_error load_compressed_map(chd_file &chd)
{
    const chd_header &h = chd.header;
    u8 head[16];
    if (!fits_in_file(chd, h.mapoffset, 16))
        return CHDERR_INVALID_FILE;
    if (read_at(chd, h.mapoffset, head, 16) != CHDERR_NONE)
        return CHDERR_READ_ERROR;
    const u64 map_bytes = be(head, 4);
    const MapFields fields{be(head + 4, 6), (u16)be(head + 10, 2), head[12], head[13], head[14]};
    if (!fits_in_file(chd, h.mapoffset + 16, map_bytes))
        return CHDERR_INVALID_FILE;
    // Widths come from the file as raw bytes. BitReader returns 32 bits at most, so a wider field
    // would lose its top bits.
    if (fields.length_bits > 24 || fields.self_bits > 32 || fields.parent_bits > 32)
        return CHDERR_DECOMPRESSION_ERROR;
    // Each type symbol is at least one bit and a run covers at most 274 hunks in three of them.
    if (h.hunkcount > map_bytes * 8 * 92 + 16)
        return CHDERR_DECOMPRESSION_ERROR;

    std::vector<u8> raw((std::size_t)map_bytes);
    if (read_at(chd, h.mapoffset + 16, raw.data(), raw.size()) != CHDERR_NONE)
        return CHDERR_READ_ERROR;
    // Keeps only a pointer into raw, which must outlive it.
    BitReader bits(raw.data(), raw.size());
    MapHuffman huffman;
    std::vector<u8> types(h.hunkcount);
    chd.map.resize(h.hunkcount);
    // The tree, the types and the entry fields follow one another in a single bit stream with no
    // padding, so the three calls must run in this order on the same reader.
    if (!huffman.read_tree(bits) || !read_map_types(bits, huffman, types) ||
        !read_map_entries(bits, fields, h, types, chd.map))
        return CHDERR_DECOMPRESSION_ERROR;

    // Stored hunks must lie inside the file: a file cut short does not open.
    for (const MapEntry &e : chd.map)
        if (e.type <= kStored && !fits_in_file(chd, e.offset, e.length))
            return CHDERR_INVALID_FILE;
    return CHDERR_NONE;
}

chd_error open_file(chd_file &chd, const char *filename)
{
    // The file comes from the player: a FIFO, a device or a folder is refused before anything
    // could block on it.
    chd.fd = psx::open_input_file(filename, PS1::kMaxDiscImageBytes, &chd.file_size);
    if (chd.fd < 0)
        return CHDERR_FILE_NOT_FOUND;
    if (!chd.file_size)
        return CHDERR_INVALID_FILE;

    chd_error err = parse_header(chd);
    if (err != CHDERR_NONE)
        return err;
    // A hash here names a parent image. Entries of type kParent can still occur without one; such
    // a file opens, and only reading those hunks fails.
    if (!all_zero(chd.header.parentsha1, 20))
        return CHDERR_REQUIRES_PARENT;
    if ((err = check_codecs(chd)) != CHDERR_NONE)
        return err;
    if (!fits_in_file(chd, chd.header.mapoffset, 0))
        return CHDERR_INVALID_FILE;
    err = chd.compressed ? load_compressed_map(chd) : load_uncompressed_map(chd);
    if (err != CHDERR_NONE)
        return err;
    return chd.own.init(chd.header, chd.compressed) ? CHDERR_NONE : CHDERR_CODEC_ERROR;
}

// Expects hunk to be below hunkcount and dest to hold hunkbytes bytes. After an error dest may
// already hold partial or wrong data.
chd_error read_hunk(const chd_file &chd, chd_decoder &decoder, u32 hunk, u8 *dest, int depth)
{
    const MapEntry &e = chd.map[hunk];
    const u32 hunk_bytes = chd.header.hunkbytes;
    switch (e.type) {
    case kNotStored:
        std::memset(dest, 0, hunk_bytes);
        return CHDERR_NONE;
    case kStored: {
        if (read_at(chd, e.offset, dest, hunk_bytes) != CHDERR_NONE)
            return CHDERR_READ_ERROR;
        // An uncompressed map has no CRCs, so its entries' crc of 0 must not be compared.
        const bool crc_ok = !chd.compressed || chd_crc16(dest, hunk_bytes) == e.crc;
        return crc_ok ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
    }
    case kSelf:
        // The offset is a hunk number from the file and is checked before it becomes an index. The
        // depth limit allows 16 references in a row and ends a cycle, such as a hunk that refers
        // to itself.
        if (e.offset >= chd.header.hunkcount || depth >= kMaxSelfDepth)
            return CHDERR_DECOMPRESSION_ERROR;
        return read_hunk(chd, decoder, (u32)e.offset, dest, depth + 1);
    case kParent:
        return CHDERR_REQUIRES_PARENT;
    default:
        break;
    }
    // Only types 0 to 3 get here, as read_map_entries rejects unknown ones, so the index stays
    // within the four slots.
    const u32 codec = chd.header.compression[e.type];
    if (!codec)
        return CHDERR_CODEC_ERROR;
    // The encoder stores a hunk raw rather than let it grow.
    if (e.length > hunk_bytes)
        return CHDERR_DECOMPRESSION_ERROR;
    // The scratch holds hunkbytes bytes, so the length test above must come before this read.
    if (read_at(chd, e.offset, decoder.compressed.data(), e.length) != CHDERR_NONE)
        return CHDERR_READ_ERROR;
    if (!decoder.cd.decode(codec, decoder.compressed.data(), e.length, dest))
        return CHDERR_DECOMPRESSION_ERROR;
    return chd_crc16(dest, hunk_bytes) == e.crc ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

} // namespace

// The result is null on every failure once chd itself is known to be valid. Deleting the
// half-built file also closes its descriptor.
chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **chd)
{
    if (!chd)
        return CHDERR_INVALID_PARAMETER;
    *chd = nullptr;
    if (!filename || mode != CHD_OPEN_READ || parent)
        return CHDERR_INVALID_PARAMETER;
    auto *file = new (std::nothrow) chd_file;
    if (!file)
        return CHDERR_OUT_OF_MEMORY;
    const chd_error err = open_file(*file, filename);
    if (err != CHDERR_NONE) {
        delete file;
        return err;
    }
    *chd = file;
    return CHDERR_NONE;
}

void chd_close(chd_file *chd) { delete chd; }

const chd_header *chd_get_header(chd_file *chd) { return chd ? &chd->header : nullptr; }

chd_error chd_read(chd_file *chd, u32 hunknum, void *buffer)
{
    return chd ? chd_read_with(chd, &chd->own, hunknum, buffer) : CHDERR_INVALID_PARAMETER;
}

chd_decoder *chd_decoder_create(chd_file *chd)
{
    if (!chd)
        return nullptr;
    auto *decoder = new (std::nothrow) chd_decoder;
    if (decoder && !decoder->init(chd->header, chd->compressed)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

void chd_decoder_destroy(chd_decoder *decoder) { delete decoder; }

// The decoder must come from this same file, because its buffers are sized by that file's
// hunkbytes.
chd_error chd_read_with(chd_file *chd, chd_decoder *decoder, u32 hunknum, void *buffer)
{
    if (!chd || !decoder || !buffer)
        return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.hunkcount)
        return CHDERR_HUNK_OUT_OF_RANGE;
    return read_hunk(*chd, *decoder, hunknum, static_cast<u8 *>(buffer), 0);
}

// Walks a linked list from metaoffset. Each entry has a 16-byte head (tag, flags byte, 3-byte
// length, 8-byte offset of the next) followed by its data. The walk stops at the match, so a break
// further along the chain goes unreported.
chd_error chd_get_metadata(chd_file *chd, u32 searchtag, u32 searchindex, void *output,
                           u32 outputlen, u32 *resultlen, u32 *resulttag, u8 *resultflags)
{
    if (!chd)
        return CHDERR_INVALID_PARAMETER;
    u64 offset = chd->header.metaoffset;
    u32 matches = 0;
    std::unordered_set<u64> visited;
    while (offset) {
        // An offset seen before means the chain loops, which would otherwise keep a search without
        // a match running forever.
        if (!visited.insert(offset).second || visited.size() > kMaxMetadataEntries)
            return CHDERR_INVALID_DATA;
        u8 head[16];
        if (!fits_in_file(*chd, offset, sizeof head))
            return CHDERR_INVALID_FILE;
        if (read_at(*chd, offset, head, sizeof head) != CHDERR_NONE)
            return CHDERR_READ_ERROR;
        const u32 tag = (u32)be(head, 4);
        const u32 length = (u32)be(head + 5, 3);
        if (!fits_in_file(*chd, offset + 16, length))
            return CHDERR_INVALID_FILE;
        // A searchtag of 0 matches every entry, so searchindex then counts along the whole chain.
        if (!searchtag || tag == searchtag) {
            if (matches == searchindex) {
                // With an outputlen of 0 nothing is copied and output may be null, which lets a
                // caller ask for the length first. An entry of 100 bytes read into 40 copies 40
                // and reports 100.
                const u32 copy = length < outputlen ? length : outputlen;
                if (copy && (!output || read_at(*chd, offset + 16, output, copy) != CHDERR_NONE))
                    return output ? CHDERR_READ_ERROR : CHDERR_INVALID_PARAMETER;
                if (resultlen)
                    *resultlen = length;
                if (resulttag)
                    *resulttag = tag;
                if (resultflags)
                    *resultflags = head[4];
                return CHDERR_NONE;
            }
            ++matches;
        }
        offset = be(head + 8, 8);
    }
    return CHDERR_METADATA_NOT_FOUND;
}
