// Installation of a package version from a ZIP archive, and removal of an installed version.
// Nothing outside the mods root is written or deleted.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "disc/crc32.h"
#include "mods/mod_package_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_requirements.h"
#include "mods/mod_zip.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

constexpr char kManifestName[] = "manifest.toml";

bool fail(std::string *error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

std::string system_message(int number) { return std::error_code(number, std::generic_category()).message(); }

// Whether something (a link counts) is at `path`; false with *message set when that cannot be told.
bool path_taken(const fs::path &path, bool &taken, std::string &message)
{
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    taken = status.type() != fs::file_type::not_found;
    if (taken && code) {
        message = code.message();
        return false;
    }
    return true;
}

// Removes the staging folder on every way out of an installation that has not published it.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder()
    {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    void published() { path_.clear(); }

private:
    fs::path path_;
};

bool root_holds_manifest(const std::vector<ZipEntry> &entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [](const ZipEntry &entry) { return !entry.is_directory && entry.name == kManifestName; });
}

// How a message names one entry of the archive the player handed over.
std::string entry_in_archive(const std::string &entry, const fs::path &archive)
{
    return entry + " in " + archive.filename().string();
}

// The entry's path as extraction makes it (a/../b is b).
std::string extracted_name(const ZipEntry &entry) { return fs::path(entry.name).lexically_normal().string(); }

// Entries that extraction could not make as they say: a link (a package holds files and folders
// only) and a name that one entry makes a file and another a folder (itself, or one above it).
bool entry_kinds_hold(const std::vector<ZipEntry> &entries, const fs::path &archive, std::string *error)
{
    std::set<std::string> folders;
    for (const ZipEntry &entry : entries) {
        if (entry.is_symlink) return fail(error, entry_in_archive(entry.name, archive) + ": a symbolic link, refused");
        const fs::path name = extracted_name(entry);
        if (entry.is_directory) folders.insert(name.string());
        for (fs::path above = name.parent_path(); !above.empty(); above = above.parent_path())
            folders.insert(above.string());
    }
    for (const ZipEntry &entry : entries) {
        if (!entry.is_directory && folders.count(extracted_name(entry)))
            return fail(error, entry_in_archive(entry.name, archive) + ": both a file and a folder, refused");
    }
    return true;
}

// The manifest reader names the manifest by its place in the staging folder, which the player
// never sees: the message names it in the archive instead.
std::string manifest_message(std::string message, const fs::path &staged_manifest, const fs::path &archive)
{
    const std::string staged = staged_manifest.string();
    const std::string shown = entry_in_archive(kManifestName, archive);
    for (std::size_t at = message.find(staged); at != std::string::npos; at = message.find(staged, at + shown.size()))
        message.replace(at, staged.size(), shown);
    return message;
}

