// The package catalog: construction, the scan of "bundled" and "installed", the migration of the
// older "packages" layout, developer-feature stripping and the read-only queries.
#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

const ModSelection &empty_selection()
{
    static const ModSelection empty;
    return empty;
}

// A directory entry counts as a folder when it, or what a link names, is a directory.
bool names_directory(const fs::directory_entry &entry)
{
    std::error_code ec;
    return entry.is_directory(ec);
}

bool folder_exists(const fs::path &path)
{
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// Walks <root>/<package>/<version> folders, calling visit(package folder, version folder). A
// folder that cannot be listed stops the walk; the first such error is returned.
template <typename Visit> std::error_code walk_version_folders(const fs::path &root, Visit &&visit)
{
    std::error_code ec;
    // A missing or unreadable root sets ec at once, so the body is not entered with a broken
    // iterator. The default-made end serves both loops.
    for (fs::directory_iterator packages(root, ec), end; !ec && packages != end; packages.increment(ec)) {
        if (!names_directory(*packages)) continue;
        const fs::path package_folder = packages->path();
        for (fs::directory_iterator versions(package_folder, ec); !ec && versions != end; versions.increment(ec)) {
            if (names_directory(*versions)) visit(package_folder, versions->path());
        }
        // Needed before the outer loop steps on: its increment would overwrite ec and the inner
        // error would be lost.
        if (ec) break;
    }
    return ec;
}

bool contains(const std::vector<std::string> &ids, const std::string &id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool has_bundled_version(const ModPackageCatalog &packages, const std::string &id)
{
    const auto versions = packages.find(id);
    if (versions == packages.end()) return false;
    return std::any_of(versions->second.begin(), versions->second.end(),
                       [](const auto &entry) { return entry.second.origin == ModPackageOrigin::bundled; });
}

template <typename Entry> void erase_owned(std::vector<Entry> &entries, const std::vector<std::string> &features)
{
    std::erase_if(entries, [&](const Entry &entry) { return contains(features, entry.feature); });
}

} // namespace

ModPackageManager::ModPackageManager(fs::path mods_root) : root(std::move(mods_root)) {}

void ModPackageManager::set_root(fs::path mods_root)
{
    root = std::move(mods_root);
    packages.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// The order matters. ignored_manifests is emptied before the migration, which may add a line to
// it, and the migration runs before the folders are read so that moved versions appear in the same
// scan. Bundled packages come first because the installed pass looks for them and replaces a
// bundled entry of the same id and version. Selections are kept, so one whose package has gone
// shows up in dormant_selections.
bool ModPackageManager::scan(std::string *error)
{
    packages.clear();
    ignored_manifests.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path &folder, ModPackageOrigin origin, std::string *error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A root that is absent or cannot be examined counts as empty, not as a failure.
    if (ec || !fs::exists(status)) return true;

    const std::error_code walk_error = walk_version_folders(folder, [&](const fs::path &package_folder,
                                                                        const fs::path &version_folder) {
        const fs::path manifest = version_folder / "manifest.toml";
        std::error_code status_error;
        // A version folder without a manifest is passed over silently; one whose manifest cannot
        // be read is noted below and the walk goes on.
        if (fs::status(manifest, status_error).type() == fs::file_type::not_found) return;

        ModPackage package;
        std::string why;
        if (!read_manifest(manifest, package, &why)) {
            ignored_manifests.push_back(why);
            return;
        }
        // The catalog is keyed by the manifest's id and version while the migration looks versions
        // up by folder name, so the two must agree: "foo/1.0.0" has to declare "foo" and "1.0.0".
        if (package_folder.filename() != package.id || version_folder.filename() != package.version) {
            ignored_manifests.push_back(manifest.string() + ": package path does not match manifest id/version");
            return;
        }
        if (contains(excluded_packages, package.id)) return;
        // The flag is tested first because stripping changes the package. A package left without
        // features is not listed.
        if (!allow_developer_features && !strip_developer_features(package)) return;
        package.origin = origin;
        // Asked before insert_or_assign, which may replace the very bundled entry this looks for.
        if (origin == ModPackageOrigin::installed) package.also_bundled = has_bundled_version(packages, package.id);
        const std::string id = package.id;
        const std::string version = package.version;
        packages[id].insert_or_assign(version, std::move(package));
    });
    if (walk_error) {
        if (error) *error = "cannot scan packages: " + walk_error.message();
        return false;
    }
    return true;
}

namespace {

// True when the entry at `path` itself (not what a link there names) lies inside `folder`.
bool entry_inside(const fs::path &path, const fs::path &folder)
{
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec) return false;
    // Only the parent is resolved, so a link is judged by where it sits. If "packages/foo" links
    // to "/other", then "packages/foo/1.0.0" resolves to "/other/1.0.0" and is outside.
    const fs::path canonical_parent = fs::canonical(path.parent_path(), ec);
    if (ec) return false;
    const fs::path entry = canonical_parent / path.filename();
    // Paths are compared part by part, not as text, so "/m/packages2/x" is not inside
    // "/m/packages". The folder must be used up with at least one part left over, which keeps the
    // folder from counting as inside itself.
    const auto [folder_end, entry_at] =
        std::mismatch(canonical_folder.begin(), canonical_folder.end(), entry.begin(), entry.end());
    return folder_end == canonical_folder.end() && entry_at != entry.end();
}

// Removes a legacy version folder, but only one that lies inside the legacy folder; a version
// folder that is a link loses the link only (remove_all never follows links).
bool remove_legacy_version(const fs::path &version_folder, const fs::path &legacy)
{
    if (!entry_inside(version_folder, legacy)) return false;
    std::error_code ec;
    fs::remove_all(version_folder, ec);
    return !ec;
}

// Copies a version folder under a temporary name beside its destination and renames it into
// place, so that a partial copy is never taken for a version. Links inside are copied as links.
bool copy_version_folder(const fs::path &from, const fs::path &to)
{
    // Version "1.0.0" is built as ".1.0.0.migrating". Staying in the same parent keeps the last
    // step a plain rename, and scan_root refuses a leftover because its folder name differs from
    // the manifest's version.
    std::string partial_name = ".";
    partial_name += to.filename().string();
    partial_name += ".migrating";
    fs::path partial = to;
    partial.replace_filename(partial_name);
    std::error_code ec;
    // Clears what an interrupted run left behind. Its outcome is dropped: only the copy and the
    // rename decide.
    fs::remove_all(partial, ec);
    ec.clear();
    fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (!ec) return true;
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return false;
}

// Moves one legacy version folder to `to`. One reached through a linked package folder lies
// outside the mods folder: it is copied and left where it is.
bool move_legacy_version(const fs::path &version_folder, const fs::path &to, const fs::path &legacy)
{
    const bool inside = entry_inside(version_folder, legacy);
    if (inside) {
        std::error_code ec;
        // Tried first because it copies nothing. It can fail, for instance when the two folders
        // are on different file systems, and the copy then takes over.
        fs::rename(version_folder, to, ec);
        if (!ec) return true;
    }
    if (!copy_version_folder(version_folder, to)) return false;
    if (inside) remove_legacy_version(version_folder, legacy);
    return true;
}

} // namespace

void ModPackageManager::migrate_legacy_root()
{
    const fs::path legacy = root / "packages";
    std::error_code ec;
    const fs::file_status status = fs::status(legacy, ec);
    if (ec || !fs::exists(status)) return;

    // Listed first, so that no folder changes while it is being listed.
    std::vector<std::pair<fs::path, fs::path>> found;
    const std::error_code walk_error = walk_version_folders(
        legacy, [&](const fs::path &package_folder, const fs::path &version_folder) {
            found.emplace_back(package_folder, version_folder);
        });
    unsigned failures = 0;
    for (const auto &[package_folder, version_folder] : found) {
        const fs::path id = package_folder.filename();
        const fs::path version = version_folder.filename();
        // A version already present in either root wins, and the legacy one is deleted rather than
        // merged. This also keeps the move below from meeting an existing folder at its
        // destination.
        if (folder_exists(root / "bundled" / id / version) || folder_exists(installed_root() / id / version)) {
            remove_legacy_version(version_folder, legacy);
            continue;
        }
        std::error_code create_error;
        fs::create_directories(installed_root() / id, create_error);
        if (create_error || !move_legacy_version(version_folder, installed_root() / id / version, legacy)) {
            ++failures;
        }
    }
    // An incomplete listing counts too, since versions that were not seen were not moved. The old
    // tree stays, and the next scan tries again with what is left.
    if (failures > 0 || walk_error) {
        ignored_manifests.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                    " package version(s) to " + installed_root().string() +
                                    "; the old catalog was left in place");
        return;
    }
    // Reached only when each listed version was moved, copied or found in one of the two roots.
    // Linked package folders lose the link, not what it names.
    fs::remove_all(legacy, ec);
}

