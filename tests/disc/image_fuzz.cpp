// libFuzzer target for the disc image reader on one file: the first input byte chooses whether
// the rest is opened as a single image (ISO 9660 volume descriptor, directories, file reads) or
// as a CHD (track metadata, sector layout, sector reads with read-ahead).
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/disc/disc_image_fuzz -max_total_time=300 -max_len=300000 corpus/
#include "disc/iso_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The reader picks the kind by extension: a link with the wanted extension names the memfd.
std::string named_link(int fd, const char *extension)
{
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    const std::string link = "/tmp/disc_image_fuzz." + std::to_string(::getpid()) + extension;
    ::unlink(link.c_str());
    return ::symlink(target, link.c_str()) == 0 ? link : std::string();
}

void exercise(PS1::ISOReader &reader)
{
    std::vector<u8> sector(2352);
    const u32 count = reader.GetSectorCount();
    for (u32 lba = 0; lba < count && lba < 64; ++lba) {
        reader.ReadSector(lba, sector.data());
        reader.ReadRawSector(lba, sector.data());
        u8 q[12];
        bool flag;
        reader.ReadSubChannelQ(lba, q, &flag);
    }
    for (const auto &entry : reader.ListFiles(""))
        if (entry.is_directory)
            reader.ListFiles(entry.name);
    PS1::ISOFileEntry entry;
    reader.FindFile("SYSTEM.CNF", entry);
    std::vector<u8> file(64 * 1024);
    reader.ReadFile("SYSTEM.CNF", file.data(), file.size());
    reader.ReadFile("DIR/FILE.BIN", file.data(), file.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int fd = memfd_create("image_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != (ssize_t)(size - 1)) {
        close(fd);
        return 0;
    }
    const std::string path = named_link(fd, data[0] & 1 ? ".chd" : ".bin");
    if (!path.empty()) {
        PS1::ISOReader reader;
        reader.SetReadAheadThreads(data[0] & 2 ? 2 : 0);
        if (reader.Open(path))
            exercise(reader);
        ::unlink(path.c_str());
    }
    close(fd);
    return 0;
}
