// The program-set lock: an flock on a file in the memory-card folder, released by the kernel when
// the process ends, whatever way it ends.
#include "host/program_set_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char kLockName[] = ".program-set.lock";
constexpr size_t kMaxPath = 1200;

int s_lock = -1;

} // namespace

extern "C" int psx_program_set_lock_acquire(const char *folder)
{
    if (!folder || !folder[0]) return -1;
    const size_t folder_len = std::strlen(folder);
    if (folder_len + 20 > kMaxPath) return -1;

    char path[kMaxPath + 1];
    std::memcpy(path, folder, folder_len);
    size_t len = folder_len;
    if (folder[len - 1] != '/' && folder[len - 1] != '\\') path[len++] = '/';
    std::memcpy(path + len, kLockName, sizeof kLockName);

    if (s_lock >= 0) return 1;

    // O_CLOEXEC: a child started during the session (the overlay compiler) must not inherit the
    // descriptor, or the lock would outlive this process for as long as the child runs.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        s_lock = fd;
        return 1;
    }
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return held_elsewhere ? 0 : -1;
}