// Collects the ids first, since the records that belong to a feature know it only by id, then
// drops the features and what they own. The result is false when no feature remains, also for a
// package that had none to begin with. Package-wide data such as targets and derived_discs is not
// touched.
bool strip_developer_features(ModPackage &package)
{
    std::vector<std::string> developer;
    for (const ModFeature &feature : package.features) {
        if (feature.channel == ModChannel::developer) developer.push_back(feature.id);
    }
    if (developer.empty()) return !package.features.empty();
    std::erase_if(package.features, [&](const ModFeature &feature) { return contains(developer, feature.id); });
    erase_owned(package.options, developer);
    erase_owned(package.constraints, developer);
    erase_owned(package.requirements, developer);
    erase_owned(package.patches, developer);
    erase_owned(package.overlays, developer);
    erase_owned(package.plugins, developer);
    erase_owned(package.resources, developer);
    return !package.features.empty();
}

std::vector<std::string> ModPackageManager::dormant_selections() const
{
    std::vector<std::string> dormant;
    for (const auto &[id, selection] : selections) {
        const auto versions = packages.find(id);
        if (versions == packages.end() || versions->second.empty()) dormant.push_back(id);
    }
    return dormant;
}

const ModSelection &ModPackageManager::selection_of(const std::string &package_id) const
{
    const auto found = selections.find(package_id);
    return found == selections.end() ? empty_selection() : found->second;
}

