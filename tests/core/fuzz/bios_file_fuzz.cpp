// The BIOS image loader over files of any size and content: the first two bytes choose the file's
// length (in 1 KiB steps up to 1 MiB, plus a remainder), the rest is its repeated content. A file
// that loads gave exactly its first ROM's worth of bytes; a short one says how much it had; one
// above the cap is refused before a byte is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_image_file.h"

namespace {

constexpr std::size_t kRom = 512 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3) return 0;
    const std::size_t length = (std::size_t)(data[0] | (data[1] & 3) << 8) * 1024 + data[2];
    const std::uint8_t *content = data + 3;
    const std::size_t content_size = size - 3;
    std::vector<std::uint8_t> file(length);
    for (std::size_t i = 0; i < length; ++i) file[i] = content_size ? content[i % content_size] : 0;
    const int fd = ::memfd_create("bios_file_fuzz", MFD_CLOEXEC);
    if (fd < 0 || (length && ::write(fd, file.data(), length) != (ssize_t)length)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    static std::vector<u8> rom(kRom);
    const std::uint64_t cap = (data[1] & 4) ? kRom : UINT64_MAX;
    std::size_t got = 0;
    char why[96];
    const int result = psx_bios_file_load(path.c_str(), rom.data(), kRom, cap, &got, nullptr, why, sizeof why);
    ::close(fd);
    if (std::strlen(why) >= sizeof why) std::abort();
    if (length > cap) {
        if (result != PSX_BIOS_FILE_REFUSED || got != 0) std::abort();
    } else if (length < kRom) {
        if (result != PSX_BIOS_FILE_SHORT || got != length) std::abort();
    } else if (result != PSX_BIOS_FILE_LOADED || got != kRom || std::memcmp(rom.data(), file.data(), kRom) != 0) {
        std::abort();
    }
    return 0;
}
