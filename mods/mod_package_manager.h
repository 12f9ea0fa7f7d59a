// The catalog of one mods folder and the player's selections for it.
//
// Folder layout under `root`: "bundled" (versions that come with the game) and "installed"
// (versions the player installed), each <id>/<version>/manifest.toml; "packages" (the older
// layout, moved into "installed" by the scan); "state.toml" (the player's selections).
//
// The class has no lock: one thread uses a catalog at a time. Queries never touch the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

namespace QuillfernV4 {

// Package id, feature id, resource id.
using ModResourceKey = std::tuple<std::string, std::string, std::string>;

class ModPackageManager {
public:
    // Copying and moving are member-wise in declaration order.
    std::map<ModResourceKey, std::filesystem::path> generated_resource_defaults; // memory only
    std::filesystem::path root;
    // Only copying and moving write it: every scanned package is stripped of developer features.
    bool allow_developer_features = false;
    std::vector<std::string> ignored_manifests; // the problems of the last scan
    ModPackageCatalog packages;                  // versions keyed by text, not by version order
    std::vector<std::string> excluded_packages;  // ids the scan leaves out
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods; // "<package>/<feature>" to listed in the quick mods
    std::map<std::string, std::filesystem::path> sources; // shared-source id to the bound path

    explicit ModPackageManager(std::filesystem::path mods_root = {});

    // Reads and checks one package version's manifest.toml completely. On failure returns false
    // and sets *error (when given) to the manifest path, ": " and the first problem found; `out`
    // is then partly filled and meant to be discarded. Never throws, writes nothing, keeps no state.
    static bool read_manifest(const std::filesystem::path &manifest, ModPackage &out, std::string *error = nullptr);

    // Starts over at another folder: empties the catalog, the selections, the shared sources and
    // the generated defaults bound to the old one. Does not scan.
    void set_root(std::filesystem::path mods_root);
    std::filesystem::path installed_root() const;

    // Rebuilds `packages` and `ignored_manifests` from disk, migrating the older layout first.
    // False with "cannot scan packages: <reason>" when a folder could not be listed.
    bool scan(std::string *error = nullptr);
    bool scan_root(const std::filesystem::path &folder, ModPackageOrigin origin, std::string *error);
    void migrate_legacy_root();

    // Installs the package version of a ZIP archive whose root holds its manifest.toml: extracts
    // it into ".staging" under the root, checks the manifest there and publishes the folder as
    // "installed"/<id>/<version> with one rename. On failure nothing is installed and no staging
    // folder is left, except one that existed before (named in the message, kept).
    bool install_archive(const std::filesystem::path &archive, std::string *installed_id = nullptr,
                         std::string *installed_version = nullptr, std::string *error = nullptr);
    // Deletes one installed version from disk and from `packages`, unless it ships with the game,
    // is in use or another enabled package depends on it. Touches neither the selections nor the
    // state file.
    bool remove_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);

    // Ids of selections whose package has no version in the catalog, in key order.
    std::vector<std::string> dormant_selections() const;

    const ModPackage *selected_package(const std::string &package_id) const;
    const ModFeature *selected_feature(const std::string &package_id, const std::string &feature_id) const;
    bool quick_visible(const std::string &package_id, const std::string &feature_id) const;
    bool feature_enabled(const std::string &package_id, const std::string &feature_id) const;
    std::string feature_option_value(const std::string &package_id, const std::string &feature_id,
                                     const std::string &option_key) const;
    bool feature_resource_active(const std::string &package_id, const std::string &feature_id,
                                 const std::string &resource_id) const;

    // state.toml in `root`: written to "state.toml.tmp", flushed to disk and renamed over it.
    bool save_state(std::string *error = nullptr) const;
    // Whether saving would change nothing: state.toml already holds what save_state writes, or
    // there is none and nothing is chosen.
    bool state_file_current() const;
    // Replaces `selections`, `quick_mods` and `sources` with the file's content; no file is no
    // choice. On failure what was read before the failing entry stays.
    bool load_state(std::string *error = nullptr);

    // The setters check before they change anything; the feature setters work on a copy of the
    // package's selection and keep it only when the package's constraints hold. Only
    // set_quick_visible writes the file (and puts the map back when that fails).
    bool set_quick_visible(const std::string &package_id, const std::string &feature_id, bool visible,
                           std::string *error = nullptr);
    bool set_enabled(const std::string &package_id, bool enabled, std::string *error = nullptr);
    bool select_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);
    // A package-level option of a legacy package.
    bool set_option(const std::string &package_id, const std::string &option_key, const std::string &value,
                    std::string *error = nullptr);
    bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                   const std::string &resource_id, const std::filesystem::path &path,
                                   std::string *error = nullptr);
    bool set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                             std::string *error = nullptr);
    bool set_feature_option(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_key, const std::string &value, std::string *error = nullptr);

    // Resolves the effective selections into the plan for one game image: the active packages in
    // dependency order and what they contribute, checked for conflicts and fingerprinted. Empty
    // digests match only targets that name none. Every problem is a sentence in `errors` and
    // leaves `ok` false. A preview plan leaves out the media of packages that prepare them.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256, const std::string &disc_sha256,
                          bool preview) const;
    // Whether resolving for this game needs the disc digest, judged from the stored selections.
    bool needs_disc_digest(const std::string &game_id, const std::string &exe_sha256) const;

    // The effective option value with the values of the plan's selections; the version is still
    // the one the catalog's own selection picks.
    std::string feature_option_value(const ModResolution &plan, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_key) const;

    // The stored selections with every feature that an enabled feature of another package
    // requires switched on. Unmet requirements are appended to `errors` and `diagnostics`,
    // switched-on features to `implicit` (each may be null). The stored selections stay as they are.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                                             std::vector<ModResolution::Diagnostic> *diagnostics,
                                                             std::vector<std::string> *errors) const;
    // True for a feature that is off in the stored selections but switched on by a requirement.
    bool feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const;

    // The stored selection of the package, or an empty one.
    const ModSelection &selection_of(const std::string &package_id) const;

    // Resources. A resource's path is the player's pick, else the package's default (only when it
    // exists with the right kind and stays inside the package folder), else the generated default;
    // a shared source bound in `sources` wins, and an unbound one takes the first path any package
    // with that source has. Empty when there is none.
    std::filesystem::path feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const;
    std::filesystem::path generated_resource_default(const std::string &package_id, const std::string &feature_id,
                                                     const std::string &resource_id) const;
    // Records `relative` (plain components under `root`) as the resource's generated default.
    bool set_generated_feature_resource_default(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id, const std::filesystem::path &relative,
                                                std::string *error = nullptr);

    using PrepareProgress = std::function<bool(float fraction, const std::string &message)>;
    // Runs the media preparers of the enabled features of the packages that target `game_id` and
    // records their outputs as the picks of their resources. All or nothing: on failure the
    // selections stay as they were. Never writes the state file.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &disc_path,
                           const std::filesystem::path &import_dir, std::string *error, bool verify_only,
                           const PrepareProgress &progress);
};

// How many donor media resolutions have loaded since the last reset (each load reads and hashes
// the whole file), for tests that check the per-package media cache.
u64 mod_resolution_media_loads();
void mod_reset_resolution_media_loads_for_tests();

// Removes the developer-channel features and everything they own (options, constraints,
// requirements, patches, overlays, plug-ins, resources), keeping the order of the rest. False
// when no feature remains.
bool strip_developer_features(ModPackage &package);

} // namespace QuillfernV4
