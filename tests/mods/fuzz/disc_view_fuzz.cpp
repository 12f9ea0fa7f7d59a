// Plug-in disc reads walk the directories of the player's image: any image, with any path asked
// of it, is read or refused, never a crash, a hang or a read outside a buffer. The first byte gives
// the length of the path that follows it (at most 63 bytes); the rest is the image, as a ".bin".
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_runtime_state.h"

namespace {

constexpr u32 kLargestRead = 1u << 20;

// The bytes as a file: an in-memory file reached through a link named like a raw image.
std::string as_file(int fd, const std::uint8_t *data, std::size_t size)
{
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        return {};
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    const std::string link = "/tmp/mods_disc_view_fuzz." + std::to_string(::getpid()) + ".bin";
    ::unlink(link.c_str());
    return ::symlink(target, link.c_str()) == 0 ? link : std::string();
}

void read_through_the_view(const std::string &image, const std::string &path)
{
    QuillfernV4::RuntimeMods &s = QuillfernV4::state();
    s.initialized = true;
    s.committed_disc_path = image;
    u32 lba = 0, size = 0;
    psx_mod_disc_file_extent(path.c_str(), &lba, &size);
    if (psx_mod_read_disc_file(path.c_str(), nullptr, 0, &size) && size <= kLargestRead) {
        std::vector<u8> bytes(size);
        psx_mod_read_disc_file(path.c_str(), bytes.data(), size, &size);
    }
    std::vector<u8> sectors;
    std::string error;
    QuillfernV4::ModDiscReadSession session;
    QuillfernV4::mod_runtime_read_disc_file_sectors(path, kLargestRead, sectors, lba, size, &error);
    QuillfernV4::reset_runtime_state();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t path_length = data[0] % 64;
    if (size < 1 + path_length)
        return 0;
    const std::string path(reinterpret_cast<const char *>(data + 1), path_length);
    const int fd = ::memfd_create("disc", 0);
    if (fd < 0)
        return 0;
    const std::string image = as_file(fd, data + 1 + path_length, size - 1 - path_length);
    if (!image.empty()) {
        read_through_the_view(image, path);
        ::unlink(image.c_str());
    }
    ::close(fd);
    return 0;
}
