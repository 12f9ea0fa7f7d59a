// A small CHD v5 writer for the tests, so that every CHD fixture is made at test time by our own
// code: CD images on the CD codecs (cdlz, cdzl, cdzs, cdfl) or uncompressed, raw images on the
// generic zlib codec or uncompressed, the compressed hunk map (codec, stored, SELF and PARENT
// entries, run-length coded) or the plain block map, metadata, per-hunk CRC-16s and the header's
// SHA-1s. Test-only: the product reads CHD files and never writes them.
#pragma once

#include "core/psx_types.h"
#include "disc/chd/chd.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace disc_test {

using Sha1Digest = std::array<u8, 20>;

Sha1Digest sha1(const u8 *data, std::size_t n);
// CRC-16/CCITT-FALSE continued from crc (start a new one from 0xFFFF).
u16 crc16_continue(u16 crc, const u8 *p, std::size_t n);

constexpr u32 kCodecCdlz = CHD_MAKE_TAG('c', 'd', 'l', 'z');
constexpr u32 kCodecCdzl = CHD_MAKE_TAG('c', 'd', 'z', 'l');
constexpr u32 kCodecCdzs = CHD_MAKE_TAG('c', 'd', 'z', 's');
constexpr u32 kCodecCdfl = CHD_MAKE_TAG('c', 'd', 'f', 'l');
constexpr u32 kCodecZlib = CHD_MAKE_TAG('z', 'l', 'i', 'b');

// Compressor slots; slot 0 empty makes an uncompressed file.
using ChdCodecs = std::array<u32, 4>;
constexpr ChdCodecs kDefaultCdCodecs = {kCodecCdlz, kCodecCdzl, kCodecCdfl, 0};
constexpr ChdCodecs kUncompressed = {0, 0, 0, 0};

struct ChdMetadataEntry {
    u32 tag = 0;
    u8 flags = 0; // bit 0: part of the combined SHA-1
    std::vector<u8> data;
};

// Everything a CHD holds, before it is written.
struct ChdContent {
    std::vector<u8> logical; // the logical data; the last hunk is zero-padded in the file
    u32 hunk_bytes = 0;
    u32 unit_bytes = 0;
    ChdCodecs codecs = kUncompressed;
    std::vector<ChdMetadataEntry> metadata;
};

struct ChdWriteOptions {
    // A child image: hunks found anywhere in the parent's data become PARENT entries and the
    // header names the parent's combined SHA-1.
    const ChdContent *parent = nullptr;
    // Hunk -> parent unit: written as PARENT entries although no parent is named.
    std::map<u32, u64> parent_units;
    // Hunk -> hunk: written as SELF entries whatever the target (even past the last hunk).
    std::map<u32, u64> self_hunks;
    // Threads that compress hunks (a large image is written much sooner on several).
    unsigned threads = 1;
};

// How the map stores each hunk: compressor slots 0..3, then these.
enum ChdHunkKind { kHunkRaw = 4, kHunkSelf = 5, kHunkParent = 6, kHunkNotStored = 7, kHunkKinds = 8 };

struct ChdWritten {
    std::vector<u8> file;
    std::array<u32, kHunkKinds> hunks_by_kind{};
    // Where each stored hunk's bytes start in the file and how many there are; 0 for hunks
    // stored nowhere.
    std::vector<u64> hunk_offsets;
    std::vector<u32> hunk_lengths;
    std::vector<u8> hunk_kinds; // ChdHunkKind, or the compressor slot
};

ChdWritten write_chd(const ChdContent &content, const ChdWriteOptions &options = {});

Sha1Digest chd_raw_sha1(const ChdContent &content);
// The header's sha1: the raw data's SHA-1 followed by the sorted tag + SHA-1 records of the
// metadata entries that take part.
Sha1Digest chd_combined_sha1(const Sha1Digest &raw, const std::vector<ChdMetadataEntry> &metadata);

// One track of a CD image. data holds every stored frame as a .bin holds it: the track type's
// data bytes per frame (2352 raw or audio, 2048 MODE1 / MODE2_FORM1, 2324 MODE2_FORM2, 2336
// MODE2 / MODE2_FORM_MIX), audio as little-endian samples, a stored ("V") pregap included.
struct CdTrack {
    std::string type;
    std::vector<u8> data;
    std::string subtype = "NONE"; // RW or RW_RAW: subcode holds 96 bytes per frame
    std::vector<u8> subcode;
    u32 pregap = 0;
    std::string pgtype = "MODE1";
    std::string pgsub = "NONE";
    u32 postgap = 0;
};

u32 cd_track_data_bytes(const std::string &type);
std::string cht2_text(int number, const CdTrack &track);
ChdMetadataEntry cht2_entry(const std::string &text);
// The CD layout: 2448-byte frames (sector, then subcode), cooked data at frame byte 0, audio
// big-endian, each track padded to a multiple of four frames; one CHT2 entry per track.
ChdContent cd_content(const std::vector<CdTrack> &tracks, u32 frames_per_hunk = 8,
                      const ChdCodecs &codecs = kDefaultCdCodecs);

} // namespace disc_test
