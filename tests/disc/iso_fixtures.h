// ISO 9660 fixtures made at test time with genisoimage, and the same disc as a raw
// Mode 2 Form 1 image under a MODE2/2352 cue sheet.
#pragma once

#include "chd_fixtures.h"

namespace disc_test {

constexpr const char *kSystemCnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";
constexpr int kManyFiles = 80; // enough records for the directory to span two sectors

inline std::vector<u8> boot_exe_bytes() { return pattern(5000, 77); }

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
    return run("genisoimage -quiet -V 'TEST DISC' -sysid PLAYSTATION -o " + quote(dir / "disc.iso") +
               " " + quote(root)) == 0;
}

// The cooked image as raw Mode 2 Form 1 sectors.
inline std::vector<u8> raw_from_iso(const std::vector<u8> &iso)
{
    std::vector<u8> raw;
    for (std::size_t lba = 0; lba * 2048 < iso.size(); ++lba)
        append(raw, mode2_form1_sector((u32)lba, &iso[lba * 2048]));
    return raw;
}

// disc.iso, disc.bin + disc.cue (MODE2/2352) and disc.chd of the same disc.
inline bool make_iso_set(const fs::path &dir)
{
    if (!make_iso(dir))
        return false;
    CdTrack track;
    track.type = "MODE2_RAW";
    track.data = raw_from_iso(read_bytes(dir / "disc.iso"));
    write_bytes(dir / "disc.bin", track.data);
    write_text(dir / "disc.cue",
               "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return write_checked_chd(dir / "disc.chd", cd_content({track}));
}

} // namespace disc_test