// Never follows a link and never makes one: a file is always a new or truncated regular file.
bool write_entry_file(const fs::path &path, const std::vector<u8> &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// Each path is built from the lexically normal name, so a/../b makes no a/ on the way.
bool extract_entries(const std::vector<u8> &archive, const std::vector<ZipEntry> &entries, const fs::path &staging,
                     std::string *error)
{
    ZipClaimedRanges claimed;
    std::vector<u8> bytes;
    for (const ZipEntry &entry : entries) {
        const fs::path target = staging / fs::path(entry.name).lexically_normal();
        std::error_code code;
        if (entry.is_directory) {
            fs::create_directories(target, code);
            if (code) return fail(error, "cannot create archive directory: " + code.message());
            continue;
        }
        if (!read_zip_entry(archive, entry, claimed, bytes, error)) return false;
        fs::create_directories(target.parent_path(), code);
        if (code) return fail(error, "cannot create archive parent directory: " + code.message());
        if (!write_entry_file(target, bytes)) return fail(error, "cannot extract archive entry: " + entry.name);
    }
    return true;
}

// One rename that never replaces: an empty folder that appeared at the destination since it was
// checked is not taken over.
bool publish_folder(const fs::path &from, const fs::path &to, std::string *error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(error, "cannot publish installed package: " + system_message(errno));
    std::error_code code;
    fs::rename(from, to, code);
    return !code || fail(error, "cannot publish installed package: " + code.message());
}

bool lies_inside(const fs::path &inner, const fs::path &outer)
{
    const auto [outer_end, inner_rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_rest != inner.end();
}

// Deletes a version folder only where it really lies inside the installed tree: a linked package
// folder (which the scan follows) must not lead the deletion out of the mods folder, and a version
// folder that is itself a link loses only the link.
bool delete_version_folder(const fs::path &directory, const fs::path &installed_root, std::string *error)
{
    const fs::path normal = directory.lexically_normal();
    const fs::path name = normal.filename();
    if (name.empty() || name == "." || name == "..")
        return fail(error, "cannot remove package version: " + directory.string() + " is not a version folder");
    std::error_code code;
    const fs::path parent = fs::canonical(normal.parent_path(), code);
    if (code) return fail(error, "cannot remove package version: " + code.message());
    const fs::path inside = fs::canonical(installed_root, code);
    if (code) return fail(error, "cannot remove package version: " + code.message());
    const fs::path folder = parent / name;
    if (!lies_inside(folder, inside))
        return fail(error, "cannot remove package version: " + folder.string() + " lies outside " + inside.string());
    fs::remove_all(folder, code); // a link is removed, never followed
    return !code || fail(error, "cannot remove package version: " + code.message());
}

const ModSelection &selection_in(const std::map<std::string, ModSelection> &selections, const std::string &id)
{
    static const ModSelection kNone;
    const auto found = selections.find(id);
    return found == selections.end() ? kNone : found->second;
}

// False, with the reason, while a rule keeps the version in use: selected with a feature on,
// switched on by a requirement, or named by a dependency of another package's enabled version.
bool version_unused(const ModPackageManager &manager, const std::string &package_id, const std::string &version,
                    std::string *error)
{
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = manager.effective_selections(&implicit, nullptr, nullptr);

    const ModSelection &selection = selection_in(effective, package_id);
    const ModPackage *selected = find_selected(manager.packages, package_id, selection);
    if (selected && selected->version == version && has_enabled_feature(*selected, selection)) {
        for (const ModResolution::ImplicitFeature &feature : implicit) {
            if (feature.package == package_id)
                return fail(error, "cannot remove a version required by " + feature.required_by_package + "/" +
                                       feature.required_by_feature);
        }
        return fail(error, "cannot remove an active package version");
    }
    for (const auto &[other_id, versions] : manager.packages) {
        if (other_id == package_id) continue;
        const ModSelection &other_selection = selection_in(effective, other_id);
        const ModPackage *other = find_selected(manager.packages, other_id, other_selection);
        if (!other || !has_enabled_feature(*other, other_selection)) continue;
        for (const ModRequirement &dependency : other->dependencies) {
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return fail(error, "cannot remove a version required by " + other_id);
        }
    }
    return true;
}

} // namespace

bool ModPackageManager::install_archive(const fs::path &archive, std::string *installed_id,
                                        std::string *installed_version, std::string *error)
{
    std::vector<u8> bytes;
    std::vector<ZipEntry> entries;
    if (!read_file(archive, bytes, error) || !parse_zip(bytes, entries, error)) return false;
    if (!root_holds_manifest(entries)) return fail(error, "archive root does not contain manifest.toml");
    if (!entry_kinds_hold(entries, archive, error)) return false;

    const fs::path staging_root = root / ".staging";
    std::error_code code;
    fs::create_directories(staging_root, code);
    if (code) return fail(error, "cannot create install staging root: " + code.message());
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    bool taken = false;
    std::string message;
    if (!path_taken(staging, taken, message)) return fail(error, "cannot create staging directory: " + message);
    // Left by an interrupted installation of this archive: the player decides what becomes of it.
    if (taken) return fail(error, "install staging path already exists; remove " + staging.string());
    if (::mkdir(staging.c_str(), 0700) != 0) return fail(error, "cannot create staging directory: " + system_message(errno));

    StagingFolder guard(staging);
    if (!extract_entries(bytes, entries, staging, error)) return false;
    bytes = {};

    ModPackage package;
    std::string why;
    if (!read_manifest(staging / kManifestName, package, &why))
        return fail(error, manifest_message(why, staging / kManifestName, archive));
    if (!allow_developer_features && !strip_developer_features(package))
        return fail(error, "this package contains only developer-channel features, which are not available in this build");

    const fs::path destination = installed_root() / package.id / package.version;
    if (!path_taken(destination, taken, message)) return fail(error, "cannot create package directory: " + message);
    if (taken) return fail(error, "package version is already installed");
    fs::create_directories(destination.parent_path(), code);
    if (code) return fail(error, "cannot create package directory: " + code.message());
    if (!publish_folder(staging, destination, error)) return false;
    guard.published();

    package.directory = destination;
    package.origin = ModPackageOrigin::installed;
    if (installed_id) *installed_id = package.id;
    if (installed_version) *installed_version = package.version;
    const std::string id = package.id;
    const std::string version = package.version;
    packages[id][version] = std::move(package);
    return true;
}

bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version, std::string *error)
{
    if (!version_unused(*this, package_id, version, error)) return false;
    const auto versions = packages.find(package_id);
    if (versions == packages.end()) return fail(error, "package version is not installed");
    const auto found = versions->second.find(version);
    if (found == versions->second.end()) return fail(error, "package version is not installed");
    if (found->second.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");

    bool present = false;
    std::string message;
    if (!path_taken(found->second.directory, present, message))
        return fail(error, "cannot remove package version: " + message);
    if (present && !delete_version_folder(found->second.directory, installed_root(), error)) return false;

    versions->second.erase(found);
    if (versions->second.empty()) packages.erase(versions);
    return true;
}

} // namespace QuillfernV4
