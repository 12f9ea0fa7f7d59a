// A new memory card for the launcher. The image is the memory-card device's own blank card; the
// file is created exclusively so that picking an existing card by mistake can never wipe saves.
#include "launcher/talvikui_memcard.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "input/memcard.h"

namespace {

constexpr mode_t kCardCreateMode = 0666; // before the umask, as any new file

bool write_whole(int fd, const u8 *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The card reaches the disk before it is reported as made; a close error also fails the card.
bool write_card(int fd, const u8 *image)
{
    const bool written = write_whole(fd, image, MEMCARD_IMAGE_BYTES) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

} // namespace

extern "C" int talvikui_memcard_format_file(const char *path)
{
    if (!path || !path[0]) return -1;
    u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES));
    if (!image) return -1;
    memcard_format_image(image);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kCardCreateMode);
    const bool made = fd >= 0 && write_card(fd, image);
    std::free(image);
    if (made) return 0;
    // Only a file this call created is removed: an existing one made the open fail.
    if (fd >= 0) ::unlink(path);
    return -1;
}
