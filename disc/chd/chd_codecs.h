// Decoders of the CD hunk codecs (cdlz, cdzl, cdzs, cdfl). Internal to the CHD reader.
#ifndef PSX_CHD_CODECS_H
#define PSX_CHD_CODECS_H

#include "disc/chd/chd.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace chd_detail {

constexpr u32 fourcc(const char (&s)[5]) { return CHD_MAKE_TAG(s[0], s[1], s[2], s[3]); }

constexpr u32 kCodecCdlz = fourcc("cdlz");
constexpr u32 kCodecCdzl = fourcc("cdzl");
constexpr u32 kCodecCdzs = fourcc("cdzs");
constexpr u32 kCodecCdfl = fourcc("cdfl");

bool is_cd_codec(u32 tag);

// CRC-16/CCITT (polynomial 0x1021) continued from crc; chd_crc16 starts it from 0xFFFF.
u16 crc16_continue(u16 crc, const u8 *p, std::size_t n);

// One set of library decoders and scratch buffers, reused for every hunk of one file.
class CdHunkDecoder {
public:
    CdHunkDecoder();
    ~CdHunkDecoder();
    CdHunkDecoder(const CdHunkDecoder &) = delete;
    CdHunkDecoder &operator=(const CdHunkDecoder &) = delete;

    // hunk_bytes is a positive multiple of CD_FRAME_SIZE.
    bool init(u32 hunk_bytes);
    // Decodes one compressed hunk into dest (hunk_bytes bytes): sectors, subcode, rebuilt ECC.
    bool decode(u32 codec, const u8 *src, std::size_t length, u8 *dest);

private:
    struct Libraries;

    bool decode_cdlz_cdzl_cdzs(u32 codec, const u8 *src, std::size_t length);
    bool decode_cdfl(const u8 *src, std::size_t length);
    void interleave(u8 *dest) const;

    std::unique_ptr<Libraries> libs_;
    u32 frames_ = 0;
    std::vector<u8> sectors_; // frames_ x 2352
    std::vector<u8> subcode_; // frames_ x 96
    std::vector<u8> ecc_bits_;
};

} // namespace chd_detail

#endif
