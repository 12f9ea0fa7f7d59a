/*
 * Hands one screenshot request at a time from whoever asks to the presenter, and keeps requested
 * files below a captures folder. present_shot_request stores the resolved path under the mutex,
 * present_shot_take picks it up once, present_shot_write_argb turns pixels into a PNG, and
 * present_shot_done publishes the outcome. A caller can note present_shot_seq before asking, wait
 * for it to change and then read present_shot_ok. Paths are checked first as text, then by walking
 * the real folders.
 */
#include "host/present_shot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config/atomic_write.h"
#include "gl/png_writer.h"
#include "host/run_modes.h"
#include "host/video_settings.h"

namespace fs = std::filesystem;

namespace {

std::mutex s_shot_mutex;
bool s_shot_pending = false;
char s_shot_path[PSX_PRESENT_SHOT_PATH_MAX] = {};
std::atomic<int> s_shot_ok{0};
std::atomic<u32> s_shot_seq{0};
std::string s_captures_dir = "captures";

bool copy_path(char *dst, size_t size, const std::string &src)
{
    // Refuses instead of cutting, since a cut path would name another file. The terminator needs
    // room too: 9 characters take a size of 10.
    if (src.size() >= size) return false;
    std::memcpy(dst, src.c_str(), src.size() + 1);
    return true;
}

// The picture as tightly packed RGB rows.
std::vector<u8> rgb_rows(const u32 *pixels, int width, int height, int pitch)
{
    std::vector<u8> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    u8 *out = rgb.data();
    for (int y = 0; y < height; ++y) {
        // The pitch is in bytes and may exceed the row: at width 320 and pitch 1,344 the last 64
        // bytes of each row are skipped. The top byte of a pixel is dropped.
        const u32 *row = reinterpret_cast<const u32 *>(reinterpret_cast<const u8 *>(pixels) + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<u8>(row[x] >> 16);
            *out++ = static_cast<u8>(row[x] >> 8);
            *out++ = static_cast<u8>(row[x]);
        }
    }
    return rgb;
}

// The PNG file's bytes, written by the PNG writer into memory.
bool png_bytes(const std::vector<u8> &rgb, int width, int height, std::string *out)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&data, &size);
    if (!memory) return false;
    const int ok = png_write_channels(memory, rgb.data(), static_cast<u32>(width), height, 3);
    // The stream's data and size are final only once it is closed, so this must come before the
    // copy. The buffer is then freed on success and failure alike.
    const bool closed = std::fclose(memory) == 0;
    if (ok && closed) out->assign(data, size);
    std::free(data);
    return ok && closed;
}

// The folder of the file below the captures folder, each folder on the way opened (made when
// missing, if asked) without following a link: a link planted inside the captures folder leads nowhere. The
// captures folder itself is the program's choice and opened as it is named. -1 when refused.
int open_capture_folder(const fs::path &captures, const fs::path &folders, bool make_missing = true)
{
    std::error_code ec;
    // The error is ignored because the open below decides whether the folder is usable.
    fs::create_directories(captures, ec);
    int dir = open(captures.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const fs::path &part : folders) {
        if (dir < 0) break;
        // One already there (or a link there) is judged by the open.
        if (make_missing) mkdirat(dir, part.c_str(), 0755);
        // O_NOFOLLOW covers only the last name of a path, which is why the folders are opened one
        // at a time from their parent's descriptor.
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    // The caller owns this descriptor and must close it.
    return dir;
}

// The folders of a resolved path below the captures folder, walked as open_capture_folder walks
// them; -1 when refused or when the path does not lie below the captures folder.
int open_resolved_folder(const char *full, bool parent_only)
{
    const fs::path captures = fs::path(present_shot_captures_dir()).lexically_normal();
    // "captures/a/b.png" below "captures" gives "a/b.png"; with parent_only just "a" is opened.
    const fs::path inside = fs::path(full).lexically_normal().lexically_relative(captures);
    if (inside.empty() || *inside.begin() == "..") return -1;
    return open_capture_folder(captures, parent_only ? inside.parent_path() : inside);
}

} // namespace

