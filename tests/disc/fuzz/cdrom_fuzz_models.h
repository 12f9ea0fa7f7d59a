// The drive configurations the CD-ROM state fuzz target reads sections under, shared with the
// writer of its seeds: the drive's own (every layout of the main part, the older ones included),
// the firmware model alone (a source part of its base fields) and the reference models with every
// block of the source part (clock, CD-DA, drive head, FIFO, tray). A section's size tells them
// apart. The source clock's tape is made in memory, the same for the target and its seeds, so
// that a seed's tape identity matches.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "tests/disc/cdrom_tape_writer.h"

namespace cdrom_fuzz {

struct Setting {
    const char *name;
    const char *value; // kTape: the in-memory tape
};

struct Models {
    const char *name;
    std::vector<Setting> settings;
};

constexpr const char *kTape = "";
constexpr const char *kReference = "octoshock-2.2.2";

inline const std::vector<Models> &model_sets()
{
    static const std::vector<Models> sets = {
        {"drive", {}},
        {"firmware", {{"PSX_CD_FIRMWARE_MODEL", kReference}}},
        {"reference",
         {{"PSX_CD_FIRMWARE_MODEL", kReference},
          {"PSX_CD_XA_EOF_MODEL", kReference},
          {"PSX_CD_COLD_STATUS_MODEL", kReference},
          {"PSX_CD_TOC_SEEK_MODEL", kReference},
          {"PSX_CD_EXPLICIT_SEEK_MODEL", kReference},
          {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
          {"PSX_CD_SOURCE_CLOCK_TAPE", kTape},
          {"PSX_CD_DRIVE_MODEL", "octoshock-2.7"},
          {"PSX_CD_TRAY_MODEL", "octoshock-2.10"},
          {"PSX_CD_CDDA_MODEL", "octoshock-2.3"},
          {"PSX_CD_DMA_MODEL", kReference}}},
    };
    return sets;
}

// The tape, as a path the drive opens: an anonymous in-memory file of this process.
inline const std::string &tape_path()
{
    static const std::string path = [] {
        const int fd = ::memfd_create("cdrom_fuzz_tape", 0);
        const std::vector<u8> bytes = cdrom_test::tape_bytes(cdrom_test::tape_words(4096, 11));
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

// The environment of a set (every switch of the others unset), then the drive started without a
// disc.
inline void start_drive(const Models &models)
{
    for (const Models &other : model_sets())
        for (const Setting &s : other.settings)
            ::unsetenv(s.name);
    for (const Setting &s : models.settings)
        ::setenv(s.name, s.value == kTape ? tape_path().c_str() : s.value, 1);
    cdrom_init(nullptr);
}

} // namespace cdrom_fuzz
