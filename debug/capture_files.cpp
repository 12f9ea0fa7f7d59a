// Files written for debug clients: the captures folder keeps a client's paths from reaching the
// rest of the file system, and O_NOFOLLOW keeps a planted link from redirecting the write.
#include "debug/capture_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/present_shot.h"

namespace fs = std::filesystem;

extern "C" {

int debug_capture_file_path(const char *requested, char *out, size_t size)
{
    if (!present_shot_resolve(present_shot_captures_dir(), requested, out, size)) return 0;
    std::error_code ec;
    fs::create_directories(present_shot_captures_dir(), ec);
    return 1;
}

int debug_capture_folder(const char *requested, char *out, size_t size)
{
    if (!present_shot_resolve(present_shot_captures_dir(), requested, out, size)) return 0;
    std::error_code ec;
    fs::create_directories(out, ec);
    return 1;
}

FILE *debug_capture_open(const char *path, const char *mode)
{
    const int fd = path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
    if (fd < 0) return nullptr;
    FILE *file = ::fdopen(fd, mode);
    if (!file) ::close(fd);
    return file;
}

} // extern "C"
