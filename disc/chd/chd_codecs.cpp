// CD codecs: the sector parts and the subcode parts of a hunk's frames are compressed as two
// separate streams. cdlz/cdzl/cdzs carry a bitmap of sectors whose sync and parity the encoder
// dropped; cdfl stores the sectors as 16-bit stereo FLAC frames followed by deflated subcode.
#include "disc/chd/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace chd_detail {

namespace {

// Raw deflate (no zlib or gzip wrapper) of exactly n output bytes.
bool inflate_exact(z_stream &zs, const u8 *src, std::size_t length, u8 *dst, std::size_t n)
{
    if (inflateReset(&zs) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = (uInt)length;
    zs.next_out = dst;
    zs.avail_out = (uInt)n;
    const int ret = inflate(&zs, Z_FINISH);
    const bool clean = ret == Z_STREAM_END || ret == Z_OK || ret == Z_BUF_ERROR;
    return clean && zs.total_out == n;
}

// Raw LZMA1 (lc 3, lp 0, pb 2) without header or end marker, of exactly the hunk's sector bytes.
// liblzma has no reset call of its own: initialising a stream that already holds an LZMA1 decoder
// of the same dictionary size keeps its allocations and only clears the coder's state.
struct LzmaState {
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaState() = default;
    LzmaState(const LzmaState &) = delete;
    LzmaState &operator=(const LzmaState &) = delete;
    ~LzmaState() { lzma_end(&stream); }

    void set_output_bytes(std::size_t n)
    {
        options.dict_size = (u32)std::max<std::size_t>(4096, n);
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options.ext_size_low = (u32)n;
        options.ext_size_high = 0;
    }

    bool decode(const u8 *src, std::size_t length, u8 *dst)
    {
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
            return false;
        stream.next_in = src;
        stream.avail_in = length;
        stream.next_out = dst;
        stream.avail_out = options.ext_size_low;
        const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
        return ret == LZMA_STREAM_END && stream.avail_out == 0;
    }
};

bool zstd_exact(ZSTD_DCtx *zd, const u8 *src, std::size_t length, u8 *dst, std::size_t n)
{
    const std::size_t got = ZSTD_decompressDCtx(zd, dst, n, src, length);
    return !ZSTD_isError(got) && got == n;
}

// Bare FLAC frames (16-bit stereo, fixed block size) are fed to libFLAC behind a synthetic
// STREAMINFO header that states the block size the encoder used.
constexpr std::size_t kFlacHeaderBytes = 42;

struct FlacJob {
    u8 header[kFlacHeaderBytes];
    const u8 *src = nullptr;
    std::size_t length = 0;
    std::size_t handed_out = 0; // bytes of header + src given to the decoder
    u8 *out = nullptr;
    std::size_t samples_needed = 0; // stereo sample pairs
    std::size_t samples_done = 0;
    bool failed = false;
};

void build_flac_header(u8 *h, u32 block_size)
{
    std::memset(h, 0, kFlacHeaderBytes);
    const u8 fixed[] = {0x66, 0x4C, 0x61, 0x43, 0x80, 0x00, 0x00, 0x22};
    std::memcpy(h, fixed, sizeof fixed);
    h[8] = h[10] = (u8)(block_size >> 8);
    h[9] = h[11] = (u8)block_size;
    const u8 format[] = {0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(h + 18, format, sizeof format);
}

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                        size_t *bytes, void *client)
{
    auto *job = static_cast<FlacJob *>(client);
    const std::size_t total = kFlacHeaderBytes + job->length;
    const std::size_t n = std::min(*bytes, total - job->handed_out);
    std::size_t done = 0;
    if (job->handed_out < kFlacHeaderBytes) {
        done = std::min(n, kFlacHeaderBytes - job->handed_out);
        std::memcpy(buffer, job->header + job->handed_out, done);
    }
    if (n > done)
        std::memcpy(buffer + done, job->src + (job->handed_out + done - kFlacHeaderBytes), n - done);
    job->handed_out += n;
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
             : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                        void *client)
{
    *offset = static_cast<FlacJob *>(client)->handed_out;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const buffer[], void *client)
{
    auto *job = static_cast<FlacJob *>(client);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        job->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (u32 i = 0; i < frame->header.blocksize && job->samples_done < job->samples_needed; ++i) {
        u8 *o = job->out + job->samples_done * 4;
        const FLAC__int32 left = buffer[0][i], right = buffer[1][i];
        o[0] = (u8)(left >> 8);
        o[1] = (u8)left;
        o[2] = (u8)(right >> 8);
        o[3] = (u8)right;
        ++job->samples_done;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client)
{
    static_cast<FlacJob *>(client)->failed = true;
}

// One libFLAC decoder for every cdfl hunk of a file: set up once, then reset per hunk, which
// keeps its bit reader and sample buffers instead of freeing and allocating them again.
struct FlacState {
    FLAC__StreamDecoder *decoder = nullptr;
    bool ready = false; // initialised on a stream
    FlacJob job;

    FlacState() = default;
    FlacState(const FlacState &) = delete;
    FlacState &operator=(const FlacState &) = delete;
    ~FlacState()
    {
        if (!decoder)
            return;
        if (ready)
            FLAC__stream_decoder_finish(decoder);
        FLAC__stream_decoder_delete(decoder);
    }

    bool create() { return (decoder = FLAC__stream_decoder_new()) != nullptr; }

    void set_output_bytes(std::size_t n)
    {
        u32 block = (u32)(n / 4);
        while (block > CD_SECTOR_SIZE)
            block /= 2;
        build_flac_header(job.header, block);
        job.samples_needed = n / 4;
    }

    // A decoder left anywhere by the last hunk (finished, aborted, failed) starts again at the
    // synthetic header; one that cannot be reset is set up anew.
    bool restart()
    {
        if (ready && FLAC__stream_decoder_reset(decoder))
            return true;
        if (ready)
            FLAC__stream_decoder_finish(decoder);
        ready = FLAC__stream_decoder_init_stream(decoder, flac_read, nullptr, flac_tell, nullptr, nullptr,
                                                 flac_write, nullptr, flac_error,
                                                 &job) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        return ready;
    }

    // Decodes the samples into dst; consumed receives where the FLAC frames end inside src.
    bool decode(const u8 *src, std::size_t length, u8 *dst, std::size_t &consumed)
    {
        job.src = src;
        job.length = length;
        job.handed_out = 0;
        job.out = dst;
        job.samples_done = 0;
        job.failed = false;
        if (!restart())
            return false;
        bool ok = true;
        // Stop at the last sample needed: the bytes after the FLAC frames are the subcode stream.
        for (std::size_t step = 0; ok && job.samples_done < job.samples_needed; ++step) {
            ok = step <= job.samples_needed + 2 && FLAC__stream_decoder_process_single(decoder) &&
                 !job.failed &&
                 FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM;
        }
        FLAC__uint64 position = 0;
        ok = ok && FLAC__stream_decoder_get_decode_position(decoder, &position) &&
             position >= kFlacHeaderBytes && position - kFlacHeaderBytes <= length;
        if (ok)
            consumed = (std::size_t)(position - kFlacHeaderBytes);
        return ok;
    }
};

u32 read_be(const u8 *p, int bytes)
{
    u32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

// The codec states of one decoding thread, each reset per hunk rather than created.
struct CdHunkDecoder::Libraries {
    z_stream zs{};
    bool zs_ready = false;
    LzmaState lzma;
    ZSTD_DCtx *zd = nullptr;
    FlacState flac;

    Libraries() = default;
    Libraries(const Libraries &) = delete;
    Libraries &operator=(const Libraries &) = delete;
    ~Libraries()
    {
        if (zs_ready)
            inflateEnd(&zs);
        ZSTD_freeDCtx(zd);
    }
};

bool is_cd_codec(u32 tag)
{
    return tag == kCodecCdlz || tag == kCodecCdzl || tag == kCodecCdzs || tag == kCodecCdfl;
}

CdHunkDecoder::CdHunkDecoder() = default;
CdHunkDecoder::~CdHunkDecoder() = default;

bool CdHunkDecoder::init(u32 hunk_bytes)
{
    libs_ = std::make_unique<Libraries>();
    if (inflateInit2(&libs_->zs, -15) != Z_OK)
        return false;
    libs_->zs_ready = true;
    libs_->zd = ZSTD_createDCtx();
    if (!libs_->zd || !libs_->flac.create())
        return false;
    frames_ = hunk_bytes / CD_FRAME_SIZE;
    sectors_.resize((std::size_t)frames_ * CD_SECTOR_SIZE);
    libs_->lzma.set_output_bytes(sectors_.size());
    libs_->flac.set_output_bytes(sectors_.size());
    subcode_.resize((std::size_t)frames_ * CD_SUBCODE_SIZE);
    ecc_bits_.resize((frames_ + 7) / 8);
    return true;
}

bool CdHunkDecoder::decode(u32 codec, const u8 *src, std::size_t length, u8 *dest)
{
    std::fill(ecc_bits_.begin(), ecc_bits_.end(), 0);
    const bool ok = codec == kCodecCdfl ? decode_cdfl(src, length)
                                        : decode_cdlz_cdzl_cdzs(codec, src, length);
    if (!ok)
        return false;
    interleave(dest);
    return true;
}

bool CdHunkDecoder::decode_cdlz_cdzl_cdzs(u32 codec, const u8 *src, std::size_t length)
{
    const std::size_t bitmap_bytes = ecc_bits_.size();
    const int length_bytes = (std::size_t)frames_ * CD_FRAME_SIZE < 65536 ? 2 : 3;
    if (length < bitmap_bytes + length_bytes)
        return false;
    std::memcpy(ecc_bits_.data(), src, bitmap_bytes);
    const std::size_t base_length = read_be(src + bitmap_bytes, length_bytes);
    const std::size_t base_start = bitmap_bytes + length_bytes;
    if (base_length > length - base_start)
        return false;
    const u8 *base = src + base_start;
    const u8 *sub = base + base_length;
    const std::size_t sub_length = length - base_start - base_length;

    if (codec == kCodecCdzs)
        return zstd_exact(libs_->zd, base, base_length, sectors_.data(), sectors_.size()) &&
               zstd_exact(libs_->zd, sub, sub_length, subcode_.data(), subcode_.size());
    const bool sectors_ok =
        codec == kCodecCdlz
            ? libs_->lzma.decode(base, base_length, sectors_.data())
            : inflate_exact(libs_->zs, base, base_length, sectors_.data(), sectors_.size());
    return sectors_ok &&
           inflate_exact(libs_->zs, sub, sub_length, subcode_.data(), subcode_.size());
}

bool CdHunkDecoder::decode_cdfl(const u8 *src, std::size_t length)
{
    std::size_t flac_bytes = 0;
    if (!libs_->flac.decode(src, length, sectors_.data(), flac_bytes))
        return false;
    return inflate_exact(libs_->zs, src + flac_bytes, length - flac_bytes, subcode_.data(),
                         subcode_.size());
}

void CdHunkDecoder::interleave(u8 *dest) const
{
    for (u32 f = 0; f < frames_; ++f) {
        u8 *frame = dest + (std::size_t)f * CD_FRAME_SIZE;
        std::memcpy(frame, sectors_.data() + (std::size_t)f * CD_SECTOR_SIZE, CD_SECTOR_SIZE);
        std::memcpy(frame + CD_SECTOR_SIZE, subcode_.data() + (std::size_t)f * CD_SUBCODE_SIZE,
                    CD_SUBCODE_SIZE);
        if (ecc_bits_[f / 8] & (1u << (f % 8)))
            chd_cd_rebuild_ecc(frame);
    }
}

} // namespace chd_detail
