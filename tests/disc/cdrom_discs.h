// Disc images for the CD-ROM controller tests, built at test time: an ISO 9660 image made with
// genisoimage, and raw images under cue sheets with a data track followed by audio tracks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cd_image_builder.h"

namespace cdrom_test {

namespace fs = std::filesystem;

constexpr u32 kTrackSectors = 100;

inline void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string cue_time(u32 sectors)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return text;
}

// `tracks` tracks of 100 sectors each in one raw file: track 1 Mode 2 data unless every track
// is audio, the others audio. Returns the cue sheet's path.
inline fs::path make_cue_disc(const fs::path &dir, int tracks, bool all_audio = false)
{
    std::vector<u8> bin;
    std::string cue = "FILE \"disc.bin\" BINARY\n";
    for (int t = 1; t <= tracks; ++t) {
        const bool audio = all_audio || t > 1;
        const u32 start = (u32)(t - 1) * kTrackSectors;
        for (u32 i = 0; i < kTrackSectors; ++i)
            disc_test::append(bin, audio ? disc_test::audio_sector(i)
                                         : disc_test::mode2_form1_sector(start + i, disc_test::pattern(2048, i).data()));
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n    INDEX 01 %s\n", t, audio ? "AUDIO" : "MODE2/2352",
                      cue_time(start).c_str());
        cue += line;
    }
    std::ofstream(dir / "disc.bin", std::ios::binary).write(reinterpret_cast<const char *>(bin.data()),
                                                             (std::streamsize)bin.size());
    write_file(dir / "disc.cue", cue);
    return dir / "disc.cue";
}

// An ISO 9660 image with SYSTEM.CNF and a small boot file, under the given volume id; empty
// path when genisoimage fails.
inline fs::path make_iso_disc(const fs::path &dir, const std::string &volume_id = "CDROMTEST")
{
    const fs::path root = dir / "iso_root";
    fs::create_directories(root);
    write_file(root / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\n");
    write_file(root / "SLUS_000.01", std::string(70'000, 'x'));
    const fs::path iso = dir / "disc.iso";
    const std::string cmd = "genisoimage -quiet -V " + volume_id + " -sysid PLAYSTATION -o '" + iso.string() + "' '" +
                            root.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? iso : fs::path();
}

} // namespace cdrom_test
