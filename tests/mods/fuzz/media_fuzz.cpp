// Donor media: any file or image a player hands a mod loads or is refused with a message, never a
// crash, a hang or an escaping exception. The first byte chooses the reader: files inside a raw
// Mode 2 donor (the rest is the image), an N64 ROM, or a raw disc image as "psx-mode2" and
// "psx-disc" (the rest is the file, named with a ".bin" link to an in-memory file).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_media.h"

namespace {

using QuillfernV4::load_mod_media;
using QuillfernV4::ModMode2Disc;

void walk_mode2(const std::uint8_t *data, std::size_t size)
{
    const ModMode2Disc disc{data, size - size % QuillfernV4::kModMode2SectorBytes};
    std::vector<u8> out;
    u32 lba = 0, length = 0;
    for (const char *path : {"SYSTEM.CNF", "a.bin", "D/A.BIN", "d\\e\\f", "./x"}) {
        disc.find(path, lba, length);
        disc.read(path, out);
    }
}

// The bytes as a file: an in-memory file reached through a link with the wanted extension.
std::string as_file(int fd, const std::uint8_t *data, std::size_t size)
{
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        return {};
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    const std::string link = "/tmp/mods_media_fuzz." + std::to_string(::getpid()) + ".bin";
    ::unlink(link.c_str());
    return ::symlink(target, link.c_str()) == 0 ? link : std::string();
}

void load_file(std::uint8_t kind, const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("donor", 0);
    if (fd < 0)
        return;
    const std::string path = as_file(fd, data, size);
    if (!path.empty()) {
        const std::string sha(64, '0');
        std::shared_ptr<const std::vector<u8>> out;
        std::string error;
        if (kind == 1) {
            load_mod_media(path, "n64-rom", size, sha, out, &error);
            load_mod_media(path, "file", size, sha, out, &error);
        } else {
            const u64 sectors = size / 2352;
            load_mod_media(path, "psx-mode2", sectors * QuillfernV4::kModMode2SectorBytes, sha, out, &error);
            load_mod_media(path, "psx-disc", sectors * 2048, sha, out, &error);
        }
        ::unlink(path.c_str());
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t kind = data[0] % 3;
    if (kind == 0)
        walk_mode2(data + 1, size - 1);
    else
        load_file(kind, data + 1, size - 1);
    return 0;
}
