// Disc images for the identification, roster and launch-check tests, made at test time: ISO
// volumes from genisoimage with a chosen SYSTEM.CNF, the same disc as raw sectors under a cue
// sheet and as a CHD, CHDs with a hunk that cannot be decoded, and hand-made probe files.
#pragma once

#include "iso_fixtures.h"

#include "disc/disc_identity.h"
#include "disc/psx_sha256.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace disc_test {

using RootFiles = std::vector<std::pair<std::string, std::string>>;

// The test case's own scratch folder, removed with everything in it when the case ends.
struct OwnScratch {
    const fs::path path = scratch_dir();
    // User-provided, so that fixtures may hold a const one (clang requires it).
    OwnScratch() {}
    OwnScratch(const OwnScratch &) = delete;
    OwnScratch &operator=(const OwnScratch &) = delete;
    ~OwnScratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A cooked ISO 9660 image with SYSTEM.CNF holding system_cnf and the given root files.
inline std::vector<u8> build_iso(const fs::path &dir, const std::string &system_cnf, const RootFiles &files = {})
{
    const fs::path root = dir / "iso_root";
    const fs::path out = dir / "build.iso";
    fs::remove_all(root);
    fs::create_directories(root);
    write_text(root / "SYSTEM.CNF", system_cnf);
    for (const auto &[name, text] : files)
        write_text(root / name, text);
    const int status = run("genisoimage -quiet -V 'IDENTITY DISC' -sysid PLAYSTATION -o " + quote(out) + " " +
                           quote(root));
    std::vector<u8> iso = status == 0 ? read_bytes(out) : std::vector<u8>{};
    fs::remove_all(root);
    fs::remove(out);
    return iso;
}

inline std::string boot_line(const std::string &path) { return "BOOT = cdrom:\\" + path + ";1\r\nTCB = 4\r\n"; }

// Cooked sectors padded with zero user data up to a sector count.
inline std::vector<u8> padded(std::vector<u8> cooked, u32 sectors)
{
    cooked.resize((std::size_t)sectors * 2048, 0);
    return cooked;
}

inline CdTrack data_track(const std::vector<u8> &raw)
{
    CdTrack track;
    track.type = "MODE2_RAW";
    track.data = raw;
    return track;
}

inline CdTrack audio_track(u32 frames)
{
    CdTrack track;
    track.type = "AUDIO";
    for (u32 i = 0; i < frames; ++i)
        append(track.data, audio_sector(i));
    return track;
}

// Writes a CHD of the tracks, in hunks of eight frames; a non-negative broken_hunk is stored as
// a reference to a parent that no one names, so that hunk cannot be decoded.
inline void write_track_chd(const fs::path &path, const std::vector<CdTrack> &tracks, int broken_hunk = -1)
{
    ChdWriteOptions options;
    if (broken_hunk >= 0)
        options.parent_units[(u32)broken_hunk] = 0;
    write_bytes(path, write_chd(cd_content(tracks, 8, {kCodecCdzs, 0, 0, 0}), options).file);
}

struct DiscSet {
    fs::path iso, bin, cue, chd;
    std::vector<u8> cooked, raw;
};

// The same disc as <name>.iso, <name>.bin under <name>.cue (MODE2/2352) and <name>.chd.
inline DiscSet make_disc_set(const fs::path &dir, const std::string &name, const std::vector<u8> &cooked)
{
    DiscSet set;
    set.cooked = cooked;
    set.raw = raw_from_iso(cooked);
    set.iso = dir / (name + ".iso");
    set.bin = dir / (name + ".bin");
    set.cue = dir / (name + ".cue");
    set.chd = dir / (name + ".chd");
    write_bytes(set.iso, set.cooked);
    write_bytes(set.bin, set.raw);
    write_text(set.cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_track_chd(set.chd, {data_track(set.raw)});
    return set;
}

inline u32 zlib_crc(const std::vector<u8> &bytes)
{
    return (u32)crc32(crc32(0L, Z_NULL, 0), bytes.data(), (uInt)bytes.size());
}

inline std::string sha256_hex(const void *data, std::size_t n)
{
    u8 digest[32];
    psx_sha256_compute(data, n, digest);
    return hex(digest, sizeof digest);
}

inline std::string sha256_hex(const std::vector<u8> &bytes) { return sha256_hex(bytes.data(), bytes.size()); }
inline std::string sha256_hex(const std::string &text) { return sha256_hex(text.data(), text.size()); }

// A primary volume descriptor (type 1, "CD001", version 1) with its volume identifier.
inline std::vector<u8> volume_descriptor(const std::string &volume_id)
{
    std::vector<u8> d(2048, 0);
    d[0] = 1;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    std::fill(d.begin() + 40, d.begin() + 72, ' ');
    std::memcpy(&d[40], volume_id.data(), std::min<std::size_t>(volume_id.size(), 32));
    return d;
}

inline void put_bytes(std::vector<u8> &image, std::size_t offset, const std::vector<u8> &bytes)
{
    const std::size_t n = std::min(bytes.size(), image.size() - std::min(offset, image.size()));
    std::copy(bytes.begin(), bytes.begin() + (std::ptrdiff_t)n, image.begin() + (std::ptrdiff_t)offset);
}

} // namespace disc_test
