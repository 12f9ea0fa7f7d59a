// ISO 9660 fixtures made at test time with genisoimage, and the same disc as a raw
// Mode 2 Form 1 image under a MODE2/2352 cue sheet.
#pragma once

#include "chd_fixtures.h"

namespace disc_test {

constexpr const char *kSystemCnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";
constexpr int kManyFiles = 80; // enough records for the directory to span two sectors

inline std::vector<u8> boot_exe_bytes() { return pattern(5000, 77); }

// A cooked ISO 9660 image of the folder root, written to image.
inline bool make_iso(const fs::path &root, const fs::path &image)
{
    return run("genisoimage -quiet -V 'TEST DISC' -sysid PLAYSTATION -o " + quote(image) + " " + quote(root)) == 0;
}

// Builds disc.iso in dir: SYSTEM.CNF and SLUS_123.45 in the root, DATA/ with one file,
// MANY/ with enough files to need two directory sectors.
inline bool make_iso(const fs::path &dir)
{
    const fs::path root = dir / "iso_root";
    fs::create_directories(root / "DATA");
    fs::create_directories(root / "MANY");
    write_text(root / "SYSTEM.CNF", kSystemCnf);
    write_bytes(root / "SLUS_123.45", boot_exe_bytes());
    write_bytes(root / "DATA" / "MOVIE.STR", pattern(3 * 2048 + 100, 9));
    for (int i = 0; i < kManyFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "FILE%03d.DAT", i);
        write_bytes(root / "MANY" / name, pattern(10 + (std::size_t)i, (u32)i));
    }
    return make_iso(root, dir / "disc.iso");
}

// The cooked image as raw Mode 2 Form 1 sectors.
inline std::vector<u8> raw_from_iso(const std::vector<u8> &iso)
{
    std::vector<u8> raw;
    for (std::size_t lba = 0; lba * 2048 < iso.size(); ++lba)
        append(raw, mode2_form1_sector((u32)lba, &iso[lba * 2048]));
    return raw;
}

// <stem>.bin + <stem>.cue (MODE2/2352) and <stem>.chd of the cooked image <stem>.iso in dir.
inline bool make_raw_set(const fs::path &dir, const std::string &stem)
{
    CdTrack track;
    track.type = "MODE2_RAW";
    track.data = raw_from_iso(read_bytes(dir / (stem + ".iso")));
    write_bytes(dir / (stem + ".bin"), track.data);
    write_text(dir / (stem + ".cue"),
               "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return write_checked_chd(dir / (stem + ".chd"), cd_content({track}));
}

// disc.iso, disc.bin + disc.cue (MODE2/2352) and disc.chd of the same disc.
inline bool make_iso_set(const fs::path &dir) { return make_iso(dir) && make_raw_set(dir, "disc"); }

} // namespace disc_test