extern "C" {

int present_shot_resolve(const char *captures_dir, const char *path, char *out, size_t size)
{
    if (!captures_dir || !path || !path[0] || !out || size == 0) return 0;
    const fs::path requested(path);
    // Joining an absolute path to the base would replace the base altogether.
    if (requested.is_absolute() || requested.has_root_name() || requested.has_root_directory()) return 0;
    const fs::path base = fs::path(captures_dir).lexically_normal();
    const fs::path target = (base / requested).lexically_normal();
    const fs::path inside = target.lexically_relative(base);
    // Tested after normalizing: with base "captures", "a/../b.png" becomes "captures/b.png" and
    // passes, while "../b.png" leaves the folder and is refused, as is the folder itself.
    if (inside.empty() || inside == "." || *inside.begin() == "..") return 0;
    // A path ending in a separator, such as "a/", names no file.
    if (!target.has_filename()) return 0;
    return copy_path(out, size, target.string()) ? 1 : 0;
}

void present_shot_set_captures_dir(const char *dir)
{
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    s_captures_dir = dir && dir[0] ? dir : "captures";
}

// The pointer goes into s_captures_dir and holds only until the folder is next set or reset.
const char *present_shot_captures_dir(void) { return s_captures_dir.c_str(); }

int present_shot_make_capture_folder(const char *path, char *out, size_t size)
{
    char full[PSX_PRESENT_SHOT_PATH_MAX];
    if (!path || !out || !present_shot_resolve(present_shot_captures_dir(), path, full, sizeof full)) return 0;
    // Opening the folder is what creates it; the descriptor itself is not needed afterwards.
    const int dir = open_resolved_folder(full, false);
    if (dir < 0) return 0;
    close(dir);
    return copy_path(out, size, full) ? 1 : 0;
}

// The path comes from a debug-server client: it may only name a regular file inside the captures
// folder, reached through no symbolic link.
FILE *present_shot_open_capture_file(const char *path) { return present_shot_open_capture_file_in(path, 1); }

FILE *present_shot_open_capture_file_in(const char *path, int make_folders)
{
    char full[PSX_PRESENT_SHOT_PATH_MAX];
    const char *captures_dir = present_shot_captures_dir();
    if (!path || !present_shot_resolve(captures_dir, path, full, sizeof full)) return nullptr;
    const fs::path captures = fs::path(captures_dir).lexically_normal();
    const fs::path inside = fs::path(full).lexically_relative(captures);
    const int dir = open_capture_folder(captures, inside.parent_path(), make_folders != 0);
    if (dir < 0) return nullptr;
    // O_NONBLOCK keeps the open from waiting for a reader when the name belongs to a FIFO.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = openat(dir, inside.filename().c_str(), flags, 0644);
    close(dir);
    if (fd < 0) return nullptr;
    struct stat st{};
    // The type is read from the open descriptor, so it describes the very file that will be
    // written. Blocking mode is restored once the file proves regular.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    // A successful fdopen takes over the descriptor, which fclose then closes; only on failure is
    // it still ours.
    if (!file) close(fd);
    return file;
}

int present_shot_request(const char *path)
{
    if (!path || !path[0] || g_headless || g_vk_active) return 0;
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    char resolved[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_resolve(s_captures_dir.c_str(), path, resolved, sizeof resolved)) return 0;
    // A second request before the first is taken replaces its path.
    std::memcpy(s_shot_path, resolved, sizeof s_shot_path);
    s_shot_pending = true;
    return 1;
}

int psx_video_telemetry_capture(const char *path)
{
    if (!path || std::strlen(path) >= PSX_PRESENT_SHOT_PATH_MAX) return 0;
    return present_shot_request(path);
}

int present_shot_take(char *buf, int size)
{
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    if (!s_shot_pending) return 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s", s_shot_path);
    // Cleared under the same lock as the copy, so each request is handed out once.
    s_shot_pending = false;
    return 1;
}

void present_shot_done(int ok)
{
    // Stored before the sequence number rises, so that whoever sees the new number does not read
    // the previous outcome.
    s_shot_ok.store(ok ? 1 : 0);
    s_shot_seq.fetch_add(1);
}

u32 present_shot_seq(void) { return s_shot_seq.load(); }

int present_shot_ok(void) { return s_shot_ok.load(); }

int present_shot_write_argb(const char *path, const u32 *pixels, int width, int height, int pitch)
{
    if (!path || !path[0] || !pixels || width < 1 || height < 1 || pitch < width * 4) return 0;
    std::string png;
    // Encoded first, so that a failed encoding creates no folder.
    if (!png_bytes(rgb_rows(pixels, width, height, pitch), width, height, &png)) return 0;
    // Creates the missing folders and refuses a path outside the captures folder or through a link
    // below it.
    const int dir = open_resolved_folder(path, true);
    if (dir < 0) return 0;
    close(dir);
    return psx::atomic_write_file(fs::path(path), png) ? 1 : 0;
}

void present_shot_reset(void)
{
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    s_shot_pending = false;
    s_shot_path[0] = '\0';
    s_shot_ok.store(0);
    s_shot_seq.store(0);
    s_captures_dir = "captures";
}

} // extern "C"