// Do not keep the result across scan or set_root, which clear packages.
const ModPackage *ModPackageManager::selected_package(const std::string &package_id) const
{
    return find_selected(packages, package_id, selection_of(package_id));
}

const ModFeature *ModPackageManager::selected_feature(const std::string &package_id,
                                                      const std::string &feature_id) const
{
    const ModPackage *package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::quick_visible(const std::string &package_id, const std::string &feature_id) const
{
    // A stored choice wins, even a stored false and even when the package is absent; the
    // manifest's quick flag only fills in where nothing is stored.
    const auto stored = quick_mods.find(package_id + "/" + feature_id);
    if (stored != quick_mods.end()) return stored->second;
    const ModFeature *feature = selected_feature(package_id, feature_id);
    return feature && feature->quick;
}

bool ModPackageManager::feature_enabled(const std::string &package_id, const std::string &feature_id) const
{
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && is_feature_enabled(*package, selection_of(package_id), *feature);
}

std::string ModPackageManager::feature_option_value(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &option_key) const
{
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_of(package_id), feature_id, option_key);
}

bool ModPackageManager::feature_resource_active(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const
{
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    // Active means that the resource exists in the selected version and its conditions hold for
    // the current selection.
    return resource && conditions_match(*package, selection_of(package_id), feature_id, resource->conditions);
}

} // namespace QuillfernV4
