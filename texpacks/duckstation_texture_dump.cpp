#include "texpacks/duckstation_texture_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/psx_clock.h"
#include "gl/png_writer.h"

namespace duck_pack {
namespace {

namespace fs = std::filesystem;

const char kCannotCreateDirectory[] = "cannot create texture dump directory: ";
const char kCannotCreateTemporary[] = "cannot create temporary texture dump PNG";
const char kCannotWrite[] = "cannot write texture dump PNG";
const char kCannotPublish[] = "cannot publish texture dump PNG";
const char kAllocationFailed[] = "texture dump allocation failed";
const char kPartialInfix[] = ".partial-";

// Seeded from the monotonic clock so that two runs dumping into the same folder, one of them killed
// half-way, do not pick each other's leftover temporary names.
std::atomic<std::uint64_t> dump_sequence{psx_monotonic_ns()};

// One PNG at a time, for every pack: dumps are rare and large, and writing them side by side only
// makes the disk seek.
std::mutex png_writer_mutex;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The temporary file we created, removed when it goes out of scope: after a link it is a second
// name of the dump, after a failure all that is left of it. Once renamed into place the name is no
// longer ours and is left alone.
class TemporaryName {
public:
    TemporaryName(int dir, std::string name) : m_dir(dir), m_name(std::move(name)) {}
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    ~TemporaryName()
    {
        if (m_owned) unlinkat(m_dir, m_name.c_str(), 0);
    }
    const char *c_str() const { return m_name.c_str(); }
    void forget() { m_owned = false; }

private:
    int m_dir;
    std::string m_name;
    bool m_owned = true;
};

bool plain_name(const std::string &name) { return !name.empty() && name != "." && name != ".."; }

// Opens the dump folder, creating it (not its parents) when missing, without following a link.
int open_dump_folder(const fs::path &folder, std::string &error)
{
    if (!plain_name(folder.filename().string())) {
        error = kCannotCreateDirectory + system_text(EINVAL);
        return -1;
    }
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = kCannotCreateDirectory + system_text(errno);
        return -1;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) error = kCannotCreateDirectory + system_text(errno);
    return fd;
}

bool target_exists(int dir, const std::string &name)
{
    struct stat status;
    return fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool image_is_whole(const Image &image)
{
    const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
    return image.height <= INT32_MAX && image.pixels.size() == bytes;
}

struct CloseStream {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

// Writes and closes the stream; true when every byte reached the file. The close is part of the
// answer: buffered bytes that do not reach the disk only show there.
bool write_png(Stream stream, const Image &image)
{
    int written = 0;
    if (image_is_whole(image)) {
        std::lock_guard<std::mutex> lock(png_writer_mutex);
        written = png_write_channels(stream.get(), image.pixels.data(), image.width,
                                     static_cast<std::int32_t>(image.height), 4);
    }
    const bool closed = std::fclose(stream.release()) == 0;
    return written == 1 && closed;
}

// File systems without hard links (FAT, exFAT, some network and FUSE mounts) answer these.
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Publishes the temporary file under the target name unless something is there already, which
// counts as done (another writer got there first).
bool publish(int dir, TemporaryName &temporary, const std::string &name)
{
    if (linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0 || errno == EEXIST) return true;
    if (!links_unsupported(errno)) return false;
    if (renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        temporary.forget();
        return true;
    }
    return errno == EEXIST;
}

std::string write_dump_unguarded(const std::string &target_path, const Image &image)
{
    const fs::path target(target_path);
    const std::string name = target.filename().string();
    std::string error;
    const Fd dir(open_dump_folder(target.parent_path(), error));
    if (dir.get() < 0) return error;
    if (!plain_name(name)) return kCannotCreateTemporary;
    if (target_exists(dir.get(), name)) return {};

    const std::string temporary_name = name + kPartialInfix + std::to_string(++dump_sequence);
    const int fd = openat(dir.get(), temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return kCannotCreateTemporary;
    TemporaryName temporary(dir.get(), temporary_name);
    Stream stream(fdopen(fd, "wb"));
    if (!stream) {
        close(fd);
        return kCannotCreateTemporary;
    }
    if (!write_png(std::move(stream), image)) return kCannotWrite;
    if (!publish(dir.get(), temporary, name)) return kCannotPublish;
    return {};
}

} // namespace

std::string prepare_dump_folder(const std::string &folder)
{
    std::string error;
    const Fd dir(open_dump_folder(folder, error));
    return error;
}

std::string write_dump(const std::string &target_path, const Image &image)
{
    try {
        return write_dump_unguarded(target_path, image);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return kAllocationFailed;
    }
}

} // namespace duck_pack
