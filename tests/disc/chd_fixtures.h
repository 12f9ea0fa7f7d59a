// CHD fixtures made at test time: a generated three-track disc (Mode 1 with valid and broken
// parity, all-zero frames, a sine-wave audio track, Mode 2 mixing Form 1 and Form 2) turned
// into CHD files by chdman.
#pragma once

#include "cd_image_builder.h"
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

inline std::string generated_disc_cue(const std::string &bin_name)
{
    auto msf = [](u32 f) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", f / 4500, (f / 75) % 60, f % 75);
        return std::string(b);
    };
    const u32 t2 = GeneratedDisc::kMode1Frames, t3 = t2 + GeneratedDisc::kAudioFrames;
    return "FILE \"" + bin_name + "\" BINARY\n"
           "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    INDEX 01 " + msf(t2) + "\n"
           "  TRACK 03 MODE2/2352\n    INDEX 01 " + msf(t3) + "\n";
}

// Writes disc.bin and disc.cue into dir and returns the generated disc.
inline GeneratedDisc write_generated_disc(const fs::path &dir)
{
    GeneratedDisc d = generate_disc();
    write_bytes(dir / "disc.bin", d.bin);
    write_text(dir / "disc.cue", generated_disc_cue("disc.bin"));
    return d;
}

// chdman createcd with extra arguments (e.g. "-c cdzl"), checked with chdman verify.
inline bool make_chd(const fs::path &cue, const fs::path &chd, const std::string &args = "")
{
    return run("chdman createcd -f -i " + quote(cue) + " -o " + quote(chd) + " " + args) == 0 &&
           run("chdman verify -i " + quote(chd)) == 0;
}

} // namespace disc_test
