/*
 * Works out folders and files from argv0, the APPIMAGE variable and names given by the caller, and
 * keeps remembered paths in one-line text files. The folder that exe_dir_from_argv finds anchors
 * the sidecar files, the runtime lookups and the card folders. write_cached_path and
 * read_cached_path are a pair around that folder: a path stored relative to it still resolves
 * after the whole folder has moved. Failures come back as an empty path or a fallback, and no call
 * depends on an earlier one.
 */
#include "host/program_paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "config/project_paths.h"
#include "disc/disc_path.h"
#include "disc/host_paths.h"

namespace fs = std::filesystem;

namespace {

// A remembered-path file holds one path; anything much larger is not one of ours.
constexpr std::uint64_t kCachedPathFileCap = 1u << 20;
constexpr std::size_t kCachedPathReadBytes = 8192;

// The parent folder of p made absolute; empty when that fails.
fs::path absolute_parent(const char *p)
{
    std::error_code ec;
    const fs::path abs = QuillfernV4::host_absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
}

// An error, such as a folder that may not be searched, counts as absent: exists returns false when
// it sets ec.
bool exists_quietly(const fs::path &p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

fs::path exe_dir_from_argv(const char *argv0)
{
    // Inside a running AppImage argv0 can point into the temporary mount, so the image file's own
    // folder is tried first.
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && appimage[0]) {
        fs::path dir = absolute_parent(appimage);
        if (!dir.empty()) return dir;
    }
    if (argv0 && argv0[0]) {
        fs::path dir = absolute_parent(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path sidecar_cfg_path(const char *argv0, const char *name)
{
    return exe_dir_from_argv(argv0) / (name ? name : "");
}

fs::path find_upward(const fs::path &start, const fs::path &rel)
{
    std::error_code ec;
    fs::path dir = QuillfernV4::host_absolute(start, ec);
    // If this fails too, dir is empty and the loop ends after testing rel by itself.
    if (ec) dir = fs::current_path(ec);
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (exists_quietly(dir / rel)) return dir;
        // The parent of the root is the root, so the equality ends the loop: from /a/b the folders
        // tried are /a/b, /a and /.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
        dir = dir.parent_path();
    }
}

fs::path resolve_existing_runtime_path(const char *p, const char *argv0)
{
    if (!p || !p[0]) return {};
    const fs::path path(p);
    if (path.has_root_directory()) return exists_quietly(path) ? path : fs::path();

    fs::path found = exe_dir_from_argv(argv0) / path;
    if (!exists_quietly(found)) {
        const fs::path dir = find_upward(exe_dir_from_argv(argv0), path);
        if (dir.empty()) return {};
        // find_upward returns the folder that holds the path, not the joined path, so the two are
        // joined again here.
        found = dir / path;
    }
    std::error_code ec;
    const fs::path abs = QuillfernV4::host_absolute(found, ec);
    return ec ? found : abs;
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &p)
{
    if (p.empty()) return {};
    try {
        return QuillfernV4::host_resolve(exe_dir_from_argv(argv0), p);
    } catch (const fs::filesystem_error &) {
        // The current folder is gone; the relative path is the best answer left.
        return p;
    }
}

fs::path anchor_card_path(const char *argv0, const fs::path &p)
{
    if (p.empty() || p.has_root_directory()) return p;
    // Normalising works on the text alone, so the folder need not exist: ../cards on /opt/game
    // gives /opt/cards.
    return anchor_on_exe_dir(argv0, p).lexically_normal();
}

fs::path resolve_persisted_disc_path(const fs::path &p, const fs::path &base)
{
    if (p.empty()) return {};
    try {
        return normalize_disc_path_for_launch(QuillfernV4::host_resolve(base, p));
    } catch (const fs::filesystem_error &) {
        return {};
    }
}

fs::path read_cached_path(const char *argv0, const char *name)
{
    std::string text;
    if (!psx::read_input_file_prefix(sidecar_cfg_path(argv0, name), kCachedPathFileCap, kCachedPathReadBytes, text))
        return {};
    // Without a newline find returns npos and substr takes the whole text, so a missing final line
    // end does no harm.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    return anchor_on_exe_dir(argv0, line);
}

void write_cached_path(const char *argv0, const char *name, const fs::path &p)
{
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const std::string line = QuillfernV4::relative_to_folder(p, exe_dir, fs::path()).string() + "\n";
    // Through the configuration writers' replace: never a half-written file, a symlinked sidecar
    // stays a link and one that may not be written is left alone, as a failed open would.
    QuillfernV4::replace_config_file(sidecar_cfg_path(argv0, name), line);
}
