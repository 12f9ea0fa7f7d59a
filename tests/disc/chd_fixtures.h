// CHD fixtures made at test time: a generated three-track disc (Mode 1 with valid and broken
// parity, all-zero frames, a sine-wave audio track, Mode 2 mixing Form 1 and Form 2) turned
// into CHD files by the tests' own writer.
#pragma once

#include "cd_image_builder.h"
#include "chd_writer.h"
#include "test_support.h"

#include <cstdlib>
#include <string>

namespace disc_test {

inline int run(const std::string &command)
{
    return std::system((command + " > /dev/null 2>&1").c_str());
}

inline std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

struct GeneratedDisc {
    std::vector<u8> bin;
    static constexpr u32 kMode1Frames = 420, kAudioFrames = 101, kMode2Frames = 100;
};

// Track 1 Mode 1 (frames 48..71 all zero, frame 100 with a broken Q parity byte, frame 101 with
// a broken sync byte), track 2 audio, track 3 Mode 2 alternating Form 1 and Form 2.
inline GeneratedDisc generate_disc()
{
    GeneratedDisc d;
    u32 lba = 0;
    for (u32 i = 0; i < GeneratedDisc::kMode1Frames; ++i, ++lba) {
        if (i >= 48 && i < 72) {
            append(d.bin, Sector(2352, 0));
            continue;
        }
        Sector s = mode1_sector(lba, pattern(2048, lba).data());
        if (i == 100)
            s[0x8C8] ^= 0x01;
        if (i == 101)
            s[5] = 0x7F;
        append(d.bin, s);
    }
    for (u32 i = 0; i < GeneratedDisc::kAudioFrames; ++i, ++lba)
        append(d.bin, audio_sector(i));
    for (u32 i = 0; i < GeneratedDisc::kMode2Frames; ++i, ++lba)
        append(d.bin, i % 2 ? mode2_form2_sector(lba, pattern(2324, lba).data())
                            : mode2_form1_sector(lba, pattern(2048, lba).data()));
    return d;
}

// Writes disc.bin into dir and returns the generated disc.
inline GeneratedDisc write_generated_disc(const fs::path &dir)
{
    GeneratedDisc d = generate_disc();
    write_bytes(dir / "disc.bin", d.bin);
    return d;
}

// The generated disc as three tracks, each starting at INDEX 01 with no gaps.
inline std::vector<CdTrack> generated_disc_tracks(const std::vector<u8> &bin)
{
    const std::size_t t2 = (std::size_t)GeneratedDisc::kMode1Frames * CD_SECTOR_SIZE;
    const std::size_t t3 = t2 + (std::size_t)GeneratedDisc::kAudioFrames * CD_SECTOR_SIZE;
    std::vector<CdTrack> tracks(3);
    tracks[0].type = "MODE1_RAW";
    tracks[0].data.assign(bin.begin(), bin.begin() + (std::ptrdiff_t)t2);
    tracks[1].type = "AUDIO";
    tracks[1].data.assign(bin.begin() + (std::ptrdiff_t)t2, bin.begin() + (std::ptrdiff_t)t3);
    tracks[2].type = "MODE2_RAW";
    tracks[2].data.assign(bin.begin() + (std::ptrdiff_t)t3, bin.end());
    return tracks;
}

// What a verify pass checks, done with our reader: every hunk decodes with its CRC-16 intact,
// and the header's SHA-1s match the decoded data and the metadata.
inline ::testing::AssertionResult chd_checksums_hold(const fs::path &path)
{
    chd_file *chd = nullptr;
    if (const chd_error err = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd); err != CHDERR_NONE)
        return ::testing::AssertionFailure() << "open failed with " << err;
    const chd_header h = *chd_get_header(chd);
    std::vector<u8> logical((std::size_t)h.hunkcount * h.hunkbytes);
    std::vector<ChdMetadataEntry> metadata;
    chd_error err = CHDERR_NONE;
    for (u32 i = 0; i < h.hunkcount && err == CHDERR_NONE; ++i)
        err = chd_read(chd, i, &logical[(std::size_t)i * h.hunkbytes]);
    for (u32 i = 0; err == CHDERR_NONE; ++i) {
        ChdMetadataEntry m;
        u32 length = 0;
        err = chd_get_metadata(chd, 0, i, nullptr, 0, &length, &m.tag, &m.flags);
        if (err != CHDERR_NONE)
            break;
        m.data.resize(length);
        err = chd_get_metadata(chd, 0, i, m.data.data(), length, nullptr, nullptr, nullptr);
        metadata.push_back(std::move(m));
    }
    chd_close(chd);
    if (err != CHDERR_METADATA_NOT_FOUND)
        return ::testing::AssertionFailure() << "reading failed with " << err;
    logical.resize(h.logicalbytes);
    const Sha1Digest raw = sha1(logical.data(), logical.size());
    if (!std::equal(raw.begin(), raw.end(), h.rawsha1))
        return ::testing::AssertionFailure() << "raw SHA-1 differs";
    const Sha1Digest combined = chd_combined_sha1(raw, metadata);
    if (!std::equal(combined.begin(), combined.end(), h.sha1))
        return ::testing::AssertionFailure() << "combined SHA-1 differs";
    return ::testing::AssertionSuccess();
}

// A raw (non-CD) image of 4096-byte hunks and 512-byte units.
inline ChdContent raw_content(std::vector<u8> data, const ChdCodecs &codecs)
{
    ChdContent c;
    c.logical = std::move(data);
    c.hunk_bytes = 4096;
    c.unit_bytes = 512;
    c.codecs = codecs;
    return c;
}

// Writes the image and checks it back.
inline ::testing::AssertionResult write_checked_chd(const fs::path &path, const ChdContent &content,
                                                    const ChdWriteOptions &options = {})
{
    write_bytes(path, write_chd(content, options).file);
    return chd_checksums_hold(path);
}

} // namespace disc_test
