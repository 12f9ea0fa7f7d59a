/*
 * Builds CHD disc images in memory, with every multi-byte field big-endian. write_chd checks the
 * sizes and takes the plain-map path when the first codec is zero, otherwise the compressed one.
 * The compressed path marks each hunk as a copy of parent data, a copy of an earlier hunk or one
 * to store. It then packs the stored ones on several threads, lays them out in hunk order and
 * encodes the map last, since the map needs their final lengths. cd_content prepares input for
 * write_chd by turning track data into fixed-size frames with one metadata entry per track.
 */
#include "chd_writer.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "disc/psx_sha1.h"

namespace disc_test {

namespace {

using Bytes = std::vector<u8>;

// Overwrites bytes that must already exist in out, and drops value bits above the given width.
// Value 0x123 in 3 bytes gives 00 01 23.
void put_be(Bytes &out, std::size_t at, u64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = (u8)(value >> (8 * (bytes - 1 - i)));
}

void push_be(Bytes &out, u64 value, int bytes)
{
    out.resize(out.size() + bytes);
    put_be(out, out.size() - bytes, value, bytes);
}

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Most significant bit first, as the map's bit stream is read.
class BitWriter {
public:
    // A width of 0 writes nothing, which the map relies on for fields whose largest value is 0.
    // Putting 5 in 3 bits into an empty writer leaves the byte 0xA0.
    void put(u64 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            // A fresh zero byte starts only when the last one is full, so unused low bits of the
            // final byte stay zero.
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= (u8)(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const Bytes &bytes() const { return bytes_; }

private:
    Bytes bytes_;
    u64 used_ = 0;
};

// Smallest width that holds value: 0 needs 0 bits, 5 needs 3 and 8 needs 4.
int bits_for(u64 value)
{
    int bits = 0;
    while (value >> bits)
        ++bits;
    return bits;
}

// ---- Codecs ----------------------------------------------------------------------------------

Bytes deflate_raw(const Bytes &in)
{
    z_stream zs{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound leaves room for one Z_FINISH call to complete, so any result but Z_STREAM_END
    // below is a real failure.
    Bytes out(deflateBound(&zs, (uLong)in.size()));
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = (uInt)in.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    const int ret = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (ret != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// Raw LZMA1, lc 3 lp 0 pb 2, no header and no end marker: the reader knows the size.
Bytes lzma_raw(const Bytes &in)
{
    lzma_options_lzma options;
    // Zero extension flags are what keep the encoder from adding an end marker, so the options are
    // cleared before the preset fills them in.
    std::memset(&options, 0, sizeof options);
    if (lzma_lzma_preset(&options, 9))
        throw std::runtime_error("lzma preset");
    // No match can reach further back than the input itself, and 4096 is the smallest dictionary
    // LZMA accepts.
    options.dict_size = (u32)std::max<std::size_t>(4096, in.size());
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&ls, filters) != LZMA_OK)
        throw std::runtime_error("lzma_raw_encoder");
    // Incompressible input can grow, so there is slack for a single call. If it ever ran out,
    // lzma_code would not report the stream end and this would throw.
    Bytes out(in.size() + in.size() / 2 + 1024);
    ls.next_in = in.data();
    ls.avail_in = in.size();
    ls.next_out = out.data();
    ls.avail_out = out.size();
    const lzma_ret ret = lzma_code(&ls, LZMA_FINISH);
    out.resize(ls.total_out);
    lzma_end(&ls);
    if (ret != LZMA_STREAM_END)
        throw std::runtime_error("lzma_code");
    return out;
}

Bytes zstd(const Bytes &in)
{
    Bytes out(ZSTD_compressBound(in.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 9);
    // ZSTD_compress returns either a size or an error code in the same value, so it must be tested
    // before out is resized.
    if (ZSTD_isError(n))
        throw std::runtime_error("ZSTD_compress");
    out.resize(n);
    return out;
}

FLAC__StreamEncoderWriteStatus keep_frames(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t, void *client)
{
    // The stream marker and STREAMINFO come with no samples; only the bare frames are stored.
    if (samples)
        static_cast<Bytes *>(client)->insert(static_cast<Bytes *>(client)->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Bare FLAC frames of 16-bit stereo samples, two bytes each, high byte first. The block size
// is the one the reader assumes: a quarter of the bytes, halved while above the limit.
Bytes flac_frames(const Bytes &in, u32 block_limit)
{
    // One sample here is a left and right pair, 4 bytes. For 18816 bytes that is 4704 samples, and
    // a limit of 2352 halves the block once, to 2352.
    const u32 samples = (u32)(in.size() / 4);
    u32 block = samples;
    while (block > block_limit)
        block /= 2;
    std::vector<FLAC__int32> interleaved(in.size() / 2);
    // The cast to s16 gives the sign before widening: FF FE becomes -2, not 65534.
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = (s16)(in[2 * i] << 8 | in[2 * i + 1]);
    Bytes out;
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    if (!encoder)
        throw std::runtime_error("FLAC__stream_encoder_new");
    bool ok = FLAC__stream_encoder_set_compression_level(encoder, 8) &&
              FLAC__stream_encoder_set_channels(encoder, 2) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
              FLAC__stream_encoder_set_sample_rate(encoder, 44100) &&
              FLAC__stream_encoder_set_blocksize(encoder, block) &&
              FLAC__stream_encoder_init_stream(encoder, keep_frames, nullptr, nullptr, nullptr, &out) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), samples);
    // Finish comes first in the expression so that it runs even after an earlier failure. It also
    // flushes the last block through keep_frames, so out is complete only from here on.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok)
        throw std::runtime_error("FLAC encoder");
    return out;
}

// ---- CD hunks ----------------------------------------------------------------------------------

bool is_cd_codec(u32 codec)
{
    return codec == kCodecCdlz || codec == kCodecCdzl || codec == kCodecCdzs || codec == kCodecCdfl;
}

// The sector parts and the subcode parts of a hunk's frames, each back to back. With strip_ecc,
// sectors whose sync and parity the reader can rebuild are flagged and stored with them zeroed.
struct CdHunkParts {
    // The bitmap has one bit per frame, lowest bit first, and stays all zero when nothing was
    // stripped.
    Bytes ecc_bitmap, sectors, subcode;
};

CdHunkParts split_cd_hunk(const u8 *hunk, u32 frames, bool strip_ecc)
{
    CdHunkParts parts;
    parts.ecc_bitmap.assign((frames + 7) / 8, 0);
    for (u32 f = 0; f < frames; ++f) {
        const u8 *frame = hunk + (std::size_t)f * CD_FRAME_SIZE;
        Bytes sector(frame, frame + CD_SECTOR_SIZE);
        if (strip_ecc) {
            // The sector is stripped, rebuilt and compared with the original. Only an exact match
            // is stored stripped, so audio or sectors with unusual parity pass through unchanged.
            Bytes stripped = sector;
            std::memset(stripped.data(), 0, 12);
            std::memset(&stripped[0x81C], 0, 0x930 - 0x81C);
            Bytes rebuilt = stripped;
            chd_cd_rebuild_ecc(rebuilt.data());
            if (rebuilt == sector) {
                // Frame 10 sets bit 2 of byte 1.
                parts.ecc_bitmap[f / 8] |= (u8)(1u << (f % 8));
                sector = stripped;
            }
        }
        append(parts.sectors, sector);
        parts.subcode.insert(parts.subcode.end(), frame + CD_SECTOR_SIZE, frame + CD_FRAME_SIZE);
    }
    return parts;
}

// ECC bitmap, length of the sector stream (2 bytes, 3 from 64 KiB hunks), sector stream,
// subcode stream.
std::optional<Bytes> encode_cd_hunk(u32 codec, const u8 *hunk, u32 hunk_bytes)
{
    const u32 frames = hunk_bytes / CD_FRAME_SIZE;
    // FLAC hunks have their own layout: the frames, then the deflated subcode, with no bitmap and
    // no length field. ECC stripping is therefore off, as there would be nowhere to flag it.
    if (codec == kCodecCdfl) {
        const CdHunkParts parts = split_cd_hunk(hunk, frames, false);
        Bytes out = flac_frames(parts.sectors, CD_SECTOR_SIZE);
        append(out, deflate_raw(parts.subcode));
        return out;
    }
    const CdHunkParts parts = split_cd_hunk(hunk, frames, true);
    const Bytes base = codec == kCodecCdlz   ? lzma_raw(parts.sectors)
                       : codec == kCodecCdzl ? deflate_raw(parts.sectors)
                                             : zstd(parts.sectors);
    const Bytes sub = codec == kCodecCdzs ? zstd(parts.subcode) : deflate_raw(parts.subcode);
    // A hunk of 8 frames, 19584 bytes, gets a 2-byte length.
    const int length_bytes = hunk_bytes < 65536 ? 2 : 3;
    // A sector stream too long for its length field cannot be written, so this codec is passed
    // over for the hunk.
    if (base.size() >> (8 * length_bytes))
        return std::nullopt;
    Bytes out = parts.ecc_bitmap;
    push_be(out, base.size(), length_bytes);
    append(out, base);
    append(out, sub);
    return out;
}

// The smallest encoding among the file's codecs, if one is smaller than the hunk itself.
struct Packed {
    // Index into the file's codec list, which later becomes the hunk's kind in the map.
    u8 slot;
    Bytes bytes;
};

std::optional<Packed> pack_hunk(const ChdCodecs &codecs, const u8 *hunk, u32 hunk_bytes)
{
    // Stays empty when no codec beats the raw size, and the caller then stores the hunk as it is.
    // A zero codec is an unused slot and is skipped, not taken as the end of the list.
    std::optional<Packed> best;
    for (u8 slot = 0; slot < 4; ++slot) {
        const u32 codec = codecs[slot];
        if (!codec)
            continue;
        std::optional<Bytes> bytes;
        if (is_cd_codec(codec))
            bytes = encode_cd_hunk(codec, hunk, hunk_bytes);
        else if (codec == kCodecZlib)
            bytes = deflate_raw(Bytes(hunk, hunk + hunk_bytes));
        else
            throw std::invalid_argument("codec the test writer does not encode");
        // Both comparisons are strict, so on equal sizes the lower slot wins and the choice is
        // repeatable.
        if (bytes && bytes->size() < hunk_bytes && (!best || bytes->size() < best->bytes.size()))
            best = Packed{slot, std::move(*bytes)};
    }
    return best;
}

// Packs the listed hunks, spread over the given number of threads.
std::vector<std::optional<Packed>> pack_hunks(const ChdContent &c, const Bytes &data, const std::vector<u32> &hunks,
                                              unsigned threads)
{
    // Results sit at the same index as their hunk in the list. Each worker writes only the
    // elements it claimed, so out needs no lock.
    std::vector<std::optional<Packed>> out(hunks.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        // An exception leaving a thread function would end the process, so it is kept for the
        // calling thread. The failing worker stops while the others carry on, and if several fail
        // the last one recorded is reported.
        try {
            // The atomic increment hands each index to exactly one worker, so a slow hunk does not
            // hold up the rest.
            for (std::size_t i; (i = next++) < hunks.size();)
                out[i] = pack_hunk(c.codecs, &data[(std::size_t)hunks[i] * c.hunk_bytes], c.hunk_bytes);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too. With 0 or 1 threads, everything
    // runs in the caller.
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    // After the joins no worker can touch failure, so it is read without the mutex.
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

// ---- Hunk map ----------------------------------------------------------------------------------

enum MapSymbol : u8 {
    // Values 7 and 8 code runs in the type stream, and 9 to 13 code self and parent entries whose
    // offset can be worked out. They appear only as symbols, never as an entry's kind.
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
};

// The meaning of offset depends on kind: a file position for stored hunks, a hunk number for self
// entries and a unit number for parent entries. Length and crc are set for stored hunks only and
// stay zero otherwise.
struct HunkEntry {
    u8 kind = 0;   // 0..6 as the expanded map holds it
    u8 symbol = 0; // kind, or the pseudo-type that spares the offset
    u32 length = 0;
    u64 offset = 0;
    u16 crc = 0;
};

// Huffman code lengths of at most 8 bits for the 16 map symbols; frequencies are flattened
// until the longest code fits.
std::array<u8, 16> huffman_lengths(std::array<u64, 16> freq)
{
    // Each group holds a total frequency and the symbols under it, and every merge puts those
    // symbols one bit deeper. Frequencies 5, 2 and 1 end with lengths 1, 2 and 2.
    for (;;) {
        std::array<u8, 16> lengths{};
        std::vector<std::pair<u64, std::vector<int>>> groups;
        for (int s = 0; s < 16; ++s)
            if (freq[s])
                groups.push_back({freq[s], {s}});
        // A lone symbol never gets merged, and length 0 means unused, so it is given one bit here.
        if (groups.size() == 1)
            lengths[groups[0].second[0]] = 1;
        while (groups.size() > 1) {
            // A stable sort settles ties by position, so the same counts give the same lengths.
            std::stable_sort(groups.begin(), groups.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            auto merged = groups[0];
            merged.first += groups[1].first;
            merged.second.insert(merged.second.end(), groups[1].second.begin(), groups[1].second.end());
            for (int s : merged.second)
                ++lengths[s];
            groups.erase(groups.begin(), groups.begin() + 2);
            groups.push_back(std::move(merged));
        }
        if (*std::max_element(lengths.begin(), lengths.end()) <= 8)
            return lengths;
        // Rounding up keeps every used symbol at 1 or more, so none loses its code. Repeated
        // halving pulls the counts together, and 16 equal counts need only 4 bits, so the loop
        // ends.
        for (u64 &f : freq)
            f = f ? (f + 1) / 2 : 0;
    }
}

// Canonical codes where longer codes take the numerically smaller values.
std::array<u32, 16> canonical_codes(const std::array<u8, 16> &lengths)
{
    u32 count[9] = {}, first[9] = {};
    // Unused symbols are counted under length 0, which the loop below never reads.
    for (u8 len : lengths)
        ++count[len];
    u32 code = 0;
    // Works from the longest length up. Lengths 1, 2, 2 give the 2-bit codes 00 and 01, then (0 +
    // 2) / 2 = 1 as the 1-bit code.
    for (int len = 8; len >= 1; --len) {
        first[len] = code;
        code = (code + count[len]) / 2;
    }
    std::array<u32, 16> codes{};
    for (int s = 0; s < 16; ++s)
        if (lengths[s])
            codes[s] = first[lengths[s]]++;
    return codes;
}

// Lengths as 4-bit fields; "1,v,c" repeats v c+3 times and "1,1" is a literal 1.
void put_tree(BitWriter &bits, const std::array<u8, 16> &lengths)
{
    for (int i = 0; i < 16;) {
        const u8 v = lengths[i];
        int run = 1;
        while (i + run < 16 && lengths[i + run] == v)
            ++run;
        // Value 1 is the escape, so ones are never folded and each is written as 1,1. Nine zeros
        // become 1,0,6, while a run of two is cheaper written out.
        if (v != 1 && run >= 3) {
            run = std::min(run, 18);
            bits.put(1, 4);
            bits.put(v, 4);
            bits.put((u64)run - 3, 4);
            i += run;
        } else {
            if (v == 1)
                bits.put(1, 4);
            bits.put(v, 4);
            ++i;
        }
    }
}

// The type symbols with runs of the last literal one folded into RLE symbols.
std::vector<u8> type_symbols(const std::vector<HunkEntry> &entries)
{
    std::vector<u8> out;
    // Zero is the assumed previous type, so a map that opens with symbol 0 can begin with a run.
    u8 last = 0;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t run = 0;
        while (i + run < entries.size() && entries[i + run].symbol == last)
            ++run;
        if (run >= 19) {
            // 274 is 19 + 255, the most that two counts of 0 to 15 can express. A run of 40 leaves
            // 21, written as 1 and 5. The counts share the 16-symbol alphabet, so they are
            // Huffman-coded like the types.
            run = std::min<std::size_t>(run, 274);
            out.insert(out.end(), {kRleLarge, (u8)((run - 19) / 16), (u8)((run - 19) % 16)});
            i += run;
        } else if (run >= 3) {
            out.insert(out.end(), {kRleSmall, (u8)(run - 3)});
            i += run;
        } else {
            // The literal becomes the value that later runs repeat; the RLE branches leave it
            // alone.
            last = entries[i].symbol;
            out.push_back(last);
            ++i;
        }
    }
    return out;
}

// Picks the pseudo-types the same way the reader resolves them.
void choose_symbols(std::vector<HunkEntry> &entries, u32 units_per_hunk)
{
    // Both start at 0 and follow every entry of their kind, shortcut or not. Self offsets 5, 6, 6
    // give a plain self entry, then kSelf1, then kSelf0.
    u64 last_self = 0, last_parent = 0;
    for (std::size_t h = 0; h < entries.size(); ++h) {
        HunkEntry &e = entries[h];
        e.symbol = e.kind;
        if (e.kind == kHunkSelf) {
            if (e.offset == last_self)
                e.symbol = kSelf0;
            else if (e.offset == last_self + 1)
                e.symbol = kSelf1;
            last_self = e.offset;
        } else if (e.kind == kHunkParent) {
            // A hunk's own position is tested first and needs no history: with 8 units per hunk,
            // hunk 3 at unit 24 matches.
            if (e.offset == (u64)h * units_per_hunk)
                e.symbol = kParentSelf;
            else if (e.offset == last_parent)
                e.symbol = kParent0;
            else if (e.offset == last_parent + units_per_hunk)
                e.symbol = kParent1;
            last_parent = e.offset;
        }
    }
}

Bytes compressed_map(std::vector<HunkEntry> &entries, u64 first_offset, u32 units_per_hunk)
{
    choose_symbols(entries, units_per_hunk);
    u64 max_length = 0, max_self = 0, max_parent = 0;
    u16 crc = 0xFFFF;
    // Field widths come only from entries that will write the field. Shortcut symbols carry no
    // offset, and raw hunks no length because it is the hunk size.
    for (const HunkEntry &e : entries) {
        if (e.symbol < kHunkRaw)
            max_length = std::max<u64>(max_length, e.length);
        if (e.symbol == kHunkSelf)
            max_self = std::max(max_self, e.offset);
        if (e.symbol == kHunkParent)
            max_parent = std::max(max_parent, e.offset);
        // The checksum covers the expanded 12-byte records with their real kind, so it does not
        // depend on which shortcuts or code lengths were chosen.
        Bytes expanded(12);
        expanded[0] = e.kind;
        put_be(expanded, 1, e.length, 3);
        put_be(expanded, 4, e.offset, 6);
        put_be(expanded, 10, e.crc, 2);
        crc = crc16_continue(crc, expanded.data(), expanded.size());
    }
    // A longest packed hunk of 5000 bytes gives 13-bit lengths.
    const int length_bits = bits_for(max_length), self_bits = bits_for(max_self),
              parent_bits = bits_for(max_parent);

    const std::vector<u8> symbols = type_symbols(entries);
    std::array<u64, 16> freq{};
    for (u8 s : symbols)
        ++freq[s];
    const auto lengths = huffman_lengths(freq);
    const auto codes = canonical_codes(lengths);
    BitWriter bits;
    put_tree(bits, lengths);
    // All type symbols come first, followed by the fields of each entry in hunk order.
    for (u8 s : symbols)
        bits.put(codes[s], lengths[s]);
    for (const HunkEntry &e : entries) {
        if (e.symbol < kHunkRaw)
            bits.put(e.length, length_bits);
        // Self and parent entries write no checksum, although their zero one went into the map's
        // own.
        if (e.symbol <= kHunkRaw)
            bits.put(e.crc, 16);
        if (e.symbol == kHunkSelf)
            bits.put(e.offset, self_bits);
        if (e.symbol == kHunkParent)
            bits.put(e.offset, parent_bits);
    }

    Bytes map;
    // A 16-byte map header precedes the bit stream. It gives the position of the first stored
    // hunk, and later positions follow by adding lengths, since stored hunks lie back to back.
    push_be(map, bits.bytes().size(), 4);
    push_be(map, first_offset, 6);
    push_be(map, crc, 2);
    map.insert(map.end(), {(u8)length_bits, (u8)self_bits, (u8)parent_bits, 0});
    append(map, bits.bytes());
    return map;
}

// ---- File --------------------------------------------------------------------------------------

u32 hunk_count(const ChdContent &c) { return (u32)((c.logical.size() + c.hunk_bytes - 1) / c.hunk_bytes); }

Bytes padded_logical(const ChdContent &c)
{
    // The last hunk is filled up with zeros, so every hunk can be read at full size. Sizes and
    // hashes in the header still use the unpadded data.
    Bytes data = c.logical;
    data.resize((std::size_t)hunk_count(c) * c.hunk_bytes, 0);
    return data;
}

std::size_t hash_of(const u8 *p, std::size_t n)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(p), n));
}

// Earlier hunks of this file by content, for SELF entries.
class SeenHunks {
public:
    SeenHunks(const Bytes &data, u32 hunk_bytes) : data_(data), hunk_bytes_(hunk_bytes) {}

    // Returns the first hunk with the same bytes, or records this one. Hash matches are confirmed
    // by comparing content, so a collision cannot merge different hunks. A recorded hunk may still
    // become a parent entry, so a self entry can refer to one.
    std::optional<u32> find_or_add(u32 hunk)
    {
        const u8 *p = &data_[(std::size_t)hunk * hunk_bytes_];
        auto &candidates = by_hash_[hash_of(p, hunk_bytes_)];
        for (u32 c : candidates)
            if (std::memcmp(&data_[(std::size_t)c * hunk_bytes_], p, hunk_bytes_) == 0)
                return c;
        candidates.push_back(hunk);
        return std::nullopt;
    }

private:
    // Only a reference is held, so the data must outlive this object.
    const Bytes &data_;
    u32 hunk_bytes_;
    std::unordered_map<std::size_t, std::vector<u32>> by_hash_;
};

// Every hunk-sized window of the parent's data at a unit boundary, for PARENT entries.
class ParentWindows {
public:
    ParentWindows(const ChdContent &parent, u32 hunk_bytes, u32 unit_bytes)
        : data_(padded_logical(parent)), hunk_bytes_(hunk_bytes), unit_bytes_(unit_bytes)
    {
        // Windows overlap, starting at each unit that leaves room for a whole hunk: 8 units of
        // parent data and 4-unit hunks give starts 0 to 4. The parent's zero padding counts as
        // data here.
        for (u64 u = 0; u * unit_bytes + hunk_bytes <= data_.size(); ++u)
            by_hash_[hash_of(&data_[u * unit_bytes], hunk_bytes)].push_back(u);
    }

    // The unit where hunk h's own position starts is preferred.
    std::optional<u64> find(const u8 *hunk, u64 own_unit) const
    {
        // Checked before the hash lookup because a match at the hunk's own position needs no
        // offset in the map. Otherwise the lowest matching unit wins.
        if (matches(own_unit, hunk))
            return own_unit;
        const auto it = by_hash_.find(hash_of(hunk, hunk_bytes_));
        if (it != by_hash_.end())
            for (u64 u : it->second)
                if (matches(u, hunk))
                    return u;
        return std::nullopt;
    }

private:
    bool matches(u64 unit, const u8 *hunk) const
    {
        const u64 at = unit * unit_bytes_;
        // The bounds test must come first, as a child larger than its parent asks about units past
        // the end.
        return at + hunk_bytes_ <= data_.size() && std::memcmp(&data_[at], hunk, hunk_bytes_) == 0;
    }

    Bytes data_;
    u32 hunk_bytes_, unit_bytes_;
    std::unordered_map<std::size_t, std::vector<u64>> by_hash_;
};

// Lays out a linked list meant to sit at file position at. Each record is a 16-byte head holding
// tag, flags, a 3-byte length and the next record's position, followed by the data.
Bytes metadata_chain(const std::vector<ChdMetadataEntry> &metadata, u64 at)
{
    Bytes out;
    for (std::size_t i = 0; i < metadata.size(); ++i) {
        const ChdMetadataEntry &m = metadata[i];
        const std::size_t head = out.size();
        out.resize(head + 16);
        put_be(out, head, m.tag, 4);
        out[head + 4] = m.flags;
        put_be(out, head + 5, m.data.size(), 3);
        append(out, m.data);
        // Written after the data is appended, when the end of out is where the next record starts.
        // With at = 124 and 10 data bytes, the link is 150. The last record links to 0.
        put_be(out, head + 8, i + 1 < metadata.size() ? at + out.size() : 0, 8);
    }
    return out;
}

Bytes header(const ChdContent &c, u64 map_offset, u64 meta_offset, const Sha1Digest &parent_sha1)
{
    Bytes h(124, 0);
    std::memcpy(h.data(), "MComprHD", 8);
    put_be(h, 8, 124, 4);
    put_be(h, 12, 5, 4);
    for (int i = 0; i < 4; ++i)
        put_be(h, 16 + 4 * i, c.codecs[i], 4);
    put_be(h, 32, c.logical.size(), 8);
    put_be(h, 40, map_offset, 8);
    put_be(h, 48, meta_offset, 8);
    put_be(h, 56, c.hunk_bytes, 4);
    put_be(h, 60, c.unit_bytes, 4);
    // The three 20-byte digests at 64, 84 and 104 fill the header to its end at 124. The parent
    // digest is all zero for an image without a parent.
    const Sha1Digest raw = chd_raw_sha1(c), combined = chd_combined_sha1(raw, c.metadata);
    std::copy(raw.begin(), raw.end(), h.begin() + 64);
    std::copy(combined.begin(), combined.end(), h.begin() + 84);
    std::copy(parent_sha1.begin(), parent_sha1.end(), h.begin() + 104);
    return h;
}

// Header, plain block map, metadata, then the hunks at multiples of the hunk size; all-zero
// hunks are not stored (block 0).
ChdWritten write_uncompressed(const ChdContent &c)
{
    const u32 hunks = hunk_count(c);
    const Bytes data = padded_logical(c);
    const u64 map_offset = 124, meta_offset = map_offset + (u64)hunks * 4;
    const Bytes meta = metadata_chain(c.metadata, meta_offset);
    ChdWritten out;
    out.hunk_offsets.assign(hunks, 0);
    out.hunk_lengths.assign(hunks, 0);
    out.hunk_kinds.assign(hunks, kHunkNotStored);
    Bytes map, blocks;
    // Rounds up to a whole hunk because the map stores positions as multiples of the hunk size.
    // The header already occupies the start of the file, so a real block is never 0, the value for
    // hunks not stored.
    u64 next_block = (meta_offset + meta.size() + c.hunk_bytes - 1) / c.hunk_bytes;
    const u64 first_block = next_block;
    for (u32 h = 0; h < hunks; ++h) {
        const u8 *p = &data[(std::size_t)h * c.hunk_bytes];
        if (std::all_of(p, p + c.hunk_bytes, [](u8 b) { return b == 0; })) {
            push_be(map, 0, 4);
            ++out.hunks_by_kind[kHunkNotStored];
            continue;
        }
        out.hunk_offsets[h] = next_block * c.hunk_bytes;
        out.hunk_lengths[h] = c.hunk_bytes;
        out.hunk_kinds[h] = kHunkRaw;
        push_be(map, next_block++, 4);
        blocks.insert(blocks.end(), p, p + c.hunk_bytes);
        ++out.hunks_by_kind[kHunkRaw];
    }
    out.file = header(c, map_offset, c.metadata.empty() ? 0 : meta_offset, Sha1Digest{});
    append(out.file, map);
    append(out.file, meta);
    // Fills the gap after the metadata so the first block lands exactly at the offset recorded for
    // it.
    out.file.resize(first_block * c.hunk_bytes, 0);
    append(out.file, blocks);
    return out;
}

// Header, metadata, the hunks back to back in hunk order, then the compressed map.
ChdWritten write_compressed(const ChdContent &c, const ChdWriteOptions &options)
{
    const u32 hunks = hunk_count(c);
    const u32 units_per_hunk = c.hunk_bytes / c.unit_bytes;
    const Bytes data = padded_logical(c);
    const u64 meta_offset = 124;
    const Bytes meta = metadata_chain(c.metadata, meta_offset);
    const u64 first_offset = meta_offset + meta.size();
    std::optional<ParentWindows> parent;
    // The parent is cut with the child's hunk and unit sizes, whatever its own are.
    if (options.parent)
        parent.emplace(*options.parent, c.hunk_bytes, c.unit_bytes);

    ChdWritten out;
    out.hunk_offsets.assign(hunks, 0);
    SeenHunks seen(data, c.hunk_bytes);
    std::vector<HunkEntry> entries(hunks);
    std::vector<u32> to_store;
    for (u32 h = 0; h < hunks; ++h) {
        const u8 *p = &data[(std::size_t)h * c.hunk_bytes];
        HunkEntry &e = entries[h];
        // Order of choice: forced parent unit, forced self hunk, identical earlier hunk, matching
        // parent data, and storing last. Forced choices are taken without comparing content, and
        // those hunks are not recorded for later matches.
        std::optional<u64> unit, earlier;
        if (const auto forced = options.parent_units.find(h); forced != options.parent_units.end())
            unit = forced->second;
        else if (const auto self = options.self_hunks.find(h); self != options.self_hunks.end())
            earlier = self->second;
        else if (!(earlier = seen.find_or_add(h)) && parent)
            unit = parent->find(p, (u64)h * units_per_hunk);
        if (unit) {
            e.kind = kHunkParent;
            e.offset = *unit;
        } else if (earlier) {
            e.kind = kHunkSelf;
            e.offset = *earlier;
        } else {
            to_store.push_back(h);
        }
    }
    // Results come back in list order and are laid out in that order below, so the thread count
    // does not change the file.
    const std::vector<std::optional<Packed>> packed = pack_hunks(c, data, to_store, options.threads);
    Bytes stored;
    for (std::size_t i = 0; i < to_store.size(); ++i) {
        const u32 h = to_store[i];
        const u8 *p = &data[(std::size_t)h * c.hunk_bytes];
        HunkEntry &e = entries[h];
        e.offset = out.hunk_offsets[h] = first_offset + stored.size();
        // The checksum is of the unpacked hunk, whichever way it is stored.
        e.crc = crc16_continue(0xFFFF, p, c.hunk_bytes);
        if (packed[i]) {
            e.kind = packed[i]->slot;
            e.length = (u32)packed[i]->bytes.size();
            append(stored, packed[i]->bytes);
        } else {
            e.kind = kHunkRaw;
            e.length = c.hunk_bytes;
            stored.insert(stored.end(), p, p + c.hunk_bytes);
        }
    }
    out.hunk_lengths.assign(hunks, 0);
    out.hunk_kinds.assign(hunks, kHunkNotStored);
    for (u32 h = 0; h < hunks; ++h) {
        const HunkEntry &e = entries[h];
        ++out.hunks_by_kind[e.kind];
        out.hunk_kinds[h] = e.kind;
        // Self and parent hunks take no space of their own, so their length stays 0.
        if (e.kind <= kHunkRaw)
            out.hunk_lengths[h] = e.length;
    }
    const Bytes map = compressed_map(entries, first_offset, units_per_hunk);
    Sha1Digest parent_sha1{};
    // This is the same combined digest that the parent's own header carries, metadata included,
    // which ties the child to that exact image.
    if (options.parent)
        parent_sha1 = chd_combined_sha1(chd_raw_sha1(*options.parent), options.parent->metadata);
    // The map position counts on the order of the appends below: metadata, stored hunks, map.
    out.file = header(c, first_offset + stored.size(), c.metadata.empty() ? 0 : meta_offset, parent_sha1);
    append(out.file, meta);
    append(out.file, stored);
    append(out.file, map);
    return out;
}

} // namespace

Sha1Digest sha1(const u8 *data, std::size_t n)
{
    Sha1Digest out;
    psx_sha1_compute(data, n, out.data());
    return out;
}

// CRC-16 with polynomial 0x1021, high bit first and no final inversion. Start with 0xFFFF and pass
// the result back in to continue, so splitting the data does not change the outcome.
u16 crc16_continue(u16 crc, const u8 *p, std::size_t n)
{
    while (n--) {
        crc ^= (u16)(*p++ << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? (u16)((crc << 1) ^ 0x1021) : (u16)(crc << 1);
    }
    return crc;
}

Sha1Digest chd_raw_sha1(const ChdContent &content) { return sha1(content.logical.data(), content.logical.size()); }

Sha1Digest chd_combined_sha1(const Sha1Digest &raw, const std::vector<ChdMetadataEntry> &metadata)
{
    std::vector<Bytes> records;
    for (const ChdMetadataEntry &m : metadata) {
        // Only entries with flag bit 0 set take part, so changing any other metadata leaves the
        // digest alone.
        if (!(m.flags & 1))
            continue;
        Bytes record(4);
        put_be(record, 0, m.tag, 4);
        const Sha1Digest digest = sha1(m.data.data(), m.data.size());
        record.insert(record.end(), digest.begin(), digest.end());
        records.push_back(std::move(record));
    }
    // Records of 4 tag bytes and 20 digest bytes are sorted, which makes the result independent of
    // the metadata order.
    std::sort(records.begin(), records.end());
    Bytes joined(raw.begin(), raw.end());
    for (const Bytes &r : records)
        append(joined, r);
    return sha1(joined.data(), joined.size());
}

ChdWritten write_chd(const ChdContent &content, const ChdWriteOptions &options)
{
    // The zero tests come before the remainder, which would otherwise divide by zero.
    if (!content.hunk_bytes || !content.unit_bytes || content.hunk_bytes % content.unit_bytes)
        throw std::invalid_argument("hunk size must be a positive multiple of the unit size");
    // The first codec alone decides the format. Forced self hunks and the thread count have no
    // effect on the uncompressed path.
    if (!content.codecs[0]) {
        if (options.parent || !options.parent_units.empty())
            throw std::invalid_argument("the test writer makes child images with a compressed map only");
        return write_uncompressed(content);
    }
    return write_compressed(content, options);
}

// Bytes per frame that a track of this type supplies, not the space a frame takes in the image.
// Unknown names throw.
u32 cd_track_data_bytes(const std::string &type)
{
    if (type == "MODE1_RAW" || type == "MODE2_RAW" || type == "AUDIO")
        return CD_SECTOR_SIZE;
    if (type == "MODE1" || type == "MODE2_FORM1")
        return 2048;
    if (type == "MODE2_FORM2")
        return 2324;
    if (type == "MODE2" || type == "MODE2_FORM_MIX")
        return 2336;
    throw std::invalid_argument("unknown track type " + type);
}

namespace {

u32 track_frames(const CdTrack &t)
{
    const u32 bytes = cd_track_data_bytes(t.type);
    // Partial frames are refused, while an empty track passes as 0 frames.
    if (t.data.size() % bytes)
        throw std::invalid_argument("track data is not whole frames of its type");
    return (u32)(t.data.size() / bytes);
}

} // namespace

std::string cht2_text(int number, const CdTrack &t)
{
    // The frame count comes from the track data, so it leaves out the padding frames that
    // cd_content adds.
    return "TRACK:" + std::to_string(number) + " TYPE:" + t.type + " SUBTYPE:" + t.subtype +
           " FRAMES:" + std::to_string(track_frames(t)) + " PREGAP:" + std::to_string(t.pregap) +
           " PGTYPE:" + t.pgtype + " PGSUB:" + t.pgsub + " POSTGAP:" + std::to_string(t.postgap);
}

ChdMetadataEntry cht2_entry(const std::string &text)
{
    ChdMetadataEntry e;
    e.tag = CDROM_TRACK_METADATA2_TAG;
    // Bit 0 makes chd_combined_sha1 include the entry.
    e.flags = 1;
    e.data.assign(text.begin(), text.end());
    // The closing zero byte belongs to the data, so it counts in both the length and the digest.
    e.data.push_back(0);
    return e;
}

ChdContent cd_content(const std::vector<CdTrack> &tracks, u32 frames_per_hunk, const ChdCodecs &codecs)
{
    ChdContent c;
    c.hunk_bytes = frames_per_hunk * CD_FRAME_SIZE;
    c.unit_bytes = CD_FRAME_SIZE;
    c.codecs = codecs;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const CdTrack &t = tracks[i];
        const u32 frames = track_frames(t), bytes = cd_track_data_bytes(t.type);
        const bool real_subcode = t.subtype != "NONE";
        // Checked up front because the copy below reads a full subcode block for every frame. With
        // subtype NONE that area stays zero.
        if (real_subcode && t.subcode.size() != (std::size_t)frames * CD_SUBCODE_SIZE)
            throw std::invalid_argument("subcode must hold 96 bytes per frame");
        for (u32 f = 0; f < frames; ++f) {
            // Track types shorter than a raw sector fill only the front of the frame, and the rest
            // stays zero.
            Bytes frame(CD_FRAME_SIZE, 0);
            std::memcpy(frame.data(), &t.data[(std::size_t)f * bytes], bytes);
            // Audio is stored high byte first, the order flac_frames reads, so input bytes 34 12
            // become 12 34.
            if (t.type == "AUDIO")
                for (u32 k = 0; k < CD_SECTOR_SIZE; k += 2)
                    std::swap(frame[k], frame[k + 1]);
            if (real_subcode)
                std::memcpy(&frame[CD_SECTOR_SIZE], &t.subcode[(std::size_t)f * CD_SUBCODE_SIZE], CD_SUBCODE_SIZE);
            append(c.logical, frame);
        }
        // Each track is padded with zero frames to a multiple of 4, so the next one starts on such
        // a boundary: 5 frames get 3 more, 8 get none.
        c.logical.resize(c.logical.size() + (std::size_t)((4 - frames % 4) % 4) * CD_FRAME_SIZE, 0);
        c.metadata.push_back(cht2_entry(cht2_text((int)i + 1, t)));
    }
    return c;
}

} // namespace disc_test
