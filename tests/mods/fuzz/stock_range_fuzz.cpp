// The stock disc under an overlay: any cue sheet or image a player hands us is read or refused
// with a message, never a crash, a hang or a read outside the image. The first byte chooses what
// the rest is: a cue sheet (read for its first FILE), or an image whose first nine bytes give an
// overlay's target, offset and length, hashed from the image as a ".bin" and as a ".chd".
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mods/mod_plan_install.h"

namespace {

using QuillfernV4::ModPatchTarget;
using QuillfernV4::ModResolution;

constexpr std::size_t kOverlayHeaderBytes = 9;

// The bytes as a file: an in-memory file reached through a link with the wanted extension.
std::string as_file(int fd, const std::uint8_t *data, std::size_t size, const char *extension)
{
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        return {};
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    const std::string link = "/tmp/mods_stock_range_fuzz." + std::to_string(::getpid()) + extension;
    ::unlink(link.c_str());
    return ::symlink(target, link.c_str()) == 0 ? link : std::string();
}

template <typename Use>
void with_file(const std::uint8_t *data, std::size_t size, const char *extension, const Use &use)
{
    const int fd = ::memfd_create("stock", 0);
    if (fd < 0)
        return;
    const std::string path = as_file(fd, data, size, extension);
    if (!path.empty()) {
        use(path);
        ::unlink(path.c_str());
    }
    ::close(fd);
}

void read_cue(const std::uint8_t *data, std::size_t size)
{
    std::string name;
    QuillfernV4::cue_first_file_name(std::string(reinterpret_cast<const char *>(data), size), name);
    with_file(data, size, ".cue", [](const std::string &path) {
        std::string error;
        QuillfernV4::raw_image_path(path, &error);
    });
}

u64 little_endian(const std::uint8_t *bytes, std::size_t count)
{
    u64 value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

void hash_range(const std::uint8_t *data, std::size_t size)
{
    if (size < kOverlayHeaderBytes)
        return;
    ModResolution::Overlay overlay;
    overlay.target = data[0] & 1 ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    overlay.offset = little_endian(data + 1, 6);
    overlay.payload.assign(little_endian(data + 7, 2), 0);
    for (const char *extension : {".bin", ".chd"})
        with_file(data + kOverlayHeaderBytes, size - kOverlayHeaderBytes, extension, [&overlay](const std::string &path) {
            std::string hex, error;
            QuillfernV4::stock_range_sha256(path, overlay, hex, &error);
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        read_cue(data + 1, size - 1);
    else
        hash_range(data + 1, size - 1);
    return 0;
}
